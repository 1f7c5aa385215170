#!/usr/bin/env bash
# kvread's start-up on a pseudo-terminal of 80 x 25 (TMUX unset), from exec
# to its first complete frame, against /bin/echo (the floor) and
# man -P cat 3 printf, over a generated reference as large as the format
# holds: 900 entries of about 12 KB, compiled by kvbuild. Prints medians,
# both ratios, and the peak memory against less showing one page.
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
env -u TMUX "$bin/startup_bench" --kvread "$bin/kvread" --data "$work/bench.kvh" --keyword "$keyword" \
  --page "$work/bench.kvs" "$@"
