# Read by ctest when it starts (corvane_register_gtest): the entries of one GoogleTest
# program, one per case, as the program lists them. CMake's own gtest_discover_tests gives
# each entry a rule that reads "skipped" from gtest's marker anywhere in the output, over
# the exit status, so a failure that quotes the marker would be listed as a skip; these
# entries read the exit status alone.

# corvane_test_entry(out_var name executor program arguments working_dir properties): in
# out_var, the text that adds the entry `name`, which runs `program` with the list
# `arguments` through `executor`, as ctest's own files write it.
function(corvane_test_entry out_var name executor program arguments working_dir properties)
  set(text "add_test([==[${name}]==]")
  foreach(part IN LISTS executor program arguments)
    string(APPEND text " [==[${part}]==]")
  endforeach()
  string(APPEND text ")\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${working_dir}]==] ${properties})\n")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# corvane_test_list(target program environment runner working_dir filter properties), from
# a file that ctest includes. The program lists its cases run by `environment` (a command
# that sets it up), and each entry runs it by `environment` and `runner`: a listing runs
# no test, so it has no verdict for the runner to check. `properties` is the text of
# set_tests_properties' PROPERTIES for each entry. The entries go to a file beside the
# caller's, written anew when the program, this file or the caller's file is newer.
function(corvane_test_list target program environment runner working_dir filter properties)
  # ctest reads its own CTestTestfile.cmake by a relative name, and what that includes by
  # the full one.
  if(NOT IS_ABSOLUTE "${CMAKE_CURRENT_LIST_FILE}")
    message(FATAL_ERROR "the entries of ${target} are listed from a file that ctest includes")
  endif()
  get_filename_component(folder "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
  set(entries "${folder}/${target}_entries.cmake")
  if(NOT EXISTS "${program}")
    add_test("${target}_NOT_BUILT" "${target}_NOT_BUILT")
    return()
  endif()
  if(NOT EXISTS "${entries}" OR "${program}" IS_NEWER_THAN "${entries}" OR
     "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${entries}" OR
     "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${entries}")
    execute_process(COMMAND ${environment} "${program}" --gtest_list_tests "--gtest_filter=${filter}"
        WORKING_DIRECTORY "${working_dir}"
        TIMEOUT 60
        OUTPUT_VARIABLE listing
        ERROR_VARIABLE errors
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${program} could not list its tests (${result}):\n${listing}${errors}")
    endif()
    # A parameterised case's comment ("# GetParam() = …") may hold any byte; the names
    # before it hold none that CMake's lists or ctest's names would take apart.
    string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(text "")
    set(suite "")
    set(count 0)
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ ]+)\\.$")
        set(suite "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
        set(test "${suite}.${CMAKE_MATCH_1}")
        string(REGEX REPLACE "(^|[./])DISABLED_" "\\1" name "${test}")
        corvane_test_entry(entry "${name}" "${environment};${runner}" "${program}"
            "--gtest_filter=${test};--gtest_also_run_disabled_tests" "${working_dir}" "${properties}")
        string(APPEND text "${entry}")
        if(NOT name STREQUAL test)
          string(APPEND text "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
        endif()
        math(EXPR count "${count} + 1")
      elseif(NOT line STREQUAL "")
        message(FATAL_ERROR "${program} listed its tests with a line that names none: \"${line}\"")
      endif()
    endforeach()
    if(count EQUAL 0)
      message(FATAL_ERROR "${program} lists no test to run")
    endif()
    # Written whole and then moved, as two ctest runs of one build may start at once.
    string(RANDOM LENGTH 8 token)
    file(WRITE "${entries}.${token}" "${text}")
    file(RENAME "${entries}.${token}" "${entries}")
  endif()
  include("${entries}")
endfunction()
