# Sourced by the picture scripts: runs one picture program in Chinese and in English
# under Xvfb with the CJK font.
#   xvfb_pictures BUILD_DIR PROGRAM OUT_DIR
source "$(dirname "${BASH_SOURCE[0]}")/../support/pictures.sh"
xvfb_pictures() {
  local build=$1 program=$2 out=$3
  # The display's own libraries (dbus) keep a buffer to the end; that is not ours.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  for language in zh_CN en; do
    pictures_take "$out" "$program ($language)" \
      env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/app/$program" "$out" "$language"
  done
}
