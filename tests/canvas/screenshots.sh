#!/usr/bin/env bash
# Screenshots of the monitor workspace, the canvas editor and its layers panel in
# Chinese and English, under Xvfb with the CJK font (fonts-wqy-microhei).
#   tests/canvas/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/pictures.sh"
build=${1:-build/test}
out=${2:-$build/screenshots/canvas}
cmake --build "$build" --target canvas_screenshots
export HOME=$(mktemp -d)  # a settings store of its own
# The X11 platform loads the system bus library, whose own allocations outlive the run.
export ASAN_OPTIONS=detect_leaks=0
pictures_take "$out" canvas_screenshots xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/canvas/canvas_screenshots" "$out"
ls "$out"
