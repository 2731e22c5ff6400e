#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "alignment/fit_helpers.h"
#include "foundation/vxpoly.h"

namespace {

using namespace fit_test;

const char kNoSubModels[] = "No sub-models are present to do a final fit.  Using start pose.";
const char kFitFailed[] = "Final fit failed and no DOF can be dropped.  Using start pose.";

// A polynomial map of the given order, fitted to a polynomial of that order on a grid and so
// equal to it: (x, y) plus terms of order 2 (and 3) of up to about 20 units over the layout.
XformHandle polynomialDistortion(int order) {
  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      const double x = -100.0 + 75.0 * i, y = -100.0 + 75.0 * j;
      double u = 1.02 * x + 0.05 * y + 3.0 + 2e-4 * x * x - 1e-4 * x * y + 1.5e-4 * y * y;
      double v = -0.03 * x + 0.98 * y - 4.0 + 1e-4 * x * x + 2e-4 * x * y - 1e-4 * y * y;
      if (order == 3) {
        u += 1e-7 * x * x * x - 2e-7 * x * y * y;
        v += 1.5e-7 * x * x * y + 1e-7 * y * y * y;
      }
      from.push_back({x, y});
      to.push_back({u, v});
    }
  }
  return XformHandle(new vx2XformPoly(to, from, order));
}

// The nominal centres of instances 0 .. n − 1 and the points halfway between neighbours: a
// recovered distortion must hold between the sub-models too.
std::vector<vxVector<2>> probePoints(const vxPliaArrangement& a, int n) {
  std::vector<vxVector<2>> points;
  for (int i = 0; i < n; ++i) points.push_back(nominalCentre(a, i));
  for (int i = 0; i + 1 < n; ++i) points.push_back((points[i] + points[i + 1]) * 0.5);
  return points;
}

// ---- recovering known distortions ----

struct Distortion {
  const char* name;
  Defs::FinalFitMode mode;
  Defs::DOFMode dofMode;
  unsigned long flags;
  int instances;
  // Parameters the fit estimates per image coordinate: a fit moves its points by
  // σ·sqrt(2·params / instances) RMS under noise σ per coordinate.
  double params;
  vx2XformLinear start;
  vx2XformLinear origin;
  std::function<XformHandle()> distortion;  // the arrangement pose is start ∘ distortion
};

const vx2XformLinear kIdentity;

std::vector<Distortion> distortions() {
  const auto linear = [](vx2XformLinear x) { return [x] { return held(x); }; };
  const vx2XformLinear turned = similarity(0.8, -40.0, 500.0, 300.0);
  const vx2XformLinear shiftedOrigin = similarity(1.0, 15.0, 30.0, -20.0);
  const vx2XformLinear xyScaled(
      vxMatrix<2>(vxRadian(vxDegree(20.0)), vxRadian(vxDegree(20.0)), 1.2, 0.9), {12.0, -7.0});
  const vx2XformLinear sheared(vxMatrix<2>(1.1, 0.2, -0.15, 0.9), {12.0, -7.0});
  return {
      {"similarity, standard DOFs", Defs::eAutomatic, Defs::eStandard,
       Defs::eAngle | Defs::eUniformScale, 8, 2.0, kIdentity, kIdentity,
       linear(similarity(1.3, 25.0, 40.0, -30.0))},
      {"similarity under a turned start and origin", Defs::eAutomatic, Defs::eStandard,
       Defs::eAngle | Defs::eUniformScale, 8, 2.0, turned, shiftedOrigin,
       linear(similarity(1.1, 12.0, -15.0, 8.0))},
      {"rotation, advanced DOFs", Defs::eAutomatic, Defs::eAdvanced, Defs::eRotation, 8, 1.5,
       kIdentity, kIdentity, linear(similarity(1.0, -33.0, 7.0, 9.0))},
      {"x and y scale, standard DOFs", Defs::eAutomatic, Defs::eStandard, kAllDofs, 8, 3.0, turned,
       kIdentity, linear(xyScaled)},
      {"affine, advanced DOFs", Defs::eAutomatic, Defs::eAdvanced, kAllDofs, 8, 3.0, turned,
       shiftedOrigin, linear(sheared)},
      {"affine through mode 8", Defs::eLinearTranslationRotationScaleAspectSkew, Defs::eAdvanced,
       kAllDofs, 8, 3.0, kIdentity, kIdentity, linear(sheared)},
      {"polynomial order 1 under a shifted origin", Defs::ePolynomialOrder1, Defs::eAdvanced,
       kAllDofs, 8, 3.0, turned, shiftedOrigin, linear(sheared)},
      {"polynomial order 2", Defs::ePolynomialOrder2, Defs::eAdvanced, kAllDofs, 8, 6.0, kIdentity,
       kIdentity, [] { return polynomialDistortion(2); }},
      {"polynomial order 3", Defs::ePolynomialOrder3, Defs::eAdvanced, kAllDofs, 12, 10.0,
       similarity(1.0, 10.0, 50.0, 20.0), shiftedOrigin, [] { return polynomialDistortion(3); }},
  };
}

