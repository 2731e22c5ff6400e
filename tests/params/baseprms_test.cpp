// The parameters and results every engine shares, exercised through both engine kinds.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "models/model_helpers.h"
#include "params_test_helpers.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using namespace params_test;
using XformHandle = vxPtrHandle_const<vx2XformBase>;
// Used to check that distortionRate refuses infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each typed test runs once for the Cor run parameters and once for the Rdgl run parameters, so
// the shared base behaviour is checked through both engine kinds.
template <class T>
class SubModelRunParamsBase : public ::testing::Test {};
using RunKinds = ::testing::Types<vxPliaSubModelCorRunParams, vxPliaSubModelRdglRunParams>;
TYPED_TEST_SUITE(SubModelRunParamsBase, RunKinds);

// Defaults are threshold 0.5, rate 0, both usage flags on and not required. Each single change
// must break ==, equal() must agree with it, and a clone of the changed object must be equal to
// that object.
TYPED_TEST(SubModelRunParamsBase, DefaultsAndEquality) {
  const TypeParam p;
  EXPECT_EQ(p.acceptThreshold(), 0.5);
  EXPECT_EQ(p.distortionRate(), 0.0);
  EXPECT_TRUE(p.useForFinalFit());
  EXPECT_TRUE(p.useForDeformationField());
  EXPECT_FALSE(p.required());
  EXPECT_TRUE(p == TypeParam());

  const std::vector<std::function<void(TypeParam&)>> changes = {
      [](TypeParam& q) { q.required(true); },
      [](TypeParam& q) { q.useForFinalFit(false); },
      [](TypeParam& q) { q.useForDeformationField(false); },
      [](TypeParam& q) { q.acceptThreshold(0.75); },
      [](TypeParam& q) { q.distortionRate(0.01); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    TypeParam q;
    changes[i](q);
    EXPECT_FALSE(q == p) << "change " << i;
    EXPECT_FALSE(q.equal(p)) << "change " << i;
    EXPECT_TRUE(q.equal(*q.clone())) << "change " << i;
  }
}

// The threshold is accepted at both ends, 0 and 1, and NaN is refused with the same message as
// out-of-range values. The rate accepts 0 and finite positive values, and refuses even -1e-9, NaN
// and infinity.
TYPED_TEST(SubModelRunParamsBase, SettersAcceptTheirRangeAndRefuseTheRest) {
  using P = TypeParam;
  const std::string threshold = "accepthThreshold must be between 0 and 1";
  const std::string rate = "Illegal distortionRate value: must be finite and >= 0.0";
  runSetterCases<P>(
      P(),
      {
          accepted<P>(
              "threshold 0", [](P& p) { p.acceptThreshold(0.0); },
              [](const P& p) { return p.acceptThreshold() == 0.0; }),
          accepted<P>(
              "threshold 1", [](P& p) { p.acceptThreshold(1.0); },
              [](const P& p) { return p.acceptThreshold() == 1.0; }),
          refused<P>(
              "threshold 1.5", [](P& p) { p.acceptThreshold(1.5); }, Outcome::kBadParams,
              threshold),
          refused<P>(
              "threshold -0.1", [](P& p) { p.acceptThreshold(-0.1); }, Outcome::kBadParams,
              threshold),
          refused<P>(
              "threshold NaN", [](P& p) { p.acceptThreshold(kNaN); }, Outcome::kBadParams,
              threshold),
          accepted<P>(
              "rate 0", [](P& p) { p.distortionRate(0.0); },
              [](const P& p) { return p.distortionRate() == 0.0; }),
          accepted<P>(
              "rate 0.25", [](P& p) { p.distortionRate(0.25); },
              [](const P& p) { return p.distortionRate() == 0.25; }),
          refused<P>(
              "rate -1e-9", [](P& p) { p.distortionRate(-1e-9); }, Outcome::kBadParams, rate),
          refused<P>(
              "rate NaN", [](P& p) { p.distortionRate(kNaN); }, Outcome::kBadParams, rate),
          refused<P>(
              "rate infinite", [](P& p) { p.distortionRate(kInf); }, Outcome::kBadParams, rate),
          accepted<P>(
              "required", [](P& p) { p.required(true); }, [](const P& p) { return p.required(); }),
      });
}

// Labels are matched as substrings. Only acceptThreshold's value is checked.
TYPED_TEST(SubModelRunParamsBase, DebugTextHasEveryBaseLabel) {
  TypeParam p;
  p.acceptThreshold(0.25);
  const std::string text = p.toDebugString();
  for (const char* label : {"acceptThreshold = 0.25", "distortionRate = ", "useForFinalFit = ",
                            "useForDeformationField = ", "required = "})
    EXPECT_NE(text.find(label), std::string::npos) << label;
  // The base labels keep their order, with acceptThreshold before required.
  EXPECT_LT(text.find("acceptThreshold = "), text.find("required = "));
}

// A successful setter raises changeCount. A refused setter leaves it unchanged, so the check runs
// before any change is announced.
TYPED_TEST(SubModelRunParamsBase, SettersAnnounceTheirChanges) {
  TypeParam p;
  const unsigned long before = p.changeCount();
  p.required(true);
  EXPECT_GT(p.changeCount(), before);
  const unsigned long after = p.changeCount();
  EXPECT_THROW(p.acceptThreshold(2.0), vxPliaAlignDefs::BadParams);
  EXPECT_EQ(p.changeCount(), after);
}

// The same base-level checks run for the Cor and the Rdgl result types.
template <class T>
class SubModelResultBase : public ::testing::Test {};
using ResultKinds = ::testing::Types<vxPliaSubModelCorResult, vxPliaSubModelRdglResult>;
TYPED_TEST_SUITE(SubModelResultBase, ResultKinds);

// A new result has score 0, is not accepted, and sits at the origin with angle 0 and unit scales.
// Its imageRegion is null, and arrangementFromSubModel maps (3, 4) to itself.
TYPED_TEST(SubModelResultBase, FreshResultIsAnIdentityCandidate) {
  const TypeParam r;
  EXPECT_EQ(r.score(), 0.0);
  EXPECT_FALSE(r.accepted());
  EXPECT_EQ(r.location(), vxVector<2>(0.0, 0.0));
  EXPECT_EQ(r.angle().toDouble(), 0.0);
  EXPECT_EQ(r.xScale(), 1.0);
  EXPECT_EQ(r.yScale(), 1.0);
  EXPECT_TRUE(r.imageRegion().isNull());
  EXPECT_EQ(r.arrangementFromSubModel().mapPoint({3.0, 4.0}), vxVector<2>(3.0, 4.0));
}

// Location must equal the pose's translation exactly. Angle and scales are read back from the
// matrix, built from one rotation and per-axis scales, within tight tolerances.
TYPED_TEST(SubModelResultBase, PoseMeasuresFollowTheMatrixDecomposition) {
  const struct {
    double xScale, yScale, degrees, tx, ty;
  } cases[] = {{1.0, 1.0, 30.0, 5.0, -2.0}, {2.0, 0.5, -120.0, 0.0, 7.5}, {1.5, 1.5, 179.0, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    const vxRadian rot{vxDegree(c.degrees)};
    TypeParam r;
    vxPliaSubModelResultHelper::pose(
        r, XformHandle(new vx2XformLinear(vxMatrix<2>(rot, rot, c.xScale, c.yScale),
                                          vxVector<2>(c.tx, c.ty))));
    EXPECT_EQ(r.location(), vxVector<2>(c.tx, c.ty));
    EXPECT_NEAR(r.angle().toDouble(), c.degrees, 1e-9);
    EXPECT_NEAR(r.xScale(), c.xScale, 1e-12);
    EXPECT_NEAR(r.yScale(), c.yScale, 1e-12);
  }
}

// The helper's setters fill the candidate's fields. An empty handle for the pose or for
// arrangementFromSubModel throws vxBadPointer.
TYPED_TEST(SubModelResultBase, HelperFillsTheCandidateAndRefusesEmptyTransforms) {
  TypeParam r;
  vxPliaSubModelResultHelper::score(r, 0.8);
  vxPliaSubModelResultHelper::accepted(r, true);
  vxPliaSubModelResultHelper::imageRegion(r, vxPelRect(1, 2, 30, 40));
  const vxAffineRectangle region({1, 2}, {30, 0}, {0, 40});
  vxPliaSubModelResultHelper::matchRegion(r, region);
  EXPECT_EQ(r.score(), 0.8);
  EXPECT_TRUE(r.accepted());
  EXPECT_EQ(r.imageRegion(), vxPelRect(1, 2, 30, 40));
  EXPECT_EQ(r.matchRegion(), region);
  EXPECT_THROW(vxPliaSubModelResultHelper::pose(r, XformHandle()), vxBadPointer);
  EXPECT_THROW(vxPliaSubModelResultHelper::arrangementFromSubModel(r, XformHandle()), vxBadPointer);
  // The refused pose leaves the location where it was.
  EXPECT_EQ(r.location(), vxVector<2>(0.0, 0.0));
}

// clone() keeps the dynamic type, and the clone refers to the same pose object.
TYPED_TEST(SubModelResultBase, CopiesShareTheTransformsAndClonesKeepTheKind) {
  TypeParam r;
  const XformHandle pose(new vx2XformLinear(vxMatrix<2>(), {4.0, 5.0}));
  vxPliaSubModelResultHelper::pose(r, pose);
  const vxPtrHandle<vxPliaSubModelResult> c = r.clone();
  EXPECT_EQ(typeid(*c), typeid(TypeParam));
  EXPECT_EQ(&c->pose(), pose.ptr());
}

// The pose and arrangementFromSubModel labels end in a newline, so each transform is printed on
// the lines after its label.
TYPED_TEST(SubModelResultBase, DebugTextHasEveryBaseLabel) {
  TypeParam r;
  vxPliaSubModelResultHelper::score(r, 0.625);
  const std::string text = r.toDebugString();
  for (const char* label :
       {"location = (", "pose = \n", "angle = ", "xScale = ", "yScale = ", "aspect = ", "skew = ",
        "arrangementFromSubModel = \n", "trans = ", "score = 0.625", "accepted = "})
    EXPECT_NE(text.find(label), std::string::npos) << label;
}

}  // namespace

// ---- the base levels' bytes ----

namespace layout {

using model_test::BaseOnlyResult;
using model_test::hexBytes;
using model_test::identityXformBytes;
using model_test::linearXformBytes;
using model_test::unitMatrixThen;

// Concrete kinds for this test that add no level of their own, so that their bytes are the base
// levels alone.
struct BaseOnlyTrain final : vxPliaSubModelTrainParams {
  // Returns a copy of the same derived kind.
  vxPtrHandle<vxPliaSubModelTrainParams> clone() const override {
    return vxPtrHandle<vxPliaSubModelTrainParams>(new BaseOnlyTrain(*this));
  }
  bool equal(const vxPliaSubModelTrainParams& o) const override {
    // Two BaseOnlyTrain objects are always equal; only the dynamic type is compared.
    return dynamic_cast<const BaseOnlyTrain*>(&o) != nullptr;
  }
};

struct BaseOnlyRun final : vxPliaSubModelRunParams {
  vxPtrHandle<vxPliaSubModelRunParams> clone() const override {
    return vxPtrHandle<vxPliaSubModelRunParams>(new BaseOnlyRun(*this));
  }
  bool equal(const vxPliaSubModelRunParams& o) const override {
    // Equal only to another BaseOnlyRun whose base fields compare equal through ==.
    const auto* r = dynamic_cast<const BaseOnlyRun*>(&o);
    return r != nullptr && *r == *this;
  }
};

// Stores the object through dispatchSerialize into a string.
template <class T>
std::string levelBytes(T& object) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  object.dispatchSerialize(ar);
  return s.str();
}

// Loads bytes into an existing object through the same dispatch.
template <class T>
void readLevels(const std::string& bytes, T& into) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  into.dispatchSerialize(ar);
}

