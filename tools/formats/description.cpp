/*
 * Turns a parsed JSON arrangement description into a Description: an arrangement of sub-models and
 * their instances, plus train parameters, run parameters and a start pose. parseDescription reads
 * the sub-models first, because instances name them, then builds the arrangement, and only then
 * applies its origin and the train and run settings. Each sub-model comes from exactly one of an
 * image (optionally windowed and masked), a list of weighted shapes, or a blank. Every value is
 * checked against its JsonIn field, and each library call runs inside built, so a vxException is
 * reported at the field that caused it. readDescription adds file reading and takes image paths
 * from the file's folder.
 */
#include "description.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "alignment/alignnames.h"

namespace plia_formats {
namespace {

namespace fs = std::filesystem;
using AlignDefs = vxPliaAlignDefs;
using SubDefs = vxPliaSubModelParamsDefs;

// Runs `build`; a library error becomes an InputError at `where`.
template <class F>
auto built(const JsonIn& where, F&& build) -> decltype(build()) {
  // A vxException from `build` is handed to where.fail, so the reported path is that of the field
  // being built rather than of the whole document.
  try {
    return build();
  } catch (const vxException& e) {
    where.fail(e.what());
  }
}

vxVector<2> point(const JsonIn& p) {
  if (p.size() != 2) p.fail("expected [x, y]");
  return {p.at(std::size_t{0}).number(), p.at(std::size_t{1}).number()};
}

// [low, high] with low <= high.
std::pair<double, double> range(const JsonIn& r) {
  if (r.size() != 2) r.fail("expected [low, high]");
  // Index 0 is low and 1 is high; equal ends, such as [5, 5], pass the check.
  const double lo = r.at(std::size_t{0}).number(), hi = r.at(std::size_t{1}).number();
  if (lo > hi) r.fail("low above high");
  return {lo, hi};
}

// d as a float; a value beyond float's range becomes an infinity of its sign, which a setter
// refuses with its own message (converting it plainly would be undefined).
float toFloat(double d) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // For example, 1e39 exceeds the float maximum of about 3.4e38 and becomes +infinity, and -1e39
  // becomes -infinity; values within range are converted directly.
  if (std::abs(d) > std::numeric_limits<float>::max()) return d > 0.0 ? kInfinity : -kInfinity;
  return static_cast<float>(d);
}

vxRect rect(const JsonIn& r) {
  r.expectObject({"x", "y", "width", "height"});
  const double w = r.at("width").number(), h = r.at("height").number();
  // Zero counts as invalid here, so a degenerate rectangle is refused before vxRect is built; x
  // and y may be any number.
  if (w <= 0.0 || h <= 0.0) r.fail("width and height must be positive");
  return vxRect(r.at("x").number(), r.at("y").number(), w, h);
}

// The value of E whose JSON name (in E's name table) the string `v` is.
template <class E, std::size_t N>
E named(const JsonIn& v, const vx_EnumName<E> (&table)[N]) {
  // Entries whose json is null are skipped, and names and values grow together so that an index
  // means the same entry in both. For a table {A,"a"}, {B,null}, {C,"c"}, names is [a, c], and the
  // string "c" gives index 1, which selects C.
  std::vector<const char*> names;
  std::vector<E> values;
  for (const vx_EnumName<E>& e : table) {
    if (!e.json) continue;
    names.push_back(e.json);
    values.push_back(e.value);
  }
  return values[v.choice(names)];
}

// Where the images of a description come from: its folder and the reader of image files.
struct ImageSource {
  // Both members are references, so an ImageSource must not outlive the folder and the reader it
  // was made from; parseDescription builds one per sub-model call.
  const fs::path& folder;
  const ImageReader& read;
};

vxPelBuffer<unsigned char> image(const JsonIn& file, const ImageSource& source) {
  const fs::path p = fs::path(file.string());
  // An absolute path is used as written. A relative one is joined to the folder, and an empty
  // folder leaves it relative to the working directory. A reader failure becomes an error at the
  // "file" field.
  return built(file,
               [&] { return source.read((p.is_absolute() ? p : source.folder / p).string()); });
}

vxPliaSubModel subModel(const JsonIn& s, const ImageSource& source) {
  s.expectObject({"name", "image", "shapes", "blank", "origin"});
  const std::string name = s.at("name").string();
  // Counting the keys turns both "none" and "two or more" into one error. With "blank" the
  // sub-model stays the name-only one constructed below.
  const int kinds = (s.has("image") ? 1 : 0) + (s.has("shapes") ? 1 : 0) + (s.has("blank") ? 1 : 0);
  if (kinds != 1) s.fail("expected exactly one of \"image\", \"shapes\" and \"blank\"");
  vxPliaSubModel made(name);
  if (s.has("image")) {
    const JsonIn img = s.at("image");
    img.expectObject({"file", "window", "mask"});
    vxPelBuffer<unsigned char> pixels = image(img.at("file"), source);
    if (img.has("window")) {
      const JsonIn w = img.at("window");
      const vxRect r = rect(w);
      // The rectangle's doubles are rounded to whole pixels with lround, so 2.5 becomes 3.
      const vxPelRect window(std::lround(r.origin().x()), std::lround(r.origin().y()),
                             std::lround(r.width()), std::lround(r.height()));
      // The window must lie entirely inside the buffer's own window. For a 100×80 image, a window
      // at x 90 with width 20 intersects only to width 10, which differs from the window and
      // fails.
      if (window.intersect(pixels.window()) != window) w.fail("the window leaves the image");
      pixels.window(window, false);
    }
    if (img.has("mask")) {
      vxPelBuffer<unsigned char> mask = image(img.at("mask"), source);
      // The mask is read whole and must reach at least to the window's far edges. For a window at
      // x 10 with width 50, the mask needs a width of at least 60; it is then cut to the same
      // window so that mask and pixels line up.
      if (mask.width() < pixels.window().x() + pixels.width() ||
          mask.height() < pixels.window().y() + pixels.height())
        img.at("mask").fail("the mask is smaller than the image");
      mask.window(pixels.window(), false);
      made = built(img, [&] { return vxPliaSubModel(pixels, mask, name); });
    } else {
      made = built(img, [&] { return vxPliaSubModel(pixels, name); });
    }
  } else if (s.has("shapes")) {
    const JsonIn list = s.at("shapes");
    std::vector<vx2Wireframe> shapes;
    std::vector<double> weights;
    for (std::size_t k = 0; k < list.size(); ++k) {
      const JsonIn shape = list.at(k);
      shape.expectObject({"circle", "rect", "polygon", "polyline", "weight"});
      // The weight (1.0 when absent) is pushed before the shape kind is checked, so weights[k]
      // always pairs with shapes[k].
      weights.push_back(shape.number("weight", 1.0));
      const int n = (shape.has("circle") ? 1 : 0) + (shape.has("rect") ? 1 : 0) +
                    (shape.has("polygon") ? 1 : 0) + (shape.has("polyline") ? 1 : 0);
      if (n != 1)
        shape.fail("expected exactly one of \"circle\", \"rect\", \"polygon\", \"polyline\"");
      if (shape.has("circle")) {
        const JsonIn c = shape.at("circle");
        c.expectObject({"centre", "radius"});
        const double radius = c.at("radius").number();
        if (radius <= 0.0) c.at("radius").fail("must be positive");
        shapes.push_back(vx2Wireframe::circle(vxCircle(point(c.at("centre")), radius)));
      } else if (shape.has("rect")) {
        shapes.push_back(vx2Wireframe::rect(rect(shape.at("rect"))));
      } else {
        // A "polygon" is closed and a "polyline" is open. Both are read from the same kind of
        // point list.
        const bool closed = shape.has("polygon");
        const JsonIn pts = shape.at(closed ? "polygon" : "polyline");
        std::vector<vxVector<2>> points;
        for (std::size_t i = 0; i < pts.size(); ++i) points.push_back(point(pts.at(i)));
        if (points.size() < 2) pts.fail("expected at least two points");
        shapes.push_back(built(pts, [&] { return vx2Wireframe::polygon(points, closed); }));
      }
    }
    // Every shape is placed with an identity transform, so shape coordinates are used as given.
    made = built(list, [&] { return vxPliaSubModel(shapes, weights, vx2XformLinear(), name); });
  } else if (!s.at("blank").boolean()) {
    s.at("blank").fail("must be true when given");
  }
  if (s.has("origin")) {
    const vx2XformLinear origin = parsePose(s.at("origin"));
    // The origin is set after construction so that it applies to any of the three kinds. A refusal
    // from the setter is reported at "origin".
    built(s.at("origin"), [&] {
      made.origin(origin);
      return 0;
    });
  }
  return made;
}

void zonesAllowed(const JsonIn& z, vxPliaSubModelCorTrainParams& p) {
  z.expectObject({"angle", "scale"});
  // Each bit is set only when its key is present, so an empty "zones" object allows no zone. For
  // the correlation engine, each zone is a single number, its maximum range, not a [low, high]
  // pair.
  unsigned long allowed = 0;
  if (z.has("angle")) {
    allowed |= SubDefs::eAngle;
    p.zoneMaxRangeStandard(SubDefs::eAngle, z.at("angle").number());
  }
  if (z.has("scale")) {
    allowed |= SubDefs::eUniformScale;
    p.zoneMaxRangeStandard(SubDefs::eUniformScale, z.at("scale").number());
  }
  p.zoneAllowed(allowed);
}

vxPtrHandle<vxPliaSubModelTrainParams> trainParams(const JsonIn& t) {
  t.expectObject({"engine", "coarseGrainLimit", "accuracy", "zones", "algorithms", "grainLimits",
                  "ignorePolarity"});
  // The engine defaults to correlation when absent; choice index 1 means "geometric".
  const bool geometric =
      t.has("engine") && t.at("engine").choice({"correlation", "geometric"}) == 1;
  if (!geometric) {
    // Fields of the other engine are refused rather than ignored, so a misplaced field is not lost
    // silently.
    for (const char* f : {"algorithms", "grainLimits", "ignorePolarity"})
      if (t.has(f)) t.at(f).fail("applies to the geometric engine only");
    vxPliaSubModelCorTrainParams p;
    built(t, [&] {
      if (t.has("coarseGrainLimit")) p.coarseGrainLimit(t.at("coarseGrainLimit").number());
      if (t.has("accuracy"))
        p.accuracies(t.at("accuracy").choice({"coarse", "fine"}) == 0
                         ? vxPliaSubModelCorDefs::eCoarseAlign
                         : vxPliaSubModelCorDefs::eFineAlign);
      if (t.has("zones")) zonesAllowed(t.at("zones"), p);
      return 0;
    });
    // A heap copy is returned so that both engines can be handed out through the common base
    // handle.
    return vxPtrHandle<vxPliaSubModelTrainParams>(new vxPliaSubModelCorTrainParams(p));
  }
  for (const char* f : {"coarseGrainLimit", "accuracy", "zones"})
    if (t.has(f)) t.at(f).fail("applies to the correlation engine only");
  vxPliaSubModelRdglTrainParams p;
  built(t, [&] {
    if (t.has("algorithms")) {
      const JsonIn a = t.at("algorithms");
      unsigned long bits = 0;
      // Each "coarse" adds eBrisel and each "fine" adds eRidgel. Repeated names just set the same
      // bit again, and an empty list passes zero bits.
      for (std::size_t k = 0; k < a.size(); ++k)
        bits |= a.at(k).choice({"coarse", "fine"}) == 0 ? vxPliaSubModelRdglDefs::eBrisel
                                                        : vxPliaSubModelRdglDefs::eRidgel;
      p.algorithms(bits);
    }
    if (t.has("grainLimits")) {
      // The pair is read as [coarse, fine] with coarse <= fine and passed to grainLimits fine
      // first. Automatic selection is switched off before the limits are set.
      const auto [coarse, fine] = range(t.at("grainLimits"));
      p.autoSelectGrainLimits(false);
      p.grainLimits(toFloat(fine), toFloat(coarse));
    }
    if (t.has("ignorePolarity")) p.ignorePolarity(t.at("ignorePolarity").boolean());
    return 0;
  });
  return vxPtrHandle<vxPliaSubModelTrainParams>(new vxPliaSubModelRdglTrainParams(p));
}

// Zones {"angle": [lo, hi] degrees, "scale": [lo, hi] relative} on parameters with
// zoneRelStandard and zoneEnable.
template <class P, class Defs>
void zones(const JsonIn& z, P& p) {
  z.expectObject({"angle", "scale"});
  // Unlike zonesAllowed, both zones take [low, high] ranges, for example "angle": [-10, 10]. Only
  // the zones present are enabled.
  unsigned long enabled = 0;
  if (z.has("angle")) {
    const auto [lo, hi] = range(z.at("angle"));
    p.zoneRelStandard(Defs::eAngle, lo, hi);
    enabled |= Defs::eAngle;
  }
  if (z.has("scale")) {
    const auto [lo, hi] = range(z.at("scale"));
    p.zoneRelStandard(Defs::eUniformScale, lo, hi);
    enabled |= Defs::eUniformScale;
  }
  p.zoneEnable(enabled);
}

// Serves both engines' sub-model run parameters. Each setting is applied only when its key is
// present, so absent keys keep the defaults of `p`.
template <class P>
void commonRunParams(const JsonIn& r, P& p) {
  if (r.has("acceptThreshold")) p.acceptThreshold(r.at("acceptThreshold").number());
  if (r.has("uncertainty")) {
    const JsonIn u = r.at("uncertainty");
    if (u.size() != 2) u.fail("expected [x, y]");
    p.xyUncertainty(u.at(std::size_t{0}).number(), u.at(std::size_t{1}).number());
  }
  if (r.has("required")) p.required(r.at("required").boolean());
  if (r.has("useForFinalFit")) p.useForFinalFit(r.at("useForFinalFit").boolean());
  if (r.has("zones")) zones<P, SubDefs>(r.at("zones"), p);
}

vxPtrHandle<vxPliaSubModelRunParams> runParams(const JsonIn& r) {
  r.expectObject({"engine", "acceptThreshold", "uncertainty", "required", "useForFinalFit", "zones",
                  "algorithm", "contrastThreshold"});
  // As in trainParams, the engine defaults to correlation, and geometric-only fields are refused
  // for it.
  const bool geometric =
      r.has("engine") && r.at("engine").choice({"correlation", "geometric"}) == 1;
  if (!geometric) {
    for (const char* f : {"algorithm", "contrastThreshold"})
      if (r.has(f)) r.at(f).fail("applies to the geometric engine only");
    vxPliaSubModelCorRunParams p;
    built(r, [&] {
      commonRunParams(r, p);
      return 0;
    });
    return vxPtrHandle<vxPliaSubModelRunParams>(new vxPliaSubModelCorRunParams(p));
  }
  vxPliaSubModelRdglRunParams p;
  built(r, [&] {
    commonRunParams(r, p);
    if (r.has("algorithm"))
      p.algorithm(r.at("algorithm").choice({"coarse", "fine"}) == 0
                      ? vxPliaSubModelRdglDefs::eBrisel
                      : vxPliaSubModelRdglDefs::eRidgel);
    if (r.has("contrastThreshold")) p.contrastThreshold(r.at("contrastThreshold").number());
    return 0;
  });
  return vxPtrHandle<vxPliaSubModelRunParams>(new vxPliaSubModelRdglRunParams(p));
}

// "overrides": [{"instances": [i, ...], "params": {...}}]: calls apply(instance, params) for
// every instance of every override.
template <class Parse, class Apply>
void overrides(const JsonIn& list, long instances, Parse parse, Apply apply) {
  // Each override's params are parsed once and then applied to every instance it lists. Overrides
  // run in list order, so an instance named twice gets apply called twice, the later one last.
  for (std::size_t k = 0; k < list.size(); ++k) {
    const JsonIn o = list.at(k);
    o.expectObject({"instances", "params"});
    const auto params = parse(o.at("params"));
    const JsonIn ids = o.at("instances");
    if (ids.size() == 0) ids.fail("expected at least one instance");
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const long id = ids.at(i).integer();
      // Instances are indices into the description's instance list. With 3 instances, ids 0 to 2
      // pass and 3 fails.
      if (id < 0 || id >= instances) ids.at(i).fail("no such instance");
      built(ids.at(i), [&] {
        apply(id, *params);
        return 0;
      });
    }
  }
}

}  // namespace

