#!/usr/bin/env bash
# Renders every screen of the real program under virtual X displays with a
# compositing manager, in both themes, into docs/ (the pictures the README
# shows): once at the natural size and once with QT_SCALE_FACTOR=1.5.
# Usage: scripts/screenshots.sh [OUTPUT_FOLDER]   (docs by default)
set -euo pipefail
cd "$(dirname "$0")/.."
outdir="${1:-docs}"

# The virtual display and compositor come with the build's packages; the screen
# capture and the PNG squeezer are the screenshots' own.
bash scripts/install-deps.sh imagemagick pngquant

jobs="${JOBS:-2}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target vesperin_screenshots vesperin_under_test vesperin_test_server

mkdir -p "$outdir"
build/tests/app/vesperin_screenshots "$outdir"
build/tests/app/vesperin_screenshots "$outdir" --scale 1.5
du -sh "$outdir"
