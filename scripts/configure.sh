#!/usr/bin/env bash
# Configures one of the project's build trees, the same way for every script:
#
#   bash scripts/configure.sh normal   build/       the program, tests, benchmarks
#   bash scripts/configure.sh asan     build-asan/  ASan/UBSan with clang, fuzz targets
#   bash scripts/configure.sh tsan     build-tsan/  ThreadSanitizer with GCC
#
# Every tree is a unity build (eight files of a target compiled as one, so the
# Qt, GoogleTest, Crypto++ and Asio headers are parsed once per eight), with
# Ninja for a new tree (less processor time than make's recursion). A tree
# made earlier keeps its generator, which cmake could not change; one whose
# first configure was cut short is configured from scratch.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  normal)
    # Line tables only, as in the sanitizer builds: a fifth less processor
    # time; the test programs' own files unoptimised, a quarter less again.
    dir=build
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESPERIN_LINE_TABLES=ON -DVESPERIN_TEST_CODE_FLAGS=-O0) ;;
  asan)
    # Clang compiles this build in about half GCC's time; the libraries below
    # the widgets also carry the fuzzers' coverage, so the fuzz targets link
    # against them.
    dir=build-asan
    options=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DVESPERIN_GUI=ON
      -DVESPERIN_BENCH=OFF -DVESPERIN_SANITIZE=address,undefined -DVESPERIN_FUZZ=ON) ;;
  tsan)
    # GCC: clang 14's ThreadSanitizer runtime fails its own check
    # (tsan_rtl.cpp:234) in the child when a process with threads forks, as
    # QProcess does in the tests.
    dir=build-tsan
    options=(-DCMAKE_BUILD_TYPE=Debug -DVESPERIN_GUI=ON -DVESPERIN_BENCH=OFF -DVESPERIN_SANITIZE=thread) ;;
  *)
    echo "usage: bash scripts/configure.sh normal|asan|tsan" >&2
    exit 2 ;;
esac

if [ -f "$dir/CMakeCache.txt" ] && grep -q '^CMAKE_GENERATOR:INTERNAL=' "$dir/CMakeCache.txt"; then
  cmake -S . -B "$dir" -DCMAKE_UNITY_BUILD=ON "${options[@]}"
else
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  cmake -G Ninja -S . -B "$dir" -DCMAKE_UNITY_BUILD=ON "${options[@]}"
fi
