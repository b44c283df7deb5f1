#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal build, then
# ASan/UBSan over everything, widgets and the program included, then ThreadSanitizer over the
# threaded parts (transport, client, server), then a short run of every fuzz
# target over its seed corpus (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
# Sanitizer reports must fail the run.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== address and undefined-behaviour sanitizers (everything, widgets and the program included)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVESPERIN_GUI=ON -DVESPERIN_BENCH=OFF \
  -DVESPERIN_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer (threaded parts)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVESPERIN_GUI=OFF -DVESPERIN_BENCH=OFF \
  -DVESPERIN_SANITIZE=thread
cmake --build build-tsan -j "$jobs" --target vesperin_tsan_tests
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan --no-tests=ignore

echo "== fuzz targets (a fixed number of runs each over the seed corpus)"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVESPERIN_FUZZ=ON -DVESPERIN_GUI=OFF -DVESPERIN_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target vesperin_fuzz_targets
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz

echo "== all tests passed"
