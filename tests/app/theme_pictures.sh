#!/usr/bin/env bash
# Pictures of the main window in the light and the dark theme, in Chinese and English,
# under Xvfb with the CJK font. Usage: tests/app/theme_pictures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/test}
out=${2:-$build/theme-pictures}
tool=$build/tests/app/theme_pictures
for language in zh_CN en; do
  env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1600x1000x24" "$tool" "$out" "$language"
done
echo "pictures in $out"
