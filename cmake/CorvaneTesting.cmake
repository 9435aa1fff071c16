# Tests run with the offscreen Qt platform, the test infix for every shared object
# name, and a home of their own so that settings and files never touch the user's.
set(CORVANE_TEST_ENV
    "QT_QPA_PLATFORM=offscreen"
    "CORVANE_CAMERA_TEST=1"
    "HOME=${CMAKE_BINARY_DIR}/test-home"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/.config"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/.local/share"
    "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/.cache"
    "CORVANE_MACHINE_CONFIG_DIR=${CMAKE_BINARY_DIR}/test-home/machine"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
set(CORVANE_TEST_LAUNCHER "")
if(CORVANE_SANITIZE_THREAD)
  # Qt and glib come uninstrumented: what they do themselves is left out, and the file names
  # the hand-overs that Qt orders with locks the sanitizer cannot see. A program that ends
  # with _exit (a repeated quit signal) ends there, as it does without the sanitizer, instead
  # of letting its other threads run on through the runtime's second of sleep before exit.
  list(APPEND CORVANE_TEST_ENV
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/thread_sanitizer.supp:ignore_noninstrumented_modules=1:atexit_sleep_ms=0")
  # Fails a test on a report of any process it started, also one that never exits by itself.
  set(CORVANE_TEST_LAUNCHER sh ${PROJECT_SOURCE_DIR}/tests/support/thread_sanitizer_run.sh)
endif()

# A test program says that it skipped by this exit status, and by nothing it prints
# (tests/support/test_run.h holds the number).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tests/support/test_run.h CORVANE_TEST_SKIPPED_EXIT
    REGEX "kSkippedExit = [0-9]+")
string(REGEX REPLACE ".*kSkippedExit = ([0-9]+).*" "\\1" CORVANE_TEST_SKIPPED_EXIT "${CORVANE_TEST_SKIPPED_EXIT}")
if(NOT CORVANE_TEST_SKIPPED_EXIT MATCHES "^[0-9]+$")
  message(FATAL_ERROR "tests/support/test_run.h names no kSkippedExit")
endif()

# What every entry of a test program gets: a time limit, and its skip read from the exit
# status. ctest would take a text rule (SKIP_REGULAR_EXPRESSION, PASS_REGULAR_EXPRESSION)
# over the exit status, so the entries have none.
set(CORVANE_TEST_PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE ${CORVANE_TEST_SKIPPED_EXIT})

# Every entry runs its program through this runner (tests/support/test_runner.cpp), last on
# the command line before the program: a pass or a skip counts only when the program's
# tests gave it as their verdict, which a program that leaves by _exit() never does.
set(CORVANE_TEST_RUNNER ${CMAKE_BINARY_DIR}/tests/support/corvane_test_runner)

include(${CMAKE_CURRENT_LIST_DIR}/CorvaneTestList.cmake)

# corvane_test_properties(entry... [LABELS ...]) for entries of a test program made by hand
# with add_test, whose command ends with ${CORVANE_TEST_RUNNER} and the program (the
# program's target name alone gets both); a TIMEOUT set after it holds.
function(corvane_test_properties)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  set(properties ${CORVANE_TEST_PROPERTIES})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES ${properties})
endfunction()

# corvane_add_gtest(name SOURCES ... LIBS ... [ENV ...] [LABELS ...] [GROUPS prefix...])
# GROUPS runs the program once per instantiation prefix (the cases "prefix/...") instead of
# once per case, for cases that share a fixture too costly to build for each.
function(corvane_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS;GROUPS" ${ARGN})
  if(NOT TARGET GTest::gtest)
    return()  # the 32-bit build has no GoogleTest; it builds only helper programs
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # The main comes from corvane_test_main unless the sources hold their own.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} corvane_test_run corvane_test_main GTest::gmock GTest::gtest
      Threads::Threads)
  corvane_register_gtest(${name} ENV ${ARG_ENV} LABELS ${ARG_LABELS} GROUPS ${ARG_GROUPS})
endfunction()

# corvane_register_gtest(target [ENV ...] [LABELS ...] [GROUPS prefix...] [LIST_FILE file])
# The ctest entries of a GoogleTest program that links corvane_test_run: one per GROUPS
# prefix, or else one per case, listed by cmake/CorvaneTestList.cmake when ctest starts
# and listed anew once the program is rebuilt. LIST_FILE writes the file that lists them
# to `file` instead of adding them to this folder's tests: the probes of the test
# machinery are run through ctest by their own tests, never by a whole-suite run.
function(corvane_register_gtest name)
  cmake_parse_arguments(ARG "" "LIST_FILE" "ENV;LABELS;GROUPS" ${ARGN})
  # The environment rides on the command line, before the launcher of this build (if any),
  # the runner and the program: add_test puts the target's emulator there, and the listed
  # entries name it themselves.
  set(environment ${CMAKE_COMMAND} -E env ${CORVANE_TEST_ENV} ${ARG_ENV} ${CORVANE_TEST_LAUNCHER})
  set(executor ${environment} ${CORVANE_TEST_RUNNER})
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${executor})
  add_dependencies(${name} corvane_test_runner)
  string(JOIN " " properties ${CORVANE_TEST_PROPERTIES})
  if(ARG_LABELS)
    string(APPEND properties " LABELS [==[${ARG_LABELS}]==]")
  endif()
  set(file ${ARG_LIST_FILE})
  if(NOT file)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
  if(ARG_GROUPS)
    # A prefix that names no case fails its entry (test_run.h), so a renamed
    # instantiation never leaves an entry that passes by running nothing.
    set(entries "")
    foreach(group IN LISTS ARG_GROUPS)
      corvane_test_entry(entry "${name}.${group}" "${executor}" "$<TARGET_FILE:${name}>" "--gtest_filter=${group}/*"
          "${CMAKE_CURRENT_BINARY_DIR}" "${properties}")
      string(APPEND entries "${entry}")
    endforeach()
    file(GENERATE OUTPUT ${file} CONTENT "${entries}")
    return()
  endif()
  # Cases are named by their suite's name generator, never by a printed value, which
  # would put raw bytes and spaces there that change from build to build and defeat
  # `ctest -R`. Suites named "…InNamespace" run only inside a namespace that a wrapper
  # test of the same program makes (tests/support/namespace_suite.h); they are its to run
  # and to report.
  file(GENERATE OUTPUT ${file} CONTENT
"include([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CorvaneTestList.cmake]==])
corvane_test_list([==[${name}]==] [==[$<TARGET_FILE:${name}>]==] [==[${environment}]==]
    [==[${CORVANE_TEST_RUNNER}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[-*InNamespace.*]==] [===[${properties}]===])
")
endfunction()
