#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
# A short fuzz run of the readers of outside input, side by side (clang is installed by the
# set-up); a finding fails the run. Its log is kept out of the way.
if command -v clang++ >/dev/null 2>&1; then
  log=build/fuzz-short.log
  if bash tests/fuzz/run.sh 20 >"$log" 2>&1; then
    grep -E '^(== |Done|stat::average_exec_per_sec)' "$log" | sed 's/^/fuzz: /'
  else
    tail -n 60 "$log"
    echo "fuzz: the short fuzz run found a fault (log: $log)" >&2
    exit 1
  fi
fi
ctest --test-dir build --output-on-failure -j "$jobs"
