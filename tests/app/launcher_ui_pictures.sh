#!/usr/bin/env bash
# Pictures of the launcher's windows in Chinese and English under Xvfb with the CJK
# font, for a visual check. Usage: tests/app/launcher_ui_pictures.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$here/build/test}
source "$here/tests/app/xvfb_pictures.sh"
xvfb_pictures "$build" launcher_ui_pictures "${2:-$build/launcher-pictures}"
