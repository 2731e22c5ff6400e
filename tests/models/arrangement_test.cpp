/*
 * Tests vxPliaArrangement, which holds sub-models, one sub-model index per instance, one position
 * per instance, and an origin. The first tests cover construction, refusal of bad input (which
 * must leave the arrangement unchanged), adding, removing and purging instances, the per-instance
 * area fraction, distances, the enclosing rectangle and equality. The archive tests check round
 * trips with shared transforms, a record written byte by byte, and refusal of inconsistent records
 * as BadData. They also check that truncated or corrupted bytes end in a vxException.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model_helpers.h"
#include "platform/archive_helpers.h"
#include "vxpliaarrangement.h"

namespace {

using namespace model_test;

// The vxPliaModelDefs numbers of BadParams, NotImplemented and BadIndex, as the errors test lists
// them.
constexpr long kBadParams = 268459265;
constexpr long kNotImplemented = 268459268;
constexpr long kBadIndex = 268459269;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An image sub-model of side × side pixels whose value grows with x; its area is what
// subModelFraction weighs.
vxPliaSubModel square(long side, const std::string& name) {
  return vxPliaSubModel(makeImage(side, side, [](double x, double) { return x * 10.0; }), name);
}

// Three sub-models (blank, image, synthetic) and four instances.
vxPliaArrangement sample() {
  // Instance 0 is of sub-model B, 1 of the synthetic one, 2 of blank A and 3 of B again; every
  // refusal test compares back to this.
  return vxPliaArrangement({vxPliaSubModel("A"), square(10, "B"), syntheticSubModel()},
                           {1, 2, 0, 1},
                           {translation(0, 0), linear(1.0, 30.0, 50.0, 0.0), translation(-5, 8),
                            linear(2.0, -90.0, 0.0, 40.0)});
}

TEST(Arrangement, ConstructorsPlaceInstancesAtClonesOfThePositions) {
  const std::vector<vxPliaSubModel> subs = {vxPliaSubModel("A"), vxPliaSubModel("B")};
  // Given only sub-models, each gets one instance at the identity, and the origin is the identity.
  const vxPliaArrangement one(subs);
  EXPECT_EQ(one.subModelIndices(), (std::vector<long>{0, 1}));
  ASSERT_EQ(one.positions().size(), 2u);
  for (const XformHandle& p : one.positions()) EXPECT_EQ(p->linearXform({}), vx2XformLinear());
  EXPECT_EQ(one.origin()->linearXform({}), vx2XformLinear());

  const XformHandle p0 = translation(1, 2), p1 = linear(2.0, 10.0, 3, 4);
  const vxPliaArrangement two(subs, {p0, p1});
  EXPECT_EQ(two.subModelIndices(), (std::vector<long>{0, 1}));
  // Positions are cloned: a different object holding the same transform.
  EXPECT_NE(two.positions()[1].ptr(), p1.ptr());
  EXPECT_EQ(two.positions()[1]->linearXform({}), p1->linearXform({}));

  const vxPliaArrangement three(subs, {1, 1, 0}, {p0, p1, p0});
  EXPECT_EQ(three.subModelIndices(), (std::vector<long>{1, 1, 0}));
  EXPECT_EQ(three.subModels().size(), 2u);
  // The same handle p0 passed twice still yields two separate clones.
  EXPECT_NE(three.positions()[0].ptr(), three.positions()[2].ptr());
}

TEST(Arrangement, RefusalsCarryTheirClassNumberAndMessageAndChangeNothing) {
  const std::vector<vxPliaSubModel> two = {vxPliaSubModel("A"), vxPliaSubModel("B")};
  const XformHandle p = translation(1, 1), none;
  // number 0 means a vxBadPointer is expected instead of a vxPliaModelDefs error.
  struct Case {
    const char* what;
    std::function<void(vxPliaArrangement&)> act;
    long number;  // 0: vxBadPointer
    const char* message;
  } cases[] = {
      {"two sub-models, three positions",
       [&](vxPliaArrangement&) {
         vxPliaArrangement(two, {p, p, p});
       },
       kBadParams, "Number of sub-models must match the number of positions"},
      {"index 2 of two sub-models",
       [&](vxPliaArrangement&) {
         vxPliaArrangement(two, {0, 2}, {p, p});
       },
       kBadIndex, ""},
      {"index -1", [&](vxPliaArrangement&) { vxPliaArrangement(two, {-1}, {p}); }, kBadIndex, ""},
      {"one index, two positions, before the index check",
       [&](vxPliaArrangement&) {
         // Index 5 would be refused too, but the count mismatch is found first and reported as
         // BadParams.
         vxPliaArrangement(two, {5}, {p, p});
       },
       kBadParams, "Number of sub-model indices must match the number of positions"},
      {"null position",
       [&](vxPliaArrangement&) {
         vxPliaArrangement(two, {p, none});
       },
       0, ""},
      {"no positions, before the index", [&](vxPliaArrangement& a) { a.addSubModel(9, {}); },
       kBadParams, "No positions specified"},
      {"instance of sub-model 3", [&](vxPliaArrangement& a) { a.addSubModel(3, {p}); }, kBadIndex,
       ""},
      {"instance of sub-model -1", [&](vxPliaArrangement& a) { a.addSubModel(-1, {p}); }, kBadIndex,
       ""},
      {"instance with a null position",
       [&](vxPliaArrangement& a) {
         // The first position is valid; the null second one must still leave the arrangement
         // without any new instance.
         a.addSubModel(0, {p, none});
       },
       0, ""},
      {"new sub-model with a null position",
       [&](vxPliaArrangement& a) {
         a.addSubModel(vxPliaSubModel("C"), {p, none});
       },
       0, ""},
      {"remove instance 4", [&](vxPliaArrangement& a) { a.removeSubModel(4); }, kBadIndex, ""},
      {"remove instance -1", [&](vxPliaArrangement& a) { a.removeSubModel(-1); }, kBadIndex, ""},
      {"non-linear origin", [&](vxPliaArrangement& a) { a.origin(*bent()); }, kNotImplemented, ""},
      {"NaN origin", [&](vxPliaArrangement& a) { a.origin(*translation(kNaN, 0.0)); }, kBadParams,
       "origin: the transform is not finite"},
      {"singular origin", [&](vxPliaArrangement& a) { a.origin(*linear(0.0, 0.0, 1.0, 1.0)); },
       kBadParams, "origin: the transform is singular"},
      {"infinite position",
       [&](vxPliaArrangement&) {
         vxPliaArrangement(two, {p, translation(kInf, 0)});
       },
       kBadParams, "positions: a transform is not finite"},
      {"NaN position of an instance",
       [&](vxPliaArrangement& a) {
         a.addSubModel(0, {p, XformHandle(new vx2XformLinear(vxMatrix<2>(kNaN, 0, 0, 1), {}))});
       },
       kBadParams, "positions: a transform is not finite"},
      {"singular position of a new sub-model",
       [&](vxPliaArrangement& a) {
         a.addSubModel(vxPliaSubModel("C"), {linear(0.0, 0.0, 2.0, 2.0)});
       },
       kBadParams, "positions: a transform is singular"},
      {"NaN position with indices",
       [&](vxPliaArrangement&) { vxPliaArrangement(two, {0}, {translation(0, kNaN)}); }, kBadParams,
       "positions: a transform is not finite"},
  };
  // Each case starts from a fresh sample. Constructor cases only build a temporary, while the
  // others act on it and must leave it equal to sample with the same origin object.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxPliaArrangement a = sample();
    const XformHandle origin = a.origin();
    try {
      c.act(a);
      ADD_FAILURE() << "no exception";
    } catch (const vxPliaModelDefs::Errors& e) {
      EXPECT_EQ(e.errorNumber(), c.number);
      EXPECT_EQ(e.message(), c.message);
    } catch (const vxBadPointer&) {
      EXPECT_EQ(c.number, 0);
    }
    EXPECT_TRUE(a == sample());
    // A refused origin() call keeps the very origin object, not just an equal one.
    EXPECT_EQ(a.origin().ptr(), origin.ptr());
  }
}

TEST(Arrangement, AddingRemovingAndPurgingInstances) {
  vxPliaArrangement a({vxPliaSubModel("A"), vxPliaSubModel("B"), vxPliaSubModel("C")}, {2, 0},
                      {translation(1, 0), translation(2, 0)});
  // A sub-model given no positions adds no instance.
  a.addSubModel(vxPliaSubModel("D"), {});  // a sub-model without instances
  EXPECT_EQ(a.subModels().size(), 4u);
  EXPECT_EQ(a.positions().size(), 2u);
  a.addSubModel(3, {translation(3, 0), translation(4, 0)});
  // addSubModel with an index appends one instance per position, here two instances of D (index
  // 3).
  EXPECT_EQ(a.subModelIndices(), (std::vector<long>{2, 0, 3, 3}));
  a.addSubModel(vxPliaSubModel("E"), {translation(5, 0)});
  EXPECT_EQ(a.subModelIndices(), (std::vector<long>{2, 0, 3, 3, 4}));
  a.removeSubModel(2);
  // Removing instance 2 twice removes both D instances, since the later one shifts down. E's
  // instance moves to position 2, and no sub-model goes.
  a.removeSubModel(2);
  EXPECT_EQ(a.subModelIndices(), (std::vector<long>{2, 0, 4}));
  EXPECT_EQ(a.positions()[2]->mapPoint({}), vxVector<2>(5, 0));
  EXPECT_EQ(a.subModels().size(), 5u);

  a.purgeSubModels();  // B and D have no instance left
  ASSERT_EQ(a.subModels().size(), 3u);
  EXPECT_EQ(a.subModels()[0].name(), "A");
  EXPECT_EQ(a.subModels()[1].name(), "C");
  EXPECT_EQ(a.subModels()[2].name(), "E");
  // Purging renumbers the remaining A, C and E as 0, 1 and 2, so indices {2, 0, 4} become {1, 0,
  // 2}.
  EXPECT_EQ(a.subModelIndices(), (std::vector<long>{1, 0, 2}));

  vxPliaArrangement single({vxPliaSubModel("only")});
  // Its only instance goes but the sub-model stays until purged; an arrangement with nothing left
  // has an empty enclosing rectangle.
  single.removeSubModel(0);
  EXPECT_EQ(single.subModels().size(), 1u);
  single.purgeSubModels();
  EXPECT_TRUE(single.subModels().empty());
  EXPECT_TRUE(single.encloseRect().isEmpty());
}

TEST(Arrangement, SubModelFractionWeighsEachInstanceByFeatureArea) {
  const vxPliaArrangement images({square(10, "small"), square(20, "large")}, {0, 0, 1},
                                 {translation(0, 0), translation(30, 0), translation(60, 0)});
  // Areas 100, 100 and 400 sum to 600, so each instance's fraction is its sub-model's area over
  // that sum.
  const double expected[] = {100.0 / 600.0, 100.0 / 600.0, 400.0 / 600.0};
  for (long i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(vxPliaArrangementHelper::subModelFraction(images, i), expected[i]);

  // Sub-models without images share equally, 1/3 each.
  const vxPliaArrangement blanks({vxPliaSubModel("a"), vxPliaSubModel("b"), vxPliaSubModel("c")});
  for (long i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(vxPliaArrangementHelper::subModelFraction(blanks, i), 1.0 / 3.0);
  for (long bad : {-1L, 3L})
    expectError<vxPliaModelDefs::BadIndex>(
        [&] { vxPliaArrangementHelper::subModelFraction(blanks, bad); }, kBadIndex, "");
}

TEST(Arrangement, DistancesBetweenInstanceCentres) {
  // Blank sub-models are centred at their origin: the instances sit at (0, 0) and (3, 4).
  vxPliaArrangement a({vxPliaSubModel("a"), vxPliaSubModel("b")},
                      {translation(0, 0), translation(3, 4)});
  const vx2XformLinear id;
  // From (0, 0) to (3, 4) the distance is 5; under the given linear transform it becomes 10.
  EXPECT_DOUBLE_EQ(vxPliaArrangementHelper::distance(a, 0, 1, id), 5.0);
  EXPECT_DOUBLE_EQ(vxPliaArrangementHelper::distance(a, 0, 1, *linear(2.0, 33.0, 7, 7)), 10.0);
  EXPECT_DOUBLE_EQ(vxPliaArrangementHelper::distance(a, 1, {0.0, 0.0}, id), 5.0);
  // The instance-to-instance form goes through the inverse of the arrangement origin; the
  // instance-to-point form does not.
  a.origin(*linear(2.0, 0.0, 1.0, 1.0));
  // With this origin the instance distance halves, 5 / 2 = 2.5, while the point form keeps 5.
  EXPECT_DOUBLE_EQ(vxPliaArrangementHelper::distance(a, 0, 1, id), 2.5);
  EXPECT_DOUBLE_EQ(vxPliaArrangementHelper::distance(a, 1, {0.0, 0.0}, id), 5.0);

  const std::function<void()> bad[] = {[&] { vxPliaArrangementHelper::distance(a, 2, 0, id); },
                                       [&] { vxPliaArrangementHelper::distance(a, 0, -1, id); },
                                       [&] {
                                         vxPliaArrangementHelper::distance(a, -1, {0.0, 0.0}, id);
                                       }};
  // Indices 2 and -1 lie outside the two instances, in either argument.
  for (const auto& f : bad) expectError<vxPliaModelDefs::BadIndex>(f, kBadIndex, "");
}

TEST(Arrangement, EncloseRectCoversEveryPlacedSubModel) {
  vxPliaSubModel moved = square(10, "moved");
  moved.origin(*translation(5, 5));  // the sub-model's frame sits at its centre
  const vxPliaArrangement a(
      {square(10, "plain"), moved, vxPliaSubModel("blank")}, {0, 1, 2},
      {linear(1.0, 90.0, 100.0, 0.0), translation(-20, -20), translation(40, 70)});
  // Instance 0: [0, 10]² turned by 90° and moved to (100, 0): x in [90, 100], y in [0, 10].
  // Instance 1: [-5, 5]² moved by (−20, −20). Instance 2: the point (40, 70).
  const vxRect r = a.encloseRect();
  // The upper left (−25, −25) comes from instance 1; in the lower right, x 100 comes from instance
  // 0 and y 70 from instance 2.
  EXPECT_NEAR(r.ul().distance({-25.0, -25.0}), 0.0, 1e-9);
  EXPECT_NEAR(r.lr().distance({100.0, 70.0}), 0.0, 1e-9);

  vxPliaArrangement shifted = a;
  shifted.origin(*translation(10, 0));
  EXPECT_EQ(shifted.encloseRect(), r);  // the origin is not applied
  // centerPt of a is the rectangle's midpoint, ((−25 + 100) / 2, (−25 + 70) / 2) = (37.5, 22.5);
  // with the shifted origin it comes out 10 lower in x, opposite to the translation.
  EXPECT_NEAR(vxPliaArrangementHelper::centerPt(a).distance({37.5, 22.5}), 0.0, 1e-9);
  EXPECT_NEAR(vxPliaArrangementHelper::centerPt(shifted).distance({27.5, 22.5}), 0.0, 1e-9);
}

TEST(Arrangement, EqualityComparesSubModelsIndicesPositionsAndOrigin) {
  const vxPliaArrangement base = sample();
  vxPliaArrangement otherOrigin = sample();
  otherOrigin.origin(*translation(0, 1));
  // otherIndex ends with indices {1, 2, 0, 2}: the same position, but a different sub-model for
  // the last instance.
  vxPliaArrangement otherIndex = sample();
  otherIndex.removeSubModel(3);
  otherIndex.addSubModel(2, {linear(2.0, -90.0, 0.0, 40.0)});
  // extraSubModel differs only by an unused entry in its sub-model list.
  vxPliaArrangement extraSubModel = sample();
  extraSubModel.addSubModel(vxPliaSubModel("extra"), {});
  // otherPosition differs from sample only in instance 2's y, 9 instead of 8.
  const vxPliaArrangement otherPosition({vxPliaSubModel("A"), square(10, "B"), syntheticSubModel()},
                                        {1, 2, 0, 1},
                                        {translation(0, 0), linear(1.0, 30.0, 50.0, 0.0),
                                         translation(-5, 9), linear(2.0, -90.0, 0.0, 40.0)});
  struct Case {
    const char* what;
    vxPliaArrangement other;
    bool equal;
  } cases[] = {{"rebuilt", sample(), true},
               {"copy", vxPliaArrangement(base), true},
               {"origin", otherOrigin, false},
               {"index", otherIndex, false},
               {"extra sub-model", extraSubModel, false},
               {"position", otherPosition, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base == c.other, c.equal);
    EXPECT_EQ(c.other != base, !c.equal);
  }
}

// ---- archives ----

// The fields of an arrangement record in their archived order, for writing records by hand.
struct Record {
  std::vector<vxPliaSubModel> subModels = {vxPliaSubModel("a"), vxPliaSubModel("b")};
  std::vector<long> indices = {0, 1, 1};
  XformHandle shared = translation(2, 3);
  // Positions 0 and 2 hold the same handle, so serializePointer writes that object once and refers
  // back to it the second time.
  std::vector<XformHandle> positions = {shared, translation(4, 5), shared};
  XformHandle origin = translation(0, 0);

  // Writes the record field by field in archive order, so a test can spoil any field before
  // writing.
  std::string bytes() {
    std::stringstream s;
    vxArchive ar(s, vxArchive::eStore);
    unsigned char version = 0;
    ar || version;
    vfSerializeVector(
        ar, subModels, 1, "", 0, [](vxArchive& a, vxPliaSubModel& m) { a || m; },
        vxPliaSubModel(""));
    vfSerializeVector(ar, indices, 1, "", 0, [](vxArchive& a, long& k) { a || k; });
    vfSerializeVector(ar, positions, 1, "", 0,
                      [](vxArchive& a, XformHandle& p) { vxPersistent::serializePointer(a, p); });
    vxPersistent::serializePointer(ar, origin);
    return s.str();
  }
};

TEST(ArrangementArchive, RoundTripGivesAnEqualArrangementAndKeepsSharing) {
  vxPliaArrangement a = sample();
  a.origin(*linear(1.0, 10.0, 3.0, 3.0));
  vxPliaArrangement back(std::vector<vxPliaSubModel>{});
  // load fills back, which starts with no sub-models; the result compares equal and has the same
  // rectangle.
  load(store(a), back);
  EXPECT_TRUE(back == a);
  EXPECT_EQ(back.encloseRect(), a.encloseRect());

  // Positions that share one object are written once and read back shared.
  Record r;
  const std::string bytes = r.bytes();
  vxPliaArrangement shared(std::vector<vxPliaSubModel>{});
  load(bytes, shared);
  ASSERT_EQ(shared.positions().size(), 3u);
  EXPECT_EQ(shared.positions()[0].ptr(), shared.positions()[2].ptr());
  // Storing the loaded arrangement reproduces the hand-written bytes exactly, sharing included.
  EXPECT_EQ(store(shared), bytes);
  Record unshared;
  unshared.positions[2] = translation(2, 3);
  // A separate but equal third position is written out in full, so the bytes grow.
  EXPECT_GT(unshared.bytes().size(), bytes.size());

  // Copies of a sub-model share its origin, which is written once too.
  vxPliaSubModel s = syntheticSubModel();
  s.origin(*translation(1, 1));
  vxPliaArrangement copies({s, s});
  vxPliaArrangement copiesBack(std::vector<vxPliaSubModel>{});
  load(store(copies), copiesBack);
  // Both copies of s share one origin object, and after loading they still do.
  EXPECT_EQ(copiesBack.subModels()[0].origin().ptr(), copiesBack.subModels()[1].origin().ptr());
}

// One blank sub-model with two instances at (1, 2) and (3, 4) and the identity origin, written
// out by hand: version, sub-models, indices, positions, origin.
TEST(ArrangementArchive, RecordMatchesItsBytesWrittenByHand) {
  const auto at = [](double x, double y) {
    return XformHandle(new vx2XformLinear(vxMatrix<2>(), {x, y}));
  };
  vxPliaArrangement a({vxPliaSubModel("B")}, {0, 0}, {at(1, 2), at(3, 4)});
  const std::string head =
      hexBytes("00 | 00 | 01 00 00 00") + blankSubModelBytes("B") +  // version, sub-models
      hexBytes("00 | 02 00 00 00 | 00 00 00 00 | 00 00 00 00") +     // indices
      hexBytes("00 | 02 00 00 00") +                                 // positions: version, count
      linearXformBytes(unitMatrixThen("00 00 00 00 00 00 f0 3f | 00 00 00 00 00 00 00 40"));
  const std::string expected =
      head + linearXformBytes(unitMatrixThen("00 00 00 00 00 00 08 40 | 00 00 00 00 00 00 10 40")) +
      identityXformBytes();
  EXPECT_EQ(store(a), expected);
  vxPliaArrangement back(std::vector<vxPliaSubModel>{});
  load(expected, back);
  EXPECT_TRUE(back == a);

  // The second instance sharing the first one's position: a reference to object 3 (the
  // sub-model's three transforms are objects 0 to 2), read back shared and written again alike.
  const std::string shared = head + hexBytes("02 | 03 00 00 00") + identityXformBytes();
  // back is reused; after this load it holds two instances with one shared position.
  load(shared, back);
  ASSERT_EQ(back.positions().size(), 2u);
  EXPECT_EQ(back.positions()[0].ptr(), back.positions()[1].ptr());
  EXPECT_EQ(store(back), shared);
}

TEST(ArrangementArchive, InconsistentRecordsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Record&)> spoil;
  } cases[] = {
      {"more indices than positions", [](Record& r) { r.indices.push_back(0); }},
      {"fewer indices than positions", [](Record& r) { r.indices.pop_back(); }},
      {"negative index", [](Record& r) { r.indices[1] = -1; }},
      {"index past the sub-models", [](Record& r) { r.indices[2] = 2; }},
      {"null position", [](Record& r) { r.positions[1].reset(); }},
      {"null origin", [](Record& r) { r.origin.reset(); }},
      {"non-linear origin", [](Record& r) { r.origin = bent(); }},
      {"singular origin", [](Record& r) { r.origin = linear(0.0, 0.0, 0.0, 0.0); }},
      {"NaN position", [](Record& r) { r.positions[1] = translation(kNaN, 0); }},
      {"singular position", [](Record& r) { r.positions[0] = linear(0.0, 0.0, 1.0, 1.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r;
    c.spoil(r);
    vxPliaArrangement a = sample();
    // Each spoiled record is refused as BadData, and the target keeps its former content.
    EXPECT_THROW(load(r.bytes(), a), vxArchive::BadData);
    EXPECT_TRUE(a == sample());
  }
}

// Loads the bytes and then runs every query, drawing included, so corrupt data that does load gets
// used too.
void loadAndUse(const std::string& bytes) {
  vxPliaArrangement a(std::vector<vxPliaSubModel>{});
  load(bytes, a);
  (void)(vxPliaArrangement(a) == a);
  (void)a.encloseRect();
  for (long i = 0; i < static_cast<long>(a.positions().size()); ++i) {
    (void)vxPliaArrangementHelper::subModelFraction(a, i);
    (void)vxPliaArrangementHelper::distance(a, i, 0, vx2XformLinear());
  }
  vxGraphicList list;
  a.draw(list, vx2XformLinear(), vxPliaModelDefs::eDrawAll, redColor);
  (void)list.flatten();
}

TEST(ArrangementArchive, TruncatedAndCorruptedRecordsEndInAVxException) {
  // Blank, synthetic and image sub-models, so every kind appears in the stored bytes.
  vxPliaArrangement a(
      {vxPliaSubModel("blank"), syntheticSubModel(),
       vxPliaSubModel(makeImage(6, 5, [](double x, double y) { return x * y; }), "image")},
      {0, 1, 2, 1},
      {translation(0, 0), linear(1.0, 30.0, 50.0, 0.0), translation(-5, 8),
       linear(2.0, -90.0, 0.0, 40.0)});
  expectRobustLoading(store(a), loadAndUse, 31, 3000);
}

}  // namespace
