#!/usr/bin/env bash
# Screenshots of the asset editor dialog and its image library in Chinese and English,
# under Xvfb with the CJK font. Usage: tests/assets/editor_screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/pictures.sh"
build=${1:?build folder}
out=${2:?output folder}
cmake --build "$build" --target asset_editor_screenshots
# The X libraries keep a few allocations for the life of the process.
pictures_take "$out" asset_editor_screenshots \
  env ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/assets/asset_editor_screenshots" "$out"
