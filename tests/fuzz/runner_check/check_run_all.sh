#!/usr/bin/env bash
# run_all.sh's own check: runs it on the probe harness (fuzz_runner_probe.cpp) for a second or
# two at a time, in a folder of this check's own, once clean and once for each way a harness
# can fail, and checks the exit status and what the output names. run_all.sh builds what it
# needs in build/fuzz (clang); the corpora, artifacts, kept inputs and lists of named functions
# live in the check's folder, which goes at the end.
#   tests/fuzz/runner_check/check_run_all.sh
# Exits 0 when every case passed, 1 otherwise, after printing the output of each failed case.
set -euo pipefail
cd "$(dirname "$0")/../../.."
space=$(mktemp -d "${TMPDIR:-/tmp}/corvane-runner-check.XXXXXX")
# The processes of the check's runs: those whose command line names its folder.
runs_left() {
  ps -e -o pid=,pgid=,stat=,args= | space=$space awk 'index($0, ENVIRON["space"])'
}
# At the end: a harness that a failed case left running (each has a process group of its
# own) is ended by its id, and the folder goes.
leave() {
  runs_left | awk '$3 !~ /^Z/ { print $1 }' | xargs -r kill -KILL 2>/dev/null || true
  rm -rf "$space"
}
trap leave EXIT
probe=fuzz_runner_probe
product=tests/fuzz/runner_check/probe_product.cpp
corpus=$space/work/corpus/$probe
artifacts=$space/work/artifacts/$probe
kept=$space/kept/$probe
failed=0