TEST(SubModelParamsLayout, TrainAndRunLevelsMatchTheirBytesWrittenByHand) {
  BaseOnlyTrain train;
  // The train base level is just its version byte.
  EXPECT_EQ(levelBytes(train), hexBytes("00"));

  BaseOnlyRun run;
  run.acceptThreshold(0.25);
  run.distortionRate(0.5);
  run.useForDeformationField(false);
  run.required(true);
  const std::string expected = hexBytes(
      "00"                         // version
      "| e8 03 00 00"              // candidate limit 1000
      "| 00 00 00 00 00 00 d0 3f"  // acceptThreshold 0.25
      "| 00 00 00 00 00 00 e0 3f"  // distortionRate 0.5
      "| 01 00 01");               // useForFinalFit, useForDeformationField, required
  EXPECT_EQ(levelBytes(run), expected);
  BaseOnlyRun back;
  readLevels(expected, back);
  // Reading the hand-written bytes gives back params equal to those that were stored.
  EXPECT_TRUE(back == run);

  // A limit no program of this library writes, and values the setters refuse, are refused.
  for (const char* limit : {"00 00 00 00", "e9 03 00 00", "ff ff ff 7f"}) {
    SCOPED_TRACE(limit);
    BaseOnlyRun hostile;
    // expected.substr(5) skips the version byte and the 4-byte limit, so only the limit differs
    // from the valid record.
    EXPECT_THROW(readLevels(hexBytes("00") + hexBytes(limit) + expected.substr(5), hostile),
                 vxArchive::BadData);
  }
  std::string nanThreshold = expected;
  // Offset 5 is where acceptThreshold's 8 bytes begin, right after the version and the limit.
  nanThreshold.replace(5, 8, hexBytes("00 00 00 00 00 00 f8 7f"));
  BaseOnlyRun hostile;
  EXPECT_THROW(readLevels(nanThreshold, hostile), vxArchive::BadData);
}