TEST(FinalFit, RecoversDistortionsFromExactPairs) {
  for (const Distortion& d : distortions()) {
    SCOPED_TRACE(d.name);
    const vxPliaArrangement a = scatteredArrangement(d.instances, d.origin);
    const XformHandle truth(d.start.composeBase(*d.distortion()));
    vxPliaAlignResult r = resultAt(a, d.instances, *truth);
    finalFit(patternWith(a), r, d.start, looseParams(d.dofMode, d.flags), d.mode);

    EXPECT_LT(relativeGap(r.pose(), *truth, probePoints(a, d.instances)), 1e-9);
    ASSERT_EQ(r.fitResiduals().size(), static_cast<std::size_t>(d.instances));
    EXPECT_LT(r.fitRms(), 1e-9 * truth->mapPoint(nominalCentre(a, 0)).len());
    EXPECT_TRUE(r.infoStrings().empty());
  }
}

TEST(FinalFit, NoisyPairsFitWithinTheNoiseOfTheFit) {
  const double sigma = 0.05;
  std::mt19937 random(20240611);
  std::normal_distribution<double> noise(0.0, sigma);
  for (const Distortion& d : distortions()) {
    SCOPED_TRACE(d.name);
    const vxPliaArrangement a = scatteredArrangement(d.instances, d.origin);
    const XformHandle truth(d.start.composeBase(*d.distortion()));
    vxPliaAlignResult r;
    for (int i = 0; i < d.instances; ++i)
      addFound(r, i, foundPose(a, i, *truth, {noise(random), noise(random)}));
    finalFit(patternWith(a), r, d.start, looseParams(d.dofMode, d.flags), d.mode);

    double sum = 0.0;
    for (int i = 0; i < d.instances; ++i) {
      const vxVector<2> m = nominalCentre(a, i);
      sum += r.pose().mapPoint(m).distance(truth->mapPoint(m)) *
             r.pose().mapPoint(m).distance(truth->mapPoint(m));
    }
    const double n = d.instances;
    EXPECT_LT(std::sqrt(sum / n), 3.0 * sigma * std::sqrt(d.params / n));
    // The noise is there to be seen: the fit cannot meet every found centre.
    EXPECT_GT(r.fitRms(), 0.1 * sigma);
  }
}

