# Fails when a source or header of the library includes a path that climbs out of its folder
# ("../models/x.h"): such an include reaches any folder whatever the layer's include path says.
file(GLOB_RECURSE _files ${ROOT}/errors/* ${ROOT}/xfinterp/* ${ROOT}/models/* ${ROOT}/params/*
     ${ROOT}/submodeltool/* ${ROOT}/combine/* ${ROOT}/alignment/* ${ROOT}/platform/*
     ${ROOT}/include/*)
if(NOT _files)
  message(FATAL_ERROR "No library sources under ${ROOT}")
endif()
set(_bad)
foreach(f IN LISTS _files)
  if(NOT f MATCHES "\\.(h|cpp)$")
    continue()
  endif()
  file(STRINGS ${f} _hits REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.\\./")
  if(_hits)
    list(APPEND _bad "${f}: ${_hits}")
  endif()
endforeach()
if(_bad)
  list(JOIN _bad "\n" _bad)
  message(FATAL_ERROR "Includes that climb out of their folder:\n${_bad}")
endif()
message(STATUS "No include climbs out of its folder")
