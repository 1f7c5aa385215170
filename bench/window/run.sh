#!/usr/bin/env bash
# The window's work per key on a generated reference near the largest the
# reader loads: 900 entries of about 12 KB from the compiler benchmark's
# generator, compiled by kvbuild. Prints the processor time a key takes to
# its finished frame, the share spent reading, and the ratio to one
# whole-screen copy measured in the same run.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
bin=$build/bin
if [ ! -x "$bin/window_bench" ] || [ ! -x "$bin/bench_make_source" ] || [ ! -x "$bin/kvbuild" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target window_bench bench_make_source kvbuild >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'none\r\n' >"$work/empty.kvs"
"$bin/kvbuild" scramble "$work/empty.kvs" -o "$work/empty.kvr"
"$bin/bench_make_source" --entries 900 --entry-bytes 12000 --marked -o "$work/bench.kvs"
"$bin/kvbuild" compile --required "$work/empty.kvr" "$work/bench.kvs" -o "$work/bench.kvh" >/dev/null
"$bin/window_bench" "$work/bench.kvh" "$@"
