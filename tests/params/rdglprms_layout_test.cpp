// Archive layouts of the geometric parameter and result classes against bytes written out by
// hand: little-endian, bool and version bytes 1 byte, long and unsigned long 4 bytes, double 8,
// float 4, a string its 4-byte length and its bytes, a persistent pointer a tag byte (1 new
// object, 0 null) with, for a new object, its registered type name and its contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "params_test_helpers.h"
#include "platform/archive_helpers.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using Defs = vxPliaSubModelParamsDefs;
using XformHandle = vxPtrHandle_const<vx2XformBase>;

// Builds an expected byte string field by field.
class Bytes {
 public:
  Bytes& u8(unsigned char v) {
    s_.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s_.push_back(static_cast<char>(v >> (8 * k)));
    return *this;
  }
  Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Bytes& f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
  }
  Bytes& f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u32(static_cast<std::uint32_t>(bits));
    return u32(static_cast<std::uint32_t>(bits >> 32));
  }
  Bytes& str(const std::string& v) {
    u32(static_cast<std::uint32_t>(v.size()));
    s_ += v;
    return *this;
  }
  // A persistent pointer to a new object of the registered class `name`.
  Bytes& object(const std::string& name) { return u8(1).str(name); }
  Bytes& null() { return u8(0); }
  Bytes& append(const Bytes& b) {
    s_ += b.s_;
    return *this;
  }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// A vx2XformLinear record: its version, the matrix row by row, the translation, then the
// vx2XformBase level's version.
Bytes linearXform(double a00, double a01, double a10, double a11, double tx, double ty) {
  Bytes b;
  b.object("vx2XformLinear").u8(0).f64(a00).f64(a01).f64(a10).f64(a11).f64(tx).f64(ty).u8(0);
  return b;
}

// One engine DOF of a chain: class version, base version, range, overlap (float); the next
// DOF follows.
Bytes dof(const std::string& name, double low, double high, float overlap) {
  Bytes b;
  b.object(name).u8(0).u8(0).f64(low).f64(high).f32(overlap);
  return b;
}

// One DOF table entry: overlap, nominal, enabled, low and high offset, mode.
Bytes dofEntry(double overlap, double nominal, bool enabled, double low, double high, int mode) {
  Bytes b;
  b.f64(overlap).f64(nominal).u8(enabled).f64(low).f64(high).i32(mode);
  return b;
}

// Standard mode with every zone, overlap and field given a value of its own.
vxPliaSubModelRdglRunParams sampleRunParams() {
  vxPliaSubModelRdglRunParams p;
  p.acceptThreshold(0.625);
  p.distortionRate(0.25);
  p.zoneRelStandard(Defs::eAngle, -10.0, 20.0);
  p.zoneRelStandard(Defs::eUniformScale, -0.25, 0.5);
  p.zoneRelStandard(Defs::eXScale, -0.5, 0.25);
  p.zoneRelStandard(Defs::eYScale, -0.125, 0.125);
  p.zoneOverlapStandard(Defs::eAngle, 5.0);
  p.zoneOverlapStandard(Defs::eUniformScale, 1.5);
  p.zoneOverlapStandard(Defs::eXScale, 1.25);
  p.zoneOverlapStandard(Defs::eYScale, 2.0);
  p.zoneEnable(Defs::eAngle | Defs::eXScale);
  p.contrastThreshold(12.5);
  p.xyUncertainty(3.0, 4.5);
  p.algorithm(vxPliaSubModelRdglDefs::eRidgel);
  p.xyOverlap(0.75);
  p.scoreUsingClutter(false);
  p.xyUncertaintyMode(Defs::eRectangular);
  p.saveMatchInfo(true);
  return p;
}

