#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../../alignment/posesteps.h"
#include "alignment/fit_helpers.h"
#include "foundation/vxpoly.h"

namespace {

using namespace fit_test;

vxRadian deg(double d) { return vxRadian(vxDegree(d)); }

// The pose of a result holding `pose`, after the clamp.
XformHandle clamped(const vx2XformBase& pose, const vx2XformBase& start,
                    const vxPliaAlignRunParams& params) {
  vxPliaAlignResult r;
  ResultHelper::pose(r, held(pose));
  Access::clampArrangementPoseToRuntimeDOFRanges(vxPliaAlignPattern(), r, start, params);
  return held(r.pose());
}

// Run parameters in `mode` with the DOFs in `enable` and translation free.
vxPliaAlignRunParams dofParams(Defs::DOFMode mode, unsigned long enable,
                               const std::function<void(vxPliaAlignRunParams&)>& zones) {
  vxPliaAlignRunParams p;
  p.dofMode(mode);
  const double inf = std::numeric_limits<double>::infinity();
  p.xyUncertainty(inf, inf);
  if (zones) zones(p);
  p.zoneEnable(enable);
  return p;
}

TEST(ClampPose, TranslationStaysInTheUncertaintyBox) {
  // The start maps (0, 0) to (10, 20); x may move by 3, y by 2, each axis on its own.
  const vx2XformLinear start = similarity(1.5, 30.0, 10.0, 20.0);
  vxPliaAlignRunParams params;
  params.xyUncertainty(3.0, 2.0);
  struct Case {
    vxVector<2> fitted, expected;
  };
  for (const Case& c : std::vector<Case>{{{10, 20}, {10, 20}},
                                         {{12, 19}, {12, 19}},
                                         {{20, 20}, {13, 20}},
                                         {{0, 30}, {7, 22}},
                                         {{-5, -5}, {7, 18}},
                                         {{13, 22}, {13, 22}}}) {
    SCOPED_TRACE(::testing::Message() << "fitted " << c.fitted);
    const vx2XformLinear pose(start.matrix(), c.fitted);
    EXPECT_EQ(clamped(pose, start, params)->mapPoint({}), c.expected);
  }
}

TEST(ClampPose, DofsClampIntoTheirZonesAroundTheStart) {
  struct Case {
    const char* name;
    Defs::DOFMode mode;
    unsigned long enable;
    std::function<void(vxPliaAlignRunParams&)> zones;
    vxMatrix<2> start, fitted, expected;
  };
  const auto standardZone = [](Defs::StandardDOF d, double lo, double hi) {
    return [=](vxPliaAlignRunParams& p) { p.zoneRelStandard(d, lo, hi); };
  };
  const auto advancedZone = [](Defs::AdvancedDOF d, double lo, double hi) {
    return [=](vxPliaAlignRunParams& p) { p.zoneRelAdvanced(d, lo, hi); };
  };
  const auto sim = [](double scale, double degrees) {
    return vxMatrix<2>(scale, 1.0, vxRadian(0.0), deg(degrees));
  };
  const vxMatrix<2> general(1.2, 1.3, deg(10), deg(20));
  const std::vector<Case> cases = {
      {"nothing enabled: the start's DOFs", Defs::eStandard, 0, nullptr, sim(1.5, 30), general,
       sim(1.5, 30)},
      {"nothing enabled, advanced", Defs::eAdvanced, 0, nullptr, general, sim(0.5, -60), general},
      {"angle 20 into 5 + [-10, 10]", Defs::eStandard, Defs::eAngle,
       standardZone(Defs::eAngle, -10, 10), sim(1, 5), sim(1, 20), sim(1, 15)},
      {"angle -20 into 5 + [-10, 10]", Defs::eStandard, Defs::eAngle,
       standardZone(Defs::eAngle, -10, 10), sim(1, 5), sim(1, -20), sim(1, -5)},
      {"angle inside its zone", Defs::eStandard, Defs::eAngle, standardZone(Defs::eAngle, -10, 10),
       sim(1, 5), sim(1, 12), sim(1, 12)},
      {"angle -170 is 20 from a start at 170", Defs::eStandard, Defs::eAngle,
       standardZone(Defs::eAngle, -45, 45), sim(1, 170), sim(1, -170), sim(1, 190)},
      {"crossed zone gives its high bound", Defs::eStandard, Defs::eAngle,
       standardZone(Defs::eAngle, 10, -10), sim(1, 0), sim(1, 0), sim(1, -10)},
      {"scale 2.5 into 2 x [0.9, 1.1]", Defs::eAdvanced, Defs::eScale,
       advancedZone(Defs::eScale, -0.1, 0.1), sim(2, 0), sim(2.5, 0), sim(2.2, 0)},
      {"uniform scale 0.5 into [0.8, 1.2]", Defs::eStandard, Defs::eUniformScale,
       standardZone(Defs::eUniformScale, -0.2, 0.2), sim(1, 0), sim(0.5, 0), sim(0.8, 0)},
      {"aspect 0.5 into [0.9, 1.1]", Defs::eAdvanced, Defs::eAspect,
       advancedZone(Defs::eAspect, -0.1, 0.1), sim(1, 0), vxMatrix<2>(1, 0.5, deg(0), deg(0)),
       vxMatrix<2>(1, 0.9, deg(0), deg(0))},
      {"skew 20 into [-5, 5]", Defs::eAdvanced, Defs::eSkew, advancedZone(Defs::eSkew, -5, 5),
       sim(1, 0), vxMatrix<2>(1, 1, deg(20), deg(0)), vxMatrix<2>(1, 1, deg(5), deg(0))},
      {"x scale over scale 1.22 into [0.9, 1.1]", Defs::eStandard, Defs::eXScale,
       standardZone(Defs::eXScale, -0.1, 0.1), sim(1, 0),
       vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), 1.5, 1.0),
       vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), 1.1, 1.0)},
      {"every advanced DOF inside its zone", Defs::eAdvanced, kAllDofs,
       advancedZone(Defs::eAspect, -0.5, 0.5), sim(1, 0), general, general},
      {"aspect 1.3 beyond the default zone", Defs::eAdvanced, kAllDofs, nullptr, sim(1, 0), general,
       vxMatrix<2>(1.2, 1.2, deg(10), deg(20))},
  };
  for (const Case& c : cases) {
    const vxPliaAlignRunParams params = dofParams(c.mode, c.enable, c.zones);
    const vx2XformLinear pose(c.fitted, {3.0, 4.0});
    const XformHandle out = clamped(pose, vx2XformLinear(c.start, {1.0, 2.0}), params);
    expectMatrixNear(out->linearXform({}).matrix(), c.expected, 1e-12, c.name);
    EXPECT_EQ(out->mapPoint({}), vxVector<2>(3.0, 4.0)) << c.name;
  }
}

