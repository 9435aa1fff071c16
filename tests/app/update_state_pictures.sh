#!/usr/bin/env bash
# Pictures of the update dialog in each update state, in Chinese and English, light and
# dark, at its opening size and at its smallest, under Xvfb with the CJK font, taken by
# the window states test.
# Usage: tests/app/update_state_pictures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/test}
out=${2:-$build/update-state-pictures}
source "$here/tests/support/pictures.sh"
# The display's own libraries (dbus) keep a buffer to the end; that is not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
pictures_take "$out" app_window_states_test env -u QT_QPA_PLATFORM CORVANE_UPDATE_PICTURES="$out" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/app/app_window_states_test" \
  --gtest_filter='EachState/UpdateDialogStates.ShowEveryTextWholeAtTheirSmallest/*'
