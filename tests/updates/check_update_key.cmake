# cmake -DPEM_FILE=FILE -P check_update_key.cmake: the check that a configuration naming
# FILE as CORVANE_UPDATE_PUBLIC_KEY makes; it fails where that configuration stops.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/CorvaneUpdateKey.cmake")
corvane_update_key_pem(pem "${PEM_FILE}")
message(STATUS "accepted: ${PEM_FILE}")
