#!/usr/bin/env bash
# The manual page import against the floor of its work: kvbuild import-man
# on the default sections (finding, rendering, converting, splitting and
# compiling), against rendering the same pages with man alone, as many at a
# time (xargs -P), with the same settings; interleaved, best of RUNS. Prints
# both times and their ratio (target 1 or less), the import's processor
# time and peak memory (of the importer and of the compiles it forks), and
# kvbuild import-man --check on the current import (target under 50 ms)
# against /bin/true started the same way.
#
# By default a sample of SAMPLE pages (1500), copied with their section
# directories, so that a run on two cores takes a few minutes; FULL=1 takes
# every page of the manpath. Says so and stops when the machine has no
# manual pages.
#
# Uses the build in $BUILD_DIR (default build/), building what is missing;
# JOBS sets the pages rendered at a time (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
bin=$build/bin
if [ ! -x "$bin/kvbuild" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" --target kvbuild required_entries >/dev/null
fi
jobs=${JOBS:-$(nproc)}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/home/data
mkdir -p "$HOME"

if ! command -v man >/dev/null 2>&1 ||
   ! "$bin/kvbuild" import-man --list-pages >"$work/all" 2>/dev/null || [ ! -s "$work/all" ]; then
  echo "import-man: no manual pages here (install man-db and manpages); skipped"
  exit 0
fi

manpath_option=()
if [ "${FULL:-0}" = 1 ]; then
  cp "$work/all" "$work/pages"
else
  # Every Nth page, copied under its own section directory.
  total=$(wc -l <"$work/all")
  sample=${SAMPLE:-1500}
  step=$(( total > sample ? total / sample : 1 ))
  awk -v step="$step" 'NR % step == 0' "$work/all" | head -n "$sample" >"$work/chosen"
  while read -r page; do
    section_dir=$(basename "$(dirname "$page")")
    mkdir -p "$work/man/$section_dir"
    cp "$page" "$work/man/$section_dir/"
  done <"$work/chosen"
  manpath_option=(--manpath "$work/man")
  "$bin/kvbuild" import-man "${manpath_option[@]}" --list-pages >"$work/pages"
fi
pages=$(wc -l <"$work/pages")

# The settings the import renders with.
render_env=(env -i "PATH=$PATH" "HOME=$HOME" LC_ALL=C.UTF-8 MANWIDTH=77 MAN_KEEP_FORMATTING=1
            GROFF_NO_SGR=1 MANPAGER=cat PAGER=cat)
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Warm the page cache and the formatter's own files.
xargs -P "$jobs" -n 1 "${render_env[@]}" man --nh --nj -l -- <"$work/pages" >/dev/null 2>&1 || true

man_best=0 man_cpu=0 import_best=0 cpu_best=0 rss_best=0 own_best=0 compiles_best=0
for _ in $(seq "$runs"); do
  start=$(now_ms)
  /usr/bin/time -f '%U %S' -o "$work/man_usage" \
    xargs -P "$jobs" -n 1 "${render_env[@]}" man --nh --nj -l -- <"$work/pages" >/dev/null 2>&1 || true
  ms=$(( $(now_ms) - start ))
  if [ "$man_best" -eq 0 ] || [ "$ms" -lt "$man_best" ]; then
    man_best=$ms
    man_cpu=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/man_usage")
  fi

  rm -rf "$work/out"
  start=$(now_ms)
  /usr/bin/time -f '%U %S %M' -o "$work/usage" \
    "$bin/kvbuild" import-man "${manpath_option[@]}" --jobs "$jobs" -o "$work/out" >"$work/summary" &
  # The importer's peak: its own process and each compile it forks, which
  # starts with the importer's resident memory as its own and is counted
  # as a process of the import (the formatters are not: the line above
  # reports them with it).
  own=0 compiles=0
  while kill -0 $! 2>/dev/null; do
    pid=$(pgrep -P $! -x kvbuild | head -n 1 || true)
    if [ -n "$pid" ]; then
      hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      if [ -n "$hwm" ] && [ "$hwm" -gt "$own" ]; then own=$hwm; fi
      for child in $(pgrep -P "$pid" -x kvbuild || true); do
        hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$child/status" 2>/dev/null || true)
        if [ -n "$hwm" ] && [ "$hwm" -gt "$compiles" ]; then compiles=$hwm; fi
      done
    fi
    sleep 0.05
  done
  wait $!
  ms=$(( $(now_ms) - start ))
  read -r user system rss <"$work/usage"
  if [ "$import_best" -eq 0 ] || [ "$ms" -lt "$import_best" ]; then
    import_best=$ms
    cpu_best=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%d", (u + s) * 1000 }')
    rss_best=$rss
    own_best=$own
    compiles_best=$compiles
  fi
done

# --check on the import just made, against starting /bin/true: the median
# of 21 of each, interleaved.
check_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
: >"$work/check" ; : >"$work/true"
for _ in $(seq 21); do
  check_ms "$bin/kvbuild" import-man "${manpath_option[@]}" -o "$work/out" --check >>"$work/check"
  check_ms /bin/true >>"$work/true"
done
median() { sort -n "$1" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
check_us=$(median "$work/check")
true_us=$(median "$work/true")
"$bin/kvbuild" import-man "${manpath_option[@]}" -o "$work/out" --check >"$work/check_said" || true

awk -v pages="$pages" -v jobs="$jobs" -v man_ms="$man_best" -v import_ms="$import_best" \
    -v cpu_ms="$cpu_best" -v man_cpu="$man_cpu" -v rss="$rss_best" -v own="$own_best" -v compiles="$compiles_best" -v check_us="$check_us" -v true_us="$true_us" \
    -v runs="$runs" -v summary="$(head -1 "$work/summary")" -v said="$(cat "$work/check_said")" 'BEGIN {
  printf "import-man: %d pages, %d at a time\n", pages, jobs
  printf "  %s\n", summary
  printf "  import and compile %8d ms  (best of %d, interleaved with the line below)\n", import_ms, runs
  printf "  man -l, xargs -P   %8d ms  (rendering alone)\n", man_ms
  printf "  ratio              %8.2f  (target 1 or less)\n", import_ms / man_ms
  printf "  processor time     %8d ms  (user and system with the formatters, that run)\n", cpu_ms
  printf "  man -l             %8d ms  (the same, rendering alone)\n", man_cpu
  peak = own > compiles ? own : compiles
  printf "  peak memory        %8d KB  (the importer or one of its compiles, the larger; target under 16384)\n", peak
  printf "  the importer       %8d KB  (its own process)\n", own
  printf "  its compiles       %8d KB  (the largest, its parent'"'"'s resident memory counted in it)\n", compiles
  printf "  with what it starts %7d KB  (its largest process, a formatter or a compile)\n", rss
  printf "  --check            %8.1f ms  (median of 21; target under 50; %s)\n", check_us / 1000, said
  printf "  /bin/true          %8.1f ms  (median of 21, started the same way)\n", true_us / 1000
}'
