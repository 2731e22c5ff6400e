/*
 * Tests the alignment tool's run and train parameter classes: their defaults, which values each
 * setter accepts or refuses and with what message, how the standard, advanced and custom DOF modes
 * replace one another's zone tables and DOF lists, how per-instance overrides are stored, copied
 * and compared, the debug text, and the archive format. Setter tests are tables of accepted and
 * refused cases handed to runSetterCases together with a start object. Archive tests build
 * expected records field by field with RunRecord, then spoil one field at a time and expect the
 * read to throw and leave its target unchanged. Custom mode is reached through the private run
 * class, since the public dofMode setter refuses eCustom.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "align_test_helpers.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using namespace align_test;
using namespace params_test;
using Defs = vxPliaAlignDefs;
using RunParams = vxPliaAlignRunParams;
using PrivRun = vx_PliaAlignRunParams;
using Train = vxPliaAlignTrainParams;
using Groups = std::vector<std::vector<long>>;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Texts that the refused cases below expect their errors to carry; kNoList also appears in the
// debug text of an uninitialised custom mode.
const char* const kAccept = "accepthThreshold must be between 0 and 1";
const char* const kOverlap = "xyOverlap must be between 0 and 1";
const char* const kRepeated = "One or more repeated sub-model instance indices specified.";
const char* const kZone = "Illegal zone value(s): low must be <= high";
const char* const kStdOverlap =
    "Illegal zoneOverlap value: must be >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs";
const char* const kAdvOverlap =
    "Illegal zoneOverlap value: must be >= 0.0 for angle and skew DOF; must be >= 1.0 for scale "
    "and aspect DOF";
const char* const kNoList = "Custom DOF list has not been initialized";

// Names of the list's entries in list order, so DOF lists can be compared by their DOF class
// names.
std::vector<std::string> namesOf(const vxBriselDOFList& list) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < list.size(); ++k) names.push_back(list[k]->name());
  return names;
}

// Default public run parameters in advanced mode; used as the start of the advanced setter cases
// and as a non-default target that archive reads must overwrite.
RunParams advancedRun() {
  RunParams r;
  r.dofMode(Defs::eAdvanced);
  return r;
}

// A custom list of an angle and a factor DOF: table bit 1 is the scale (last), bit 2 the angle.
vxBriselDOFList angleAndScale() {
  vxBriselDOFList list;
  list.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselAngle()));
  list.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselScale()));
  return list;
}

// Custom mode is set on the private class because the public dofMode refuses eCustom;
// customDofList then builds a two-entry table from angleAndScale.
PrivRun customRun() {
  PrivRun r;
  r.dofMode(Defs::eCustom);
  r.customDofList(angleAndScale());
  return r;
}

// ---- defaults ----

TEST(AlignRunParams, DefaultsAreStandardWithEveryZoneOff) {
  // The standard list is ordered y scale, x scale, uniform scale, angle, so the angle is entry 3
  // and the y scale entry 0, which the overlap checks further down rely on.
  const PrivRun r;
  EXPECT_EQ(r.numToFind(), 1);
  EXPECT_EQ(r.acceptThreshold(), 0.5);
  EXPECT_EQ(r.xyOverlap(), 0.8);
  EXPECT_EQ(r.xUncertainty(), 0.0);
  EXPECT_EQ(r.yUncertainty(), 0.0);
  EXPECT_EQ(r.xyUncertaintyMode(), Defs::eElliptical);
  EXPECT_EQ(r.finalFitMode(), Defs::eAutomatic);
  EXPECT_EQ(r.runStrategy(), Defs::eIndependentSubModels);
  EXPECT_EQ(r.runOrderMode(), Defs::eAutomaticOrdering);
  EXPECT_TRUE(r.runOrder().empty());
  EXPECT_TRUE(r.customSubModelInstanceIndices().empty());
  EXPECT_TRUE(r.standard().equal(vxPliaSubModelCorRunParams()));
  EXPECT_EQ(r.dofMode(), Defs::eStandard);
  EXPECT_EQ(r.zoneEnable(), 0u);
  EXPECT_EQ(r.getEnableFlags(), 0u);
  EXPECT_EQ(namesOf(r.dofList()), (std::vector<std::string>{"vxBriselYScale", "vxBriselXScale",
                                                            "vxBriselScale", "vxBriselAngle"}));
  // Default zones: the angle spans ±45 with overlap 360, each scale ±0.2 with overlap 1.4.
  struct Zone {
    Defs::StandardDOF dof;
    double low, high, overlap;
  } zones[] = {{Defs::eAngle, -45.0, 45.0, 360.0},
               {Defs::eUniformScale, -0.2, 0.2, 1.4},
               {Defs::eXScale, -0.2, 0.2, 1.4},
               {Defs::eYScale, -0.2, 0.2, 1.4}};
  for (const Zone& z : zones) {
    SCOPED_TRACE(z.dof);
    EXPECT_NEAR(r.zoneLowRelStandard(z.dof), z.low, 1e-12);
    EXPECT_NEAR(r.zoneHighRelStandard(z.dof), z.high, 1e-12);
    EXPECT_EQ(r.zoneOverlapStandard(z.dof), z.overlap);
  }
  // The table's absolute bounds and modes behind the relative zones.
  EXPECT_EQ(r.dofData()->getMin(Defs::eAngle), -45.0);
  EXPECT_EQ(r.dofData()->getMode(Defs::eAngle), vx_DofData::eAdditive);
  // The scale zone is relative, so its +0.2 offset appears in the table as an absolute maximum of
  // 1.2; the angle zone is additive, so its −45 stays −45.
  EXPECT_NEAR(r.dofData()->getMax(Defs::eUniformScale), 1.2, 1e-12);
  EXPECT_EQ(r.dofData()->getMode(Defs::eUniformScale), vx_DofData::eRelative);
  // The list carries the overlaps; a disabled DOF searches its nominal value only.
  EXPECT_EQ(r.dofList()[3]->overlap(), 360.0);
  EXPECT_EQ(r.dofList()[3]->range(), std::make_pair(0.0, 0.0));
  EXPECT_NEAR(r.dofList()[0]->overlap(), 1.4, 1e-6);

  // The standard sub-model parameters are a clone of the constructor's argument.
  vxPliaSubModelRdglRunParams rdgl;
  rdgl.contrastThreshold(3.0);
  const RunParams fromRdgl(rdgl);
  EXPECT_TRUE(fromRdgl.standard().equal(rdgl));
  // Equal content at a different address: changing rdgl afterwards cannot reach the copy held by
  // fromRdgl.
  EXPECT_NE(&fromRdgl.standard(), static_cast<const vxPliaSubModelRunParams*>(&rdgl));
}

TEST(AlignTrainParams, DefaultsAndDebugText) {
  const Train t;
  EXPECT_TRUE(t.standard().equal(vxPliaSubModelCorTrainParams()));
  EXPECT_TRUE(t.customSubModelInstanceIndices().empty());
  EXPECT_EQ(t.toDebugString(), "Currently PliaAlign has no global training parameters.");
  vxPliaSubModelRdglTrainParams rdgl;
  rdgl.algorithms(3);
  // A private train object built from a public one keeps the rdgl standard, and its
  // privData().params() refers back to the object itself.
  const vx_PliaAlignTrainParams priv(Train{rdgl});
  EXPECT_TRUE(priv.standard().equal(rdgl));
  EXPECT_EQ(&priv.privData().params(), &priv);
}

// ---- setters ----

TEST(AlignRunParams, SettersAcceptTheirRangeAndRefuseTheRest) {
  using T = RunParams;
  // Each case labels one setter call; accepted cases may add a predicate on the result, refused
  // ones give the expected outcome and, where listed, the text. Boundaries covered: numToFind 1 to
  // 2^31 − 1, acceptThreshold and xyOverlap within [0, 1] with NaN refused, uncertainties from 0
  // up to infinity, out-of-range enum values such as 0, 3 or 12, and zoneEnable up to 15, the four
  // standard bits. With both uncertainties negative the x value is reported, so x is checked
  // first.
  const std::vector<SetterCase<T>> cases = {
      accepted<T>("numToFind 1", [](T& r) { r.numToFind(1); }),
      accepted<T>(
          "numToFind 2^31 - 1", [](T& r) { r.numToFind(2147483647L); },
          [](const T& r) { return r.numToFind() == 2147483647L; }),
      refused<T>(
          "numToFind 0", [](T& r) { r.numToFind(0); }, Outcome::kBadParams),
      refused<T>(
          "numToFind -3", [](T& r) { r.numToFind(-3); }, Outcome::kBadParams),
      refused<T>(
          "numToFind 2^31", [](T& r) { r.numToFind(2147483648L); }, Outcome::kBadParams),
      accepted<T>(
          "acceptThreshold 0", [](T& r) { r.acceptThreshold(0.0); },
          [](const T& r) { return r.acceptThreshold() == 0.0; }),
      accepted<T>(
          "acceptThreshold 1", [](T& r) { r.acceptThreshold(1.0); },
          [](const T& r) { return r.acceptThreshold() == 1.0; }),
      refused<T>(
          "acceptThreshold -1e-9", [](T& r) { r.acceptThreshold(-1e-9); }, Outcome::kBadParams,
          kAccept),
      refused<T>(
          "acceptThreshold 1 + 1e-9", [](T& r) { r.acceptThreshold(1.0 + 1e-9); },
          Outcome::kBadParams, kAccept),
      refused<T>(
          "acceptThreshold NaN", [](T& r) { r.acceptThreshold(kNaN); }, Outcome::kBadParams,
          kAccept),
      accepted<T>(
          "xyOverlap 0", [](T& r) { r.xyOverlap(0.0); },
          [](const T& r) { return r.xyOverlap() == 0.0; }),
      accepted<T>(
          "xyOverlap 1", [](T& r) { r.xyOverlap(1.0); },
          [](const T& r) { return r.xyOverlap() == 1.0; }),
      refused<T>(
          "xyOverlap -0.01", [](T& r) { r.xyOverlap(-0.01); }, Outcome::kBadParams, kOverlap),
      refused<T>(
          "xyOverlap 1.01", [](T& r) { r.xyOverlap(1.01); }, Outcome::kBadParams, kOverlap),
      refused<T>(
          "xyOverlap NaN", [](T& r) { r.xyOverlap(kNaN); }, Outcome::kBadParams, kOverlap),
      accepted<T>("xyUncertainty 0, 0", [](T& r) { r.xyUncertainty(0.0, 0.0); }),
      accepted<T>(
          "xyUncertainty 3, inf", [](T& r) { r.xyUncertainty(3.0, kInf); },
          [](const T& r) { return r.xUncertainty() == 3.0 && r.yUncertainty() == kInf; }),
      refused<T>(
          "xyUncertainty -1, -1 reports x", [](T& r) { r.xyUncertainty(-1.0, -1.0); },
          Outcome::kBadParams, "Illegal x-translation uncertainty"),
      refused<T>(
          "xyUncertainty 1, -1", [](T& r) { r.xyUncertainty(1.0, -1.0); }, Outcome::kBadParams,
          "Illegal y-translation uncertainty"),
      refused<T>(
          "xyUncertainty NaN, 0", [](T& r) { r.xyUncertainty(kNaN, 0.0); }, Outcome::kBadParams,
          "Illegal x-translation uncertainty"),
      refused<T>(
          "xyUncertainty 0, NaN", [](T& r) { r.xyUncertainty(0.0, kNaN); }, Outcome::kBadParams,
          "Illegal y-translation uncertainty"),
      accepted<T>(
          "xyUncertaintyMode rectangular", [](T& r) { r.xyUncertaintyMode(Defs::eRectangular); },
          [](const T& r) { return r.xyUncertaintyMode() == Defs::eRectangular; }),
      refused<T>(
          "xyUncertaintyMode 3",
          [](T& r) { r.xyUncertaintyMode(static_cast<Defs::XYUncertaintyMode>(3)); },
          Outcome::kBadParams, "Illegal xy-uncertainty mode"),
      refused<T>(
          "xyUncertaintyMode 0",
          [](T& r) { r.xyUncertaintyMode(static_cast<Defs::XYUncertaintyMode>(0)); },
          Outcome::kBadParams, "Illegal xy-uncertainty mode"),
      accepted<T>(
          "finalFitMode eNone", [](T& r) { r.finalFitMode(Defs::eNone); },
          [](const T& r) { return r.finalFitMode() == Defs::eNone; }),
      accepted<T>(
          "finalFitMode ePolynomialOrder3", [](T& r) { r.finalFitMode(Defs::ePolynomialOrder3); },
          [](const T& r) { return r.finalFitMode() == Defs::ePolynomialOrder3; }),
      refused<T>(
          "finalFitMode 0", [](T& r) { r.finalFitMode(static_cast<Defs::FinalFitMode>(0)); },
          Outcome::kBadParams, "Illegal final fit mode."),
      refused<T>(
          "finalFitMode 12", [](T& r) { r.finalFitMode(static_cast<Defs::FinalFitMode>(12)); },
          Outcome::kBadParams, "Illegal final fit mode."),
      accepted<T>(
          "runStrategy locally fixtured",
          [](T& r) { r.runStrategy(Defs::eLocallyFixturedSubModels); },
          [](const T& r) { return r.runStrategy() == Defs::eLocallyFixturedSubModels; }),
      refused<T>(
          "runStrategy 3", [](T& r) { r.runStrategy(static_cast<Defs::RunStrategy>(3)); },
          Outcome::kBadParams),
      accepted<T>(
          "runOrderMode explicit", [](T& r) { r.runOrderMode(Defs::eExplicitOrdering); },
          [](const T& r) { return r.runOrderMode() == Defs::eExplicitOrdering; }),
      refused<T>(
          "runOrderMode 0", [](T& r) { r.runOrderMode(static_cast<Defs::RunOrderMode>(0)); },
          Outcome::kBadParams),
      refused<T>(
          "dofMode eCustom on the public class", [](T& r) { r.dofMode(Defs::eCustom); },
          Outcome::kBadParams),
      refused<T>(
          "dofMode 0", [](T& r) { r.dofMode(static_cast<Defs::DOFMode>(0)); }, Outcome::kBadParams),
      accepted<T>(
          "zoneEnable 15", [](T& r) { r.zoneEnable(15); },
          [](const T& r) { return r.zoneEnable() == 15; }),
      refused<T>(
          "zoneEnable 16", [](T& r) { r.zoneEnable(16); }, Outcome::kBadParams, "Unknown DOF"),
  };
  // The cases are run from default public run parameters.
  runSetterCases(RunParams(), cases);
}

// A flat run order becomes one single-index group per index; groups, even empty ones, are kept as
// given, and an index repeated within one group or across groups is refused with kRepeated.
TEST(AlignRunParams, RunOrderSettersKeepGroupsAndRefuseRepeats) {
  using T = RunParams;
  const std::vector<SetterCase<T>> cases = {
      accepted<T>(
          "flat {4, 2} makes single groups",
          [](T& r) {
            r.runOrder({4L, 2L});
          },
          [](const T& r) {
            return r.runOrder() == Groups{{4}, {2}};
          }),
      accepted<T>(
          "flat {} empties", [](T& r) { r.runOrder(std::vector<long>{}); },
          [](const T& r) { return r.runOrder().empty(); }),
      refused<T>(
          "flat {3, 1, 3}",
          [](T& r) {
            r.runOrder({3L, 1L, 3L});
          },
          Outcome::kBadParams, kRepeated),
      accepted<T>(
          "groups {{0, 1}, {2}}",
          [](T& r) {
            r.runOrder(Groups{{0, 1}, {2}});
          },
          [](const T& r) {
            return r.runOrder() == Groups{{0, 1}, {2}};
          }),
      accepted<T>(
          "empty groups are kept",
          [](T& r) {
            r.runOrder(Groups{{}, {3}, {}});
          },
          [](const T& r) {
            return r.runOrder() == Groups{{}, {3}, {}};
          }),
      refused<T>(
          "groups {{0, 1}, {1}}",
          [](T& r) {
            r.runOrder(Groups{{0, 1}, {1}});
          },
          Outcome::kBadParams, kRepeated),
      refused<T>(
          "groups {{5, 5}}",
          [](T& r) {
            r.runOrder(Groups{{5, 5}});
          },
          Outcome::kBadParams, kRepeated),
  };
  // The start order {{7}} is not empty, so the result of setting {} can be told apart from the
  // start.
  RunParams start;
  start.runOrder(Groups{{7}});
  runSetterCases(start, cases);
}

// Instance indices are signed 32-bit and not negative; every operation that takes one refuses
// others with BadIndex and leaves the object unchanged.
TEST(AlignParams, InvalidInstanceIndicesAreBadIndex) {
  // Default correlation parameters, used as the overrides in the cases below.
  const vxPliaSubModelCorRunParams p;
  const vxPliaSubModelCorTrainParams tp;
  struct Case {
    const char* what;
    std::function<void(RunParams&, Train&)> call;
  } cases[] = {
      {"custom(-1)", [](RunParams& r, Train&) { r.custom(-1); }},
      {"custom(-1, p)", [&p](RunParams& r, Train&) { r.custom(-1, p); }},
      {"custom(2^31, p)", [&p](RunParams& r, Train&) { r.custom(2147483648L, p); }},
      {"custom(7) without override", [](RunParams& r, Train&) { r.custom(7); }},
      {"subModelInstanceParams(-2)", [](RunParams& r, Train&) { r.subModelInstanceParams(-2); }},
      {"restoreStandardParams(-1)", [](RunParams& r, Train&) { r.restoreStandardParams(-1); }},
      {"run order {1, -1}",
       [](RunParams& r, Train&) {
         r.runOrder({1L, -1L});
       }},
      {"run order group {2^31}", [](RunParams& r, Train&) { r.runOrder(Groups{{2147483648L}}); }},
      {"train custom(-1)", [](RunParams&, Train& t) { t.custom(-1); }},
      {"train custom(-1, p)", [&tp](RunParams&, Train& t) { t.custom(-1, tp); }},
      {"train custom(4) without override", [](RunParams&, Train& t) { t.custom(4); }},
      {"train restoreStandardParams(-5)",
       [](RunParams&, Train& t) { t.restoreStandardParams(-5); }},
  };
  // Each case gets fresh objects that already hold an override at index 3, with copies taken
  // first, so the equality checks after the refused call cover existing overrides too. Besides
  // negative and 2^31 indices, reading an override at an index that has none (7, or 4 for
  // training) is also BadIndex.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunParams r;
    r.custom(3, p);
    Train t;
    t.custom(3, tp);
    const RunParams runBefore(r);
    const Train trainBefore(t);
    try {
      c.call(r, t);
      ADD_FAILURE() << "accepted";
    } catch (const vxPliaAlignDefs::BadIndex& e) {
      EXPECT_EQ(e.text(), "");
    }
    EXPECT_TRUE(r == runBefore);
    EXPECT_TRUE(t == trainBefore);
  }
}

// ---- zones and DOF modes ----

TEST(AlignRunParams, StandardZonesValidateDofModeAndValues) {
  using T = RunParams;
  // The angle zone is stored even when reversed, while a scale zone with low > high or with low −1
  // (a factor of 0) is refused; NaN and infinite ends, DOF values that are not a single known bit,
  // scale overlaps below 1 and negative, NaN or over-large angle overlaps are refused too. Setting
  // a zone does not enable it: zoneEnable stays 0.
  const std::vector<SetterCase<T>> cases = {
      accepted<T>(
          "angle zone reversed", [](T& r) { r.zoneRelStandard(Defs::eAngle, 30.0, -30.0); },
          [](const T& r) {
            return r.zoneLowRelStandard(Defs::eAngle) == 30.0 &&
                   r.zoneHighRelStandard(Defs::eAngle) == -30.0;
          }),
      accepted<T>(
          "scale zone", [](T& r) { r.zoneRelStandard(Defs::eUniformScale, -0.99, 0.5); },
          [](const T& r) {
            return r.zoneLowRelStandard(Defs::eUniformScale) == -0.99 &&
                   r.zoneHighRelStandard(Defs::eUniformScale) == 0.5 && r.zoneEnable() == 0;
          }),
      refused<T>(
          "x scale low > high", [](T& r) { r.zoneRelStandard(Defs::eXScale, 0.3, 0.2); },
          Outcome::kBadParams, kZone),
      refused<T>(
          "x scale low -1", [](T& r) { r.zoneRelStandard(Defs::eXScale, -1.0, 0.2); },
          Outcome::kBadParams, kZone),
      refused<T>(
          "angle NaN", [](T& r) { r.zoneRelStandard(Defs::eAngle, kNaN, 1.0); },
          Outcome::kBadParams, kZone),
      refused<T>(
          "angle -inf", [](T& r) { r.zoneRelStandard(Defs::eAngle, -kInf, 0.0); },
          Outcome::kBadParams, kZone),
      refused<T>(
          "two DOFs at once",
          [](T& r) { r.zoneRelStandard(static_cast<Defs::StandardDOF>(3), 0.0, 1.0); },
          Outcome::kBadParams, "Unknown DOF"),
      refused<T>(
          "bit 16", [](T& r) { r.zoneRelStandard(static_cast<Defs::StandardDOF>(16), 0, 1); },
          Outcome::kBadParams, "Unknown DOF"),
      refused<T>(
          "overlap of a scale below 1",
          [](T& r) { r.zoneOverlapStandard(Defs::eUniformScale, 0.9); }, Outcome::kBadParams,
          kStdOverlap),
      accepted<T>(
          "overlap of the angle 0", [](T& r) { r.zoneOverlapStandard(Defs::eAngle, 0.0); },
          [](const T& r) {
            // The list entry of the angle (last) takes the overlap too.
            return r.zoneOverlapStandard(Defs::eAngle) == 0.0 &&
                   r.privData().dofList()[3]->overlap() == 0.0;
          }),
      refused<T>(
          "overlap of the angle below 0", [](T& r) { r.zoneOverlapStandard(Defs::eAngle, -0.1); },
          Outcome::kBadParams, kStdOverlap),
      refused<T>(
          "overlap NaN", [](T& r) { r.zoneOverlapStandard(Defs::eAngle, kNaN); },
          Outcome::kBadParams, kStdOverlap),
      refused<T>(
          "overlap beyond a float", [](T& r) { r.zoneOverlapStandard(Defs::eAngle, 1e39); },
          Outcome::kBadParams, kStdOverlap),
      // Advanced operations in standard mode: the relative ones test the DOF first, the overlap
      // ones the mode first.
      refused<T>(
          "advanced zone in standard mode", [](T& r) { r.zoneRelAdvanced(Defs::eSkew, -1.0, 1.0); },
          Outcome::kWrongDOFMode),
      refused<T>(
          "advanced low in standard mode", [](T& r) { r.zoneLowRelAdvanced(Defs::eSkew); },
          Outcome::kWrongDOFMode),
      refused<T>(
          "advanced overlap in standard mode",
          [](T& r) { r.zoneOverlapAdvanced(Defs::eSkew, 1.0); }, Outcome::kWrongDOFMode),
      refused<T>(
          "advanced zone of bit 16: the DOF test first",
          [](T& r) { r.zoneRelAdvanced(static_cast<Defs::AdvancedDOF>(16), 0.0, 1.0); },
          Outcome::kBadParams, "Unknown DOF"),
      refused<T>(
          "advanced overlap of bit 16: the mode test first",
          [](T& r) { r.zoneOverlapAdvanced(static_cast<Defs::AdvancedDOF>(16), 1.0); },
          Outcome::kWrongDOFMode),
  };
  runSetterCases(RunParams(), cases);
}

// Advanced mode follows the same rules: the skew angle zone may be reversed, while an aspect low
// above high and a scale low of −1 are refused; skew overlap may be 0 but scale overlap may not be
// 0.5. Standard operations, even the overlap getter, throw WrongDOFMode here.
TEST(AlignRunParams, AdvancedZonesValidateDofModeAndValues) {
  using T = RunParams;
  const std::vector<SetterCase<T>> cases = {
      accepted<T>(
          "skew zone reversed", [](T& r) { r.zoneRelAdvanced(Defs::eSkew, 5.0, -5.0); },
          [](const T& r) { return r.zoneLowRelAdvanced(Defs::eSkew) == 5.0; }),
      refused<T>(
          "aspect low > high", [](T& r) { r.zoneRelAdvanced(Defs::eAspect, 0.3, 0.2); },
          Outcome::kBadParams, kZone),
      refused<T>(
          "scale low -1", [](T& r) { r.zoneRelAdvanced(Defs::eScale, -1.0, 0.2); },
          Outcome::kBadParams, kZone),
      accepted<T>(
          "skew overlap 0", [](T& r) { r.zoneOverlapAdvanced(Defs::eSkew, 0.0); },
          [](const T& r) { return r.zoneOverlapAdvanced(Defs::eSkew) == 0.0; }),
      refused<T>(
          "scale overlap 0.5", [](T& r) { r.zoneOverlapAdvanced(Defs::eScale, 0.5); },
          Outcome::kBadParams, kAdvOverlap),
      refused<T>(
          "rotation overlap -1", [](T& r) { r.zoneOverlapAdvanced(Defs::eRotation, -1.0); },
          Outcome::kBadParams, kAdvOverlap),
      refused<T>(
          "standard zone in advanced mode",
          [](T& r) { r.zoneRelStandard(Defs::eAngle, -1.0, 1.0); }, Outcome::kWrongDOFMode),
      refused<T>(
          "standard overlap getter in advanced mode",
          [](T& r) { r.zoneOverlapStandard(Defs::eAngle); }, Outcome::kWrongDOFMode),
  };
  runSetterCases(advancedRun(), cases);
}

TEST(AlignRunParams, DofModeSwitchDiscardsZones) {
  RunParams r;
  r.zoneRelStandard(Defs::eAngle, -5.0, 5.0);
  // A zone, an overlap and enable flags are set so that the mode switch has something to discard.
  r.zoneOverlapStandard(Defs::eXScale, 2.0);
  r.zoneEnable(Defs::eAngle | Defs::eXScale);
  RunParams same(r);
  same.dofMode(Defs::eStandard);
  EXPECT_TRUE(same == r) << "setting the current mode changes nothing";

  r.dofMode(Defs::eAdvanced);
  EXPECT_EQ(r.dofMode(), Defs::eAdvanced);
  EXPECT_EQ(r.zoneEnable(), 0u);
  // The advanced list is aspect, skew, scale, angle; its defaults include skew ±10 with overlap
  // 30, rotation up to 45, aspect from −0.2 and scale overlap 1.4.
  EXPECT_EQ(namesOf(r.privData().dofList()),
            (std::vector<std::string>{"vxBriselAspectLinear", "vxBriselSkew", "vxBriselScaleLinear",
                                      "vxBriselAngle"}));
  EXPECT_EQ(r.zoneLowRelAdvanced(Defs::eSkew), -10.0);
  EXPECT_EQ(r.zoneHighRelAdvanced(Defs::eSkew), 10.0);
  EXPECT_EQ(r.zoneOverlapAdvanced(Defs::eSkew), 30.0);
  EXPECT_EQ(r.zoneHighRelAdvanced(Defs::eRotation), 45.0);
  EXPECT_NEAR(r.zoneLowRelAdvanced(Defs::eAspect), -0.2, 1e-12);
  EXPECT_EQ(r.zoneOverlapAdvanced(Defs::eScale), 1.4);
  r.zoneRelAdvanced(Defs::eRotation, -1.0, 1.0);
  r.dofMode(Defs::eAdvanced);
  EXPECT_EQ(r.zoneHighRelAdvanced(Defs::eRotation), 1.0) << "the current mode keeps its zones";

  // The angle zone and x-scale overlap set before switching to advanced are not restored on the
  // way back.
  r.dofMode(Defs::eStandard);
  EXPECT_TRUE(r == RunParams()) << "back to standard: the default zones, every DOF disabled";
}

// Until a list is given, custom mode has a null table, an empty list and no enable flags; zone
// operations then fail with kNoList, and an empty list or initialising from no list is an
// InternalError. Outside custom mode the custom-only operations are WrongDOFMode.
TEST(AlignRunParams, CustomModeNeedsAListBeforeItsZones) {
  using T = PrivRun;
  PrivRun uninitialised;
  uninitialised.dofMode(Defs::eCustom);
  EXPECT_EQ(uninitialised.dofData(), nullptr);
  EXPECT_TRUE(uninitialised.dofList().empty());
  EXPECT_EQ(uninitialised.getEnableFlags(), 0u);
  runSetterCases(uninitialised,
                 std::vector<SetterCase<T>>{
                     refused<T>(
                         "zoneEnable", [](T& r) { r.zoneEnable(1); }, Outcome::kBadParams, kNoList),
                     refused<T>(
                         "zoneRelCustom", [](T& r) { r.zoneRelCustom(1, 0.0, 1.0); },
                         Outcome::kBadParams, kNoList),
                     refused<T>(
                         "zoneLowRelCustom", [](T& r) { r.zoneLowRelCustom(1); },
                         Outcome::kBadParams, kNoList),
                     refused<T>(
                         "empty list", [](T& r) { r.customDofList(vxBriselDOFList()); },
                         Outcome::kInternalError),
                     refused<T>(
                         "initialise from no list", [](T& r) { r.initializeCustomDOFRanges(); },
                         Outcome::kInternalError),
                     accepted<T>(
                         "the list", [](T& r) { r.customDofList(angleAndScale()); },
                         [](const T& r) { return r.dofData()->numDofs() == 2; }),
                 });
  runSetterCases(
      PrivRun(),
      std::vector<SetterCase<T>>{
          refused<T>(
              "customDofList in standard mode", [](T& r) { r.customDofList(angleAndScale()); },
              Outcome::kWrongDOFMode),
          refused<T>(
              "constructCustomDOFList in standard mode",
              [](T& r) { r.constructCustomDOFList(angleAndScale()); }, Outcome::kWrongDOFMode),
          refused<T>(
              "zoneRelCustom in standard mode", [](T& r) { r.zoneRelCustom(1, 0.0, 1.0); },
              Outcome::kWrongDOFMode),
      });
}

TEST(AlignRunParams, CustomListGetsOneIdentityZonePerEntryInReverseOrder) {
  using T = PrivRun;
  const PrivRun r = customRun();
  EXPECT_EQ(r.dofMode(), Defs::eCustom);
  ASSERT_NE(r.dofData(), nullptr);
  // Bit 1 is the last list entry (the scale), at its identity 1; bit 2 the angle at 0.
  EXPECT_EQ(r.dofData()->getNominal(1), 1.0);
  EXPECT_EQ(r.dofData()->getNominal(2), 0.0);
  for (unsigned long bit : {1UL, 2UL}) {
    // Each entry starts as an identity zone: overlap 1, additive mode, disabled, with zero
    // offsets, so the scale's list range is (1, 1) and its overlap 1.
    EXPECT_EQ(r.dofData()->getOverlap(bit), 1.0);
    EXPECT_EQ(r.dofData()->getMode(bit), vx_DofData::eAdditive);
    EXPECT_FALSE(r.dofData()->isEnabled(bit));
    EXPECT_EQ(r.zoneLowRelCustom(bit), 0.0);
  }
  EXPECT_EQ(r.dofList()[1]->range(), std::make_pair(1.0, 1.0));
  EXPECT_EQ(r.dofList()[0]->overlap(), 1.0);

  // A bit must be a single bit inside the table: with two entries 4 and 3 are Unknown DOF, while
  // zoneEnable takes 3 for both. A standard getter on a bit the table has is WrongDOFMode, on a
  // bit beyond it Unknown DOF, so the bit is tested before the mode. Custom overlaps are not
  // implemented.
  runSetterCases(
      r,
      std::vector<SetterCase<T>>{
          accepted<T>(
              "zone stored without order test", [](T& p) { p.zoneRelCustom(2, 5.0, -5.0); },
              [](const T& p) {
                // A reversed custom zone is stored as given, while a NaN end is refused.
                return p.zoneLowRelCustom(2) == 5.0 && p.zoneHighRelCustom(2) == -5.0;
              }),
          refused<T>(
              "zone NaN", [](T& p) { p.zoneRelCustom(2, kNaN, 0.0); }, Outcome::kBadParams),
          refused<T>(
              "bit 4 of a two-entry list", [](T& p) { p.zoneRelCustom(4, 0.0, 1.0); },
              Outcome::kBadParams, "Unknown DOF"),
          refused<T>(
              "two bits", [](T& p) { p.zoneHighRelCustom(3); }, Outcome::kBadParams, "Unknown DOF"),
          refused<T>(
              "overlap getter", [](T& p) { p.zoneOverlapCustom(1); }, Outcome::kNotImplemented),
          refused<T>(
              "overlap setter", [](T& p) { p.zoneOverlapCustom(1, 2.0); },
              Outcome::kNotImplemented),
          accepted<T>(
              "zoneEnable 3", [](T& p) { p.zoneEnable(3); },
              [](const T& p) { return p.getEnableFlags() == 3; }),
          refused<T>(
              "zoneEnable 4", [](T& p) { p.zoneEnable(4); }, Outcome::kBadParams, "Unknown DOF"),
          refused<T>(
              "standard zone of a table bit", [](T& p) { p.zoneLowRelStandard(Defs::eAngle); },
              Outcome::kWrongDOFMode),
          refused<T>(
              "standard zone of a bit beyond the table",
              [](T& p) { p.zoneLowRelStandard(Defs::eYScale); }, Outcome::kBadParams,
              "Unknown DOF"),
          accepted<T>(
              "a new list replaces the table",
              [](T& p) { p.customDofList(vfAdvancedBriselList()); },
              [](const T& p) {
                // The advanced list gives four entries, and bit 8, its first entry, gets a factor
                // nominal of 1. constructCustomDOFList instead leaves the table null until
                // initializeCustomDOFRanges, and selecting eCustom again keeps the two-entry table
                // of r.
                return p.dofData()->numDofs() == 4 && p.dofData()->getNominal(8) == 1.0;
              }),
          accepted<T>(
              "constructCustomDOFList drops the table until it is initialised",
              [](T& p) { p.constructCustomDOFList(vfStandardBriselList()); },
              [](const T& p) { return p.dofData() == nullptr && p.dofList().size() == 4; }),
          accepted<T>(
              "dofMode eCustom again keeps the list", [](T& p) { p.dofMode(Defs::eCustom); },
              [](const T& p) { return p.dofData()->numDofs() == 2; }),
      });

  // The private operations through privData() of a public object.
  RunParams pub;
  // On a public object, constructCustomDOFList followed by initializeCustomDOFRanges reaches the
  // same state as customDofList on the private one, as the comparison with r shows.
  pub.privData().dofMode(Defs::eCustom);
  pub.privData().constructCustomDOFList(angleAndScale());
  EXPECT_EQ(pub.privData().dofData(), nullptr);
  pub.privData().initializeCustomDOFRanges();
  EXPECT_TRUE(PrivRun(pub) == r);
  pub.privData().zoneRelCustom(1, -0.1, 0.1);
  EXPECT_EQ(pub.privData().zoneHighRelCustom(1), 0.1);
}

// ---- per-instance overrides ----

template <class Params, class Sub>
void expectOverridesFollowTheirIndices(const Sub& other) {
  // With no override, subModelInstanceParams returns the standard object itself, so the address
  // comparison holds; an override is returned only for its own index, and index 4 still falls back
  // to the standard.
  Params p;
  const auto& standard = p.standard();
  EXPECT_EQ(&p.subModelInstanceParams(5), &standard) << "no override: the standard parameters";
  p.custom(5, other);
  EXPECT_TRUE(p.custom(5).equal(other));
  EXPECT_NE(static_cast<const void*>(&p.custom(5)), static_cast<const void*>(&other))
      << "stored as a clone";
  EXPECT_TRUE(p.subModelInstanceParams(5).equal(other));
  EXPECT_TRUE(p.subModelInstanceParams(4).equal(p.standard()));
  p.custom(2, other);
  p.custom(5, p.standard());  // replacing keeps the first-set order
  EXPECT_EQ(p.customSubModelInstanceIndices(), (std::vector<long>{5, 2}));
  EXPECT_TRUE(p.custom(5).equal(p.standard()));
  p.restoreStandardParams(9);  // no override: nothing happens
  p.restoreStandardParams(5);
  EXPECT_EQ(p.customSubModelInstanceIndices(), (std::vector<long>{2}));
  // After restoring, index 5 falls back to the very standard object again.
  EXPECT_EQ(&p.subModelInstanceParams(5), &p.standard());

  // Copies are deep: equal, but holding their own clones.
  const Params copy(p);
  EXPECT_TRUE(copy == p);
  EXPECT_NE(&copy.standard(), &p.standard());
  EXPECT_NE(&copy.custom(2), &p.custom(2));
  Params assigned;
  assigned = p;
  EXPECT_TRUE(assigned == p);
  const Params& alias = assigned;
  assigned = alias;
  EXPECT_TRUE(assigned == p) << "self-assignment changes nothing";
  // Changing p's standard after copying leaves the copy as it was, which the final inequality
  // shows.
  p.standard(other);
  EXPECT_TRUE(p.standard().equal(other));
  EXPECT_FALSE(copy == p);
}

TEST(AlignRunParams, OverridesFollowTheirIndices) {
  vxPliaSubModelRdglRunParams rdgl;
  rdgl.required(true);
  // The override is rdgl while the default standard is a correlation object, so equal() can tell
  // the two apart.
  expectOverridesFollowTheirIndices<RunParams>(rdgl);
}

TEST(AlignTrainParams, OverridesFollowTheirIndices) {
  vxPliaSubModelRdglTrainParams rdgl;
  rdgl.elasticity(2.0);
  // As in the run test, an rdgl override differs from the default correlation standard.
  expectOverridesFollowTheirIndices<Train>(rdgl);
}

TEST(AlignRunParams, EveryFieldTakesPartInEquality) {
  vxPliaSubModelCorRunParams strict;
  strict.acceptThreshold(0.9);
  // One change per field, including the DOF mode, the standard parameters and an override; even an
  // override equal to the default standard makes the objects differ.
  const std::vector<std::pair<const char*, std::function<void(PrivRun&)>>> changes = {
      {"numToFind", [](PrivRun& r) { r.numToFind(2); }},
      {"acceptThreshold", [](PrivRun& r) { r.acceptThreshold(0.4); }},
      {"xyOverlap", [](PrivRun& r) { r.xyOverlap(0.7); }},
      {"xUncertainty", [](PrivRun& r) { r.xyUncertainty(1.0, 0.0); }},
      {"yUncertainty", [](PrivRun& r) { r.xyUncertainty(0.0, 1.0); }},
      {"xyUncertaintyMode", [](PrivRun& r) { r.xyUncertaintyMode(Defs::eRectangular); }},
      {"finalFitMode", [](PrivRun& r) { r.finalFitMode(Defs::eNone); }},
      {"runStrategy", [](PrivRun& r) { r.runStrategy(Defs::eLocallyFixturedSubModels); }},
      {"runOrderMode", [](PrivRun& r) { r.runOrderMode(Defs::eExplicitOrdering); }},
      {"runOrder", [](PrivRun& r) { r.runOrder(std::vector<long>{0}); }},
      {"runOrder grouping",
       [](PrivRun& r) {
         r.runOrder(Groups{{0, 1}});
       }},
      {"zone", [](PrivRun& r) { r.zoneRelStandard(Defs::eAngle, -1.0, 1.0); }},
      {"overlap", [](PrivRun& r) { r.zoneOverlapStandard(Defs::eAngle, 1.0); }},
      {"enable", [](PrivRun& r) { r.zoneEnable(1); }},
      {"dofMode", [](PrivRun& r) { r.dofMode(Defs::eAdvanced); }},
      {"custom dofMode", [](PrivRun& r) { r.dofMode(Defs::eCustom); }},
      {"standard", [&strict](PrivRun& r) { r.standard(strict); }},
      {"override", [&strict](PrivRun& r) { r.custom(1, strict); }},
      {"override equal to standard", [](PrivRun& r) { r.custom(1, vxPliaSubModelCorRunParams()); }},
  };
  PrivRun base;
  // The base order {{0}, {1}} makes the {{0, 1}} change differ only in grouping, so equality must
  // compare groups and not just the indices.
  base.runOrder(Groups{{0}, {1}});
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    PrivRun changed(base);
    change(changed);
    EXPECT_FALSE(changed == base);
    EXPECT_TRUE(changed != base);
  }
  EXPECT_TRUE(PrivRun(base) == base);
}

// ---- debug text ----

TEST(AlignRunParams, DebugTextOfTheDefaults) {
  // The default text: enum names, DOFs shown as None when none is enabled, and doubles printed
  // with six decimals.
  EXPECT_EQ(RunParams().toDebugString(),
            "numToFind = 1\n"
            "finalFitMode = vxPliaAlignDefs::eAutomatic \n"
            "runStrategy = vxPliaAlignDefs::eIndependentSubModels\n"
            "runOrderMode = vxPliaAlignDefs::eAutomaticOrdering\n"
            "runOrder = Not specified\n"
            "dofMode = vxPliaAlignDefs::eStandard\n"
            "zoneEnable = \n"
            "None\n"
            "zone(s): \n"
            "None\n"
            "zoneOverlap = \n"
            "None\n"
            "xyUncertaintyMode = \n"
            "vxPliaAlignDefs::eElliptical \n"
            "xUncertainty = 0.000000\n"
            "yUncertainty = 0.000000\n"
            "xyOverlap = 0.800000\n"
            "acceptThreshold = 0.500000\n");
}

// Only enabled DOFs appear under zoneEnable, zone(s) and zoneOverlap: rotation keeps its default
// ±45 and overlap 360, skew shows the set zone and its default overlap 30, and scale and aspect,
// left disabled, are absent. The run order prints each group in braces.
TEST(AlignRunParams, DebugTextNamesEveryEnabledDofAndSetting) {
  RunParams r = advancedRun();
  r.zoneEnable(Defs::eRotation | Defs::eSkew);
  r.zoneRelAdvanced(Defs::eSkew, -2.0, 3.0);
  r.finalFitMode(Defs::eLinearTranslationRotationScale);
  r.runStrategy(Defs::eLocallyFixturedSubModels);
  r.runOrderMode(Defs::eExplicitOrdering);
  r.runOrder(Groups{{2, 0}, {1}});
  r.xyUncertaintyMode(Defs::eRectangular);
  const std::string text = r.toDebugString();
  for (const char* line :
       {"finalFitMode = vxPliaAlignDefs::eLinearTranslationRotationScale \n",
        "runStrategy = vxPliaAlignDefs::eLocallyFixturedSubModels\n",
        "runOrderMode = vxPliaAlignDefs::eExplicitOrdering\n", "runOrder = {2, 0} {1}\n",
        "dofMode = vxPliaAlignDefs::eAdvanced\n",
        "zoneEnable = \nvxPliaAlignDefs::eRotation \nvxPliaAlignDefs::eSkew \nzone(s): \n",
        "Rotation (relative to start pose): (-45.000000, 45.000000)\n",
        "Skew (relative to start pose): (-2.000000, 3.000000)\nzoneOverlap = \n",
        "Rotation: 360.000000\nSkew: 30.000000\nxyUncertaintyMode = \n",
        "vxPliaAlignDefs::eRectangular \n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  for (const char* disabled : {"eScale", "eAspect", "Scale (relative", "Aspect:"})
    EXPECT_EQ(text.find(disabled), std::string::npos) << "disabled DOFs are not listed";

  // In custom mode an enabled bit is named by its number and its zone by the list entry's class
  // name; the angle's identity zone prints as (0, 0).
  PrivRun custom = customRun();
  custom.zoneEnable(2);
  const std::string customText = custom.toDebugString();
  EXPECT_NE(customText.find("custom DOF bit 2 \n"), std::string::npos);
  EXPECT_NE(customText.find("vxBriselAngle (relative to start pose): (0.000000, 0.000000)\n"),
            std::string::npos);
  PrivRun uninitialised;
  uninitialised.dofMode(Defs::eCustom);
  // An uninitialised custom mode prints kNoList in place of its enabled DOFs.
  EXPECT_NE(uninitialised.toDebugString().find("zoneEnable = \n" + std::string(kNoList)),
            std::string::npos);
}

// ---- archive ----

// RunParams parameters of every kind: default, advanced with zones, overrides and groups, custom
// with and without a table, and an uninitialised custom mode.
std::vector<PrivRun> sampleRuns() {
  // An advanced object whose standard is rdgl in advanced mode, with overrides of both sub-model
  // types and a run order holding an empty group.
  PrivRun advanced;
  advanced.dofMode(Defs::eAdvanced);
  advanced.zoneRelAdvanced(Defs::eAspect, -0.1, 0.3);
  advanced.zoneOverlapAdvanced(Defs::eSkew, 4.0);
  advanced.zoneEnable(Defs::eAspect | Defs::eRotation);
  advanced.numToFind(3);
  advanced.xyUncertainty(12.5, 4.0);
  advanced.runOrder(Groups{{3, 1}, {}, {0}});
  vxPliaSubModelRdglRunParams rdgl;
  rdgl.dofMode(vxPliaSubModelRdglDefs::eAdvanced);
  advanced.standard(rdgl);
  advanced.custom(4, vxPliaSubModelCorRunParams());
  advanced.custom(1, rdgl);
  PrivRun custom = customRun();
  custom.zoneRelCustom(2, -3.0, 5.0);
  custom.zoneEnable(2);
  PrivRun listOnly;
  listOnly.dofMode(Defs::eCustom);
  listOnly.constructCustomDOFList(angleAndScale());
  PrivRun uninitialised;
  uninitialised.dofMode(Defs::eCustom);
  return {PrivRun(), advanced, custom, listOnly, uninitialised};
}

TEST(AlignParamsArchive, RunParamsReadBackEqual) {
  for (const PrivRun& r : sampleRuns()) {
    SCOPED_TRACE(r.toDebugString());
    // Written through the public class and read back into an advanced object, so the read has to
    // replace the mode, list, table and zones; rewriting the result must give the same bytes.
    const std::string bytes = archiveBytes(static_cast<const RunParams&>(r));
    EXPECT_EQ(bytes[0], '\x01') << "written as version 1";
    RunParams back = advancedRun();
    readInto(bytes, back);
    EXPECT_TRUE(back == r);
    EXPECT_EQ(archiveBytes(back), bytes);
  }
}

TEST(AlignParamsArchive, TrainParamsReadBackEqual) {
  // The read target already holds an override at 9 that no sample has, so a read that only added
  // to it would fail the equality.
  Train t{vxPliaSubModelRdglTrainParams()};
  vxPliaSubModelCorTrainParams cor;
  cor.coarseGrainLimit(2.0);
  t.custom(6, cor);
  t.custom(0, vxPliaSubModelRdglTrainParams());
  for (const Train& sample : {Train(), t}) {
    const std::string bytes = archiveBytes(sample);
    Train back;
    back.custom(9, cor);
    readInto(bytes, back);
    EXPECT_TRUE(back == sample);
    EXPECT_EQ(archiveBytes(back), bytes);
  }
}

// Expected record of a run parameter object, written field by field in the documented order
// (the DOF table, DOF list and sub-model parameters by their own writers).
struct RunRecord {
  // Default field values are the ones recordedRun sets, e.g. xyMode 2 is eRectangular and finalFit
  // 9 is ePolynomialOrder1; the table, DOF list and sub-model parameter bytes come from their own
  // writers. Tests change single fields to make spoilt or older records.
  unsigned version = 1;
  std::string table, dofList;
  double xU = 1.5, yU = 2.0;
  std::uint32_t xyMode = 2;
  double xyOverlap = 0.25;
  std::uint32_t numToFind = 7, finalFit = 9;
  double accept = 0.75;
  std::uint32_t dofMode = 1, strategy = 2, orderMode = 1;
  std::string standard;
  std::vector<long> indices;
  std::vector<std::string> customs;
  std::string runOrder;

  explicit RunRecord(const RunParams& r)
      : table(tableBytes(*r.privData().dofData())),
        dofList(archiveBytes(r.privData().dofList())),
        standard(pointerBytes(r.standard().clone())) {
    // Overrides are recorded in customSubModelInstanceIndices order, each written as a clone
    // through its handle, and the run order as a list of per-group index lists.
    for (long i : r.customSubModelInstanceIndices()) {
      indices.push_back(i);
      customs.push_back(pointerBytes(r.custom(i).clone()));
    }
    std::vector<std::string> groups;
    for (const std::vector<long>& g : r.runOrder()) groups.push_back(longs(g));
    runOrder = list(groups);
  }
  std::string bytes() const {
    return u8(version) + table + dofList + f64(xU) + f64(yU) + u32(xyMode) + f64(xyOverlap) +
           u32(numToFind) + u32(finalFit) + f64(accept) + u32(dofMode) + u32(strategy) +
           u32(orderMode) + standard + longs(indices) + list(customs) + runOrder;
  }
};

// RunParams parameters whose scalar fields hold the RunRecord defaults.
RunParams recordedRun() {
  // Each scalar set here matches a RunRecord default, so whole records can be compared.
  RunParams r;
  r.xyUncertainty(1.5, 2.0);
  r.xyUncertaintyMode(Defs::eRectangular);
  r.xyOverlap(0.25);
  r.numToFind(7);
  r.finalFitMode(Defs::ePolynomialOrder1);
  r.acceptThreshold(0.75);
  r.runStrategy(Defs::eLocallyFixturedSubModels);
  r.runOrderMode(Defs::eExplicitOrdering);
  // One override at 3 gives the index list {3} that the layout test checks.
  r.custom(3, vxPliaSubModelRdglRunParams());
  r.runOrder(Groups{{2, 0}, {1}});
  return r;
}

TEST(AlignParamsArchive, RunParamsLayoutFollowsTheFieldOrder) {
  const RunParams r = recordedRun();
  const std::string bytes = archiveBytes(r);
  EXPECT_EQ(bytes, RunRecord(r).bytes());

  // The scalars after the DOF list, as they lie in the stream.
  const std::string scalars = std::string(
      "\x00\x00\x00\x00\x00\x00\xf8\x3f"  // xUncertainty 1.5
      "\x00\x00\x00\x00\x00\x00\x00\x40"  // yUncertainty 2.0
      "\x02\x00\x00\x00"                  // xyUncertaintyMode eRectangular
      "\x00\x00\x00\x00\x00\x00\xd0\x3f"  // xyOverlap 0.25
      "\x07\x00\x00\x00"                  // numToFind 7
      "\x09\x00\x00\x00"                  // finalFitMode ePolynomialOrder1
      "\x00\x00\x00\x00\x00\x00\xe8\x3f"  // acceptThreshold 0.75
      "\x01\x00\x00\x00"                  // dofMode eStandard
      "\x02\x00\x00\x00"                  // runStrategy eLocallyFixturedSubModels
      "\x01\x00\x00\x00",                 // runOrderMode eExplicitOrdering
      56);
  const RunRecord record(r);
  // The scalars start after the version byte, table and DOF list, and take 56 bytes: four doubles
  // (32) and six 32-bit values (24).
  const std::size_t at = 1 + record.table.size() + record.dofList.size();
  EXPECT_EQ(bytes.substr(at, scalars.size()), scalars);
  // The tail: override index list {3}, one override, then the run order {{2, 0}, {1}}.
  const std::string runOrder = std::string(
      "\x00\x02\x00\x00\x00"                                  // two groups
      "\x00\x02\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00"  // {2, 0}
      "\x00\x01\x00\x00\x00\x01\x00\x00\x00",                 // {1}
      27);
  // The run order closes the record: a list header of version byte and count (5 bytes), then {2,
  // 0} as 5 + 8 and {1} as 5 + 4, 27 bytes in all.
  EXPECT_EQ(bytes.substr(bytes.size() - runOrder.size()), runOrder);
  const std::string indices("\x00\x01\x00\x00\x00\x03\x00\x00\x00", 9);
  // The 9-byte index list {3} follows the scalars and the standard parameters.
  EXPECT_EQ(bytes.substr(at + scalars.size() + record.standard.size(), indices.size()), indices);
}

TEST(AlignParamsArchive, TrainParamsLayoutFollowsTheFieldOrder) {
  Train t;
  vxPliaSubModelRdglTrainParams rdgl;
  t.custom(5, rdgl);
  const std::string standard = pointerBytes(vxPliaSubModelCorTrainParams().clone());
  const std::string custom = pointerBytes(rdgl.clone());
  // A train record is a version byte 0, the standard parameters, the index list {5}, then a
  // one-element override list holding the rdgl clone.
  EXPECT_EQ(archiveBytes(t), std::string("\x00", 1) + standard +
                                 std::string("\x00\x01\x00\x00\x00\x05\x00\x00\x00", 9) +
                                 std::string("\x00\x01\x00\x00\x00", 5) + custom);
}

TEST(AlignParamsArchive, VersionZeroRunOrderReadsAsSingleGroups) {
  // A version 0 record differs only in its run order, a flat list of indices, which the reader
  // turns into one group per index.
  RunRecord record(recordedRun());
  record.version = 0;
  record.runOrder = longs({4, 2});
  RunParams back;
  readInto(record.bytes(), back);
  EXPECT_EQ(back.runOrder(), (Groups{{4}, {2}}));
  RunParams expected = recordedRun();
  expected.runOrder({4L, 2L});
  // Apart from the grouping, the old record reads to the same object as recordedRun with the flat
  // order {4, 2}.
  EXPECT_TRUE(back == expected);
  EXPECT_EQ(archiveBytes(back)[0], '\x01') << "rewritten as version 1";
}

TEST(AlignParamsArchive, UnknownVersionsNameTheirLine) {
  RunRecord record(recordedRun());
  record.version = 2;
  // Run records of version 2 and train records of version 1 are unknown to the readers.
  expectUnknownVersion<RunParams>(record.bytes(), 822);
  std::string train = archiveBytes(Train());
  train[0] = 1;
  expectUnknownVersion<Train>(train, 239);
}

TEST(AlignParamsArchive, ReadingRefusesWhatTheSettersRefuse) {
  const RunParams start = recordedRun();
  // Spoilt tables and lists: a scale zone from −1, an x-scale overlap of 0.5, an angle nominal of
  // 3, a list whose angle range (−1, 1) the disabled table does not give, and for custom mode a
  // scale nominal of 0.5 instead of its identity 1.
  vx_DofData badScale = *start.privData().dofData();
  badScale.setRangeOffsets(Defs::eUniformScale, -1.0, 0.2);
  vx_DofData badOverlap = *start.privData().dofData();
  badOverlap.setOverlap(Defs::eXScale, 0.5);
  vx_DofData otherNominal = *start.privData().dofData();
  otherNominal.setNominal(Defs::eAngle, 3.0);
  vxBriselDOFList shiftedList = start.privData().dofList();
  shiftedList[3]->range(-1.0, 1.0);
  const PrivRun custom = customRun();
  vx_DofData customBadNominal = *custom.dofData();
  customBadNominal.setNominal(1, 0.5);

  struct Case {
    const char* what;
    std::function<void(RunRecord&)> spoil;
  } cases[] = {
      {"numToFind 0", [](RunRecord& r) { r.numToFind = 0; }},
      {"acceptThreshold 1.5", [](RunRecord& r) { r.accept = 1.5; }},
      {"xyOverlap NaN", [](RunRecord& r) { r.xyOverlap = kNaN; }},
      {"xUncertainty -1", [](RunRecord& r) { r.xU = -1.0; }},
      {"xyUncertaintyMode 3", [](RunRecord& r) { r.xyMode = 3; }},
      {"finalFitMode 12", [](RunRecord& r) { r.finalFit = 12; }},
      {"finalFitMode 2^32 - 1", [](RunRecord& r) { r.finalFit = 0xFFFFFFFFu; }},
      {"runStrategy 0", [](RunRecord& r) { r.strategy = 0; }},
      {"runOrderMode 3", [](RunRecord& r) { r.orderMode = 3; }},
      {"dofMode 4", [](RunRecord& r) { r.dofMode = 4; }},
      {"advanced mode with the standard list and table", [](RunRecord& r) { r.dofMode = 2; }},
      {"repeated run-order index",
       [](RunRecord& r) {
         // The same index in two groups is refused when read, as by the setter.
         r.runOrder = list({longs({1}), longs({1})});
       }},
      {"negative run-order index", [](RunRecord& r) { r.runOrder = list({longs({-1})}); }},
      {"no standard parameters", [](RunRecord& r) { r.standard = u8(0); }},
      {"standard train parameters",
       [](RunRecord& r) { r.standard = pointerBytes(vxPliaSubModelCorTrainParams().clone()); }},
      {"an empty override", [](RunRecord& r) { r.customs = {u8(0)}; }},
      {"more indices than overrides",
       [](RunRecord& r) {
         // Two indices for the one override the record holds.
         r.indices = {3, 4};
       }},
      {"a repeated override index",
       [](RunRecord& r) {
         r.indices = {3, 3};
         // A second override is added, so only the repeat, not a count mismatch, is wrong.
         r.customs.push_back(r.customs[0]);
       }},
      {"a negative override index", [](RunRecord& r) { r.indices = {-3}; }},
      {"a scale zone the setter refuses",
       [&badScale](RunRecord& r) { r.table = tableBytes(badScale); }},
      {"a scale overlap the setter refuses",
       [&badOverlap](RunRecord& r) { r.table = tableBytes(badOverlap); }},
      {"a nominal no setter makes",
       [&otherNominal](RunRecord& r) { r.table = tableBytes(otherNominal); }},
      {"a table of three DOFs", [](RunRecord& r) { r.table = tableBytes(vx_DofData(3)); }},
      {"no table in standard mode", [](RunRecord& r) { r.table = tableBytes(vx_DofData()); }},
      {"the advanced list in standard mode",
       [](RunRecord& r) { r.dofList = archiveBytes(vfAdvancedBriselList()); }},
      {"a list range its table does not give",
       [&shiftedList](RunRecord& r) { r.dofList = archiveBytes(shiftedList); }},
      {"custom mode with a table of another size",
       [](RunRecord& r) {
         // The two-entry custom list paired with the standard four-entry table.
         r.dofMode = 3;
         r.dofList = archiveBytes(angleAndScale());
       }},
      {"custom mode with a nominal no setter makes",
       [&](RunRecord& r) {
         r.dofMode = 3;
         r.dofList = archiveBytes(custom.dofList());
         r.table = tableBytes(customBadNominal);
       }},
  };
  // Each case spoils one field of a valid record, and reading it must throw BadData and leave the
  // advanced target unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunRecord record(start);
    c.spoil(record);
    expectRefusedUnchanged(record.bytes(), advancedRun());
  }

  // The unspoilt record reads, also in custom mode.
  RunRecord good(start);
  RunParams back;
  EXPECT_NO_THROW(readInto(good.bytes(), back));
  // The same record switched to custom mode with a matching custom list and table is accepted, so
  // the custom cases above fail only on their spoilt part.
  good.dofMode = 3;
  good.dofList = archiveBytes(custom.dofList());
  good.table = tableBytes(*custom.dofData());
  EXPECT_NO_THROW(readInto(good.bytes(), back));
  EXPECT_EQ(back.dofMode(), Defs::eCustom);
}

TEST(AlignParamsArchive, TruncatedAndCorruptedRecordsEndInExceptions) {
  // Each sample's bytes, and a train record with one override, go to expectRobustLoading with a
  // reader into a fresh object; as the test's name states, truncated or corrupted copies must end
  // in exceptions.
  for (const PrivRun& r : sampleRuns()) {
    expectRobustLoading(
        archiveBytes(static_cast<const RunParams&>(r)),
        [](const std::string& b) {
          RunParams into;
          readInto(b, into);
        },
        7, 200);
  }
  Train t;
  t.custom(2, vxPliaSubModelRdglTrainParams());
  expectRobustLoading(
      archiveBytes(t),
      [](const std::string& b) {
        Train into;
        readInto(b, into);
      },
      11, 200);
}

}  // namespace
