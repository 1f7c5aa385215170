#!/usr/bin/env bash
# The library: look-ups of 1,000 names across 40 generated files (30,000
# keywords) against one loaded file and man -w, the index's memory per
# keyword, and a search of every file against grep -F (library_bench).
# Then, when the manual pages have been imported ($XDG_DATA_HOME/kelvo-help
# holds import-man.list), kvread -r -kWORD to its first frame over the
# import's library against /bin/echo on the same pseudo-terminal, with the
# start-up benchmark's harness: WORD lives in another file than the one
# named with --file, so the look-up crosses files. Cold: a cache that can
# never be written (every start builds the index); warm: a cache written by
# the run before.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${BUILD_DIR:-build}" && pwd)
bin=$build/bin
if [ ! -x "$bin/library_bench" ] || [ ! -x "$bin/startup_bench" ] || [ ! -x "$bin/kvread" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target library_bench startup_bench kvread kvbuild >/dev/null
fi
"$bin/library_bench" "$@"

data="${XDG_DATA_HOME:-$HOME/.local/share}/kelvo-help"
if [ ! -f "$data/import-man.list" ]; then
  echo "start-up over the import: no imported manual pages in $data (run ./run.sh first)"
  exit 0
fi
# The file of printf is the one named; strlen is in another.
book=
while read -r name; do
  case $name in
    man3*.kvh)
      if "$bin/kvbuild" show "$data/$name" printf >/dev/null 2>&1; then book="$data/$name"; break; fi ;;
  esac
done <"$data/import-man.list"
[ -n "$book" ] || { echo "start-up over the import: no file holds printf"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'a page\n' >"$work/page.txt"
echo "start-up over the import's library ($(wc -l <"$data/import-man.list") files listed), -kstrlen, cold cache:"
(cd "$data" && XDG_CACHE_HOME=/dev/null/never "$bin/startup_bench" --kvread "$bin/kvread" --data "$book" \
  --keyword strlen --page "$work/page.txt" --runs 9)
echo "the same, warm cache:"
XDG_CACHE_HOME=$work/cache "$bin/kvread" --where strlen >/dev/null
(cd "$data" && XDG_CACHE_HOME=$work/cache "$bin/startup_bench" --kvread "$bin/kvread" --data "$book" \
  --keyword strlen --page "$work/page.txt" --runs 9)
