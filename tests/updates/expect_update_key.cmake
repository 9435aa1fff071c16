# cmake -DPEM_FILE=FILE -DEXPECTED=accepted|refused [-DSAYS=TEXT] -P expect_update_key.cmake
# Runs check_update_key.cmake on FILE and fails unless the configuration it stands for
# accepts the key, or else stops with the message that holds TEXT. Judged here by what the
# check did (its exit status) and said, so that ctest reads this script's status alone: a
# refusal that turned into a warning, or an accepted key whose check then failed, fails.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${CMAKE_COMMAND}" "-DPEM_FILE=${PEM_FILE}" -P "${CMAKE_CURRENT_LIST_DIR}/check_update_key.cmake"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
message("${output}")
# CMake wraps its messages at spaces; read them as one line.
string(REGEX REPLACE "[ \t\r\n]+" " " said "${output}")
string(FIND "${said}" "accepted: ${PEM_FILE}" accepted)
if(EXPECTED STREQUAL "accepted")
  if(NOT result STREQUAL "0" OR accepted EQUAL -1 OR said MATCHES "CMake (Error|Warning)")
    message(FATAL_ERROR "the key in ${PEM_FILE} was not accepted cleanly (the check ended with ${result})")
  endif()
elseif(EXPECTED STREQUAL "refused")
  # The error that stopped it, from CMake's heading to the call stack after it.
  string(REGEX MATCH "CMake Error at [^)]*\\): (.*) Call Stack" error "${said}")
  set(error "${CMAKE_MATCH_1}")
  if(NOT result MATCHES "^[1-9][0-9]*$" OR error STREQUAL "" OR said MATCHES "CMake Warning" OR NOT accepted EQUAL -1)
    message(FATAL_ERROR "the check of ${PEM_FILE} did not stop the configuration with an error alone "
                        "(it ended with ${result})")
  endif()
  string(FIND "${error}" "${SAYS}" says)
  string(FIND "${error}" "${PEM_FILE}" named)
  if(says EQUAL -1 OR named EQUAL -1)
    message(FATAL_ERROR "the check of ${PEM_FILE} stopped without saying that it \"${SAYS}\" and naming the file")
  endif()
else()
  message(FATAL_ERROR "EXPECTED is accepted or refused, not \"${EXPECTED}\"")
endif()