// The pieces of a result's base level: version, pose (4, 5), arrangementFromSubModel
// (identity), score 0.75, accepted, matchRegion (version, origin (1, 2), sides (30, 0) and
// (0, 40)), imageRegion (1, 2, 30, 40).
const std::string kPoseBytes =
    linearXformBytes(unitMatrixThen("00 00 00 00 00 00 10 40 | 00 00 00 00 00 00 14 40"));
// Kept as separate pieces so the refusal test below can swap any one of them.
const std::string kScoreBytes = hexBytes("00 00 00 00 00 00 e8 3f");
const std::string kTailBytes = hexBytes(
    "01"
    "| 00 | 00 00 00 00 00 00 f0 3f | 00 00 00 00 00 00 00 40"
    "| 00 00 00 00 00 00 3e 40 | 00 00 00 00 00 00 00 00"
    "| 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 44 40"
    "| 01 00 00 00 | 02 00 00 00 | 1e 00 00 00 | 28 00 00 00");

// The bytes follow the order listed above. Reading them back restores the location, score,
// acceptance and both regions.
TEST(SubModelParamsLayout, ResultLevelMatchesItsBytesWrittenByHand) {
  BaseOnlyResult r;
  vxPliaSubModelResultHelper::pose(r, XformHandle(new vx2XformLinear(vxMatrix<2>(), {4, 5})));
  vxPliaSubModelResultHelper::score(r, 0.75);
  vxPliaSubModelResultHelper::accepted(r, true);
  vxPliaSubModelResultHelper::matchRegion(r, vxAffineRectangle({1, 2}, {30, 0}, {0, 40}));
  vxPliaSubModelResultHelper::imageRegion(r, vxPelRect(1, 2, 30, 40));
  const std::string expected =
      hexBytes("00") + kPoseBytes + identityXformBytes() + kScoreBytes + kTailBytes;
  EXPECT_EQ(levelBytes(r), expected);
  BaseOnlyResult back;
  readLevels(expected, back);
  EXPECT_EQ(back.location(), vxVector<2>(4, 5));
  EXPECT_EQ(back.score(), 0.75);
  EXPECT_TRUE(back.accepted());
  EXPECT_EQ(back.matchRegion(), r.matchRegion());
  EXPECT_EQ(back.imageRegion(), r.imageRegion());
}

