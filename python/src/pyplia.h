// Shared declarations of the Python module plialign._plialign: the conversions between the
// library's types and Python objects that every part of the module uses, and the functions that
// add each part's classes to the module.
//
// Threads: every conversion here needs the GIL. The library's long operations (training and
// running a pattern) run with the GIL released; nothing they touch may be a Python object.
#ifndef PLIA_PYTHON_PYPLIA_H
#define PLIA_PYTHON_PYPLIA_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "models/modelnames.h"
#include "plialign.h"

namespace py = pybind11;

// Library objects held by the library's own reference-counted handles are held by Python the
// same way: the count lives in the object, so a handle may be made from a raw pointer at any time.
PYBIND11_DECLARE_HOLDER_TYPE(T, vxPtrHandle<T>, true)

namespace plia_py {

// ---- images ----

// An 8-bit image as Python sees it: a library buffer (shared pixels, a window and a
// client-from-image transform) and whether Python may write its pixels.
struct Image {
  vxPelBuffer_const<unsigned char> buffer;
  bool writable = false;
  // True when the pixels are those of the numpy array the image was made from.
  bool view = false;
};

// The image `obj` stands for: a plialign.Image, or a 2-D numpy array of dtype uint8, viewed
// without a copy when each row's pixels are adjacent in memory and the rows lie at a positive
// stride (a C-contiguous array, a slice of one, every other row of one), else copied. TypeError
// for anything else and for another dtype, ValueError for another number of dimensions or an
// empty array. `what` names the argument in the messages.
Image toImage(py::handle obj, const char* what);
// A plialign.Image sharing `buffer`'s pixels.
py::object imageObject(const vxPelBuffer_const<unsigned char>& buffer, bool writable);

// ---- transforms ----

using XformHandle = vxPtrHandle_const<vx2XformBase>;

// The transform `obj` stands for: a plialign.Transform, or a 2×3 (or 3×3 affine) array-like of
// numbers giving a linear transform [[a00, a01, tx], [a10, a11, ty]]. TypeError for anything else,
// ValueError for another shape or a number that is not finite.
XformHandle toXform(py::handle obj, const char* what);
// A plialign.Transform sharing `x` (transforms are immutable).
py::object xformObject(XformHandle x);
// A point from a 2-element array-like; ValueError otherwise.
vxVector<2> toPoint(py::handle obj, const char* what);
std::vector<vxVector<2>> toPoints(py::handle obj, const char* what);
py::tuple rectTuple(const vxRect& r);

// A JSON value as the Python object json.loads would give.
py::object jsonToPython(const nlohmann::json& j);

// ---- archives ----

// The archive record of `object` (operator ||) as a string (without the GIL) or as bytes, and an
// object read from such bytes; the bytes must hold exactly one record.
template <class T>
std::string archiveString(const T& object) {
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    // A storing archive only reads the object; the operators take it by reference for both
    // directions.
    ar || const_cast<T&>(object);
  }
  return s.str();
}

template <class T>
py::bytes toBytes(const T& object) {
  return py::bytes(archiveString(object));
}

template <class T>
void fromBytes(const std::string& bytes, T& object) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  ar || object;
  ar.expectEnd();
}

// Binds to_archive() (the object's archive record, as bytes), the static from_archive(data) and
// pickling through the same bytes: `to` makes the bytes of an object, `from` an object of them.
template <class Cls, class To, class From>
void archiveForms(Cls& cls, To to, From from) {
  cls.def("to_archive", to,
          "The library's archive record of the object, as the C++ operator || writes it.")
      .def_static("from_archive", from, py::arg("data"),
                  "The object of an archive record (to_archive); ArchiveError for bytes that do "
                  "not hold exactly one valid record.")
      .def(py::pickle(to, from));
}

// archiveForms for a value class T with operator ||, read into `fresh()`.
template <class T, class Cls, class Fresh>
void valueArchiveForms(Cls& cls, Fresh fresh) {
  archiveForms(
      cls, [](const T& t) { return toBytes(t); },
      [fresh](const py::bytes& b) {
        T t = fresh();
        fromBytes(std::string(b), t);
        return t;
      });
}

// ---- enumerations ----

// The Python enumeration `name` of E in `m`: a member for every value of E's name table that has a
// Python name, in the table's order, with the table's line as its docstring.
template <class E, std::size_t N>
py::enum_<E> enumFromTable(py::module_& m, const char* name, const vx_EnumName<E> (&table)[N],
                           const char* doc = nullptr) {
  py::enum_<E> e(m, name, doc);
  for (const vx_EnumName<E>& entry : table)
    if (entry.python) e.value(entry.python, entry.value, entry.doc);
  return e;
}

// ---- parts of the module ----

void bindErrors(py::module_& m);
void bindImages(py::module_& m);
void bindTransforms(py::module_& m);
void bindModels(py::module_& m);
void bindParams(py::module_& m);
void bindPattern(py::module_& m);

// v with `precision` significant digits, for __repr__.
inline std::string formatNumber(double v, int precision = 6) {
  std::ostringstream os;
  os.precision(precision);
  os << v;
  return os.str();
}

// "<plialign.Class name=value ...>" for the named properties of `self` (enumerations by name),
// followed by `extra` when given.
std::string propertyRepr(py::handle self, const char* cls, std::initializer_list<const char*> names,
                         const std::string& extra = "");

// Sets every keyword argument as an attribute of `self` (constructors take their properties as
// keywords). An unknown name raises AttributeError naming it.
void applyKeywords(py::handle self, const py::kwargs& kwargs);

}  // namespace plia_py

#endif  // PLIA_PYTHON_PYPLIA_H
