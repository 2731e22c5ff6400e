// The correlation engine's searched ranges are inclusive at their ends: a part lying exactly at a
// zone's end, in a zone of zero width, in a zone that wraps round, or exactly at its start pose
// with no translation uncertainty is found.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cor/corsearch.h"
#include "cor/vxpatcor.h"
#include "cor_helpers.h"

using namespace cortest;

namespace {

constexpr int kW = 48, kH = 40;  // template size

const Pattern& pattern() {
  static const Pattern p(kW, kH, 42);
  return p;
}

// A model trained over the full circle and scales 1 ± 0.3 for `algorithms`.
vx_PatCorModel<unsigned char> trainedModel(unsigned long algorithms) {
  vx_PatCorModel<unsigned char> m;
  m.sample(4, 4);
  vx_PatCorTrainParams tp;
  tp.algorithms(algorithms);
  tp.zoneAllowed(3);
  tp.zoneMaxRange(1, 180.0);
  tp.zoneMaxRange(2, 0.3);
  m.train(buffer(renderTemplate(pattern(), kW, kH)), vxPelBuffer<unsigned char>(), tp, nullptr, 0);
  return m;
}

// The part placed on the pixel grid at angle 0, scale 1: the scene holds the template's own
// pixels.
const Placement kTruth{100.5, 80.5, 0.0, 1.0};

const cv::Mat& scene() {
  static const cv::Mat s = [] {
    cv::Mat m = background(200, 160, 7);
    place(m, pattern(), kW, kH, kTruth);
    return m;
  }();
  return s;
}

struct ZoneCase {
  const char* name;
  unsigned long enable;
  double angleLow, angleHigh, scaleLow, scaleHigh;
};

vx_PatCorResultSet runZone(const vx_PatCorModel<unsigned char>& m, const ZoneCase& c,
                           double accept = 0.5) {
  vx_PatCorRunParams rp;
  rp.zoneEnable(c.enable);
  rp.zoneRel(1, c.angleLow, c.angleHigh);
  rp.zoneRel(2, c.scaleLow, c.scaleHigh);
  rp.acceptThreshold(1, accept);
  rp.acceptThreshold(2, accept);
  vx_PatCorResultSet rs;
  m.run(buffer(scene()), rp, rs, nullptr, 0);
  return rs;
}

vxVector<2> centreOf(const vx_PatCorResult& r) {
  return r.pose.mapPoint(vxVector<2>(0.5 * (kW - 1), 0.5 * (kH - 1)));
}

}  // namespace

// A zone that ends at the truth, has zero width there or wraps round to it finds what a zone
// around the truth finds.
TEST(PatCorRanges, ZonesThatEndAtTheTruthFindWhatAZoneAroundItFinds) {
  const ZoneCase around = {"around the truth", 3, -5.0, 5.0, -0.1, 0.1};
  const ZoneCase cases[] = {
      {"angle zone (0, 0)", 1, 0.0, 0.0, 0.0, 0.0},
      {"angle zone (-5, 0)", 1, -5.0, 0.0, 0.0, 0.0},
      {"angle zone (0, 5)", 1, 0.0, 5.0, 0.0, 0.0},
      {"angle zone wrapping round from 90 to 360", 1, 90.0, 0.0, 0.0, 0.0},
      {"angle zone wrapping round from 0 to 270", 1, 0.0, -90.0, 0.0, 0.0},
      {"angle zone wrapping round from 300 to 370", 1, 300.0, 10.0, 0.0, 0.0},
      {"scale zone (0, 0)", 2, 0.0, 0.0, 0.0, 0.0},
      {"scale zone (-0.1, 0)", 2, 0.0, 0.0, -0.1, 0.0},
      {"scale zone (0, 0.1)", 2, 0.0, 0.0, 0.0, 0.1},
      {"both zones end at the truth", 3, -5.0, 0.0, 0.0, 0.1},
      {"both zones of zero width", 3, 0.0, 0.0, 0.0, 0.0},
  };
  for (unsigned long algorithms : {1UL, 2UL}) {
    const vx_PatCorModel<unsigned char> m = trainedModel(algorithms);
    const vx_PatCorResultSet ref = runZone(m, around);
    ASSERT_EQ(ref.numFound(), 1);
    // Algorithm 1 ends its refinement at grain 2, algorithm 2 at full resolution.
    const double pixels = algorithms == 1 ? 0.1 : 0.01;
    for (const ZoneCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(algorithms));
      const vx_PatCorResultSet rs = runZone(m, c);
      EXPECT_EQ(rs.numFound(), 1);
      if (rs.numFound() != 1) continue;
      const vx_PatCorResult& r = rs.result(0);
      EXPECT_NEAR(r.score, ref.result(0).score, 0.01);
      EXPECT_NEAR(std::remainder(r.angle, 360.0), 0.0, algorithms == 1 ? 0.1 : 0.01);
      EXPECT_NEAR(r.scale, 1.0, algorithms == 1 ? 0.005 : 5e-4);
      EXPECT_NEAR(centreOf(r).x(), kTruth.x, pixels);
      EXPECT_NEAR(centreOf(r).y(), kTruth.y, pixels);
    }
  }
}