// Every user of a candidate maps points with both transforms and ranks by the score.
TEST(SubModelParamsLayout, ResultsWithoutTransformsOrWithANonFiniteScoreAreRefused) {
  // A single zero byte takes the place of a whole transform record, standing for an empty handle.
  const std::string null = hexBytes("00");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"null pose", hexBytes("00") + null + identityXformBytes() + kScoreBytes + kTailBytes},
      {"null arrangementFromSubModel",
       hexBytes("00") + kPoseBytes + null + kScoreBytes + kTailBytes},
      {"NaN score", hexBytes("00") + kPoseBytes + identityXformBytes() +
                        hexBytes("00 00 00 00 00 00 f8 7f") + kTailBytes},
      {"infinite score", hexBytes("00") + kPoseBytes + identityXformBytes() +
                             hexBytes("00 00 00 00 00 00 f0 7f") + kTailBytes},
  };
  // Each case swaps one piece of an otherwise valid record. The BadData message must name
  // vxPliaSubModelResult.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BaseOnlyResult r;
    try {
      readLevels(c.bytes, r);
      ADD_FAILURE() << "accepted";
    } catch (const vxArchive::BadData& e) {
      EXPECT_NE(e.message().find("vxPliaSubModelResult"), std::string::npos) << e.message();
    }
  }
}

}  // namespace layout
