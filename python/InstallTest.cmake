# Installs the build into a scratch prefix and uses the Python package from there, as a user of
# the installed package would: it must import from the prefix's site-packages, load the shared
# library of the prefix (through its run path, not the build tree), ship its stubs, and find a
# pattern. Inputs: BUILD_DIR, WORK_DIR (scratch), PYTHON (the interpreter), SITE (the package's
# folder under the prefix), BOARD (examples/board/board.json).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}")
endif()
set(check [=[
import os, sys
prefix = os.path.realpath(sys.argv[1])
import plialign, plialign.batch
package = os.path.dirname(os.path.realpath(plialign.__file__))
assert package.startswith(prefix), package
for f in ("_plialign.pyi", "py.typed", "batch.py"):
    assert os.path.exists(os.path.join(package, f)), f
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libplialign" in line}
assert libraries and all(os.path.realpath(l).startswith(prefix) for l in libraries), libraries
pattern = plialign.Pattern.from_description(sys.argv[2])
nominal = plialign.read_image(os.path.join(os.path.dirname(sys.argv[2]), "nominal.png"))
results = pattern.run(nominal, start_pose=plialign.Transform.from_translation(280, 200))
assert results.num_found == 1, results
print("installed package:", package, "library:", *libraries)
]=])
file(WRITE ${WORK_DIR}/check.py "${check}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${SITE} --unset=PLIA_CLI
                        ${PYTHON} ${WORK_DIR}/check.py ${prefix} ${BOARD}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed package failed (${rc})")
endif()
