#!/usr/bin/env bash
# Pictures of the launcher's windows in Chinese and English under Xvfb with the CJK
# font, for a visual check. Usage: tests/app/launcher_ui_pictures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/test}
out=${2:-$build/launcher-pictures}
tool=$build/tests/app/launcher_ui_pictures
# The display's own libraries (dbus) keep a buffer to the end; that is not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
for language in zh_CN en; do
  env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1600x1000x24" "$tool" "$out" "$language"
done
echo "pictures in $out"
