#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its own ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
for script in bench/*/run.sh; do
  [ -f "$script" ] && bash "$script"
done
