#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, sanitizers, build/fuzz) and runs each for a while.
#   tests/fuzz/run_all.sh [SECONDS] [JOBS] [HARNESS...]
# SECONDS per harness (default 10), JOBS harnesses at once (default 2), and the harnesses to
# run (default: every one built). Corpora grow in build/fuzz/corpus/<harness> from the seeds
# make_fuzz_seeds writes for every harness, and from the inputs of crashes found and fixed
# (tests/fuzz/regressions/<harness>/); crashes land in build/fuzz/artifacts/<harness>/.
# A harness with a dictionary in tests/fuzz/dict/<harness>.dict runs with it (-dict).
# The harnesses that take peer property lists run with inputs up to 1 MiB, so that deeply
# nested lists fit. The stored-file harnesses run with libFuzzer's length control off (it
# lengthens inputs only after many runs): their inputs may grow to the longest seed at once.
#
# Each harness runs with its temporary folder (TMPDIR) on tmpfs, in a folder of this run that
# is removed when the harness ends, however it ends (a crash, a time-out, Ctrl-C): the
# harnesses' scratch folders and stored files go with it, and so do the named shared objects
# of the harness's process (/dev/shm/corvane.<uid>.fuzz<pid>.*), which libFuzzer's exit on a
# crash leaves behind.
#
# After its run, each harness's grown corpus is replayed once with -print_coverage=1 to tell
# which functions it reached. The script ends with a table: per harness the coverage
# (libFuzzer's edge count) at the start (after the corpus was loaded) and at the end, the
# inputs a second, the crashes found in this run, and each function the harness must reach
# (listed below) marked reached or NOT REACHED. It fails when a harness crashed or left one
# of its functions unreached.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
build=build/fuzz

