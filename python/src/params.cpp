// Parameters: the enumerations, the sub-model train and run parameters of the two engines
// (correlation and geometric), and the pattern's train and run parameters with their per-instance
// overrides. Every setter validates as the library does and raises BadParamsError (or another
// plialign.Error) for a value it refuses, leaving the object unchanged.
#include "alignment/alignnames.h"
#include "pyplia.h"

namespace plia_py {
namespace {

using AD = vxPliaAlignDefs;
using SD = vxPliaSubModelParamsDefs;

// Correlation accuracies, a bit set in the library, as a Python enumeration.
enum class CorAccuracy : unsigned long {
  // The members carry the library's own bit values, so the accuracy property converts in both
  // directions with a plain cast.
  eCoarse = vxPliaSubModelCorDefs::eCoarseAlign,
  eFine = vxPliaSubModelCorDefs::eFineAlign
};

// The sub-model parameter families share the pattern's enumerations in Python; the values are
// the same.
SD::StandardDOF sub(AD::StandardDOF d) { return static_cast<SD::StandardDOF>(d); }
// These overloads are chosen by the type of enumeration passed, so each DOF, or mode, maps to the
// family the sub-model parameter classes expect; the casts rely on the equal values noted above.
SD::AdvancedDOF sub(AD::AdvancedDOF d) { return static_cast<SD::AdvancedDOF>(d); }
SD::XYUncertaintyMode sub(AD::XYUncertaintyMode m) { return static_cast<SD::XYUncertaintyMode>(m); }

// Takes any sequence pybind11 can cast to a list of floats, a tuple or a list; (3, 4) gives {3,
// 4}, while (1, 2, 3) raises ValueError "xy_uncertainty: expected two numbers" when what is
// "xy_uncertainty".
std::pair<double, double> pairOf(py::handle v, const char* what) {
  auto t = v.cast<std::vector<double>>();
  if (t.size() != 2) throw py::value_error(std::string(what) + ": expected two numbers");
  return {t[0], t[1]};
}

// A persistent object held by a handle, as archive bytes and back (pickling).
template <class Base, class T>
py::bytes handleBytes(const T& p) {
  // Bytes for pickling: the parameters are cloned into a handle of the family base, and
  // serializePointer writes that pointer record.
  std::stringstream s;
  {
    // The braces end the archive's lifetime before s.str() is read, so the bytes are taken only
    // once the archive is finished with the stream.
    vxArchive ar(s, vxArchive::eStore);
    // Cloning leaves p itself untouched by the archive.
    vxPtrHandle<Base> h = p.clone();
    vxPersistent::serializePointer(ar, h);
  }
  return py::bytes(s.str());
}

template <class Base, class T>
vxPtrHandle<T> handleFromBytes(const py::bytes& b) {
  // Reads the bytes back as a pointer of the family base and checks with expectEnd that the
  // archive was read to its end.
  std::stringstream s{std::string(b)};
  vxArchive ar(s, vxArchive::eLoad);
  vxPtrHandle<Base> h;
  vxPersistent::serializePointer(ar, h);
  ar.expectEnd();
  // The record names its class, so bytes of another class of the same family load without error;
  // the dynamic_cast catches that case, such as correlation run parameters unpickled as
  // GeometricRunParams, and raises ValueError.
  auto* typed = dynamic_cast<T*>(h.get());
  if (!typed) throw py::value_error("the pickled parameters are of another kind");
  return vxPtrHandle<T>(typed);
}

// archiveForms for sub-model parameters: their records are persistent pointers, which name their
// class.
template <class Base, class Cls>
void handleArchiveForms(Cls& c) {
  using T = typename Cls::type;
  // archiveForms receives the two conversions; Base picks the family, train or run, whose pointer
  // record is written and read.
  archiveForms(
      c, [](const T& p) { return handleBytes<Base>(p); },
      [](const py::bytes& b) { return handleFromBytes<Base, T>(b); });
}

// The members the run parameters of both engines share: accept threshold, translation
// uncertainty, its mode and the overlap fraction.
template <class Cls>
void bindSubModelRunCommon(Cls& c) {
  using P = typename Cls::type;
  // Members shared by CorrelationRunParams and GeometricRunParams; the getter returns a tuple, and
  // the setter accepts any two-number sequence through pairOf.
  c.def_property(
       "xy_uncertainty",
       [](const P& p) { return py::make_tuple(p.xUncertainty(), p.yUncertainty()); },
       [](P& p, py::handle v) {
         // Both values go to the library in one call, which validates them together.
         const auto [x, y] = pairOf(v, "xy_uncertainty");
         p.xyUncertainty(x, y);
       },
       "(x, y): how far, in client units, the sub-model may lie from where the run predicts it.")
      .def_property(
          "xy_uncertainty_mode",
          [](const P& p) { return static_cast<AD::XYUncertaintyMode>(p.xyUncertaintyMode()); },
          [](P& p, AD::XYUncertaintyMode m) { p.xyUncertaintyMode(sub(m)); })
      .def_property("xy_overlap", py::overload_cast<>(&P::xyOverlap, py::const_),
                    py::overload_cast<double>(&P::xyOverlap),
                    "Overlap fraction above which two candidates are the same.");
}

// " overrides for instances [3, 4]" when some instances have their own sub-model parameters.
template <class T>
std::string overridesText(const T& p) {
  // An empty list of override indices gives an empty string, so a repr without overrides gains
  // nothing; indices {3, 4} give " overrides for instances [3, 4]", with a leading space to
  // separate it from the properties before it.
  const std::vector<long>& indices = p.customSubModelInstanceIndices();
  if (indices.empty()) return "";
  std::string text = " overrides for instances [";
  for (std::size_t k = 0; k < indices.size(); ++k)
    text += (k ? ", " : "") + std::to_string(indices[k]);
  return text + "]";
}

// The standard sub-model parameters and per-instance overrides of the pattern parameters; P is
// the sub-model parameter base (train or run).
template <class Cls, class P>
void bindInstanceParams(Cls& c) {
  using T = typename Cls::type;
  // The getter hands out a clone, so changing the returned object in place leaves t as it was;
  // only assigning it back through the setter applies it.
  c.def_property(
       "sub_model", [](const T& t) { return t.standard().clone(); },
       [](T& t, const P& p) { t.standard(p); },
       "The sub-model parameters of every instance without an override (a copy: change it, "
       "then assign it back).")
      .def(
          "set_override", [](T& t, long instance, const P& p) { t.custom(instance, p); },
          py::arg("instance"), py::arg("params"),
          "Gives one instance its own sub-model parameters (a copy of params).")
      .def("clear_override", &T::restoreStandardParams, py::arg("instance"),
           "Returns an instance to the standard sub-model parameters.")
      .def_property_readonly(
          "overrides",
          [](const T& t) {
            // A dict keyed by instance index, each value a clone of that instance's override, so
            // editing a value does not change t.
            py::dict out;
            for (long i : t.customSubModelInstanceIndices()) out[py::int_(i)] = t.custom(i).clone();
            return out;
          },
          "{instance: sub-model parameters} of the instances with their own (copies).")
      .def(
          "instance_params",
          [](const T& t, long instance) { return t.subModelInstanceParams(instance).clone(); },
          py::arg("instance"), "The sub-model parameters an instance runs with (a copy).");
}

// Table-driven enumerations first, then the ones written out here; StandardDOF and AdvancedDOF are
// arithmetic so that Python can combine their bits with | into the zone masks, which are plain
// unsigned integers.
void bindEnums(py::module_& m) {
  enumFromTable(m, "DOFMode", kVxDofModeNames, "Which set of DOFs the zones describe.");
  enumFromTable(m, "RunStrategy", kVxRunStrategyNames, "How the instances are searched.");
  enumFromTable(m, "RunOrderMode", kVxRunOrderModeNames);
  enumFromTable(m, "XYUncertaintyMode", kVxXYUncertaintyModeNames);
  enumFromTable(m, "FinalFitMode", kVxFinalFitModeNames,
                "The transform fitted from the arrangement to the image.");
  py::enum_<AD::StandardDOF>(m, "StandardDOF", py::arithmetic(),
                             "DOF bits of the standard mode; combine them with |.")
      .value("ANGLE", AD::eAngle)
      .value("UNIFORM_SCALE", AD::eUniformScale)
      .value("X_SCALE", AD::eXScale)
      .value("Y_SCALE", AD::eYScale);
  py::enum_<AD::AdvancedDOF>(m, "AdvancedDOF", py::arithmetic(),
                             "DOF bits of the advanced mode; combine them with |.")
      .value("ROTATION", AD::eRotation)
      .value("SCALE", AD::eScale)
      .value("SKEW", AD::eSkew)
      .value("ASPECT", AD::eAspect);
  // Also arithmetic, because GeometricTrainParams.algorithms takes a combination of these bits.
  py::enum_<vxPliaSubModelRdglDefs::Algorithm>(m, "GeometricAlgorithm", py::arithmetic())
      .value("COARSE", vxPliaSubModelRdglDefs::eBrisel, "the engine's fast coarse search only")
      .value("FINE", vxPliaSubModelRdglDefs::eRidgel, "the full geometric search");
  // Not arithmetic: the property takes one of the two members at a time.
  py::enum_<CorAccuracy>(m, "CorrelationAccuracy")
      .value("COARSE", CorAccuracy::eCoarse, "the coarse steps only")
      .value("FINE", CorAccuracy::eFine, "the coarse steps, then the fine steps");
}

// The two base classes are registered before the engine classes that name them as bases, as
// pybind11 requires. Every class in this hierarchy uses vxPtrHandle as its holder, and the
// pickling helpers and the clone-returning properties hand out objects through such handles.
void bindSubModelParams(py::module_& m) {
  using TP = vxPliaSubModelTrainParams;
  using RP = vxPliaSubModelRunParams;
  py::class_<TP, vxPtrHandle<TP>>(m, "SubModelTrainParams",
                                  "Base of the sub-model train parameters of both engines.")
      .def("debug_string", &TP::toDebugString)
      .def("__eq__", [](const TP& a, const TP& b) { return a.equal(b); });
  // Members every engine's run parameters have, so they are reachable through either engine class.
  py::class_<RP, vxPtrHandle<RP>>(m, "SubModelRunParams",
                                  "Base of the sub-model run parameters of both engines.")
      .def_property("accept_threshold", py::overload_cast<>(&RP::acceptThreshold, py::const_),
                    py::overload_cast<double>(&RP::acceptThreshold),
                    "Lowest engine score of a candidate, in [0, 1].")
      .def_property("distortion_rate", py::overload_cast<>(&RP::distortionRate, py::const_),
                    py::overload_cast<double>(&RP::distortionRate),
                    "Deformation allowed per unit of distance from the fixed points of a search.")
      .def_property("use_for_final_fit", py::overload_cast<>(&RP::useForFinalFit, py::const_),
                    py::overload_cast<bool>(&RP::useForFinalFit))
      .def_property("use_for_deformation_field",
                    py::overload_cast<>(&RP::useForDeformationField, py::const_),
                    py::overload_cast<bool>(&RP::useForDeformationField))
      .def_property("required", py::overload_cast<>(&RP::required, py::const_),
                    py::overload_cast<bool>(&RP::required),
                    "A pattern result without this instance is marked not found.")
      .def("debug_string", &RP::toDebugString)
      .def("__eq__", [](const RP& a, const RP& b) { return a.equal(b); });

  using CT = vxPliaSubModelCorTrainParams;
  // The correlation engine's train parameters, built as a default object and then adjusted by
  // keyword.
  py::class_<CT, TP, vxPtrHandle<CT>> ct(m, "CorrelationTrainParams",
                                         "How the correlation engine trains a sub-model.");
  // A default object is made first, then applyKeywords sets each keyword through the Python
  // property of a non-owning view of it, so each value passes the same setter checks as a later
  // assignment. If any keyword fails, the exception drops p. The handle p is what Python keeps.
  ct.def(py::init([](const py::kwargs& kw) {
      auto p = vxPtrHandle<CT>(new CT());
      applyKeywords(py::cast(p.get(), py::return_value_policy::reference), kw);
      return p;
    }))
      .def_property(
          "accuracy", [](const CT& p) { return static_cast<CorAccuracy>(p.accuracies()); },
          [](CT& p, CorAccuracy a) { p.accuracies(static_cast<unsigned long>(a)); })
      .def_property("coarse_grain_limit", py::overload_cast<>(&CT::coarseGrainLimit, py::const_),
                    py::overload_cast<double>(&CT::coarseGrainLimit))
      .def_property("zone_allowed", py::overload_cast<>(&CT::zoneAllowed, py::const_),
                    py::overload_cast<unsigned long>(&CT::zoneAllowed),
                    "StandardDOF bits trained for searching (ANGLE, UNIFORM_SCALE).")
      .def(
          "max_range",
          [](const CT& p, AD::StandardDOF d) { return p.zoneMaxRangeStandard(sub(d)); },
          py::arg("dof"))
      .def(
          "set_max_range",
          [](CT& p, AD::StandardDOF d, double r) { p.zoneMaxRangeStandard(sub(d), r); },
          py::arg("dof"), py::arg("range"),
          "Largest zone trained: degrees for ANGLE, a factor offset for UNIFORM_SCALE.")
      .def("__repr__", [](py::handle p) {
        // The repr shows only the listed properties, read back through Python.
        return propertyRepr(p, "CorrelationTrainParams",
                            {"accuracy", "coarse_grain_limit", "zone_allowed"});
      });

  using CR = vxPliaSubModelCorRunParams;
  // The correlation engine's run parameters, built the same way as its train parameters.
  py::class_<CR, RP, vxPtrHandle<CR>> cr(m, "CorrelationRunParams",
                                         "How the correlation engine searches a sub-model.");
  cr.def(py::init([](const py::kwargs& kw) {
      auto p = vxPtrHandle<CR>(new CR());
      applyKeywords(py::cast(p.get(), py::return_value_policy::reference), kw);
      return p;
    }))
      .def_property(
          "partial_match",
          [](const CR& p) {
            // The getter returns the rectangle as an (x, y, width, height) tuple of integers.
            const vxPelRect& r = p.partialMatch();
            return py::make_tuple(r.x(), r.y(), r.width(), r.height());
          },
          [](CR& p, const std::vector<long>& r) {
            // The setter takes exactly four integers in the order x, y, width, height; any other
            // count raises ValueError before the library is called.
            if (r.size() != 4)
              throw py::value_error("partial_match: expected (x, y, width, height)");
            p.partialMatch(vxPelRect(r[0], r[1], r[2], r[3]));
          })
      .def_property("zone_enable", py::overload_cast<>(&CR::zoneEnable, py::const_),
                    py::overload_cast<unsigned long>(&CR::zoneEnable),
                    "StandardDOF bits searched at run time.")
      .def(
          "zone",
          [](const CR& p, AD::StandardDOF d) {
            // Both ends are offsets from the nominal value, returned as (low, high); the DOF is
            // mapped to the sub-model family by sub.
            return py::make_tuple(p.zoneLowRelStandard(sub(d)), p.zoneHighRelStandard(sub(d)));
          },
          py::arg("dof"))
      .def(
          "set_zone",
          [](CR& p, AD::StandardDOF d, double low, double high) {
            p.zoneRelStandard(sub(d), low, high);
          },
          py::arg("dof"), py::arg("low"), py::arg("high"),
          "The zone of a DOF as offsets from its nominal value (degrees; factor offsets).")
      .def(
          "zone_overlap",
          [](const CR& p, AD::StandardDOF d) { return p.zoneOverlapStandard(sub(d)); },
          py::arg("dof"))
      .def(
          "set_zone_overlap",
          [](CR& p, AD::StandardDOF d, double v) { p.zoneOverlapStandard(sub(d), v); },
          py::arg("dof"), py::arg("overlap"))
      .def("__repr__", [](py::handle p) {
        return propertyRepr(
            p, "CorrelationRunParams",
            {"accept_threshold", "xy_uncertainty", "xy_overlap", "zone_enable", "required"});
      });
  // The correlation run class gets the shared run members; pickling then writes its record as a
  // run-family pointer and the train class as a train-family pointer.
  bindSubModelRunCommon(cr);
  handleArchiveForms<TP>(ct);
  handleArchiveForms<RP>(cr);

  using GT = vxPliaSubModelRdglTrainParams;
  // The geometric engine's train parameters.
  py::class_<GT, TP, vxPtrHandle<GT>> gt(m, "GeometricTrainParams",
                                         "How the geometric engine trains a sub-model.");
  gt.def(py::init([](const py::kwargs& kw) {
      auto p = vxPtrHandle<GT>(new GT());
      applyKeywords(py::cast(p.get(), py::return_value_policy::reference), kw);
      return p;
    }))
      .def_property("algorithms", py::overload_cast<>(&GT::algorithms, py::const_),
                    py::overload_cast<unsigned long>(&GT::algorithms),
                    "GeometricAlgorithm bits to train (COARSE, FINE or both).")
      .def_property("elasticity", py::overload_cast<>(&GT::elasticity, py::const_),
                    py::overload_cast<double>(&GT::elasticity))
      .def_property(
          "grain_limits",
          [](const GT& p) { return py::make_tuple(p.coarseGrainLimit(), p.fineGrainLimit()); },
          [](GT& p, py::handle v) {
            // The pair is read as doubles and narrowed to float, which grainLimits takes, so
            // precision beyond float is lost.
            const auto [coarse, fine] = pairOf(v, "grain_limits");
            p.grainLimits(static_cast<float>(coarse), static_cast<float>(fine));
          },
          "(coarse, fine) sub-sampling limits.")
      .def_property("ignore_polarity", py::overload_cast<>(&GT::ignorePolarity, py::const_),
                    py::overload_cast<bool>(&GT::ignorePolarity))
      .def_property("auto_select_grain_limits",
                    py::overload_cast<>(&GT::autoSelectGrainLimits, py::const_),
                    py::overload_cast<bool>(&GT::autoSelectGrainLimits))
      .def_property("customize", &GT::customizeString, &GT::customize)
      .def("__repr__", [](py::handle p) {
        return propertyRepr(p, "GeometricTrainParams",
                            {"algorithms", "elasticity", "grain_limits", "ignore_polarity"});
      });

  using GR = vxPliaSubModelRdglRunParams;
  // The geometric engine's run parameters; unlike correlation, they also accept AdvancedDOF zones.
  py::class_<GR, RP, vxPtrHandle<GR>> gr(m, "GeometricRunParams",
                                         "How the geometric engine searches a sub-model.");
  gr.def(py::init([](const py::kwargs& kw) {
      auto p = vxPtrHandle<GR>(new GR());
      applyKeywords(py::cast(p.get(), py::return_value_policy::reference), kw);
      return p;
    }))
      .def_property(
          "algorithm", [](const GR& p) { return p.algorithm(); },
          [](GR& p, vxPliaSubModelRdglDefs::Algorithm a) { p.algorithm(a); })
      .def_property("contrast_threshold", py::overload_cast<>(&GR::contrastThreshold, py::const_),
                    py::overload_cast<double>(&GR::contrastThreshold))
      .def_property("score_using_clutter", py::overload_cast<>(&GR::scoreUsingClutter, py::const_),
                    py::overload_cast<bool>(&GR::scoreUsingClutter))
      .def_property("save_match_info", py::overload_cast<>(&GR::saveMatchInfo, py::const_),
                    py::overload_cast<bool>(&GR::saveMatchInfo))
      .def_property(
          "dof_mode", [](const GR& p) { return static_cast<AD::DOFMode>(p.dofMode()); },
          [](GR& p, AD::DOFMode d) { p.dofMode(static_cast<vxPliaSubModelRdglDefs::DOFMode>(d)); })
      .def_property("zone_enable", py::overload_cast<>(&GR::zoneEnable, py::const_),
                    py::overload_cast<unsigned long>(&GR::zoneEnable))
      .def(
          "zone",
          [](const GR& p, AD::StandardDOF d) {
            // zone, set_zone, zone_overlap and set_zone_overlap each have a StandardDOF and an
            // AdvancedDOF form; pybind11 picks the one matching the enumeration class of dof.
            return py::make_tuple(p.zoneLowRelStandard(sub(d)), p.zoneHighRelStandard(sub(d)));
          },
          py::arg("dof"))
      .def(
          "zone",
          [](const GR& p, AD::AdvancedDOF d) {
            return py::make_tuple(p.zoneLowRelAdvanced(sub(d)), p.zoneHighRelAdvanced(sub(d)));
          },
          py::arg("dof"))
      .def(
          "set_zone",
          [](GR& p, AD::StandardDOF d, double low, double high) {
            p.zoneRelStandard(sub(d), low, high);
          },
          py::arg("dof"), py::arg("low"), py::arg("high"))
      .def(
          "set_zone",
          [](GR& p, AD::AdvancedDOF d, double low, double high) {
            p.zoneRelAdvanced(sub(d), low, high);
          },
          py::arg("dof"), py::arg("low"), py::arg("high"))
      .def(
          "zone_overlap",
          [](const GR& p, AD::StandardDOF d) { return p.zoneOverlapStandard(sub(d)); },
          py::arg("dof"))
      .def(
          "zone_overlap",
          [](const GR& p, AD::AdvancedDOF d) { return p.zoneOverlapAdvanced(sub(d)); },
          py::arg("dof"))
      .def(
          "set_zone_overlap",
          [](GR& p, AD::StandardDOF d, double v) { p.zoneOverlapStandard(sub(d), v); },
          py::arg("dof"), py::arg("overlap"))
      .def(
          "set_zone_overlap",
          [](GR& p, AD::AdvancedDOF d, double v) { p.zoneOverlapAdvanced(sub(d), v); },
          py::arg("dof"), py::arg("overlap"))
      .def("__repr__", [](py::handle p) {
        return propertyRepr(p, "GeometricRunParams",
                            {"algorithm", "accept_threshold", "contrast_threshold",
                             "xy_uncertainty", "zone_enable", "required"});
      });
  // The same shared run members and pickling forms as the correlation classes get.
  bindSubModelRunCommon(gr);
  handleArchiveForms<TP>(gt);
  handleArchiveForms<RP>(gr);
}

// Pattern parameters: RunParams and TrainParams are plain value classes, unlike the handle-held
// sub-model families, so their archive forms come from valueArchiveForms.
void bindPatternParams(py::module_& m) {
  using R = vxPliaAlignRunParams;
  py::class_<R> run(m, "RunParams", R"doc(
How a pattern is run: results wanted, accept threshold, translation uncertainty, final fit,
strategy, run order, DOF zones, and the sub-model run parameters (a standard set and per-instance
overrides). RunParams(sub_model=None, **properties) sets any property by keyword.
)doc");
  // With sub_model given, the new RunParams is built from that standard sub-model parameter set,
  // cast from whichever engine's run class was passed; then the keywords are applied as in the
  // engine classes, so RunParams(GeometricRunParams(), num_to_find=2) is built first and then sets
  // num_to_find.
  run.def(py::init([](py::object standard, const py::kwargs& kw) {
            auto p = standard.is_none()
                         ? std::make_unique<R>()
                         : std::make_unique<R>(standard.cast<const vxPliaSubModelRunParams&>());
            applyKeywords(py::cast(p.get(), py::return_value_policy::reference), kw);
            return p;
          }),
          py::arg("sub_model") = py::none())
      .def_property("num_to_find", py::overload_cast<>(&R::numToFind, py::const_),
                    py::overload_cast<long>(&R::numToFind))
      .def_property("accept_threshold", py::overload_cast<>(&R::acceptThreshold, py::const_),
                    py::overload_cast<double>(&R::acceptThreshold),
                    "Lowest score of a reported result, in [0, 1].")
      .def_property("xy_overlap", py::overload_cast<>(&R::xyOverlap, py::const_),
                    py::overload_cast<double>(&R::xyOverlap))
      .def_property(
          "xy_uncertainty",
          [](const R& p) { return py::make_tuple(p.xUncertainty(), p.yUncertainty()); },
          [](R& p, py::handle v) {
            // Same two-number rule as the sub-model version, but in image client units relative to
            // the start position.
            const auto [x, y] = pairOf(v, "xy_uncertainty");
            p.xyUncertainty(x, y);
          },
          "(x, y): how far, in image client units, the pattern may lie from its start position.")
      .def_property("xy_uncertainty_mode", py::overload_cast<>(&R::xyUncertaintyMode, py::const_),
                    py::overload_cast<AD::XYUncertaintyMode>(&R::xyUncertaintyMode))
      .def_property("final_fit_mode", py::overload_cast<>(&R::finalFitMode, py::const_),
                    py::overload_cast<AD::FinalFitMode>(&R::finalFitMode))
      .def_property("run_strategy", py::overload_cast<>(&R::runStrategy, py::const_),
                    py::overload_cast<AD::RunStrategy>(&R::runStrategy))
      .def_property("run_order_mode", py::overload_cast<>(&R::runOrderMode, py::const_),
                    py::overload_cast<AD::RunOrderMode>(&R::runOrderMode))
      .def_property(
          "run_order", [](const R& p) { return p.runOrder(); },
          [](R& p, py::handle order) {
            // Each item becomes one group: an integer, or anything with __index__, becomes a group
            // of its own, and anything else must cast to a list of integers. For example [0, [1,
            // 2], 3] gives {{0}, {1, 2}, {3}}.
            std::vector<std::vector<long>> groups;
            for (py::handle g : order) {
              if (py::isinstance<py::int_>(g) || py::hasattr(g, "__index__"))
                groups.push_back({g.cast<long>()});
              else
                groups.push_back(g.cast<std::vector<long>>());
            }
            // The whole list of groups is passed to the library in one call.
            p.runOrder(groups);
          },
          "Groups of instance indices in run order; a plain index is a group of its own.")
      .def_property("dof_mode", py::overload_cast<>(&R::dofMode, py::const_),
                    py::overload_cast<AD::DOFMode>(&R::dofMode))
      .def_property("zone_enable", py::overload_cast<>(&R::zoneEnable, py::const_),
                    py::overload_cast<unsigned long>(&R::zoneEnable),
                    "The enabled DOF bits (StandardDOF or AdvancedDOF by dof_mode).")
      .def(
          "zone",
          [](const R& p, AD::StandardDOF d) {
            // The pattern's zones take the pattern's own DOF enumerations, so no sub mapping is
            // needed here.
            return py::make_tuple(p.zoneLowRelStandard(d), p.zoneHighRelStandard(d));
          },
          py::arg("dof"))
      .def(
          "zone",
          [](const R& p, AD::AdvancedDOF d) {
            return py::make_tuple(p.zoneLowRelAdvanced(d), p.zoneHighRelAdvanced(d));
          },
          py::arg("dof"))
      .def(
          "set_zone",
          [](R& p, AD::StandardDOF d, double lo, double hi) { p.zoneRelStandard(d, lo, hi); },
          py::arg("dof"), py::arg("low"), py::arg("high"),
          "The zone of a DOF relative to the start pose (degrees; factor offsets for scales). "
          "Setting a zone does not enable it: see zone_enable.")
      .def(
          "set_zone",
          [](R& p, AD::AdvancedDOF d, double lo, double hi) { p.zoneRelAdvanced(d, lo, hi); },
          py::arg("dof"), py::arg("low"), py::arg("high"))
      .def(
          "zone_overlap", [](const R& p, AD::StandardDOF d) { return p.zoneOverlapStandard(d); },
          py::arg("dof"))
      .def(
          "zone_overlap", [](const R& p, AD::AdvancedDOF d) { return p.zoneOverlapAdvanced(d); },
          py::arg("dof"))
      .def(
          "set_zone_overlap",
          [](R& p, AD::StandardDOF d, double v) { p.zoneOverlapStandard(d, v); }, py::arg("dof"),
          py::arg("overlap"))
      .def(
          "set_zone_overlap",
          [](R& p, AD::AdvancedDOF d, double v) { p.zoneOverlapAdvanced(d, v); }, py::arg("dof"),
          py::arg("overlap"))
      .def("debug_string", &R::toDebugString)
      .def("__eq__", [](const R& a, const R& b) { return a == b; })
      .def("__repr__", [](py::handle p) {
        // The override text goes after the listed properties and before the closing bracket.
        return propertyRepr(p, "RunParams",
                            {"num_to_find", "accept_threshold", "run_strategy", "final_fit_mode",
                             "xy_uncertainty", "dof_mode", "zone_enable", "sub_model"},
                            overridesText(p.cast<const R&>()));
      });
  // Adds sub_model, the per-instance overrides and instance_params, with the sub-model run
  // parameter base as the accepted type.
  bindInstanceParams<decltype(run), vxPliaSubModelRunParams>(run);
  // The archive factory is a default RunParams.
  valueArchiveForms<R>(run, [] { return R(); });

  using T = vxPliaAlignTrainParams;
  py::class_<T> train(m, "TrainParams", R"doc(
How a pattern is trained: the sub-model train parameters, a standard set (correlation unless
given) and per-instance overrides.
)doc");
  train
      .def(py::init([](py::object standard) {
             // Without a standard set, a default TrainParams is built, which the docstring says
             // uses correlation parameters.
             return standard.is_none() ? T() : T(standard.cast<const vxPliaSubModelTrainParams&>());
           }),
           py::arg("sub_model") = py::none())
      .def("debug_string", &T::toDebugString)
      .def("__eq__", [](const T& a, const T& b) { return a == b; })
      .def("__repr__", [](py::handle p) {
        return propertyRepr(p, "TrainParams", {"sub_model"}, overridesText(p.cast<const T&>()));
      });
  // The same per-instance members as RunParams, typed with the sub-model train parameter base.
  bindInstanceParams<decltype(train), vxPliaSubModelTrainParams>(train);
  valueArchiveForms<T>(train, [] { return T(); });
}

}  // namespace

// Each value is read through Python getattr, so computed properties, clones included, show as
// Python sees them. Enumerations are detected by the __members__ attribute of the value's type and
// printed with str, giving Type.NAME rather than repr's longer form; every other value uses repr.
// extra is appended just before the closing bracket.
std::string propertyRepr(py::handle self, const char* cls, std::initializer_list<const char*> names,
                         const std::string& extra) {
  std::string text = std::string("<plialign.") + cls;
  for (const char* name : names) {
    py::object v = self.attr(name);
    const bool isEnum = py::hasattr(py::type::of(v), "__members__");
    text += std::string(" ") + name + "=" + std::string(isEnum ? py::str(v) : py::repr(v));
  }
  return text + extra + ">";
}

// The name is checked on the type, not on the instance, so only names the class defines are
// accepted; an unknown one raises AttributeError naming the class. Keywords are set one by one in
// the given order, so when a later one fails the earlier ones are already set.
void applyKeywords(py::handle self, const py::kwargs& kwargs) {
  for (auto item : kwargs) {
    const std::string name = py::str(item.first);
    if (!py::hasattr(py::type::of(self), name.c_str()))
      throw py::attribute_error(std::string(py::str(py::type::of(self).attr("__name__"))) +
                                " has no property '" + name + "'");
    py::setattr(self, item.first, item.second);
  }
}

// Enumerations first, then the sub-model parameter classes, then RunParams and TrainParams, which
// accept and return the sub-model parameter classes.
void bindParams(py::module_& m) {
  bindEnums(m);
  bindSubModelParams(m);
  bindPatternParams(m);
}

}  // namespace plia_py
