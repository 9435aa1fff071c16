#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, sanitizers, build/fuzz) and runs each for a while.
#   tests/fuzz/run_all.sh [SECONDS] [JOBS] [HARNESS...]
# SECONDS per harness (default 10), JOBS harnesses at once (default 2), and the harnesses to
# run (default: every one built). Corpora grow in build/fuzz/corpus/<harness> from the seeds
# make_fuzz_seeds writes for every harness; crashes land in build/fuzz/artifacts/<harness>/.
# The harnesses that take peer property lists run with inputs up to 1 MiB, so that deeply
# nested lists fit. The stored-file harnesses run slowly (each input writes and reads files),
# so libFuzzer's length control, which lengthens inputs only after many runs, is off for
# them: their inputs may grow to the longest seed from the start.
# Prints one line per harness (seconds, executions, crashes) and fails when any crashed.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
build=build/fuzz

export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON \
  -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_32=OFF >/dev/null
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  mapfile -t harnesses < <(sed -n 's/.*corvane_add_fuzzer(\(fuzz_[a-z0-9_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
fi
# Only the harnesses whose libraries this configuration has are targets.
known=$(ninja -C "$build" -t targets all | sed -n 's|^tests/fuzz/\(fuzz_[a-z0-9_]*\):.*|\1|p')
targets=()
for name in "${harnesses[@]}"; do
  grep -qx "$name" <<<"$known" && targets+=("$name")
done
cmake --build "$build" --parallel "$jobs" --target make_fuzz_seeds "${targets[@]}" >/dev/null
"$build/tests/fuzz/make_fuzz_seeds" "$build/corpus"

# Crash, leak, time-out and out-of-memory inputs kept for a harness, from this run or earlier.
found() {
  find "$build/artifacts/$1" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l
}

run() {
  local name=$1 limit=() environment=()
  case $name in
    fuzz_handlers | fuzz_pin_pairing | fuzz_streaming_info) limit=(-max_len=1048576) ;;
    fuzz_registry_values | fuzz_settings_format | fuzz_channel_settings | fuzz_canvas_persistence)
      limit=(-len_control=0) ;;
    # Rendering cards leaves the font library's own allocations behind; a card renders
    # slowly too.
    fuzz_asset_document)
      limit=(-len_control=0)
      environment=("LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/fontconfig.supp") ;;
  esac
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  local log="$build/artifacts/$name/run.log"
  local started=$SECONDS before
  before=$(found "$name")
  env "${environment[@]}" "$build/tests/fuzz/$name" "$build/corpus/$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" "${limit[@]}" >"$log" 2>&1 || true
  local execs crashes
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  crashes=$(($(found "$name") - before))
  printf '%-26s %5ss %12s execs %3s crashes\n' "$name" "$((SECONDS - started))" "${execs:-?}" "$crashes"
}

export -f found run
export build seconds
mkdir -p "$build/artifacts"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}' | tee "$build/artifacts/summary.txt"
! awk '$5 > 0 { found = 1 } END { exit !found }' "$build/artifacts/summary.txt"
