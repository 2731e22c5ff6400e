# plia_add_test_suites(<target> [WORKING_DIRECTORY <dir>]): registers one CTest test per test
# suite of the GoogleTest program <target> (named after the suite, "Suite" or "Prefix/Suite" for
# an instantiated one), each running the suite's cases in one process.
#
# Why per suite and not per case: a suite's cases share what their fixtures build once per
# process (trained patterns, generated scenes), which a process per case builds again for every
# case; and a process per case pays the program's start-up (the sanitizers' in particular) 600
# times. The suites are listed by the program itself after each build (--gtest_list_tests), as
# gtest_discover_tests lists cases, so a new suite needs no registration.
set(_plia_suites_script ${CMAKE_CURRENT_LIST_DIR}/PliaListSuites.cmake)
function(plia_add_test_suites target)
  cmake_parse_arguments(S "" "WORKING_DIRECTORY" "" ${ARGN})
  if(NOT S_WORKING_DIRECTORY)
    set(S_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DTARGET=${target}
            -DOUT=${_list} -DWORKING_DIRECTORY=${S_WORKING_DIRECTORY} -P ${_plia_suites_script}
    BYPRODUCTS ${_list}
    VERBATIM)
  # CTest reads the list when it exists; a program not built yet shows as one failing test.
  file(WRITE ${_include}
       "if(EXISTS \"${_list}\")\n"
       "  include(\"${_list}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
