#!/usr/bin/env bash
# Renders every screen of the real program under virtual X displays, in
# both themes, into docs/ (the pictures the README shows).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target vesperin_screenshots vesperin_under_test vesperin_test_server
build/tests/app/vesperin_screenshots docs
