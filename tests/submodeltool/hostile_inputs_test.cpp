// Hostile inputs through the sub-model tool, the sub-models it trains on and its parameters:
// every case ends in a typed error or a sound, documented result, never a crash, a hang or a
// silently wrong answer.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

#include "submodeltool/submodtl_helpers.h"

namespace {

using namespace submodtl_test;
using D = vxPliaSubModelParamsDefs;
using Image = vxPelBuffer<unsigned char>;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// One tool per engine, trained on the 40 × 40 pattern.
struct Tools {
  Tools() {
    vxPliaSubModelCorTrainParams ct;
    ct.coarseGrainLimit(2.0);
    cor.train(vxPliaSubModel(patternImage(), "pattern"), ct, nullptr, 0);
    vxPliaSubModelRdglTrainParams rt;
    rt.algorithms(2);
    rdgl.train(vxPliaSubModel(patternImage(), "pattern"), rt, nullptr, 0);
    corRun.xyUncertainty(6, 6);
    rdglRun.xyUncertainty(6, 6);
    rdglRun.algorithm(vxPliaSubModelRdglDefs::eRidgel);
  }
  vx_SubModelTool cor, rdgl;
  vxPliaSubModelCorRunParams corRun;
  vxPliaSubModelRdglRunParams rdglRun;
};

const Tools& tools() {
  static const Tools t;
  return t;
}

// Runs both engines; `check` sees each engine's outcome. Only a vxException may leave a run.
void runBoth(const Image& image, const vx2XformBase& start,
             const std::function<void(const std::function<void(vx_SubModelResultSet&)>&)>& check) {
  const Tools& t = tools();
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
  const Image image = scene(60, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runBoth(image, c.start, [](const auto& run) {
      vx_SubModelResultSet r;
      EXPECT_THROW(run(r), vxPliaAlignDefs::BadParams);
    });
  }
}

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
      if (std::isnan(v)) {
        EXPECT_FALSE(corTaken || rdglTaken);
      }
      vx_SubModelResultSet r;
      try {
        if (corTaken) t.cor.run(image, shift(61, 39), cp, {}, r, nullptr, 0);
        if (rdglTaken) t.rdgl.run(image, shift(61, 39), rp, {}, r, nullptr, 0);
      } catch (const vxException&) {
      }
    }
  }
}

TEST(HostileInputs, DegenerateAndHugeShapesTrainOrAreRefused) {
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
  vxPliaSubModelRdglTrainParams rt;
  rt.algorithms(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vx_SubModelTool tool;
    try {
      tool.train(vxPliaSubModel(c.shapes(), vx2XformLinear(), "shapes"), rt, nullptr, 0);
    } catch (const vxException& e) {
      EXPECT_FALSE(c.trains) << e.message();
    }
    EXPECT_EQ(tool.isTrained(), c.trains);
  }
}

}  // namespace