TEST(ClampPose, CustomModeLeavesTheIdentityMatrix) {
  vx_PliaAlignRunParams params;
  params.dofMode(Defs::eCustom);
  params.xyUncertainty(100.0, 100.0);
  const XformHandle out = clamped(similarity(2.0, 30.0, 5.0, 6.0), vx2XformLinear(), params);
  EXPECT_EQ(out->linearXform({}), translation(5.0, 6.0));
}

// A similarity after a second-order bend that turns and scales the plane differently away from
// (0, 0): p + (2e-3·x·y, 1e-3·x²).
XformHandle bentPose() {
  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 16; ++i) {
    const vxVector<2> p(i % 4 * 40.0 - 60.0, i / 4 * 40.0 - 60.0);
    from.push_back(p);
    to.push_back(p + vxVector<2>(2e-3 * p.x() * p.y(), 1e-3 * p.x() * p.x()));
  }
  return XformHandle(similarity(1.2, 20.0, 3.0, 4.0).composeBase(vx2XformPoly(to, from, 2)));
}

// The pose of a result holding the non-linear `pose` after the clamp, measured at `at`.
XformHandle clampedAt(const vx2XformBase& pose, const vx2XformBase& start,
                      const vxPliaAlignRunParams& params, const vxVector<2>& at) {
  vxPliaAlignResult r;
  ResultHelper::pose(r, held(pose));
  vf_ClampArrangementPose(r, start, params, at);
  return held(r.pose());
}

