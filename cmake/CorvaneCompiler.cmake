add_compile_options(-Wall -Wextra)

find_program(CORVANE_CCACHE ccache)
if(CORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CORVANE_CCACHE})
endif()

if(CORVANE_SANITIZE AND CORVANE_SANITIZE_THREAD)
  message(FATAL_ERROR "CORVANE_SANITIZE and CORVANE_SANITIZE_THREAD cannot be combined: "
                      "ThreadSanitizer does not run with AddressSanitizer. Configure a separate build tree for each.")
endif()

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer build for the data-race runs; kept out of ./dev test.
if(CORVANE_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Coverage feedback for the libFuzzer harnesses; the harnesses add the fuzzer's own main.
# tests/fuzz/CMakeLists.txt keeps the functions of some libraries out of line.
if(CORVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
