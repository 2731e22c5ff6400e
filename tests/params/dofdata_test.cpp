/*
 * Checks the vx_DofData table, which holds one entry per degree of freedom (DOF) with a nominal
 * value, an enable flag, low and high offsets, an overlap and a mode. Entries are addressed by bit
 * codes, and a code selects the entry of its highest set bit. In additive mode a limit is the
 * nominal plus the offset, and in relative mode it is the nominal times one plus the offset.
 * storeTable and loadTable pass one archive method through a string stream in each direction. The
 * tests cover defaults, code checks, limit conversion, setup of a Brisel DOF list, equality, the
 * byte layout and refusal of bad archives.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "models/model_helpers.h"
#include "rdgl/vxbrisel.h"
#include "vx_dofdata.h"
#include "vxpliaerrors.h"

namespace {

using DInf = vx_DofData::DInf;

// Archives with version 0 into a store-mode archive, so the returned string holds exactly the
// table's bytes.
std::string storeTable(vx_DofData t) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  t.archive(ar, 0);
  return s.str();
}

// The same archive method reads here, because the archive's load mode picks the direction; the
// default table is filled from the bytes.
vx_DofData loadTable(const std::string& bytes) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  vx_DofData t;
  t.archive(ar, 0);
  return t;
}

// A table whose entries differ in every field.
vx_DofData sampleTable() {
  // Codes 1, 2 and 4 address entries 0, 1 and 2; mode 7 is neither additive nor relative, so the
  // third entry takes the other-mode path.
  vx_DofData t(3);
  t.setAllOffset(1, 0.5, true, -10.0, 12.0, 360.0, vx_DofData::eAdditive);
  t.setAllOffset(2, 1.5, false, -0.2, 0.3, 1.4, vx_DofData::eRelative);
  t.setAllOffset(4, 2.0, true, -0.1, 0.1, 0.0, static_cast<vx_DofData::Mode>(7));
  return t;
}

TEST(DofData, NewEntriesAreNeutralAdditiveAndDisabled) {
  const vx_DofData t(5);
  ASSERT_EQ(t.numDofs(), 5u);
  for (unsigned long i = 0; i < 5; ++i) {
    // Code 1 << i addresses entry i.
    const unsigned long code = 1UL << i;
    EXPECT_EQ(t.getNominal(code), 0.0);
    EXPECT_EQ(t.getMinOffset(code), 0.0);
    EXPECT_EQ(t.getMaxOffset(code), 0.0);
    EXPECT_EQ(t.getOverlap(code), 0.0);
    EXPECT_FALSE(t.isEnabled(code));
    EXPECT_EQ(t.getMode(code), vx_DofData::eAdditive);
  }
  // Equality includes the size: two fresh five-entry tables compare equal, but a four-entry table
  // differs.
  EXPECT_EQ(t, vx_DofData(5));
  EXPECT_NE(t, vx_DofData(4));
}

TEST(DofData, CodesAddressTheirHighestBit) {
  // Code 0 maps to index 0, and mixed codes use their top bit: 3 gives 1 and 12 gives 3.
  const struct {
    unsigned long code, index;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {8, 3}, {12, 3}, {16, 4}, {1UL << 40, 40}};
  for (const auto& c : cases) EXPECT_EQ(vx_DofData::dof2Index(c.code), c.index) << c.code;
}

TEST(DofData, ValidDofChecksTableSizeAndSingleBits) {
  const vx_DofData t(4);
  // With single set, a code must be one bit inside the four entries, so 0 and 3 fail; otherwise
  // any code whose bits all lie in 0..15 passes, including 0.
  const struct {
    unsigned long code;
    bool single, valid;
  } cases[] = {
      {0, false, true},  {0, true, false},   {1, true, true},      {8, true, true},
      {3, true, false},  {3, false, true},   {15, false, true},    {16, false, false},
      {16, true, false}, {17, false, false}, {~0UL, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " single " << c.single);
    EXPECT_EQ(t.validDof(c.code, c.single), c.valid);
    if (c.valid) {
      EXPECT_NO_THROW(t.requireValidDof(c.code, c.single));
    } else {
      // requireValidDof refuses with BadParams and the text "Unknown DOF".
      try {
        t.requireValidDof(c.code, c.single);
        ADD_FAILURE() << "accepted";
      } catch (const vxPliaAlignDefs::BadParams& e) {
        EXPECT_EQ(e.text(), "Unknown DOF");
      }
    }
  }
}

TEST(DofData, AbsoluteLimitsRoundTripThroughOffsetsInBothModes) {
  const struct {
    vx_DofData::Mode mode;
    double nominal, low, high;
  } cases[] = {
      {vx_DofData::eAdditive, 0.0, -45.0, 45.0}, {vx_DofData::eAdditive, 10.0, -3.0, 25.0},
      {vx_DofData::eRelative, 1.0, 0.8, 1.2},    {vx_DofData::eRelative, 2.5, 1.0, 4.0},
      {vx_DofData::eRelative, 0.5, 0.25, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " nominal " << c.nominal);
    vx_DofData t(2);
    t.setAll(2, c.nominal, true, c.low, c.high, 3.0, c.mode);
    EXPECT_EQ(t.getNominal(2), c.nominal);
    EXPECT_TRUE(t.isEnabled(2));
    EXPECT_EQ(t.getOverlap(2), 3.0);
    EXPECT_EQ(t.getMode(2), c.mode);
    EXPECT_NEAR(t.getMin(2), c.low, 1e-12);
    EXPECT_NEAR(t.getMax(2), c.high, 1e-12);
    // Worked examples: additive nominal 10 with low -3 gives offset -13; relative nominal 2.5 with
    // low 1.0 gives 1.0 / 2.5 - 1 = -0.6.
    const double lowOffset =
        c.mode == vx_DofData::eAdditive ? c.low - c.nominal : c.low / c.nominal - 1.0;
    EXPECT_DOUBLE_EQ(t.getMinOffset(2), lowOffset);

    // setRange converts by the entry's own mode; the other entry is untouched.
    t.setRange(2, c.low - 0.1, c.high + 0.1);
    EXPECT_NEAR(t.getMin(2), c.low - 0.1, 1e-12);
    EXPECT_NEAR(t.getMax(2), c.high + 0.1, 1e-12);
    // The untouched entry 0 must still equal a default-constructed DInf.
    EXPECT_EQ(t.dofs()[0], DInf());
  }
}

TEST(DofData, OtherModesStoreNoOffsetsAndCollapseToTheNominal) {
  // With an unknown mode, setAll keeps the earlier offsets -0.25 and 0.5, both limits read as the
  // nominal 3, and both centres read 0. setRange and expandRelRange leave the offsets unchanged.
  vx_DofData t(1);
  t.setRangeOffsets(1, -0.25, 0.5);
  t.setAll(1, 3.0, true, 1.0, 9.0, 2.0, static_cast<vx_DofData::Mode>(5));
  EXPECT_EQ(t.getMinOffset(1), -0.25);
  EXPECT_EQ(t.getMaxOffset(1), 0.5);
  EXPECT_EQ(t.getMin(1), 3.0);
  EXPECT_EQ(t.getMax(1), 3.0);
  EXPECT_EQ(t.getRangeCenter(1), 0.0);
  EXPECT_EQ(t.getRangeCenterOffset(1), 0.0);
  t.setRange(1, 0.0, 100.0);
  EXPECT_EQ(t.getMinOffset(1), -0.25);
  t.expandRelRange(1, 1.0, 1.0);
  EXPECT_EQ(t.getMaxOffset(1), 0.5);
}

TEST(DofData, ExpandRelRangeAddsOrCompounds) {
  vx_DofData t(2);
  t.setAllOffset(1, 0.0, true, -10.0, 10.0, 0.0, vx_DofData::eAdditive);
  t.setAllOffset(2, 1.0, true, -0.1, 0.1, 0.0, vx_DofData::eRelative);
  // Additive offsets add: -10 + -2 = -12 and 10 + 3 = 13.
  t.expandRelRange(1, -2.0, 3.0);
  EXPECT_EQ(t.getMinOffset(1), -12.0);
  EXPECT_EQ(t.getMaxOffset(1), 13.0);
  // Relative offsets compound: (1 - 0.1)(1 - 0.05) - 1 = -0.145 and (1 + 0.1)(1 + 0.1) - 1 = 0.21.
  t.expandRelRange(2, -0.05, 0.1);
  EXPECT_DOUBLE_EQ(t.getMinOffset(2), 0.9 * 0.95 - 1.0);
  EXPECT_NEAR(t.getMaxOffset(2), 0.21, 1e-15);
}

TEST(DofData, RangeCentresAreArithmeticOrGeometric) {
  vx_DofData t(2);
  t.setAll(1, 5.0, true, -10.0, 30.0, 0.0, vx_DofData::eAdditive);
  t.setAll(2, 2.0, true, 1.0, 4.0, 0.0, vx_DofData::eRelative);
  // The additive centre is (-10 + 30) / 2 = 10, which is offset 5 from nominal 5. The relative
  // centre is geometric, and 2 / 2 - 1 gives offset 0.
  EXPECT_DOUBLE_EQ(t.getRangeCenter(1), 10.0);
  EXPECT_DOUBLE_EQ(t.getRangeCenterOffset(1), 5.0);
  EXPECT_DOUBLE_EQ(t.getRangeCenter(2), 2.0);  // sqrt(1 · 4)
  EXPECT_DOUBLE_EQ(t.getRangeCenterOffset(2), 0.0);
}

TEST(DofData, EnableFlagsMirrorTheEntries) {
  vx_DofData t(4);
  for (unsigned long bits : {0UL, 1UL, 5UL, 10UL, 15UL}) {
    t.setEnableFlags(bits);
    EXPECT_EQ(t.getEnableFlags(), bits);
    for (unsigned long i = 0; i < 4; ++i) EXPECT_EQ(t.isEnabled(1UL << i), ((bits >> i) & 1) != 0);
  }
  // Bits above the four entries are dropped, so 0xF0F reads back as 15.
  t.setEnableFlags(0xF0F);
  EXPECT_EQ(t.getEnableFlags(), 15u);
}

TEST(DofData, SetupWritesTheTableInReverseListOrder) {
  vx_DofData t(2);
  t.setAll(1, 0.0, true, -20.0, 30.0, 5.0, vx_DofData::eAdditive);
  t.setAll(2, 2.0, true, 1.0, 3.0, 1.5, vx_DofData::eRelative);
  vxBriselDOFList list;
  list.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselScale()));
  list.push_back(vxPtrHandle<vqBriselDOF>(new vxBriselAngle()));
  // Entry 1 (relative, 1..3) lands in list[0], the scale, and entry 0 (additive, -20..30) lands in
  // list[1], the angle.
  t.setup(list);
  // List entry 0 takes table entry 1, list entry 1 table entry 0.
  EXPECT_DOUBLE_EQ(list[0]->range().first, 1.0);
  EXPECT_DOUBLE_EQ(list[0]->range().second, 3.0);
  EXPECT_FLOAT_EQ(list[0]->overlap(), 1.5f);
  EXPECT_EQ(list[1]->range(), std::make_pair(-20.0, 30.0));
  EXPECT_FLOAT_EQ(list[1]->overlap(), 5.0f);

  // A disabled entry holds its DOF at the nominal value.
  t.setEnableFlags(1);
  t.setup(list);
  EXPECT_EQ(list[0]->range(), std::make_pair(2.0, 2.0));
  EXPECT_EQ(list[1]->range(), std::make_pair(-20.0, 30.0));

  vxBriselDOFList empty;
  // An empty list stays empty and does not throw.
  t.setup(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(DofData, SetupStopsAtTheShorterOfListAndTable) {
  vx_DofData t(1);
  t.setAll(1, 1.0, true, 0.5, 2.0, 2.0, vx_DofData::eRelative);
  vxBriselDOFList list = vfStandardBriselList();
  const vxBriselDOFList before = list;
  // A one-entry table is expected to change only list[0]; every later element must keep its
  // earlier range and overlap.
  t.setup(list);
  EXPECT_EQ(list[0]->range(), std::make_pair(0.5, 2.0));
  for (std::size_t k = 1; k < list.size(); ++k) {
    EXPECT_EQ(list[k]->range(), before[k]->range());
    EXPECT_EQ(list[k]->overlap(), before[k]->overlap());
  }
}

TEST(DofData, CodesOutsideTheTableAreInternalErrors) {
  vx_DofData t(2);
  // Codes outside the table throw InternalError here, not the BadParams of requireValidDof. A
  // default table has no entries, so even code 1 fails.
  EXPECT_THROW(t.getNominal(4), vxPliaAlignDefs::InternalError);
  EXPECT_THROW(t.setRange(8, 0.0, 1.0), vxPliaAlignDefs::InternalError);
  EXPECT_THROW(vx_DofData().getMin(1), vxPliaAlignDefs::InternalError);
}

TEST(DofData, EqualityComparesEveryField) {
  const vx_DofData base = sampleTable();
  // Each change alters one field of one entry; the last changes only entry 4's mode, from 7 to
  // additive.
  const std::vector<std::function<void(vx_DofData&)>> changes = {
      [](vx_DofData& t) { t.setNominal(1, 0.25); },
      [](vx_DofData& t) { t.setOverlap(2, 1.5); },
      [](vx_DofData& t) { t.setRangeOffsets(1, -10.0, 12.5); },
      [](vx_DofData& t) { t.setRangeOffsets(2, -0.25, 0.3); },
      [](vx_DofData& t) { t.setEnableFlags(0); },
      [](vx_DofData& t) { t.setAllOffset(4, 2.0, true, -0.1, 0.1, 0.0, vx_DofData::eAdditive); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    vx_DofData t = base;
    EXPECT_EQ(t, base);
    changes[i](t);
    EXPECT_NE(t, base) << "change " << i;
  }
}

TEST(DofData, ArchiveRoundTripsEveryField) {
  // This covers an empty table, a default four-entry table and the sample, and the size must
  // survive each round trip.
  for (const vx_DofData& t : {vx_DofData(), vx_DofData(4), sampleTable()}) {
    const vx_DofData back = loadTable(storeTable(t));
    EXPECT_EQ(back, t);
    EXPECT_EQ(back.numDofs(), t.numDofs());
  }
  // Reading replaces a table of another size.
  std::stringstream s(storeTable(sampleTable()));
  vxArchive ar(s, vxArchive::eLoad);
  // Loading replaces all nine entries with the three stored ones.
  vx_DofData t(9);
  t.archive(ar, 0);
  EXPECT_EQ(t, sampleTable());
}

// A two-entry table written out by hand: the long version, the count, then per entry overlap,
// nominal, enabled, low offset, high offset and mode.
TEST(DofData, TableMatchesItsBytesWrittenByHand) {
  vx_DofData t(2);
  t.setAllOffset(1, 0.5, true, -10.0, 12.0, 360.0, vx_DofData::eAdditive);
  t.setAllOffset(2, 1.0, false, -0.25, 0.5, 1.5, vx_DofData::eRelative);
  // Each entry takes 8 + 8 + 1 + 8 + 8 + 4 = 37 bytes after the 8-byte header, so this record is
  // 82 bytes.
  const std::string expected = model_test::hexBytes(
      "00 00 00 00 | 02 00 00 00"                                 // version (a long), count
      "| 00 00 00 00 00 80 76 40 | 00 00 00 00 00 00 e0 3f | 01"  // overlap 360, nominal 0.5, on
      "| 00 00 00 00 00 00 24 c0 | 00 00 00 00 00 00 28 40"       // offsets -10, 12
      "| 01 00 00 00"                                             // additive
      "| 00 00 00 00 00 00 f8 3f | 00 00 00 00 00 00 f0 3f | 00"  // overlap 1.5, nominal 1, off
      "| 00 00 00 00 00 00 d0 bf | 00 00 00 00 00 00 e0 3f"       // offsets -0.25, 0.5
      "| 02 00 00 00");                                           // relative
  EXPECT_EQ(storeTable(t), expected);
  EXPECT_EQ(loadTable(expected), t);
}

TEST(DofData, UnknownVersionsNameTheirSourceAndLine) {
  std::string bytes = storeTable(sampleTable());
  // Byte 0 begins the table's version, so setting it to 1 gives an unknown version.
  bytes[0] = 1;  // the table's long version
  try {
    loadTable(bytes);
    ADD_FAILURE() << "no UnknownVersion";
  } catch (const vxArchive::UnknownVersion& e) {
    EXPECT_EQ(e.source(), "dofdata");
    EXPECT_EQ(e.line(), 297);
  }

  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  DInf d;
  try {
    // archiveDof rejects version 1 directly, and archive rejects version 2 while writing.
    vx_DofData::archiveDof(ar, d, 1);
    ADD_FAILURE() << "no UnknownVersion";
  } catch (const vxArchive::UnknownVersion& e) {
    EXPECT_EQ(e.source(), "dofdata");
    EXPECT_EQ(e.line(), 278);
  }
  EXPECT_THROW(sampleTable().archive(ar, 2), vxArchive::UnknownVersion);
}

TEST(DofData, HostileCountsAndTruncationsAreRefused) {
  std::string bytes = storeTable(sampleTable());
  std::string huge = bytes;
  const std::uint32_t count = 0x7FFFFFFF;
  // Bytes 4..7 hold the entry count after the 4-byte version, and an enormous count must be
  // refused with BadData.
  std::memcpy(&huge[4], &count, 4);
  EXPECT_THROW(loadTable(huge), vxArchive::BadData);
  // Every shorter prefix, including the empty string, must throw some vxException.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_THROW(loadTable(bytes.substr(0, n)), vxException) << "truncated at " << n;
}

}  // namespace