const std::vector<vxVector<2>> kProbes = {{0, 0}, {50, -20}, {-40, 60}, {70, 70}, {-60, -60}};

TEST(ClampPose, ANonLinearPoseWithinItsZonesStaysAsFitted) {
  // Measured where the pattern lies, not at (0, 0): the bend's shear and turn there, and DOFs the
  // run does not enable, are the fit's; nothing is pulled back, so a pose fitted through its
  // parts still passes through them.
  const XformHandle pose = bentPose();
  const vx2XformLinear start = similarity(1.0, -10.0, 0.0, 0.0);
  const vxVector<2> at(10.0, -5.0);
  const struct {
    const char* name;
    vxPliaAlignRunParams params;
  } cases[] = {
      {"standard, no DOF enabled", dofParams(Defs::eStandard, 0, nullptr)},
      {"standard, every DOF within loose zones", looseParams(Defs::eStandard, kAllDofs)},
      {"advanced, every DOF within loose zones", looseParams(Defs::eAdvanced, kAllDofs)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(relativeGap(*clampedAt(*pose, start, c.params, at), *pose, kProbes), 1e-12);
  }
}

TEST(ClampPose, ANonLinearPoseOutsideItsAngleZoneTurnsAboutWhereThePatternLies) {
  // The bent pose turns about 20 degrees at `at`; the zone allows 5 around the start's 0.
  const XformHandle pose = bentPose();
  const vx2XformLinear start = similarity(1.0, 0.0, 3.0, 4.0);
  const vxVector<2> at(10.0, -5.0);
  const vxPliaAlignRunParams params = dofParams(
      Defs::eStandard, Defs::eAngle, [](auto& p) { p.zoneRelStandard(Defs::eAngle, -5.0, 5.0); });
  const XformHandle out = clampedAt(*pose, start, params, at);
  const vxMatrix<2> before = pose->linearXform(at).matrix();
  const vxMatrix<2> after = out->linearXform(at).matrix();
  EXPECT_NEAR(vxDegree(after.rotation()).toDouble(), 5.0, 1e-9);
  EXPECT_NEAR(after.scale(), before.scale(), 1e-12);
  EXPECT_NEAR(vxDegree(after.shear()).toDouble(), vxDegree(before.shear()).toDouble(), 1e-9);
  // The whole pose turned about where it puts `at`: its shape is kept.
  const vxVector<2> pivot = pose->mapPoint(at);
  const vx2XformLinear turn(
      vxMatrix<2>(1.0, 1.0, vxRadian(0.0),
                  vxRadian(after.rotation().toDouble() - before.rotation().toDouble())),
      {});
  for (const vxVector<2>& p : kProbes) {
    const vxVector<2> expected = pivot + turn.mapPoint(pose->mapPoint(p) - pivot);
    EXPECT_LT(out->mapPoint(p).distance(expected), 1e-9) << p;
  }
}

TEST(ClampPose, ANonLinearPoseIsShiftedBackIntoItsUncertaintyBox) {
  // The origin its linear form at `at` implies lies outside the box around the start's (13, 4):
  // the whole pose moves by what it lies outside, and keeps its shape.
  const XformHandle pose = bentPose();
  const vx2XformLinear start = similarity(1.0, 0.0, 13.0, 4.0);
  const vxVector<2> at(10.0, -5.0);
  vxPliaAlignRunParams params = dofParams(Defs::eStandard, 0, nullptr);
  params.xyUncertainty(1.0, 0.5);
  const vxVector<2> origin = pose->linearXform(at).mapPoint({});
  const vxVector<2> inBox(std::clamp(origin.x(), 12.0, 14.0), std::clamp(origin.y(), 3.5, 4.5));
  ASSERT_GT(origin.distance(inBox), 0.1);
  const XformHandle out = clampedAt(*pose, start, params, at);
  for (const vxVector<2>& p : kProbes)
    EXPECT_LT(out->mapPoint(p).distance(pose->mapPoint(p) + (inBox - origin)), 1e-9) << p;
}

TEST(ClampPose, ALinearPoseIsMeasuredAtTheOriginWhateverThePoint) {
  // A linear pose keeps the clamp of its linear form at (0, 0): DOFs the run does not enable
  // take the start's value.
  const vx2XformLinear pose = similarity(1.3, 25.0, 7.0, 8.0);
  const vx2XformLinear start = similarity(1.0, -10.0, 0.0, 0.0);
  const XformHandle out =
      clampedAt(pose, start, dofParams(Defs::eStandard, 0, nullptr), vxVector<2>(40.0, 30.0));
  const vx2XformLinear l = out->linearXform({});
  EXPECT_NEAR(vxDegree(l.matrix().rotation()).toDouble(), -10.0, 1e-9);
  EXPECT_NEAR(l.matrix().scale(), 1.0, 1e-12);
  EXPECT_EQ(l.trans(), vxVector<2>(7.0, 8.0));
}

// ---- sub-model poses from the arrangement pose ----

// One instance of a sub-model with the given symmetry, its own origin and a symmetry centre
// away from both origins, under a turned arrangement origin.
vxPliaArrangement oneInstance(unsigned long symmetry) {
  vxPliaSubModel s = rectSubModel(vxRect(2.0, 4.0, 12.0, 8.0), symmetry, {9.0, 6.0});
  s.origin(similarity(1.0, 10.0, 2.0, 1.0));
  vxPliaArrangement a({s}, {0}, {held(similarity(1.0, 25.0, 50.0, 60.0))});
  a.origin(similarity(1.0, 15.0, 30.0, -20.0));
  return a;
}

// The sub-model pose `nominal` with `e` applied about the symmetry centre, in the sub-model's
// client frame: nominal ∘ Om⁻¹ ∘ T(z) ∘ e ∘ T(−z) ∘ Om.
XformHandle aboutCentre(const vxPliaSubModel& s, const vx2XformBase& nominal,
                        const vxMatrix<2>& e) {
  const vx2XformLinear om = s.origin()->linearXform({});
  const vx2XformLinear local = translation(s.symmetryCenter().x(), s.symmetryCenter().y()) *
                               vx2XformLinear(e, {}) *
                               translation(-s.symmetryCenter().x(), -s.symmetryCenter().y());
  return XformHandle(nominal.composeBase(om.inverse() * local * om));
}

TEST(SubModelPoses, WithoutSymmetryAFoundPoseStays) {
  const vxPliaArrangement a = scatteredArrangement(3, similarity(1.0, 15.0, 30.0, -20.0));
  const vx2XformLinear pose = similarity(1.1, 20.0, 30.0, 40.0);
  vxPliaAlignResult r;
  ResultHelper::pose(r, held(pose));
  std::vector<XformHandle> found;
  for (int i = 0; i < 3; ++i) {
    // Each found away from where the pose puts it, by its own similarity.
    found.push_back(foundPose(a, i, similarity(1.0 + 0.1 * i, 7.0 * i, 3.0 * i, -2.0), {1, 2}));
    addFound(r, i, found.back());
  }
  Access::computeSubModelFromArrangementPose(patternWith(a), r);
  const vx2XformLinear originLinear = a.origin()->linearXform({});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("instance " + std::to_string(i));
    const vxPliaSubModelResult& s = *r.subModelResults()[i];
    EXPECT_LT(relativeGap(s.pose(), *found[i], {{0, 0}, {10, 0}, {0, 10}}), 1e-12);
    const vx2XformLinear expected = originLinear * pose.inverse() * found[i]->linearXform({});
    EXPECT_LT(relativeGap(s.arrangementFromSubModel(), expected, {{0, 0}, {10, 0}, {0, 10}}),
              1e-12);
  }
}

