/*
 * Tests a chain of Brisel DOFs: the standard and advanced builders, pushing, assigning and deep
 * copying, the checks on ranges and overlaps, per-class constants, composing a pose from values,
 * and archive round trips. The helpers at the top build sample lists and hand-made archive bytes:
 * single records with the trailing next pointer cut off, some with their range and overlap
 * overwritten. Load tests splice these with references and null tags into chains that the setters
 * would refuse. Most list checks also run expectWellFormed, which ties each entry's next link and
 * value index to its place in the list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "archive_helpers.h"
#include "foundation/vxxform.h"
#include "rdgl/vxbrisel.h"

namespace {

using DOFHandle = vxPtrHandle<vqBriselDOF>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Radians per degree, used to turn the angle and shear values given in degrees into arguments for
// cos, sin and vxRadian.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

template <class T, class... Args>
DOFHandle make(Args&&... args) {
  // The handle wraps the freshly allocated T, so a DOF built with another handle as its argument
  // (as in make<vxBriselSkew>(pose)) arrives already linked to that chain.
  return DOFHandle(new T(std::forward<Args>(args)...));
}

std::vector<std::string> namesOf(const vxBriselDOFList& list) {
  std::vector<std::string> names;
  // Collects the class names in list order, so one vector comparison checks both which classes are
  // present and their order.
  for (std::size_t k = 0; k < list.size(); ++k) names.push_back(list[k]->name());
  return names;
}

// Every entry is linked to the following one, the last to none, and numbered k + 1.
void expectWellFormed(const vxBriselDOFList& list) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "entry " << k);
    EXPECT_EQ(list[k]->valueIndex(), static_cast<int>(k) + 1);
    // A default DOFHandle stands for null, so the last entry must have no successor.
    EXPECT_EQ(list[k]->next(), k + 1 < list.size() ? list[k + 1] : DOFHandle());
  }
}

// A general linear part (not a rotation) with a non-zero translation, so a test can see both where
// it is multiplied in and that its translation survives.
const vxXform<2> kStartPose(vxMatrix<2>(1.1, 0.2, -0.3, 0.9), {12.5, -3.0});

// The standard list with searched ranges and overlaps, ending in a start pose when `withPose`.
vxBriselDOFList sampleList(bool withPose = true) {
  // The standard list holds YScale, XScale, Scale and Angle, so indices 0, 2 and 3 below are the y
  // scale, the overall scale and the angle; the x scale keeps its identity range.
  vxBriselDOFList list = vfStandardBriselList();
  list[0]->range(0.9, 1.1);
  list[0]->overlap(1.02);
  list[2]->range(0.5, 2.0);
  list[3]->range(-45.0, 45.0);
  list[3]->overlap(2.5);
  if (withPose) list.push_back(make<vxBriselStartPose>(kStartPose));
  return list;
}

std::string store(const vxBriselDOFList& list) { return archiveBytes(list); }
vxBriselDOFList load(const std::string& bytes) { return fromArchive<vxBriselDOFList>(bytes); }

// Little-endian 32-bit value as four chars, low byte first: u32(1) gives 01 00 00 00. It writes
// the index that follows a reference tag in the hand-made archives.
std::string u32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The archive bytes of one DOF without its trailing next pointer: appending another record, a
// reference or a null tag supplies it.
std::string recordOf(DOFHandle dof) {
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    // Writes the DOF as a pointer record; its own null next pointer follows as a single zero byte.
    vxPersistent::serializePointer(ar, dof);
  }
  std::string bytes = s.str();
  // That trailing zero is the null tag of the empty next pointer; dropping it lets the caller
  // decide what follows.
  EXPECT_EQ(bytes.back(), '\0');
  bytes.pop_back();
  return bytes;
}

// A record with its range and overlap, the last fields before the next pointer, overwritten.
std::string patchedRecord(DOFHandle dof, double low, double high, float overlap) {
  std::string bytes = recordOf(dof);
  // The record ends in low (8 bytes), high (8 bytes) and overlap as a float (4 bytes), so these
  // start 20, 12 and 4 bytes from the end. memcpy copies host byte order, bypassing the setters'
  // checks.
  std::memcpy(&bytes[bytes.size() - 20], &low, 8);
  std::memcpy(&bytes[bytes.size() - 12], &high, 8);
  std::memcpy(&bytes[bytes.size() - 4], &overlap, 4);
  return bytes;
}

void expectMatrixNear(const vxMatrix<2>& a, const vxMatrix<2>& b) {
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      // A 1e-12 tolerance per element absorbs rounding differences between the chain's products
      // and the expanded closed form.
      EXPECT_NEAR(a.element(r, c), b.element(r, c), 1e-12) << a << " vs " << b;
    }
  }
}

TEST(BriselList, BuildersChainInTheirOrder) {
  const struct {
    vxBriselDOFList list;
    std::vector<std::string> names;
  } cases[] = {
      {vfStandardBriselList(),
       {"vxBriselYScale", "vxBriselXScale", "vxBriselScale", "vxBriselAngle"}},
      {vfAdvancedBriselList(),
       {"vxBriselAspectLinear", "vxBriselSkew", "vxBriselScaleLinear", "vxBriselAngle"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(namesOf(c.list), c.names);
    expectWellFormed(c.list);
    // at agrees with operator[] in range, while index 4, one past the four entries, throws
    // BadParams instead of reading past the end.
    EXPECT_EQ(c.list.at(3), c.list[3]);
    EXPECT_THROW(c.list.at(4), vxRdglAlignDefs::BadParams);
  }
}

TEST(BriselList, PushBackAndAssignLinkTheChain) {
  vxBriselDOFList list;
  const DOFHandle scale = make<vxBriselScale>();
  const DOFHandle angle = make<vxBriselAngle>();
  list.push_back(scale);
  list.push_back(angle);
  // push_back links the previous tail to the new entry.
  EXPECT_EQ(scale->next(), angle);
  // Pushing a chain appends all of it.
  const DOFHandle pose = make<vxBriselStartPose>(kStartPose);
  list.push_back(make<vxBriselSkew>(pose));
  EXPECT_EQ(namesOf(list), (std::vector<std::string>{"vxBriselScale", "vxBriselAngle",
                                                     "vxBriselSkew", "vxBriselStartPose"}));
  // The list holds the pushed handles themselves, not copies.
  EXPECT_EQ(list[3], pose);
  expectWellFormed(list);

  // Refused operations leave the list as it was.
  EXPECT_THROW(list.push_back(DOFHandle()), vxRdglAlignDefs::BadParams);
  // A start pose must end the chain, so nothing may be pushed after it.
  EXPECT_THROW(list.push_back(make<vxBriselAngle>()),
               vxRdglAlignDefs::BadParams);  // after the pose
  vxBriselDOFList open;
  open.push_back(make<vxBriselScale>());
  // Pushing an entry that is already in the list would point its tail back at itself, so it is
  // refused.
  EXPECT_THROW(open.push_back(open[0]), vxRdglAlignDefs::BadParams);  // would loop
  EXPECT_EQ(open.size(), 1u);
  EXPECT_FALSE(open[0]->next());
  EXPECT_EQ(list.size(), 4u);
  expectWellFormed(list);

  vxBriselDOFList assigned;
  // clone copies the whole chain from that entry, which is why the clone of the first entry equals
  // the full list.
  assigned.assign(vfAdvancedBriselList()[0]->clone());
  EXPECT_TRUE(assigned.equal(vfAdvancedBriselList()));
  expectWellFormed(assigned);
  // Assigning an entry inside the list keeps that entry and its successors: from four entries,
  // index 2 leaves two.
  assigned.assign(assigned[2]);  // the tail of its own chain
  EXPECT_EQ(namesOf(assigned), (std::vector<std::string>{"vxBriselScaleLinear", "vxBriselAngle"}));
  expectWellFormed(assigned);
  assigned.assign(DOFHandle());
  EXPECT_TRUE(assigned.empty());

  vxBriselDOFList longest;
  // Exactly kVxBriselMaxChain entries are accepted; one more throws and leaves the size at the
  // limit.
  for (int k = 0; k < kVxBriselMaxChain; ++k) longest.push_back(make<vxBriselAngle>());
  EXPECT_THROW(longest.push_back(make<vxBriselAngle>()), vxRdglAlignDefs::BadParams);
  EXPECT_EQ(longest.size(), static_cast<std::size_t>(kVxBriselMaxChain));
  longest.clear();
  EXPECT_TRUE(longest.empty());
}

TEST(BriselList, CopiesAreDeep) {
  const vxBriselDOFList source = sampleList();
  vxBriselDOFList constructed(source);
  vxBriselDOFList assigned = vfAdvancedBriselList();
  assigned = source;
  for (vxBriselDOFList* copy : {&constructed, &assigned}) {
    ASSERT_TRUE(copy->equal(source));
    expectWellFormed(*copy);
    // Copy construction and assignment each give new handles at every position, so changing a
    // copy's range cannot change the source.
    for (std::size_t k = 0; k < source.size(); ++k) EXPECT_NE((*copy)[k], source[k]);
    (*copy)[3]->range(-10.0, 10.0);
    EXPECT_FALSE(copy->equal(source));
    EXPECT_EQ(source[3]->range(), std::make_pair(-45.0, 45.0));
  }
  const DOFHandle chain = source[1]->clone();
  EXPECT_TRUE(chain->equal(*source[1]));
  // Cloning a middle entry also copies its tail into new handles. A clone outside any list has
  // value index 0, while a listed entry's index is its position plus one.
  EXPECT_NE(chain->next(), source[2]);
  EXPECT_EQ(chain->valueIndex(), 0);
}

TEST(BriselList, EqualityComparesClassRangeOverlapPoseAndLength) {
  const vxBriselDOFList base = sampleList();
  const std::function<void(vxBriselDOFList&)> changes[] = {
      [](vxBriselDOFList& l) { l[3]->range(-45.0, 44.0); },
      [](vxBriselDOFList& l) { l[0]->overlap(1.03); },
      [](vxBriselDOFList& l) {
        dynamic_cast<vxBriselStartPose&>(*l[4]).pose(vxXform<2>(kStartPose.matrix(), {12.5, 3.0}));
      },
      [](vxBriselDOFList& l) {  // same range and overlap, another class
        // The new head takes the old second entry as its next and copies the old head's range and
        // overlap, so only its class differs.
        const DOFHandle x = make<vxBriselXScale>(l[0]->next());
        x->range(0.9, 1.1);
        x->overlap(1.02);
        l.assign(x);
      },
      [](vxBriselDOFList& l) { l = sampleList(false); },
  };
  EXPECT_TRUE(base.equal(sampleList()));
  EXPECT_TRUE(base[0]->equal(*sampleList()[0]));
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(::testing::Message() << "change " << i);
    vxBriselDOFList changed = sampleList();
    changes[i](changed);
    EXPECT_FALSE(changed.equal(base));
    EXPECT_FALSE(base.equal(changed));
    // Comparing only the first entries still finds a change made at index 3 or 4, so DOF equality
    // looks along the rest of the chain.
    EXPECT_FALSE(changed[0]->equal(*base[0]));
    EXPECT_FALSE(base[0]->equal(*changed[0]));
  }
}

TEST(BriselDOF, RangeAndOverlapRejectInvalidValues) {
  const struct {
    DOFHandle dof;
    double low, high;
    bool valid;
  } ranges[] = {
      {make<vxBriselAngle>(), -30.0, 30.0, true},  {make<vxBriselAngle>(), 10.0, -10.0, false},
      {make<vxBriselAngle>(), kNaN, 0.0, false},   {make<vxBriselAngle>(), -kInf, 0.0, false},
      {make<vxBriselSkew>(), -10.0, -10.0, true},  {make<vxBriselScale>(), 0.5, 2.0, true},
      {make<vxBriselScale>(), 0.0, 2.0, false},    {make<vxBriselAspectLinear>(), -1.0, 2.0, false},
      {make<vxBriselStartPose>(), 0.0, 0.0, true}, {make<vxBriselStartPose>(), 0.0, 1.0, false},
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(::testing::Message() << c.dof->name() << " " << c.low << " " << c.high);
    const auto before = c.dof->range();
    if (c.valid) {
      // Valid ranges include low equal to high. The factor scale refuses a low of 0, AspectLinear
      // refuses a low of -1, and a start pose accepts only (0, 0).
      c.dof->range(c.low, c.high);
      EXPECT_EQ(c.dof->range(), std::make_pair(c.low, c.high));
    } else {
      EXPECT_THROW(c.dof->range(c.low, c.high), vxRdglAlignDefs::BadParams);
      // A refused range leaves the stored one unchanged.
      EXPECT_EQ(c.dof->range(), before);
    }
  }
  const DOFHandle angle = make<vxBriselAngle>();
  for (double overlap : {0.0, 0.1, 1.5, 1e30}) {
    angle->overlap(overlap);
    // The overlap is kept as a float, so it reads back rounded to float; 1e30 fits, while 1e39
    // overflows float and is refused with the negative, NaN and infinite values.
    EXPECT_EQ(angle->overlap(), static_cast<double>(static_cast<float>(overlap)));
  }
  for (double overlap : {-0.1, kNaN, kInf, 1e39}) {
    EXPECT_THROW(angle->overlap(overlap), vxRdglAlignDefs::BadParams) << overlap;
  }
}

TEST(BriselDOF, ToleranceCircularAndIdentityPerClass) {
  const struct {
    DOFHandle dof;
    const char* name;
    double circular;
    bool multiplicative;
    double identity;
    double overlap, tolerance;
  } cases[] = {
      {make<vxBriselAngle>(), "vxBriselAngle", 360.0, false, 0.0, 2.5, 2.5},
      {make<vxBriselSkew>(), "vxBriselSkew", 0.0, false, 0.0, 1.5, 1.5},
      {make<vxBriselScale>(), "vxBriselScale", 0.0, true, 1.0, 1.25, 0.25},
      {make<vxBriselXScale>(), "vxBriselXScale", 0.0, true, 1.0, 0.5, 0.0},
      {make<vxBriselYScale>(), "vxBriselYScale", 0.0, true, 1.0, 1.0, 0.0},
      {make<vxBriselAspectLinear>(), "vxBriselAspectLinear", 0.0, false, 1.0, 0.125, 0.125},
      {make<vxBriselScaleLinear>(), "vxBriselScaleLinear", 0.0, false, 1.0, 0.25, 0.25},
      {make<vxBriselStartPose>(), "vxBriselStartPose", 0.0, false, 0.0, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.dof->name(), c.name);
    EXPECT_EQ(c.dof->persistentTypeName(), c.name);
    EXPECT_EQ(c.dof->circular(), c.circular);
    EXPECT_EQ(c.dof->isMultiplicative(), c.multiplicative);
    EXPECT_EQ(c.dof->identity(), c.identity);
    // A new DOF does not search: its range is its identity.
    EXPECT_EQ(c.dof->range(), std::make_pair(c.identity, c.identity));
    c.dof->overlap(c.overlap);
    EXPECT_EQ(c.dof->tolerance(), c.tolerance);
    // At its identity value every class yields the default matrix and transform.
    EXPECT_EQ(c.dof->matrix(c.identity), vxMatrix<2>());
    EXPECT_EQ(c.dof->xform(c.identity), vxXform<2>());
    // Only DOFs reporting searched() are probed: a NaN value is refused, and for classes whose
    // identity is 1 so is a factor of 0.
    if (c.dof->searched()) {
      EXPECT_THROW(c.dof->matrix(kNaN), vxRdglAlignDefs::BadParams);
      if (c.identity == 1.0) {
        EXPECT_THROW(c.dof->matrix(0.0), vxRdglAlignDefs::BadParams);
      }
    }
  }
}

TEST(BriselPose, ChainsComposeLikeTheMatrixConvention) {
  // Standard chain values: y scale, x scale, scale, angle (degrees).
  const double standard[][4] = {
      {1.0, 1.0, 1.0, 0.0},  {0.8, 1.3, 2.0, 30.0},  {1.1, 0.7, 0.5, -135.0},
      {2.5, 1.0, 1.0, 90.0}, {1.0, 1.0, 1.0, 359.0}, {0.6, 0.6, 3.0, 181.0},
  };
  const vxBriselDOFList plain = vfStandardBriselList();
  vxBriselDOFList posed = vfStandardBriselList();
  posed.push_back(make<vxBriselStartPose>(kStartPose));
  for (const auto& v : standard) {
    SCOPED_TRACE(::testing::Message() << v[0] << " " << v[1] << " " << v[2] << " " << v[3]);
    const double c = std::cos(v[3] * kDegree), s = std::sin(v[3] * kDegree);
    // R(angle)·s·diag(sx, 1)·diag(1, sy), written out.
    const vxMatrix<2> expected(c * v[2] * v[1], -s * v[2] * v[0], s * v[2] * v[1], c * v[2] * v[0]);
    const vxXform<2> pose = vfBriselPose(plain, {v[0], v[1], v[2], v[3]});
    expectMatrixNear(pose.matrix(), expected);
    EXPECT_EQ(pose.trans(), vxVector<2>());
    // The start pose is applied last and reads no value.
    const vxXform<2> withStart = vfBriselPose(posed, {v[0], v[1], v[2], v[3], kNaN});
    expectMatrixNear(withStart.matrix(), kStartPose.matrix() * expected);
    EXPECT_EQ(withStart.trans(), kStartPose.trans());
  }

  // Advanced chain values: aspect, shear (degrees), scale, angle (degrees).
  const double advanced[][4] = {
      {1.0, 0.0, 1.0, 0.0},    {0.5, 20.0, 1.5, 45.0},    {2.0, -60.0, 0.8, 170.0},
      {1.3, 89.0, 1.0, -90.0}, {0.9, -10.0, 4.0, -179.0},
  };
  const vxBriselDOFList list = vfAdvancedBriselList();
  for (const auto& v : advanced) {
    SCOPED_TRACE(::testing::Message() << v[0] << " " << v[1] << " " << v[2] << " " << v[3]);
    // The expected matrix comes from vxMatrix's constructor taking scale, aspect, shear and angle,
    // with the degree values turned into vxRadian.
    const vxMatrix<2> expected(v[2], v[0], vxRadian(v[1] * kDegree), vxRadian(v[3] * kDegree));
    expectMatrixNear(vfBriselPose(list, {v[0], v[1], v[2], v[3]}).matrix(), expected);
  }

  // An empty list with no values gives the default transform.
  EXPECT_EQ(vfBriselPose(vxBriselDOFList(), {}), vxXform<2>());
  // Fewer values than entries is refused, as is an aspect of 0.
  EXPECT_THROW(vfBriselPose(list, {1.0, 0.0, 1.0}), vxRdglAlignDefs::BadParams);
  EXPECT_THROW(vfBriselPose(list, {0.0, 0.0, 1.0, 0.0}), vxRdglAlignDefs::BadParams);
}

TEST(BriselArchive, ListsRoundTrip) {
  vxBriselDOFList advanced = vfAdvancedBriselList();
  advanced[0]->range(0.8, 1.25);
  advanced[0]->overlap(0.05);
  advanced[1]->range(-5.0, 5.0);
  const vxBriselDOFList lists[] = {sampleList(), advanced, vxBriselDOFList()};
  for (const vxBriselDOFList& list : lists) {
    const vxBriselDOFList loaded = load(store(list));
    // The empty list is included, so a list with no entries must also round-trip.
    EXPECT_TRUE(loaded.equal(list)) << namesOf(list).size() << " entries";
    expectWellFormed(loaded);
  }
}

TEST(BriselArchive, SharedChainsLoadAsSeparateLists) {
  // The same list written twice is written once and referred to; a hand-made third list refers
  // to the tail of the first from its second entry on.
  vxBriselDOFList list = sampleList();
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    // The second write of the same list is stored as a reference to the first.
    ar || list || list;
  }
  // A further zero version byte followed by a reference tag and index 1 makes a third list that
  // starts at the first list's second stored entry.
  std::stringstream in(s.str() + std::string(1, '\0') + "\x02" + u32(1));
  vxArchive ar(in, vxArchive::eLoad);
  vxBriselDOFList first, second, tail;
  ar || first || second || tail;

  vxBriselDOFList expectedTail = sampleList();
  expectedTail.assign(expectedTail[1]);
  EXPECT_TRUE(first.equal(list));
  EXPECT_TRUE(second.equal(list));
  EXPECT_TRUE(tail.equal(expectedTail));
  for (const vxBriselDOFList* l : {&first, &second, &tail}) expectWellFormed(*l);
  for (std::size_t k = 0; k < tail.size(); ++k) {
    // Each loaded list gets its own entries, even where the archive shares them.
    EXPECT_NE(second[k], first[k]);
    EXPECT_NE(tail[k], first[k + 1]);
  }
}

TEST(BriselArchive, HostileChainsThrowBadData) {
  // The version byte and the null tag are both single zero bytes.
  const std::string version(1, '\0'), null(1, '\0');
  const std::string angle = recordOf(make<vxBriselAngle>());
  const std::string scale = recordOf(make<vxBriselScale>());
  std::string longest = version;
  for (int k = 0; k < kVxBriselMaxChain; ++k) longest += angle;
  // chain64 has exactly kVxBriselMaxChain records and loads; chain65 has one more and must be
  // rejected.
  const std::string chain64 = longest + null, chain65 = longest + angle + null;
  std::stringstream transform;
  {
    vxArchive ar(transform, vxArchive::eStore);
    vxPtrHandle<vx2XformBase> x(new vx2XformLinear());
    // A persistent object that is not a DOF, spliced in where a next pointer is read.
    vxPersistent::serializePointer(ar, x);
  }
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"loop to itself", version + angle + "\x02" + u32(0)},
      {"loop through two", version + angle + scale + "\x02" + u32(0)},
      {"loop to the second", version + angle + scale + angle + "\x02" + u32(1)},
      {"chain too long", chain65},
      {"start pose followed", version + recordOf(make<vxBriselStartPose>()) + angle + null},
      {"next not a DOF", version + angle + transform.str()},
      {"low above high", version + patchedRecord(make<vxBriselAngle>(), 1, 0, 0) + null},
      {"factor range 0", version + patchedRecord(make<vxBriselScale>(), 0, 1, 1) + null},
      {"NaN range", version + patchedRecord(make<vxBriselSkew>(), kNaN, 1, 0) + null},
      {"negative overlap", version + patchedRecord(make<vxBriselAngle>(), 0, 1, -1.0f) + null},
      {"start pose range", version + patchedRecord(make<vxBriselStartPose>(), 0, 1, 0) + null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(load(c.bytes), vxArchive::BadData);
  }
  EXPECT_EQ(load(chain64).size(), static_cast<std::size_t>(kVxBriselMaxChain));
}

TEST(BriselArchive, EveryTruncationThrows) {
  const std::string bytes = store(sampleList());
  ASSERT_TRUE(load(bytes).equal(sampleList()));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // Every proper prefix, including the empty one, must fail with a vxException rather than yield
    // a partial list.
    EXPECT_THROW(load(bytes.substr(0, n)), vxException) << "truncated at " << n;
  }
}

}  // namespace
