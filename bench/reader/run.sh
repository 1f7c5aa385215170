#!/usr/bin/env bash
# Runs the reader's data core benchmark from the build in build/ (bench/run.sh
# builds it first); prints the lookup and search figures and their ratios.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
if [ ! -x "$build/bin/core_bench" ]; then
  cmake --build "$build" --target core_bench >/dev/null
fi
"$build/bin/core_bench"
