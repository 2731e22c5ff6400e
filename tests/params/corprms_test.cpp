/*
 * Tests the correlation sub-model train and run parameter classes and the correlation result. It
 * covers their defaults, the range each setter accepts, and the exception kind and message it
 * throws outside that range. It also covers the DOF checks in getters, access through privData,
 * equality, clone and dynamic kind, archive round trips with version checks, and debug text
 * labels. It exercises the result's overlap and DOF-uncertainty tests just inside and just outside
 * each threshold. The last two tests patch archived bytes in place to show that readers refuse the
 * same values that setters refuse, with the same messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cor/vxpatcor.h"
#include "params_test_helpers.h"
#include "platform/cor_partial_cases.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using namespace params_test;
using Defs = vxPliaSubModelParamsDefs;
using CorTrain = vxPliaSubModelCorTrainParams;
using CorRun = vxPliaSubModelCorRunParams;
using XformHandle = vxPtrHandle_const<vx2XformBase>;

const Defs::StandardDOF kAngle = Defs::eAngle;
const Defs::StandardDOF kScale = Defs::eUniformScale;
const Defs::StandardDOF kX = Defs::eXScale;
const Defs::StandardDOF kY = Defs::eYScale;
// A DOF value with no bit set; setters and getters are expected to throw BadParams with "Unknown
// DOF" for it.
const Defs::StandardDOF kNone = static_cast<Defs::StandardDOF>(0);
// A single bit outside the four DOFs of the DOF table; the tests expect BadParams "Unknown DOF"
// for it, never NotImplemented.
const Defs::StandardDOF kBit4 = static_cast<Defs::StandardDOF>(16);
constexpr double kInf = std::numeric_limits<double>::infinity();

// These values pin the constructor state; changedTrain and changedRun below move each field away
// from them so round trips can detect a lost field.
TEST(CorParams, Defaults) {
  const vx_SubModelCorTrainParams t;
  EXPECT_EQ(t.accuracies(), vxPliaSubModelCorDefs::eCoarseAlign);
  EXPECT_EQ(t.coarseGrainLimit(), 4.0);
  EXPECT_EQ(t.zoneAllowed(), 0u);
  EXPECT_EQ(t.zoneMaxRangeStandard(kAngle), 45.0);
  // The scale range is held as offsets computed from 0.8 − 1 and 1.2 − 1 (see the layout test),
  // giving 0.19999999999999996, so an exact comparison with 0.2 would fail.
  EXPECT_NEAR(t.zoneMaxRangeStandard(kScale), 0.2, 1e-15);
  EXPECT_EQ(t.zoneNominal(kAngle), 0.0);
  EXPECT_EQ(t.zoneNominal(kScale), 1.0);
  EXPECT_EQ(t.coarseStep(kAngle), 5.0);
  EXPECT_EQ(t.fineStep(kAngle), 0.5);
  EXPECT_EQ(t.coarseStep(kScale), 0.05);
  EXPECT_EQ(t.fineStep(kScale), 0.02);

  const vx_SubModelCorRunParams r;
  // The run default sits below the accepted neighbour range tested later; only values above 1, NaN
  // and -infinity are refused there.
  EXPECT_EQ(r.neighborAcceptThreshold(), -2.0);
  EXPECT_EQ(r.zoneEnable(), 0u);
  EXPECT_EQ(r.zoneLowRelStandard(kAngle), -45.0);
  EXPECT_EQ(r.zoneHighRelStandard(kAngle), 45.0);
  EXPECT_EQ(r.zoneOverlapStandard(kAngle), 360.0);
  EXPECT_EQ(r.zoneOverlapStandard(kScale), 1.4);
  EXPECT_EQ(r.xUncertainty(), 0.0);
  EXPECT_EQ(r.yUncertainty(), 0.0);
  EXPECT_EQ(r.xyOverlap(), 0.5);
  EXPECT_EQ(r.partialMatch(), vxPelRect(0, 0, 1, 1));
  EXPECT_EQ(r.xyUncertaintyMode(), Defs::eElliptical);
}

TEST(CorParams, TrainSettersAcceptTheirRangeAndRefuseTheRest) {
  using T = vx_SubModelCorTrainParams;
  // Each refusal below with a message also checks its text, so these strings must match the
  // setters' messages exactly.
  const std::string grain = "granularity must be >= 1.0 and <= 25.5";
  const std::string range = "Illegal max zone range value(s)";
  const std::string step = "Illegal step size(s): fine must be > 0.0 and < coarse";
  const std::string centre = "Illegal range center value: center must be > 0.0";
  const std::string finiteCentre = "Illegal range center value: center must be finite";
  // Every case starts from a default T(). Accuracies 3 is known but NotImplemented, while 0 and 4
  // are BadParams. Grain is inclusive at both 1 and 25.5, and NaN fails with the same message. For
  // zoneAllowed, 3 is accepted, 4 and 9 are NotImplemented and 16 is unknown. 20 = 16 + 4 gives
  // NotImplemented, so the train setter reports the x/y scale bit before the unknown bit.
  runSetterCases<T>(
      T(),
      {
          accepted<T>(
              "accuracies 2", [](T& t) { t.accuracies(2); },
              [](const T& t) { return t.accuracies() == 2; }),
          refused<T>(
              "accuracies 3", [](T& t) { t.accuracies(3); }, Outcome::kNotImplemented),
          refused<T>(
              "accuracies 0", [](T& t) { t.accuracies(0); }, Outcome::kBadParams),
          refused<T>(
              "accuracies 4", [](T& t) { t.accuracies(4); }, Outcome::kBadParams),
          accepted<T>("grain 1", [](T& t) { t.coarseGrainLimit(1.0); }),
          accepted<T>(
              "grain 25.5", [](T& t) { t.coarseGrainLimit(25.5); },
              [](const T& t) { return t.coarseGrainLimit() == 25.5; }),
          refused<T>(
              "grain 25.6", [](T& t) { t.coarseGrainLimit(25.6); }, Outcome::kBadParams, grain),
          refused<T>(
              "grain 0.5", [](T& t) { t.coarseGrainLimit(0.5); }, Outcome::kBadParams, grain),
          refused<T>(
              "grain NaN", [](T& t) { t.coarseGrainLimit(kNaN); }, Outcome::kBadParams, grain),
          accepted<T>(
              "allowed 3", [](T& t) { t.zoneAllowed(3); },
              [](const T& t) { return t.zoneAllowed() == 3; }),
          refused<T>(
              "allowed 4", [](T& t) { t.zoneAllowed(4); }, Outcome::kNotImplemented),
          refused<T>(
              "allowed 9", [](T& t) { t.zoneAllowed(9); }, Outcome::kNotImplemented),
          refused<T>(
              "allowed 16", [](T& t) { t.zoneAllowed(16); }, Outcome::kBadParams, "Unknown DOF"),
          refused<T>(
              "allowed 20: x/y scale first", [](T& t) { t.zoneAllowed(20); },
              Outcome::kNotImplemented),
          accepted<T>("range angle 0", [](T& t) { t.zoneMaxRangeStandard(kAngle, 0.0); }),
          accepted<T>(
              "range scale 0.99", [](T& t) { t.zoneMaxRangeStandard(kScale, 0.99); },
              [](const T& t) {
                // A symmetric range r is stored as the pair of offsets -r and +r; 0.99 is accepted
                // but 1.0 is refused, so the default nominal scale 1 minus the range must stay
                // above 0.
                return t.dofData().getMinOffset(kScale) == -0.99 &&
                       t.dofData().getMaxOffset(kScale) == 0.99;
              }),
          refused<T>(
              "range scale 1", [](T& t) { t.zoneMaxRangeStandard(kScale, 1.0); },
              Outcome::kBadParams, range),

          refused<T>(
              "range angle -1", [](T& t) { t.zoneMaxRangeStandard(kAngle, -1.0); },
              Outcome::kBadParams, range),
          refused<T>(
              "range angle NaN", [](T& t) { t.zoneMaxRangeStandard(kAngle, kNaN); },
              Outcome::kBadParams, range),
          refused<T>(
              "range angle infinite", [](T& t) { t.zoneMaxRangeStandard(kAngle, kInf); },
              Outcome::kBadParams, range),
          refused<T>(
              "range x scale", [](T& t) { t.zoneMaxRangeStandard(kX, 0.1); },
              Outcome::kNotImplemented),
          refused<T>(
              "range DOF 0", [](T& t) { t.zoneMaxRangeStandard(kNone, 0.1); }, Outcome::kBadParams,
              "Unknown DOF"),
          refused<T>(
              "range DOF 16", [](T& t) { t.zoneMaxRangeStandard(kBit4, 0.1); }, Outcome::kBadParams,
              "Unknown DOF"),
          accepted<T>(
              "steps equal", [](T& t) { t.stepSizes(kAngle, 2.0, 2.0); },
              [](const T& t) { return t.coarseStep(kAngle) == 2.0 && t.fineStep(kAngle) == 2.0; }),
          accepted<T>(
              "steps scale", [](T& t) { t.stepSizes(kScale, 0.1, 0.01); },
              [](const T& t) { return t.coarseStep(kScale) == 0.1; }),
          refused<T>(
              "steps fine > coarse", [](T& t) { t.stepSizes(kAngle, 1.0, 2.0); },
              Outcome::kBadParams, step),
          refused<T>(
              "steps fine 0", [](T& t) { t.stepSizes(kAngle, 1.0, 0.0); }, Outcome::kBadParams,
              step),
          refused<T>(
              "steps NaN", [](T& t) { t.stepSizes(kAngle, kNaN, 1.0); }, Outcome::kBadParams, step),
          refused<T>(
              "coarse step infinite", [](T& t) { t.stepSizes(kAngle, kInf, 1.0); },
              Outcome::kBadParams, step),
          refused<T>(
              "steps y scale", [](T& t) { t.stepSizes(kY, 1.0, 0.5); }, Outcome::kNotImplemented),
          refused<T>(
              "steps DOF 3", [](T& t) { t.stepSizes(static_cast<Defs::StandardDOF>(3), 1, 1); },
              Outcome::kBadParams, "Unknown DOF"),
          accepted<T>(
              "centre scale 1.5", [](T& t) { t.zoneNominal(kScale, 1.5); },
              [](const T& t) { return t.zoneNominal(kScale) == 1.5; }),
          accepted<T>(
              "centre angle -30", [](T& t) { t.zoneNominal(kAngle, -30.0); },
              [](const T& t) { return t.zoneNominal(kAngle) == -30.0; }),
          refused<T>(
              "centre scale 0", [](T& t) { t.zoneNominal(kScale, 0.0); }, Outcome::kBadParams,
              centre),
          refused<T>(
              "centre angle NaN", [](T& t) { t.zoneNominal(kAngle, kNaN); }, Outcome::kBadParams,
              finiteCentre),
          refused<T>(
              "centre angle infinite", [](T& t) { t.zoneNominal(kAngle, -kInf); },
              Outcome::kBadParams, finiteCentre),
          refused<T>(
              "centre scale infinite", [](T& t) { t.zoneNominal(kScale, kInf); },
              Outcome::kBadParams, finiteCentre),
          refused<T>(
              "centre scale below the range", [](T& t) { t.zoneNominal(kScale, 0.1); },
              Outcome::kBadParams, range),
          accepted<T>(
              "centre angle beyond a turn", [](T& t) { t.zoneNominal(kAngle, 1e6); },
              [](const T& t) { return t.zoneNominal(kAngle) == 1e6; }),
          refused<T>(
              "centre x scale", [](T& t) { t.zoneNominal(kX, 1.0); }, Outcome::kNotImplemented),
      });
  // With a zone centre of 0.5 the engine's scale zone, 0.5 ± r, needs r < 0.5.
  T half;
  // Changing the nominal moves the bound on the scale range: with the default nominal 1 a range of
  // 0.99 was accepted above.
  half.zoneNominal(kScale, 0.5);
  // These cases start from `half`, not T(), so the range check is made against the current nominal
  // of 0.5.
  runSetterCases<T>(
      half, {
                accepted<T>("range scale below the centre",
                            [](T& t) { t.zoneMaxRangeStandard(kScale, 0.49); }),
                refused<T>(
                    "range scale at the centre", [](T& t) { t.zoneMaxRangeStandard(kScale, 0.5); },
                    Outcome::kBadParams, range),
            });
}
// Getters check their DOF argument like the setters do: x and y scale give NotImplemented, while 0
// and 16 give BadParams.
TEST(CorParams, GettersTestTheirDof) {
  const vx_SubModelCorTrainParams t;
  EXPECT_THROW(t.zoneMaxRangeStandard(kX), vxPliaAlignDefs::NotImplemented);
  EXPECT_THROW(t.coarseStep(kY), vxPliaAlignDefs::NotImplemented);
  EXPECT_THROW(t.fineStep(kBit4), vxPliaAlignDefs::BadParams);
  EXPECT_THROW(t.zoneNominal(kNone), vxPliaAlignDefs::BadParams);
  // The run getters are exercised on the vxPliaSubModelCorRunParams class rather than the vx_ one.
  const CorRun r;
  EXPECT_THROW(r.zoneLowRelStandard(kX), vxPliaAlignDefs::NotImplemented);
  EXPECT_THROW(r.zoneHighRelStandard(kBit4), vxPliaAlignDefs::BadParams);
  EXPECT_THROW(r.zoneOverlapStandard(kY), vxPliaAlignDefs::NotImplemented);
}

// Every case starts from a default R(), so each refusal is also checked against an unchanged
// starting state.
TEST(CorParams, RunSettersAcceptTheirRangeAndRefuseTheRest) {
  using R = vx_SubModelCorRunParams;
  // When both uncertainties are negative the x message is expected, so x is checked before y.
  const std::string xMsg = "Illegal x-translation uncertainty";
  const std::string yMsg = "Illegal y-translation uncertainty";
  const std::string zone = "Illegal relative zone value(s)";
  // Angle and scale overlaps have different lower bounds, 0 and 1, but share one message.
  const std::string overlap =
      "Illegal zoneOverlap value: must be >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs";
  // xyOverlap has a lower bound of 0 and no upper bound. A partial match needs x and y ≤ 0 and
  // width and height ≥ 0, and a zero height is accepted. zoneEnable 20 reports Unknown DOF, unlike
  // zoneAllowed 20 on the train side. The neighbour threshold is accepted down to -5 and refused
  // only above 1, at NaN or at -infinity.
  runSetterCases<R>(
      R(),
      {
          accepted<R>(
              "uncertainty", [](R& r) { r.xyUncertainty(5.0, 2.0); },
              [](const R& r) { return r.xUncertainty() == 5.0 && r.yUncertainty() == 2.0; }),
          refused<R>(
              "x < 0", [](R& r) { r.xyUncertainty(-1.0, 0.0); }, Outcome::kBadParams, xMsg),
          refused<R>(
              "y < 0", [](R& r) { r.xyUncertainty(0.0, -1.0); }, Outcome::kBadParams, yMsg),
          refused<R>(
              "both < 0: x first", [](R& r) { r.xyUncertainty(-1.0, -1.0); }, Outcome::kBadParams,
              xMsg),
          refused<R>(
              "x NaN", [](R& r) { r.xyUncertainty(kNaN, 1.0); }, Outcome::kBadParams, xMsg),
          refused<R>(
              "y NaN", [](R& r) { r.xyUncertainty(1.0, kNaN); }, Outcome::kBadParams, yMsg),
          accepted<R>(
              "mode rectangular", [](R& r) { r.xyUncertaintyMode(Defs::eRectangular); },
              [](const R& r) { return r.xyUncertaintyMode() == Defs::eRectangular; }),
          refused<R>(
              "mode 3", [](R& r) { r.xyUncertaintyMode(static_cast<Defs::XYUncertaintyMode>(3)); },
              Outcome::kBadParams, "Illegal xy-uncertainty mode"),
          accepted<R>("overlap 0", [](R& r) { r.xyOverlap(0.0); }),
          accepted<R>(
              "overlap 5: no upper bound", [](R& r) { r.xyOverlap(5.0); },
              [](const R& r) { return r.xyOverlap() == 5.0; }),
          refused<R>(
              "overlap -0.01", [](R& r) { r.xyOverlap(-0.01); }, Outcome::kBadParams),
          refused<R>(
              "overlap NaN", [](R& r) { r.xyOverlap(kNaN); }, Outcome::kBadParams),
          accepted<R>(
              "partial match", [](R& r) { r.partialMatch(vxPelRect(-5, 0, 10, 0)); },
              [](const R& r) { return r.partialMatch() == vxPelRect(-5, 0, 10, 0); }),
          refused<R>(
              "partial x > 0", [](R& r) { r.partialMatch(vxPelRect(1, 0, 1, 1)); },
              Outcome::kBadParams),
          refused<R>(
              "partial y > 0", [](R& r) { r.partialMatch(vxPelRect(0, 1, 1, 1)); },
              Outcome::kBadParams),
          refused<R>(
              "partial width < 0", [](R& r) { r.partialMatch(vxPelRect(0, 0, -1, 1)); },
              Outcome::kBadParams),
          refused<R>(
              "partial height < 0", [](R& r) { r.partialMatch(vxPelRect(0, 0, 1, -1)); },
              Outcome::kBadParams),
          accepted<R>(
              "enable 3", [](R& r) { r.zoneEnable(3); },
              [](const R& r) { return r.zoneEnable() == 3; }),
          refused<R>(
              "enable 4", [](R& r) { r.zoneEnable(4); }, Outcome::kNotImplemented),
          refused<R>(
              "enable 20: unknown first", [](R& r) { r.zoneEnable(20); }, Outcome::kBadParams,
              "Unknown DOF"),
          accepted<R>(
              "zone angle stored as given", [](R& r) { r.zoneRelStandard(kAngle, 10, -10); },
              [](const R& r) {
                // The angle zone is stored even with low 10 above high -10. For scale, low above
                // high is refused, an empty zone at 0.2..0.2 is accepted, and low may go down to
                // -0.99 but not to -1.
                return r.zoneLowRelStandard(kAngle) == 10 && r.zoneHighRelStandard(kAngle) == -10;
              }),
          accepted<R>(
              "zone scale", [](R& r) { r.zoneRelStandard(kScale, -0.99, 0.2); },
              [](const R& r) { return r.zoneLowRelStandard(kScale) == -0.99; }),
          accepted<R>("zone scale empty", [](R& r) { r.zoneRelStandard(kScale, 0.2, 0.2); }),
          refused<R>(
              "zone scale -1", [](R& r) { r.zoneRelStandard(kScale, -1.0, 0.2); },
              Outcome::kBadParams, zone),
          refused<R>(
              "zone scale low > high", [](R& r) { r.zoneRelStandard(kScale, 0.3, 0.2); },
              Outcome::kBadParams, zone),
          refused<R>(
              "zone angle NaN", [](R& r) { r.zoneRelStandard(kAngle, kNaN, 1.0); },
              Outcome::kBadParams, zone),
          refused<R>(
              "zone angle infinite", [](R& r) { r.zoneRelStandard(kAngle, 0.0, kInf); },
              Outcome::kBadParams, zone),
          refused<R>(
              "zone x scale", [](R& r) { r.zoneRelStandard(kX, -0.1, 0.1); },
              Outcome::kNotImplemented),
          accepted<R>(
              "overlap angle 0", [](R& r) { r.zoneOverlapStandard(kAngle, 0.0); },
              [](const R& r) { return r.zoneOverlapStandard(kAngle) == 0.0; }),
          accepted<R>("overlap scale 1", [](R& r) { r.zoneOverlapStandard(kScale, 1.0); }),
          refused<R>(
              "overlap angle < 0", [](R& r) { r.zoneOverlapStandard(kAngle, -1e-9); },
              Outcome::kBadParams, overlap),
          refused<R>(
              "overlap scale < 1", [](R& r) { r.zoneOverlapStandard(kScale, 0.99); },
              Outcome::kBadParams, overlap),
          refused<R>(
              "overlap NaN", [](R& r) { r.zoneOverlapStandard(kScale, kNaN); }, Outcome::kBadParams,
              overlap),
          refused<R>(
              "overlap DOF 16", [](R& r) { r.zoneOverlapStandard(kBit4, 1.0); },
              Outcome::kBadParams, "Unknown DOF"),
          accepted<R>("neighbour 1", [](R& r) { r.neighborAcceptThreshold(1.0); }),
          accepted<R>(
              "neighbour -5", [](R& r) { r.neighborAcceptThreshold(-5.0); },
              [](const R& r) { return r.neighborAcceptThreshold() == -5.0; }),
          refused<R>(
              "neighbour > 1", [](R& r) { r.neighborAcceptThreshold(1.0001); },
              Outcome::kBadParams),
          refused<R>(
              "neighbour NaN", [](R& r) { r.neighborAcceptThreshold(kNaN); }, Outcome::kBadParams),
          refused<R>(
              "neighbour -infinity", [](R& r) { r.neighborAcceptThreshold(-kInf); },
              Outcome::kBadParams),
      });
}

// privData exposes setters and getters for fields the vx_ class keeps, on an object of the vxPlia
// class.
TEST(CorParams, PrivDataReachesTheHiddenFieldsOfAPublicObject) {
  CorTrain t;
  t.privData().stepSizes(kAngle, 3.0, 1.0);
  t.privData().zoneNominal(kScale, 1.25);
  const CorTrain& ct = t;
  EXPECT_EQ(ct.privData().coarseStep(kAngle), 3.0);
  EXPECT_EQ(ct.privData().fineStep(kAngle), 1.0);
  EXPECT_EQ(ct.privData().zoneNominal(kScale), 1.25);
  // Converting to the vx_ class carries over the step set through privData.
  EXPECT_EQ(vx_SubModelCorTrainParams(t).coarseStep(kAngle), 3.0);
  // The privData setters check their arguments too: a fine step 3 above coarse 1 throws as the
  // public setter would.
  EXPECT_THROW(t.privData().stepSizes(kAngle, 1.0, 3.0), vxPliaAlignDefs::BadParams);

  CorRun r;
  r.privData().neighborAcceptThreshold(0.3);
  // The default angle zone is -45..45; expanding by -1 and +2 gives -46 and 47, as the next lines
  // expect.
  r.privData().mutableDofData().expandRelRange(kAngle, -1.0, 2.0);
  const CorRun& cr = r;
  EXPECT_EQ(cr.privData().neighborAcceptThreshold(), 0.3);
  EXPECT_EQ(r.zoneLowRelStandard(kAngle), -46.0);
  EXPECT_EQ(r.zoneHighRelStandard(kAngle), 47.0);
}

TEST(CorParams, EqualityCloneAndKind) {
  CorTrain t;
  t.coarseGrainLimit(2.0);
  const vx_SubModelCorTrainParams pt(t);
  // operator== compares values across the two classes, while equal() below also requires the same
  // dynamic class.
  EXPECT_TRUE(t == pt);
  EXPECT_FALSE(t.equal(pt));  // another class
  EXPECT_TRUE(t.equal(*t.clone()));
  EXPECT_TRUE(pt.equal(*pt.clone()));
  // clone keeps the dynamic type of the vx_ object rather than slicing to the base.
  EXPECT_EQ(typeid(*pt.clone()), typeid(vx_SubModelCorTrainParams));
  EXPECT_FALSE(t.equal(vxPliaSubModelRdglTrainParams()));
  // Each change alters one field, including one set only through privData.
  const std::vector<std::function<void(CorTrain&)>> trainChanges = {
      [](CorTrain& x) { x.accuracies(2); }, [](CorTrain& x) { x.zoneAllowed(1); },
      [](CorTrain& x) { x.privData().stepSizes(kScale, 0.04, 0.01); },
      [](CorTrain& x) { x.zoneMaxRangeStandard(kAngle, 10.0); }};
  // Each change is applied to a fresh copy of t, so a failure names a single field that equality
  // ignores.
  for (const auto& change : trainChanges) {
    CorTrain x = t;
    change(x);
    EXPECT_FALSE(x == t);
  }

  CorRun r;
  const vx_SubModelCorRunParams pr(r);
  // As for train: == holds across classes, equal() does not.
  EXPECT_TRUE(r == pr);
  EXPECT_FALSE(r.equal(pr));
  EXPECT_TRUE(pr.equal(*pr.clone()));
  EXPECT_FALSE(r.equal(vxPliaSubModelRdglRunParams()));
  // These cover the xy fields, the neighbour threshold through privData, a zone overlap, and the
  // base-class flag required.
  const std::vector<std::function<void(CorRun&)>> runChanges = {
      [](CorRun& x) { x.xyUncertainty(0.0, 1.0); },
      [](CorRun& x) { x.xyOverlap(0.6); },
      [](CorRun& x) { x.xyUncertaintyMode(Defs::eRectangular); },
      [](CorRun& x) { x.partialMatch(vxPelRect(0, 0, 2, 1)); },
      [](CorRun& x) { x.privData().neighborAcceptThreshold(0.0); },
      [](CorRun& x) { x.zoneOverlapStandard(kAngle, 5.0); },
      [](CorRun& x) { x.required(true); }};
  for (const auto& change : runChanges) {
    CorRun x = r;
    change(x);
    EXPECT_FALSE(x == r);
  }
}

// A train and run parameter object with every field away from its default.
vx_SubModelCorTrainParams changedTrain() {
  // Every setting here passes the setter checks tested above, so building this object cannot
  // throw.
  vx_SubModelCorTrainParams t;
  t.accuracies(2);
  t.coarseGrainLimit(7.5);
  t.zoneAllowed(3);
  t.zoneMaxRangeStandard(kAngle, 30.0);
  // Nominal 1.1 with the default range 0.2 keeps the low end at 0.9, above 0.
  t.zoneNominal(kScale, 1.1);
  t.stepSizes(kAngle, 4.0, 0.25);
  return t;
}

// Base-class fields such as distortionRate and useForFinalFit are also changed, so the base level
// of the archive is covered too.
vx_SubModelCorRunParams changedRun() {
  vx_SubModelCorRunParams r;
  r.acceptThreshold(0.7);
  r.distortionRate(0.02);
  r.required(true);
  r.useForFinalFit(false);
  r.neighborAcceptThreshold(0.4);
  r.zoneEnable(1);
  r.zoneRelStandard(kAngle, -12.0, 8.0);
  // 1.1 is above the minimum of 1 for a scale overlap.
  r.zoneOverlapStandard(kScale, 1.1);
  r.xyUncertainty(6.0, 3.0);
  r.xyOverlap(0.3);
  r.partialMatch(vxPelRect(-2, -3, 4, 5));
  r.xyUncertaintyMode(Defs::eRectangular);
  return r;
}

// `from` copied into a T (a private object becomes a public one for a public T).
template <class T, class Base>
void expectRoundTrip(const T& from, const std::vector<std::string>& sources) {
  const T object(from);
  // The type's registered name is passed on so the version checks can find the type name in the
  // archive.
  const std::string name = vx_Instantiator::nameOf(typeid(T));
  // Written as a shared handle to the base class, as the classes holding these objects do.
  const std::string bytes = handleArchiveBytes(vxPtrHandle<Base>(new T(object)));
  const vxPtrHandle<Base> back = handleFromArchive<Base>(bytes);
  ASSERT_TRUE(back);
  // Reading back must recreate T itself, not the base or the other class of the pair.
  EXPECT_EQ(typeid(*back), typeid(T));
  EXPECT_TRUE(object.equal(*back));
  // The vx_ classes list one more source, corprms_priv, matching the extra leading version byte
  // they write in the layout test.
  expectVersionChecked<Base>(bytes, name, sources);
}

TEST(CorParams, ArchivesRoundTripAndCheckEveryVersion) {
  // Both classes of each pair are round-tripped from the same changed values, once as the vxPlia
  // class and once as the vx_ class.
  expectRoundTrip<CorTrain, vxPliaSubModelTrainParams>(changedTrain(), {"corprms", "baseprms"});
  expectRoundTrip<vx_SubModelCorTrainParams, vxPliaSubModelTrainParams>(
      changedTrain(), {"corprms_priv", "corprms", "baseprms"});
  expectRoundTrip<CorRun, vxPliaSubModelRunParams>(changedRun(), {"corprms", "baseprms"});
  expectRoundTrip<vx_SubModelCorRunParams, vxPliaSubModelRunParams>(
      changedRun(), {"corprms_priv", "corprms", "baseprms"});
  expectRoundTrip<CorTrain, vxPliaSubModelTrainParams>(CorTrain(), {"corprms"});
}

// The two poses are distinct transforms here, unlike the layout test where one transform serves
// both and is written once.
TEST(CorParams, ResultArchiveRoundTrips) {
  vxPliaSubModelCorResult r;
  vxPliaSubModelResultHelper::pose(
      r, XformHandle(new vx2XformLinear(vxMatrix<2>(1.1, 0.2, -0.3, 0.9), {12.5, -3.0})));
  vxPliaSubModelResultHelper::arrangementFromSubModel(
      r, XformHandle(new vx2XformLinear(vxMatrix<2>(), {1.0, 2.0})));
  vxPliaSubModelResultHelper::score(r, 0.875);
  vxPliaSubModelResultHelper::accepted(r, true);
  vxPliaSubModelResultHelper::imageRegion(r, vxPelRect(3, 4, 50, 60));
  vxPliaSubModelResultHelper::matchRegion(r, vxAffineRectangle({1, 2}, {3, 4}, {-5, 6}));
  // The result is written through a clone held by the base-class handle.
  const std::string bytes = handleArchiveBytes(vxPtrHandle<vxPliaSubModelResult>(r.clone()));
  const vxPtrHandle<vxPliaSubModelResult> back = handleFromArchive<vxPliaSubModelResult>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(typeid(*back), typeid(vxPliaSubModelCorResult));
  EXPECT_EQ(back->score(), r.score());
  EXPECT_EQ(back->accepted(), r.accepted());
  EXPECT_EQ(back->imageRegion(), r.imageRegion());
  EXPECT_EQ(back->matchRegion(), r.matchRegion());
  // Poses are compared through their linear transforms, since the handles read back point to new
  // objects.
  EXPECT_EQ(back->pose().linearXform({}), r.pose().linearXform({}));
  EXPECT_EQ(back->arrangementFromSubModel().linearXform({}),
            r.arrangementFromSubModel().linearXform({}));
  expectVersionChecked<vxPliaSubModelResult>(bytes, "vxPliaSubModelCorResult",
                                             {"corprms", "baseprms"});
}

// With accuracies 2 the text must name eFineAlign, and must not name eCoarseAlign, so the value is
// printed by its enumerator name.
TEST(CorParams, DebugTextLabels) {
  vx_SubModelCorTrainParams t;
  t.accuracies(2);
  t.zoneAllowed(1);
  const std::string tt = t.toDebugString();
  // Labels are matched with their exact spacing and line breaks, so changing the text layout
  // breaks this test.
  for (const char* label :
       {"accuracies =  \n", "vxPliaSubModelCorDefs::eFineAlign \n",
        "coarseGrainLimit =", "zoneAllowed = \n", "vxPliaSubModelParamsDefs::eAngle \n",
        "zoneMaxRange = \n", "zoneNominal = \n"})
    EXPECT_NE(tt.find(label), std::string::npos) << label;
  EXPECT_EQ(tt.find("eCoarseAlign"), std::string::npos);

  // changedRun has the angle zone enabled with a relative range of -12 to 8, which the label
  // "(-12" checks.
  const std::string rt = changedRun().toDebugString();
  for (const char* label :
       {"acceptThreshold = ", "xUncertainty = 6", "yUncertainty = 3",
        "xyOverlap = ", "vxPliaSubModelParamsDefs::eRectangular", "zoneEnable = \n",
        "Angle (relative to nominal): (-12", "Angle overlap"})
    EXPECT_NE(rt.find(label), std::string::npos) << label;
}

// ---- the candidate's overlap and uncertainty tests ----

// The sub-model turned by `degrees` and scaled by `scale` about its centre, then moved by (dx, dy).
XformHandle aboutCentre(const vxVector<2>& centre, double degrees, double scale, double dx,
                        double dy) {
  // The rotation and scale are applied to both axes equally.
  const vxRadian r{vxDegree(degrees)};
  const vxMatrix<2> m(r, r, scale, scale);
  // The translation c − m·c keeps the centre fixed before the shift: with c = (10, 5), no turn and
  // scale 2 it is (−10, −5), and m·c plus that gives (10, 5) again.
  return XformHandle(new vx2XformLinear(m, centre - m * centre + vxVector<2>(dx, dy)));
}

// A transform whose matrix is R(degrees)·diag(xScale, yScale) times the start pose's, and that
// maps (0, 0) to (dx, dy) away from where the start pose does.
XformHandle relativeToStart(const vx2XformLinear& start, double degrees, double xScale,
                            double yScale, double dx, double dy) {
  // The relative rotation and scale multiply the start matrix from the left, and (dx, dy) is added
  // to the start's translation, which is where the start pose maps (0, 0).
  const vxRadian r{vxDegree(degrees)};
  return XformHandle(new vx2XformLinear(vxMatrix<2>(r, r, xScale, yScale) * start.matrix(),
                                        start.trans() + vxVector<2>(dx, dy)));
}

// Only the pose is set; every other field of the result keeps its default.
vxPliaSubModelCorResult candidate(XformHandle pose) {
  vxPliaSubModelCorResult r;
  vxPliaSubModelResultHelper::pose(r, std::move(pose));
  return r;
}

// Thresholds are strict. For the 20-wide sub-model, a shift of 5 leaves (20 − 5) / 20 = 0.75,
// which is not above 0.75, so it does not overlap. A shift of 4.999 leaves 0.75005, which does. In
// y, a shift of 2.5 over 10 gives 0.75 in the same way.
TEST(CorResult, OverlapAtItsThresholds) {
  // A 20 × 10 sub-model: its rectangle under an unturned pose has size (20, 10).
  const vxPliaSubModel s = rampSubModel(20, 10);
  const vxVector<2> c = vxPliaSubModelHelper::centerPt(s);
  // The first candidate always sits at the unturned, unscaled pose, so each row only describes the
  // second one.
  const struct {
    const char* what;
    double degrees, scale, dx, dy;  // of the second candidate
    double xyOverlap, angleOverlap, scaleOverlap;
    bool overlapping;
  } cases[] = {
      {"same place", 0, 1, 0, 0, 0.5, 360, 1.4, true},
      {"fx 0.75 is not above 0.75", 0, 1, 5.0, 0, 0.75, 360, 1.4, false},
      {"fx 0.75005 is", 0, 1, 4.999, 0, 0.75, 360, 1.4, true},
      {"fy 0.75 is not above 0.75", 0, 1, 0, 2.5, 0.75, 360, 1.4, false},
      {"fy just above", 0, 1, 0, 2.4999, 0.75, 360, 1.4, true},
      {"apart: fx clamped to 0", 0, 1, 100, 0, 0.0, 360, 1.4, false},
      {"angle within", 10 - 1e-9, 1, 0, 0, 0.5, 10, 1.4, true},
      {"angle beyond", 10 + 1e-9, 1, 0, 0, 0.5, 10, 1.4, false},
      {"scale within", 0, 2 - 1e-9, 0, 0, 0.5, 360, 1.0, true},
      {"scale beyond", 0, 2 + 1e-9, 0, 0, 0.5, 360, 1.0, false},
  };
  // Each case builds a fresh CorRun with just the three overlap thresholds set, leaving the others
  // at their defaults.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CorRun p;
    p.xyOverlap(k.xyOverlap);
    p.zoneOverlapStandard(kAngle, k.angleOverlap);
    p.zoneOverlapStandard(kScale, k.scaleOverlap);
    const vxPliaSubModelCorResult a = candidate(aboutCentre(c, 0, 1, 0, 0));
    const vxPliaSubModelCorResult b = candidate(aboutCentre(c, k.degrees, k.scale, k.dx, k.dy));
    // A shift of 100 leaves no common area, so even with xyOverlap 0 the candidates are expected
    // not to overlap.
    EXPECT_EQ(vxPliaSubModelResultHelper::isOverlapping(a, s, b, p), k.overlapping);
  }
}

// 175 − (−175 − 1e-9) = 350 + 1e-9, which folds to 10 − 1e-9 and is within 10. With +1e-9 it folds
// to 10 + 1e-9 and is beyond 10.
TEST(CorResult, OverlapFoldsTheAngleDifferenceBothWays) {
  const vxPliaSubModel s = rampSubModel(20, 10);
  const vxVector<2> c = vxPliaSubModelHelper::centerPt(s);
  CorRun p;
  p.zoneOverlapStandard(kAngle, 10.0);
  // 175° and -175° differ by 350°, folded to 10°.
  const vxPliaSubModelCorResult a = candidate(aboutCentre(c, 175, 1, 0, 0));
  for (double delta : {-1e-9, 1e-9}) {
    SCOPED_TRACE(delta);
    const vxPliaSubModelCorResult b = candidate(aboutCentre(c, -175 + delta, 1, 0, 0));
    EXPECT_EQ(vxPliaSubModelResultHelper::isOverlapping(a, s, b, p), delta < 0);
    // Swapping the two candidates must not change the outcome, so the fold gives the same result
    // for either order.
    EXPECT_EQ(vxPliaSubModelResultHelper::isOverlapping(b, s, a, p), delta < 0);
  }
}

// A correlation result refuses to compare with a result or run parameters of the rdgl kind,
// throwing InternalError.
TEST(CorResult, OverlapRefusesOtherKinds) {
  const vxPliaSubModel s = rampSubModel(20, 10);
  const vxPliaSubModelCorResult a;
  EXPECT_THROW(
      vxPliaSubModelResultHelper::isOverlapping(a, s, vxPliaSubModelRdglResult(), CorRun()),
      vxPliaAlignDefs::InternalError);
  EXPECT_THROW(vxPliaSubModelResultHelper::isOverlapping(a, s, a, vxPliaSubModelRdglRunParams()),
               vxPliaAlignDefs::InternalError);
  EXPECT_THROW(vxPliaSubModelResultHelper::isWithinDofUncertainty(a, s, vx2XformLinear(),
                                                                  vxPliaSubModelRdglRunParams()),
               vxPliaAlignDefs::InternalError);
}

// The start pose is turned 30° and placed at (100, 50). Each case builds the arrangement relative
// to it, so the tolerances are measured from the start and not from the origin.
TEST(CorResult, DofUncertaintyAtItsThresholds) {
  const vxPliaSubModel s = rampSubModel(20, 10);
  const vx2XformLinear start(
      vxMatrix<2>(vxRadian(vxDegree(30.0)), vxRadian(vxDegree(30.0)), 1.0, 1.0), {100.0, 50.0});
  // enable is the zoneEnable mask: in these rows 1 switches on the angle zone and 2 the scale
  // zone.
  const struct {
    const char* what;
    double dx, dy, degrees, xScale, yScale;  // relative to the start pose
    unsigned long enable;
    bool within;
  } cases[] = {
      {"at the start pose", 0, 0, 0, 1, 1, 0, true},
      {"x: uncertainty + 4", 14.0, 0, 0, 1, 1, 0, true},
      {"x: beyond", 14.000001, 0, 0, 1, 1, 0, false},
      {"-x: beyond", -14.000001, 0, 0, 1, 1, 0, false},
      {"y: uncertainty + 4", 0, -9.0, 0, 1, 1, 0, true},
      {"y: beyond", 0, 9.000001, 0, 1, 1, 0, false},
      {"angle off: 2", 0, 0, 2.0 - 1e-9, 1, 1, 0, true},
      {"angle off: beyond 2", 0, 0, 2.0 + 1e-9, 1, 1, 0, false},
      {"angle off: 2.01", 0, 0, 2.01, 1, 1, 0, false},
      {"angle on: zone + 2", 0, 0, 12.0 - 1e-9, 1, 1, 1, true},
      {"angle on: beyond", 0, 0, 12.0 + 1e-9, 1, 1, 1, false},
      {"angle on: below", 0, 0, -12.0 - 1e-9, 1, 1, 1, false},
      {"scale off: 1.01", 0, 0, 0, 1.01 - 1e-9, 1.01 - 1e-9, 0, true},
      {"scale off: beyond", 0, 0, 0, 1.01 + 1e-9, 1.01 + 1e-9, 0, false},
      {"scale off: below", 0, 0, 0, 0.99 - 1e-9, 0.99 - 1e-9, 0, false},
      {"scale on: zone + 0.01", 0, 0, 0, 1.11 - 1e-9, 1.11 - 1e-9, 2, true},
      {"scale on: beyond", 0, 0, 0, 1.11 + 1e-9, 1.11 + 1e-9, 2, false},
      {"scale on: below", 0, 0, 0, 0.89 - 1e-9, 0.89 - 1e-9, 2, false},
      {"aspect within", 0, 0, 0, 1.009, 1.0 / 1.009, 0, true},
      {"aspect beyond", 0, 0, 0, 1.011, 1.0 / 1.011, 0, false},
  };
  // The rows show an allowance beyond each set value. In x it is 10 + 4 = 14 and in y 5 + 4 = 9.
  // The angle limit is 2 with its zone off and 10 + 2 = 12 with it on. The scale limit is 1 ± 0.01
  // off and 1 ± 0.11 on. An aspect of 1.009 against 1/1.009 passes, while 1.011 fails.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CorRun p;
    p.xyUncertainty(10.0, 5.0);
    p.zoneEnable(k.enable);
    p.zoneRelStandard(kAngle, -10.0, 10.0);
    p.zoneRelStandard(kScale, -0.1, 0.1);
    // Only arrangementFromSubModel is set; that is the transform these cases compare with the
    // start pose.
    vxPliaSubModelCorResult result;
    vxPliaSubModelResultHelper::arrangementFromSubModel(
        result, relativeToStart(start, k.degrees, k.xScale, k.yScale, k.dx, k.dy));
    EXPECT_EQ(vxPliaSubModelResultHelper::isWithinDofUncertainty(result, s, start, p), k.within);
  }
}

}  // namespace

namespace {

// `bytes` with the first occurrence of `from` replaced by `to` (same length).
std::string patched(std::string bytes, const std::string& from, const std::string& to) {
  // If `from` is missing, a failure is recorded and the bytes are returned unchanged. Replacing
  // with a string of the same length keeps every later offset in place.
  const std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// The value is taken through unsigned long so negative numbers shift as two's complement: -2 gives
// fe ff ff ff, as in the layout test. Only the low four bytes are kept.
std::string le32(long v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; ++k)
    s[k] = static_cast<char>((static_cast<unsigned long>(v) >> (8 * k)) & 0xff);
  return s;
}

// The field order x, y, width, height matches the partialMatch bytes in the run layout.
std::string rectBytes(const vxPelRect& r) {
  return le32(r.x()) + le32(r.y()) + le32(r.width()) + le32(r.height());
}

}  // namespace

// A partial match that grows the window beyond the engine's bound is refused by the setter and
// by the reader, with the engine's message; up to the bound it is accepted by both.
TEST(CorParams, PartialMatchOverhangIsBoundedBySetterAndReader) {
  // Its 16 bytes in the archive are what each case's rectangle replaces, so every case shares one
  // written archive.
  const vxPelRect known(-2, -3, 4, 5);
  vx_SubModelCorRunParams written;
  written.partialMatch(known);
  const std::string bytes =
      handleArchiveBytes(vxPtrHandle<vxPliaSubModelRunParams>(written.clone()));
  // Each case gives a rectangle and whether the engine's bound admits it; the setter and the
  // reader must agree on that flag.
  for (const cortest::PartialMatchCase& c : cortest::partialMatchCases()) {
    SCOPED_TRACE(c.name);
    vxPliaSubModelCorRunParams r;
    const std::string archive = patched(bytes, rectBytes(known), rectBytes(c.rect));
    if (c.accepted) {
      EXPECT_NO_THROW(r.partialMatch(c.rect));
      const vxPtrHandle<vxPliaSubModelRunParams> back =
          handleFromArchive<vxPliaSubModelRunParams>(archive);
      ASSERT_TRUE(back);
      EXPECT_EQ(static_cast<const vxPliaSubModelCorRunParams&>(*back).partialMatch(), c.rect);
      continue;
    }
    try {
      r.partialMatch(c.rect);
      ADD_FAILURE() << "accepted";
    } catch (const vxPliaAlignDefs::BadParams& e) {
      EXPECT_EQ(e.text(), kVxPatCorOverhangMessage);
    }
    // A refused setter leaves the field at its default (0, 0, 1, 1), so the object is unchanged
    // when it throws.
    EXPECT_EQ(r.partialMatch(), vxPelRect(0, 0, 1, 1));
    try {
      handleFromArchive<vxPliaSubModelRunParams>(archive);
      ADD_FAILURE() << "read";
    } catch (const vxArchive::BadData& e) {
      // The reader throws vxArchive::BadData rather than BadParams, but its message must contain
      // the setter's text.
      EXPECT_NE(e.message().find(kVxPatCorOverhangMessage), std::string::npos) << e.message();
    }
  }
}

// Zone values that no setter accepts are refused on reading too, with the setter's message.
TEST(CorParams, ReadersRefuseZonesTheSettersRefuse) {
  // The double's bytes come in host order, which matches the archive's little-endian IEEE layout
  // on a little-endian host.
  const auto dbl = [](double v) {
    std::string s(8, '\0');
    std::memcpy(&s[0], &v, 8);
    return s;
  };
  vx_SubModelCorTrainParams train;
  // A range of 0.25 and a nominal of 1.5 give distinctive doubles to patch; the scale entry is
  // held as overlap, nominal, flag, min offset and max offset.
  train.zoneMaxRangeStandard(kScale, 0.25);
  train.zoneNominal(kScale, 1.5);
  const std::string trainBytes =
      handleArchiveBytes(vxPtrHandle<vxPliaSubModelTrainParams>(train.clone()));
  vx_SubModelCorRunParams run;
  // A scale zone of -0.25 to 0.5 leaves low and high with different bytes, so each can be patched
  // on its own.
  run.zoneRelStandard(kScale, -0.25, 0.5);
  const std::string runBytes =
      handleArchiveBytes(vxPtrHandle<vxPliaSubModelRunParams>(run.clone()));
  struct Case {
    const char* name;
    std::string archive;
    std::string message;
  } cases[] = {
      {"train scale range 1.5", patched(trainBytes, dbl(0.25), dbl(1.5)),
       "Illegal max zone range value(s)"},
      {"train scale range not symmetric", patched(trainBytes, dbl(-0.25), dbl(-0.125)),
       "Illegal max zone range value(s)"},
      {"train scale nominal 0", patched(trainBytes, dbl(1.5), dbl(0.0)),
       "Illegal range center value: center must be > 0.0"},
      {"run scale zone from -1", patched(runBytes, dbl(-0.25), dbl(-1.0)),
       "Illegal relative zone value(s)"},
      {"run scale zone low above high", patched(runBytes, dbl(-0.25), dbl(0.75)),
       "Illegal relative zone value(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The type name written near the front of each archive, such as vx_SubModelCorTrainParams,
      // holds "Train" only for train objects, which picks the base class to read with.
      if (c.archive.find("Train") != std::string::npos)
        handleFromArchive<vxPliaSubModelTrainParams>(c.archive);
      else
        handleFromArchive<vxPliaSubModelRunParams>(c.archive);
      ADD_FAILURE() << "read";
    } catch (const vxArchive::BadData& e) {
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
    }
  }
}
