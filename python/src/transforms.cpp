// Transforms: plialign.Transform holds any of the library's transforms (linear, polynomial,
// interpolated map, compositions and inverses of them); 2×3 arrays stand for linear ones.
#include <cmath>

#include "description.h"
#include "jsonin.h"
#include "pyplia.h"
#include "results_json.h"

namespace plia_py {
namespace {

// The Python class's only state: a handle to a library transform that copies share. Every method
// reads through it and none writes the transform; each operation returns a new Transform.
struct Transform {
  XformHandle x;
};

// Reads a linear transform from any array-like that numpy can turn into doubles. A 2x3 array is
// taken as is. A 3x3 array is accepted only when its last row is exactly [0, 0, 1]. For example,
// [[1, 0, 5], [0, 1, 7]] gives the unit matrix with translation (5, 7).
vx2XformLinear linearFromArray(py::handle obj, const char* what) {
  py::array_t<double, py::array::c_style | py::array::forcecast> a;
  try {
    // A failed conversion leaves `a` null, and any error raised here is swallowed so that the
    // TypeError below reports it.
    a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(obj);
  } catch (const py::error_already_set&) {
  }
  if (!a)
    throw py::type_error(std::string(what) +
                         ": expected a plialign.Transform or a 2x3 array of numbers");
  // Shape (3, 3) counts as affine only here; the check below then rejects every shape except (2,
  // 3) and this one. For example, (3, 2) fails because its second extent is not 3.
  const bool affine3 = a.ndim() == 2 && a.shape(0) == 3 && a.shape(1) == 3;
  if (a.ndim() != 2 || a.shape(1) != 3 || (a.shape(0) != 2 && !affine3))
    throw py::value_error(std::string(what) +
                          ": expected a 2x3 matrix [[a00, a01, tx], [a10, a11, ty]]");
  auto v = a.unchecked<2>();
  if (affine3 && (v(2, 0) != 0.0 || v(2, 1) != 0.0 || v(2, 2) != 1.0))
    throw py::value_error(std::string(what) + ": a 3x3 matrix must end with the row [0, 0, 1]");
  // Only the two rows that make up the transform are checked for finite values; a 3x3's third row
  // was already compared with exact numbers.
  for (py::ssize_t r = 0; r < 2; ++r)
    for (py::ssize_t c = 0; c < 3; ++c)
      if (!std::isfinite(v(r, c)))
        throw py::value_error(std::string(what) + ": the matrix holds a number that is not finite");
  // The entries go in row by row, the same order matrixArray reads them back, so
  // Transform(t.matrix) rebuilds a linear t.
  return vx2XformLinear(vxMatrix<2>(v(0, 0), v(0, 1), v(1, 0), v(1, 1)),
                        vxVector<2>(v(0, 2), v(1, 2)));
}

// The linear form at domain point (0, 0). The matrix, the pose properties, __repr__ and linear
// __eq__ all go through it, so for a non-linear transform they describe only its local behaviour
// at the origin.
vx2XformLinear linearAtOrigin(const Transform& t) { return t.x->linearXform(vxVector<2>()); }

py::array_t<double> matrixArray(const vx2XformLinear& l) {
  // The rows [a00, a01, tx] and [a10, a11, ty] use the layout that linearFromArray accepts.
  py::array_t<double> out({2, 3});
  auto o = out.mutable_unchecked<2>();
  const vxMatrix<2>& a = l.matrix();
  o(0, 0) = a.element(0, 0);
  o(0, 1) = a.element(0, 1);
  o(0, 2) = l.trans().x();
  o(1, 0) = a.element(1, 0);
  o(1, 1) = a.element(1, 1);
  o(1, 2) = l.trans().y();
  return out;
}

// Maps one point (shape (2,)) or many (shape (n, 2)), keeping the shape.
py::array_t<double> mapPoints(const vx2XformBase& x, py::handle points) {
  // forcecast yields a C-contiguous double copy when needed, so data() is plain interleaved x, y
  // pairs whatever the input's dtype or strides.
  auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(points);
  if (!a || !((a.ndim() == 1 && a.shape(0) == 2) || (a.ndim() == 2 && a.shape(1) == 2)))
    throw py::value_error("points: expected a point (x, y) or an array of shape (n, 2)");
  // The output takes the input's shape: (2,) gives n = 1, and (0, 2) gives n = 0, which returns an
  // empty (0, 2) array.
  py::array_t<double> out(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
  const double* in = a.data();
  double* o = out.mutable_data();
  const py::ssize_t n = a.size() / 2;
  for (py::ssize_t k = 0; k < n; ++k) {
    const vxVector<2> q = x.mapPoint({in[2 * k], in[2 * k + 1]});
    o[2 * k] = q.x();
    o[2 * k + 1] = q.y();
  }
  return out;
}

// Linear transforms print as such; other kinds print their library class name, then the
// decomposition of their linear form at (0, 0), with angles in degrees.
std::string reprOf(const Transform& t) {
  const vx2XformLinear l = linearAtOrigin(t);
  const vxMatrix<2>& a = l.matrix();
  std::string head = t.x->isLinear()
                         ? "<plialign.Transform linear"
                         : "<plialign.Transform " + t.x->persistentTypeName() + ", at (0, 0):";
  return head + " translation=(" + formatNumber(l.trans().x()) + ", " +
         formatNumber(l.trans().y()) +
         ") angle=" + formatNumber(vxDegree(a.rotation()).toDouble()) +
         " scale=" + formatNumber(a.scale()) + " aspect=" + formatNumber(a.aspect()) +
         " skew=" + formatNumber(vxDegree(a.shear()).toDouble()) + ">";
}

}  // namespace

XformHandle toXform(py::handle obj, const char* what) {
  // An existing Transform is shared, not copied; anything else must be a matrix and becomes a new
  // linear transform. This lets compose and @ take plain arrays.
  if (py::isinstance<Transform>(obj)) return obj.cast<const Transform&>().x;
  return XformHandle(new vx2XformLinear(linearFromArray(obj, what)));
}

py::object xformObject(XformHandle x) { return py::cast(Transform{std::move(x)}); }

vxVector<2> toPoint(py::handle obj, const char* what) {
  // Only shape (2,) is accepted, so [[x, y]] or a scalar raises ValueError.
  auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(obj);
  if (!a || a.ndim() != 1 || a.shape(0) != 2)
    throw py::value_error(std::string(what) + ": expected a point (x, y)");
  return {a.at(0), a.at(1)};
}

std::vector<vxVector<2>> toPoints(py::handle obj, const char* what) {
  std::vector<vxVector<2>> points;
  // obj must be iterable, and each element must pass toPoint; the first bad element raises with
  // `what` as the argument name.
  for (py::handle p : obj) points.push_back(toPoint(p, what));
  return points;
}

py::tuple rectTuple(const vxRect& r) {
  // An empty rectangle is reported as all zeros instead of its stored origin and size.
  if (r.isEmpty()) return py::make_tuple(0.0, 0.0, 0.0, 0.0);
  return py::make_tuple(r.origin().x(), r.origin().y(), r.width(), r.height());
}

void bindTransforms(py::module_& m) {
  py::class_<Transform> cls(m, "Transform", R"doc(
A 2-D transform from a domain (model or arrangement coordinates) to a range (image client
coordinates). Linear (affine) transforms are made from a 2x3 matrix [[a00, a01, tx],
[a10, a11, ty]] (x' = A p + t); a run's polynomial fits and compositions are other kinds, which
map, compose and invert the same way. Immutable.

a @ b (a.compose(b)) maps by b first, then by a. Angles are degrees; the decomposition of a
matrix is scale, aspect (y scale / x scale), skew and rotation as the library defines them.
)doc");
  // numpy leaves `array @ transform` to the transform (__rmatmul__) instead of multiplying
  // matrices of its own.
  cls.attr("__array_ufunc__") = py::none();
  // Without an argument this gives the identity; with a Transform it shares that transform, since
  // toXform accepts both forms.
  cls.def(py::init([](py::object matrix) {
            if (matrix.is_none()) return Transform{XformHandle(new vx2XformLinear())};
            return Transform{toXform(matrix, "matrix")};
          }),
          py::arg("matrix") = py::none(),
          "A linear transform from a 2x3 matrix; the identity without one.")
      .def_static(
          "identity", []() { return Transform{XformHandle(new vx2XformLinear())}; },
          "The identity.")
      .def_static(
          "from_translation",
          [](double x, double y) {
            return Transform{XformHandle(new vx2XformLinear(vxMatrix<2>(), {x, y}))};
          },
          py::arg("x"), py::arg("y"))
      .def_static(
          "from_pose",
          [](double x, double y, double angle, double scale, double aspect, double skew) {
            // The pose goes through the same parser as the arrangement description, so the order
            // of scale, aspect, skew and rotation and the use of degrees match that format. Any
            // value the parser rejects raises its error.
            const nlohmann::json pose = {{"x", x},         {"y", y},           {"angle", angle},
                                         {"scale", scale}, {"aspect", aspect}, {"skew", skew}};
            return Transform{XformHandle(
                new vx2XformLinear(plia_formats::parsePose(plia_formats::JsonIn(pose, "pose"))))};
          },
          py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("angle") = 0.0, py::arg("scale") = 1.0,
          py::arg("aspect") = 1.0, py::arg("skew") = 0.0,
          "A linear transform as a pose of the arrangement description: scale, aspect, skew "
          "and rotation (degrees) about the origin, then the translation (x, y).")
      .def(
          "map", [](const Transform& t, py::handle points) { return mapPoints(*t.x, points); },
          py::arg("points"),
          "Maps a point (x, y) or an (n, 2) array of points; the result has the same shape.")
      .def(
          "compose",
          [](const Transform& t, py::handle other) {
            // composeBase works on any kinds of transform. `other` is applied first, so a
            // translation by (1, 0) composed with a scaling by 2 maps (1, 1) to (2, 2) and then to
            // (3, 2).
            return Transform{t.x->composeBase(*toXform(other, "other"))};
          },
          py::arg("other"), "self ∘ other: maps by other first, then by self.")
      .def("__matmul__",
           [](const Transform& t, py::handle other) {
             return Transform{t.x->composeBase(*toXform(other, "other"))};
           })
      .def("__rmatmul__",
           [](const Transform& t, py::handle other) {
             // In `array @ t` the array is the left operand, so it is applied last: the array's
             // linear transform is composed after t.
             return Transform{toXform(other, "other")->composeBase(*t.x)};
           })
      .def(
          "inverse", [](const Transform& t) { return Transform{t.x->inverseBase()}; },
          "The inverse; SingularError when there is none.")
      .def(
          "linear_at",
          [](const Transform& t, py::handle point) {
            return Transform{
                XformHandle(new vx2XformLinear(t.x->linearXform(toPoint(point, "point"))))};
          },
          py::arg("point"),
          "The linear transform that best approximates this one at a point of the domain.")
      .def_property_readonly("is_linear", [](const Transform& t) { return t.x->isLinear(); })
      .def_property_readonly(
          "kind", [](const Transform& t) { return t.x->persistentTypeName(); },
          "The library class of the transform.")
      .def_property_readonly(
          "matrix", [](const Transform& t) { return matrixArray(linearAtOrigin(t)); },
          "The 2x3 matrix of the linear form at (0, 0): the whole transform when is_linear.")
      .def(
          "__array__",
          [](const Transform& t, py::object dtype, py::object) {
            // The copy argument is ignored because matrixArray always builds a fresh array; astype
            // converts only when a dtype is asked for.
            py::array a = matrixArray(linearAtOrigin(t));
            return dtype.is_none() ? a : py::array(a.attr("astype")(dtype));
          },
          py::arg("dtype") = py::none(), py::arg("copy") = py::none())
      .def_property_readonly("translation",
                             [](const Transform& t) {
                               const vx2XformLinear l = linearAtOrigin(t);
                               return py::make_tuple(l.trans().x(), l.trans().y());
                             })
      .def_property_readonly("angle",
                             [](const Transform& t) {
                               return vxDegree(linearAtOrigin(t).matrix().rotation()).toDouble();
                             })
      .def_property_readonly("scale",
                             [](const Transform& t) { return linearAtOrigin(t).matrix().scale(); })
      .def_property_readonly("aspect",
                             [](const Transform& t) { return linearAtOrigin(t).matrix().aspect(); })
      .def_property_readonly("skew",
                             [](const Transform& t) {
                               return vxDegree(linearAtOrigin(t).matrix().shear()).toDouble();
                             })
      .def(
          "to_dict", [](const Transform& t) { return jsonToPython(plia_formats::poseJson(*t.x)); },
          "The pose as the command-line tool writes it: matrix, translation, angle, scale, "
          "aspect, skew (of the linear form at (0, 0)) and linear.")
      .def("__eq__",
           [](const Transform& a, py::handle other) {
             // A non-Transform always compares unequal; it is not converted from an array.
             if (!py::isinstance<Transform>(other)) return false;
             const Transform& b = other.cast<const Transform&>();
             // Two linear transforms compare by value. Any other pair is equal only when both
             // share one library object, so two separately built non-linear transforms never
             // compare equal.
             if (a.x->isLinear() && b.x->isLinear()) return linearAtOrigin(a) == linearAtOrigin(b);
             return a.x.ptr() == b.x.ptr();
           })
      .def("__repr__", reprOf);
  archiveForms(
      cls,
      [](const Transform& t) {
        std::stringstream s;
        {
          // The inner scope ends the archive before s.str() is read, so the whole record is in the
          // stream.
          vxArchive ar(s, vxArchive::eStore);
          // serializePointer takes a mutable handle, so a local copy is used and `t` stays const.
          XformHandle h = t.x;
          // Writing through the polymorphic pointer lets from_archive rebuild the stored kind, not
          // only a linear form.
          vxPersistent::serializePointer(ar, h);
        }
        return py::bytes(s.str());
      },
      [](const py::bytes& b) {
        std::stringstream s{std::string(b)};
        vxArchive ar(s, vxArchive::eLoad);
        XformHandle h;
        vxPersistent::serializePointer(ar, h);
        // Trailing bytes after the one record are rejected.
        ar.expectEnd();
        // A null handle can be read from valid bytes, but every method dereferences `x`, so it is
        // refused here.
        if (h.isNull()) throw py::value_error("Transform: the archived transform is null");
        return Transform{h};
      });
}

}  // namespace plia_py
