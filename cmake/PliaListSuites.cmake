# Writes OUT: an add_test per test suite of the GoogleTest program PROGRAM (see
# PliaTestSuites.cmake). Run after each build of the program.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests OUTPUT_VARIABLE _listing
                RESULT_VARIABLE _rc TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${_rc}):\n${_listing}")
endif()
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_script "")
set(_count 0)
foreach(line IN LISTS _lines)
  # Suite lines start in the first column and end with a dot, perhaps followed by a comment
  # ("Typed/0.  # TypeParam = int"); case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite ${CMAKE_MATCH_1})
    string(APPEND _script
           "add_test([==[${_suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${_suite}.*]==]"
           " --gtest_brief=1)\n"
           "set_tests_properties([==[${_suite}]==] PROPERTIES WORKING_DIRECTORY"
           " [==[${WORKING_DIRECTORY}]==] LABELS ${TARGET})\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test suite")
endif()
file(WRITE ${OUT} "${_script}")