TEST(SubModelPoses, SymmetricDofsFollowTheArrangementPose) {
  // A search reports a symmetric sub-model with arbitrary values in its symmetric DOFs (`found`,
  // applied about the symmetry centre); those are replaced by the nominal placement's under the
  // arrangement pose, the others (`kept`) stay.
  struct Case {
    const char* name;
    unsigned long symmetry;
    vxMatrix<2> found, kept;
  };
  const vxMatrix<2> none;
  const std::vector<Case> cases = {
      {"rotation", 1, vxMatrix<2>(1, 1, deg(0), deg(40)), none},
      {"scale", 2, vxMatrix<2>(1.3, 1, deg(0), deg(0)), none},
      {"aspect", 4, vxMatrix<2>(1, 1.2, deg(0), deg(0)), none},
      {"shear", 8, vxMatrix<2>(1, 1, deg(10), deg(0)), none},
      {"every DOF", 15, vxMatrix<2>(1.3, 1.2, deg(10), deg(40)), none},
      {"rotation symmetric, scale found", 1, vxMatrix<2>(1.3, 1, deg(0), deg(40)),
       vxMatrix<2>(1.3, 1, deg(0), deg(0))},
      {"scale symmetric, rotation found", 2, vxMatrix<2>(1, 1, deg(0), deg(40)),
       vxMatrix<2>(1, 1, deg(0), deg(40))},
  };
  const vx2XformLinear pose = similarity(1.2, -15.0, 100.0, 200.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vxPliaArrangement a = oneInstance(c.symmetry);
    const vxPliaSubModel& s = a.subModels()[0];
    const XformHandle nominal = foundPose(a, 0, pose);
    vxPliaAlignResult r;
    ResultHelper::pose(r, held(pose));
    addFound(r, 0, aboutCentre(s, *nominal, c.found));
    Access::computeSubModelFromArrangementPose(patternWith(a), r);

    const vx2XformBase& out = r.subModelResults()[0]->pose();
    const std::vector<vxVector<2>> probes = {{0, 0}, {20, 0}, {0, 20}, {9, 6}};
    EXPECT_LT(relativeGap(out, *aboutCentre(s, *nominal, c.kept), probes), 1e-12);
    // The symmetry centre stays where the search found it.
    const vxVector<2> centre = s.originInverse()->mapPoint(s.symmetryCenter());
    EXPECT_LT(out.mapPoint(centre).distance(aboutCentre(s, *nominal, c.found)->mapPoint(centre)),
              1e-9);
  }
}

