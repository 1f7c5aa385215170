#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
# A short fuzz run of the data file reader, where clang can build it.
if command -v clang++ >/dev/null 2>&1; then
  bash tests/fuzz/run.sh 20
fi
