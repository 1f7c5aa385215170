#!/usr/bin/env bash
# Installs what is missing, builds, and opens the bundled reference.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p build
echo "Building (log: build/build.log)..." >&2
if ! bash scripts/build.sh >build/build.log 2>&1; then
  tail -n 40 build/build.log >&2
  exit 1
fi
bin=build/bin
out=build/help
mkdir -p "$out"
# Until the reader runs, the bundled reference is compiled and summarised.
"$bin/kvbuild" compile help/authors.kvs -o "$out/authors.kvh"
if "$bin/kvbuild" show --help >/dev/null 2>&1; then
  "$bin/kvbuild" show "$out/authors.kvh"
fi
