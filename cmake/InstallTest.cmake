# Installs the built library into a scratch prefix, runs the installed command-line tool, then
# configures, builds and runs the example consumer against it with find_package(PliaAlign), as an
# outside program would.
# Inputs: BUILD_DIR (this build), SOURCE_DIR (the consumer's sources), WORK_DIR (scratch),
# SANITIZE (the sanitizers the library was built with: the consumer needs the same runtime).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Failed (${rc}): ${ARGN}\n${out}")
  endif()
  message("${out}")
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# The installed command-line tool (when the build has it) runs from the prefix as it is: it finds
# the library by its run path, not by the environment.
if(EXISTS ${prefix}/bin/plia)
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/plia --version)
endif()
set(flags "")
if(SANITIZE)
  string(REPLACE ";" "," san "${SANITIZE}")
  set(flags "-fsanitize=${san}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