TEST(FinalFit, ResidualsAreTheDistancesFromFittedToFoundCentres) {
  const vxPliaArrangement a = scatteredArrangement(5);
  vxPliaAlignResult r;
  const vx2XformLinear pose = similarity(1.0, 5.0, 20.0, 10.0);
  const std::vector<vxVector<2>> shifts = {{1, 0}, {0, -2}, {-1, 1}, {2, 2}, {0, 0}};
  // Instance 4 first: residuals are keyed by instance, not by position in the result.
  for (int i : {4, 0, 1, 2, 3}) addFound(r, i, foundPose(a, i, pose, shifts[i]));
  finalFit(patternWith(a), r, kIdentity, looseParams(Defs::eStandard, Defs::eAngle),
           Defs::eAutomatic);

  ASSERT_EQ(r.fitResiduals().size(), 5u);
  double sum = 0.0;
  for (std::size_t k = 0; k < 5; ++k) {
    const long i = r.positionIndices()[k];
    const vxVector<2> found =
        foundPose(a, i, pose, shifts[i])->mapPoint(vxPliaSubModelHelper::centerPt(plainSubModel()));
    const double expected = r.pose().mapPoint(nominalCentre(a, i)).distance(found);
    EXPECT_NEAR(r.fitResiduals().at(i), expected, 1e-12) << "instance " << i;
    sum += expected * expected;
  }
  EXPECT_NEAR(r.fitRms(), std::sqrt(sum / 5.0), 1e-12);
  EXPECT_GT(r.fitRms(), 0.5);
}

// ---- which pairs take part ----

TEST(FinalFit, WithoutSubModelsKeepsTheStartPose) {
  // A result with no sub-model results, and one whose sub-model results are all blank: blank
  // sub-models give no pair, and without pairs even a translation cannot be fitted.
  const vxPliaArrangement a({plainSubModel(), vxPliaSubModel("blank")}, {0, 1, 1},
                            scatteredPositions(3));
  const vx2XformLinear start = similarity(1.5, 30.0, 7.0, 8.0);
  vxPliaAlignResult empty;
  vxPliaAlignResult blanks;
  addFound(blanks, 1, held(translation(100.0, 0.0)));
  addFound(blanks, 2, held(translation(0.0, 100.0)));
  for (Defs::FinalFitMode mode :
       {Defs::eAutomatic, Defs::eLinearTranslation, Defs::ePolynomialOrder2, Defs::eNone}) {
    for (vxPliaAlignResult* r : {&empty, &blanks}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      vxPliaAlignResult result = *r;
      finalFit(patternWith(a), result, start, looseParams(Defs::eStandard, Defs::eAngle), mode);
      EXPECT_EQ(result.pose().linearXform({}), start);
      EXPECT_EQ(result.infoStrings(), std::vector<std::string>{kNoSubModels});
      EXPECT_EQ(result.infoIds(), std::vector<unsigned long>{kVxPliaNoSubModelsInfoId});
      EXPECT_TRUE(result.fitResiduals().empty());
    }
  }
}

TEST(FinalFit, BlankSubModelsGiveNoPair) {
  const vxPliaArrangement a({plainSubModel(), vxPliaSubModel("blank")}, {0, 1, 0, 0},
                            scatteredPositions(4));
  const vx2XformLinear pose = translation(30.0, -12.0);
  vxPliaAlignResult r;
  for (int i = 0; i < 4; ++i)
    addFound(r, i, i == 1 ? held(similarity(3.0, 90.0, 500.0, 500.0)) : foundPose(a, i, pose));
  const unsigned long flags = finalFit(patternWith(a), r, kIdentity,
                                       looseParams(Defs::eStandard, kAllDofs), Defs::eAutomatic);

  // Three pairs: the affine fit has just enough, and the blank's wild pose does not pull it.
  EXPECT_EQ(flags, kAllDofs);
  EXPECT_LT(relativeGap(r.pose(), pose, {{0, 0}, {100, 100}, {-50, 80}}), 1e-9);
  EXPECT_EQ(r.fitResiduals().count(1), 0u);
  EXPECT_EQ(r.fitResiduals().size(), 3u);
}

// ---- the least-squares fit ----

