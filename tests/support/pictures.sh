# Sourced by the scripts that take pictures for a look by eye:
#   pictures_take OUT_DIR NAME COMMAND [ARGUMENT...]
# runs COMMAND, which saves its pictures (*.png) in OUT_DIR, and says how that went, naming
# the program that takes them NAME. When COMMAND skips (a test program's status 32), fails,
# or ends well but saves no picture, it says that the pictures were not made and why, and
# ends the script with COMMAND's status, or 1 for the pictures it did not save; otherwise
# it says where they are.
pictures_take() {
  local out=$1 program=$2
  shift 2
  mkdir -p "$out"
  local scratch status=0
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-pictures.XXXXXX") || exit 1
  touch "$scratch/started"
  # A file's time moves on in ticks of the kernel's clock: once a file made now is newer
  # than the stamp, so is every picture saved from here on, and no earlier one is.
  until [ "$scratch/tick" -nt "$scratch/started" ]; do touch "$scratch/tick"; done
  # The output is shown as it comes and kept, for the reason of a skip.
  "$@" 2>&1 | tee "$scratch/output" || status=${PIPESTATUS[0]}
  if [ "$status" -eq 32 ]; then
    echo "the pictures were not made: $program skipped instead of taking them" >&2
    # What GoogleTest prints for a skip: "FILE:LINE: Skipped", the reason, then the marker.
    local why
    why=$(awk '/: Skipped$/ {keep = 1; next} /^\[  SKIPPED \]/ {keep = 0} keep' "$scratch/output")
    if [ -n "$why" ]; then
      printf 'why: %s\n' "$why" >&2
    else
      echo "why: see its output above" >&2
    fi
  elif [ "$status" -ne 0 ]; then
    echo "the pictures were not made: $program failed with status $status (its output above says why)" >&2
  elif [ -z "$(find "$out" -name '*.png' -newer "$scratch/started" -print -quit)" ]; then
    echo "the pictures were not made: $program ended well but saved no picture in $out" >&2
    status=1
  fi
  rm -rf "$scratch"
  [ "$status" -eq 0 ] || exit "$status"
  echo "pictures in $out"
}

