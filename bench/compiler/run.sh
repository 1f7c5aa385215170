#!/usr/bin/env bash
# The compiler against the floor of its work: a generated reference near the
# largest a data file holds (900 entries of about 12 KB, some 11 MB, with
# categories, see-also lists and flags) compiled by kvbuild, against three
# sequential reads of the same source with cat (the compiler reads each
# entry three times). Prints both times and their ratio (the target is 8 or
# less), and the peak memory of compiling two sources of the same entry
# count, one four times the size of the other: it follows the index and one
# entry, not the source.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
bin=$build/bin
if [ ! -x "$bin/kvbuild" ] || [ ! -x "$bin/bench_make_source" ] || [ ! -x "$bin/bench_measure" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target kvbuild bench_make_source bench_measure >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An empty required-entries file keeps the figures about the source alone.
printf 'none\r\n' >"$work/empty.kvs"
"$bin/kvbuild" scramble "$work/empty.kvs" -o "$work/empty.kvr"

"$bin/bench_make_source" --entries 900 --entry-bytes 12000 -o "$work/large.kvs"
"$bin/bench_make_source" --entries 900 --entry-bytes 3000 --seed 2 -o "$work/small.kvs"
compile=("$bin/kvbuild" compile --required "$work/empty.kvr")

# Warm the page cache and check that the file is one the reader can load.
cat "$work/large.kvs" >/dev/null
"${compile[@]}" "$work/large.kvs" -o "$work/large.kvh" 2>"$work/report"
if grep -q "reader cannot load" "$work/large.kvl"; then
  echo "bench/compiler: the generated file passes the reader's ceiling" >&2
  exit 1
fi

# The two are timed in turn, nine times, so that both meet the same load
# of the machine; the best of each counts.
best() { sort -n | head -1; }
cat_runs=() compile_runs=() replace_runs=()
large_kb=0
for _ in 1 2 3 4 5 6 7 8 9; do
  read -r ms _ < <("$bin/bench_measure" --repeat 1 --times 3 -- cat "$work/large.kvs")
  cat_runs+=("$ms")
  # A new data file, and one put in the place of an older one (ext4 then
  # starts writing the new file out at the rename).
  read -r ms kb < <("$bin/bench_measure" --repeat 1 --fresh "$work/large.kvh" -- "${compile[@]}" "$work/large.kvs" -o "$work/large.kvh")
  compile_runs+=("$ms")
  large_kb=$(( kb > large_kb ? kb : large_kb ))
  read -r ms _ < <("$bin/bench_measure" --repeat 1 -- "${compile[@]}" "$work/large.kvs" -o "$work/large.kvh")
  replace_runs+=("$ms")
done
cat_ms=$(printf '%s\n' "${cat_runs[@]}" | best)
compile_ms=$(printf '%s\n' "${compile_runs[@]}" | best)
replace_ms=$(printf '%s\n' "${replace_runs[@]}" | best)
read -r _ small_kb < <("$bin/bench_measure" --repeat 3 -- "${compile[@]}" "$work/small.kvs" -o "$work/small.kvh")

large_bytes=$(stat -c %s "$work/large.kvs")
small_bytes=$(stat -c %s "$work/small.kvs")
awk -v bytes="$large_bytes" -v small="$small_bytes" -v cat_ms="$cat_ms" -v compile_ms="$compile_ms" -v replace_ms="$replace_ms" \
    -v large_kb="$large_kb" -v small_kb="$small_kb" -v report="$(cat "$work/report")" 'BEGIN {
  printf "compiler: %.1f MB source, %s\n", bytes / 1e6, report
  printf "  compile            %8.1f ms  (%.0f MB/s; best of 9, as below)\n", compile_ms, bytes / 1e3 / compile_ms
  printf "  3 x cat (floor)    %8.1f ms\n", cat_ms
  printf "  ratio              %8.2f  (target 8 or less)\n", compile_ms / cat_ms
  printf "  replacing a file   %8.1f ms  (ratio %.2f; on ext4 the rename over the old file\n", replace_ms, replace_ms / cat_ms
  printf "                                starts writing the new one out, in the rename)\n"
  printf "  peak memory        %8d KiB for %.1f MB, %d KiB for %.1f MB\n", large_kb, bytes / 1e6, small_kb, small / 1e6
}'