TEST(FinalFitLeastSquares, RefusesWhatItCannotFit) {
  const vxPliaAlignPattern p;
  const std::vector<vxVector<2>> one = {{1, 2}}, two = {{1, 2}, {5, 3}},
                                 three = {{1, 2}, {5, 3}, {0, 7}};
  const auto fit = [&p](const std::vector<vxVector<2>>& m, const std::vector<vxVector<2>>& f,
                        Defs::DOFMode mode, unsigned long flags) {
    return Access::doLeastSqrsFinalFit(p, m, f, mode, flags);
  };
  EXPECT_THROW(fit(two, three, Defs::eStandard, 0), Defs::InternalError);
  EXPECT_THROW(fit(three, three, Defs::eCustom, 0), Defs::NotImplemented);
  EXPECT_THROW(fit(three, three, Defs::eCustom, 1), Defs::NotImplemented);
  EXPECT_THROW(fit({}, {}, Defs::eStandard, 0), vxMathError::Singular);
  struct TooFew {
    Defs::DOFMode mode;
    unsigned long flags;
    const std::vector<vxVector<2>>* points;
  };
  for (const TooFew& c : std::vector<TooFew>{{Defs::eStandard, Defs::eAngle, &one},
                                             {Defs::eStandard, Defs::eUniformScale, &one},
                                             {Defs::eAdvanced, Defs::eRotation, &one},
                                             {Defs::eStandard, Defs::eXScale, &two},
                                             {Defs::eStandard, Defs::eYScale, &two},
                                             {Defs::eAdvanced, Defs::eSkew, &two},
                                             {Defs::eAdvanced, Defs::eAspect, &two}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " flags " + std::to_string(c.flags));
    try {
      fit(*c.points, *c.points, c.mode, c.flags);
      ADD_FAILURE() << "no BadParams";
    } catch (const Defs::BadParams& e) {
      EXPECT_EQ(e.message(), "");
    }
  }
  // A translation needs one pair; the DOFs that need more fit with enough.
  EXPECT_EQ(fit(one, {{4, 6}}, Defs::eStandard, 0)->linearXform({}), translation(3.0, 4.0));
  EXPECT_NO_THROW(fit(two, two, Defs::eStandard, Defs::eAngle | Defs::eUniformScale));
  EXPECT_NO_THROW(fit(three, three, Defs::eAdvanced, kAllDofs));
}

TEST(FinalFitLeastSquares, ResetsTheDofsItWasNotAskedFor) {
  const vxPliaAlignPattern p;
  const auto rad = [](double d) { return vxRadian(vxDegree(d)); };
  struct Case {
    const char* name;
    Defs::DOFMode mode;
    unsigned long flags;
    vxMatrix<2> truth;
    vxMatrix<2> expected;
  };
  const vxMatrix<2> turnedScaled(1.5, 1.0, rad(0), rad(30));
  const vxMatrix<2> general(1.2, 1.3, rad(10), rad(20));
  const vxMatrix<2> xyScaled(rad(20), rad(20), 1.2, 0.9);
  const std::vector<Case> cases = {
      {"scale without angle", Defs::eStandard, Defs::eUniformScale, turnedScaled,
       vxMatrix<2>(1.5, 1.0, rad(0), rad(0))},
      {"angle without scale", Defs::eStandard, Defs::eAngle, turnedScaled,
       vxMatrix<2>(1.0, 1.0, rad(0), rad(30))},
      {"advanced without skew", Defs::eAdvanced, kAllDofs & ~unsigned(Defs::eSkew), general,
       vxMatrix<2>(1.2, 1.3, rad(0), rad(20))},
      {"advanced without aspect", Defs::eAdvanced, kAllDofs & ~unsigned(Defs::eAspect), general,
       vxMatrix<2>(1.2, 1.0, rad(10), rad(20))},
      {"standard without y scale", Defs::eStandard, kAllDofs & ~unsigned(Defs::eYScale), xyScaled,
       vxMatrix<2>(rad(20), rad(20), 1.2, std::sqrt(1.2 * 0.9))},
      {"standard with every DOF", Defs::eStandard, kAllDofs, xyScaled, xyScaled},
  };
  const std::vector<vxVector<2>> model = {{0, 0}, {100, 10}, {30, 80}, {-40, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vx2XformLinear truth(c.truth, {5.0, -3.0});
    std::vector<vxVector<2>> found;
    for (const vxVector<2>& m : model) found.push_back(truth.mapPoint(m));
    const vx2XformLinear f =
        Access::doLeastSqrsFinalFit(p, model, found, c.mode, c.flags)->linearXform({});
    expectMatrixNear(f.matrix(), c.expected, 1e-12, c.name);
  }
}

// ---- modes ----

TEST(FinalFit, ModesRestrictTheDofs) {
  struct Case {
    Defs::FinalFitMode mode;
    Defs::DOFMode dofMode;
    unsigned long expected;
  };
  const std::vector<Case> cases = {
      {Defs::eLinearTranslationRotation, Defs::eStandard, Defs::eAngle},
      {Defs::eLinearTranslationScale, Defs::eStandard, Defs::eUniformScale},
      {Defs::eLinearTranslationRotationScale, Defs::eAdvanced, Defs::eRotation | Defs::eScale},
      {Defs::eLinearTranslationRotationScaleAspect, Defs::eAdvanced,
       kAllDofs & ~unsigned(Defs::eSkew)},
      {Defs::eLinearTranslationRotationScaleAspect, Defs::eStandard, kAllDofs},
      {Defs::eLinearTranslationRotationScaleAspectSkew, Defs::eAdvanced, kAllDofs},
      {Defs::eAutomatic, Defs::eStandard, kAllDofs},
  };
  const vxPliaArrangement a = scatteredArrangement(4);
  const vx2XformLinear truth = similarity(1.2, 20.0, 5.0, 5.0);
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " DOF mode " + std::to_string(c.dofMode));
    vxPliaAlignResult r = resultAt(a, 4, truth);
    EXPECT_EQ(finalFit(patternWith(a), r, kIdentity, looseParams(c.dofMode, kAllDofs), c.mode),
              c.expected);
    // The DOFs left out keep their nominal values.
    const vxMatrix<2> m = r.pose().linearXform({}).matrix();
    EXPECT_NEAR(vxDegree(m.rotation()).toDouble(), (c.expected & 1) ? 20.0 : 0.0, 1e-9);
    EXPECT_NEAR(m.scale(), (c.expected & 2) ? 1.2 : 1.0, 1e-12);
  }
}

