// The archive layouts of the correlation parameter and result classes, byte for byte against
// layouts written out by hand: little-endian, long and unsigned long as 4 bytes, doubles as IEEE
// 754, every class level and every vector led by a version byte 0, persistent pointers as a tag
// (1 new object with its type name, 2 a reference by index) and strings as a 4-byte count and
// their bytes. Each object is written as a shared persistent pointer, as the classes holding
// them do.
#include <gtest/gtest.h>

#include <string>

#include "params_test_helpers.h"
#include "vxpliasubmodelcorparams.h"

namespace {

using Defs = vxPliaSubModelParamsDefs;
using XformHandle = vxPtrHandle_const<vx2XformBase>;

// String literals hold NUL bytes: build them with their sizes.
template <std::size_t N>
std::string b(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// The four-entry DOF table after the given angle and scale entries: x and y scale untouched,
// overlap 0, nominal 1, disabled, offsets 0.8 − 1 and 1.2 − 1 as computed, relative.
std::string dofTable(const std::string& angle, const std::string& scale) {
  const std::string xyScale =
      b("\x00\x00\x00\x00\x00\x00\x00\x00"  // overlap 0
        "\x00\x00\x00\x00\x00\x00\xf0\x3f"  // nominal 1
        "\x00"                              // disabled
        "\x98\x99\x99\x99\x99\x99\xc9\xbf"  // -0.19999999999999996
        "\x98\x99\x99\x99\x99\x99\xc9\x3f"  // 0.19999999999999996
        "\x02\x00\x00\x00");                // relative
  return b("\x00\x00\x00\x00"               // table version (a long)
           "\x04\x00\x00\x00") +            // four DOFs
         angle +
         scale + xyScale + xyScale;
}

vx_SubModelCorTrainParams knownTrain() {
  vx_SubModelCorTrainParams t;
  t.accuracies(2);
  t.coarseGrainLimit(8.0);
  t.zoneAllowed(1);
  t.zoneMaxRangeStandard(Defs::eAngle, 30.0);
  t.zoneMaxRangeStandard(Defs::eUniformScale, 0.25);
  t.zoneNominal(Defs::eUniformScale, 1.5);
  t.stepSizes(Defs::eAngle, 4.0, 0.25);
  return t;
}

// The public train class's level of knownTrain().
std::string trainLevel() {
  const std::string angle =
      b("\x00\x00\x00\x00\x00\x80\x76\x40"  // overlap 360
        "\x00\x00\x00\x00\x00\x00\x00\x00"  // nominal 0
        "\x01"                              // allowed
        "\x00\x00\x00\x00\x00\x00\x3e\xc0"  // -30
        "\x00\x00\x00\x00\x00\x00\x3e\x40"  // 30
        "\x01\x00\x00\x00");                // additive
  const std::string scale =
      b("\x66\x66\x66\x66\x66\x66\xf6\x3f"  // overlap 1.4
        "\x00\x00\x00\x00\x00\x00\xf8\x3f"  // nominal 1.5
        "\x00"                              // not allowed
        "\x00\x00\x00\x00\x00\x00\xd0\xbf"  // -0.25
        "\x00\x00\x00\x00\x00\x00\xd0\x3f"  // 0.25
        "\x02\x00\x00\x00");                // relative
  return b("\x00"                           // version (corprms)
           "\x00") +                        // base level version (baseprms)
         dofTable(angle, scale) +
         b("\x00\x00\x00\x00\x00\x00\x20\x40"    // coarseGrainLimit 8
           "\x02\x00\x00\x00"                    // accuracies 2
           "\x00"                                // coarse steps: vector version
           "\x04\x00\x00\x00"                    // count
           "\x00\x00\x00\x00\x00\x00\x10\x40"    // 4
           "\x9a\x99\x99\x99\x99\x99\xa9\x3f"    // 0.05
           "\x9a\x99\x99\x99\x99\x99\xa9\x3f"    // 0.05
           "\x9a\x99\x99\x99\x99\x99\xa9\x3f"    // 0.05
           "\x00"                                // fine steps: vector version
           "\x04\x00\x00\x00"                    // count
           "\x00\x00\x00\x00\x00\x00\xd0\x3f"    // 0.25
           "\x7b\x14\xae\x47\xe1\x7a\x94\x3f"    // 0.02
           "\x7b\x14\xae\x47\xe1\x7a\x94\x3f"    // 0.02
           "\x7b\x14\xae\x47\xe1\x7a\x94\x3f");  // 0.02
}

vx_SubModelCorRunParams knownRun() {
  vx_SubModelCorRunParams r;
  r.acceptThreshold(0.75);
  r.required(true);
  r.neighborAcceptThreshold(0.25);
  r.zoneEnable(1);
  r.zoneRelStandard(Defs::eAngle, -12.0, 8.0);
  r.zoneOverlapStandard(Defs::eUniformScale, 1.5);
  r.xyUncertainty(6.0, 3.0);
  r.xyOverlap(0.25);
  r.partialMatch(vxPelRect(-2, -3, 4, 5));
  r.xyUncertaintyMode(Defs::eRectangular);
  return r;
}

// The public run class's level of knownRun().
std::string runLevel() {
  const std::string angle =
      b("\x00\x00\x00\x00\x00\x80\x76\x40"  // overlap 360
        "\x00\x00\x00\x00\x00\x00\x00\x00"  // nominal 0
        "\x01"                              // enabled
        "\x00\x00\x00\x00\x00\x00\x28\xc0"  // -12
        "\x00\x00\x00\x00\x00\x00\x20\x40"  // 8
        "\x01\x00\x00\x00");                // additive
  const std::string scale =
      b("\x00\x00\x00\x00\x00\x00\xf8\x3f"     // overlap 1.5
        "\x00\x00\x00\x00\x00\x00\xf0\x3f"     // nominal 1
        "\x00"                                 // disabled
        "\x98\x99\x99\x99\x99\x99\xc9\xbf"     // -0.19999999999999996
        "\x98\x99\x99\x99\x99\x99\xc9\x3f"     // 0.19999999999999996
        "\x02\x00\x00\x00");                   // relative
  return b("\x00"                              // version (corprms)
           "\x00"                              // base level version (baseprms)
           "\xe8\x03\x00\x00"                  // candidateLimit 1000
           "\x00\x00\x00\x00\x00\x00\xe8\x3f"  // acceptThreshold 0.75
           "\x00\x00\x00\x00\x00\x00\x00\x00"  // distortionRate 0
           "\x01"                              // useForFinalFit
           "\x01"                              // useForDeformationField
           "\x01") +                           // required
         dofTable(angle, scale) +
         b("\x00\x00\x00\x00\x00\x00\x18\x40"  // xUncertainty 6
           "\x00\x00\x00\x00\x00\x00\x08\x40"  // yUncertainty 3
           "\x00\x00\x00\x00\x00\x00\xd0\x3f"  // xyOverlap 0.25
           "\xfe\xff\xff\xff"                  // partialMatch x -2
           "\xfd\xff\xff\xff"                  //   y -3
           "\x04\x00\x00\x00"                  //   width 4
           "\x05\x00\x00\x00"                  //   height 5
           "\x00\x00\x00\x00\x00\x00\xd0\x3f"  // neighbour accept threshold 0.25
           "\x02\x00\x00\x00");                // xyUncertaintyMode rectangular
}

struct LayoutCase {
  const char* name;
  std::string written;
  std::string expected;
};

}  // namespace

TEST(CorParamsLayout, ClassesWriteTheirLevelsByteForByte) {
  vxPliaSubModelCorResult result;
  // One transform as both poses: written once, then referred to.
  const XformHandle pose(new vx2XformLinear(vxMatrix<2>(2.0, 0.0, 0.0, 0.5), {8.0, -4.0}));
  vxPliaSubModelResultHelper::pose(result, pose);
  vxPliaSubModelResultHelper::arrangementFromSubModel(result, pose);
  vxPliaSubModelResultHelper::score(result, 0.75);
  vxPliaSubModelResultHelper::accepted(result, true);
  vxPliaSubModelResultHelper::matchRegion(result, vxAffineRectangle({1, 2}, {3, 4}, {-5, 6}));
  vxPliaSubModelResultHelper::imageRegion(result, vxPelRect(3, 4, 50, 60));

  const LayoutCase cases[] = {
      {"vxPliaSubModelCorTrainParams",
       handleArchiveBytes(
           vxPtrHandle<vxPliaSubModelTrainParams>(new vxPliaSubModelCorTrainParams(knownTrain()))),
       b("\x01\x1c\x00\x00\x00") + "vxPliaSubModelCorTrainParams" + trainLevel()},
      {"vx_SubModelCorTrainParams",
       handleArchiveBytes(
           vxPtrHandle<vxPliaSubModelTrainParams>(new vx_SubModelCorTrainParams(knownTrain()))),
       b("\x01\x19\x00\x00\x00") + "vx_SubModelCorTrainParams" + b("\x00") + trainLevel()},
      {"vxPliaSubModelCorRunParams",
       handleArchiveBytes(
           vxPtrHandle<vxPliaSubModelRunParams>(new vxPliaSubModelCorRunParams(knownRun()))),
       b("\x01\x1a\x00\x00\x00") + "vxPliaSubModelCorRunParams" + runLevel()},
      {"vx_SubModelCorRunParams",
       handleArchiveBytes(
           vxPtrHandle<vxPliaSubModelRunParams>(new vx_SubModelCorRunParams(knownRun()))),
       b("\x01\x17\x00\x00\x00") + "vx_SubModelCorRunParams" + b("\x00") + runLevel()},
      {"vxPliaSubModelCorResult",
       handleArchiveBytes(vxPtrHandle<vxPliaSubModelResult>(result.clone())),
       b("\x01\x17\x00\x00\x00") + "vxPliaSubModelCorResult" +
           b("\x00"                     // version (corprms)
             "\x00"                     // base result version (baseprms)
             "\x01\x0e\x00\x00\x00") +  // pose: a new object, type name
           "vx2XformLinear" +
           b("\x00"                              // vx2XformLinear version
             "\x00\x00\x00\x00\x00\x00\x00\x40"  // 2
             "\x00\x00\x00\x00\x00\x00\x00\x00"  // 0
             "\x00\x00\x00\x00\x00\x00\x00\x00"  // 0
             "\x00\x00\x00\x00\x00\x00\xe0\x3f"  // 0.5
             "\x00\x00\x00\x00\x00\x00\x20\x40"  // translation 8
             "\x00\x00\x00\x00\x00\x00\x10\xc0"  //   -4
             "\x00"                              // vx2XformBase version
             "\x02\x01\x00\x00\x00"              // arrangementFromSubModel: object 1 again
             "\x00\x00\x00\x00\x00\x00\xe8\x3f"  // score 0.75
             "\x01"                              // accepted
             "\x00"                              // match region version
             "\x00\x00\x00\x00\x00\x00\xf0\x3f"  // origin 1
             "\x00\x00\x00\x00\x00\x00\x00\x40"  //   2
             "\x00\x00\x00\x00\x00\x00\x08\x40"  // x side 3
             "\x00\x00\x00\x00\x00\x00\x10\x40"  //   4
             "\x00\x00\x00\x00\x00\x00\x14\xc0"  // y side -5
             "\x00\x00\x00\x00\x00\x00\x18\x40"  //   6
             "\x03\x00\x00\x00"                  // image region x 3
             "\x04\x00\x00\x00"                  //   y 4
             "\x32\x00\x00\x00"                  //   width 50
             "\x3c\x00\x00\x00")},               //   height 60
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written.size(), c.expected.size());
    // The first differing byte, for a readable failure.
    std::size_t at = 0;
    while (at < c.written.size() && at < c.expected.size() && c.written[at] == c.expected[at]) ++at;
    EXPECT_EQ(at, c.expected.size()) << "first difference at byte " << at;
  }
}

// What the hand-written layouts describe reads back into equal objects.
TEST(CorParamsLayout, HandWrittenLayoutsReadBack) {
  const vxPtrHandle<vxPliaSubModelTrainParams> train = handleFromArchive<vxPliaSubModelTrainParams>(
      b("\x01\x19\x00\x00\x00") + "vx_SubModelCorTrainParams" + b("\x00") + trainLevel());
  ASSERT_TRUE(train);
  EXPECT_TRUE(knownTrain().equal(*train));
  const vxPtrHandle<vxPliaSubModelRunParams> run = handleFromArchive<vxPliaSubModelRunParams>(
      b("\x01\x17\x00\x00\x00") + "vx_SubModelCorRunParams" + b("\x00") + runLevel());
  ASSERT_TRUE(run);
  EXPECT_TRUE(knownRun().equal(*run));
}
