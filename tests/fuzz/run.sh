#!/usr/bin/env bash
# Builds the fuzz targets with clang, every library instrumented, and fuzzes
# the data file reader for SECONDS seconds (default 600) on its seeds and
# the corpus kept from earlier runs, then the resident reader's socket
# messages for a tenth of that. Extra arguments go to libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
shift || true
build=build-fuzz
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON -DKELVO_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j2 --target load_fuzz load_fuzz_seeds socket_fuzz
seeds=$build/tests/fuzz/seeds
corpus=$build/tests/fuzz/corpus
mkdir -p "$seeds" "$corpus"
"$build/bin/load_fuzz_seeds" "$seeds"
"$build/bin/load_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$@" "$corpus" "$seeds"
"$build/bin/socket_fuzz" -max_total_time=$(( (seconds + 9) / 10 )) -timeout=10 -print_final_stats=1
