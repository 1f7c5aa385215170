#!/usr/bin/env bash
# Installs what is missing, builds, turns the system's manual pages into
# data files (when they changed), and opens the reader on the file that
# holds printf; on a machine without manual pages, on the bundled authors'
# reference.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p build
echo "Building (log: build/build.log)..." >&2
if ! bash scripts/build.sh >build/build.log 2>&1; then
  tail -n 40 build/build.log >&2
  exit 1
fi

# The import writes into the reader's data directory, where kvread's own
# scan finds the files. It runs when the pages changed since the last one
# (or there is none); KELVO_REIMPORT=1 runs it anyway.
data="${XDG_DATA_HOME:-$HOME/.local/share}/kelvo-help"
if [ "${KELVO_REIMPORT:-0}" = 1 ] || ! build/bin/kvbuild import-man --check >/dev/null 2>&1; then
  echo "Importing the manual pages of sections 1 to 8 into $data (log: build/import-man.log);" >&2
  echo "the first import of many pages takes a minute or more..." >&2
  status=0
  build/bin/kvbuild import-man >build/import-man.log || status=$?
  case $status in
    0) head -n 1 build/import-man.log >&2 ;;
    3|4) echo "No manual pages here: opening the bundled reference." >&2 ;;
    *) tail -n 5 build/import-man.log >&2 ;;
  esac
fi

# The file that holds printf, named by its path so that it is that one
# whatever else the scan would choose; kvread --where finds it through every
# data file the reader sees.
book=$(build/bin/kvread --where printf 2>/dev/null | cut -f1) || book=
[ -f "$book" ] || book=build/share/kelvo-help/authors.kvh
exec build/bin/kvread -r --file "$book" "$@"
