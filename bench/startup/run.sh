#!/usr/bin/env bash
# kvread's start-up on a pseudo-terminal of 80 x 25 (TMUX unset), from exec
# to its first complete frame, against /bin/echo (the floor) and less
# showing the first page of the benchmark's source, interleaved in one run.
# kvread runs with one data file (a generated reference as large as the
# format holds: 900 entries of about 12 KB, compiled by kvbuild), and, where
# the machine has manual pages, over the library kvbuild import-man makes of
# sections 2 and 3 in a private home. Prints medians, the ratios and the
# peak memory of each.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
bin=$build/bin
if [ ! -x "$bin/startup_bench" ] || [ ! -x "$bin/bench_make_source" ] || [ ! -x "$bin/kvread" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target startup_bench bench_make_source kvread kvbuild required_entries >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/bench_make_source" --entries 900 --entry-bytes 12000 --marked -o "$work/bench.kvs"
"$bin/kvbuild" compile "$work/bench.kvs" -o "$work/bench.kvh" >/dev/null
# A keyword from the middle of the index.
keyword=$("$bin/kvbuild" show "$work/bench.kvh" '#450' | awk '$1 == "Keyword" {print $2; exit}')

library=()
# A short home: the data directory under it must fit the reader's paths.
home=$work/h
mkdir -p "$home"
if HOME="$home" XDG_DATA_HOME= XDG_CONFIG_HOME= "$bin/kvbuild" import-man --section 2 --section 3 \
       ${IMPORT_JOBS:+--jobs "$IMPORT_JOBS"} >"$work/import.log" 2>&1; then
  library=(--library-home "$home" --library-keyword printf)
else
  echo "startup: no library of sections 2 and 3 (man-db and manpages-dev give one); one file only:"
  tail -n 3 "$work/import.log"
fi
env -u TMUX "$bin/startup_bench" --kvread "$bin/kvread" --data "$work/bench.kvh" --keyword "$keyword" \
  --page "$work/bench.kvs" "${library[@]}" "$@"