# The functions each harness must reach, as the coverage report names them (a name matches
# the function's own name, with or without its class before it).
declare -A must_reach=(
  [fuzz_handlers]="http_handler_play http_handler_action http_handler_scrub http_handler_rate http_handler_stop
    http_handler_playback_info http_handler_set_property http_handler_get_property http_handler_fpsetup2
    http_handler_server_info http_handler_reverse http_handler_hls take_fcup_response take_master_playlist"
  [fuzz_pin_pairing]="raop_handler_pairsetup_pin step_one step_two step_three srp_new_user srp_validate_proof
    srp_confirm_pair_setup srp_create_salted_verification_key srp_create_server_ephemeral_key srp_verifier_new
    srp_verifier_verify_session pin_throttle_waiting pin_throttle_failed pin_throttle_passed"
  [fuzz_paired_session]="raop_handler_setup first_setup setup_streams setup_audio setup_mirror raop_handler_record
    raop_handler_flush raop_handler_feedback raop_handler_options raop_handler_teardown raop_handler_fpsetup
    raop_handler_pairsetup raop_handler_pairverify raop_handler_get_parameter raop_handler_set_parameter"
  [fuzz_shared_memory]="SharedImageMemory::ReadInPlace SharedImageMemory::Read convertPublishedFrame
    convertRgbaFrame convertNv12Frame"
  [fuzz_mirror_stream]="read_packet dispatch handle_codec handle_video handle_streaming_info mirror_buffer_decrypt"
  [fuzz_ntp_datagrams]="raop_ntp_take_reply handle_reply raop_ntp_record_reply raop_ntp_filter"
  [fuzz_usb_descriptors]="QuickTime::ReadCurrentConfigurations QuickTime::ReadDescriptorSnapshot
    ParseUsbConfiguration"
  [fuzz_ipc_records]="IpcNamedMutex::waitOnRecord IpcNamedMutex::ownerGone IpcNamedEvent::waitUntilNs"
  [fuzz_usb_session_marker]="left_behind"
  [fuzz_airplay_host]="AirPlayReceiver::videoArrived AirPlayReceiver::codecAnnounced AirPlayReceiver::reportWindow"
)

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
# The HEVC encoder that makes the AirPlay host's seeds keeps some of its allocations at exit.
LSAN_OPTIONS=suppressions=$PWD/tests/video/lsan.supp "$build/tests/fuzz/make_fuzz_seeds" "$build/corpus"
# The inputs of crashes found and fixed start every run of their harness again.
for kept in tests/fuzz/regressions/*/; do
  [ -d "$kept" ] || continue
  mkdir -p "$build/corpus/$(basename "$kept")"
  cp "$kept"* "$build/corpus/$(basename "$kept")/"
done

# The run's own scratch, on tmpfs where there is one.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/corvane-fuzz-run.XXXXXX")
uid=$(id -u)
# Removes what the harness process `pid` may have left: its named shared objects.
forget() {
  rm -f "/dev/shm/corvane.$uid.fuzz$1".*
}
cleanup() {
  local file
  for file in "$scratch"/*.pid; do
    [ -e "$file" ] && forget "$(cat "$file")"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Crash, leak, time-out and out-of-memory inputs kept for a harness, from this run or earlier.
found() {
  find "$build/artifacts/$1" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l
}

# Runs the harness `name` with the arguments after it, in a temporary folder of its own that
# is emptied afterwards together with its shared objects; Ctrl-C ends the harness, which
# exits with libFuzzer's code 72 then, and this clean-up still runs. Returns 72 for that.
harness() {
  local name=$1 log=$2 rc=0
  shift 2
  local tmp="$scratch/$name.tmp"
  mkdir -p "$tmp"
  trap '' INT
  TMPDIR="$tmp" env "${environment[@]}" "$build/tests/fuzz/$name" "$@" >"$log" 2>&1 &
  local pid=$!
  echo "$pid" >"$scratch/$name.$pid.pid"
  wait "$pid" || rc=$?
  forget "$pid"
  rm -rf "$tmp" "$scratch/$name.$pid.pid"
  [ "$rc" -ne 72 ] || return 72
}

run() {
  local name=$1 limit=() dict=()
  # A smaller quarantine of freed memory than AddressSanitizer's 256 MB, and new blocks left
  # unfilled: the harnesses that allocate much per input otherwise spend a third of their
  # time mapping fresh memory and a fifth filling blocks.
  environment=("ASAN_OPTIONS=quarantine_size_mb=16:max_malloc_fill_size=0")
  case $name in
    fuzz_handlers | fuzz_pin_pairing | fuzz_streaming_info) limit=(-max_len=1048576) ;;
    # The stored-file harnesses: the settings layer's caches make nearly every input look
    # like a leak to libFuzzer's check after each input, which then runs it once more. The
    # leak check at the end of the run stays (and counts as a crash below).
    # They have 7,000 to 10,500 features (the store's loops over keys and files give many
    # hit counts), and libFuzzer looks each feature of each input up in its list of rare
    # ones, every feature seen fewer than 255 times; a bound of 32 keeps that list short
    # (it still holds the 100 rarest). Their many small blocks an input made the recording
    # of allocation stacks 7 % of their time, so stacks are kept 5 frames deep instead of
    # 30; a kept crash input run again on its own gives the whole stacks.
    fuzz_registry_values | fuzz_settings_format | fuzz_channel_settings | fuzz_canvas_persistence)
      limit=(-len_control=0 -detect_leaks=0 -entropic_feature_frequency_threshold=32)
      environment=("${environment[0]}:malloc_context_size=5") ;;
    # Rendering cards leaves the font library's own allocations behind; a card renders
    # slowly too.
    fuzz_asset_document)
      limit=(-len_control=0 -detect_leaks=0)
      environment+=("LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/fontconfig.supp") ;;
    # The decoder's own buffers stay.
    fuzz_airplay_host) environment+=("LSAN_OPTIONS=suppressions=$PWD/tests/video/lsan.supp") ;;
  esac
  [ -f "tests/fuzz/dict/$name.dict" ] && dict=(-dict="tests/fuzz/dict/$name.dict")
  local out="$build/artifacts/$name"
  mkdir -p "$build/corpus/$name" "$out"
  local started=$SECONDS before
  before=$(found "$name")
  # Each harness is the only process on its corpus. libFuzzer's reload, there to take in
  # what other processes add to the folder, reads the whole folder after the first second
  # and runs again every input it did not keep at the start: in the harnesses with large
  # corpora, such as the canvas harness, about a fifth of their minute.
  harness "$name" "$out/run.log" "$build/corpus/$name" -max_total_time="$seconds" -print_final_stats=1 \
    -reload=0 -artifact_prefix="$out/" "${limit[@]}" "${dict[@]}" || return 0
  local took=$((SECONDS - started))
  harness "$name" "$out/coverage.log" "$build/corpus/$name" -runs=0 -print_coverage=1 "${limit[@]}" || return 0

  local start end rate crashes reached="" function
  start=$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$out/run.log" | head -1)
  end=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' "$out/run.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/run.log" | tail -1)
  crashes=$(($(found "$name") - before))
  # A sanitizer report without an input kept (the leak check at the end of the run).
  if [ "$crashes" -eq 0 ] && grep -q "^==[0-9]*==ERROR: \|^SUMMARY: .*Sanitizer" "$out/run.log"; then crashes=1; fi
  for function in ${must_reach[$name]:-}; do
    if grep -qE "^COVERED_FUNC: .*[ :]${function##*::}\(" <(grep -F "${function}(" "$out/coverage.log"); then
      reached+=" $function:reached"
    else
      reached+=" $function:NOT-REACHED"
    fi
  done
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "${start:-?}" "${end:-?}" "${rate:-?}" "$crashes" "$took" \
    "${reached# }" >"$out/result"
  printf '%-26s %4ss %6s -> %-6s cov %6s inputs/s %3s crashes\n' "$name" "$took" "${start:-?}" "${end:-?}" \
    "${rate:-?}" "$crashes"
}

export -f found harness run forget
export build seconds scratch uid
export must_reach_text
must_reach_text=$(declare -p must_reach)
mkdir -p "$build/artifacts"
for name in "${targets[@]}"; do rm -f "$build/artifacts/$name/result"; done
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'eval "$must_reach_text"; run {}'

# The table.
status=0
echo
printf '%-26s %9s %9s %9s %7s  %s\n' harness "cov start" "cov end" "inputs/s" crashes "functions it must reach"
for name in "${targets[@]}"; do
  result="$build/artifacts/$name/result"
  if [ ! -f "$result" ]; then
    printf '%-26s %s\n' "$name" "did not run to its end"
    status=1
    continue
  fi
  IFS=$'\t' read -r _ start end rate crashes _ reached <"$result"
  printf '%-26s %9s %9s %9s %7s ' "$name" "$start" "$end" "$rate" "$crashes"
  words=0
  for entry in $reached; do
    [ $((words % 3)) -eq 0 ] && [ $words -gt 0 ] && printf '\n%-64s' ""
    printf ' %s' "$entry"
    words=$((words + 1))
  done
  echo
  [ "$crashes" -eq 0 ] || status=1
  case " $reached " in *NOT-REACHED*) status=1 ;; esac
done
exit $status
