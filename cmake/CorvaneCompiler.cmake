add_compile_options(-Wall -Wextra)

find_program(CORVANE_CCACHE ccache)
if(CORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CORVANE_CCACHE})
endif()

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
