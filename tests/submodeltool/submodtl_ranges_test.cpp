// Distortion, widened DOF ranges, regions of interest and the image warp of the sub-model tool.
#include <gtest/gtest.h>

#include <cmath>

#include "submodeltool/submodtl_helpers.h"

namespace {

using namespace submodtl_test;
using D = vxPliaSubModelParamsDefs;

// A 40 × 20 image sub-model (posed rectangle sides 40 and 20, corners sqrt(500) from the centre).
const vxPliaSubModel& wideModel() {
  static const vxPliaSubModel s(
      makeImage(40, 20,
                [](double x, double y) { return x > 12 && x < 28 && y > 5 && y < 15 ? 200 : 50; }),
      "wide");
  return s;
}

vx_SubModelTool trained(const vxPliaSubModel& s, const vxPliaSubModelTrainParams& p) {
  vx_SubModelTool t;
  t.train(s, p, nullptr, 0);
  return t;
}

TEST(SubModelDistortion, ComputedFromNearestFixture) {
  const vx_SubModelTool tool = trained(wideModel(), vxPliaSubModelCorTrainParams());
  const vx2XformLinear pose = shift(100, 50);
  vxPliaSubModelCorRunParams p;
  const std::vector<vxVector<2>> fixtures = {{20 + 60, 10}, {20, 10 - 30}, {300, 300}};
  p.distortionRate(0.1);
  EXPECT_NEAR(tool.computeDistortion(pose, p, fixtures), 3.0, 1e-12);
  EXPECT_EQ(tool.computeDistortion(pose, p, {}), 0.0);
  p.distortionRate(1e-16);
  EXPECT_EQ(tool.computeDistortion(pose, p, fixtures), 0.0);
}

TEST(SubModelDistortion, ValidUpToHalfTheShortestSide) {
  const vx_SubModelTool tool = trained(wideModel(), vxPliaSubModelCorTrainParams());
  const vx2XformLinear pose(vxMatrix<2>(2.0, 1.0, vxRadian(0.0), vxRadian(0.4)), {30, 70});
  const double half = 20.0;  // the short side 20 posed at scale 2, halved
  EXPECT_TRUE(tool.isDistortionValid(half * (1 - 1e-12), wideModel(), pose));
  EXPECT_FALSE(tool.isDistortionValid(half * (1 + 1e-9), wideModel(), pose));
  using Range =
      vxRange (vx_SubModelTool::*)(double, const vxPliaSubModel&, const vx2XformBase&) const;
  for (Range f : {&vx_SubModelTool::rotationRange, &vx_SubModelTool::uScaleRange,
                  &vx_SubModelTool::xScaleRange, &vx_SubModelTool::yScaleRange,
                  &vx_SubModelTool::aspectRange, &vx_SubModelTool::skewRange}) {
    EXPECT_NO_THROW((tool.*f)(half * (1 - 1e-12), wideModel(), pose));
    EXPECT_THROW((tool.*f)(half * 1.001, wideModel(), pose),
                 vxPliaAlignDefs::DistortionRateTooLarge);
  }
}

// Each range end moves the farthest-limited corner by exactly d.
TEST(SubModelDistortion, RangesMoveCornersByTheDistortion) {
  const vx_SubModelTool tool = trained(wideModel(), vxPliaSubModelCorTrainParams());
  const vx2XformLinear pose = shift(10, 10);
  const double d = 2.5;
  const double r = std::sqrt(20.0 * 20.0 + 10.0 * 10.0);
  const vxRange rot = tool.rotationRange(d, wideModel(), pose);
  EXPECT_NEAR(2.0 * r * std::sin(rot.high() / 57.29577951308232 / 2.0), d, 1e-9);
  EXPECT_EQ(rot.low(), -rot.high());
  const vxRange us = tool.uScaleRange(d, wideModel(), pose);
  EXPECT_NEAR(us.low(), (r - d) / r, 1e-12);
  EXPECT_NEAR(us.high(), (r + d) / r, 1e-12);
  const vxRange xs = tool.xScaleRange(d, wideModel(), pose);
  EXPECT_NEAR(xs.low(), (20 - d) / 20, 1e-12);
  const vxRange ys = tool.yScaleRange(d, wideModel(), pose);
  EXPECT_NEAR(ys.high(), (10 + d) / 10, 1e-12);
  EXPECT_EQ(tool.aspectRange(d, wideModel(), pose), ys);
  const vxRange skew = tool.skewRange(d, wideModel(), pose);
  EXPECT_NEAR(skew.low(), std::atan(10 / d) * 57.29577951308232 - 90, 1e-9);
  EXPECT_EQ(skew.high(), -skew.low());
}

TEST(SubModelDistortion, WidensEnabledZonesOnly) {
  const vx_SubModelTool tool = trained(wideModel(), vxPliaSubModelCorTrainParams());
  const vx2XformLinear pose = shift(10, 10);
  const double d = 2.0;
  const vxRange rot = tool.rotationRange(d, wideModel(), pose);
  const vxRange us = tool.uScaleRange(d, wideModel(), pose);

  vxPliaSubModelCorRunParams cor;
  cor.distortionRate(0.5);
  cor.zoneEnable(D::eAngle | D::eUniformScale);
  cor.zoneRelStandard(D::eAngle, -10, 10);
  cor.zoneRelStandard(D::eUniformScale, -0.1, 0.1);
  const vxPtrHandle<vxPliaSubModelRunParams> widened = cor.clone();
  tool.applyDistortionToDOFs(d, pose, cor, widened);
  const auto& w = dynamic_cast<const vxPliaSubModelCorRunParams&>(*widened);
  EXPECT_EQ(w.distortionRate(), 0.0);
  EXPECT_NEAR(w.zoneLowRelStandard(D::eAngle), -10 + rot.low(), 1e-12);
  EXPECT_NEAR(w.zoneHighRelStandard(D::eAngle), 10 + rot.high(), 1e-12);
  EXPECT_NEAR(w.zoneLowRelStandard(D::eUniformScale), 0.9 * us.low() - 1, 1e-12);
  EXPECT_NEAR(w.zoneHighRelStandard(D::eUniformScale), 1.1 * us.high() - 1, 1e-12);

  vxPliaSubModelRdglRunParams rdgl;
  rdgl.dofMode(vxPliaSubModelRdglDefs::eAdvanced);
  rdgl.zoneEnable(D::eSkew);
  rdgl.zoneRelAdvanced(D::eSkew, -3, 3);
  const vxPtrHandle<vxPliaSubModelRunParams> wr = rdgl.clone();
  const vx_SubModelTool rtool = trained(wideModel(), vxPliaSubModelRdglTrainParams());
  rtool.applyDistortionToDOFs(d, pose, rdgl, wr);
  const auto& a = dynamic_cast<const vxPliaSubModelRdglRunParams&>(*wr);
  const vxRange skew = rtool.skewRange(d, wideModel(), pose);
  EXPECT_NEAR(a.zoneLowRelAdvanced(D::eSkew), -3 + skew.low(), 1e-12);
  EXPECT_EQ(a.zoneLowRelAdvanced(D::eRotation), rdgl.zoneLowRelAdvanced(D::eRotation));

  vx_SubModelRdglRunParams custom;
  custom.dofMode(vxPliaSubModelRdglDefs::eCustom);
  const vxPtrHandle<vxPliaSubModelRunParams> wc = custom.clone();
  EXPECT_THROW(rtool.applyDistortionToDOFs(d, pose, custom, wc), vxPliaAlignDefs::WrongDOFMode);
}

// ---- parameter conversion ----

// Run zones name absolute angles (offsets from 0) and scales (factors 1 + offset) relative to the
// start pose; the correlation engine adds its zone to the nominal it was trained with. Whatever
// that nominal, the engine must search the absolute values of the run zone (worked out by hand
// here), and an engine range equal to the trained one must not exceed it.
TEST(SubModelConversion, CorrelationRunZonesReachTheEngineAsTheSameAbsoluteValues) {
  struct Case {
    D::StandardDOF dof;
    double nominal, maxRange, low, high;
    double searchedLow, searchedHigh;  // absolute: low and high (angle), 1 + low and 1 + high
  } cases[] = {
      {D::eUniformScale, 1.0, 0.2, -0.2, 0.2, 0.8, 1.2},
      {D::eUniformScale, 1.3, 0.2, 0.0, 0.4, 1.0, 1.4},
      {D::eUniformScale, 0.7, 0.5, -0.75, -0.1, 0.25, 0.9},
      {D::eUniformScale, 2.0, 0.5, 0.5, 1.2, 1.5, 2.2},
      {D::eAngle, 0.0, 20.0, -20.0, 5.0, -20.0, 5.0},
      {D::eAngle, 30.0, 45.0, -10.0, 10.0, -10.0, 10.0},
      {D::eAngle, -90.0, 10.0, -95.0, -85.0, -95.0, -85.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("DOF " + std::to_string(c.dof) + ", nominal " + std::to_string(c.nominal) +
                 ", zone (" + std::to_string(c.low) + ", " + std::to_string(c.high) + ")");
    vx_SubModelCorTrainParams train;
    train.coarseGrainLimit(2.0);
    train.zoneAllowed(c.dof);
    train.zoneMaxRangeStandard(c.dof, c.maxRange);
    train.zoneNominal(c.dof, c.nominal);
    const vx_SubModelTool tool = trained(imageModel(), train);
    vxPliaSubModelCorRunParams run = corRun(4);
    run.zoneEnable(c.dof);
    run.zoneRelStandard(c.dof, c.low, c.high);
    const vx_PatCorRunParams r = tool.convertParams(run, shift(0, 0));
    EXPECT_NEAR(c.nominal + r.zoneLowRel(c.dof), c.searchedLow, 1e-12);
    EXPECT_NEAR(c.nominal + r.zoneHighRel(c.dof), c.searchedHigh, 1e-12);
    // At the default nominal the zone passes unchanged, so a zone equal to the trained one
    // stays inside it exactly.
    if (c.nominal == (c.dof == D::eAngle ? 0.0 : 1.0)) {
      EXPECT_EQ(r.zoneLowRel(c.dof), c.low);
      EXPECT_EQ(r.zoneHighRel(c.dof), c.high);
    }
  }
}

// A part at scale 1.33 and angle 0 relative to the start pose, searched with scales 1.2 to 1.4
// and angles ±5° by a model trained about nominal scale 1.3 and nominal angle 4°: found at its
// own scale and angle (the engine once searched scales 1.5 to 1.7 and refused the run).
TEST(SubModelConversion, CorrelationFindsThePartWithinTheRunZoneAboutOtherNominals) {
  vx_SubModelCorTrainParams train;
  train.coarseGrainLimit(2.0);
  train.accuracies(vxPliaSubModelCorDefs::eFineAlign);
  train.zoneAllowed(D::eAngle | D::eUniformScale);
  train.zoneMaxRangeStandard(D::eUniformScale, 0.2);
  train.zoneNominal(D::eUniformScale, 1.3);
  train.zoneMaxRangeStandard(D::eAngle, 10.0);
  train.zoneNominal(D::eAngle, 4.0);
  const vx_SubModelTool tool = trained(imageModel(), train);
  constexpr double kScale = 1.33;
  const vxPelBuffer<unsigned char> image = makeImage(
      160, 120, [](double x, double y) { return pattern((x - 50) / kScale, (y - 30) / kScale); });
  vxPliaSubModelCorRunParams run = corRun(6);
  run.zoneEnable(D::eAngle | D::eUniformScale);
  run.zoneRelStandard(D::eUniformScale, 0.2, 0.4);
  run.zoneRelStandard(D::eAngle, -5.0, 5.0);
  vx_SubModelResultSet result;
  tool.run(image, shift(52, 29), run, {}, result, nullptr, 0);
  ASSERT_GE(result.numFound(), 1);
  const auto best = result.results()[0];
  EXPECT_NEAR(best->xScale(), kScale, 0.01);
  EXPECT_NEAR(best->angle().toDouble(), 0.0, 0.3);
  EXPECT_NEAR(best->location().x(), 50, 0.5);
  EXPECT_NEAR(best->location().y(), 30, 0.5);
}

// ---- regions of interest ----

class SubModelRoi : public ::testing::Test {
 protected:
  vxPelBuffer<unsigned char> image_ = makeImage(200, 150, [](double, double) { return 0; });
  vx_SubModelTool tool_;
  vxPelBuffer_const<unsigned char> roi_;

  vxPelRect corRoi(double grain, double xu, double yu, long mode, const vx2XformBase& pose,
                   unsigned long zones = 0) {
    vxPliaSubModelCorTrainParams t;
    t.coarseGrainLimit(grain);
    vxPliaSubModelCorRunParams r;
    r.xyUncertainty(xu, yu);
    r.xyUncertaintyMode(static_cast<D::XYUncertaintyMode>(mode));
    r.zoneEnable(zones);
    tool_.setupROI(image_, t, r, wideModel(), pose, roi_, nullptr, 0);
    return roi_.window();
  }
};

TEST_F(SubModelRoi, NoZonesCoversPosedRectangle) {
  EXPECT_EQ(corRoi(1.0, 0, 0, 1, shift(10.5, 20.25)), vxPelRect(10, 20, 41, 21));
  EXPECT_EQ(corRoi(2.0, 0, 0, 1, shift(10.5, 20.25)), vxPelRect(6, 16, 49, 29));
  EXPECT_EQ(corRoi(1.0, 0, 0, 1, shift(-10, -5)), vxPelRect(0, 0, 30, 15));
}

TEST_F(SubModelRoi, EllipticalAndRectangularGrowEqually) {
  for (unsigned long zones : {0UL, static_cast<unsigned long>(D::eAngle)}) {
    const vxPelRect e = corRoi(1.0, 7, 3, 1, shift(50, 50), zones);
    const vxPelRect r = corRoi(1.0, 7, 3, 2, shift(50, 50), zones);
    EXPECT_EQ(e, r);
  }
  EXPECT_EQ(corRoi(1.0, 7, 3, 2, shift(50, 50)), vxPelRect(43, 47, 54, 26));
}

TEST_F(SubModelRoi, OutsideImageIsEmpty) {
  EXPECT_TRUE(corRoi(2.0, 1, 1, 1, shift(400, 20)).isNull());
  EXPECT_EQ(roi_.width() * roi_.height(), 0);
}

TEST_F(SubModelRoi, RidgelModes) {
  vxPliaSubModelRdglTrainParams t;
  vx_SubModelRdglRunParams custom;
  custom.dofMode(vxPliaSubModelRdglDefs::eCustom);
  tool_.setupROI(image_, t, custom, wideModel(), shift(50, 50), roi_, nullptr, 0);
  EXPECT_EQ(roi_.window(), image_.window());
  // Standard mode, no zones: the posed rectangle grown by twice the coarse grain limit (4).
  vxPliaSubModelRdglRunParams standard;
  tool_.setupROI(image_, t, standard, wideModel(), shift(50, 50), roi_, nullptr, 0);
  EXPECT_EQ(roi_.window(), vxPelRect(42, 42, 56, 36));
  // Advanced mode: a larger upper scale end widens the region, the lower end does not. The zones
  // act about the sub-model's origin, its corner (0, 0): scale 1.5 makes the posed rectangle
  // (50, 50) to (110, 80), grown by 8.
  vxPliaSubModelRdglRunParams advanced;
  advanced.dofMode(vxPliaSubModelRdglDefs::eAdvanced);
  advanced.zoneEnable(D::eScale);
  advanced.zoneRelAdvanced(D::eScale, -0.5, 0.0);
  tool_.setupROI(image_, t, advanced, wideModel(), shift(50, 50), roi_, nullptr, 0);
  EXPECT_EQ(roi_.window(), vxPelRect(42, 42, 56, 36));
  advanced.zoneRelAdvanced(D::eScale, -0.5, 0.5);
  tool_.setupROI(image_, t, advanced, wideModel(), shift(50, 50), roi_, nullptr, 0);
  EXPECT_EQ(roi_.window(), vxPelRect(42, 42, 76, 46));
}

// A whole-turn angle zone sweeps the rectangle about the sub-model's origin, where the engines
// turn it: about the corner origin of the 40 × 20 model the swept circle has the radius of the
// diagonal, sqrt(2000); with the origin moved to the centre, half of it. Both grow by 8 (twice
// the coarse grain limit 4) and are clipped to the image.
TEST_F(SubModelRoi, AngleZonesTurnAboutTheSubModelOrigin) {
  vxPliaSubModel centred = wideModel();
  centred.origin(shift(20, 10));
  struct Case {
    const vxPliaSubModel* model;
    vxPelRect expected;  // floor and ceil of 50 ∓ (radius + 8), clipped
  } cases[] = {
      {&wideModel(), vxPelRect(0, 0, 103, 103)},  // radius 44.72
      {&centred, vxPelRect(19, 19, 62, 62)},      // radius 22.36
  };
  // The same whole turn in the geometric standard and advanced modes and in correlation.
  vxPliaSubModelRdglRunParams standard, advanced;
  standard.zoneEnable(D::eAngle);
  standard.zoneRelStandard(D::eAngle, -180, 180);
  advanced.dofMode(vxPliaSubModelRdglDefs::eAdvanced);
  advanced.zoneEnable(D::eRotation);
  advanced.zoneRelAdvanced(D::eRotation, -180, 180);
  vxPliaSubModelCorTrainParams corTrain;
  corTrain.coarseGrainLimit(4.0);
  vxPliaSubModelCorRunParams cor;
  cor.zoneEnable(D::eAngle);
  cor.zoneRelStandard(D::eAngle, -180, 180);
  for (const Case& c : cases) {
    // The search pose maps the origin to (50, 50).
    const vxPtrHandle<vx2XformBase> searchPose =
        shift(50, 50).composeBase(*c.model->originInverse());
    for (const vxPliaSubModelRdglRunParams* run : {&standard, &advanced}) {
      tool_.setupROI(image_, vxPliaSubModelRdglTrainParams(), *run, *c.model, *searchPose, roi_,
                     nullptr, 0);
      EXPECT_EQ(roi_.window(), c.expected);
    }
    tool_.setupROI(image_, corTrain, cor, *c.model, *searchPose, roi_, nullptr, 0);
    EXPECT_EQ(roi_.window(), c.expected);
  }
}

// ---- image warp ----

TEST(AffineTransformImage, IdentityAndQuarterTurn) {
  const vxPelBuffer<unsigned char> src =
      makeImage(30, 20, [](double x, double y) { return x * 7 + y; });
  const vxPelBuffer<unsigned char> same =
      vfAffineTransformImage(src, vxMatrix<2>(), 0, vxAffineSamplingParams::eNearest);
  ASSERT_EQ(same.width(), 30);
  ASSERT_EQ(same.height(), 20);
  EXPECT_TRUE(vfPelEqual(same, src));
  const vxMatrix<2> quarter(0.0, -1.0, 1.0, 0.0);
  const vxPelBuffer<unsigned char> turned =
      vfAffineTransformImage(src, quarter, 0, vxAffineSamplingParams::eNearest);
  ASSERT_EQ(turned.width(), 20);
  ASSERT_EQ(turned.height(), 30);
  const vxPelBuffer<unsigned char> back =
      vfAffineTransformImage(turned, quarter.inverse(), 0, vxAffineSamplingParams::eNearest);
  EXPECT_TRUE(vfPelEqual(back, src));
  const vxPelBuffer<unsigned char> doubled = vfAffineTransformImage(
      src, vxMatrix<2>(2.0, 0.0, 0.0, 2.0), 0, vxAffineSamplingParams::eNearest);
  EXPECT_EQ(doubled.width(), 60);
  EXPECT_EQ(doubled.pixel(5, 7), src.pixel(2, 3));
}

}  // namespace
