/*
 * Exercises alignment results and result sets: their defaults and accessors, helper setters that
 * refuse bad input without changing anything, sub-model result lookup, deep copies, fit residuals,
 * debug text, DOF decomposition, uncertainty and overlap tests, and archiving. Tests build results
 * through the small factories below, change them only through the Helper classes, and compare
 * state through archiveBytes snapshots from align_test_helpers. The archive tests spell out the
 * expected bytes with a ResultRecord whose fields follow the write order, then spoil single fields
 * to check that reading refuses them and leaves the target as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "align_test_helpers.h"
#include "foundation/vxpoly.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using namespace align_test;
using Defs = vxPliaAlignDefs;
using Result = vxPliaAlignResult;
using ResultSet = vxPliaAlignResultSet;
using Helper = vxPliaAlignResultHelper;
using SubHandle = vxPtrHandle<vxPliaSubModelResult>;

// A default-constructed linear transform serves as the identity; the default-result test expects a
// fresh result's pose and deformation field to equal it.
const vx2XformLinear kIdentity;

// Two instances of a 40 × 20 ramp side by side, at x 0 and 60: the arrangement spans
// (0, 0)-(100, 20) and its centre is (50, 10).
vxPliaArrangement twoRamps() {
  // The two translations are instances 0 and 1 in this order; the sub-model test relies on
  // instance 1 sitting at (60, 0), and the overlap test on the 100-unit width.
  return vxPliaArrangement({params_test::rampSubModel(40, 20)}, {0, 0},
                           {translation(0.0, 0.0), translation(60.0, 0.0)});
}

// The pose is cloned into a handle, so callers may pass temporaries such as the products of
// transform compositions.
Result resultWithPose(const vx2XformBase& pose) {
  Result r;
  Helper::pose(r, XformHandle(pose.clone()));
  return r;
}

// Only the score is set; it is the value tests use to tell sub-model results apart after lookups,
// removals and copies.
SubHandle corResult(double score) {
  SubHandle s(new vxPliaSubModelCorResult());
  vxPliaSubModelResultHelper::score(*s, score);
  return s;
}

// A result holding sub-model results for the given instances, scored 0.1, 0.2, ...
Result resultWithInstances(const std::vector<long>& instances) {
  Result r;
  // Scores follow the order of the list, not the instance number: {3, 5} gives instance 3 the
  // score 0.1 and instance 5 the score 0.2.
  for (std::size_t k = 0; k < instances.size(); ++k)
    Helper::addSubModelResult(r, instances[k], corResult(0.1 * double(k + 1)));
  return r;
}

// ---- fields and accessors ----

TEST(AlignResult, DefaultIsFoundWithIdentityTransforms) {
  // A default result counts as found, while a default set counts none found, since it holds no
  // results.
  const Result r;
  EXPECT_TRUE(r.found());
  EXPECT_EQ(r.score(), 0.0);
  EXPECT_EQ(r.pose().linearXform({}), kIdentity);
  EXPECT_EQ(r.deformationField().linearXform({}), kIdentity);
  EXPECT_EQ(r.location(), vxVector<2>(0.0, 0.0));
  EXPECT_TRUE(r.subModelResults().empty());
  EXPECT_TRUE(r.positionIndices().empty());
  EXPECT_TRUE(r.infoStrings().empty());
  EXPECT_TRUE(r.infoIds().empty());
  EXPECT_TRUE(r.fitResiduals().empty());
  EXPECT_EQ(r.fitRms(), 0.0);
  // The DOF kind defaults to eStandard, but values only appear once poseToDofValue or a DOF
  // uncertainty check computes them.
  EXPECT_EQ(Helper::dofKind(r), Defs::eStandard);
  EXPECT_TRUE(Helper::dofValues(r).empty());

  const ResultSet s;
  EXPECT_EQ(s.time(), 0.0);
  // The start pose is a handle that is empty until Helper::startPose fills it.
  EXPECT_FALSE(s.startPose());
  EXPECT_TRUE(s.results().empty());
  EXPECT_EQ(s.numFound(), 0);
}

TEST(AlignResult, HelperFillsAndRefuses) {
  Result r;
  Helper::pose(r, translation(3.0, 4.0));
  Helper::score(r, 0.3);
  Helper::found(r, false);
  Helper::addInfo(r, "One or more required sub-models are missing", 7);
  EXPECT_EQ(r.location(), vxVector<2>(3.0, 4.0));
  // The score is stored as a float, so 0.3 comes back as the nearest float widened to double, not
  // as the double 0.3.
  EXPECT_EQ(r.score(), static_cast<double>(0.3f)) << "kept in single precision";
  EXPECT_FALSE(r.found());
  EXPECT_EQ(r.infoStrings(),
            std::vector<std::string>{"One or more required sub-models are missing"});
  EXPECT_EQ(r.infoIds(), std::vector<unsigned long>{7});

  // Each case must throw vxException and leave the result byte-for-byte as it was before the call.
  struct Case {
    const char* what;
    std::function<void(Result&)> call;
  } refusals[] = {
      {"empty pose", [](Result& x) { Helper::pose(x, XformHandle()); }},
      {"empty deformation field", [](Result& x) { Helper::deformationField(x, XformHandle()); }},
      {"NaN score", [](Result& x) { Helper::score(x, std::nan("")); }},
      {"score beyond a float", [](Result& x) { Helper::score(x, 1e300); }},
      {"empty sub-model result", [](Result& x) { Helper::addSubModelResult(x, 1, SubHandle()); }},
      {"negative instance", [](Result& x) { Helper::addSubModelResult(x, -1, corResult(0.5)); }},
      {"removing sub-model result 1 of 1", [](Result& x) { Helper::removeSubModelResult(x, 1); }},
      {"DOF kind 4", [](Result& x) { Helper::dofKind(x, static_cast<Defs::DOFMode>(4)); }},
      {"negative residual",
       [](Result& x) {
         Helper::fitResiduals(x, {{1, -0.5}});
       }},
      {"infinite residual",
       [](Result& x) {
         Helper::fitResiduals(x, {{1, INFINITY}});
       }},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh result with one sub-model result, at instance 4, so removing
    // position 1 is out of range and no case sees another's changes.
    Result x = resultWithInstances({4});
    // The archive bytes act as a snapshot of the whole stored state; equal bytes after the throw
    // show the refused call changed nothing.
    const std::string before = archiveBytes(x);
    EXPECT_THROW(c.call(x), vxException);
    EXPECT_EQ(archiveBytes(x), before);
  }
  Result x = resultWithInstances({4, 6});
  // removeSubModelResult takes a position, not an instance: removing position 0 of {4, 6} drops
  // instance 4 and leaves instance 6 with its score of 0.2.
  Helper::removeSubModelResult(x, 0);
  EXPECT_EQ(x.positionIndices(), std::vector<long>{6});
  EXPECT_NEAR(x.subModelResults()[0]->score(), 0.2, 1e-12);
}

TEST(AlignResultSet, NumFoundCountsFoundResults) {
  ResultSet s;
  // results() hands out the set's own vector, so resizing it adds three default results, all
  // found; clearing one leaves numFound at 2.
  std::vector<Result>& results = Helper::results(s);
  results.resize(3);
  Helper::found(results[1], false);
  EXPECT_EQ(s.numFound(), 2);
  Helper::time(s, 0.5);
  EXPECT_EQ(s.time(), 0.5);
  // A negative or NaN time is refused with InternalError, and the earlier time of 0.5 is kept.
  EXPECT_THROW(Helper::time(s, -1.0), vxPliaAlignDefs::InternalError);
  EXPECT_THROW(Helper::time(s, std::nan("")), vxPliaAlignDefs::InternalError);
  EXPECT_EQ(s.time(), 0.5);
}

// The list overload returns the position in the request of the first instance present and hands
// out that instance's result: {7, 3} gives 1 with score 0.1, {9, 9, 5} gives 2 with score 0.2, and
// absent or empty requests give -1.
TEST(AlignResult, GetSubModelResultFindsTheFirstRequestedInstance) {
  const Result r = resultWithInstances({3, 5});
  struct Case {
    std::vector<long> request;
    long position;
    double score;  // of the sub-model result found; 0 for none
  } cases[] = {
      {{7, 3}, 1, 0.1}, {{8}, -1, 0.0}, {{5, 3}, 0, 0.2}, {{}, -1, 0.0}, {{9, 9, 5}, 2, 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.request));
    // out starts non-empty so a miss can be seen to clear it.
    vxPtrHandle_const<vxPliaSubModelResult> out(corResult(0.9));
    EXPECT_EQ(r.getSubModelResult(c.request, out), c.position);
    if (c.position < 0) {
      EXPECT_FALSE(out) << "cleared";
    } else {
      ASSERT_TRUE(out);
      EXPECT_NEAR(out->score(), c.score, 1e-12);
    }
  }
  vxPtrHandle_const<vxPliaSubModelResult> out(corResult(0.9));
  // The single-instance overload hands out the stored object itself, as the pointer comparison
  // shows, not a copy.
  r.getSubModelResult(5, out);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.ptr(), r.subModelResults()[1].ptr());
  r.getSubModelResult(4, out);
  EXPECT_FALSE(out);
}

// Copy construction clones the pose, the deformation field and every sub-model result into new
// objects with equal content, and copies the fit residuals.
TEST(AlignResult, CopiesCloneThePoseFieldAndSubModelResults) {
  Result r = resultWithInstances({2});
  Helper::pose(r, translation(1.0, 2.0));
  Helper::fitResiduals(r, {{2, 0.5}});
  const Result copy(r);
  EXPECT_NE(&copy.pose(), &r.pose());
  EXPECT_EQ(copy.pose().linearXform({}), r.pose().linearXform({}));
  EXPECT_NE(&copy.deformationField(), &r.deformationField());
  ASSERT_EQ(copy.subModelResults().size(), 1u);
  EXPECT_NE(copy.subModelResults()[0].ptr(), r.subModelResults()[0].ptr());
  EXPECT_EQ(copy.subModelResults()[0]->score(), r.subModelResults()[0]->score());
  EXPECT_EQ(copy.fitResiduals(), r.fitResiduals());

  Result assigned;
  assigned = r;
  EXPECT_NE(&assigned.pose(), &r.pose());
  EXPECT_EQ(archiveBytes(assigned), archiveBytes(r));
  const Result& alias = assigned;
  const vx2XformBase* before = &assigned.pose();
  // Assigning a result to itself through a reference keeps the same pose object instead of
  // replacing it with a clone.
  assigned = alias;
  EXPECT_EQ(&assigned.pose(), before) << "self-assignment does nothing";

  ResultSet s;
  Helper::startPose(s, translation(5.0, 5.0));
  Helper::results(s).push_back(r);
  // A set copy clones the start pose and the poses inside its results, yet archives to the same
  // bytes.
  const ResultSet setCopy(s);
  EXPECT_NE(setCopy.startPose().ptr(), s.startPose().ptr());
  EXPECT_NE(&setCopy.results()[0].pose(), &s.results()[0].pose());
  EXPECT_EQ(archiveBytes(setCopy), archiveBytes(s));
}

// Residuals are keyed by instance, and fitRms is the root mean square of their values: (3² + 4²) /
// 2 = 12.5, whose root is about 3.535534.
TEST(AlignResult, FitResidualsGiveTheirRmsAndAreNotArchived) {
  Result r = resultWithInstances({3, 5});
  const std::string withoutResiduals = archiveBytes(r);
  Helper::fitResiduals(r, {{3, 3.0}, {5, 4.0}});
  EXPECT_EQ(r.fitResiduals(), (std::map<long, double>{{3, 3.0}, {5, 4.0}}));
  EXPECT_DOUBLE_EQ(r.fitRms(), std::sqrt(12.5));
  const std::string text = r.toDebugString();
  EXPECT_NE(text.find("fitRms = 3.535534\n"), std::string::npos);
  EXPECT_NE(text.find("fitResidual #5 = 4.000000\n"), std::string::npos);

  // Residuals are left out of the archive, so adding them does not change the bytes, and reading
  // older bytes yields no residuals.
  EXPECT_EQ(archiveBytes(r), withoutResiduals) << "a stored result does not change";
  Result back;
  readInto(withoutResiduals, back);
  EXPECT_TRUE(back.fitResiduals().empty());
  EXPECT_EQ(back.fitRms(), 0.0);
  // An empty residual map gives an RMS of 0 rather than dividing by zero.
  Helper::fitResiduals(r, {});
  EXPECT_EQ(r.fitRms(), 0.0);
}

TEST(AlignResult, DebugTextLabels) {
  Result r = resultWithInstances({4});
  // A scale of 2 and a rotation of 90 degrees give the matrix [0, -2; 2, 0], and the translation
  // (10, -3) becomes the reported location.
  Helper::pose(r, XformHandle(similarity(2.0, 90.0, 10.0, -3.0).clone()));
  Helper::score(r, 0.75);
  ResultSet s;
  Helper::time(s, 1.25);
  // The second result is default apart from found = false, so numFound in the text is 1.
  Helper::results(s) = {r, Result()};
  Helper::found(Helper::results(s)[1], false);
  const std::string text = s.toDebugString();
  for (const char* label :
       {"time = 1.250000\n", "numFound = 1\n",
        "\n   Result #0\nlocation = (10.000000, -3.000000)\n",
        "pose = \n  [0.000000, -2.000000; 2.000000, 0.000000]\n", "angle = 90.000000\n",
        "xScale = 2.000000\n", "yScale = 2.000000\n", "score = 0.750000\n",
        "\n           Sub-Model #4\n", "\n   Result #1\n", "found = false\n"})
    EXPECT_NE(text.find(label), std::string::npos) << label;
  // The sub-model result's own text follows its heading.
  EXPECT_NE(text.find("Sub-Model #4\n" + r.subModelResults()[0]->toDebugString()),
            std::string::npos);
}

// ---- DOF values, uncertainty and overlap ----

TEST(AlignResult, PoseToDofValueDecomposesRelativeToTheStart) {
  // The start is a pure translation, so the pose differs from it only by the stretched matrix. The
  // standard values are the angle, the uniform scale k = √(1.2 · 0.9) ≈ 1.0392, and the x and y
  // scales relative to k, 1.2 / k ≈ 1.1547 and 0.9 / k ≈ 0.8660.
  const vx2XformLinear start(vxMatrix<2>(), {10.0, 20.0});
  const vxMatrix<2> stretched(vxRadian(vxDegree(10.0)), vxRadian(vxDegree(10.0)), 1.2, 0.9);
  Result r = resultWithPose(vx2XformLinear(stretched, {0.0, 0.0}) * start);
  Helper::poseToDofValue(r, Defs::eStandard, start);
  const double k = std::sqrt(1.2 * 0.9);
  const std::vector<double> standard{10.0, k, 1.2 / k, 0.9 / k};
  ASSERT_EQ(Helper::dofValues(r).size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Helper::dofValues(r)[i], standard[i], 1e-9) << i;

  // The expected advanced values reuse the four numbers this matrix is built from.
  const vxMatrix<2> sheared(1.1, 1.2, vxRadian(vxDegree(5.0)), vxRadian(vxDegree(10.0)));
  Result a = resultWithPose(vx2XformLinear(sheared, {0.0, 0.0}) * start);
  Helper::poseToDofValue(a, Defs::eAdvanced, start);
  const std::vector<double> advanced{10.0, 1.1, 5.0, 1.2};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Helper::dofValues(a)[i], advanced[i], 1e-9) << i;

  // eCustom is refused with NotImplemented, while an unknown mode such as 7 neither throws nor
  // changes the values already stored.
  EXPECT_THROW(Helper::poseToDofValue(a, Defs::eCustom, start), vxPliaAlignDefs::NotImplemented);
  Helper::poseToDofValue(a, static_cast<Defs::DOFMode>(7), start);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Helper::dofValues(a)[i], advanced[i], 1e-9) << "kept";
}

TEST(AlignResult, PoseToDofValueOfABentPoseIsTakenAtTheArrangementOrigin) {
  // A similarity at the arrangement origin, bent away from it: image (0, 0) lies 100 and 50
  // units off the origin, where the bend shears the plane by a fifth.
  std::vector<vxVector<2>> from, to;
  // The 4 × 4 grid takes x and y from -90, -30, 30 and 90, and the degree-2 polynomial fitted to
  // it reproduces the quadratic bend exactly.
  for (int i = 0; i < 16; ++i) {
    const vxVector<2> p(i % 4 * 60.0 - 90.0, i / 4 * 60.0 - 90.0);
    from.push_back(p);
    // At the origin both partial derivatives of this bend are zero, so the expected values are
    // those of turned alone. At (100, 50) the bend's Jacobian is [1.1, 0.2; 0.2, 1].
    to.push_back(p + vxVector<2>(2e-3 * p.x() * p.y(), 1e-3 * p.x() * p.x()));
  }
  const vx2XformLinear start(vxMatrix<2>(), {100.0, 50.0});
  const vx2XformLinear turned(vxMatrix<2>(1.1, 1.0, vxRadian(0.0), vxRadian(vxDegree(2.0))),
                              {0.0, 0.0});
  Result r = resultWithPose(*(start * turned).composeBase(vx2XformPoly(to, from, 2)));
  Helper::poseToDofValue(r, Defs::eStandard, start);
  const std::vector<double> expected{2.0, 1.1, 1.0, 1.0};
  ASSERT_EQ(Helper::dofValues(r).size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Helper::dofValues(r)[i], expected[i], 1e-9) << i;
}

TEST(AlignResult, DofUncertaintyAtItsThresholds) {
  // A rotated, scaled start pose for the similarity cases; a translation for the ones whose
  // decomposition a rotated start would mix.
  const vx2XformLinear start = similarity(1.5, 30.0, 10.0, 20.0);
  const vx2XformLinear shifted(vxMatrix<2>(), {10.0, 20.0});
  // The offset is applied after the start pose, so the pose differs from the start only by (dx,
  // dy) in image coordinates.
  const auto moved = [&](double dx, double dy) {
    return vx2XformLinear(vxMatrix<2>(), {dx, dy}) * start;
  };
  // The similarity is applied before the start pose, so the rotation and scale are relative to the
  // start's own frame.
  const auto turned = [&](double degrees, double scale) {
    return start * similarity(scale, degrees, 0.0, 0.0);
  };
  const auto linear = [&](const vxMatrix<2>& m) { return shifted * vx2XformLinear(m, {0.0, 0.0}); };
  const auto skew = [](double degrees, double aspect) {
    return vxMatrix<2>(1.0, aspect, vxRadian(vxDegree(degrees)), vxRadian(0.0));
  };
  // Case pairs bracket each limit: in standard mode the default translation limit lies between 2.0
  // and 2.5 pixels per axis, the angle limit between 0.4 and 0.6 degrees, and the scale limit
  // between 1.009 and 1.02.
  const auto standard = [](vxPliaAlignRunParams&) {};
  const auto advanced = [](vxPliaAlignRunParams& p) { p.dofMode(Defs::eAdvanced); };
  struct Case {
    const char* what;
    std::function<void(vxPliaAlignRunParams&)> params;
    vx2XformLinear startPose, pose;
    bool within;
  } cases[] = {
      {"2.0 px in x", standard, start, moved(2.0, 0.0), true},
      {"2.5 px in x", standard, start, moved(2.5, 0.0), false},
      {"-2.0 px in y", standard, start, moved(0.0, -2.0), true},
      {"-2.5 px in y", standard, start, moved(0.0, -2.5), false},
      {"3.0 px in x with x uncertainty 1", [](vxPliaAlignRunParams& p) { p.xyUncertainty(1, 0); },
       start, moved(3.0, 0.0), true},
      {"3.1 px in x with x uncertainty 1", [](vxPliaAlignRunParams& p) { p.xyUncertainty(1, 0); },
       start, moved(3.1, 0.0), false},
      {"the corner of an elliptical uncertainty: a rectangle",
       [](vxPliaAlignRunParams& p) { p.xyUncertainty(3, 3); }, start, moved(4.9, -4.9), true},
      {"rotated 0.4 degrees", standard, start, turned(0.4, 1.0), true},
      {"rotated 0.6 degrees", standard, start, turned(0.6, 1.0), false},
      {"rotated -0.6 degrees", standard, start, turned(-0.6, 1.0), false},
      {"scaled 1.009", standard, start, turned(0.0, 1.009), true},
      {"scaled 1.02", standard, start, turned(0.0, 1.02), false},
      {"scaled 0.98", standard, start, turned(0.0, 0.98), false},
      {"x scaled 1.03 (relative x scale 1.015)", standard, shifted,
       linear(vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), 1.03, 1.0)), false},
      {"x scaled 1.01 (relative x scale 1.005)", standard, shifted,
       linear(vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), 1.01, 1.0)), true},
      {"angle zone (-10, 10): 10.4 degrees",
       [](vxPliaAlignRunParams& p) {
         p.zoneRelStandard(Defs::eAngle, -10.0, 10.0);
         p.zoneEnable(Defs::eAngle);
       },
       start, turned(10.4, 1.0), true},
      {"angle zone (-10, 10): -10.6 degrees",
       [](vxPliaAlignRunParams& p) {
         p.zoneRelStandard(Defs::eAngle, -10.0, 10.0);
         p.zoneEnable(Defs::eAngle);
       },
       start, turned(-10.6, 1.0), false},
      {"scale zone (-0.1, 0.1): 1.109",
       [](vxPliaAlignRunParams& p) {
         p.zoneRelStandard(Defs::eUniformScale, -0.1, 0.1);
         p.zoneEnable(Defs::eUniformScale);
       },
       start, turned(0.0, 1.109), true},
      {"scale zone (-0.1, 0.1): 1.111",
       [](vxPliaAlignRunParams& p) {
         p.zoneRelStandard(Defs::eUniformScale, -0.1, 0.1);
         p.zoneEnable(Defs::eUniformScale);
       },
       start, turned(0.0, 1.111), false},
      {"advanced: skew 0.4 degrees", advanced, shifted, linear(skew(0.4, 1.0)), true},
      {"advanced: skew 0.6 degrees", advanced, shifted, linear(skew(0.6, 1.0)), false},
      {"advanced: aspect 1.009", advanced, shifted, linear(skew(0.0, 1.009)), true},
      {"advanced: aspect 1.02", advanced, shifted, linear(skew(0.0, 1.02)), false},
      {"advanced: rotated 0.6 degrees", advanced, start, turned(0.6, 1.0), false},
      {"advanced: skew zone (-10, 10) enabled, 10.4 degrees",
       [](vxPliaAlignRunParams& p) {
         p.dofMode(Defs::eAdvanced);
         p.zoneEnable(Defs::eSkew);
       },
       shifted, linear(skew(10.4, 1.0)), true},
  };
  const vxPliaArrangement arrangement = twoRamps();
  // Every case builds its own run parameters, so settings from one case never leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxPliaAlignRunParams params;
    c.params(params);
    Result r = resultWithPose(c.pose);
    // An x scale of 1.03 alone is judged by its relative x scale: k = √1.03 ≈ 1.0149, and 1.03 / k
    // ≈ 1.015, which lies outside, whereas 1.01 gives about 1.005, which lies inside.
    EXPECT_EQ(Helper::isWithinDofUncertainty(r, arrangement, c.startPose, params, false), c.within);
    // The check stores freshly computed DOF values in the result as a side effect.
    EXPECT_EQ(Helper::dofValues(r).size(), 4u) << "the DOF values are recomputed";
  }

  vx_PliaAlignRunParams custom;
  // The custom DOF mode is refused with NotImplemented rather than answered.
  custom.dofMode(Defs::eCustom);
  Result r;
  EXPECT_THROW(Helper::isWithinDofUncertainty(r, arrangement, start, custom, false),
               vxPliaAlignDefs::NotImplemented);
}

TEST(AlignResult, DofUncertaintyAsksEverySubModelWhenTold) {
  const vxPliaArrangement arrangement = twoRamps();
  const vxPliaAlignRunParams params;
  // Instance 1 lies at (60, 0); its sub-model result agrees with that, instance 0's is 10 units
  // off its nominal place (more than the correlation result's 4 units of slack).
  Result r = resultWithInstances({1, 0});
  vxPliaSubModelResultHelper::arrangementFromSubModel(*r.subModelResults()[0],
                                                      translation(60.0, 0.0));
  // With the last argument true, each sub-model result is also checked against its instance's
  // nominal place in the arrangement, under that sub-model's own uncertainty.
  EXPECT_TRUE(Helper::isWithinDofUncertainty(r, arrangement, kIdentity, params, true));
  vxPliaSubModelResultHelper::arrangementFromSubModel(*r.subModelResults()[1],
                                                      translation(10.0, 0.0));
  // With the last argument false, only the overall pose is checked, and the identity pose equals
  // the start, so the 10-unit error of instance 0 goes unnoticed.
  EXPECT_TRUE(Helper::isWithinDofUncertainty(r, arrangement, kIdentity, params, false));
  EXPECT_FALSE(Helper::isWithinDofUncertainty(r, arrangement, kIdentity, params, true));

  // The instance's override is the one asked.
  vxPliaAlignRunParams loose;
  vxPliaSubModelCorRunParams wide;
  wide.xyUncertainty(20.0, 20.0);
  // custom(0, …) overrides the run parameters of instance 0 only; the 20 × 20 uncertainty covers
  // its 10-unit error.
  loose.custom(0, wide);
  EXPECT_TRUE(Helper::isWithinDofUncertainty(r, arrangement, kIdentity, loose, true));

  Result stray = resultWithInstances({2});
  // Instance 2 does not exist in the two-instance arrangement, so the check throws BadIndex.
  EXPECT_THROW(Helper::isWithinDofUncertainty(stray, arrangement, kIdentity, params, true),
               vxPliaAlignDefs::BadIndex);
}

TEST(AlignResult, OverlapAtItsThresholds) {
  const vxPliaArrangement arrangement = twoRamps();
  const vxVector<2> centre(50.0, 10.0);
  // scale·R(degrees) about the arrangement's centre.
  const auto about = [&](double scale, double degrees) {
    const vx2XformLinear s = similarity(scale, degrees, 0.0, 0.0);
    // The translation centre − M·centre keeps (50, 10) fixed, so the poses differ only by rotation
    // and scale about the centre; for scale 1 and 0 degrees it is zero.
    return vx2XformLinear(s.matrix(), centre - s.matrix() * centre);
  };
  const auto xyOverlap = [](double v) { return [v](vxPliaAlignRunParams& p) { p.xyOverlap(v); }; };
  const auto angleOverlap10 = [](vxPliaAlignRunParams& p) {
    p.zoneOverlapStandard(Defs::eAngle, 10.0);
  };
  // Switching the private DOF mode to eCustom drops the DOF list, and with it the scale
  // comparison, so scales 1 and 1.5 still overlap.
  const auto noList = [](vxPliaAlignRunParams& p) { p.privData().dofMode(Defs::eCustom); };
  struct Case {
    const char* what;
    std::function<void(vxPliaAlignRunParams&)> params;
    vx2XformLinear a, b;
    // The thresholds are strict: identical poses overlap fully, yet xyOverlap 1 rejects them, and
    // a 50-unit shift of the 100-unit-wide arrangement leaves 0.5 overlap, accepted at 0.49 but
    // not at 0.5.
    bool overlap;
  } cases[] = {
      {"identical, xyOverlap 0.99", xyOverlap(0.99), about(1, 0), about(1, 0), true},
      {"identical, xyOverlap 0", xyOverlap(0.0), about(1, 0), about(1, 0), true},
      {"identical, xyOverlap 1", xyOverlap(1.0), about(1, 0), about(1, 0), false},
      {"half a width apart (0.5), xyOverlap 0.49", xyOverlap(0.49), kIdentity,
       similarity(1, 0, 50, 0), true},
      {"half a width apart (0.5), xyOverlap 0.5", xyOverlap(0.5), kIdentity,
       similarity(1, 0, 50, 0), false},
      {"a whole width apart", xyOverlap(0.0), kIdentity, similarity(1, 0, 100, 0), false},
      {"9.9 degrees apart, angle overlap 10", angleOverlap10, about(1, 0), about(1, 9.9), true},
      {"10.1 degrees apart, angle overlap 10", angleOverlap10, about(1, 0), about(1, 10.1), false},
      {"176 and -176 degrees: 8 apart around the circle", angleOverlap10, about(1, 176),
       about(1, -176), true},
      {"170 and -170 degrees: 20 apart around the circle", angleOverlap10, about(1, 170),
       about(1, -170), false},
      {"scales 1 and 1.3 (scale tolerance 0.4)", xyOverlap(0.8), about(1, 0), about(1.3, 0), true},
      {"scales 1 and 1.5", xyOverlap(0.8), about(1, 0), about(1.5, 0), false},
      {"scales 1 and 1.5 without a DOF list", noList, about(1, 0), about(1.5, 0), true},
  };
  // Angles are compared around the circle, so 176 and -176 degrees are 8 apart and overlap, while
  // 170 and -170 are 20 apart and do not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxPliaAlignRunParams params;
    c.params(params);
    Result a = resultWithPose(c.a), b = resultWithPose(c.b);
    // Both results get DOF values first, because the overlap test needs them from both sides.
    Helper::poseToDofValue(a, Defs::eStandard, kIdentity);
    Helper::poseToDofValue(b, Defs::eStandard, kIdentity);
    EXPECT_EQ(Helper::isOverlapping(a, arrangement, b, params), c.overlap);
    EXPECT_EQ(Helper::isOverlapping(b, arrangement, a, params), c.overlap) << "symmetric";
  }

  const Result noValues;
  Result withValues;
  Helper::poseToDofValue(withValues, Defs::eStandard, kIdentity);
  // A result without DOF values makes the overlap test throw InternalError instead of guessing.
  EXPECT_THROW(Helper::isOverlapping(noValues, arrangement, withValues, vxPliaAlignRunParams()),
               vxPliaAlignDefs::InternalError);
}

// ---- archive ----

// Expected record of a result, written field by field in the documented order (transforms and
// sub-model results by their own writers).
struct ResultRecord {
  // The fields follow the archive's write order. The third transform has no accessor on the result
  // and is only seen through the archive.
  std::string pose = pointerBytes(kIdentity.clone());
  std::string field = pointerBytes(kIdentity.clone());
  float score = 0.5f;
  std::string third = pointerBytes(kIdentity.clone());
  std::vector<std::string> subModels;
  std::vector<long> indices;
  std::vector<double> dofValues;
  bool found = true;
  std::vector<std::string> infos;
  std::vector<std::uint32_t> ids;
  std::uint32_t kind = 1;

  // The leading u8(0) is the version, and the score is copied as its 4 raw float bytes, while
  // lists, instance indices, the found flag and the DOF kind use the helpers' encoders.
  std::string bytes() const {
    std::string scoreBytes(4, '\0');
    std::memcpy(&scoreBytes[0], &score, 4);
    std::vector<std::string> values, texts, idBytes;
    for (double v : dofValues) values.push_back(f64(v));
    for (const std::string& t : infos) texts.push_back(str(t));
    for (std::uint32_t id : ids) idBytes.push_back(u32(id));
    return u8(0) + pose + field + scoreBytes + third + list(subModels) + longs(indices) +
           list(values) + u8(found) + list(texts) + list(idBytes) + u32(kind);
  }
};

// A result with a correlation and a geometric sub-model result, messages and DOF values.
Result filledResult() {
  // Instance 3 gets a correlation result at position 0, and the geometric result for instance 0
  // follows at position 1, so the archive holds two sub-model types.
  Result r = resultWithInstances({3});
  SubHandle rdgl(new vxPliaSubModelRdglResult());
  vxPliaSubModelRdglResultHelper::dofValues(static_cast<vxPliaSubModelRdglResult&>(*rdgl),
                                            {1.0, 2.0});
  Helper::addSubModelResult(r, 0, rdgl);
  Helper::pose(r, XformHandle(similarity(1.1, 20.0, 4.0, 5.0).clone()));
  Helper::deformationField(r, translation(0.5, 0.0));
  Helper::score(r, 0.625);
  Helper::found(r, false);
  Helper::addInfo(r, "One or more required sub-models are missing", 2);
  // The DOF kind and the DOF values are stored separately, so the kind is set explicitly as well
  // as being used to compute the values.
  Helper::dofKind(r, Defs::eAdvanced);
  Helper::poseToDofValue(r, Defs::eAdvanced, kIdentity);
  return r;
}

TEST(AlignResultArchive, ResultReadsBackAsWritten) {
  const Result r = filledResult();
  const std::string bytes = archiveBytes(r);
  // The target starts with other instances, {9, 8}; reading must replace every field, as the equal
  // re-archived bytes and the positions {3, 0} show.
  Result back = resultWithInstances({9, 8});
  readInto(bytes, back);
  EXPECT_EQ(archiveBytes(back), bytes);
  EXPECT_EQ(back.pose().linearXform({}), r.pose().linearXform({}));
  EXPECT_EQ(back.deformationField().linearXform({}), r.deformationField().linearXform({}));
  EXPECT_EQ(back.score(), 0.625);
  EXPECT_FALSE(back.found());
  EXPECT_EQ(back.positionIndices(), (std::vector<long>{3, 0}));
  // The archive restores the geometric sub-model result with its own type, not just the base type.
  EXPECT_NE(dynamic_cast<const vxPliaSubModelRdglResult*>(back.subModelResults()[1].ptr()),
            nullptr);
  EXPECT_EQ(back.infoStrings(), r.infoStrings());
  EXPECT_EQ(back.infoIds(), r.infoIds());
  EXPECT_EQ(Helper::dofValues(back), Helper::dofValues(r));
  EXPECT_EQ(Helper::dofKind(back), Defs::eAdvanced);
}

TEST(AlignResultArchive, ResultLayoutFollowsTheFieldOrder) {
  Result r = resultWithInstances({3});
  Helper::score(r, 0.5);
  Helper::found(r, false);
  Helper::addInfo(r, "miss", 7);
  // The stored DOF kind is eAdvanced while the values come from a standard decomposition; each is
  // written as it was set.
  Helper::dofKind(r, Defs::eAdvanced);
  Helper::poseToDofValue(r, Defs::eStandard, kIdentity);  // (0, 1, 1, 1)
  const std::string identity = pointerBytes(kIdentity.clone());
  // The sub-model result is written by its own writer, so its bytes are taken from the same object
  // instead of being spelled out.
  const std::string sub = pointerBytes(r.subModelResults()[0]);
  const std::string expected =
      std::string("\x00", 1) + identity + identity + std::string("\x00\x00\x00\x3f", 4) + identity +
      std::string("\x00\x01\x00\x00\x00", 5) + sub +
      std::string("\x00\x01\x00\x00\x00\x03\x00\x00\x00", 9) +  // instance indices {3}
      std::string("\x00\x04\x00\x00\x00", 5) +                  // four DOF values
      std::string(
          "\x00\x00\x00\x00\x00\x00\x00\x00"
          "\x00\x00\x00\x00\x00\x00\xf0\x3f"
          "\x00\x00\x00\x00\x00\x00\xf0\x3f"
          "\x00\x00\x00\x00\x00\x00\xf0\x3f",
          32) +
      std::string("\x00", 1) +                                       // not found
      std::string("\x00\x01\x00\x00\x00\x04\x00\x00\x00miss", 13) +  // messages
      std::string("\x00\x01\x00\x00\x00\x07\x00\x00\x00", 9) +       // message ids
      std::string("\x02\x00\x00\x00", 4);                            // DOF kind eAdvanced
  EXPECT_EQ(archiveBytes(r), expected);
}

TEST(AlignResultArchive, SetLayoutWritesTheThirdTransformOnceForACopy) {
  // An empty set is a version byte, the time as 8 bytes, a marker for the missing start pose and
  // an empty results list.
  EXPECT_EQ(archiveBytes(ResultSet()), std::string("\x00"                              // version
                                                   "\x00\x00\x00\x00\x00\x00\x00\x00"  // time
                                                   "\x00"                              // no pose
                                                   "\x00\x00\x00\x00\x00",             // no results
                                                   15));
  ResultSet s;
  Helper::time(s, 0.25);
  Helper::startPose(s, translation(1.0, 1.0));
  const Result r;
  // Copying a result shares its third transform rather than cloning it, so the archive writes that
  // transform once and refers to it from the copy.
  Helper::results(s) = {r, Result(r)};
  // Objects are numbered by first appearance: start pose 0, then the first result's pose 1,
  // field 2 and third transform 3, which its copy shares.
  ResultRecord first, second;
  // Both results are default, so their recorded score is 0 rather than the record's default of
  // 0.5.
  second.score = first.score = 0.0f;
  second.third = std::string("\x02\x03\x00\x00\x00", 5);
  // The set writes the time, the start pose and a count of two results, then the two result
  // records.
  EXPECT_EQ(archiveBytes(s), std::string("\x00\x00\x00\x00\x00\x00\x00\xd0\x3f", 9) +
                                 pointerBytes(translation(1.0, 1.0)) +
                                 std::string("\x00\x02\x00\x00\x00", 5) + first.bytes() +
                                 second.bytes());

  ResultSet back;
  // Reading the set back gives the same time, start pose and result count, and archives to the
  // same bytes, so the shared transform survives the round trip.
  readInto(archiveBytes(s), back);
  EXPECT_EQ(back.time(), 0.25);
  EXPECT_EQ(back.startPose()->mapPoint({}), vxVector<2>(1.0, 1.0));
  EXPECT_EQ(back.results().size(), 2u);
  EXPECT_EQ(archiveBytes(back), archiveBytes(s));
}

TEST(AlignResultArchive, UnknownVersionsNameTheirLine) {
  std::string result = archiveBytes(Result());
  // Raising the version byte to 1 must make reading fail for both the result and the set.
  result[0] = 1;
  expectUnknownVersion<Result>(result, 4482);
  std::string set = archiveBytes(ResultSet());
  set[0] = 1;
  expectUnknownVersion<ResultSet>(set, 4318);
}

TEST(AlignResultArchive, ReadingRefusesWhatNoRunMakes) {
  const std::string sub = pointerBytes(corResult(0.5));
  struct Case {
    const char* what;
    std::function<void(ResultRecord&)> spoil;
  } cases[] = {
      {"no pose", [](ResultRecord& r) { r.pose = u8(0); }},
      {"no deformation field", [](ResultRecord& r) { r.field = u8(0); }},
      {"NaN score", [](ResultRecord& r) { r.score = std::nanf(""); }},
      {"infinite score", [](ResultRecord& r) { r.score = INFINITY; }},
      {"an index without its sub-model result", [](ResultRecord& r) { r.indices = {1}; }},
      {"a sub-model result without its index", [&](ResultRecord& r) { r.subModels = {sub}; }},
      {"a negative index",
       [&](ResultRecord& r) {
         r.subModels = {sub};
         r.indices = {-1};
       }},
      {"an empty sub-model result",
       [](ResultRecord& r) {
         r.subModels = {u8(0)};
         r.indices = {1};
       }},
      {"a message without its id", [](ResultRecord& r) { r.infos = {"m"}; }},
      {"DOF kind 0", [](ResultRecord& r) { r.kind = 0; }},
      {"DOF kind 4", [](ResultRecord& r) { r.kind = 4; }},
      {"a transform where a sub-model result belongs",
       [](ResultRecord& r) {
         r.subModels = {pointerBytes(kIdentity.clone())};
         r.indices = {1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultRecord record;
    // The unspoiled record must read, so each refusal below comes from the single spoiled field
    // alone.
    EXPECT_NO_THROW({
      Result ok;
      readInto(record.bytes(), ok);
    });
    c.spoil(record);
    // The target holds different, filled content, so the check can also show it is left unchanged
    // after the refusal.
    expectRefusedUnchanged(record.bytes(), filledResult());
    // Inside a set the whole set is refused.
    const std::string set = std::string("\x00", 1) + f64(0.0) + u8(0) + list({record.bytes()});
    ResultSet target;
    Helper::results(target).push_back(filledResult());
    expectRefusedUnchanged(set, target);
  }
  // A negative, NaN or infinite time makes the whole set unreadable, mirroring the time setter's
  // refusals.
  for (double time : {-1.0, std::nan(""), double(INFINITY)}) {
    SCOPED_TRACE(time);
    expectRefusedUnchanged(u8(0) + f64(time) + u8(0) + list({}), ResultSet());
  }
}

TEST(AlignResultArchive, TruncatedAndCorruptedRecordsEndInExceptions) {
  // Feeds altered copies of a filled result's archive to a reader that must end each attempt in an
  // exception; the two numbers are passed on to the helper as they stand.
  expectRobustLoading(
      archiveBytes(filledResult()),
      [](const std::string& b) {
        Result into;
        readInto(b, into);
      },
      3, 300);
  ResultSet s;
  Helper::startPose(s, translation(2.0, 3.0));
  // The set combines a start pose, a filled result and a default one, so altered bytes reach each
  // kind of field.
  Helper::results(s) = {filledResult(), Result()};
  expectRobustLoading(
      archiveBytes(s),
      [](const std::string& b) {
        ResultSet into;
        readInto(b, into);
      },
      5, 300);
}

}  // namespace