# A fresh folder: an empty corpus but for one plain input, no artifacts, no kept inputs, and
# a list that names the one product function the probe calls.
fresh() {
  rm -rf "${space:?}"/*
  mkdir -p "$corpus" "$artifacts" "$kept" "$space/reach"
  printf 'plain input 42' >"$corpus/plain"
  names probe_reached
}

# The probe's list of named functions: these functions of the stand-in product.
names() {
  printf "$product %s\n" "$@" >"$space/reach/$probe.txt"
}

# Runs run_all.sh for `seconds` on the probe (or on the harnesses named after it). Whatever
# happens to the probe, the run ends by itself within 300 s; past that it is stopped, and the
# case fails with timeout's exit status 124.
run_all() {
  local seconds=$1
  shift
  status=0
  FUZZ_WORK=$space/work FUZZ_REGRESSIONS=$space/kept FUZZ_REACH=$space/reach FUZZ_INPUT_TIMEOUT=${timeout:-5} \
    timeout -k 10 300 tests/fuzz/run_all.sh "$seconds" 1 "${@:-$probe}" >"$space/output" 2>&1 || status=$?
}

# The case passes when run_all.sh exited with `want` and its output holds a line for each
# pattern (grep -E) after it, and none for a pattern after a "!".
expect() {
  local case=$1 want=$2 pattern problem=""
  shift 2
  [ "$status" -eq "$want" ] || problem="exit $status instead of $want"
  for pattern in "$@"; do
    if [ "${pattern:0:1}" = "!" ]; then
      ! grep -qE -- "${pattern:1}" "$space/output" || problem+="${problem:+; }a line matches: ${pattern:1}"
    else
      grep -qE -- "$pattern" "$space/output" || problem+="${problem:+; }no line matches: $pattern"
    fi
  done
  if [ -z "$problem" ]; then
    echo "ok      $case"
  else
    echo "FAILED  $case: $problem"
    sed 's/^/        | /' "$space/output"
    failed=1
  fi
}

# The input line and the replay command that name `file`, as patterns in `naming`.
named() {
  naming=("^    input:  $1\$" "^    replay: build/fuzz/tests/fuzz/$probe $1\$")
}

# The reading of a coverage report, on one written here: a function counts in its listed
# file wherever the object was first compiled (the compiler cache shares objects between
# checkouts), and not in another file that has a function of its name or a path that only
# ends like the listed one, in this checkout or in another.
fresh
names probe_reached probe_shadowed "step<int>"
cat >"$space/report" <<END
COVERED_FUNC: hits: 3 edges: 4/10 probe_reached(unsigned char const*, unsigned long) /elsewhere/build/fuzz/../../$product:4
  UNCOVERED_PC: /elsewhere/build/fuzz/../../$product:5
COVERED_FUNC: hits: 3 edges: 2/4 (anonymous namespace)::probe_shadowed(unsigned long) $PWD/tests/fuzz/runner_check/fuzz_runner_probe.cpp:23
COVERED_FUNC: hits: 3 edges: 5/7 probe_shadowed(unsigned char const*, unsigned long) /elsewhere/not$product:18
COVERED_FUNC: hits: 2 edges: 6/7 probe_shadowed(unsigned char const*, unsigned long) $PWD/build/fuzz/../../tests/fuzz/extra/$product:18
COVERED_FUNC: hits: 2 edges: 6/7 probe_shadowed(unsigned char const*, unsigned long) /elsewhere/build/fuzz/../../extra/$product:18
COVERED_FUNC: hits: 2 edges: 6/7 probe_shadowed(unsigned char const*, unsigned long) /elsewhere/extra/build/fuzz/../../../$product:18
UNCOVERED_FUNC: hits: 0 edges: 0/7 probe_shadowed(unsigned char const*, unsigned long) $PWD/build/fuzz/../../$product:18
COVERED_FUNC: hits: 1 edges: 3/5 void (anonymous namespace)::step<int>(int) const $PWD/$product:30
END
{
  printf 'file\t%s\t7\t22\n' "$product"
  printf 'function\t%s\t%s\t%s\t%s\t%s\t%s\n' "$product" probe_reached 4 10 1 1 "$product" probe_shadowed 0 7 1 0 \
    "$product" "step<int>" 3 5 1 1
} >"$space/wanted"
awk -v list="$space/reach/$probe.txt" -v root="$PWD" -v build=build/fuzz -f tests/fuzz/reach_depth.awk \
  "$space/report" >"$space/output"
if diff "$space/wanted" "$space/output" >"$space/differences"; then
  echo "ok      a coverage report counts each named function in its own file only, from any checkout"
else
  echo "FAILED  a coverage report counts each named function in its own file only, from any checkout:"
  sed 's/^/        | /' "$space/differences"
  failed=1
fi

# The depth of a harness's named functions, as the table shows it.
deep=("^  $product +[1-9][0-9]*/[0-9]+ " "^    probe_reached +[1-9][0-9]*/[0-9]+ +[0-9]+%\$")

fresh
run_all 1
expect "a clean run passes and shows how deep it reached" 0 "^$probe +[0-9]+ .* 1/1  ok\$" "${deep[@]}"
# The build follows the machine, however many harnesses run at once (here one).
grep -qE -- "--parallel ${CORVANE_JOBS:-$(nproc)} " "$space/work/artifacts/build.log" || {
  echo "FAILED  the build runs as many compilers at once as the machine has cores, not as harnesses run:"
  head -n 1 "$space/work/artifacts/build.log" | sed 's/^/        | /'
  failed=1
}

fresh
printf "%s probe_reached\n" "${product#tests/fuzz/}" >"$space/reach/$probe.txt"
run_all 1
expect "a function counts only in the file its list names from the top of the tree, not one that ends like it" 1 \
  "^$probe: ${product#tests/fuzz/} has no function probe_reached in its program\$" "^$probe .* 0/1  FAILED: "

fresh
names probe_reached probe_shadowed
run_all 1
expect "a helper of the harness with a product function's name does not count as reached" 1 \
  "^    probe_reached +[1-9][0-9]*/[0-9]+ +[0-9]+%\$" "^    probe_shadowed +0/[1-9][0-9]* +0%  NOT REACHED\$" \
  "^$probe: it never entered probe_shadowed \($product\)\$" "^$probe .* 1/2  FAILED: "

fresh
printf ABORT >"$corpus/planted"
for round in first second third; do
  run_all 1
  named "$corpus/planted"
  expect "an aborting input in the corpus fails the $round run too and is named" 1 \
    "^$probe: deadly signal, exit 77 while loading its corpus\$" "${naming[@]}"
done

fresh
printf ABORT >"$artifacts/crash-0123456789abcdef0123456789abcdef01234567"
for round in first second; do
  run_all 1
  named "$artifacts/crash-0123456789abcdef0123456789abcdef01234567"
  expect "an input that crashed an earlier run fails the $round run too and is named" 1 \
    "^$probe: deadly signal, exit 77, kept from an earlier run\$" \
    "${naming[@]}" "^$probe .* 1/1  FAILED: "
done

fresh
printf ABORT >"$kept/aborts-again"
run_all 1
named "$space/kept/$probe/aborts-again"
expect "a kept regression input that crashes again fails the run and is named" 1 \
  "^$probe: deadly signal, exit 77 while loading its corpus\$" "${naming[@]}"

fresh
printf HANG >"$corpus/hangs"
timeout=1 run_all 1
named "$corpus/hangs"
expect "an input that never ends fails the run as a time-out and is named" 1 \
  "^$probe: timeout after [0-9]+ seconds, exit 70 while loading its corpus\$" "${naming[@]}"

fresh
printf HUGE >"$corpus/huge"
run_all 1
named "$corpus/huge"
expect "an input past the memory limit fails the run and is named" 1 \
  "^$probe: out-of-memory \(malloc\([0-9]+\)\), exit 71 while loading its corpus\$" "${naming[@]}"

fresh
printf LEAK >"$corpus/leaks"
run_all 1
named "$corpus/leaks"
expect "an input that leaks fails the run and is named, and the corpus still shows how deep it reached" 1 \
  "^$probe: leak: 64 byte\(s\) leaked in 1 allocation\(s\)\., exit 77 while loading its corpus\$" \
  "${naming[@]}" "${deep[@]}"

fresh
printf SWAP >"$corpus/swaps"
run_all 1
# The word may be in the corpus twice: fuzzing finds it again, and keeps it under a name of
# its own for the probe's other branch the second time. Either file names the input.
input=$(sed -n 's/^    input:  //p' "$space/output" | head -n 1)
[ "$(dirname "$input")" = "$corpus" ] && [ "$(cat "$input")" = SWAP ] || input=$corpus/swaps
named "$input"
expect "a leak that only the check at exit finds is named by the input of the corpus that makes it" 1 \
  "^$probe: leak: 64 byte\(s\) leaked in [0-9]+ allocation\(s\)\. after its last input, at exit, exit 1, which the input below makes on its own\$" \
  "${naming[@]}" "${deep[@]}"

fresh
printf KEEP >"$corpus/keeps"
printf FORGET >"$corpus/forgets"
run_all 1
expect "a leak found at exit that no single input makes fails the run, with no input to blame" 1 \
  "^$probe: leak: [0-9]+ byte\(s\) leaked in [0-9]+ allocation\(s\)\. after its last input, at exit, exit 1, which no input of its corpus makes on its own\$" \
  "!^    input: "

# With the run's own limits: a minute for each of the harness's two runs to end.
fresh
printf LINGER >"$corpus/lingers"
started=$SECONDS
run_all 1
expect "a harness that never ends after its last input fails the run by itself, in $((SECONDS - started)) s" 1 \
  "^$probe: hung after its last input, at exit: ended after [0-9]+ s\$" \
  "^$probe: hung after its last input, at exit: ended after [0-9]+ s replaying its corpus for coverage\$" \
  "^$probe .* FAILED: hung after its last input" "!^    input: "

fresh
printf EXIT >"$corpus/exits"
run_all 1
named "$corpus/exits"
expect "a harness that ends the process itself fails the run and the input is named" 1 \
  "^$probe: fuzz target exited, exit 77 while loading its corpus\$" "${naming[@]}"

fresh
printf SLOW >"$corpus/slow"
run_all 1
expect "a harness that fuzzed no input after loading its corpus fails the run" 1 \
  "^$probe: it fuzzed no input: loading its corpus took the run's 1 s\$"

fresh
rm "$space/reach/$probe.txt"
run_all 1
expect "a harness that names no function fails the run" 1 \
  "^$probe: it names no function it must reach \($space/reach/$probe.txt\)\$"

fresh
names probe_reached probe_renamed
run_all 1
expect "a named function the program lacks fails the run" 1 \
  "^$probe: $product has no function probe_renamed in its program\$" "^    probe_renamed +0/0 +0%  NOT IN THE PROGRAM\$"

fresh
run_all 1 fuzz_no_such_harness
expect "a harness this build does not have stops the run" 2 "^run_all.sh: fuzz_no_such_harness is no harness of this build\$"

# Starts a run of a minute in the background, as a job of its own (a process group that
# takes Ctrl-C, as in a terminal), and waits until the probe has loaded its corpus.
start_long_run() {
  fresh
  set -m
  FUZZ_WORK=$space/work FUZZ_REGRESSIONS=$space/kept FUZZ_REACH=$space/reach \
    tests/fuzz/run_all.sh 60 1 "$probe" >"$space/output" 2>&1 &
  group=$!
  set +m
  until grep -qs 'INITED' "$artifacts/run.log" || ! kill -0 "$group" 2>/dev/null; do sleep 0.1; done
}

# After the run ended: nothing of its process group is left, nor a harness of it (each runs
# in a group of its own), zombies aside (their parents are gone).
nothing_left() {
  local left
  left=$( (
    ps -e -o pid=,pgid=,stat=,args= | awk -v group="$group" '$2 == group'
    runs_left
  ) | awk '$3 !~ /^Z/')
  if [ -n "$left" ]; then
    echo "FAILED  $1 left processes of the run behind:"
    echo "$left"
    failed=1
  fi
}

# Ctrl-C, as the terminal sends it to the whole process group.
start_long_run
kill -INT -- "-$group" 2>/dev/null || true
status=0
wait "$group" || status=$?
expect "Ctrl-C stops the run with 130" 130 "^run_all.sh: interrupted\$" "!^harness "
nothing_left "Ctrl-C"

# A signal to the script alone, as \`timeout\` or \`kill\` sends it.
start_long_run
kill -TERM "$group" 2>/dev/null || true
status=0
wait "$group" || status=$?
expect "a TERM to the script alone stops the run and its harness with 130" 130 "^run_all.sh: interrupted\$"
nothing_left "TERM"

exit $failed
