#!/bin/sh
# Runs one test program of the ThreadSanitizer build: cmake/CorvaneTesting.cmake puts it
# before every test command of that build.
#
# A report fails a program through its exit status only when the program lives to exit: a
# helper that the test kills, or a peer whose end the test expects, takes its report with
# it. So every process the test starts writes its reports into a folder of this run
# (log_path, inherited through TSAN_OPTIONS), and any report there fails the test with the
# sanitizer's exit status, 66, shown on standard error after the program's own output.
# What the sanitizer prints for a deadly signal (a crash some tests cause on purpose) is
# shown too, but it is the test's to judge.
reports=$(mktemp -d "${TMPDIR:-/tmp}/corvane-tsan.XXXXXX") || exit 1
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path=$reports/report" "$@"
status=$?
for report in "$reports"/report.*; do
  [ -e "$report" ] || continue
  cat "$report" >&2
  if grep -q "WARNING: ThreadSanitizer:" "$report"; then status=66; fi
done
rm -rf "$reports"
exit $status