TEST(FinalFit, NoneKeepsTheStartPose) {
  const vxPliaArrangement a = scatteredArrangement(4);
  const vx2XformLinear start = similarity(0.9, 10.0, 3.0, 4.0);
  vxPliaAlignResult r = resultAt(a, 4, similarity(1.2, 20.0, 5.0, 5.0));
  finalFit(patternWith(a), r, start, looseParams(Defs::eStandard, kAllDofs), Defs::eNone);
  expectMatrixNear(r.pose().linearXform({}).matrix(), start.matrix(), 1e-12, "matrix");
  EXPECT_EQ(r.pose().mapPoint({}), start.mapPoint({}));
  EXPECT_GT(r.fitRms(), 1.0);
}

TEST(FinalFit, TranslationOnlyFitsDifferInWhatTheyKeepOfTheStart) {
  // With no DOF to fit, eAutomatic sets the identity matrix, which the clamp keeps within an
  // enabled angle zone; eLinearTranslation composes the start pose with a translation and so
  // keeps its rotation.
  const vxPliaArrangement a = scatteredArrangement(3);
  const vx2XformLinear start = similarity(1.0, 30.0, 50.0, 60.0);
  const vx2XformLinear truth = start * translation(4.0, -3.0);
  const vxPliaAlignRunParams params = looseParams(Defs::eStandard, Defs::eAngle);
  struct Case {
    Defs::FinalFitMode mode;
    double rotation;
  };
  for (const Case& c : {Case{Defs::eAutomatic, 0.0}, Case{Defs::eLinearTranslation, 30.0}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    vxPliaAlignResult r = resultAt(a, 3, truth);
    unsigned long flags = 0;
    Access::doFinalFit(patternWith(a), r, start, params, c.mode, Defs::eStandard, flags,
                       vx2XformLinear());
    EXPECT_NEAR(vxDegree(r.pose().linearXform({}).matrix().rotation()).toDouble(), c.rotation,
                1e-9);
    // Either way the arrangement's origin lands where the fit puts it.
    EXPECT_LT(r.pose().mapPoint({}).distance(truth.mapPoint({})), 1e-9);
  }
}

// ---- fallbacks ----

TEST(FinalFit, FailingFitsDropDofsInOrder) {
  struct Case {
    const char* name;
    Defs::DOFMode mode;
    unsigned long flags;
    int pairs;
    unsigned long expected;
  };
  const std::vector<Case> cases = {
      {"one pair, angle and scale", Defs::eStandard, Defs::eAngle | Defs::eUniformScale, 1, 0},
      {"two pairs, standard: y then x scale", Defs::eStandard, kAllDofs, 2,
       Defs::eAngle | Defs::eUniformScale},
      {"two pairs, x scale before uniform", Defs::eStandard, Defs::eXScale | Defs::eUniformScale, 2,
       Defs::eUniformScale},
      {"two pairs, y scale alone", Defs::eStandard, Defs::eYScale, 2, 0},
      {"two pairs, advanced: skew then aspect", Defs::eAdvanced, kAllDofs, 2,
       Defs::eRotation | Defs::eScale},
      {"two pairs, skew", Defs::eAdvanced, Defs::eRotation | Defs::eSkew, 2, Defs::eRotation},
      {"two pairs, aspect", Defs::eAdvanced, Defs::eScale | Defs::eAspect, 2, Defs::eScale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vxPliaArrangement a = scatteredArrangement(c.pairs);
    vxPliaAlignResult r = resultAt(a, c.pairs, similarity(1.0, 0.0, 5.0, 5.0));
    EXPECT_EQ(
        finalFit(patternWith(a), r, kIdentity, looseParams(c.mode, c.flags), Defs::eAutomatic),
        c.expected);
    EXPECT_TRUE(r.infoStrings().empty());
    EXPECT_LT(r.fitRms(), 1e-9);
  }
}

TEST(FinalFit, OneSubModelEndsInATranslationThatMeetsIt) {
  // The search found the one sub-model turned and scaled, its centre away from its origin: the
  // rotation and scale cannot be fitted from one pair, and the translation-only fit that
  // remains must still put the nominal centre where the sub-model was found.
  const vxPliaArrangement a = scatteredArrangement(2);
  vxPliaAlignResult r;
  addFound(r, 1, foundPose(a, 1, similarity(1.3, 30.0, 15.0, -5.0)));
  const unsigned long flags =
      finalFit(patternWith(a), r, kIdentity,
               looseParams(Defs::eStandard, Defs::eAngle | Defs::eUniformScale), Defs::eAutomatic);
  EXPECT_EQ(flags, 0u);
  expectMatrixNear(r.pose().linearXform({}).matrix(), vxMatrix<2>(), 1e-12, "matrix");
  EXPECT_LT(r.fitResiduals().at(1), 1e-9);
}

TEST(FinalFit, FallbackHoldsTheScalesTheSubModelsAgreeOn) {
  // Two pairs cannot fit the affine standard DOFs; the x and y scales (relative to the uniform
  // scale) are then taken from the sub-models' own poses, relative to the start pose and to
  // their turned nominal placements, and the similarity is fitted on top: the distortion is
  // recovered exactly.
  const vx2XformLinear start = similarity(0.8, -40.0, 500.0, 300.0);
  const vx2XformLinear distortion(
      vxMatrix<2>(vxRadian(vxDegree(20.0)), vxRadian(vxDegree(20.0)), 1.2, 0.9), {12.0, -7.0});
  const vx2XformLinear truth = start * distortion;
  const vxPliaArrangement a = scatteredArrangement(2, similarity(1.0, 15.0, 30.0, -20.0));
  vxPliaAlignResult r = resultAt(a, 2, truth);
  const unsigned long flags =
      finalFit(patternWith(a), r, start, looseParams(Defs::eStandard, kAllDofs), Defs::eAutomatic);
  EXPECT_EQ(flags, Defs::eAngle | Defs::eUniformScale);
  EXPECT_LT(relativeGap(r.pose(), truth, {{0, 0}, {300, 0}, {0, 300}, {-100, 50}}), 1e-9);
}

TEST(FinalFit, HeldScalesAreClampedWithTheRest) {
  // The sub-models' x scale lies beyond its zone: the pose with the held value composed in is
  // clamped like any fitted pose.
  const vx2XformLinear truth(vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), 1.5, 1.0), {0.0, 0.0});
  const vxPliaArrangement a = scatteredArrangement(2);
  vxPliaAlignResult r = resultAt(a, 2, truth);
  vxPliaAlignRunParams params = looseParams(Defs::eStandard, kAllDofs);
  params.zoneRelStandard(Defs::eXScale, -0.1, 0.1);
  finalFit(patternWith(a), r, kIdentity, params, Defs::eAutomatic);
  // Unclamped the pose is the truth, scale sqrt(1.5), x and y 1.5 and 1 over that; the clamp
  // takes x to 1.1 and keeps the rest.
  expectMatrixNear(r.pose().linearXform({}).matrix(),
                   vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), 1.1 * std::sqrt(1.5), 1.0), 1e-9,
                   "clamped matrix");
}

