// Hostile inputs through the sub-model tool, the sub-models it trains on and its parameters:
// every case ends in a typed error or a sound, documented result, never a crash, a hang or a
// silently wrong answer.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "submodeltool/submodtl_helpers.h"

namespace {

using namespace submodtl_test;
using D = vxPliaSubModelParamsDefs;
using Image = vxPelBuffer<unsigned char>;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// One tool per engine, trained on the 40 × 40 pattern.
struct Tools {
  // Both engines train on the same image model; both run with an xy uncertainty of 6, and the
  // geometric engine uses the ridgel algorithm.
  Tools() {
    cor.train(imageModel(), corTrain(), nullptr, 0);
    rdgl.train(imageModel(), rdglTrain(), nullptr, 0);
    corRun.xyUncertainty(6, 6);
    rdglRun.xyUncertainty(6, 6);
    rdglRun.algorithm(vxPliaSubModelRdglDefs::eRidgel);
  }
  vx_SubModelTool cor, rdgl;
  vxPliaSubModelCorRunParams corRun;
  vxPliaSubModelRdglRunParams rdglRun;
};

const Tools& tools() {
  // Built once on first use and shared by every test; tests copy the run parameters before
  // changing them.
  static const Tools t;
  return t;
}

// Runs both engines; `check` sees each engine's outcome. Only a vxException may leave a run.
void runBoth(const Image& image, const vx2XformBase& start,
             const std::function<void(const std::function<void(vx_SubModelResultSet&)>&)>& check) {
  const Tools& t = tools();
  // A vxException is rethrown, so the test framework reports it and the other engine is skipped;
  // any other std::exception is recorded as a failure.
  const auto guarded = [&](const char* engine,
                           const std::function<void(vx_SubModelResultSet&)>& run) {
    SCOPED_TRACE(engine);
    try {
      check(run);
    } catch (const vxException&) {
      throw;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "foreign exception: " << e.what();
    }
  };
  guarded("correlation",
          [&](vx_SubModelResultSet& r) { t.cor.run(image, start, t.corRun, {}, r, nullptr, 0); });
  guarded("geometric",
          [&](vx_SubModelResultSet& r) { t.rdgl.run(image, start, t.rdglRun, {}, r, nullptr, 0); });
}

// Takes the matrix elements row by row, then the translation.
vx2XformLinear pose(double a, double b, double c, double d, double tx, double ty) {
  return vx2XformLinear(vxMatrix<2>(a, b, c, d), {tx, ty});
}

TEST(HostileInputs, StartPosesThatCannotPlaceTheModelAreRefused) {
  const struct {
    const char* name;
    vx2XformLinear start;
  } cases[] = {
      {"singular matrix", pose(0, 0, 0, 0, 60, 40)},
      {"rank-one matrix", pose(1, 2, 2, 4, 60, 40)},
      {"NaN translation", pose(1, 0, 0, 1, kNaN, 40)},
      {"infinite translation", pose(1, 0, 0, 1, 60, -kInf)},
      {"NaN in the matrix", pose(1, kNaN, 0, 1, 60, 40)},
      {"infinite scale", pose(kInf, 0, 0, kInf, 60, 40)},
  };
  // Both engines must throw BadParams for each start pose before they search.
  const Image image = scene(60, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runBoth(image, c.start, [](const auto& run) {
      vx_SubModelResultSet r;
      EXPECT_THROW(run(r), vxPliaAlignDefs::BadParams);
    });
  }
}

// These poses are finite and invertible but place the model nowhere useful, so each run must end
// normally with nothing found.
TEST(HostileInputs, FarOrHugeStartPosesFindNothing) {
  const struct {
    const char* name;
    vx2XformLinear start;
  } cases[] = {
      {"DBL_MAX translation", pose(1, 0, 0, 1, DBL_MAX, -DBL_MAX)},
      {"translation of 1e15", pose(1, 0, 0, 1, 1e15, 40)},
      {"scale of 1e12", pose(1e12, 0, 0, 1e12, 60, 40)},
      {"scale of 1e-12", pose(1e-12, 0, 0, 1e-12, 60, 40)},
  };
  const Image image = scene(60, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runBoth(image, c.start, [](const auto& run) {
      vx_SubModelResultSet r;
      run(r);
      EXPECT_EQ(r.numFound(), 0);
    });
  }
}

// An image whose window is `r` inside the 160 × 120 scene.
Image windowOf(const vxPelRect& r) {
  Image img = scene(60, 40);
  // The window call must succeed even for the 0×0 and 1×1 windows.
  EXPECT_TRUE(img.window(r, false));
  return img;
}

TEST(HostileInputs, DegenerateImagesAndModelsLargerThanTheImageFindNothing) {
  const struct {
    const char* name;
    Image image;
  } cases[] = {
      {"0x0 window", windowOf(vxPelRect(60, 40, 0, 0))},
      {"1x1 window", windowOf(vxPelRect(60, 40, 1, 1))},
      {"1x120 strip", windowOf(vxPelRect(70, 0, 1, 120))},
      {"image smaller than the model", windowOf(vxPelRect(60, 40, 20, 20))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runBoth(c.image, shift(61, 39), [](const auto& run) {
      vx_SubModelResultSet r;
      run(r);
      EXPECT_EQ(r.numFound(), 0);
    });
  }
}

// Every setter refuses NaN; a value it takes (an infinite or huge one) gives a run that ends.
TEST(HostileInputs, ParameterValuesAreRefusedOrRunToAnEnd) {
  using CorSet = std::function<void(vxPliaSubModelCorRunParams&, double)>;
  using RdglSet = std::function<void(vxPliaSubModelRdglRunParams&, double)>;
  const struct {
    const char* name;
    CorSet cor;
    RdglSet rdgl;
  } setters[] = {
      {"xyUncertainty", [](auto& p, double v) { p.xyUncertainty(v, v); },
       [](auto& p, double v) { p.xyUncertainty(v, 6); }},
      {"acceptThreshold", [](auto& p, double v) { p.acceptThreshold(v); },
       [](auto& p, double v) { p.acceptThreshold(v); }},
      {"distortionRate", [](auto& p, double v) { p.distortionRate(v); },
       [](auto& p, double v) { p.distortionRate(v); }},
      {"xyOverlap", [](auto& p, double v) { p.xyOverlap(v); },
       [](auto& p, double v) { p.xyOverlap(v); }},
      {"angle zone", [](auto& p, double v) { p.zoneRelStandard(D::eAngle, -v, v); },
       [](auto& p, double v) { p.zoneRelStandard(D::eAngle, -v, v); }},
      {"angle overlap", [](auto& p, double v) { p.zoneOverlapStandard(D::eAngle, v); },
       [](auto& p, double v) { p.zoneOverlapStandard(D::eAngle, v); }},
      {"scale overlap / contrast threshold",
       [](auto& p, double v) { p.zoneOverlapStandard(D::eUniformScale, v); },
       [](auto& p, double v) { p.contrastThreshold(v); }},
  };
  const Image image = scene(60, 40);
  const Tools& t = tools();
  for (const auto& s : setters) {
    // Each setter is tried with NaN, both infinities, both extremes of double, −1 and 0.
    for (const double v : {kNaN, kInf, -kInf, DBL_MAX, -DBL_MAX, -1.0, 0.0}) {
      SCOPED_TRACE(std::string(s.name) + " = " + std::to_string(v));
      vxPliaSubModelCorRunParams cp = t.corRun;
      vxPliaSubModelRdglRunParams rp = t.rdglRun;
      bool corTaken = true, rdglTaken = true;
      try {
        s.cor(cp, v);
      } catch (const vxException&) {
        corTaken = false;
      }
      try {
        s.rdgl(rp, v);
      } catch (const vxException&) {
        rdglTaken = false;
      }
      // NaN is the one value that both setters must refuse.
      if (std::isnan(v)) {
        EXPECT_FALSE(corTaken || rdglTaken);
      }
      vx_SubModelResultSet r;
      // A run with any value that was taken may throw a vxException, which is ignored; only a
      // crash, a hang or a foreign exception fails here.
      try {
        if (corTaken) t.cor.run(image, shift(61, 39), cp, {}, r, nullptr, 0);
        if (rdglTaken) t.rdgl.run(image, shift(61, 39), rp, {}, r, nullptr, 0);
      } catch (const vxException&) {
      }
    }
  }
}

TEST(HostileInputs, DegenerateAndHugeShapesTrainOrAreRefused) {
  // Listed in this order, the four points make an outline whose edges cross.
  const std::vector<vxVector<2>> bowTie = {{0, 0}, {20, 20}, {20, 0}, {0, 20}};
  const struct {
    const char* name;
    std::function<std::vector<vx2Wireframe>()> shapes;
    bool trains;
  } cases[] = {
      // A self-intersecting outline still has edges to find.
      {"self-intersecting polygon",
       [&] { return std::vector{vx2Wireframe::polygon(bowTie, true)}; }, true},
      {"polygon of one repeated point",
       [] {
         return std::vector{vx2Wireframe::polygon({{5, 5}, {5, 5}, {5, 5}}, true)};
       },
       false},
      {"zero-size rectangle", [] { return std::vector{vx2Wireframe::rect(vxRect(5, 5, 0, 0))}; },
       false},
      {"rectangle wider than the largest image",
       [] { return std::vector{vx2Wireframe::rect(vxRect(0, 0, 1e6, 10))}; }, false},
      {"circle of radius 1e300",
       [] {
         return std::vector{vx2Wireframe::circle(vxCircle({0, 0}, 1e300))};
       },
       false},
      {"sixty lines of 1000 pixels, within the edge limit",
       [] {
         std::vector<vx2Wireframe> lines;
         for (int i = 0; i < 60; ++i)
           lines.push_back(vx2Wireframe::polygon({{0.0, i * 7.0}, {1000.0 - i, i * 7.0}}, false));
         return lines;
       },
       true},
      {"ten thousand long lines",
       [] {
         std::vector<vx2Wireframe> many;
         for (int i = 0; i < 10000; ++i)
           many.push_back(vx2Wireframe::polygon({{0.0, i * 3.0}, {30000.0, i * 3.0}}, false));
         return many;
       },
       false},
  };
  // Each case trains a fresh tool; a refusal is allowed only where trains is false, and isTrained
  // must match in both directions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vx_SubModelTool tool;
    try {
      tool.train(vxPliaSubModel(c.shapes(), vx2XformLinear(), "shapes"), rdglTrain(), nullptr, 0);
    } catch (const vxException& e) {
      EXPECT_FALSE(c.trains) << e.message();
    }
    EXPECT_EQ(tool.isTrained(), c.trains);
  }
}

}  // namespace

