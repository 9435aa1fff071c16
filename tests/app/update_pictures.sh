#!/usr/bin/env bash
# Pictures of the update dialog (notes in Chinese and in English, and a download in
# progress) under Xvfb with the CJK font, taken by the update interface test.
# Usage: tests/app/update_pictures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/test}
out=${2:-$build/update-pictures}
source "$here/tests/support/pictures.sh"
pictures_take "$out" app_update_ui_test env -u QT_QPA_PLATFORM CORVANE_UPDATE_PICTURES="$out" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/app/app_update_ui_test"
