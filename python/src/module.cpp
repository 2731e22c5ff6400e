// The compiled part of the Python package plialign; plialign/__init__.py re-exports it.
#include "pyplia.h"

PYBIND11_MODULE(_plialign, m) {
  m.doc() =
      "Flexible multi-part pattern finding in 8-bit images: arrangements of sub-models, their "
      "training and runs, parameters and results.";
  m.attr("__version__") = PLIA_VERSION;
  // Exceptions first: the other parts' default arguments may raise while they are bound.
  plia_py::bindErrors(m);
  plia_py::bindTransforms(m);
  plia_py::bindImages(m);
  plia_py::bindModels(m);
  plia_py::bindParams(m);
  plia_py::bindPattern(m);
}
