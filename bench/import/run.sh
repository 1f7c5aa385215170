#!/usr/bin/env bash
# The manual page import against the floor of its work: kvbuild import-man
# on the default sections (finding, rendering, converting, splitting and
# compiling), against rendering the same pages with man alone, as many at a
# time (xargs -P), with the same settings. Runs each in turn five times and
# keeps the best of each; prints both times and their ratio (the target is
# 1 or less). Says so and stops when the machine has no manual pages.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing;
# JOBS sets the pages rendered at a time (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
bin=$build/bin
if [ ! -x "$bin/kvbuild" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target kvbuild required_entries >/dev/null
fi
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v man >/dev/null 2>&1 ||
   ! "$bin/kvbuild" import-man --list-pages >"$work/pages" 2>/dev/null || [ ! -s "$work/pages" ]; then
  echo "import-man: no manual pages of sections 2 and 3 here (install man-db and manpages-dev); skipped"
  exit 0
fi
pages=$(wc -l <"$work/pages")

# The settings the import renders with.
render_env=(env -i "PATH=$PATH" "HOME=${HOME:-/root}" LC_ALL=C.UTF-8 MANWIDTH=77 MAN_KEEP_FORMATTING=1
            GROFF_NO_SGR=1 MANPAGER=cat PAGER=cat)
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Warm the page cache and the formatter's own files.
xargs -P "$jobs" -n 1 "${render_env[@]}" man --nh --nj -l -- <"$work/pages" >/dev/null 2>&1 || true

man_best=0 import_best=0
for _ in 1 2 3 4 5; do
  start=$(now_ms)
  xargs -P "$jobs" -n 1 "${render_env[@]}" man --nh --nj -l -- <"$work/pages" >/dev/null 2>&1 || true
  ms=$(( $(now_ms) - start ))
  if [ "$man_best" -eq 0 ] || [ "$ms" -lt "$man_best" ]; then man_best=$ms; fi

  rm -rf "$work/out"
  start=$(now_ms)
  "$bin/kvbuild" import-man --jobs "$jobs" -o "$work/out" >"$work/summary"
  ms=$(( $(now_ms) - start ))
  if [ "$import_best" -eq 0 ] || [ "$ms" -lt "$import_best" ]; then import_best=$ms; fi
done

awk -v pages="$pages" -v jobs="$jobs" -v man_ms="$man_best" -v import_ms="$import_best" \
    -v summary="$(head -1 "$work/summary")" 'BEGIN {
  printf "import-man: %d pages, %d at a time\n", pages, jobs
  printf "  %s\n", summary
  printf "  import and compile %8d ms  (best of 5, as below)\n", import_ms
  printf "  man -l, xargs -P   %8d ms  (rendering alone)\n", man_ms
  printf "  ratio              %8.2f  (target 1 or less)\n", import_ms / man_ms
}'
