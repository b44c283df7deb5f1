#!/usr/bin/env bash
# Builds the drawing program and renders every compiled-in picture into
# resources/LoginWidget, resources/GreetWidget and resources/ChatsWidget.
# The rendered files are committed; run this only after changing the drawings.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${PICTURES_BUILD_DIR:-${TMPDIR:-/tmp}/vesperin-pictures-build}"

cmake -S "$here/tools" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4
QT_QPA_PLATFORM=offscreen "$build/vesperin_draw_pictures" "$here"
