#!/usr/bin/env bash
# Builds the fuzz targets with clang, every library instrumented, and runs
# them side by side for SECONDS seconds each (default 600) on their seeds
# and the corpora kept from earlier runs: the data file reader (load), help
# sources through the compiler and back (source), the call literal
# (literal), the configuration file (config), the resident reader's socket
# messages (socket), the library's index and its cache file (library), the
# application's output through the guard into libvterm (guard), the
# terminal's key decoder (keys), the reader's own configuration file
# (reader_config), the terminal's bytes under the resident reader with the
# application's output (input), the manual page importer's roff reader
# (roff) and the modes read from an application's output (modes).
# FUZZ_TARGETS names a subset ("load source").
# Extra arguments go to libFuzzer. Each target's output is printed after the
# run, headed by its name; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
shift || true
targets=${FUZZ_TARGETS:-load source literal config socket library guard keys reader_config input roff modes}
build=build-fuzz
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" >/dev/null
build_targets=()
for t in $targets; do build_targets+=("${t}_fuzz"); done
cmake --build "$build" -j4 --target "${build_targets[@]}" load_fuzz_seeds more_fuzz_seeds
fuzz=$build/tests/fuzz
mkdir -p "$fuzz/seeds" "$fuzz/corpus" "$fuzz/logs" \
  "$fuzz/more-seeds/source" "$fuzz/more-seeds/literal" "$fuzz/more-seeds/config"
"$build/bin/load_fuzz_seeds" "$fuzz/seeds"
"$build/bin/more_fuzz_seeds" "$fuzz/more-seeds/source" "$fuzz/more-seeds/literal" "$fuzz/more-seeds/config"

pids=()
for t in $targets; do
  if [ "$t" = load ]; then
    corpus=$fuzz/corpus seeds=$fuzz/seeds
  elif [ "$t" = roff ]; then
    corpus=$fuzz/corpus-roff seeds=tests/import/pages
  elif [ "$t" = library ]; then
    # Data files are its seeds; the cache's form is found from them.
    corpus=$fuzz/corpus-library seeds=$fuzz/seeds
  elif [ "$t" = socket ] || [ "$t" = input ] || [ "$t" = modes ]; then
    # These start from nothing: their forms are small.
    corpus=$fuzz/corpus-$t seeds=$fuzz/seeds-$t
    mkdir -p "$seeds"
  elif [ -d "tests/fuzz/seeds/$t" ]; then
    # Seeds kept beside the targets.
    corpus=$fuzz/corpus-$t seeds=tests/fuzz/seeds/$t
  else
    corpus=$fuzz/corpus-$t seeds=$fuzz/more-seeds/$t
  fi
  mkdir -p "$corpus"
  "$build/bin/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$fuzz/logs/$t-" "$@" "$corpus" "$seeds" >"$fuzz/logs/$t.log" 2>&1 &
  pids+=("$!")
done
failed=0
i=0
for t in $targets; do
  if ! wait "${pids[$i]}"; then failed=1; echo "== $t: FOUND A FAULT"; fi
  i=$((i + 1))
done
for t in $targets; do
  echo "== $t"
  cat "$fuzz/logs/$t.log"
done
exit $failed
