#!/usr/bin/env bash
# The resident reader's pop-up latency, pass-through, shadow, key echo and
# memory, each against its peers in the same run, and key echo against a
# bare pseudo-terminal with the hot key's hold against a plain key. The
# reader is the resident demo over /bin/sh; the streams are MEGABYTES
# (default 50) of mixed text, of dense colour and of full-screen redraws,
# made by the benchmark itself. The peers tmux, screen and dvtm are
# installed here where the machine allows it (root and apt-get); one still
# missing is skipped and named.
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
missing=()
for peer in tmux screen dvtm; do
  command -v "$peer" >/dev/null 2>&1 || missing+=("$peer")
done
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 || true
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
megabytes=${MEGABYTES:-50}
for kind in mixed colour redraw; do
  "$bin/resident_bench" --make-stream "$kind" "$megabytes" "$work/$kind"
done
"$bin/resident_bench" "$bin/resident_demo" "${1:-21}" "$work/mixed" "$work/colour" "$work/redraw"