vx2XformLinear parsePose(const JsonIn& pose) {
  pose.expectObject({"x", "y", "angle", "scale", "aspect", "skew"});
  // Scale and aspect default to 1 and must be positive; the others default to 0. For {"angle":
  // 90}, the result has unit scale and aspect, no skew, a 90° rotation converted to radians, and
  // no translation.
  const double scale = pose.number("scale", 1.0), aspect = pose.number("aspect", 1.0);
  if (scale <= 0.0) pose.at("scale").fail("must be positive");
  if (aspect <= 0.0) pose.at("aspect").fail("must be positive");
  return vx2XformLinear(vxMatrix<2>(scale, aspect, vxRadian(vxDegree(pose.number("skew", 0.0))),
                                    vxRadian(vxDegree(pose.number("angle", 0.0)))),
                        vxVector<2>(pose.number("x", 0.0), pose.number("y", 0.0)));
}

Description parseDescription(const nlohmann::json& doc, const fs::path& folder,
                             const ImageReader& readImage) {
  // The root has an empty path, so field errors name paths from the top of the document.
  const JsonIn root(doc, "");
  root.expectObject(
      {"$schema", "version", "subModels", "instances", "origin", "startPose", "train", "run"});
  // The version is required, because at fails on an absent key.
  if (root.at("version").integer() != 1) root.at("version").fail("only version 1 is known");

  const JsonIn subs = root.at("subModels");
  std::vector<vxPliaSubModel> subModels;
  // Sub-models are parsed in document order, and an instance's index is a position in this list.
  for (std::size_t k = 0; k < subs.size(); ++k)
    subModels.push_back(subModel(subs.at(k), {folder, readImage}));

  const JsonIn list = root.at("instances");
  std::vector<long> indices;
  std::vector<vxPtrHandle_const<vx2XformBase>> positions;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const JsonIn inst = list.at(k);
    inst.expectObject({"subModel", "pose"});
    const JsonIn which = inst.at("subModel");
    long index = -1;
    if (inst.at("subModel").string().empty()) which.fail("expected a name");
    const std::string name = which.string();
    // Sub-models are matched by name. The first sub-model with that name wins, so a repeated name
    // can never be reached.
    for (std::size_t s = 0; s < subModels.size() && index < 0; ++s)
      if (subModels[s].name() == name) index = static_cast<long>(s);
    if (index < 0) which.fail("no sub-model named \"" + name + "\"");
    if (index < 0 || index >= static_cast<long>(subModels.size()))
      which.fail("no sub-model " + std::to_string(index));
    indices.push_back(index);
    // Each instance gets its own heap transform, which is the identity when "pose" is absent.
    positions.emplace_back(
        new vx2XformLinear(inst.has("pose") ? parsePose(inst.at("pose")) : vx2XformLinear()));
  }
  Description d;
  // The arrangement is built only after every instance is resolved. A library refusal is reported
  // at "instances".
  d.arrangement = built(list, [&] { return vxPliaArrangement(subModels, indices, positions); });
  if (root.has("origin")) {
    const vx2XformLinear origin = parsePose(root.at("origin"));
    built(root.at("origin"), [&] {
      d.arrangement.origin(origin);
      return 0;
    });
  }
  if (root.has("startPose")) d.startPose = parsePose(root.at("startPose"));
  const long instances = static_cast<long>(indices.size());

  if (root.has("train")) {
    const JsonIn t = root.at("train");
    t.expectObject({"subModel", "overrides"});
    // Assigning d.train replaces the whole object. It must come before the overrides, or it would
    // discard the custom settings they add.
    if (t.has("subModel")) d.train = vxPliaAlignTrainParams(*trainParams(t.at("subModel")));
    if (t.has("overrides")) {
      // trainParams is passed as the parser, so each override's params follow the same rules as
      // "subModel".
      overrides(t.at("overrides"), instances, trainParams,
                [&](long i, const vxPliaSubModelTrainParams& p) { d.train.custom(i, p); });
    }
  }
  if (root.has("run")) {
    const JsonIn r = root.at("run");
    r.expectObject({"strategy", "finalFit", "numToFind", "acceptThreshold", "uncertainty", "zones",
                    "subModel", "overrides"});
    if (r.has("subModel")) d.run = vxPliaAlignRunParams(*runParams(r.at("subModel")));
    // Settings at the arrangement level apply after the base run parameters from "subModel", so
    // the assignment above cannot undo them. Strategy and fit mode come from the library's name
    // tables.
    built(r, [&] {
      if (r.has("strategy")) d.run.runStrategy(named(r.at("strategy"), kVxRunStrategyNames));
      if (r.has("finalFit")) d.run.finalFitMode(named(r.at("finalFit"), kVxFinalFitModeNames));
      if (r.has("numToFind")) d.run.numToFind(r.at("numToFind").integer());
      if (r.has("acceptThreshold")) d.run.acceptThreshold(r.at("acceptThreshold").number());
      if (r.has("uncertainty")) {
        const JsonIn u = r.at("uncertainty");
        if (u.size() != 2) u.fail("expected [x, y]");
        d.run.xyUncertainty(u.at(std::size_t{0}).number(), u.at(std::size_t{1}).number());
      }
      // The zones use the alignment-level Defs, not the sub-model ones that commonRunParams uses.
      if (r.has("zones")) zones<vxPliaAlignRunParams, AlignDefs>(r.at("zones"), d.run);
      return 0;
    });
    // Per-instance run overrides come last, after d.run has its final base value.
    if (r.has("overrides")) {
      overrides(r.at("overrides"), instances, runParams,
                [&](long i, const vxPliaSubModelRunParams& p) { d.run.custom(i, p); });
    }
  }
  return d;
}

Description readDescription(const std::string& path) {
  // The file is read whole in binary mode and then parsed. Its path goes to parseJson as well.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path + ": cannot read the file");
  std::ostringstream text;
  text << in.rdbuf();
  // The folder is the file's parent, so "data/desc.json" resolves "img.png" to "data/img.png".
  // Images are read by the default reader.
  return parseDescription(parseJson(text.str(), path), fs::path(path).parent_path());
}

}  // namespace plia_formats
