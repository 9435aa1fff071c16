#pragma once
// A test program tells ctest how it went by its exit status alone, never by what it
// printed: a failing test whose message quotes gtest's skip marker (a child's output, a
// captured log) is a failure.
// - 0: every test that ran passed;
// - kSkippedExit: none failed and something skipped (a test, its suite's SetUpTestSuite or
//   a global environment), registered as the entries' SKIP_RETURN_CODE (corvane_add_gtest);
// - anything else: a failure, and so is a program that leaves by exit() while its tests
//   run, as the tests after the one that left would never run, and a run that matched no
//   test, as an entry that runs nothing would pass without checking anything.
//
// Every test program links tests/support/test_run.cpp, which watches the run from the
// start. One that needs something around its tests (a QApplication, a home folder of its
// own) has a main of its own, which ends with
//   return test_run::exitStatus(RUN_ALL_TESTS());
// The others take tests/support/test_main.cpp's main.
//
// ctest starts every entry through tests/support/test_runner.cpp, which names a file in
// kVerdictFileVariable; exitStatus writes the status it gives there. A pass or a skip that
// the program ends with is believed only when it is the one written: a program that leaves
// by _exit() mid-test bypasses every check inside it, but not that one.

namespace test_run {

// Apart from every other way a test program ends: 1 (a failed test, AddressSanitizer,
// UndefinedBehaviorSanitizer, a crash as `cmake -E env` relays it), 23 (LeakSanitizer),
// 66 (ThreadSanitizer), 70 and 77 (libFuzzer, MemorySanitizer, the namespace wrapper's
// shell) and 126 up (the shell's own, signals).
constexpr int kSkippedExit = 32;

// Read and removed from the environment before main, so that the programs a test starts
// (the namespace wrapper's inner run, a probe) never write their verdict in its place.
constexpr char kVerdictFileVariable[] = "CORVANE_TEST_VERDICT_FILE";

// The exit status for a run whose RUN_ALL_TESTS() returned `result`. A program whose main
// returns RUN_ALL_TESTS() itself, and so would read a skip as a pass, fails at its exit.
int exitStatus(int result);

}  // namespace test_run
