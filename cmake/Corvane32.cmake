# The 32-bit camera filter and the 32-bit test helpers come from a second configuration
# of this same tree with -m32, limited to the Qt-free folders.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -m32)
set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
check_cxx_source_compiles("#include <atomic>\n#include <cstdio>\nint main(){std::atomic<long long> a{1}; std::printf(\"%lld\", a.load()); return 0;}" CORVANE_HAVE_M32)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(NOT CORVANE_HAVE_M32)
  message(WARNING "no 32-bit toolchain (apt-get install g++-multilib): CorvaneCamera32 is not built")
  set(CORVANE_32_BINARY_DIR "" CACHE INTERNAL "")
  return()
endif()

include(ExternalProject)
set(CORVANE_32_BINARY_DIR ${CMAKE_BINARY_DIR}/corvane32 CACHE INTERNAL "")
ExternalProject_Add(corvane32
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CORVANE_32_BINARY_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DCMAKE_C_FLAGS=-m32
        -DCMAKE_CXX_FLAGS=-m32
        -DCMAKE_EXE_LINKER_FLAGS=-m32
        -DCMAKE_SHARED_LINKER_FLAGS=-m32
        -DCORVANE_QT_FREE_ONLY=ON
        -DCORVANE_SANITIZE=OFF
        -DCORVANE_SANITIZE_THREAD=OFF
        -DCORVANE_BUILD_BENCH=OFF
        -DCORVANE_BUILD_32=OFF
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
