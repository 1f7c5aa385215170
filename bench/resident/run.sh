#!/usr/bin/env bash
# The resident reader's pop-up latency, pass-through, key echo and memory,
# each against its peer in the same run (tmux for the last three, when it
# is installed), and key echo against a bare pseudo-terminal with the hot
# key's hold against a plain key. The reader is the resident demo over
# /bin/sh; the file for the pass-through is 50 MB of text lines.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
bin=$build/bin
if [ ! -x "$bin/resident_bench" ] || [ ! -x "$bin/resident_demo" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target resident_bench resident_demo >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
megabytes=${MEGABYTES:-50}
(yes 'The quick brown fox jumps over the lazy dog, 0123456789 times over.' || true) | head -c "${megabytes}M" >"$work/text"
"$bin/resident_bench" "$bin/resident_demo" "$work/text" "$@"
