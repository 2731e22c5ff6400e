// Models: wireframe shapes, sub-models (image regions, synthetic shapes, blank placeholders) and
// arrangements of sub-model instances. Python holds value copies of the library's objects; every
// property that returns a list or a sub-model returns a copy.
#include <optional>

#include "description.h"
#include "pyplia.h"

namespace plia_py {
namespace {

// Converts each item of any Python iterable to a transform handle with toXform, keeping the
// iteration order; `what` is handed to every conversion so that an error names the argument, such
// as "positions". An empty iterable gives an empty vector.
std::vector<XformHandle> toXforms(py::handle list, const char* what) {
  std::vector<XformHandle> out;
  for (py::handle x : list) out.push_back(toXform(x, what));
  return out;
}

// The reverse of toXforms: wraps each handle with xformObject into a new Python list, in the same
// order, as the positions property returns it.
py::list xformList(const std::vector<XformHandle>& xs) {
  py::list out;
  for (const XformHandle& x : xs) out.append(xformObject(x));
  return out;
}

// Goes through Python's repr of a str, so the name gets Python's quotes and escapes: a name ab
// prints as 'ab'.
std::string quoted(const std::string& s) { return std::string(py::repr(py::str(s))); }

// Builds the SubModel repr from the type's name in kVxModelTypeNames, the table the ModelType
// enumeration is made from, or "unknown" when the table has no entry for the type.
std::string subModelRepr(const vxPliaSubModel& s) {
  const auto* type = vf_EnumEntry(kVxModelTypeNames, s.modelType());
  std::string detail = type ? type->json : "unknown";
  // Image sub-models add their pixel size and whether a mask is bound: a 640 by 480 image with a
  // mask adds " 640x480 with mask".
  if (s.modelType() == vxPliaModelDefs::eImage)
    detail += " " + std::to_string(s.image().width()) + "x" + std::to_string(s.image().height()) +
              (s.mask().isBound() ? " with mask" : "");
  // Synthetic sub-models add their shape count; a blank sub-model gets only its type name.
  if (s.modelType() == vxPliaModelDefs::eSynthetic)
    detail += ", " + std::to_string(s.shapes().size()) + " shapes";
  return "<plialign.SubModel " + quoted(s.name()) + " " + detail + ">";
}

// A deep copy of the image's window, so that the sub-model does not change with the caller's
// array.
vxPelBuffer<unsigned char> ownedCopy(const Image& img) {
  vxPelBuffer<unsigned char> copy;
  vfPelCopy(img.buffer, copy);
  return copy;
}

}  // namespace

// Registers ModelType, then Wireframe, SubModel and Arrangement; each class also gets its archive
// forms from valueArchiveForms right after its members.
void bindModels(py::module_& m) {
  enumFromTable(m, "ModelType", kVxModelTypeNames, "The kind of a sub-model.");

  py::class_<vx2Wireframe> wireframe(m, "Wireframe", R"doc(
A synthetic shape: a chain of line segments and elliptical arcs, open or closed, in the client
coordinates of a synthetic sub-model (x to the right, y down). The closed builders (rect, circle,
ellipse) run clockwise on screen, so that a positive weight means bright inside, dark outside.
)doc");
  wireframe
      .def_static(
          "circle",
          [](py::handle centre, double radius) {
            // toPoint reads the centre from the Python object, with "centre" naming it in any
            // conversion error.
            return vx2Wireframe::circle(vxCircle(toPoint(centre, "centre"), radius));
          },
          py::arg("centre"), py::arg("radius"))
      .def_static(
          "ellipse",
          [](py::handle centre, double r1, double r2, double angle) {
            // The angle comes in degrees and is turned into radians through vxDegree before the
            // ellipse is built; it sets the direction of r1, and r2 lies across it.
            return vx2Wireframe::ellipse(
                vxEllipse(toPoint(centre, "centre"), r1, r2, vxRadian(vxDegree(angle))));
          },
          py::arg("centre"), py::arg("r1"), py::arg("r2"), py::arg("angle") = 0.0,
          "An ellipse with radius r1 along the direction `angle` (degrees) and r2 across it.")
      .def_static(
          "rect",
          [](double x, double y, double width, double height) {
            return vx2Wireframe::rect(vxRect(x, y, width, height));
          },
          py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"))
      .def_static(
          "polygon",
          [](py::handle points, bool closed) {
            // toPoints converts the whole sequence; with closed true the last point joins back to
            // the first.
            return vx2Wireframe::polygon(toPoints(points, "points"), closed);
          },
          py::arg("points"), py::arg("closed") = true,
          "Line segments through the points in order, back to the first when closed.")
      .def_property_readonly("closed", &vx2Wireframe::closed)
      .def_property_readonly("num_segments",
                             [](const vx2Wireframe& w) { return w.segments().size(); })
      .def_property_readonly("length", &vx2Wireframe::length)
      .def_property_readonly(
          "bounding_box", [](const vx2Wireframe& w) { return rectTuple(w.boundingBox()); },
          "(x, y, width, height).")
      .def(
          "sample",
          [](const vx2Wireframe& w, double spacing) {
            // The library picks the sample points; spacing is only their largest gap.
            const std::vector<vxWireframeSample> samples = w.sample(spacing);
            // The array is allocated as (n, 2) before it is filled: 3 samples give a 3 by 2 array,
            // row k holding x then y. With no samples it is (0, 2) and the loop does nothing.
            py::array_t<double> out({static_cast<py::ssize_t>(samples.size()), py::ssize_t{2}});
            // The unchecked view skips bounds checks; the loop keeps k below n and the column at 0
            // or 1, inside the allocated shape.
            auto o = out.mutable_unchecked<2>();
            for (std::size_t k = 0; k < samples.size(); ++k) {
              o(k, 0) = samples[k].point.x();
              o(k, 1) = samples[k].point.y();
            }
            return out;
          },
          py::arg("spacing"),
          "Points along the shape, at most `spacing` apart, as an (n, 2) array.")
      .def("__eq__", [](const vx2Wireframe& a, const vx2Wireframe& b) { return a == b; })
      .def("__repr__", [](const vx2Wireframe& w) {
        // The repr shows the bounding box as origin and size, read from one boundingBox call.
        const vxRect b = w.boundingBox();
        std::ostringstream os;
        os << "<plialign.Wireframe " << (w.closed() ? "closed" : "open") << ", "
           << w.segments().size() << " segments, bounding box (" << b.origin().x() << ", "
           << b.origin().y() << ", " << b.width() << " x " << b.height() << ")>";
        return os.str();
      });

  // valueArchiveForms gets a factory for an empty Wireframe; SubModel and Arrangement below pass
  // their own, an unnamed sub-model and an arrangement with no sub-models.
  valueArchiveForms<vx2Wireframe>(wireframe, [] { return vx2Wireframe(); });

  py::class_<vxPliaSubModel> subModel(m, "SubModel", R"doc(
One rigid part of a pattern: an image region (with an optional mask), synthetic wireframe shapes
with a weight each, or a blank placeholder that holds only a name. Built with the static
functions from_image, from_shapes and blank; read-only afterwards except for its origin. A
sub-model keeps its own copy of the pixels it is made from.
)doc");
  // A blank sub-model has only a name, empty by default.
  subModel
      .def_static(
          "blank", [](const std::string& name) { return vxPliaSubModel(name); },
          py::arg("name") = "")
      .def_static(
          "from_image",
          [](py::handle image, const std::string& name, py::handle mask) {
            // Both arrays are converted while the GIL is still held, because toImage reads Python
            // objects; only the C++ work after this runs unlocked.
            const Image pixels = toImage(image, "image");
            // Stays empty when mask is None, which selects the constructor without a mask.
            std::optional<Image> care;
            if (!mask.is_none()) care = toImage(mask, "mask");
            // Building a sub-model trains a search on it (for its symmetry): without the GIL.
            py::gil_scoped_release unlocked;
            // ownedCopy runs inside the unlocked section on already converted buffers, so the
            // sub-model keeps pixels of its own and later writes to the caller's array do not
            // reach it.
            if (!care) return vxPliaSubModel(ownedCopy(pixels), name);
            return vxPliaSubModel(ownedCopy(pixels), ownedCopy(*care), name);
          },
          py::arg("image"), py::arg("name") = "", py::arg("mask") = py::none(),
          "An image sub-model; mask pixels >= 128 mark the pixels that count. The image's client "
          "coordinates (its client_from_image) are the sub-model's.")
      .def_static(
          "from_shapes",
          [](const std::vector<vx2Wireframe>& shapes, py::object weights, const std::string& name,
             py::handle clientFromImage) {
            // Without client_from_image the placement is a default-constructed vx2XformLinear,
            // which the docstring calls the identity.
            const XformHandle placement = clientFromImage.is_none()
                                              ? XformHandle(new vx2XformLinear())
                                              : toXform(clientFromImage, "client_from_image");
            // Weights are cast while the GIL is held; the shapes were already converted by
            // pybind11 before the lambda ran. None selects the constructor that takes no weights,
            // where the docstring gives every shape weight 1.
            std::optional<std::vector<double>> w;
            if (!weights.is_none()) w = weights.cast<std::vector<double>>();
            py::gil_scoped_release unlocked;
            if (!w) return vxPliaSubModel(shapes, *placement, name);
            return vxPliaSubModel(shapes, *w, *placement, name);
          },
          py::arg("shapes"), py::arg("weights") = py::none(), py::arg("name") = "",
          py::arg("client_from_image") = py::none(),
          "A synthetic sub-model: shapes in client coordinates, one weight in [-1, 1] per shape "
          "(its importance, the sign its polarity; all 1 when omitted), placed in a virtual image "
          "by client_from_image (the identity when omitted).")
      .def_property_readonly("name", &vxPliaSubModel::name)
      .def_property_readonly("model_type", &vxPliaSubModel::modelType)
      .def_property_readonly(
          "image",
          [](const vxPliaSubModel& s) -> py::object {
            // Only image sub-models have an image; synthetic and blank ones give None.
            if (s.modelType() != vxPliaModelDefs::eImage) return py::none();
            return imageObject(s.image(), false);
          },
          "The image of an image sub-model (read-only, shared with the sub-model), else None.")
      .def_property_readonly(
          "mask",
          [](const vxPliaSubModel& s) -> py::object {
            // None both for non-image sub-models and for image sub-models built without a mask.
            if (s.modelType() != vxPliaModelDefs::eImage || !s.mask().isBound()) return py::none();
            return imageObject(s.mask(), false);
          },
          "The mask of an image sub-model made with one, else None.")
      .def_property_readonly("shapes",
                             [](const vxPliaSubModel& s) {
                               // Non-synthetic sub-models give an empty list, not None, so Python
                               // always gets a list here, unlike the image and mask properties.
                               return s.modelType() == vxPliaModelDefs::eSynthetic
                                          ? s.shapes()
                                          : std::vector<vx2Wireframe>();
                             })
      .def_property_readonly("weights",
                             [](const vxPliaSubModel& s) {
                               // Same rule as shapes: weights only for synthetic sub-models, an
                               // empty list otherwise.
                               return s.modelType() == vxPliaModelDefs::eSynthetic
                                          ? s.weights()
                                          : std::vector<double>();
                             })
      .def_property(
          "origin", [](const vxPliaSubModel& s) { return xformObject(s.origin()); },
          [](vxPliaSubModel& s, py::handle x) { s.origin(*toXform(x, "origin")); },
          "The sub-model's reference frame in its client coordinates (a linear transform).")
      .def_property_readonly(
          "client_from_image",
          [](const vxPliaSubModel& s) { return xformObject(s.clientFromImage()); })
      .def_property_readonly(
          "enclose_rect", [](const vxPliaSubModel& s) { return rectTuple(s.encloseRect()); },
          "(x, y, width, height) of the content in client coordinates.")
      .def_property_readonly(
          "symmetry", &vxPliaSubModel::symmetry,
          "Bits of the DOFs in which the sub-model looks the same: 1 rotation, 2 uniform scale, "
          "4 aspect, 8 shear.")
      .def_property_readonly("symmetry_center",
                             [](const vxPliaSubModel& s) {
                               // The symmetry centre as an (x, y) tuple.
                               return py::make_tuple(s.symmetryCenter().x(),
                                                     s.symmetryCenter().y());
                             })
      .def("__eq__", [](const vxPliaSubModel& a, const vxPliaSubModel& b) { return a == b; })
      .def("__repr__", subModelRepr);

  // The archive factory builds an unnamed blank sub-model to load into.
  valueArchiveForms<vxPliaSubModel>(subModel, [] { return vxPliaSubModel(""); });

  py::class_<vxPliaArrangement> arrangement(m, "Arrangement", R"doc(
What a pattern is trained from: sub-models and instances of them, each instance a sub-model index
with the pose of that sub-model's origin frame in arrangement client coordinates, and an origin
(a linear transform placing the arrangement's reference frame in those coordinates). Start poses
and result poses map that reference frame into the image.
)doc");
  arrangement
      .def(py::init([](const std::vector<vxPliaSubModel>& subModels, py::object instances,
                       py::object positions) {
             // Four argument patterns: neither list gives one instance per sub-model at the
             // identity; positions alone pair instance i with sub-model i, so sub_models [A, B]
             // with positions [p0, p1] put A at p0 and B at p1; both lists give explicit indices;
             // instances without positions raise ValueError.
             if (instances.is_none() && positions.is_none()) return vxPliaArrangement(subModels);
             if (instances.is_none())
               return vxPliaArrangement(subModels, toXforms(positions, "positions"));
             if (positions.is_none())
               throw py::value_error("Arrangement: instances need their positions");
             // Instance indices are cast to a list of integers; any check of them against the
             // sub-model count and the positions is left to the library constructor.
             return vxPliaArrangement(subModels, instances.cast<std::vector<long>>(),
                                      toXforms(positions, "positions"));
           }),
           py::arg("sub_models"), py::arg("instances") = py::none(),
           py::arg("positions") = py::none(),
           "Instance i uses sub-model instances[i] (sub-model i when instances is omitted) at "
           "positions[i] (the identity when both are omitted).")
      .def_static(
          "from_json",
          [](const std::string& path) {
            // The file is read with the GIL released; only the arrangement of the description is
            // returned, and its parameters and start pose are dropped.
            py::gil_scoped_release unlocked;
            return plia_formats::readDescription(path).arrangement;
          },
          py::arg("path"),
          "The arrangement of an arrangement description (the command-line tool's JSON format); "
          "load_description also gives its parameters and start pose.")
      .def(
          "add_sub_model",
          [](vxPliaArrangement& a, const vxPliaSubModel& s, py::handle positions) {
            // The new sub-model is taken to be the last one, so the returned index is size minus
            // one: with two sub-models already there it returns 2. With the default empty list it
            // has no instances, so purge_sub_models would remove it.
            a.addSubModel(s, toXforms(positions, "positions"));
            return a.subModels().size() - 1;
          },
          py::arg("sub_model"), py::arg("positions") = py::list(),
          "Appends a sub-model with one instance per position; returns its index.")
      .def(
          "add_instances",
          [](vxPliaArrangement& a, long subModel, py::handle positions) {
            // The same library call with an index instead of a sub-model adds instances to an
            // existing sub-model and adds no new sub-model.
            a.addSubModel(subModel, toXforms(positions, "positions"));
          },
          py::arg("sub_model_index"), py::arg("positions"),
          "Appends one instance of an existing sub-model per position.")
      .def("remove_instance", &vxPliaArrangement::removeSubModel, py::arg("instance"))
      .def("purge_sub_models", &vxPliaArrangement::purgeSubModels,
           "Removes the sub-models no instance uses.")
      .def_property_readonly("sub_models", &vxPliaArrangement::subModels)
      .def_property_readonly("instances", &vxPliaArrangement::subModelIndices,
                             "The sub-model index of every instance.")
      .def_property_readonly("positions",
                             [](const vxPliaArrangement& a) { return xformList(a.positions()); })
      .def_property(
          "origin", [](const vxPliaArrangement& a) { return xformObject(a.origin()); },
          [](vxPliaArrangement& a, py::handle x) { a.origin(*toXform(x, "origin")); })
      .def_property_readonly(
          "enclose_rect", [](const vxPliaArrangement& a) { return rectTuple(a.encloseRect()); },
          "(x, y, width, height) of every instance in arrangement client coordinates.")
      .def_property_readonly("num_instances",
                             [](const vxPliaArrangement& a) { return a.subModelIndices().size(); })
      .def("__eq__", [](const vxPliaArrangement& a, const vxPliaArrangement& b) { return a == b; })
      .def("__repr__", [](const vxPliaArrangement& a) {
        // Counts sub-models and instances separately, since one sub-model can have several
        // instances or none.
        return "<plialign.Arrangement " + std::to_string(a.subModels().size()) + " sub-models, " +
               std::to_string(a.subModelIndices().size()) + " instances>";
      });
  // The archive factory is an arrangement with no sub-models and no instances.
  valueArchiveForms<vxPliaArrangement>(
      arrangement, [] { return vxPliaArrangement(std::vector<vxPliaSubModel>()); });
}

}  // namespace plia_py
