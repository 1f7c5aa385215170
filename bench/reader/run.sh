#!/usr/bin/env bash
# The reader's data core on a generated reference near the largest the
# reader loads: 900 entries of about 12 KB from the compiler benchmark's
# generator, with blank runs and display codes between words and a text in
# the entry that comes last, compiled by kvbuild. Prints the lookup and the
# search figures and their ratios.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
bin=$build/bin
if [ ! -x "$bin/core_bench" ] || [ ! -x "$bin/bench_make_source" ] || [ ! -x "$bin/kvbuild" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target core_bench bench_make_source kvbuild >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text="the last entry's own words"
printf 'none\r\n' >"$work/empty.kvs"
"$bin/kvbuild" scramble "$work/empty.kvs" -o "$work/empty.kvr"
"$bin/bench_make_source" --entries 900 --entry-bytes 12000 --marked --last-text "$text" -o "$work/bench.kvs"
"$bin/kvbuild" compile --required "$work/empty.kvr" "$work/bench.kvs" -o "$work/bench.kvh" >/dev/null
"$bin/core_bench" "$work/bench.kvh" "$text" "$@"
