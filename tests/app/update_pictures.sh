#!/usr/bin/env bash
# Pictures of the update dialog under Xvfb with the CJK font: notes in Chinese and in
# English and a download in progress, taken by the update interface test; and the dialog
# in each update state, in both languages and both themes, at its opening size and at its
# smallest, taken by the window states test.
# Usage: tests/app/update_pictures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/test}
out=${2:-$build/update-pictures}
source "$here/tests/support/pictures.sh"
# The display's own libraries (dbus) keep a buffer to the end; that is not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
pictures_take "$out" app_update_ui_test env -u QT_QPA_PLATFORM CORVANE_UPDATE_PICTURES="$out" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/app/app_update_ui_test"
pictures_take "$out" app_window_states_test env -u QT_QPA_PLATFORM CORVANE_UPDATE_PICTURES="$out" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/app/app_window_states_test" \
  --gtest_filter='EachState/UpdateDialogStates.ShowEveryTextWholeAtTheirSmallest/*'
