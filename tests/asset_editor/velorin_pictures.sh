#!/usr/bin/env bash
# Pictures of Velorin's window (--render-ui) in the light and the dark theme, in Chinese and
# English, under Xvfb with the CJK font, taken by the Velorin process test.
# Usage: tests/asset_editor/velorin_pictures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/test}
out=${2:-$build/velorin-pictures}
source "$here/tests/support/pictures.sh"
# The test's settings are the test key, never the user's.
pictures_take "$out" velorin_process_test \
  env -u QT_QPA_PLATFORM CORVANE_CAMERA_TEST=1 CORVANE_VELORIN_PICTURES="$out" ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/asset_editor/velorin_process_test" \
  --gtest_filter='VelorinProcess.TheStoredThemeIsInstalledAsAWholeStyleSheet'
