#!/usr/bin/env bash
# Pictures of the main window in the light and the dark theme, in Chinese and English,
# under Xvfb with the CJK font. Usage: tests/app/theme_pictures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/test}
source "$here/tests/app/xvfb_pictures.sh"
xvfb_pictures "$build" theme_pictures "${2:-$build/theme-pictures}"