// The vxPliaSubModelRdglRunParams level of sampleRunParams().
Bytes sampleRunLevel() {
  Bytes b;
  b.u8(0);                                                   // version
  b.u8(0).i32(1000).f64(0.625).f64(0.25).u8(1).u8(1).u8(0);  // base run level
  b.i32(0).u32(4);                                           // DOF table: version, count
  b.append(dofEntry(5.0, 0.0, true, -10.0, 20.0, 1));        // angle
  b.append(dofEntry(1.5, 1.0, false, -0.25, 0.5, 2));        // uniform scale
  b.append(dofEntry(1.25, 1.0, true, -0.5, 0.25, 2));        // x scale
  b.append(dofEntry(2.0, 1.0, false, -0.125, 0.125, 2));     // y scale
  b.u8(0);                                                   // DOF list version
  b.append(dof("vxBriselYScale", 1.0, 1.0, 2.0f));           // the chain, first entry
  b.append(dof("vxBriselXScale", 1.0, 1.0, 1.25f));          // to last; ranges as the
  b.append(dof("vxBriselScale", 1.0, 1.0, 1.5f));            // zones were off when the
  b.append(dof("vxBriselAngle", 0.0, 0.0, 5.0f)).null();     // list was built
  b.u32(1).f64(12.5).f64(3.0).f64(4.5).u32(2).f64(0.75).u8(0).u32(2).u8(1);
  return b;
}

TEST(RdglArchiveLayout, TrainParamsFieldsInOrder) {
  vxPliaSubModelRdglTrainParams t;
  t.algorithms(3);
  t.ignorePolarity(true);
  t.elasticity(1.5);
  t.autoSelectGrainLimits(false);
  t.grainLimits(8.0f, 2.0f);
  t.customize("ab");
  Bytes expected;
  expected.object("vxPliaSubModelRdglTrainParams").u8(0).u8(0);
  expected.u32(3).u8(1).f64(1.5).u8(0).f64(8.0).f64(2.0).str("ab");
  EXPECT_EQ(handleArchiveBytes(vxPtrHandle<vxPliaSubModelTrainParams>(t.clone())), expected.str());
}

TEST(RdglArchiveLayout, RunParamsOfBothClasses) {
  const vxPliaSubModelRdglRunParams p = sampleRunParams();
  Bytes pub;
  pub.object("vxPliaSubModelRdglRunParams").append(sampleRunLevel());
  EXPECT_EQ(handleArchiveBytes(p.clone()), pub.str());

  // The private class adds its own version byte before the public level.
  Bytes priv;
  priv.object("vx_SubModelRdglRunParams").u8(0).append(sampleRunLevel());
  EXPECT_EQ(handleArchiveBytes(vx_SubModelRdglRunParams(p).clone()), priv.str());
}

TEST(RdglArchiveLayout, ResultDofValuesAreAVersionedVector) {
  vxPliaSubModelRdglResult r;
  vxPliaSubModelResultHelper::pose(
      r, XformHandle(new vx2XformLinear(vxMatrix<2>(2.0, 0.5, -0.25, 1.0), {3.0, 4.0})));
  vxPliaSubModelResultHelper::arrangementFromSubModel(
      r, XformHandle(new vx2XformLinear(vxMatrix<2>(), {-1.5, 0.5})));
  vxPliaSubModelResultHelper::score(r, 0.8125);
  vxPliaSubModelResultHelper::accepted(r, true);
  vxPliaSubModelResultHelper::matchRegion(r, vxAffineRectangle({1, 2}, {8, 0}, {0, 4}));
  vxPliaSubModelResultHelper::imageRegion(r, vxPelRect(-3, 5, 20, 10));
  vxPliaSubModelRdglResultHelper::measures(r, 40.0, 0.25, 0.875, 0.0625);
  vxPliaSubModelRdglResultHelper::dofValues(r, {1.0, 1.125, 0.75, 12.5});

  Bytes expected;
  expected.object("vxPliaSubModelRdglResult").u8(0);
  expected.u8(0)
      .append(linearXform(2.0, 0.5, -0.25, 1.0, 3.0, 4.0))
      .append(linearXform(1.0, 0.0, 0.0, 1.0, -1.5, 0.5))
      .f64(0.8125)
      .u8(1);
  expected.u8(0).f64(1).f64(2).f64(8).f64(0).f64(0).f64(4);  // match region
  expected.i32(-3).i32(5).i32(20).i32(10);                   // image region
  expected.f64(40.0).f64(0.25).f64(0.875).f64(0.0625);
  expected.u8(0).u32(4).f64(1.0).f64(1.125).f64(0.75).f64(12.5);  // DOF values
  EXPECT_EQ(handleArchiveBytes(vxPtrHandle<vxPliaSubModelResult>(r.clone())), expected.str());
}