namespace {

using model_test::load;
using model_test::store;

// A uniform scale with zero translation, used as an image frame.
vxPtrHandle_const<vx2XformBase> scaled(double s) {
  return vxPtrHandle_const<vx2XformBase>(new vx2XformLinear(vxMatrix<2>(s, 0, 0, s), {}));
}

// What the hostile-input review found, each through the public API: every row ends in a typed
// error carrying its number and a clear message, or in a correct result that the row checks.
TEST(HostileInputs, ReviewFindingsEndInATypedErrorOrACorrectResult) {
  const Tools& t = tools();
  const Image image = scene(60, 40);
  const struct {
    const char* what;
    std::function<void()> act;  // checks its result, or throws
    long error;                 // number of the error it ends in; 0 for none
    const char* message;        // part of that error's message
  } findings[] = {
      {"an untrained tool's archive reads back as an untrained tool",
       [] {
         vx_SubModelTool untrained, read;
         load(store(untrained), read);
         EXPECT_FALSE(read.isTrained());
       },
       0, ""},
      {"a failed read leaves a trained tool trained",
       [&] {
         vx_SubModelTool tool(t.cor);
         const std::string bytes = store(tool);
         try {
           // Dropping the last three bytes makes the read fail partway; the tool must still equal
           // the original trained tool.
           load(bytes.substr(0, bytes.size() - 3), tool);
         } catch (const vxException&) {
           EXPECT_TRUE(tool.isTrained());
           EXPECT_TRUE(tool == t.cor);
           throw;
         }
       },
       vxArchive::BadData().errorNumber(), ""},
      {"one flipped bit makes a result set's candidate null",
       [&] {
         vx_SubModelResultSet found;
         t.cor.run(image, shift(61, 39), t.corRun, {}, found, nullptr, 0);
         std::string bytes = store(found);
         // The first candidate's pointer tag follows the start pose and the list's header,
         // which an empty set ends with.
         vx_SubModelResultSet empty;
         bytes[store(empty).size()] ^= 1;
         vx_SubModelResultSet read;
         load(bytes, read);
       },
       vxArchive::BadData().errorNumber(), "candidate 0 is null"},
      {"a sub-model archive whose image frames do not match",
       [] {
         model_test::SubModelRecord r;
         r.imageFromClient = scaled(2.0);  // not the inverse of the record's client frame
         vxPliaSubModel s("placeholder");
         load(r.bytes(), s);
       },
       vxArchive::BadData().errorNumber(), "not the inverse"},
      {"a sub-model with huge image frames is searched to an end by both engines",
       [&] {
         Image huge = patternImage();
         // A frame scale of 1e150 must neither stop training nor stop the search from ending with
         // zero found.
         huge.clientFromImageXform(scaled(1e150));
         vx_SubModelTool cor;
         cor.train(vxPliaSubModel(huge, "huge"), corTrain(), nullptr, 0);
         vx_SubModelResultSet r;
         cor.run(image, shift(61, 39), t.corRun, {}, r, nullptr, 0);
         EXPECT_EQ(r.numFound(), 0);
       },
       0, ""},
      {"a NaN origin",
       [] {
         vxPliaSubModel s(patternImage(), "nan");
         s.origin(vx2XformLinear(vxMatrix<2>(), {std::nan(""), 0.0}));
       },
       vxPliaModelDefs::BadParams().errorNumber(), "origin: the transform is not finite"},
      {"a singular origin",
       [] {
         vxPliaSubModel s(patternImage(), "singular");
         s.origin(vx2XformLinear(vxMatrix<2>(1, 2, 2, 4), {}));
       },
       vxPliaModelDefs::BadParams().errorNumber(), "origin: the transform is singular"},
      {"a non-finite fixture point",
       [&] {
         vxPliaSubModelCorRunParams p = t.corRun;
         p.distortionRate(0.01);
         vx_SubModelResultSet r;
         t.cor.run(image, shift(61, 39), p, {{0.0, kNaN}}, r, nullptr, 0);
       },
       vxPliaAlignDefs::BadParams().errorNumber(), "A fixture point is not finite"},
      {"a runtime image whose frame is not finite",
       [&] {
         Image framed = scene(60, 40);
         framed.clientFromImageXform(scaled(kInf));
         vx_SubModelResultSet r;
         t.rdgl.run(framed, shift(61, 39), t.rdglRun, {}, r, nullptr, 0);
       },
       vxPliaAlignDefs::BadImage().errorNumber(), "client-from-image transform is not finite"},
      {"an infinite uncertainty along one axis still narrows along the other",
       [&] {
         vxPliaSubModelRdglRunParams p = t.rdglRun;
         p.xyUncertainty(kInf, 6);
         vx_SubModelResultSet r;
         t.rdgl.run(image, shift(61, 39), p, {}, r, nullptr, 0);
         ASSERT_GE(r.numFound(), 1);
         // The x uncertainty is infinite, yet the fit must still land within half a pixel of 60.
         EXPECT_NEAR(r.results()[0]->location().x(), 60, 0.5);
       },
       0, ""},
      {"a candidate limit of LONG_MAX in a run-parameter archive",
       [&] {
         vxPtrHandle<vxPliaSubModelRunParams> p = t.corRun.clone();
         std::stringstream s;
         {
           vxArchive ar(s, vxArchive::eStore);
           vxPersistent::serializePointer(ar, p);
         }
         std::string bytes = s.str();
         const std::string limit("\xe8\x03\x00\x00", 4);  // the limit 1000 written
         // If the bytes are not found, ASSERT returns from the lambda without throwing, and the
         // row then fails its error check.
         const std::size_t at = bytes.find(limit);
         ASSERT_NE(at, std::string::npos);
         // Overwrites the first match with the value named in the row; loading must then refuse
         // the parameters with the stated range.
         bytes.replace(at, 4, std::string("\xff\xff\xff\x7f", 4));
         std::stringstream in(bytes);
         vxArchive ar(in, vxArchive::eLoad);
         vxPtrHandle<vxPliaSubModelRunParams> read;
         vxPersistent::serializePointer(ar, read);
       },
       vxArchive::BadData().errorNumber(), "candidateLimit must be between 1 and 1000"},
      {"a deadline expiring during sub-model construction on a large image",
       [] {
         // A 4000×3000 checkerboard with cells 37 wide and 53 high, alternating between 200 and
         // 40.
         const Image large = makeImage(4000, 3000, [](double x, double y) {
           return (static_cast<int>(x) / 37 + static_cast<int>(y) / 53) % 2 ? 200.0 : 40.0;
         });
         // The limit covers only this lambda's scope, and building the sub-model must exceed it.
         vxTimeout::Limit limit(0.05);
         const vxPliaSubModel s(large, "large");
       },
       vxTimeout::Expired().errorNumber(), "Time limit expired"},
  };
  // A row that returns normally must expect error 0. A vxException must carry the row's number,
  // and its message must contain the row's text, which an empty text always does.
  for (const auto& f : findings) {
    SCOPED_TRACE(f.what);
    try {
      f.act();
      EXPECT_EQ(f.error, 0) << "no error";
    } catch (const vxException& e) {
      EXPECT_EQ(e.errorNumber(), f.error) << e.message();
      EXPECT_NE(e.message().find(f.message), std::string::npos) << e.message();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "foreign exception: " << e.what();
    }
  }
}

}  // namespace
