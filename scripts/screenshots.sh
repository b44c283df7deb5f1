#!/usr/bin/env bash
# Renders every screen of the real program under virtual X displays with a
# compositing manager, in both themes, into docs/ (the pictures the README
# shows): once at the natural size and once with QT_SCALE_FACTOR=1.5.
# Usage: scripts/screenshots.sh [OUTPUT_FOLDER]   (docs by default)
set -euo pipefail
cd "$(dirname "$0")/.."
outdir="${1:-docs}"

# The virtual display, the compositor, the screen capture and the PNG squeezer.
packages=(xvfb xcompmgr imagemagick pngquant)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs="${JOBS:-2}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target vesperin_screenshots vesperin_under_test vesperin_test_server

mkdir -p "$outdir"
build/tests/app/vesperin_screenshots "$outdir"
build/tests/app/vesperin_screenshots "$outdir" --scale 1.5
du -sh "$outdir"