TEST(FinalFit, PolynomialsFallToLowerOrders) {
  // A cubic distortion seen through fewer pairs than each order needs (10, 6, 3 terms): the
  // fit is that of the highest order the pairs allow, and below order 1 that of eAutomatic.
  struct Case {
    int pairs;
    Defs::FinalFitMode fitted;
  };
  const XformHandle truth = polynomialDistortion(3);
  const vxPliaAlignRunParams params = looseParams(Defs::eAdvanced, Defs::eRotation);
  for (const Case& c : {Case{12, Defs::ePolynomialOrder3}, Case{7, Defs::ePolynomialOrder2},
                        Case{4, Defs::ePolynomialOrder1}, Case{2, Defs::eAutomatic}}) {
    SCOPED_TRACE(std::to_string(c.pairs) + " pairs");
    const vxPliaArrangement a = scatteredArrangement(c.pairs);
    const vxPliaAlignPattern pattern = patternWith(a);
    vxPliaAlignResult fallen = resultAt(a, c.pairs, *truth);
    vxPliaAlignResult direct = fallen;
    finalFit(pattern, fallen, kIdentity, params, Defs::ePolynomialOrder3);
    finalFit(pattern, direct, kIdentity, params, c.fitted);
    EXPECT_LT(relativeGap(fallen.pose(), direct.pose(), probePoints(a, c.pairs)), 1e-12);
    EXPECT_TRUE(fallen.infoStrings().empty());
    if (c.fitted != Defs::eAutomatic) {
      // The orders differ on this distortion, so the comparison above can tell them apart.
      vxPliaAlignResult lower = resultAt(a, c.pairs, *truth);
      finalFit(pattern, lower, kIdentity, params, static_cast<Defs::FinalFitMode>(c.fitted - 1));
      EXPECT_GT(relativeGap(lower.pose(), direct.pose(), probePoints(a, c.pairs)), 1e-6);
    }
  }
}

