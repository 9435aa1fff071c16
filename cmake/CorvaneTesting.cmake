include(GoogleTest OPTIONAL)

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
if(CORVANE_SANITIZE_THREAD)
  # Qt and glib come uninstrumented: what they do themselves is left out, and the file names
  # the hand-overs that Qt orders with locks the sanitizer cannot see. A program that ends
  # with _exit (a repeated quit signal) ends there, as it does without the sanitizer, instead
  # of letting its other threads run on through the runtime's second of sleep before exit.
  list(APPEND CORVANE_TEST_ENV
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/thread_sanitizer.supp:ignore_noninstrumented_modules=1:atexit_sleep_ms=0")
endif()

# corvane_add_gtest(name SOURCES ... LIBS ... [ENV ...] [LABELS ...] [GROUPS prefix...])
# GROUPS runs the program once per instantiation prefix (the cases "prefix/...") instead of
# once per case, for cases that share a fixture too costly to build for each.
function(corvane_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS;GROUPS" ${ARGN})
  if(NOT TARGET GTest::gtest)
    return()  # the 32-bit build has no GoogleTest; it builds only helper programs
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  # The environment rides on the command line: test discovery splits a list-valued
  # ENVIRONMENT property apart, so only its first entry would reach the test.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env ${CORVANE_TEST_ENV} ${ARG_ENV})
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_GROUPS)
    foreach(group IN LISTS ARG_GROUPS)
      add_test(NAME ${name}.${group} COMMAND ${name} --gtest_filter=${group}/*)
      set_tests_properties(${name}.${group} PROPERTIES ${properties})
    endforeach()
    return()
  endif()
  # Cases are named by their suite's name generator; a value printed into the name would
  # put raw bytes and spaces there, which change from build to build and defeat `ctest -R`.
  # Suites named "…InNamespace" run only inside a namespace that a wrapper test of the same
  # program makes (tests/support/namespace_suite.h); they are its to run and to report.
  gtest_discover_tests(${name}
      TEST_FILTER "-*InNamespace.*"
      NO_PRETTY_VALUES
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties})
endfunction()