// The engine's DOF list on its own: a version byte and its chain, a start pose ending it with
// its own level (the pose record) before the base level.
TEST(RdglArchiveLayout, EngineDofListWithAStartPose) {
  vxBriselDOFList list = vfStandardBriselList();
  list[3]->range(-45.0, 45.0);
  list[3]->overlap(2.5);
  list.push_back(vxPtrHandle<vqBriselDOF>(
      new vxBriselStartPose(vxXform<2>(vxMatrix<2>(1.0, 0.0, 0.0, 2.0), {5.0, -6.0}))));
  Bytes expected;
  expected.u8(0)
      .append(dof("vxBriselYScale", 1.0, 1.0, 1.0f))
      .append(dof("vxBriselXScale", 1.0, 1.0, 1.0f))
      .append(dof("vxBriselScale", 1.0, 1.0, 1.0f))
      .append(dof("vxBriselAngle", -45.0, 45.0, 2.5f));
  expected.object("vxBriselStartPose").u8(0);
  expected.u8(0).f64(1.0).f64(0.0).f64(0.0).f64(2.0).f64(5.0).f64(-6.0).u8(0);  // the pose
  expected.u8(0).f64(0.0).f64(0.0).f32(0.0f).null();
  EXPECT_EQ(archiveBytes(list), expected.str());
}

// The grain limits are doubles in the archive: a double that is not a float is read as it is
// and written back unchanged.
TEST(RdglArchiveLayout, GrainLimitsAreReadAsWritten) {
  const double coarse = 4.0000000000000036;
  Bytes bytes;
  bytes.object("vxPliaSubModelRdglTrainParams").u8(0).u8(0);
  bytes.u32(1).u8(0).f64(0.0).u8(1).f64(coarse).f64(1.0).str("");
  const vxPtrHandle<vxPliaSubModelTrainParams> read =
      handleFromArchive<vxPliaSubModelTrainParams>(bytes.str());
  ASSERT_TRUE(read);
  EXPECT_EQ(handleArchiveBytes(read), bytes.str());
  const auto& t = dynamic_cast<const vxPliaSubModelRdglTrainParams&>(*read);
  EXPECT_EQ(t.coarseGrainLimit(), 4.0f);
  EXPECT_FALSE(t == vxPliaSubModelRdglTrainParams()) << "the double read was rounded";
}

// Reading validates as the setters do: what a setter refuses, an archive cannot bring in.
TEST(RdglArchiveLayout, ReadingRefusesWhatTheSettersRefuse) {
  struct Case {
    const char* what;
    double elasticity, coarse, fine;
  } cases[] = {
      {"infinite elasticity", std::numeric_limits<double>::infinity(), 4.0, 1.0},
      {"negative elasticity", -1.0, 4.0, 1.0},
      {"coarse just above 25.5", 0.0, 25.500000000000004, 1.0},
      {"fine above coarse", 0.0, 2.0, 2.0000000000000004},
      {"fine NaN", 0.0, 4.0, params_test::kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes;
    bytes.object("vxPliaSubModelRdglTrainParams").u8(0).u8(0);
    bytes.u32(1).u8(0).f64(c.elasticity).u8(1).f64(c.coarse).f64(c.fine).str("");
    EXPECT_THROW(handleFromArchive<vxPliaSubModelTrainParams>(bytes.str()), vxArchive::BadData);
  }
}

}  // namespace
