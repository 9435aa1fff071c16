# cmake -DRUN=SCRIPT -DPROBE=PROGRAM -DMODE=race|clean -DSTATUS=N -DEXPECTED=N -P thread_sanitizer_run_check.cmake
# Runs the probe through the ThreadSanitizer test launcher and fails unless the launcher
# ends with EXPECTED, and, for a race, shows the report.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND sh "${RUN}" "${PROBE}" "${MODE}" "${STATUS}" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "the launcher ended with ${result}, not ${EXPECTED}; standard error:\n${errors}")
endif()
if(MODE STREQUAL "race" AND NOT errors MATCHES "WARNING: ThreadSanitizer: data race")
  message(FATAL_ERROR "the helper's report is not shown; standard error:\n${errors}")
endif()
message(STATUS "ended with ${result}")