TEST(PatCorRanges, ZonesThatStopShortOfTheTruthDoNotFindThePart) {
  const ZoneCase cases[] = {
      {"angle zone (2, 5)", 1, 2.0, 5.0, 0.0, 0.0},
      {"angle zone (-5, -2)", 1, -5.0, -2.0, 0.0, 0.0},
      {"angle zone wrapping round from 10 to 350", 1, 10.0, -10.0, 0.0, 0.0},
      {"scale zone (0.05, 0.1)", 2, 0.0, 0.0, 0.05, 0.1},
      {"scale zone (-0.1, -0.05)", 2, 0.0, 0.0, -0.1, -0.05},
  };
  for (unsigned long algorithms : {1UL, 2UL}) {
    const vx_PatCorModel<unsigned char> m = trainedModel(algorithms);
    for (const ZoneCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(algorithms));
      EXPECT_EQ(runZone(m, c, 0.9).numFound(), 0);
    }
  }
}

TEST(PatCorRanges, ZeroSizeTranslationWindowFindsThePartAtItsStartPose) {
  for (unsigned long algorithms : {1UL, 2UL}) {
    const vx_PatCorModel<unsigned char> m = trainedModel(algorithms);
    // At the start pose, and half a pixel away from it (outside the window).
    for (double offset : {0.0, 0.5}) {
      SCOPED_TRACE("algorithm " + std::to_string(algorithms) + ", start pose " +
                   std::to_string(offset) + " pixel off");
      vx_PatCorRunParams rp;
      rp.startPose(Placement{kTruth.x + offset, kTruth.y, 0.0, 1.0}.pose(kW, kH),
                   vx_PatCorDefs::eStartPose);
      rp.xyRel(vxVector<2>(0, 0), vxVector<2>(0, 0));
      rp.acceptThreshold(algorithms, 0.9);
      vx_PatCorResultSet rs;
      m.run(buffer(scene()), rp, rs, nullptr, 0);
      if (offset > 0.0) {
        EXPECT_EQ(rs.numFound(), 0);
        continue;
      }
      EXPECT_EQ(rs.numFound(), 1);
      if (rs.numFound() != 1) continue;
      EXPECT_GT(rs.result(0).score, 0.99);
      const double tolerance =
          algorithms == 1 ? 2 * kVxPatCorEndToleranceGrains : kVxPatCorEndTolerance;
      EXPECT_NEAR(centreOf(rs.result(0)).x(), kTruth.x, tolerance);
      EXPECT_NEAR(centreOf(rs.result(0)).y(), kTruth.y, tolerance);
    }
  }
}

// The range test of the final measurement on its own: each end admits a pose within the end
// tolerance and refuses one beyond it.
TEST(PatCorRanges, InRangesAdmitsTheEndsWithinTheEndTolerance) {
  vx_CorSearchPlan plan;
  plan.angleEnabled = true;
  plan.angleLo = -0.1;
  plan.angleHi = 0.0;
  plan.scaleEnabled = true;
  plan.scaleLo = 0.9;
  plan.scaleHi = 1.0;
  plan.bounded = true;
  plan.base = vxVector<2>(50.0, 40.0);
  // A client frame of 2 pixels per unit: the window's tolerance is in pixels.
  plan.m00 = plan.m11 = 2.0;
  plan.radius = 20.0;
  plan.endTolerance = 0.005;
  const double a = 0.005 / 20.0, s = 0.005 / 20.0, p = 0.005;
  struct Case {
    const char* name;
    vx_CorPose pose;
    bool in;
  } cases[] = {
      {"at every end", {50.0, 40.0, 0.0, 1.0}, true},
      {"angle just above its high end", {50.0, 40.0, 0.9 * a, 1.0}, true},
      {"angle beyond its high end", {50.0, 40.0, 1.1 * a, 1.0}, false},
      {"angle just below its low end", {50.0, 40.0, -0.1 - 0.9 * a, 1.0}, true},
      {"angle beyond its low end", {50.0, 40.0, -0.1 - 1.1 * a, 1.0}, false},
      {"angle beyond its low end, wrapped", {50.0, 40.0, kVxTwoPi - 0.1 - 1.1 * a, 1.0}, false},
      {"angle at its high end, wrapped", {50.0, 40.0, kVxTwoPi, 1.0}, true},
      {"scale just above its high end", {50.0, 40.0, 0.0, 1.0 + 0.9 * s}, true},
      {"scale beyond its high end", {50.0, 40.0, 0.0, 1.0 + 1.1 * s}, false},
      {"scale just below its low end", {50.0, 40.0, 0.0, 0.9 - 0.9 * s}, true},
      {"scale beyond its low end", {50.0, 40.0, 0.0, 0.9 - 1.1 * s}, false},
      {"position just off the zero-size window", {50.0 + 0.9 * p, 40.0 - 0.9 * p, 0.0, 1.0}, true},
      {"position off the zero-size window", {50.0, 40.0 + 1.1 * p, 0.0, 1.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vfCorInRanges(plan, c.pose), c.in);
  }
}
