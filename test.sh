#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the suite
# built as shipped (build/), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/, configured and built apart, so
# that it takes nothing from build/), and a short fuzz run. Each stage says
# how long it took; any failure or sanitizer finding fails the run.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

stage() {
  local name=$1 started=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - started)) s"
}

suite() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

# A finding ends the program that made it, so that its test fails.
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
sanitized_build() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
  cmake --build build-asan -j "$jobs"
}

# A short fuzz run of the readers of outside input, side by side (clang is
# installed by the set-up); a finding fails the run. Its log is kept out of
# the way.
fuzz() {
  command -v clang++ >/dev/null 2>&1 || return 0
  local log=build/fuzz-short.log
  if bash tests/fuzz/run.sh 20 >"$log" 2>&1; then
    grep -E '^(== |Done|stat::average_exec_per_sec)' "$log" | sed 's/^/fuzz: /'
  else
    tail -n 60 "$log"
    echo "fuzz: the short fuzz run found a fault (log: $log)" >&2
    return 1
  fi
}

total=$SECONDS
stage "the build" bash scripts/build.sh
stage "the suite" suite build
stage "the sanitizer build" sanitized_build
stage "the suite under the sanitizers" suite build-asan
stage "the fuzz run" fuzz
echo "test.sh: everything took $((SECONDS - total)) s"
