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
# The authors' reference compiled from help/authors.kvs, named by its path
# so that it is that one whatever else is installed.
exec build/bin/kvread -r --file build/share/kelvo-help/authors.kvh "$@"