TEST(FinalFit, APolynomialThatFoldsAtTheOriginFallsToTheNextOrder) {
  // Found centres on a map folded along x = 0, (x, y) ↦ (0.01·x² + 0.3·y, y): the second-order
  // fit is nearly singular at the arrangement's origin, and the clamp, which inverts it there,
  // would leave no pose that the sub-models could be re-expressed through. The fit falls to
  // order 1 instead of throwing.
  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 25; ++i) {
    const vxVector<2> p(i % 5 * 80.0 - 100.0, i / 5 * 80.0 - 100.0);
    from.push_back(p);
    to.push_back({0.01 * p.x() * p.x() + 0.3 * p.y(), p.y()});
  }
  const vx2XformPoly fold(to, from, 2);
  const vxPliaArrangement a = scatteredArrangement(8);
  const vxPliaAlignPattern pattern = patternWith(a);
  const vxPliaAlignRunParams params = looseParams(Defs::eStandard, kAllDofs);
  vxPliaAlignResult fallen = resultAt(a, 8, fold);
  vxPliaAlignResult direct = fallen;
  ASSERT_NO_THROW(finalFit(pattern, fallen, kIdentity, params, Defs::ePolynomialOrder2));
  finalFit(pattern, direct, kIdentity, params, Defs::ePolynomialOrder1);
  EXPECT_LT(relativeGap(fallen.pose(), direct.pose(), probePoints(a, 8)), 1e-12);
}

