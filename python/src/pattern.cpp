// The pattern and its results. plialign.Pattern holds a trained pattern together with the run
// parameters and start pose it runs with by default (what the command-line tool's model file
// holds); training and running release the GIL, so that Python threads run patterns in parallel.
// Results read like the command-line tool's JSON.
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "description.h"
#include "model_file.h"
#include "pyplia.h"
#include "results_json.h"

namespace plia_py {
namespace {

// A pattern and what it runs with by default. `arrangement` is a snapshot of the trained
// arrangement that result sets share, so that they can name their sub-models after the pattern
// is trained anew. Runs share the lock; training, loading and changing the defaults take it
// alone.
struct Pattern {
  plia_formats::Model model;
  std::shared_ptr<const vxPliaArrangement> arrangement =
      std::make_shared<vxPliaArrangement>(std::vector<vxPliaSubModel>());
  mutable std::shared_mutex lock;

  void adopt(plia_formats::Model m) {
    arrangement = std::make_shared<vxPliaArrangement>(m.pattern.arrangement());
    model = std::move(m);
  }
};

// Runs f under the pattern's lock (shared, or alone with Lock = std::unique_lock) with the GIL
// released, so that a thread waiting for a training to end does not hold up every other Python
// thread; f must not touch Python objects.
template <template <class> class Lock = std::shared_lock, class F>
auto locked(const Pattern& p, F&& f) {
  // The release is declared before the lock, so it is undone last: the lock is dropped before the
  // GIL is taken back. A thread blocked on the lock therefore never holds the GIL, and a thread
  // holding the lock never waits for it.
  py::gil_scoped_release unlocked;
  Lock<std::shared_mutex> hold(p.lock);
  // The result leaves the lock by value. Callers return copies (model.run, startPose, serialized
  // bytes), so nothing read under the lock is used after it is dropped.
  return f();
}

// One run's results. Both pointers are shared, so every Result and SubModelResult taken from the
// set keeps the results and the arrangement alive after the Python ResultSet is gone.
// `arrangement` is the pattern's snapshot at the time of the run.
struct ResultSet {
  std::shared_ptr<const vxPliaAlignResultSet> set;
  std::shared_ptr<const vxPliaArrangement> arrangement;
};

// Holds a copy of its ResultSet and an index into its results. get() indexes again on each call;
// callers only build it with an index already checked against results().size().
struct Result {
  ResultSet owner;
  std::size_t index;
  const vxPliaAlignResult& get() const { return owner.set->results()[index]; }
};

// k indexes both subModelResults() and positionIndices() of the owning result. instance() is the
// arrangement instance that the k-th sub-model result belongs to.
struct SubModelResult {
  Result owner;
  std::size_t k;
  const vxPliaSubModelResult& get() const { return *owner.get().subModelResults()[k]; }
  long instance() const { return owner.get().positionIndices()[k]; }
};

// Inverse of poseTuple: the order is a00, a01, a10, a11, tx, ty, so the identity with no shift is
// (1, 0, 0, 1, 0, 0). A tuple of any other length is rejected before any element is read.
vx2XformLinear poseFromTuple(const py::tuple& t) {
  if (t.size() != 6) throw py::value_error("Pattern: a pickled start pose has six numbers");
  return vx2XformLinear(vxMatrix<2>(t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>(),
                                    t[3].cast<double>()),
                        vxVector<2>(t[4].cast<double>(), t[5].cast<double>()));
}

// Flattens a linear pose into six floats for pickling, row by row and then the translation.
py::tuple poseTuple(const vx2XformLinear& x) {
  const vxMatrix<2>& a = x.matrix();
  return py::make_tuple(a.element(0, 0), a.element(0, 1), a.element(1, 0), a.element(1, 1),
                        x.trans().x(), x.trans().y());
}

// Accepts whatever toXform accepts but rejects non-linear transforms, since a pattern's stored
// start pose is a vx2XformLinear. The result comes from linearXform at the origin point.
vx2XformLinear linearOf(py::handle x, const char* what) {
  const XformHandle h = toXform(x, what);
  if (!h->isLinear()) throw py::value_error(std::string(what) + ": expected a linear transform");
  return h->linearXform(vxVector<2>());
}

// Every Python object is converted before the lock is taken, because the locked section runs
// without the GIL and must not touch Python objects.
ResultSet run(const Pattern& p, py::handle image, py::handle startPose, py::handle fixtures,
              py::handle params, py::handle mask) {
  const Image img = toImage(image, "image");
  std::optional<Image> careMask;
  if (!mask.is_none()) careMask = toImage(mask, "mask");
  // An empty handle means the run takes the pattern's own start pose, chosen inside the lock.
  const XformHandle start = startPose.is_none() ? XformHandle() : toXform(startPose, "start_pose");
  const std::vector<vxVector<2>> fixed = toPoints(fixtures, "fixtures");
  // A copy, so that another thread may change the caller's object while this run reads it.
  std::optional<vxPliaAlignRunParams> given;
  if (!params.is_none()) given = params.cast<const vxPliaAlignRunParams&>();
  // Allocated outside the lock and filled by the pattern's run; shared afterwards by every Result
  // taken from it.
  auto results = std::make_shared<vxPliaAlignResultSet>();
  // The arrangement pointer is read under the same lock as the run, so the names a ResultSet gives
  // come from the training that produced its results. A later train swaps p.arrangement but leaves
  // this set's pointer alone.
  auto arrangement = locked(p, [&] {
    // Defaults are read under the lock because the start_pose and run_params setters change them
    // under the exclusive lock.
    const vx2XformBase& s = start ? *start : p.model.startPose;
    const vxPliaAlignRunParams& r = given ? *given : p.model.run;
    // With a mask, the overload taking the care buffer is used; otherwise the whole image is
    // searched.
    if (careMask)
      p.model.pattern.run(img.buffer, careMask->buffer, s, fixed, r, *results);
    else
      p.model.pattern.run(img.buffer, s, fixed, r, *results);
    return p.arrangement;
  });
  return ResultSet{results, arrangement};
}

void train(Pattern& p, const vxPliaArrangement& arrangement, py::handle trainParams,
           py::handle runParams, py::handle startPose) {
  // The arrangement is copied while the GIL is held, so the caller's object can change afterwards
  // without affecting the training or the snapshot.
  auto snapshot = std::make_shared<vxPliaArrangement>(arrangement);
  // Without train params a default-constructed TrainParams is used; both parameter objects are
  // copied here rather than referenced inside the lock.
  const vxPliaAlignTrainParams tp = trainParams.is_none()
                                        ? vxPliaAlignTrainParams()
                                        : trainParams.cast<const vxPliaAlignTrainParams&>();
  std::optional<vxPliaAlignRunParams> rp;
  if (!runParams.is_none()) rp = runParams.cast<const vxPliaAlignRunParams&>();
  std::optional<vx2XformLinear> start;
  // The start pose must be linear because it is stored in the model as vx2XformLinear.
  if (!startPose.is_none()) start = linearOf(startPose, "start_pose");
  locked<std::unique_lock>(p, [&] {
    // If training throws, the exception leaves through locked before the assignments below. The
    // arrangement snapshot, run parameters and start pose then keep their old values.
    p.model.pattern.train(*snapshot, tp);
    // Swapped only after a successful training, so result sets from earlier runs keep naming
    // sub-models after the arrangement they ran with.
    p.arrangement = std::move(snapshot);
    if (rp) p.model.run = *rp;
    if (start) p.model.startPose = *start;
    return 0;
  });
}

std::unique_ptr<Pattern> fromDescription(const plia_formats::Description& d) {
  // The new Pattern is not yet visible to any other thread, so it is filled without taking its
  // lock.
  auto p = std::make_unique<Pattern>();
  py::gil_scoped_release unlocked;
  plia_formats::Model m;
  // Training is the slow step and runs with the GIL released; the GIL is taken back when
  // `unlocked` is destroyed at return.
  m.pattern.train(d.arrangement, d.train);
  m.run = d.run;
  m.startPose = d.startPose;
  // adopt builds the arrangement snapshot from the trained pattern before moving the model in.
  p->adopt(std::move(m));
  return p;
}

// `bytes` is already a C++ copy, so it can be parsed with the GIL released.
std::unique_ptr<Pattern> fromModelBytes(const std::string& bytes, const std::string& name) {
  auto p = std::make_unique<Pattern>();
  py::gil_scoped_release unlocked;
  p->adopt(plia_formats::modelFromBytes(bytes, name));
  return p;
}

// Maps an arrangement instance index to the sub-model it is an instance of.
const vxPliaSubModel& subModelOf(const vxPliaArrangement& a, long instance) {
  return vxPliaArrangementHelper::instanceSubModel(a, instance);
}

// Builds a one-line summary such as "<plialign.Result found score=… at (x, y) angle=… scale=…, N
// sub-models>". The angle is converted to degrees before formatting.
std::string resultRepr(const Result& r) {
  const vxPliaAlignResult& x = r.get();
  // The pose is reduced to its linear form at the origin, so translation, rotation and scale can
  // be read from it.
  const vx2XformLinear l = x.pose().linearXform(vxVector<2>());
  return std::string("<plialign.Result ") + (x.found() ? "found" : "not found") +
         " score=" + formatNumber(x.score(), 4) + " at (" + formatNumber(l.trans().x(), 7) + ", " +
         formatNumber(l.trans().y(), 7) +
         ") angle=" + formatNumber(vxDegree(l.matrix().rotation()).toDouble(), 4) +
         " scale=" + formatNumber(l.matrix().scale(), 5) + ", " +
         std::to_string(x.subModelResults().size()) + " sub-models>";
}

// Registers the three result types. Each holds shared pointers back to its set, so Python may keep
// any of them longer than the others.
void bindResults(py::module_& m) {
  py::class_<SubModelResult>(m, "SubModelResult", "Where one instance of a sub-model was found.")
      .def_property_readonly("instance", &SubModelResult::instance)
      .def_property_readonly("name",
                             [](const SubModelResult& s) {
                               // Names come from the run's arrangement snapshot, not the pattern's
                               // current one, so they stay correct after the pattern is retrained.
                               return subModelOf(*s.owner.owner.arrangement, s.instance()).name();
                             })
      .def_property_readonly("score", [](const SubModelResult& s) { return s.get().score(); })
      .def_property_readonly("accepted", [](const SubModelResult& s) { return s.get().accepted(); })
      .def_property_readonly(
          "pose", [](const SubModelResult& s) { return xformObject(s.get().pose().clone()); },
          "Sub-model client coordinates to run-image client coordinates.")
      .def_property_readonly("arrangement_from_sub_model",
                             [](const SubModelResult& s) {
                               // The transform is cloned so that the Python object owns its own
                               // copy, independent of the result set.
                               return xformObject(s.get().arrangementFromSubModel().clone());
                             })
      .def_property_readonly("location",
                             [](const SubModelResult& s) {
                               const vxVector<2> p = s.get().location();
                               return py::make_tuple(p.x(), p.y());
                             })
      .def_property_readonly("image_region",
                             [](const SubModelResult& s) {
                               // Returned as (x, y, width, height) in pixels of the run image.
                               const vxPelRect& r = s.get().imageRegion();
                               return py::make_tuple(r.x(), r.y(), r.width(), r.height());
                             })
      .def(
          "to_dict",
          [](const SubModelResult& s) {
            // Builds the JSON of the whole owning result and returns element k of its subModels
            // array.
            return jsonToPython(plia_formats::resultJson(
                s.owner.get(), *s.owner.owner.arrangement)["subModels"][s.k]);
          },
          "{instance, name, score, pose} as the command-line tool writes it.")
      .def("debug_string", [](const SubModelResult& s) { return s.get().toDebugString(); })
      .def("__repr__", [](const SubModelResult& s) {
        const vxVector<2> p = s.get().location();
        return "<plialign.SubModelResult instance " + std::to_string(s.instance()) +
               " score=" + formatNumber(s.get().score(), 4) + " at (" + formatNumber(p.x(), 7) +
               ", " + formatNumber(p.y(), 7) + ")>";
      });

  // Each property goes through get(), which reads from the shared result set on every access.
  py::class_<Result>(m, "Result", "One place where the pattern was found.")
      .def_property_readonly(
          "found", [](const Result& r) { return r.get().found(); },
          "False when the result misses a required sub-model.")
      .def_property_readonly("score", [](const Result& r) { return r.get().score(); })
      .def_property_readonly(
          "pose", [](const Result& r) { return xformObject(r.get().pose().clone()); },
          "The arrangement's origin frame to run-image client coordinates.")
      .def_property_readonly("location",
                             [](const Result& r) {
                               const vxVector<2> p = r.get().location();
                               return py::make_tuple(p.x(), p.y());
                             })
      .def_property_readonly(
          "messages",
          [](const Result& r) {
            py::list out;
            // infoIds and infoStrings are read in parallel, bounded by the size of infoStrings.
            for (std::size_t k = 0; k < r.get().infoStrings().size(); ++k)
              out.append(py::make_tuple(r.get().infoIds()[k], r.get().infoStrings()[k]));
            return out;
          },
          "[(id, text)] about the result.")
      .def_property_readonly("fit_rms", [](const Result& r) { return r.get().fitRms(); })
      .def_property_readonly(
          "residuals", [](const Result& r) { return r.get().fitResiduals(); },
          "{instance: distance} between the fitted pose's and the found sub-model's centre.")
      .def_property_readonly("sub_models",
                             [](const Result& r) {
                               // Each SubModelResult copies this Result, and with it the shared
                               // pointers, so the list stays valid on its own.
                               std::vector<SubModelResult> out;
                               for (std::size_t k = 0; k < r.get().subModelResults().size(); ++k)
                                 out.push_back(SubModelResult{r, k});
                               return out;
                             })
      .def(
          "to_dict",
          [](const Result& r) {
            // The JSON uses the arrangement snapshot of the run for sub-model names.
            return jsonToPython(plia_formats::resultJson(r.get(), *r.owner.arrangement));
          },
          "The result as the command-line tool writes it: found, score, pose, messages, fitRms, "
          "residuals, subModels.")
      .def("debug_string", [](const Result& r) { return r.get().toDebugString(); })
      .def("__repr__", resultRepr);

  py::class_<ResultSet>(m, "ResultSet", "The results of one run, found ones first, best first.")
      .def("__len__", [](const ResultSet& s) { return s.set->results().size(); })
      .def("__getitem__",
           [](const ResultSet& s, long k) {
             // Python-style indexing: with 3 results, k = -1 gives 2; k = -4 becomes -1 and k = 3
             // stays 3, and both raise IndexError.
             const long n = static_cast<long>(s.set->results().size());
             if (k < 0) k += n;
             if (k < 0 || k >= n) throw py::index_error("result index out of range");
             return Result{s, static_cast<std::size_t>(k)};
           })
      .def("__iter__",
           [](const ResultSet& s) {
             py::list all;
             // Every Result is built up front into a list, and iteration runs over that list.
             for (std::size_t k = 0; k < s.set->results().size(); ++k) all.append(Result{s, k});
             return py::iter(all);
           })
      .def_property_readonly(
          "time", [](const ResultSet& s) { return s.set->time(); },
          "Seconds the search took (before the final fit).")
      .def_property_readonly("num_found", [](const ResultSet& s) { return s.set->numFound(); })
      .def_property_readonly("start_pose",
                             [](const ResultSet& s) -> py::object {
                               // A run started without an explicit pose reports a null start pose,
                               // which Python sees as None.
                               if (s.set->startPose().isNull()) return py::none();
                               return xformObject(s.set->startPose());
                             })
      .def(
          "to_dicts",
          [](const ResultSet& s) {
            py::list out;
            for (const vxPliaAlignResult& r : s.set->results())
              out.append(jsonToPython(plia_formats::resultJson(r, *s.arrangement)));
            return out;
          },
          "Every result as Result.to_dict gives it.")
      .def("debug_string", [](const ResultSet& s) { return s.set->toDebugString(); })
      .def("__repr__", [](const ResultSet& s) {
        // time() is in seconds; multiplying by 1000 shows milliseconds, so 0.0123 s prints as
        // about 12.3 ms.
        return "<plialign.ResultSet " + std::to_string(s.set->results().size()) + " results, " +
               std::to_string(s.set->numFound()) + " found, " +
               formatNumber(s.set->time() * 1000, 4) + " ms>";
      });
}

// Exposes a parsed description as read-only properties and a 4-tuple, and adds the module-level
// loader.
void bindDescription(py::module_& m) {
  py::class_<plia_formats::Description>(m, "Description", R"doc(
What an arrangement description (the command-line tool's JSON format) says: the arrangement, the
train and run parameters and the start pose.
)doc")
      .def_property_readonly("arrangement",
                             [](const plia_formats::Description& d) { return d.arrangement; })
      .def_property_readonly("train_params",
                             [](const plia_formats::Description& d) { return d.train; })
      .def_property_readonly("run_params", [](const plia_formats::Description& d) { return d.run; })
      .def_property_readonly("start_pose",
                             [](const plia_formats::Description& d) {
                               // Each access wraps a fresh copy of the stored linear pose.
                               return xformObject(XformHandle(new vx2XformLinear(d.startPose)));
                             })
      .def("__iter__",
           [](const plia_formats::Description& d) {
             // Iterating yields four values in this order, so `arrangement, train, run, start = d`
             // unpacks a description.
             return py::iter(
                 py::make_tuple(d.arrangement, d.train, d.run,
                                xformObject(XformHandle(new vx2XformLinear(d.startPose)))));
           })
      .def("__repr__", [](const plia_formats::Description& d) {
        // Sub-models and instances are counted separately: one sub-model may appear as several
        // instances.
        return "<plialign.Description " + std::to_string(d.arrangement.subModels().size()) +
               " sub-models, " + std::to_string(d.arrangement.subModelIndices().size()) +
               " instances>";
      });
  m.def(
      "load_description",
      [](const std::string& path) {
        // The file is read and parsed without the GIL. The returned Description is converted to a
        // Python object after `unlocked` is destroyed and the GIL is held again.
        py::gil_scoped_release unlocked;
        return plia_formats::readDescription(path);
      },
      py::arg("path"),
      "Reads an arrangement description; unpacks as (arrangement, train_params, run_params, "
      "start_pose). InputError names the file and the field of any error.");
}

}  // namespace

// Converts a JSON value recursively into plain Python objects: dicts, lists, str, int, float, bool
// and None.
py::object jsonToPython(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return py::none();
    case nlohmann::json::value_t::boolean:
      return py::bool_(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      // Signed and unsigned integers are read separately, so an unsigned value above the signed
      // range keeps its value in Python.
      return py::int_(j.get<long long>());
    case nlohmann::json::value_t::number_unsigned:
      return py::int_(j.get<unsigned long long>());
    case nlohmann::json::value_t::number_float:
      return py::float_(j.get<double>());
    case nlohmann::json::value_t::string:
      return py::str(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      py::list out;
      // Arrays recurse element by element, keeping their order.
      for (const nlohmann::json& e : j) out.append(jsonToPython(e));
      return out;
    }
    case nlohmann::json::value_t::object: {
      py::dict out;
      // Object keys are inserted in the json object's iteration order.
      for (auto it = j.begin(); it != j.end(); ++it)
        out[py::str(it.key())] = jsonToPython(it.value());
      return out;
    }
    // Any other JSON type, such as binary or discarded values, becomes None.
    default:
      return py::none();
  }
}

void bindPattern(py::module_& m) {
  // The result and description classes are registered first, so pybind11 can name them in the
  // signatures of Pattern's methods.
  bindResults(m);
  bindDescription(m);
  py::class_<Pattern>(m, "Pattern", R"doc(
A flexible pattern: trained from an arrangement, then run on 8-bit images. It keeps the run
parameters and start pose it runs with when a run does not give its own (defaults: RunParams()
and the identity; a pattern from a description or a model file has the description's).

train and run release the GIL: one pattern may be run from several Python threads at once, in
parallel. Pickling keeps everything (reading it back retrains the search engines); to_bytes()
gives the command-line tool's model file.
)doc")
      .def(py::init([]() { return std::make_unique<Pattern>(); }))
      .def_static(
          "from_description",
          [](const std::string& path) {
            // The description is read without the GIL; fromDescription then releases it again for
            // training.
            plia_formats::Description d;
            {
              py::gil_scoped_release unlocked;
              d = plia_formats::readDescription(path);
            }
            return fromDescription(d);
          },
          py::arg("path"),
          "A pattern trained from an arrangement description, with its run parameters and start "
          "pose.")
      .def_static(
          "from_bytes",
          [](const py::bytes& b, const std::string& name) {
            // The Python bytes are copied into a std::string while the GIL is held; parsing
            // happens later without it.
            return fromModelBytes(std::string(b), name);
          },
          py::arg("data"), py::arg("name") = "model",
          "A pattern from the bytes of a model file (as to_bytes and `plia train` write).")
      .def_static(
          "load",
          [](const std::string& path) {
            std::string bytes;
            {
              py::gil_scoped_release unlocked;
              // The file size is capped at kMaxModelBytes while reading; the path then serves as
              // the model's name.
              bytes = plia_formats::readFile(path, plia_formats::kMaxModelBytes);
            }
            return fromModelBytes(bytes, path);
          },
          py::arg("path"), "A pattern from a model file.")
      .def(
          "to_bytes",
          [](const Pattern& p) {
            // Serialized under the shared lock, so a concurrent training cannot change the model
            // mid-write. The Python bytes object is built only after the GIL is back.
            return py::bytes(locked(p, [&] { return plia_formats::modelBytes(p.model); }));
          },
          "The model file's bytes: the pattern, its run parameters and start pose.")
      .def(
          "save",
          [](const Pattern& p, const std::string& path) {
            // Serializing takes the lock; writing the file below takes neither the lock nor the
            // GIL.
            const std::string bytes = locked(p, [&] { return plia_formats::modelBytes(p.model); });
            py::gil_scoped_release unlocked;
            plia_formats::writeFileAtomically(path, bytes);
          },
          py::arg("path"), "Writes the model file (see to_bytes).")
      .def("train", train, py::arg("arrangement"), py::arg("train_params") = py::none(),
           py::arg("run_params") = py::none(), py::arg("start_pose") = py::none(),
           "Trains from the arrangement (TrainParams() when none are given); run_params and "
           "start_pose, when given, become the defaults of later runs. A training that fails "
           "leaves the pattern untrained.")
      .def(
          "retrain",
          [](Pattern& p, const vxPliaArrangement& a) {
            // Copied before the exclusive lock, as in train. On success the snapshot replaces the
            // one that new result sets will share.
            auto snapshot = std::make_shared<vxPliaArrangement>(a);
            locked<std::unique_lock>(p, [&] {
              p.model.pattern.retrain(*snapshot);
              p.arrangement = std::move(snapshot);
              return 0;
            });
          },
          py::arg("arrangement"),
          "Moves the instances without retraining the sub-models when the arrangement differs "
          "only in its positions; trains anew otherwise.")
      .def("untrain",
           [](Pattern& p) {
             // Takes the exclusive lock like training. The arrangement snapshot is left as it was,
             // so existing and new result sets keep their names.
             locked<std::unique_lock>(p, [&] {
               p.model.pattern.untrain();
               return 0;
             });
           })
      .def("run", run, py::arg("image"), py::arg("start_pose") = py::none(),
           py::arg("fixtures") = py::tuple(), py::arg("params") = py::none(),
           py::arg("mask") = py::none(), R"doc(
Finds the pattern in an 8-bit image (an Image or a 2-D uint8 array, viewed without a copy when
possible). start_pose maps the arrangement's origin frame into the image (the pattern's default
when omitted); fixtures are points of that frame from which the allowed distortion grows;
params overrides the pattern's run parameters; mask pixels >= 128 mark where to search.
)doc")
      .def_property_readonly("is_trained",
                             [](const Pattern& p) { return p.model.pattern.isTrained(); })
      .def_property_readonly(
          "arrangement",
          [](const Pattern& p) { return locked(p, [&] { return p.model.pattern.arrangement(); }); },
          "The arrangement of the last training (a copy).")
      .def_property(
          "run_params", [](const Pattern& p) { return locked(p, [&] { return p.model.run; }); },
          [](Pattern& p, const vxPliaAlignRunParams& r) {
            // The copy is made while the GIL is held, so the locked section reads no Python-owned
            // object.
            const vxPliaAlignRunParams copy = r;
            locked<std::unique_lock>(p, [&] {
              p.model.run = copy;
              return 0;
            });
          },
          "The run parameters of runs that give none (a copy: change it, then assign it back).")
      .def_property(
          "start_pose",
          [](const Pattern& p) {
            // Copied under the shared lock; the Python transform object is built afterwards, with
            // the GIL held.
            const vx2XformLinear start = locked(p, [&] { return p.model.startPose; });
            return xformObject(XformHandle(new vx2XformLinear(start)));
          },
          [](Pattern& p, py::handle x) {
            // Converted and checked for linearity before the lock is taken, so a bad value leaves
            // the pattern unchanged.
            const vx2XformLinear l = linearOf(x, "start_pose");
            locked<std::unique_lock>(p, [&] {
              p.model.startPose = l;
              return 0;
            });
          },
          "The start pose of runs that give none (a linear transform).")
      .def_property(
          "max_recursion_depth",
          [](const Pattern& p) {
            return vxPliaAlignPatternHelper::maxRecursionDepth(p.model.pattern);
          },
          [](Pattern& p, long depth) {
            // Changed under the exclusive lock, so no run sees the depth change partway through.
            locked<std::unique_lock>(p, [&] {
              vxPliaAlignPatternHelper::maxRecursionDepth(p.model.pattern, depth);
              return 0;
            });
          },
          "How much deeper than the run order the locally fixtured strategy may recurse.")
      .def("__eq__",
           [](const Pattern& a, const Pattern& b) {
             // Comparing a pattern with itself returns at once, which avoids taking the same
             // shared lock twice from one thread.
             if (&a == &b) return true;
             // One lock at a time: two threads comparing a with b and b with a cannot wait for
             // each other. b is read from a copy.
             const plia_formats::Model other = locked(b, [&] { return b.model; });
             // a's own model is compared under its shared lock: the pattern, the run parameters
             // and the start pose must all be equal.
             return locked(a, [&] {
               return a.model.pattern == other.pattern && a.model.run == other.run &&
                      a.model.startPose == other.startPose;
             });
           })
      .def("__repr__",
           [](const Pattern& p) {
             // The arrangement is read by reference, so it is used only inside the lock.
             return locked(p, [&] {
               const vxPliaArrangement& a = p.model.pattern.arrangement();
               return std::string("<plialign.Pattern ") +
                      (p.model.pattern.isTrained() ? "trained" : "untrained") + ", " +
                      std::to_string(a.subModels().size()) + " sub-models, " +
                      std::to_string(a.subModelIndices().size()) + " instances>";
             });
           })
      .def(
          "to_archive",
          [](const Pattern& p) {
            // Only the pattern is archived; from_archive pairs it with default run parameters and
            // start pose.
            return py::bytes(locked(p, [&] { return archiveString(p.model.pattern); }));
          },
          "The library's archive record of the pattern alone (without the run parameters and "
          "start pose it holds), as the C++ operator || writes it.")
      .def_static(
          "from_archive",
          [](const py::bytes& b) {
            // Copied from the Python bytes while the GIL is held, before parsing without it.
            const std::string bytes(b);
            plia_formats::Model m;
            {
              py::gil_scoped_release unlocked;
              fromBytes(bytes, m.pattern);
            }
            auto p = std::make_unique<Pattern>();
            // adopt takes the arrangement snapshot from the pattern just read.
            p->adopt(std::move(m));
            return p;
          },
          py::arg("data"),
          "The pattern of an archive record (to_archive), with RunParams() and the identity "
          "as its run parameters and start pose; reading it retrains the search engines.")
      .def(py::pickle(
          [](const Pattern& p) {
            // All three parts are copied under one shared lock, so the pickle holds one consistent
            // state even while another thread trains.
            const auto [pattern, run, start] = locked(p, [&] {
              return std::make_tuple(archiveString(p.model.pattern), archiveString(p.model.run),
                                     p.model.startPose);
            });
            // The state is (pattern archive, run-params archive, six-number pose), the layout the
            // unpickler below checks.
            return py::make_tuple(py::bytes(pattern), py::bytes(run), poseTuple(start));
          },
          [](const py::tuple& state) {
            // The number of parts is checked before any part is read.
            if (state.size() != 3) throw py::value_error("Pattern: a pickled state has 3 parts");
            const std::string patternBytes = state[0].cast<std::string>();
            const std::string runBytes = state[1].cast<std::string>();
            plia_formats::Model m;
            // The pose is parsed while the GIL is held because it reads a Python tuple; the byte
            // strings above are already C++ copies.
            m.startPose = poseFromTuple(state[2].cast<py::tuple>());
            {
              py::gil_scoped_release unlocked;
              // Both archives are parsed without the GIL; the new Pattern is not shared yet, so no
              // lock is needed.
              fromBytes(patternBytes, m.pattern);
              fromBytes(runBytes, m.run);
            }
            auto p = std::make_unique<Pattern>();
            p->adopt(std::move(m));
            return p;
          }));
}

}  // namespace plia_py
