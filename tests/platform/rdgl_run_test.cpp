/*
 * Checks the pattern's run end to end on synthetic scenes. A part is trained, drawn at a known
 * pose with truePose and render, and each run's results are compared with that pose. The tests
 * then change one thing at a time: run parameters, polarity, masks, clutter scoring, training from
 * shapes, degenerate images and the time limit. Most tests share the cached smallScene and
 * trainedPart, so any change in outcome comes from the one setting that differs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>

#include "plialign.h"
#include "rdgl_helpers.h"

namespace {

using namespace rdgltest;

// Three poses of the part are drawn on a noisy ground. Each must be found exactly once, with three
// part points placed within 0.05 pixel and the angle and scale within tight tolerances.
TEST(RdglRun, FindsARotatedScaledPartToSubPixel) {
  vxRdglAlignPattern p;
  p.train(partImage(), 2, nullptr, 0);
  // A fixed seed keeps the noise reproducible. The generator is shared across the cases, so each
  // scene gets its own noise.
  std::mt19937 rng(9);
  // The ground has mean 90 and standard deviation 4.
  std::normal_distribution<double> noise(0.0, 4.0);
  struct Case {
    double angle, scale;
    vxVector<2> centre;
  } cases[] = {
      {23.7, 1.07, {201.3, 148.6}}, {-41.2, 0.86, {150.45, 170.2}}, {3.3, 1.0, {260.8, 120.1}}};
  for (const Case& c : cases) {
    // Failures report the case's angle.
    SCOPED_TRACE(c.angle);
    const vxXform<2> truth = truePose(c.angle, c.scale, c.centre);
    const vxPelBuffer<unsigned char> scene =
        render(400, 300, truth, [&](long, long) { return 90.0 + noise(rng); });
    // The range -45..45 degrees and 0.8..1.25 scale covers every case, from -41.2 to 23.7 degrees
    // and from 0.86 to 1.07 scale.
    const vxRdglAlignRunParams rp = runParams(2, dofs(-45, 45, 0.8, 1.25));
    vxRdglAlignResultSet rs;
    p.run(scene, rp, rs, nullptr, 0);
    ASSERT_EQ(rs.numFound(), 1);
    const vxRdglAlignResult& r = rs[0];
    // Mapping points on the part checks the whole transform where it matters, not its components
    // one by one.
    for (const vxVector<2>& q : {vxVector<2>(20, 35), vxVector<2>(130, 35), vxVector<2>(75, 115)})
      EXPECT_LT(r.pose().mapPoint(q).distance(truth.mapPoint(q)), 0.05) << q;
    // The test expects the angle in dofValues slot 4 and the scale in slot 3.
    EXPECT_NEAR(r.dofValues()[4], c.angle, 0.03);
    EXPECT_NEAR(r.dofValues()[3], c.scale, 0.0005);
    EXPECT_GT(r.coverage(), 0.9);
    EXPECT_LT(r.fitError(), 0.2);
    EXPECT_GT(r.score(), 0.8);
  }
}

// ---- run parameters, polarity, masks and measures on one small scene ----

const PartScene& smallScene() {
  // The function-local static renders the scene once, on the first call, and every later test
  // reuses it. The part sits at 17 degrees and scale 0.6.
  static const PartScene s = partScene(220, 160, truePose(17.0, 0.6, {110.3, 80.7}));
  return s;
}

// The search range of -30..30 degrees and 0.5..0.7 scale contains the small scene's 17 degrees and
// 0.6.
vxRdglAlignRunParams smallParams() { return runParams(2, dofs(-30, 30, 0.5, 0.7)); }

TEST(RdglRun, EachParameterChangesTheOutcome) {
  const PartScene& sc = smallScene();
  const vxRdglAlignPattern& p = trainedPart();
  auto run = [&](const vxRdglAlignRunParams& rp) {
    vxRdglAlignResultSet rs;
    p.run(sc.image, rp, rs, nullptr, 0);
    return rs;
  };
  // This is the reference run; each later variant changes exactly one setting of it.
  const vxRdglAlignResultSet base = run(smallParams());
  ASSERT_EQ(base.numFound(), 1);
  EXPECT_LT(placementError(base[0], sc.truth), 0.05);
  EXPECT_EQ(base[0].dofValues().size(), 5u);  // reserved, then one per DOF of the list
  EXPECT_TRUE(base[0].accepted());

  // Algorithm 1 stops after tracking: still near, not as exact.
  vxRdglAlignRunParams coarse = smallParams();
  coarse.algorithm(1);
  const vxRdglAlignResultSet c = run(coarse);
  ASSERT_EQ(c.numFound(), 1);
  EXPECT_LT(placementError(c[0], sc.truth), 1.5);

  // An angle range that excludes the true angle finds nothing acceptable.
  vxRdglAlignRunParams wrongAngle = smallParams();
  // The range -30..-10 excludes the true 17 degrees.
  wrongAngle.customizeDOFs(dofs(-30, -10, 0.5, 0.7));
  EXPECT_EQ(run(wrongAngle).numFound(), 0);

  // A threshold above the score drops the match.
  vxRdglAlignRunParams strict = smallParams();
  // The threshold is the base score plus 0.01, capped at 1.0.
  strict.acceptThreshold(std::min(1.0, base[0].score() + 0.01));
  EXPECT_EQ(run(strict).numFound(), 0);

  // A contrast threshold above the part's edges leaves nothing to match.
  vxRdglAlignRunParams blind = smallParams();
  blind.contrastThreshold(200.0);
  EXPECT_EQ(run(blind).numFound(), 0);

  // Match information is kept only when asked for.
  EXPECT_TRUE(base[0].matchedPoints().empty());
  vxRdglAlignRunParams info = smallParams();
  info.saveMatchInfo(true);
  const vxRdglAlignResultSet withInfo = run(info);
  ASSERT_EQ(withInfo.numFound(), 1);
  EXPECT_GT(withInfo[0].matchedPoints().size(), 100u);
  vxGraphicList g;
  withInfo[0].drawMatch(g);
  // The test expects drawMatch to add one graphic for the result plus one per matched and one per
  // missing point.
  EXPECT_EQ(g.size(), 1 + withInfo[0].matchedPoints().size() + withInfo[0].missingPoints().size());
}

TEST(RdglRun, NumToFindAndOverlapControlSeveralInstances) {
  // Both instances use scale 0.5 and lie far apart, at different angles.
  const vxXform<2> a = truePose(5.0, 0.5, {60.4, 60.2}), b = truePose(-12.0, 0.5, {170.7, 100.1});
  const vxPelBuffer<unsigned char> two = render(240, 170, a, [&](long x, long y) {
    // The second instance is drawn as the background of the first.
    const vxVector<2> q = b.inverse().mapPoint({double(x), double(y)});
    // The part draws as 200 and the ground as 90, the same levels the first instance is drawn
    // with.
    return inPart(q.x(), q.y()) ? 200.0 : 90.0;
  });
  vxRdglAlignRunParams rp = smallParams();
  // The scale range 0.45..0.55 is narrowed around the 0.5 of both instances.
  rp.customizeDOFs(dofs(-30, 30, 0.45, 0.55));
  // Five are asked for but only two exist, so exactly two must come back, best first.
  rp.numToFind(5);
  vxRdglAlignResultSet rs;
  trainedPart().run(two, rp, rs, nullptr, 0);
  ASSERT_EQ(rs.numFound(), 2);
  EXPECT_GE(rs[0].score(), rs[1].score());
  // The same result set is reused. The expected count of 1 shows the second run replaces the
  // earlier contents rather than appending.
  rp.numToFind(1);
  trainedPart().run(two, rp, rs, nullptr, 0);
  EXPECT_EQ(rs.numFound(), 1);
}

TEST(RdglRun, PolarityIsHonouredUnlessIgnored) {
  // The part drawn dark on a bright ground: every edge reversed.
  const PartScene& sc = smallScene();
  vxPelBuffer<unsigned char> inverted;
  std::array<unsigned char, 256> invert{};
  // The lookup table maps each grey value v to 255 - v, so vfPelMap inverts every pixel.
  for (int v = 0; v < 256; ++v) invert[v] = static_cast<unsigned char>(255 - v);
  vfPelMap(sc.image, inverted, invert);
  vxRdglAlignResultSet rs;
  // The default pattern honours polarity, so reversed edges give no match.
  trainedPart().run(inverted, smallParams(), rs, nullptr, 0);
  EXPECT_EQ(rs.numFound(), 0);

  vxRdglAlignPattern anyPolarity;
  // ignorePolarity is set before train, and the same part image is then trained.
  anyPolarity.ignorePolarity(true);
  anyPolarity.train(partImage(), 2, nullptr, 0);
  anyPolarity.run(inverted, smallParams(), rs, nullptr, 0);
  ASSERT_EQ(rs.numFound(), 1);
  EXPECT_LT(placementError(rs[0], sc.truth), 0.05);
}

TEST(RdglRun, CoverageFollowsTheVisibleOutlineAndMasksAreDontCare) {
  const PartScene& sc = smallScene();
  // Paint over the right half of the part: about half the outline disappears.
  vxPelBuffer<unsigned char> half;
  vfPelCopy(sc.image, half);
  // mid is the image of model point (75, 75). axis is the image direction of the model x axis,
  // from the pose matrix alone with no translation.
  const vxVector<2> mid = sc.truth.mapPoint({75, 75});
  const vxVector<2> axis = sc.truth.matrix() * vxVector<2>(1, 0);
  for (long y = 0; y < half.height(); ++y)
    for (long x = 0; x < half.width(); ++x)
      if ((vxVector<2>(x, y) - mid).dot(axis) > 0) half.pixel(x, y) = 90;
  vxRdglAlignRunParams rp = smallParams();
  // The threshold is lowered so a half-covered part is still accepted, and clutter is left out so
  // the score tracks coverage alone.
  rp.acceptThreshold(0.3);
  rp.scoreUsingClutter(false);
  vxRdglAlignResultSet rs;
  trainedPart().run(half, rp, rs, nullptr, 0);
  ASSERT_EQ(rs.numFound(), 1);
  EXPECT_NEAR(rs[0].coverage(), 0.5, 0.1);
  EXPECT_LT(placementError(rs[0], sc.truth), 0.1);

  // Declaring the painted half don't-care leaves the visible half fully covered.
  vxPelBuffer<unsigned char> mask(half.width(), half.height());
  for (long y = 0; y < mask.height(); ++y)
    for (long x = 0; x < mask.width(); ++x)
      mask.pixel(x, y) = (vxVector<2>(x, y) - mid).dot(axis) > -2 ? 0 : 255;
  trainedPart().run(half, mask, rp, rs, nullptr, 0);
  ASSERT_EQ(rs.numFound(), 1);
  EXPECT_GT(rs[0].coverage(), 0.9);
}

TEST(RdglRun, ClutterLowersTheScoreWhenAskedTo) {
  const PartScene& sc = smallScene();
  // Stripes across the part add edges that no model point explains.
  vxPelBuffer<unsigned char> striped;
  vfPelCopy(sc.image, striped);
  for (long y = 0; y < striped.height(); ++y)
    for (long x = 0; x < striped.width(); ++x)
      if (x % 9 < 2) striped.pixel(x, y) = static_cast<unsigned char>(striped.pixel(x, y) / 2);
  vxRdglAlignRunParams rp = smallParams();
  rp.acceptThreshold(0.2);
  vxRdglAlignResultSet clean, cluttered;
  trainedPart().run(sc.image, rp, clean, nullptr, 0);
  trainedPart().run(striped, rp, cluttered, nullptr, 0);
  ASSERT_EQ(clean.numFound(), 1);
  ASSERT_EQ(cluttered.numFound(), 1);
  EXPECT_LT(clean[0].clutter(), 0.05);
  EXPECT_GT(cluttered[0].clutter(), 0.2);
  // With clutter scoring on by default, the test expects score = coverage × (1 − clutter).
  EXPECT_NEAR(cluttered[0].score(), cluttered[0].coverage() * (1 - cluttered[0].clutter()), 1e-5);
  rp.scoreUsingClutter(false);
  trainedPart().run(striped, rp, cluttered, nullptr, 0);
  ASSERT_EQ(cluttered.numFound(), 1);
  // With clutter scoring off, score equals coverage.
  EXPECT_FLOAT_EQ(cluttered[0].score(), cluttered[0].coverage());
}

TEST(RdglRun, WireframeAndImageModelsAgree) {
  // The part's outline as shapes: plate bright inside, holes and slot dark.
  const std::vector<vx2Wireframe> shapes = {
      vx2Wireframe::rect(vxRect(20, 35, 110, 80)), vx2Wireframe::circle(vxCircle({45, 62}, 12)),
      vx2Wireframe::circle(vxCircle({105, 62}, 12)), vx2Wireframe::rect(vxRect(50, 92, 50, 10))};
  vxRdglAlignPattern synthetic;
  // Each shape gets one polarity: +1 for the plate, -1 for each hole and the slot. The transform
  // is the identity.
  synthetic.train(shapes, {1.0, -1.0, -1.0, -1.0}, vxXform<2>(), 2, nullptr, 0);
  const PartScene& sc = smallScene();
  vxRdglAlignResultSet fromShapes, fromImage;
  synthetic.run(sc.image, smallParams(), fromShapes, nullptr, 0);
  trainedPart().run(sc.image, smallParams(), fromImage, nullptr, 0);
  ASSERT_EQ(fromShapes.numFound(), 1);
  ASSERT_EQ(fromImage.numFound(), 1);
  // (20, 35) and (130, 115) are the plate's opposite corners: 20 + 110 = 130 and 35 + 80 = 115.
  for (const vxVector<2>& q : {vxVector<2>(20, 35), vxVector<2>(130, 115)})
    EXPECT_LT(fromShapes[0].pose().mapPoint(q).distance(fromImage[0].pose().mapPoint(q)), 0.05);
}

TEST(RdglRun, DegenerateImagesFindNothingAndTheTimeLimitHolds) {
  const vxRdglAlignPattern& p = trainedPart();
  vxRdglAlignResultSet rs;
  vxPelBuffer<unsigned char> flat(200, 150);
  // A uniform image of 77 has no gradients at all, so there is nothing to match.
  vfPelSet_U8(flat, 77);
  p.run(flat, smallParams(), rs, nullptr, 0);
  EXPECT_EQ(rs.numFound(), 0);

  // Smaller than the model, and a window of a larger buffer.
  vxPelBuffer<unsigned char> tiny(200, 150);
  // The 12 × 9 window at (90, 60) of a 200 × 150 buffer is smaller than the part.
  tiny.window(vxPelRect(90, 60, 12, 9), false);
  p.run(tiny, smallParams(), rs, nullptr, 0);
  EXPECT_EQ(rs.numFound(), 0);

  {
    // A zero-second limit is already expired inside this block, so the test expects run to throw
    // vxTimeout::Expired.
    vxTimeout::Limit expired(0.0);
    EXPECT_THROW(p.run(smallScene().image, smallParams(), rs, nullptr, 0), vxTimeout::Expired);
  }
}

}  // namespace
