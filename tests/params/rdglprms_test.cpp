/*
 * Tests the ridge-based sub-model train parameters, run parameters and candidate result against
 * their defaults, setter ranges, equality, archives and debug text. The run parameters come as a
 * public class and a private class (PrivRun); the public one reaches custom-mode settings only
 * through privData(). Tests drive most setters through runSetterCases, where each accepted case
 * can add a check of the stored value and each refused case names the expected outcome and
 * sometimes the message. The result tests use the sub-model and result helpers to decompose poses,
 * test DOF uncertainty and overlap between candidates, and load truncated or corrupted archives.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "params_test_helpers.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using namespace params_test;
using Defs = vxPliaSubModelParamsDefs;
using RdglDefs = vxPliaSubModelRdglDefs;
using RdglTrain = vxPliaSubModelRdglTrainParams;
using RdglRun = vxPliaSubModelRdglRunParams;
using PrivRun = vx_SubModelRdglRunParams;
using XformHandle = vxPtrHandle_const<vx2XformBase>;
using DOFHandle = vxPtrHandle<vqBriselDOF>;

// Used beside kNaN so that each range check is tried with both non-finite kinds.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The standard DOF values are single bit flags: the uncertainty cases below enable the angle with
// 1, the uniform scale with 2, and both x and y scales with 12, so eAngle=1, eUniformScale=2,
// eXScale=4, eYScale=8, and a zoneEnable mask is any OR of these up to 15.
const Defs::StandardDOF kAngle = Defs::eAngle;
const Defs::StandardDOF kScale = Defs::eUniformScale;
const Defs::StandardDOF kX = Defs::eXScale;
const Defs::StandardDOF kY = Defs::eYScale;
// The advanced DOFs are usable only after dofMode(eAdvanced); in standard mode their getters throw
// WrongDOFMode and their setters are refused the same way.
const Defs::AdvancedDOF kRotation = Defs::eRotation;
const Defs::AdvancedDOF kAdvScale = Defs::eScale;
const Defs::AdvancedDOF kSkew = Defs::eSkew;
const Defs::AdvancedDOF kAspect = Defs::eAspect;

// Collects each entry's name() in list order, so two lists compare by order as well as content; an
// empty list gives an empty vector.
std::vector<std::string> namesOf(const vxBriselDOFList& list) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < list.size(); ++k) names.push_back(list[k]->name());
  return names;
}

// Train defaults come first; the cases that follow show the ranges: algorithms 1 to 3, elasticity
// any finite value >= 0, and grain limits with fine >= 1, coarse <= 25.5 and fine <= coarse, equal
// limits allowed.
TEST(RdglParams, TrainDefaultsAndSetters) {
  using T = RdglTrain;
  const T t;
  EXPECT_FALSE(t.ignorePolarity());
  EXPECT_TRUE(t.autoSelectGrainLimits());
  EXPECT_EQ(t.elasticity(), 0.0);
  EXPECT_EQ(t.coarseGrainLimit(), 4.0f);
  EXPECT_EQ(t.fineGrainLimit(), 1.0f);
  EXPECT_EQ(t.algorithms(), 1u);
  EXPECT_EQ(t.customizeString(), "");

  // Expected messages, handed to refused<T> with the cases that must report them.
  const std::string elasticity = "Illegal elasticity value: must be >= 0";
  const std::string grain =
      "Illegal grainLimits value(s): must be >= 1.0 and <= 25.5, also fine must be <= coarse";
  // grainLimits is called with float arguments in these cases, so its NaN case needs a float NaN.
  const float fNaN = std::numeric_limits<float>::quiet_NaN();
  // Every case starts from a default-built object, so an accepted change in one case never decides
  // the outcome of another.
  runSetterCases<T>(
      T(),
      {
          accepted<T>(
              "algorithms 3", [](T& t) { t.algorithms(3); },
              [](const T& t) { return t.algorithms() == 3; }),
          refused<T>(
              "algorithms 0", [](T& t) { t.algorithms(0); }, Outcome::kBadParams),
          refused<T>(
              "algorithms 4", [](T& t) { t.algorithms(4); }, Outcome::kBadParams),
          accepted<T>("elasticity 0", [](T& t) { t.elasticity(0.0); }),
          accepted<T>(
              "elasticity 2.5", [](T& t) { t.elasticity(2.5); },
              [](const T& t) { return t.elasticity() == 2.5; }),
          refused<T>(
              "elasticity < 0", [](T& t) { t.elasticity(-0.001); }, Outcome::kBadParams,
              elasticity),
          refused<T>(
              "elasticity NaN", [](T& t) { t.elasticity(kNaN); }, Outcome::kBadParams, elasticity),
          // The engine trains only with a finite elasticity: the setter refuses what training
          // would.
          refused<T>(
              "elasticity +inf", [](T& t) { t.elasticity(kInf); }, Outcome::kBadParams, elasticity),
          accepted<T>(
              "elasticity 1e300", [](T& t) { t.elasticity(1e300); },
              [](const T& t) { return t.elasticity() == 1e300; }),
          accepted<T>(
              "grain 4, 4", [](T& t) { t.grainLimits(4, 4); },
              [](const T& t) { return t.coarseGrainLimit() == 4 && t.fineGrainLimit() == 4; }),
          accepted<T>(
              "grain 25.5, 1", [](T& t) { t.grainLimits(25.5f, 1.0f); },
              [](const T& t) { return t.coarseGrainLimit() == 25.5f; }),
          refused<T>(
              "grain fine > coarse", [](T& t) { t.grainLimits(2, 3); }, Outcome::kBadParams, grain),
          refused<T>(
              "grain coarse 26", [](T& t) { t.grainLimits(26, 1); }, Outcome::kBadParams, grain),
          refused<T>(
              "grain fine 0.5", [](T& t) { t.grainLimits(1, 0.5f); }, Outcome::kBadParams, grain),
          refused<T>(
              "grain NaN", [fNaN](T& t) { t.grainLimits(fNaN, 1); }, Outcome::kBadParams, grain),
          refused<T>(
              "grain fine NaN", [fNaN](T& t) { t.grainLimits(4, fNaN); }, Outcome::kBadParams,
              grain),
          accepted<T>(
              "customize", [](T& t) { t.customize("a=1"); },
              [](const T& t) { return t.customizeString() == "a=1"; }),
      });
}

// customizeFromFile must bring in every byte of the file and, on failure, throw BadParams whose
// text holds the path, leaving the earlier string in place.
TEST(RdglParams, CustomizeFromFileReadsTheWholeFileOrNamesThePath) {
  const std::string path = ::testing::TempDir() + "rdglprms_customize.txt";
  // The explicit length 24 keeps the embedded NUL and the six bytes after it: 9 for "edge = 3\n",
  // 8 for "line two", 1 for the NUL and 6 for "binary". Built from the literal alone, the string
  // would stop at the NUL and the test could not tell whether the read keeps bytes past one.
  const std::string content = std::string("edge = 3\nline two\0binary", 24);
  {
    // Binary mode so the newline byte is written unchanged on platforms that translate it in text
    // mode.
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  RdglTrain t;
  t.customizeFromFile(path);
  EXPECT_EQ(t.customizeString(), content);
  // Removing the file turns the same path into the first failing case below: a file that no longer
  // exists.
  std::remove(path.c_str());

  // The second failing path is the temporary directory itself, which exists but cannot be read as
  // a file.
  for (const std::string& bad : {path, ::testing::TempDir()}) {
    SCOPED_TRACE(bad);
    RdglTrain u;
    u.customize("kept");
    try {
      u.customizeFromFile(bad);
      // Reached only when the read did not throw.
      ADD_FAILURE() << "read";
    } catch (const vxPliaAlignDefs::BadParams& e) {
      EXPECT_NE(e.text().find(bad), std::string::npos) << e.text();
    }
    // A failed read leaves the earlier customize string untouched rather than clearing it.
    EXPECT_EQ(u.customizeString(), "kept");
  }
}

// Train objects compare by value with ==, and equal() also needs the other object to be of the
// same class: a correlation train object is never equal, even though it shares the base class.
TEST(RdglParams, TrainEqualityArchiveAndDebugText) {
  RdglTrain t;
  t.algorithms(2);
  t.ignorePolarity(true);
  t.autoSelectGrainLimits(false);
  t.elasticity(1.5);
  t.grainLimits(8, 2);
  t.customize("x = 1");
  EXPECT_FALSE(t == RdglTrain());
  EXPECT_TRUE(t.equal(*t.clone()));
  EXPECT_FALSE(t.equal(vxPliaSubModelCorTrainParams()));

  // Archived through a base-class handle so that reading back has to rebuild the right derived
  // class from its registered name.
  const std::string bytes = handleArchiveBytes(vxPtrHandle<vxPliaSubModelTrainParams>(t.clone()));
  const vxPtrHandle<vxPliaSubModelTrainParams> back =
      handleFromArchive<vxPliaSubModelTrainParams>(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(t.equal(*back));
  // The tags list one version byte per class level, most-derived first, and each must be checked
  // on reading.
  expectVersionChecked<vxPliaSubModelTrainParams>(bytes, "vxPliaSubModelRdglTrainParams",
                                                  {"rdglprms", "baseprms"});

  const std::string text = t.toDebugString();
  // algorithms(2) shows up in the debug text as the eRidgel name, and the customize string is
  // printed as it is after "customize = ".
  for (const char* label : {"vxPliaSubModelRdglDefs::eRidgel", "elasticity = 1.5",
                            "coarseGrainLimit = 8", "fineGrainLimit = 2", "customize = x = 1"})
    EXPECT_NE(text.find(label), std::string::npos) << label;
}

// A default run object is in standard mode with the list ordered Y scale, X scale, uniform scale,
// angle, a table of four DOFs and no zone enabled.
TEST(RdglParams, RunDefaultsAreStandardWithEveryZoneOff) {
  const PrivRun r;
  EXPECT_EQ(r.dofMode(), RdglDefs::eStandard);
  EXPECT_EQ(namesOf(r.dofList()), (std::vector<std::string>{"vxBriselYScale", "vxBriselXScale",
                                                            "vxBriselScale", "vxBriselAngle"}));
  ASSERT_NE(r.dofData(), nullptr);
  EXPECT_EQ(r.dofData()->numDofs(), 4u);
  EXPECT_EQ(r.zoneEnable(), 0u);
  EXPECT_EQ(r.zoneLowRelStandard(kAngle), -45.0);
  EXPECT_EQ(r.zoneHighRelStandard(kAngle), 45.0);
  EXPECT_EQ(r.zoneOverlapStandard(kAngle), 360.0);
  for (Defs::StandardDOF d : {kScale, kX, kY}) {
    // The scale zones are compared with a tolerance because they need not equal the literal 0.2
    // exactly.
    EXPECT_NEAR(r.zoneLowRelStandard(d), -0.2, 1e-15);
    EXPECT_NEAR(r.zoneHighRelStandard(d), 0.2, 1e-15);
    EXPECT_EQ(r.zoneOverlapStandard(d), 1.4);
  }
  // Every DOF of the list holds its nominal value with its table entry's overlap.
  EXPECT_EQ(r.dofList()[3]->range(), std::make_pair(0.0, 0.0));
  // Compared as floats because the DOF stores its overlap as a float, as the archive layout shows
  // with its 4-byte overlap.
  EXPECT_FLOAT_EQ(r.dofList()[3]->overlap(), 360.0f);
  // Entry 0 is the Y scale, a disabled scale held at its nominal 1.
  EXPECT_EQ(r.dofList()[0]->range(), std::make_pair(1.0, 1.0));
  EXPECT_EQ(r.contrastThreshold(), 10.0);
  EXPECT_EQ(r.xyOverlap(), 0.8);
  EXPECT_TRUE(r.scoreUsingClutter());
  EXPECT_FALSE(r.saveMatchInfo());
  EXPECT_EQ(r.algorithm(), RdglDefs::eBrisel);
  EXPECT_EQ(r.xyUncertaintyMode(), Defs::eElliptical);
  // An advanced getter in standard mode throws rather than returning a value.
  EXPECT_THROW(r.zoneLowRelAdvanced(kSkew), vxPliaAlignDefs::WrongDOFMode);
}

// Run setter ranges: contrast finite and >= 0; xyOverlap from 0 to 1 inclusive; uncertainties not
// NaN or negative; a zone mask within the four standard bits. The angle zone is stored as given
// even when low > high, while scale zones must be ordered and above -1 relative. Overlaps must be
// >= 0 for the angle and >= 1 for scales.
TEST(RdglParams, RunSettersAcceptTheirRangeAndRefuseTheRest) {
  using R = RdglRun;
  const std::string xyOverlap = "Illegal xyOverlap value: must be >= 0.0 and <= 1.0";
  const std::string contrast = "Illegal contrastThreshold value: must be >= 0.0";
  const std::string zone = "Illegal relative zone value(s)";
  const std::string stdOverlap =
      "Illegal zoneOverlap value: must be >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs";
  // Each case starts from a default public object, so the custom-mode case checks that the public
  // dofMode setter refuses eCustom outright.
  runSetterCases<R>(
      R(),
      {
          accepted<R>(
              "algorithm 2", [](R& r) { r.algorithm(RdglDefs::eRidgel); },
              [](const R& r) { return r.algorithm() == RdglDefs::eRidgel; }),
          refused<R>(
              "algorithm 3", [](R& r) { r.algorithm(static_cast<RdglDefs::Algorithm>(3)); },
              Outcome::kBadParams),
          accepted<R>("contrast 0", [](R& r) { r.contrastThreshold(0.0); }),
          refused<R>(
              "contrast < 0", [](R& r) { r.contrastThreshold(-0.1); }, Outcome::kBadParams,
              contrast),
          refused<R>(
              "contrast NaN", [](R& r) { r.contrastThreshold(kNaN); }, Outcome::kBadParams,
              contrast),
          refused<R>(
              "contrast +inf", [](R& r) { r.contrastThreshold(kInf); }, Outcome::kBadParams,
              contrast),
          accepted<R>("xyOverlap 0", [](R& r) { r.xyOverlap(0.0); }),
          accepted<R>(
              "xyOverlap 1", [](R& r) { r.xyOverlap(1.0); },
              [](const R& r) { return r.xyOverlap() == 1.0; }),
          refused<R>(
              "xyOverlap 1.01", [](R& r) { r.xyOverlap(1.01); }, Outcome::kBadParams, xyOverlap),
          refused<R>(
              "xyOverlap -0.1", [](R& r) { r.xyOverlap(-0.1); }, Outcome::kBadParams, xyOverlap),
          refused<R>(
              "xyOverlap NaN", [](R& r) { r.xyOverlap(kNaN); }, Outcome::kBadParams, xyOverlap),
          accepted<R>(
              "uncertainty", [](R& r) { r.xyUncertainty(3.0, 0.0); },
              [](const R& r) { return r.xUncertainty() == 3.0; }),
          refused<R>(
              "x NaN", [](R& r) { r.xyUncertainty(kNaN, 0.0); }, Outcome::kBadParams,
              "Illegal x-translation uncertainty"),
          refused<R>(
              "y < 0", [](R& r) { r.xyUncertainty(0.0, -2.0); }, Outcome::kBadParams,
              "Illegal y-translation uncertainty"),
          refused<R>(
              "mode 0", [](R& r) { r.xyUncertaintyMode(static_cast<Defs::XYUncertaintyMode>(0)); },
              Outcome::kBadParams, "Illegal xy-uncertainty mode"),
          refused<R>(
              "dofMode custom", [](R& r) { r.dofMode(RdglDefs::eCustom); }, Outcome::kBadParams),
          refused<R>(
              "dofMode 0", [](R& r) { r.dofMode(static_cast<RdglDefs::DOFMode>(0)); },
              Outcome::kBadParams),
          accepted<R>(
              "enable 15", [](R& r) { r.zoneEnable(15); },
              [](const R& r) { return r.zoneEnable() == 15; }),
          refused<R>(
              "enable 16", [](R& r) { r.zoneEnable(16); }, Outcome::kBadParams, "Unknown DOF"),
          accepted<R>(
              "angle stored as given", [](R& r) { r.zoneRelStandard(kAngle, 10, -10); },
              [](const R& r) { return r.zoneLowRelStandard(kAngle) == 10; }),
          accepted<R>(
              "x scale", [](R& r) { r.zoneRelStandard(kX, -0.5, 0.5); },
              [](const R& r) { return r.zoneHighRelStandard(kX) == 0.5; }),
          refused<R>(
              "scale -1", [](R& r) { r.zoneRelStandard(kScale, -1.0, 0.2); }, Outcome::kBadParams,
              zone),
          refused<R>(
              "y scale low > high", [](R& r) { r.zoneRelStandard(kY, 0.3, 0.2); },
              Outcome::kBadParams, zone),
          refused<R>(
              "angle NaN", [](R& r) { r.zoneRelStandard(kAngle, 0.0, kNaN); }, Outcome::kBadParams,
              zone),
          refused<R>(
              "angle -inf", [](R& r) { r.zoneRelStandard(kAngle, -kInf, 0.0); },
              Outcome::kBadParams, zone),
          refused<R>(
              "scale +inf", [](R& r) { r.zoneRelStandard(kScale, -0.5, kInf); },
              Outcome::kBadParams, zone),
          refused<R>(
              "zone DOF 3",
              [](R& r) { r.zoneRelStandard(static_cast<Defs::StandardDOF>(3), 0, 1); },
              Outcome::kBadParams, "Unknown DOF"),
          refused<R>(
              "advanced zone in standard mode", [](R& r) { r.zoneRelAdvanced(kSkew, -1, 1); },
              Outcome::kWrongDOFMode),
          refused<R>(
              "advanced overlap in standard mode", [](R& r) { r.zoneOverlapAdvanced(kSkew, 1); },
              Outcome::kWrongDOFMode),
          accepted<R>(
              "overlap angle 0", [](R& r) { r.zoneOverlapStandard(kAngle, 0.0); },
              [](const R& r) { return r.privData().dofList()[3]->overlap() == 0.0; }),
          accepted<R>(
              "overlap x scale 1", [](R& r) { r.zoneOverlapStandard(kX, 1.0); },
              [](const R& r) { return r.zoneOverlapStandard(kX) == 1.0; }),
          refused<R>(
              "overlap angle < 0", [](R& r) { r.zoneOverlapStandard(kAngle, -1.0); },
              Outcome::kBadParams, stdOverlap),
          refused<R>(
              "overlap scale 0.999", [](R& r) { r.zoneOverlapStandard(kY, 0.999); },
              Outcome::kBadParams, stdOverlap),
          refused<R>(
              "overlap NaN", [](R& r) { r.zoneOverlapStandard(kAngle, kNaN); }, Outcome::kBadParams,
              stdOverlap),
          refused<R>(
              "overlap beyond float", [](R& r) { r.zoneOverlapStandard(kAngle, 1e300); },
              Outcome::kBadParams, stdOverlap),
      });
}

// Switching to advanced mode swaps the list for aspect, skew, scale and angle entries, with their
// own default zones and overlaps such as skew high 5 and overlap 30.
TEST(RdglParams, AdvancedModeSettersAndModeSwitching) {
  using R = RdglRun;
  R advanced;
  advanced.dofMode(RdglDefs::eAdvanced);
  EXPECT_EQ(namesOf(advanced.privData().dofList()),
            (std::vector<std::string>{"vxBriselAspectLinear", "vxBriselSkew", "vxBriselScaleLinear",
                                      "vxBriselAngle"}));
  EXPECT_EQ(advanced.zoneHighRelAdvanced(kSkew), 5.0);
  EXPECT_EQ(advanced.zoneOverlapAdvanced(kSkew), 30.0);
  EXPECT_EQ(advanced.zoneOverlapAdvanced(kRotation), 360.0);
  EXPECT_EQ(advanced.zoneOverlapAdvanced(kAspect), 1.4);
  // Standard getters throw in advanced mode, the mirror of the check at the end of the defaults
  // test.
  EXPECT_THROW(advanced.zoneLowRelStandard(kAngle), vxPliaAlignDefs::WrongDOFMode);

  // Advanced overlaps follow the standard rule extended: >= 0 for angle and skew, >= 1 for scale
  // and aspect.
  const std::string zone = "Illegal relative zone value(s)";
  const std::string overlap =
      "Illegal zoneOverlap value: must be >= 0.0 for angle and skew DOF; must be >= 1.0 for "
      "scale and aspect DOF";
  // As in standard mode, the skew zone is stored as given even when reversed, while the aspect and
  // scale zones are checked for order and for a low end above -1.
  runSetterCases<R>(
      advanced, {
                    accepted<R>(
                        "skew stored as given", [](R& r) { r.zoneRelAdvanced(kSkew, 10, -10); },
                        [](const R& r) { return r.zoneLowRelAdvanced(kSkew) == 10; }),
                    accepted<R>("rotation", [](R& r) { r.zoneRelAdvanced(kRotation, -90, 90); }),
                    accepted<R>("scale", [](R& r) { r.zoneRelAdvanced(kAdvScale, -0.5, 0.5); }),
                    refused<R>(
                        "aspect -1", [](R& r) { r.zoneRelAdvanced(kAspect, -1.0, 0.0); },
                        Outcome::kBadParams, zone),
                    refused<R>(
                        "scale low > high", [](R& r) { r.zoneRelAdvanced(kAdvScale, 0.1, 0.0); },
                        Outcome::kBadParams, zone),
                    accepted<R>("skew overlap 0", [](R& r) { r.zoneOverlapAdvanced(kSkew, 0.0); }),
                    refused<R>(
                        "skew overlap < 0", [](R& r) { r.zoneOverlapAdvanced(kSkew, -0.5); },
                        Outcome::kBadParams, overlap),
                    refused<R>(
                        "aspect overlap 0.9", [](R& r) { r.zoneOverlapAdvanced(kAspect, 0.9); },
                        Outcome::kBadParams, overlap),
                    refused<R>(
                        "standard zone", [](R& r) { r.zoneRelStandard(kAngle, -1, 1); },
                        Outcome::kWrongDOFMode),
                });

  // Setting the current mode keeps the zones; a round trip through the other mode restores the
  // initial state.
  R r = advanced;
  // A changed skew zone shows whether setting the mode again keeps the current zones.
  r.zoneRelAdvanced(kSkew, -2.0, 3.0);
  // Setting the mode already in force leaves the zones as they are, so skew high stays 3.
  r.dofMode(RdglDefs::eAdvanced);
  EXPECT_EQ(r.zoneHighRelAdvanced(kSkew), 3.0);
  // Leaving advanced mode resets everything to the standard defaults, equal to a fresh object.
  r.dofMode(RdglDefs::eStandard);
  EXPECT_TRUE(r == R());
  // Coming back yields the fresh advanced state: the skew zone set above is lost, not restored.
  r.dofMode(RdglDefs::eAdvanced);
  EXPECT_TRUE(r == advanced);
}

// Custom mode starts with no DOF table and an empty list, and every zone call fails until
// customDofList() supplies a list.
TEST(RdglParams, CustomModeNeedsAListBeforeItsZones) {
  const std::string uninitialised = "Custom DOF list has not been initialized";
  // A custom list is taken only in custom mode; a default object is in standard mode, so the call
  // throws.
  EXPECT_THROW(PrivRun().customDofList(vfStandardBriselList()), vxPliaAlignDefs::WrongDOFMode);

  PrivRun r;
  // Enabling zones first shows that switching to custom clears the mask back to 0.
  r.zoneEnable(3);
  r.dofMode(RdglDefs::eCustom);
  EXPECT_EQ(r.dofMode(), RdglDefs::eCustom);
  EXPECT_EQ(r.dofData(), nullptr);
  EXPECT_TRUE(r.dofList().empty());
  EXPECT_EQ(r.zoneEnable(), 0u);
  // Kept to show that the refused calls below change nothing.
  const PrivRun before = r;
  runSetterCases<PrivRun>(
      r, {
             refused<PrivRun>(
                 "enable", [](PrivRun& p) { p.zoneEnable(1); }, Outcome::kBadParams, uninitialised),
             refused<PrivRun>(
                 "zone", [](PrivRun& p) { p.zone(1, 0, 1); }, Outcome::kBadParams, uninitialised),
             refused<PrivRun>(
                 "overlap", [](PrivRun& p) { p.zoneOverlapCustom(1, 1); }, Outcome::kBadParams,
                 uninitialised),
             refused<PrivRun>(
                 "empty list", [](PrivRun& p) { p.customDofList(vxBriselDOFList()); },
                 Outcome::kInternalError),
             refused<PrivRun>(
                 "standard zone", [](PrivRun& p) { p.zoneRelStandard(kAngle, -1, 1); },
                 Outcome::kWrongDOFMode),
         });
  // A zone getter also needs the list; without one it throws BadParams.
  EXPECT_THROW(r.zoneLow(1), vxPliaAlignDefs::BadParams);
  // Setting custom mode again while already in it keeps the state, which still equals the copy
  // taken before the refusals.
  r.dofMode(RdglDefs::eCustom);
  EXPECT_TRUE(r == before);
}

// Each entry of a custom list gets its own table entry with an identity zone, and the bits count
// from the last entry: bit 1 is the last entry, bit 2 the one before, bit 4 the first.
TEST(RdglParams, CustomListGetsOneIdentityZonePerEntryInReverseOrder) {
  vxBriselDOFList list;
  list.push_back(DOFHandle(new vxBriselScale()));
  list.push_back(DOFHandle(new vxBriselAngle()));
  list.push_back(DOFHandle(new vxBriselSkew()));
  PrivRun r;
  r.dofMode(RdglDefs::eCustom);
  r.customDofList(list);
  ASSERT_NE(r.dofData(), nullptr);
  ASSERT_EQ(r.dofData()->numDofs(), 3u);
  // Entry 1 is the angle; the list held by the object has taken the table's overlap of 1.0.
  EXPECT_EQ(r.dofList()[1]->overlap(), 1.0);  // the copy holds the table's overlaps
  EXPECT_EQ(namesOf(r.dofList()), namesOf(list));
  // Bit 1 is the last list entry (skew), bit 4 the first (scale, held at 1).
  EXPECT_EQ(r.zoneLow(1), 0.0);
  // Bit 4 is the first entry, the scale, held at 1 to 1 while disabled.
  EXPECT_EQ(r.zoneLow(4), 1.0);
  EXPECT_EQ(r.zoneHigh(4), 1.0);
  // Bit 2 is the middle entry, the angle, with overlap 1.0.
  EXPECT_EQ(r.zoneOverlapCustom(2), 1.0);
  EXPECT_EQ(r.dofList()[0]->range(), std::make_pair(1.0, 1.0));

  using P = PrivRun;
  // Custom zones are given as absolute values, not relative ones, so the scale zone 0.8 to 1.25 is
  // stored as written. Only three bits exist for three entries, so the mask 7 enables all of them
  // and bit 8 is refused.
  runSetterCases<P>(
      r, {
             accepted<P>(
                 "scale zone", [](P& p) { p.zone(4, 0.8, 1.25); },
                 [](const P& p) { return p.zoneLow(4) == 0.8 && p.zoneHigh(4) == 1.25; }),
             accepted<P>(
                 "skew overlap", [](P& p) { p.zoneOverlapCustom(1, 2.0); },
                 [](const P& p) {
                   // Bit 1 maps to list index 2, the skew, and setting its overlap also sets that
                   // entry's tolerance.
                   return p.zoneOverlapCustom(1) == 2.0 && p.dofList()[2]->tolerance() == 2.0;
                 }),
             accepted<P>("enable all", [](P& p) { p.zoneEnable(7); }),
             refused<P>(
                 "bit 8", [](P& p) { p.zone(8, 0, 1); }, Outcome::kBadParams, "Unknown DOF"),
             refused<P>(
                 "enable 8", [](P& p) { p.zoneEnable(8); }, Outcome::kBadParams, "Unknown DOF"),
             refused<P>(
                 "zone NaN", [](P& p) { p.zone(2, kNaN, 1); }, Outcome::kBadParams),
             refused<P>(
                 "zone +inf", [](P& p) { p.zone(2, 0.5, kInf); }, Outcome::kBadParams),
             refused<P>(
                 "overlap NaN", [](P& p) { p.zoneOverlapCustom(2, kNaN); }, Outcome::kBadParams),
             refused<P>(
                 "overlap < 0", [](P& p) { p.zoneOverlapCustom(2, -1); }, Outcome::kBadParams),
         });

  // Public objects reach the custom mode through privData().
  RdglRun pub;
  // A public object enters custom mode through privData(), since its own dofMode setter refuses
  // eCustom.
  pub.privData().dofMode(RdglDefs::eCustom);
  pub.privData().customDofList(list);
  // == compares contents only, so a public and a private object with the same state are equal;
  // equal() also compares the class and says no.
  EXPECT_TRUE(pub == r);
  EXPECT_FALSE(pub.equal(r));  // another class
  // Leaving custom mode drops the custom list and returns the object to the standard defaults.
  pub.dofMode(RdglDefs::eStandard);
  EXPECT_TRUE(pub == RdglRun());
}

// A private object built from a public one compares equal with ==, and its clone keeps the private
// dynamic type.
TEST(RdglParams, RunEqualityCloneAndKind) {
  const RdglRun r;
  const PrivRun pr(r);
  EXPECT_TRUE(r == pr);
  EXPECT_FALSE(r.equal(pr));
  EXPECT_TRUE(pr.equal(*pr.clone()));
  EXPECT_EQ(typeid(*pr.clone()), typeid(PrivRun));
  EXPECT_FALSE(r.equal(vxPliaSubModelCorRunParams()));
  // Each change alters a single field away from its default, so each shows that == compares that
  // field, down to a nominal value in the DOF table and the accept threshold.
  const std::vector<std::function<void(RdglRun&)>> changes = {
      [](RdglRun& x) { x.contrastThreshold(5); },
      [](RdglRun& x) { x.xyUncertainty(1, 0); },
      [](RdglRun& x) { x.xyUncertaintyMode(Defs::eRectangular); },
      [](RdglRun& x) { x.xyOverlap(0.5); },
      [](RdglRun& x) { x.scoreUsingClutter(false); },
      [](RdglRun& x) { x.saveMatchInfo(true); },
      [](RdglRun& x) { x.algorithm(RdglDefs::eRidgel); },
      [](RdglRun& x) { x.dofMode(RdglDefs::eAdvanced); },
      [](RdglRun& x) { x.zoneEnable(2); },
      [](RdglRun& x) { x.privData().mutableDofData()->setNominal(1, 3.0); },
      [](RdglRun& x) { x.acceptThreshold(0.9); },
  };
  // Each change goes into a fresh copy, so a missed comparison cannot be hidden by an earlier
  // change.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    RdglRun x = r;
    changes[i](x);
    EXPECT_FALSE(x == r) << "change " << i;
  }
}

// Run parameters of each DOF mode with fields away from their defaults.
std::vector<PrivRun> sampleRuns() {
  // The standard sample enables mask 5, the angle and X scale bits, sets the X scale zone and the
  // angle overlap, and moves every other run field off its default.
  PrivRun standard;
  standard.acceptThreshold(0.6);
  standard.contrastThreshold(4);
  standard.xyUncertainty(2, 7);
  standard.xyOverlap(0.4);
  standard.algorithm(RdglDefs::eRidgel);
  standard.saveMatchInfo(true);
  standard.scoreUsingClutter(false);
  standard.xyUncertaintyMode(Defs::eRectangular);
  standard.zoneEnable(5);
  standard.zoneRelStandard(kX, -0.3, 0.1);
  standard.zoneOverlapStandard(kAngle, 12);
  // The advanced sample enables mask 4, which in advanced mode is the skew bit.
  PrivRun advanced;
  advanced.dofMode(RdglDefs::eAdvanced);
  advanced.zoneRelAdvanced(kSkew, -7, 7);
  advanced.zoneEnable(4);
  // Custom mode with no list yet, so it archives with no DOF table.
  PrivRun custom;
  custom.dofMode(RdglDefs::eCustom);
  // Copied before the list is set so that the two custom samples differ only in the list.
  PrivRun customList = custom;
  vxBriselDOFList list = vfAdvancedBriselList();
  // The start pose adds a fifth entry; with bits counting from the last entry, bit 2 below is the
  // angle.
  list.push_back(DOFHandle(new vxBriselStartPose()));
  customList.customDofList(list);
  customList.zone(2, 0.5, 2.0);
  return {standard, advanced, custom, customList};
}

// Every sample is archived through a base-class clone as both the private object and a public copy
// of it, then read back and compared with equal(), which also needs the class to match.
TEST(RdglParams, RunArchivesRoundTripInEveryMode) {
  for (const PrivRun& r : sampleRuns()) {
    // The trace names the DOF mode, so a failure shows which sample broke.
    SCOPED_TRACE(r.dofMode());
    const RdglRun pub(r);
    for (const vxPliaSubModelRunParams* object :
         {static_cast<const vxPliaSubModelRunParams*>(&r),
          static_cast<const vxPliaSubModelRunParams*>(&pub)}) {
      const std::string bytes = handleArchiveBytes(object->clone());
      const vxPtrHandle<vxPliaSubModelRunParams> back =
          handleFromArchive<vxPliaSubModelRunParams>(bytes);
      ASSERT_TRUE(back);
      EXPECT_TRUE(object->equal(*back));
    }
  }
  // The private class writes one more version level than the public class, hence the extra first
  // tag.
  const std::string priv = handleArchiveBytes(PrivRun().clone());
  expectVersionChecked<vxPliaSubModelRunParams>(priv, "vx_SubModelRdglRunParams",
                                                {"rdglprms_priv", "rdglprms", "baseprms"});
  const std::string pub = handleArchiveBytes(RdglRun().clone());
  expectVersionChecked<vxPliaSubModelRunParams>(pub, "vxPliaSubModelRdglRunParams",
                                                {"rdglprms", "baseprms"});
}

// The debug text lists each enabled zone bit by name on a line of its own, prints standard zones
// relative to nominal, and names the missing custom list.
TEST(RdglParams, RunDebugTextLabels) {
  const std::vector<PrivRun> runs = sampleRuns();
  const std::string standard = runs[0].toDebugString();
  for (const char* label :
       {"acceptThreshold = ", "contrastThreshold = ", "xyOverlap = ",
        "vxPliaSubModelRdglDefs::eRidgel", "dofMode = vxPliaSubModelRdglDefs::eStandard",
        "zoneEnable = \n", "vxPliaSubModelParamsDefs::eAngle \n",
        "vxPliaSubModelParamsDefs::eXScale \n", "X-Scale (relative to nominal): (-0.3",
        "Angle overlap: 12"})
    EXPECT_NE(standard.find(label), std::string::npos) << label;
  // The advanced sample's mask 4 is listed under the skew name.
  EXPECT_NE(runs[1].toDebugString().find("vxPliaSubModelParamsDefs::eSkew \n"), std::string::npos);
  EXPECT_NE(runs[2].toDebugString().find("Custom DOF list has not been initialized"),
            std::string::npos);
  // A default object has no zone enabled, and the mask is printed as "None".
  EXPECT_NE(RdglRun().toDebugString().find("None\n"), std::string::npos);
}

// ---- the candidate ----

vxPliaSubModelRdglResult candidate(XformHandle pose, std::vector<double> values) {
  // Only the pose and DOF values are set; other fields keep their defaults, which is all the
  // overlap and loading tests below need.
  vxPliaSubModelRdglResult r;
  vxPliaSubModelResultHelper::pose(r, std::move(pose));
  vxPliaSubModelRdglResultHelper::dofValues(r, std::move(values));
  return r;
}

XformHandle translated(double dx, double dy) {
  // The default matrix archives as 1, 0, 0, 1 in the layout tests, so this is a pure translation
  // by dx, dy.
  return XformHandle(new vx2XformLinear(vxMatrix<2>(), {dx, dy}));
}

// The four measures are set with one helper call and read back one by one, and survive an archive
// round trip together with DOF values, score and location.
TEST(RdglResult, MeasuresArchiveAndDebugText) {
  vxPliaSubModelRdglResult r = candidate(translated(3, 4), {1.0, 1.1, 0.9, 12.5});
  vxPliaSubModelRdglResultHelper::measures(r, 40.0, 0.25, 0.9, 0.1);
  vxPliaSubModelResultHelper::score(r, 0.81);
  EXPECT_EQ(r.contrast(), 40.0);
  EXPECT_EQ(r.fitError(), 0.25);
  EXPECT_EQ(r.coverage(), 0.9);
  EXPECT_EQ(r.clutter(), 0.1);

  const std::string bytes = handleArchiveBytes(r.clone());
  const vxPtrHandle<vxPliaSubModelResult> back = handleFromArchive<vxPliaSubModelResult>(bytes);
  // The handle's declared type is the base result; the cast checks that reading rebuilt the
  // ridge-based class.
  const auto* b = dynamic_cast<const vxPliaSubModelRdglResult*>(back.ptr());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->contrast(), r.contrast());
  EXPECT_EQ(b->fitError(), r.fitError());
  EXPECT_EQ(b->coverage(), r.coverage());
  EXPECT_EQ(b->clutter(), r.clutter());
  EXPECT_EQ(b->dofValues(), r.dofValues());
  EXPECT_EQ(b->score(), r.score());
  EXPECT_EQ(b->location(), r.location());
  expectVersionChecked<vxPliaSubModelResult>(bytes, "vxPliaSubModelRdglResult",
                                             {"rdglprms", "baseprms"});

  const std::string text = r.toDebugString();
  // The DOF values are printed with six decimals each, as the last label expects.
  for (const char* label : {"location = (3", "contrast = 40", "fitError = ", "coverage = ",
                            "clutter = ", "dofValues = (1.000000, 1.100000"})
    EXPECT_NE(text.find(label), std::string::npos) << label;
}

// drawMatch appends the graphics stored with matchGraphics to the caller's list and leaves its
// existing entries: one entry plus two gives three. An empty result appends nothing.
TEST(RdglResult, DrawMatchAppendsWhatTheCandidateHolds) {
  vxPliaSubModelRdglResult r;
  vxGraphicList list;
  r.drawMatch(list);
  EXPECT_TRUE(list.empty());
  vxGraphicList match;
  match.add(vxGraphicCross({5, 5}, 2, greenColor));
  match.add(vxGraphicLine({0, 0}, {1, 1}, redColor));
  vxPliaSubModelRdglResultHelper::matchGraphics(r, match);
  list.add(vxGraphicCross({0, 0}, 1, blueColor));
  r.drawMatch(list);
  EXPECT_EQ(list.size(), 3u);
  // A clone prints the same debug text as the original, so the match graphics are cloned with it.
  EXPECT_EQ(r.clone()->toDebugString(), r.toDebugString());
}

TEST(RdglResult, PoseToDofValuesDecomposesRelativeToTheStart) {
  // The start matrix is built from scale, aspect, shear and rotation, the same argument order as m
  // below, so the decomposition has to undo a non-trivial start.
  const vx2XformLinear start(vxMatrix<2>(1.5, 1.2, vxRadian(0.1), vxRadian(-0.4)), {10, 20});
  const struct {
    double scale, aspect, shearDeg, rotationDeg;
  } cases[] = {{1.0, 1.0, 0.0, 0.0}, {1.1, 0.9, 3.0, 25.0}, {0.8, 1.3, -4.0, -170.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotationDeg);
    // Advanced values come back as rotation in degrees, scale, shear in degrees and aspect.
    // Standard values replace shear and aspect with the X and Y scales, each divided by the
    // uniform scale.
    const vxMatrix<2> m(c.scale, c.aspect, vxRadian(vxDegree(c.shearDeg)),
                        vxRadian(vxDegree(c.rotationDeg)));
    vxPliaSubModelRdglResult r;
    // The arrangement applies m after the start, so the decomposition must factor the start out to
    // recover m.
    vxPliaSubModelResultHelper::arrangementFromSubModel(
        r, XformHandle(new vx2XformLinear(vx2XformLinear(m, {3, 4}) * start)));
    const std::vector<double> adv =
        vxPliaSubModelRdglResultHelper::arrPoseToDofValue(r, RdglDefs::eAdvanced, start);
    ASSERT_EQ(adv.size(), 4u);
    EXPECT_NEAR(adv[0], c.rotationDeg, 1e-9);
    EXPECT_NEAR(adv[1], c.scale, 1e-12);
    EXPECT_NEAR(adv[2], c.shearDeg, 1e-9);
    EXPECT_NEAR(adv[3], c.aspect, 1e-12);
    const std::vector<double> std =
        vxPliaSubModelRdglResultHelper::arrPoseToDofValue(r, RdglDefs::eStandard, start);
    ASSERT_EQ(std.size(), 4u);
    EXPECT_NEAR(std[0], c.rotationDeg, 1e-9);
    EXPECT_NEAR(std[1], c.scale, 1e-12);
    EXPECT_NEAR(std[2], m.xScale() / m.scale(), 1e-12);
    EXPECT_NEAR(std[3], m.yScale() / m.scale(), 1e-12);
    // Custom mode has no decomposition and throws, while a mode value outside the enumeration
    // returns an empty vector instead.
    EXPECT_THROW(vxPliaSubModelRdglResultHelper::arrPoseToDofValue(r, RdglDefs::eCustom, start),
                 vxPliaAlignDefs::NotImplemented);
    EXPECT_TRUE(vxPliaSubModelRdglResultHelper::arrPoseToDofValue(
                    r, static_cast<RdglDefs::DOFMode>(9), start)
                    .empty());
  }
}

// With uncertainty 3 and no zone enabled, a candidate is within up to dx 7, 2 degrees of rotation,
// scale 1.05, skew 1 degree or advanced aspect 1.05. Enabling a zone widens the limit to the zone
// plus the same margin: 45 + 2 degrees, 1.2 + 0.05 for scale, 5 + 1 degrees for skew.
TEST(RdglResult, DofUncertaintyAtItsThresholds) {
  const vxPliaSubModel s = rampSubModel(20, 10);
  const vx2XformLinear start(vxMatrix<2>(vxRadian(0.3), vxRadian(0.3), 1.0, 1.0), {40.0, 30.0});
  const struct {
    const char* what;
    RdglDefs::DOFMode mode;
    unsigned long enable;
    double dx, scale, aspect, shearDeg, rotationDeg;
    bool within;
  } cases[] = {
      {"start pose", RdglDefs::eStandard, 0, 0, 1, 1, 0, 0, true},
      {"x + 4", RdglDefs::eStandard, 0, 7.0, 1, 1, 0, 0, true},
      {"x beyond", RdglDefs::eStandard, 0, 7.000001, 1, 1, 0, 0, false},
      {"angle off 2", RdglDefs::eStandard, 0, 0, 1, 1, 0, 2.0 - 1e-9, true},
      {"angle off beyond", RdglDefs::eStandard, 0, 0, 1, 1, 0, 2.0 + 1e-9, false},
      {"angle off 2.01", RdglDefs::eStandard, 0, 0, 1, 1, 0, 2.01, false},
      {"angle on: zone + 2", RdglDefs::eStandard, 1, 0, 1, 1, 0, 47.0 - 1e-9, true},
      {"angle on: beyond", RdglDefs::eStandard, 1, 0, 1, 1, 0, 47.0 + 1e-9, false},
      {"scale off 1.05", RdglDefs::eStandard, 0, 0, 1.05 - 1e-9, 1, 0, 0, true},
      {"scale off beyond", RdglDefs::eStandard, 0, 0, 1.05 + 1e-9, 1, 0, 0, false},
      {"scale on 1.25", RdglDefs::eStandard, 2, 0, 1.25 - 1e-9, 1, 0, 0, true},
      {"scale on beyond", RdglDefs::eStandard, 2, 0, 1.25 + 1e-9, 1, 0, 0, false},
      {"aspect off", RdglDefs::eStandard, 0, 0, 1, 1.12, 0, 0, false},
      {"aspect on", RdglDefs::eStandard, 12, 0, 1, 1.12, 0, 0, true},
      {"skew off 1", RdglDefs::eAdvanced, 0, 0, 1, 1, 1.0 - 1e-9, 0, true},
      {"skew off beyond", RdglDefs::eAdvanced, 0, 0, 1, 1, 1.0 + 1e-9, 0, false},
      {"skew on 6", RdglDefs::eAdvanced, 4, 0, 1, 1, 6.0 - 1e-9, 0, true},
      {"skew on beyond", RdglDefs::eAdvanced, 4, 0, 1, 1, 6.0 + 1e-9, 0, false},
      {"aspect off 1.05", RdglDefs::eAdvanced, 0, 0, 1, 1.05 - 1e-9, 0, 0, true},
      {"aspect off beyond", RdglDefs::eAdvanced, 0, 0, 1, 1.05 + 1e-9, 0, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    RdglRun p;
    // Mode is set before the mask, since the mask bits mean different DOFs in each mode: 4 is the
    // X scale in standard mode and the skew in advanced mode.
    p.dofMode(k.mode);
    p.xyUncertainty(3.0, 3.0);
    p.zoneEnable(k.enable);
    const vxMatrix<2> m(k.scale, k.aspect, vxRadian(vxDegree(k.shearDeg)),
                        vxRadian(vxDegree(k.rotationDeg)));
    // The candidate turns and scales about the sub-model's centre and moves it by dx: the
    // translation is measured there.
    const vxVector<2> c = vxPliaSubModelHelper::centerPt(s);
    // The start maps the centre c to start.trans + start.matrix*c. The candidate matrix
    // m*start.matrix with this translation maps c to start.trans + start.matrix*c + (dx, 0), so
    // the centre lands exactly dx away from its start image whatever m turns or scales.
    const vxVector<2> trans =
        start.trans() + vxVector<2>(k.dx, 0) + start.matrix() * c - m * start.matrix() * c;
    vxPliaSubModelRdglResult r;
    vxPliaSubModelResultHelper::arrangementFromSubModel(
        r, XformHandle(new vx2XformLinear(m * start.matrix(), trans)));
    EXPECT_EQ(vxPliaSubModelResultHelper::isWithinDofUncertainty(r, s, start, p), k.within);
  }

  // Custom mode has no uncertainty test, and run parameters of another class cannot judge a
  // ridge-based result.
  PrivRun custom;
  custom.dofMode(RdglDefs::eCustom);
  vxPliaSubModelRdglResult atStart;
  vxPliaSubModelResultHelper::arrangementFromSubModel(atStart, start.clone());
  EXPECT_THROW(vxPliaSubModelResultHelper::isWithinDofUncertainty(atStart, s, start, custom),
               vxPliaAlignDefs::NotImplemented);
  EXPECT_THROW(vxPliaSubModelResultHelper::isWithinDofUncertainty(
                   vxPliaSubModelRdglResult(), s, start, vxPliaSubModelCorRunParams()),
               vxPliaAlignDefs::InternalError);
}

// Two candidates overlap only when their positions cover more than xyOverlap of each other and
// each DOF value differs by no more than that DOF's overlap.
TEST(RdglResult, OverlapAtItsThresholds) {
  const vxPliaSubModel s = rampSubModel(20, 10);
  RdglRun p;
  p.zoneOverlapStandard(kAngle, 10.0);
  // Index 2 of the standard list is the uniform scale, whose tolerance bounds the scale difference
  // below.
  const double scaleTolerance = p.privData().dofList()[2]->tolerance();
  // Values follow the list order, so index 3 is the angle at 175 degrees and index 2 the uniform
  // scale.
  const std::vector<double> base = {1.0, 1.0, 1.0, 175.0};
  const struct {
    const char* what;
    double dx, xyOverlap;
    std::vector<double> values;  // of the second candidate
    bool overlapping;
  } cases[] = {
      {"same", 0, 0.8, base, true},
      {"fx 0.75 not above", 5.0, 0.75, base, false},
      {"fx above", 4.999, 0.75, base, true},
      {"angle folded within", 0, 0.8, {1, 1, 1, -175 - 1e-9}, true},
      {"angle folded beyond", 0, 0.8, {1, 1, 1, -175 + 1e-9}, false},
      {"scale within", 0, 0.8, {1, 1, 1 + scaleTolerance - 1e-9, 175}, true},
      {"scale beyond", 0, 0.8, {1, 1, 1 + scaleTolerance + 1e-9, 175}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    RdglRun q = p;
    q.xyOverlap(k.xyOverlap);
    const vxPliaSubModelRdglResult a = candidate(translated(0, 0), base);
    const vxPliaSubModelRdglResult b = candidate(translated(k.dx, 0), k.values);
    EXPECT_EQ(vxPliaSubModelResultHelper::isOverlapping(a, s, b, q), k.overlapping);
  }

  const vxPliaSubModelRdglResult a = candidate(translated(0, 0), base);
  // A blank sub-model never overlaps, not even a candidate with itself.
  EXPECT_FALSE(vxPliaSubModelResultHelper::isOverlapping(a, vxPliaSubModel("blank"), a, p));
  // Candidates with different numbers of DOF values, or of another result class, cannot be
  // compared and throw InternalError.
  EXPECT_THROW(vxPliaSubModelResultHelper::isOverlapping(a, s, candidate(translated(0, 0), {1}), p),
               vxPliaAlignDefs::InternalError);
  EXPECT_THROW(vxPliaSubModelResultHelper::isOverlapping(a, s, vxPliaSubModelCorResult(), p),
               vxPliaAlignDefs::InternalError);
  // With an empty DOF list only the position counts.
  PrivRun custom;
  // Custom mode with no list has no DOFs to compare, so two candidates at the same place overlap.
  custom.dofMode(RdglDefs::eCustom);
  EXPECT_TRUE(
      vxPliaSubModelResultHelper::isOverlapping(a, s, candidate(translated(0, 0), {}), custom));
}

TEST(SubModelParamsArchive, TruncatedAndCorruptedRecordsEndInExceptions) {
  using Load = std::function<void(const std::string&)>;
  // Each loader reads through a base-class handle, so a damaged class name or version is met
  // during the same read as damaged contents.
  const Load run = [](const std::string& b) { handleFromArchive<vxPliaSubModelRunParams>(b); };
  const Load train = [](const std::string& b) { handleFromArchive<vxPliaSubModelTrainParams>(b); };
  const Load result = [](const std::string& b) { handleFromArchive<vxPliaSubModelResult>(b); };
  // A mask of 3 moves the correlation run record off its defaults, so it has zone data to damage.
  vx_SubModelCorRunParams cor;
  cor.zoneEnable(3);
  // The records cover a custom list with a start pose, a standard run, a correlation run, a
  // correlation train object and a result with three DOF values.
  const std::vector<std::pair<std::string, Load>> records = {
      {handleArchiveBytes(sampleRuns()[3].clone()), run},
      {handleArchiveBytes(sampleRuns()[0].clone()), run},
      {handleArchiveBytes(cor.clone()), run},
      {handleArchiveBytes(vxPliaSubModelCorTrainParams().clone()), train},
      {handleArchiveBytes(candidate(translated(1, 2), {1, 2, 3}).clone()), result}};
  // Each record gets its own seed, so each is damaged in its own way while the runs still repeat
  // exactly.
  unsigned seed = 17;
  for (const auto& [bytes, load] : records) expectRobustLoading(bytes, load, seed++, 300);
}

}  // namespace
