#!/usr/bin/env bash
# Installs what is missing, builds, turns the system's manual pages into
# data files (once), and opens the reader on the C library reference; on a
# machine without manual pages, on the bundled authors' reference.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p build
echo "Building (log: build/build.log)..." >&2
if ! bash scripts/build.sh >build/build.log 2>&1; then
  tail -n 40 build/build.log >&2
  exit 1
fi

# The import writes into the reader's data directory, where kvread's own
# scan finds the files; it runs once (KELVO_REIMPORT=1 runs it again).
data="${XDG_DATA_HOME:-$HOME/.local/share}/kelvo-help"
if [ ! -f "$data/import-man.list" ] || [ "${KELVO_REIMPORT:-0}" = 1 ]; then
  echo "Importing the manual pages into $data (log: build/import-man.log)..." >&2
  status=0
  build/bin/kvbuild import-man >build/import-man.log 2>&1 || status=$?
  case $status in
    0) head -n 1 build/import-man.log >&2 ;;
    3|4) echo "No manual pages here: opening the bundled reference." >&2 ;;
    *) tail -n 5 build/import-man.log >&2 ;;
  esac
fi

# The file that holds printf is the C library's; named by its path, so that
# it is that one whatever else the scan would choose.
book=build/share/kelvo-help/authors.kvh
if [ -f "$data/import-man.list" ]; then
  while read -r name; do
    case $name in
      man3*.kvh)
        if build/bin/kvbuild show "$data/$name" printf >/dev/null 2>&1; then
          book="$data/$name"
          break
        fi ;;
    esac
  done <"$data/import-man.list"
fi
exec build/bin/kvread -r --file "$book" "$@"
