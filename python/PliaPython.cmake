# Finds what the Python bindings need and sets PLIA_PYTHON_FOUND: a Python 3 interpreter that
# imports numpy, the headers of that interpreter, and pybind11.
#
# The interpreter: -DPython3_EXECUTABLE=... when given; otherwise the first of the python3 on PATH
# and /usr/bin/python3 that imports numpy. Debian's packages (numpy, pytest, distributed) belong
# to the system interpreter, which a version manager's python3 earlier on PATH does not see; the
# module is built for, and tested with, the interpreter that can use it.
#
# Not with the sanitizers: their runtime must be loaded first, which a Python interpreter built
# without them does not do.
set(PLIA_PYTHON_FOUND FALSE)
if(PLIA_SANITIZE)
  return()
endif()
if(NOT Python3_EXECUTABLE)
  find_program(_plia_path_python NAMES python3 NO_CACHE)
  foreach(_candidate IN ITEMS ${_plia_path_python} /usr/bin/python3)
    if(NOT EXISTS ${_candidate})
      continue()
    endif()
    execute_process(COMMAND ${_candidate} -c "import numpy" RESULT_VARIABLE _rc
                    OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
      set(Python3_EXECUTABLE ${_candidate} CACHE FILEPATH "Python 3 interpreter")
      break()
    endif()
  endforeach()
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module)
if(NOT Python3_FOUND)
  return()
endif()
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy" RESULT_VARIABLE _rc OUTPUT_QUIET
                ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(STATUS "Python bindings not built: ${Python3_EXECUTABLE} cannot import numpy")
  return()
endif()
find_package(pybind11 2.6 CONFIG QUIET)
if(pybind11_FOUND)
  set(PLIA_PYTHON_FOUND TRUE)
else()
  message(STATUS "Python bindings not built: pybind11 not found (Debian: pybind11-dev)")
endif()
