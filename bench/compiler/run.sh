#!/usr/bin/env bash
# The compiler against the floor of its work, at four sizes of source (1, 3,
# 10 and 30 MB of generated entries of about 12 KB, with categories,
# see-also lists and flags, in an order the compiler has to sort): each
# compile into a new data file against three sequential reads of the same
# source with cat to /dev/null (kvbuild reads each entry three times: its
# edge, Pass 1 and Writing), the cache warm. The two are timed in turn at
# every size, round after round, so that all meet the same load of the
# machine; the medians count.
# Prints both figures and their ratio at each size (the target is 4 or less
# at every size, the aim 2), then the time of a compile that replaces its
# older data file, and the peak memory of compiling the smallest and the
# largest source.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing;
# ROUNDS sets the rounds (default 9).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
bin=$build/bin
rounds=${ROUNDS:-9}
if [ ! -x "$bin/kvbuild" ] || [ ! -x "$bin/bench_make_source" ] || [ ! -x "$bin/bench_measure" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target kvbuild bench_make_source bench_measure >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# An empty required-entries file keeps the figures about the source alone.
printf 'none\r\n' >"$work/empty.kvs"
"$bin/kvbuild" scramble "$work/empty.kvs" -o "$work/empty.kvr"
compile=("$bin/kvbuild" compile --required "$work/empty.kvr")

sizes=(1 3 10 30)
for mb in "${sizes[@]}"; do
  "$bin/bench_make_source" --entries $((mb * 1000000 / 12000)) --entry-bytes 12000 --seed "$mb" -o "$work/s$mb.kvs"
  cat "$work/s$mb.kvs" >/dev/null
  "${compile[@]}" "$work/s$mb.kvs" -o "$work/s$mb.kvh" >/dev/null 2>&1
done

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
declare -A cat_runs compile_runs
peak_small=0 peak_large=0
for _ in $(seq "$rounds"); do
  for mb in "${sizes[@]}"; do
    read -r ms _ < <("$bin/bench_measure" --repeat 1 --times 3 -- cat "$work/s$mb.kvs")
    cat_runs[$mb]+="$ms "
    read -r ms kb < <("$bin/bench_measure" --repeat 1 --fresh "$work/s$mb.kvh" -- "${compile[@]}" "$work/s$mb.kvs" -o "$work/s$mb.kvh")
    compile_runs[$mb]+="$ms "
    [ "$mb" = 1 ] && peak_small=$(( kb > peak_small ? kb : peak_small ))
    [ "$mb" = 30 ] && peak_large=$(( kb > peak_large ? kb : peak_large ))
  done
done
# A compile that puts its data file in the place of an older one (ext4 then
# starts writing the new file out, in the rename).
read -r replace_ms _ < <("$bin/bench_measure" --repeat "$rounds" -- "${compile[@]}" "$work/s10.kvs" -o "$work/s10.kvh")

echo "compiler against three reads of its source (cat to /dev/null), $rounds interleaved rounds, medians:"
printf '  %-8s %12s %14s %8s\n' source compile "3 x cat" ratio
for mb in "${sizes[@]}"; do
  c=$(printf '%s\n' ${compile_runs[$mb]} | median)
  f=$(printf '%s\n' ${cat_runs[$mb]} | median)
  bytes=$(stat -c %s "$work/s$mb.kvs")
  awk -v b="$bytes" -v c="$c" -v f="$f" 'BEGIN { printf "  %5.1f MB %9.2f ms %11.2f ms %8.2f\n", b / 1e6, c, f, c / f }'
done
echo "  target at most 4 at every size, aim 2"
awk -v r="$replace_ms" -v c="$(printf '%s\n' ${compile_runs[10]} | median)" 'BEGIN {
  printf "  replacing a file (10 MB) %8.2f ms  (%.2f times a new one)\n", r, r / c }'
echo "  peak memory: $peak_small KiB compiling 1 MB, $peak_large KiB compiling 30 MB"