TEST(SubModelPoses, UnderABentPoseASubModelFoundInPlaceKeepsItsNominalPlacement) {
  // An image sub-model keeps its origin at the image's corner, far from where it lies (centre
  // (60, 45)). Found where a bent arrangement pose puts it (the pose's linear form there, as a
  // search reports it), it sits at its nominal placement: arrangementFromSubModel is the
  // position. The run re-expresses the poses a second time, through the pose they now carry.
  vxPliaSubModel s = rectSubModel(vxRect(50.0, 40.0, 20.0, 10.0));
  vxPliaArrangement a({s}, {0}, {held(translation(-30.0, -25.0))});
  a.origin(translation(5.0, 10.0));
  const XformHandle pose = bentPose();
  const vxVector<2> centre = vxPliaSubModelHelper::centerPt(s);
  vxPliaAlignResult r;
  ResultHelper::pose(r, pose);
  addFound(r, 0, held(foundPose(a, 0, *pose)->linearXform(centre)));
  const vxPliaAlignPattern pattern = patternWith(a);
  const std::vector<vxVector<2>> probes = {{0, 0}, {50, 40}, {70, 50}, centre};
  for (const char* pass : {"first", "second"}) {
    SCOPED_TRACE(pass);
    Access::computeSubModelFromArrangementPose(pattern, r);
    const vxPliaSubModelResult& out = *r.subModelResults()[0];
    EXPECT_LT(relativeGap(out.arrangementFromSubModel(), *a.positions()[0], probes), 1e-9);
    EXPECT_LT(out.pose().mapPoint(centre).distance(foundPose(a, 0, *pose)->mapPoint(centre)), 1e-9);
  }
}

}  // namespace
