#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, sanitizers, build/fuzz) and runs each for a while.
#   tests/fuzz/run_all.sh [SECONDS] [JOBS] [HARNESS...]
# SECONDS per harness (default 10), JOBS harnesses at once (default 2), and the harnesses to
# run (default: every one tests/fuzz/CMakeLists.txt adds with corvane_add_fuzzer). Corpora
# grow in build/fuzz/corpus/<harness> from the seeds make_fuzz_seeds writes for every
# harness, and from the inputs of crashes found and fixed (tests/fuzz/regressions/<harness>/);
# what fails lands in build/fuzz/artifacts/<harness>/, with the logs of the harness's run.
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
# Whether a harness failed is told by the exit status and the report of each of its runs,
# never by which files are new: an input that failed in an earlier run (a crash-, leak-,
# timeout- or oom- file in its artifacts folder) runs again first, and fails this run too
# while it still fails; then the harness fuzzes, and fails the run when it ends by a crash,
# a sanitizer report (a leak at exit too), a time-out (an input that takes longer than
# FUZZ_INPUT_TIMEOUT seconds, default 25), running out of memory (2 GB), or when it fuzzed
# no input after loading its corpus. Each failure is named with the input that caused it
# (the corpus or regression file itself when it failed while the corpus was loaded) and the
# command that replays it; a leak that only the check at exit finds, with the input of the
# corpus that makes it on its own, if one does. A process of a harness that outlasts the
# limit of its phase (see `margin`) is ended with its process group, and the harness fails
# the run with the phase it hung in.
#
# After its run, each harness's grown corpus is replayed once with -print_coverage=1 and no
# leak check, for how deep it reached the product functions it is for:
# tests/fuzz/reach/<harness>.txt lists them, each as "<file> <function>", the source file that
# defines it (its whole path from the top of the tree) and its full name without parameters
# as the coverage report gives it (namespaces and classes included, an anonymous namespace
# left out). A function counts only in its own file, so a harness's helper of the same name is
# not it. The run fails when a harness names no function, or a named one is missing from its
# program or was never entered.
#
# The script ends with a table (per harness the seconds it fuzzed, the coverage, libFuzzer's
# count of covered edges, at the start, after the corpus was loaded, and at the end, the
# inputs a second and in all, the named functions reached, and ok or what failed), the depth
# of each named function and of each file they lie in (edges covered of all edges), and each
# failure with its input. It exits 0 only when every harness passed. Ctrl-C stops the run
# with 130.
#
# For run_all.sh's own check (tests/fuzz/runner_check/check_run_all.sh), FUZZ_WORK moves the
# corpora and artifacts out of build/fuzz, and FUZZ_REGRESSIONS and FUZZ_REACH the kept
# inputs and the lists of named functions out of tests/fuzz.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-10}
jobs=${2:-2}
shift $(($# < 2 ? $# : 2))
build=build/fuzz
work=${FUZZ_WORK:-$build}
regressions=${FUZZ_REGRESSIONS:-tests/fuzz/regressions}
reach=${FUZZ_REACH:-tests/fuzz/reach}
input_timeout=${FUZZ_INPUT_TIMEOUT:-25}
for number in "$seconds" "$jobs" "$input_timeout"; do
  if ! [[ $number =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS] [JOBS] [HARNESS...] (SECONDS, JOBS and FUZZ_INPUT_TIMEOUT are whole numbers from 1)" >&2
    exit 2
  fi
done

# The build takes every core (or CORVANE_JOBS, as ./dev does), whatever JOBS fuzz at once.
build_jobs=${CORVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
# How long each phase of a harness's process may last before the run takes it for hung: it
# starts and loads its inputs within a minute, twice the input time-out and a second for each
# input; it fuzzes within the run's seconds, the input time-out and a minute; and it ends after
# its last input (its destructors, the leak check, the coverage report) within a minute.
margin=60

export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
mkdir -p "$work/artifacts"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON \
  -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_32=OFF \
  >"$work/artifacts/configure.log" 2>&1 || {
  tail -n 20 "$work/artifacts/configure.log"
  echo "run_all.sh: configuring $build failed (the whole log: $work/artifacts/configure.log)" >&2
  exit 1
}
# Only the harnesses whose libraries this configuration has are targets; one listed in
# CMakeLists.txt but not built here fails the run in the table, one named here stops it now.
known=$(ninja -C "$build" -t targets all | sed -n 's|^tests/fuzz/\(fuzz_[a-z0-9_]*\):.*|\1|p')
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  mapfile -t harnesses < <(sed -n 's/.*corvane_add_fuzzer(\(fuzz_[a-z0-9_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
else
  for name in "${harnesses[@]}"; do
    grep -qx "$name" <<<"$known" || {
      echo "run_all.sh: $name is no harness of this build" >&2
      exit 2
    }
  done
fi
targets=()
for name in "${harnesses[@]}"; do
  grep -qx "$name" <<<"$known" && targets+=("$name")
done
building=(cmake --build "$build" --parallel "$build_jobs" --target make_fuzz_seeds "${targets[@]}")
{
  echo "${building[*]}"
  "${building[@]}"
} >"$work/artifacts/build.log" 2>&1 || {
  grep -m 20 -B 2 -A 8 'error' "$work/artifacts/build.log" || tail -n 20 "$work/artifacts/build.log"
  echo "run_all.sh: building the harnesses failed (the whole log: $work/artifacts/build.log)" >&2
  exit 1
}
# The HEVC encoder that makes the AirPlay host's seeds keeps some of its allocations at exit.
LSAN_OPTIONS=suppressions=$PWD/tests/video/lsan.supp "$build/tests/fuzz/make_fuzz_seeds" "$work/corpus" \
  >"$work/artifacts/seeds.log" 2>&1 || {
  cat "$work/artifacts/seeds.log"
  echo "run_all.sh: make_fuzz_seeds failed" >&2
  exit 1
}
# The inputs of crashes found and fixed start every run of their harness again.
for kept in "$regressions"/*/; do
  [ -d "$kept" ] || continue
  mkdir -p "$work/corpus/$(basename "$kept")"
  find "$kept" -maxdepth 1 -type f -exec cp -t "$work/corpus/$(basename "$kept")/" {} +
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
trap 'echo "run_all.sh: interrupted" >&2; exit 130' INT TERM
# Ctrl-C (or TERM) while the harnesses run: the running ones are ended (libFuzzer then exits
# with 72), no more start, and the run exits with 130 once they have cleaned up.
stop() {
  local file
  : >"$scratch/interrupted"
  for file in "$scratch"/*.pid; do
    kill -INT -- "-$(cat "$file" 2>/dev/null)" 2>/dev/null || true
  done
}

# How many inputs a harness started with these arguments runs before it fuzzes: the files of
# each folder and each file named.
inputs_given() {
  local argument count=0
  for argument; do
    case $argument in
      -*) ;;
      *) if [ -d "$argument" ]; then
        count=$((count + $(find "$argument" -maxdepth 1 -type f | wc -l)))
      else
        count=$((count + 1))
      fi ;;
    esac
  done
  echo "$count"
}

# Watches the harness process `pid` (the leader of its own process group), which runs
# `inputs` inputs and writes `log`, and ends the whole group when the phase libFuzzer's log
# shows lasts longer than its limit (see `margin`), after writing the phase to `hung`. The
# phases: starting and running the given inputs (a corpus until "INITED", files until the
# note that fuzzing was not performed), fuzzing (until "Done <n> runs"), and ending.
watchdog() {
  local pid=$1 log=$2 inputs=$3 hung=$4 phase=0 since=$SECONDS nap=""
  # Ended by its harness function only: Ctrl-C, which the terminal sends to the whole run,
  # is the harness's to take.
  trap '' INT
  trap '[ -z "$nap" ] || { kill "$nap" && wait "$nap"; } 2>/dev/null; exit 0' TERM
  local limits=($((margin + 2 * input_timeout + inputs)) $((seconds + input_timeout + margin)) "$margin")
  local phases=("while loading its inputs" "while fuzzing" "after its last input, at exit")
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$phase" -lt 2 ] && grep -qs -e '^\*\*\* NOTE: fuzzing was not' -e '^Done [0-9]* runs in ' "$log"; then
      phase=2 since=$SECONDS
    elif [ "$phase" -eq 0 ] && grep -qs '^#[0-9]*[[:space:]]*INITED ' "$log"; then
      phase=1 since=$SECONDS
    fi
    if [ $((SECONDS - since)) -ge "${limits[phase]}" ]; then
      echo "hung ${phases[phase]}: ended after ${limits[phase]} s" >"$hung"
      kill -KILL -- "-$pid" 2>/dev/null
      exit 0
    fi
    sleep 1 &
    nap=$!
    wait "$nap"
  done
}

# Runs the harness `name` with the arguments after the log, in a temporary folder of its own
# that is emptied afterwards together with its shared objects, and returns its exit status:
# 72 when the run was interrupted. A harness that hangs is ended (watchdog), and the log then
# ends with "run_all.sh: hung <phase>: ended after <n> s".
harness() {
  local name=$1 log=$2 rc=0
  shift 2
  [ ! -e "$scratch/interrupted" ] || return 72
  local tmp="$scratch/$name.tmp"
  mkdir -p "$tmp"
  # In a process group of its own, so that a hung harness ends with every process it started.
  TMPDIR="$tmp" setsid env "${environment[@]}" "$build/tests/fuzz/$name" "$@" >"$log" 2>&1 &
  local pid=$!
  echo "$pid" >"$scratch/$name.$pid.pid"
  local hung="$scratch/$name.$pid.hung"
  watchdog "$pid" "$log" "$(inputs_given "$@")" "$hung" &
  local watcher=$!
  # Quietly: the shell would report a harness the watchdog ended as "Killed".
  wait "$pid" 2>/dev/null || rc=$?
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  [ "$rc" -ne 137 ] || [ ! -f "$hung" ] || echo "run_all.sh: $(cat "$hung")" >>"$log"
  forget "$pid"
  rm -rf "$tmp" "$scratch/$name.$pid.pid" "$hung"
  return "$rc"
}

# The harness, without any leak check: after each input or at its end.
harness_without_leak_check() {
  local environment=("${environment[@]}" LSAN_OPTIONS=detect_leaks=0)
  harness "$@" -detect_leaks=0
}

# The user and system time of the children this shell has waited for, in milliseconds, into
# `cpu_ms`. `times` runs in this very shell: in a command substitution it would count the
# children of that subshell instead.
children_cpu() {
  local file="$scratch/$1.times" user system
  times >"$file"
  { read -r _; read -r user system; } <"$file"
  cpu_ms=$(($(milliseconds "$user") + $(milliseconds "$system")))
}
# A time as `times` prints it ("1m2.345s", the point as the locale writes it) in milliseconds.
milliseconds() {
  local minutes=${1%%m*} seconds=${1#*m}
  seconds=${seconds%s}
  echo $(((minutes * 60 + 10#${seconds%%[.,]*}) * 1000 + 10#${seconds##*[.,]}))
}

# Whether the run's report came after its last input: the leak check at exit.
at_end() {
  awk '/^Done [0-9]+ runs in|^#[0-9]+[[:space:]]+DONE / { done = 1 } done && /ERROR: / { found = 1 }
    END { exit !found }' "$1"
}

# The phase a run hung in and how long it was let run, from its log; empty when it did not.
hung() {
  sed -n 's/^run_all\.sh: \(hung .*\)/\1/p' "$1" | tail -n 1
}

# Whether the run ended with a leak report.
leaked() {
  grep -q '^SUMMARY: .*byte(s) leaked' "$1"
}

# What ended a run, from its report: the phase it hung in, else libFuzzer's own error (a
# signal, a time-out, memory, an exit), else the sanitizer's summary, else the first error
# line or the end of the log.
ending() {
  local log=$1 rc=$2 what
  what=$(hung "$log")
  if [ -n "$what" ]; then
    echo "$what"
    return
  fi
  what=$(sed -n '/^SUMMARY: /{s///p;q}' "$log")
  case $what in
    libFuzzer:*) what=$(grep -m 1 'ERROR: libFuzzer: ' "$log" | sed 's/.*ERROR: libFuzzer: //') ;;
    *"byte(s) leaked"*) what="leak: ${what#*Sanitizer: }" ;;
    "") what=$(grep -m 1 'ERROR: ' "$log" | sed 's/.*ERROR: //') ;;
  esac
  [ -n "$what" ] || what=$(grep -v '^$' "$log" | tail -n 1)
  ! at_end "$log" || what+=" after its last input, at exit"
  echo "${what:-no report}, exit $rc"
}

# The input that made a run fail: the file libFuzzer kept of it, or the corpus or regression
# file with the same bytes when the run failed while loading its corpus. Empty for a report
# at the end of the run (see leaking_input for a leak found then) and for a hang.
culprit() {
  local name=$1 log=$2 kept hash file
  kept=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
  [ -n "$kept" ] || return 0
  ! at_end "$log" || return 0
  if ! grep -q '^#[0-9]*[[:space:]]*INITED ' "$log"; then
    hash=${kept##*-}
    for file in "$regressions/$name"/* "$work/corpus/$name"/*; do
      [ -f "$file" ] || continue
      if [ "$(sha1sum <"$file" | cut -d' ' -f1)" = "$hash" ]; then
        echo "$file"
        return 0
      fi
    done
  fi
  echo "$kept"
}

# Whether running `inputs`, one after another in one process, ends with a leak report.
leaks() {
  local rc=0
  harness "$name" "$scratch/$name.hunt" "${options[@]}" "$@" || rc=$?
  cat "$scratch/$name.hunt" >>"$out/hunt.log"
  [ "$rc" -ne 0 ] && leaked "$scratch/$name.hunt"
}

# The input of the corpus that leaks on its own, for a leak found only at exit, which
# libFuzzer's check after each input misses when the input frees as many blocks as it
# allocates: the corpus is halved until one input is left, each half run in one process
# with the leak check at its end. Empty when no single input leaks on its own.
leaking_input() {
  local files=("$corpus"/*) half=""
  : >"$out/hunt.log"
  [ -f "${files[0]}" ] || return 0
  while [ ${#files[@]} -gt 1 ]; do
    half=$((${#files[@]} / 2))
    if leaks "${files[@]:0:half}"; then
      files=("${files[@]:0:half}")
    elif leaks "${files[@]:half}"; then
      files=("${files[@]:half}")
    else
      return 0
    fi
  done
  [ -n "$half" ] || leaks "${files[0]}" || return 0
  echo "${files[0]}"
}

run() {
  local name=$1 limit=() dict=()
  # A smaller quarantine of freed memory than AddressSanitizer's 256 MB, and new blocks left
  # unfilled: the harnesses that allocate much per input otherwise spend a third of their
  # time mapping fresh memory and a fifth filling blocks.
  environment=("ASAN_OPTIONS=quarantine_size_mb=16:max_malloc_fill_size=0")
  case $name in
    fuzz_handlers | fuzz_pin_pairing | fuzz_streaming_info) limit=(-max_len=1048576) ;;
    # The stored-file harnesses. They keep libFuzzer's leak check after each input, which
    # names the input that leaks: the settings layer's caches stay reachable, and the check
    # costs them up to a tenth of their inputs.
    # They have 7,000 to 10,500 features (the store's loops over keys and files give many
    # hit counts), and libFuzzer looks each feature of each input up in its list of rare
    # ones, every feature seen fewer than 255 times; a bound of 32 keeps that list short
    # (it still holds the 100 rarest). Their many small blocks an input made the recording
    # of allocation stacks 7 % of their time, so stacks are kept 5 frames deep instead of
    # 30; a kept crash input run again on its own gives the whole stacks.
    fuzz_registry_values | fuzz_settings_format | fuzz_channel_settings | fuzz_canvas_persistence)
      limit=(-len_control=0 -entropic_feature_frequency_threshold=32)
      environment=("${environment[0]}:malloc_context_size=5") ;;
    # Rendering cards leaves the font library's own allocations behind; a card renders
    # slowly too.
    fuzz_asset_document)
      limit=(-len_control=0)
      environment+=("LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/fontconfig.supp") ;;
    # The decoder's own buffers stay.
    fuzz_airplay_host) environment+=("LSAN_OPTIONS=suppressions=$PWD/tests/video/lsan.supp") ;;
  esac
  [ -f "tests/fuzz/dict/$name.dict" ] && dict=(-dict="tests/fuzz/dict/$name.dict")
  local out="$work/artifacts/$name" corpus="$work/corpus/$name"
  mkdir -p "$corpus" "$out"
  local result="$out/result.tmp" rc kept
  local options=(-timeout="$input_timeout" -rss_limit_mb=2048 -artifact_prefix="$out/" "${limit[@]}")
  : >"$result"
  # One failure: what ended the run, the input and the log, either of them may be empty (so
  # the fields are apart by a separator that no text holds, not by white space).
  failed() {
    printf 'failure\x1f%s\x1f%s\x1f%s\n' "$1" "$2" "$3" >>"$result"
  }
  if [ ! -x "$build/tests/fuzz/$name" ]; then
    failed "its program $build/tests/fuzz/$name is missing" "" ""
    mv "$result" "$out/result"
    return 0
  fi

  # The inputs that failed in earlier runs, each on its own; one that is in the corpus fails
  # the run below, under its own name.
  : >"$out/replay.log"
  local loading=""
  for kept in "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*; do
    [ -f "$kept" ] || continue
    [ -n "$loading" ] || loading=$(find "$corpus" -type f -exec sha1sum {} + | cut -d' ' -f1)
    ! grep -qx "${kept##*-}" <<<"$loading" || continue
    rc=0
    harness "$name" "$scratch/$name.replay" "${options[@]}" "$kept" || rc=$?
    cat "$scratch/$name.replay" >>"$out/replay.log"
    [ "$rc" -ne 72 ] || return
    [ "$rc" -eq 0 ] || failed "$(ending "$scratch/$name.replay" "$rc"), kept from an earlier run" "$kept" \
      "$out/replay.log"
  done

  # Each harness is the only process on its corpus. libFuzzer's reload, there to take in
  # what other processes add to the folder, reads the whole folder after the first second
  # and runs again every input it did not keep at the start: in the harnesses with large
  # corpora, such as the canvas harness, about a fifth of their minute.
  local started=$SECONDS took cpu_ms cpu_before
  children_cpu "$name"
  cpu_before=$cpu_ms
  rc=0
  harness "$name" "$out/run.log" "$corpus" -max_total_time="$seconds" -print_final_stats=1 -reload=0 \
    "${options[@]}" "${dict[@]}" || rc=$?
  [ "$rc" -ne 72 ] || return
  took=$((SECONDS - started))
  children_cpu "$name"
  local start end rate executed loaded inputs=""
  start=$(sed -n '/INITED cov: /{s/.*INITED cov: \([0-9]*\).*/\1/p;q}' "$out/run.log")
  end=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' "$out/run.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/run.log" | tail -1)
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/run.log" | tail -1)
  loaded=$(sed -n '/^#[0-9]*[[:space:]]*INITED /{s/^#\([0-9]*\).*/\1/p;q}' "$out/run.log")
  [ -n "$executed" ] && [ -n "$loaded" ] && inputs=$((executed - loaded))
  if [ "$rc" -ne 0 ]; then
    local what input
    what=$(ending "$out/run.log" "$rc")
    input=$(culprit "$name" "$out/run.log")
    if [ -n "$(hung "$out/run.log")" ]; then
      :
    elif [ -z "$loaded" ]; then
      what+=" while loading its corpus"
    elif [ -z "$input" ] && at_end "$out/run.log" && leaked "$out/run.log"; then
      input=$(leaking_input)
      if [ -n "$input" ]; then
        what+=", which the input below makes on its own"
      else
        what+=", which no input of its corpus makes on its own"
      fi
    fi
    failed "$what" "$input" "$out/run.log"
  elif [ -z "$inputs" ]; then
    failed "it ended without libFuzzer's statistics: $(ending "$out/run.log" "$rc")" "" "$out/run.log"
  elif [ "$inputs" -le 0 ]; then
    failed "it fuzzed no input: loading its corpus took the run's $seconds s" "" "$out/run.log"
  fi
  # The fuzzing process's CPU time (user and system, its threads included) for each input it
  # ran, those of its corpus too, as the rate counts them. The watchdog that reads its log
  # once a second is waited for by this shell too and counts in, with about 6 ms a second.
  local per_input="?"
  [ -z "$executed" ] || [ "$executed" -eq 0 ] ||
    per_input=$(awk -v ms=$((cpu_ms - cpu_before)) -v n="$executed" 'BEGIN { printf "%.3f", ms / n }')
  printf 'run\t%s\t%s\t%s\t%s\t%s\t%s\n' "$took" "${start:-?}" "${end:-?}" "${rate:-?}" "${inputs:-?}" \
    "$per_input" >>"$result"

  # How deep the corpus reaches, unless the harness could not even load it. The replay checks
  # for no leak: leaks are the fuzzing run's to report, with their input (one in the corpus
  # fails it while loading), and here they would stop the replay at the input that leaks,
  # before the coverage report.
  local list="$reach/$name.txt"
  if [ -z "$loaded" ] && ! leaked "$out/run.log"; then
    :
  elif ! grep -q '^[[:space:]]*[^#[:space:]]' "$list" 2>/dev/null; then
    failed "it names no function it must reach ($list)" "" ""
  else
    rc=0
    harness_without_leak_check "$name" "$out/coverage.log" "$corpus" -runs=0 -print_coverage=1 "${options[@]}" ||
      rc=$?
    [ "$rc" -ne 72 ] || return
    if [ "$rc" -ne 0 ]; then
      failed "$(ending "$out/coverage.log" "$rc") replaying its corpus for coverage" \
        "$(culprit "$name" "$out/coverage.log")" "$out/coverage.log"
    else
      awk -v list="$list" -v root="$PWD" -v build="$build" -f tests/fuzz/reach_depth.awk "$out/coverage.log" \
        >>"$result"
      local kind file function copies entered
      while IFS=$'\t' read -r kind file function _ _ copies entered; do
        case $kind in
          malformed) failed "a line of $list is not \"<file> <function>\": $file" "" "" ;;
          function)
            if [ "$copies" -eq 0 ]; then
              failed "$file has no function $function in its program" "" ""
            elif [ "$entered" -eq 0 ]; then
              failed "it never entered $function ($file)" "" ""
            fi ;;
        esac
      done < <(grep '^malformed\|^function' "$result")
    fi
  fi
  mv "$result" "$out/result"
  local verdict=ok
  grep -q '^failure' "$out/result" && verdict=FAILED
  printf '%-26s %4ss %6s -> %-6s cov %6s inputs/s  %s\n' "$name" "$took" "${start:-?}" "${end:-?}" "${rate:-?}" \
    "$verdict"
}

for name in "${targets[@]}"; do rm -f "$work/artifacts/$name/result"; done
# Each harness in a background shell of its own (which ignores Ctrl-C, as such shells do,
# while the harness itself takes it), JOBS at a time.
trap stop INT TERM
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  [ ! -e "$scratch/interrupted" ] || break
  (
    set +e
    run "$name"
  ) &
done
while [ -n "$(jobs -rp)" ]; do wait || true; done
if [ -e "$scratch/interrupted" ]; then
  echo "run_all.sh: interrupted" >&2
  exit 130
fi

# The table.
status=0
echo
printf '%-26s %5s %9s %9s %9s %9s %9s %7s  %s\n' harness secs "cov start" "cov end" inputs/s "cpu ms/in" inputs \
  reached result
for name in "${harnesses[@]}"; do
  result="$work/artifacts/$name/result"
  if ! grep -qx "$name" <<<"$known"; then
    printf '%-26s %s\n' "$name" "FAILED: not built in this configuration"
    status=1
    continue
  fi
  if [ ! -f "$result" ]; then
    printf '%-26s %s\n' "$name" "FAILED: did not run to its end"
    status=1
    continue
  fi
  IFS=$'\t' read -r _ took start end rate inputs cpu < <(grep '^run' "$result" || printf 'run\t?\t?\t?\t?\t?\t?\n')
  named=$(grep -c '^function' "$result" || true)
  entered=$(awk -F'\t' '$1 == "function" && $7 == 1' "$result" | wc -l)
  verdict=ok
  if grep -q '^failure' "$result"; then
    verdict="FAILED: $(grep -m 1 '^failure' "$result" | cut -d $'\x1f' -f 2)"
    status=1
  fi
  printf '%-26s %5s %9s %9s %9s %9s %9s %7s  %s\n' "$name" "$took" "$start" "$end" "$rate" "$cpu" "$inputs" \
    "$entered/$named" "$verdict"
done

heading="Depth: edges covered of all edges, of each named function and of the file it lies in"
for name in "${targets[@]}"; do
  result="$work/artifacts/$name/result"
  grep -q '^file' "$result" 2>/dev/null || continue
  [ -z "$heading" ] || printf '\n%s\n' "$heading"
  heading=""
  echo "$name"
  while IFS=$'\t' read -r kind file a b c d e; do
    if [ "$kind" = file ]; then
      printf '  %-56s %11s %4s\n' "$file" "$a/$b" "$((b > 0 ? 100 * a / b : 0))%"
    else
      note=""
      [ "$d" -gt 0 ] || note="  NOT IN THE PROGRAM"
      [ "$d" -eq 0 ] || [ "$e" -eq 1 ] || note="  NOT REACHED"
      printf '    %-54s %11s %4s%s\n' "$a" "$b/$c" "$((c > 0 ? 100 * b / c : 0))%" "$note"
    fi
  done < <(grep '^file\|^function' "$result")
done

if [ "$status" -ne 0 ]; then
  echo
  echo "Failures"
  for name in "${targets[@]}"; do
    result="$work/artifacts/$name/result"
    [ -f "$result" ] || continue
    while IFS=$'\x1f' read -r _ what input log; do
      echo "$name: $what"
      if [ -n "$input" ]; then
        echo "    input:  $input"
        echo "    replay: $build/tests/fuzz/$name $input"
      fi
      [ -z "$log" ] || echo "    log:    $log"
    done < <(grep '^failure' "$result")
  done
fi
exit $status