TEST(FinalFit, AFitThatCannotProgressKeepsTheStartPose) {
  // The custom DOF mode cannot be fitted and has no DOF to drop; a translation fit fails on a
  // found centre that is not finite, with no DOF left to drop. Rather than retry forever, the
  // fit keeps the start pose and says so.
  const vxPliaArrangement a = scatteredArrangement(4);
  const vx2XformLinear start = similarity(1.0, 10.0, 2.0, 3.0);
  vxPliaAlignResult lost = resultAt(a, 4, similarity(1.0, 10.0, 6.0, 3.0));
  addFound(lost, 3, held(translation(std::nan(""), 0.0)));
  struct Case {
    const char* name;
    Defs::FinalFitMode mode;
    Defs::DOFMode dofMode;
    unsigned long flags;
    int pairs;  // 2 are too few for every polynomial
    bool lostCentre;
  };
  for (const Case& c :
       {Case{"custom, automatic", Defs::eAutomatic, Defs::eCustom, 1, 4, false},
        Case{"custom, polynomial", Defs::ePolynomialOrder2, Defs::eCustom, 0, 2, false},
        Case{"custom, mode 6", Defs::eLinearTranslationRotationScale, Defs::eCustom, 3, 4, false},
        Case{"translation of a lost centre", Defs::eAutomatic, Defs::eStandard, Defs::eAngle, 4,
             true}}) {
    SCOPED_TRACE(c.name);
    vxPliaAlignResult r =
        c.lostCentre ? lost : resultAt(a, c.pairs, similarity(1.0, 10.0, 6.0, 3.0));
    unsigned long flags = c.flags;
    Access::doFinalFit(patternWith(a), r, start, looseParams(Defs::eStandard, 0), c.mode, c.dofMode,
                       flags, vx2XformLinear());
    EXPECT_EQ(r.pose().linearXform({}), start);
    EXPECT_EQ(r.infoStrings(), std::vector<std::string>{kFitFailed});
    EXPECT_EQ(r.infoIds(), std::vector<unsigned long>{kVxPliaFinalFitFailedInfoId});
    // The residuals say how far the start pose is from what was found.
    EXPECT_NEAR(r.fitResiduals().at(0), 4.0, 1e-9);
  }
}

TEST(FinalFit, TranslationModeLetsItsErrorsThrough) {
  const vxPliaArrangement a = scatteredArrangement(2);
  vxPliaAlignResult lost = resultAt(a, 1, kIdentity);
  addFound(lost, 1, held(translation(std::nan(""), 0.0)));
  EXPECT_THROW(finalFit(patternWith(a), lost, kIdentity, looseParams(Defs::eStandard, 0),
                        Defs::eLinearTranslation),
               vxExceptionWithString);
  vxPliaAlignResult r = resultAt(a, 2, kIdentity);
  unsigned long flags = 0;
  EXPECT_THROW(Access::doFinalFit(patternWith(a), r, kIdentity, looseParams(Defs::eStandard, 0),
                                  Defs::eLinearTranslation, Defs::eCustom, flags, vx2XformLinear()),
               Defs::NotImplemented);
}

TEST(FinalFit, RefusesAnUnknownModeAndInstance) {
  const vxPliaArrangement a = scatteredArrangement(2);
  vxPliaAlignResult r = resultAt(a, 2, kIdentity);
  EXPECT_THROW(finalFit(patternWith(a), r, kIdentity, looseParams(Defs::eStandard, 0),
                        static_cast<Defs::FinalFitMode>(12)),
               Defs::BadParams);
  addFound(r, 7, held(kIdentity));
  EXPECT_THROW(
      finalFit(patternWith(a), r, kIdentity, looseParams(Defs::eStandard, 0), Defs::eAutomatic),
      Defs::BadIndex);
}

}  // namespace
