// The pattern's training, archive form, run validation and run order, and the two strategies'
// handling of required, blank and missing instances, on small generated boards.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "alignment/align_test_helpers.h"
#include "alignment/pattern_helpers.h"
#include "submodeltool/submodtl_helpers.h"

namespace {

using namespace pattern_test;
using align_test::list;
using align_test::longs;
using align_test::u32;
using align_test::u8;

using model_test::store;
using submodtl_test::expectError;

// ---- training ----

TEST(PatternTrain, RefusesArrangementsWithoutSearchableInstances) {
  const vxPliaSubModel blank("blank");
  const XformHandle at(new vx2XformLinear());
  const struct {
    vxPliaArrangement arrangement;
    std::string message;
  } cases[] = {
      {vxPliaArrangement(std::vector<vxPliaSubModel>()), "Arrangement contains no sub-models."},
      {vxPliaArrangement({partModel()}, std::vector<long>(), {}),
       "No sub-model instances are specified within an arrangement."},
      // The part is a sub-model, but no instance uses it.
      {vxPliaArrangement({partModel(), blank}, {1, 1}, {at, at}),
       "Arrangement contains no non-Blank sub-models."},
  };
  for (const auto& c : cases) {
    vxPliaAlignPattern p;
    expectError<Defs::BadArrangement>([&] { p.train(c.arrangement, trainParams()); }, c.message);
    EXPECT_FALSE(p.isTrained());
  }
}

TEST(PatternTrain, InstancesWithEqualTrainParametersShareATool) {
  const vxPliaArrangement a = board(2, 2, {{30.0, 30.0}});
  vxPliaAlignTrainParams params = trainParams();
  vxPliaSubModelCorTrainParams other;
  other.coarseGrainLimit(3.0);
  params.custom(2, other);
  vxPliaAlignPattern p;
  p.train(a, params);
  EXPECT_TRUE(p.isTrained());
  // Instances 0, 1, 3 share the part's tool; 2 has its own; the blank instance its own.
  EXPECT_EQ(Access::instanceTools(p), (std::vector<int>{0, 0, 1, 0, 2}));
  EXPECT_EQ(Access::tools(p).size(), 3u);
  EXPECT_EQ(p.arrangement(), a);
}

TEST(PatternTrain, RetrainKeepsTheToolsOnlyForAnEquivalentArrangement) {
  const vxPliaArrangement a = board(2, 1);
  vxPliaAlignPattern untrained;
  expectError<Defs::NotTrained>([&] { untrained.retrain(a); }, "Cannot retrain an untrained tool.");

  // Moved instances are equivalent; a changed origin, instance count or sub-model is not.
  vxPliaArrangement moved(a.subModels(), a.subModelIndices(),
                          {XformHandle(new vx2XformLinear(shift(5, 5))), a.positions()[1]});
  vxPliaArrangement newOrigin = a;
  newOrigin.origin(shift(3, 0));
  vxPliaArrangement more = a;
  more.addSubModel(0, {XformHandle(new vx2XformLinear(shift(0, 60)))});
  const struct {
    std::string what;
    const vxPliaArrangement& arrangement;
    bool keepsTools;
  } cases[] = {{"moved", moved, true}, {"origin", newOrigin, false}, {"more", more, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vxPliaAlignPattern p = trained(a);
    Access::tools(p).clear();  // a marker: a training makes the tools again
    p.retrain(c.arrangement);
    EXPECT_EQ(Access::tools(p).empty(), c.keepsTools);
    EXPECT_EQ(p.arrangement(), c.arrangement);
    EXPECT_TRUE(p.isTrained());
  }
}

// ---- archive ----

TEST(PatternArchive, UntrainedPatternWritesItsFieldsInOrder) {
  vxPliaAlignPattern p;
  vxPliaAlignPatternHelper::maxRecursionDepth(p, 3);
  vxPliaAlignTrainParams train;
  vxPliaArrangement none{std::vector<vxPliaSubModel>()};
  // Version, train parameters, arrangement (their own records), no tools, an empty map, not
  // trained, depth 3.
  const std::string expected =
      u8(0) + store(train) + store(none) + list({}) + longs({}) + u8(0) + u32(3);
  EXPECT_EQ(store(p), expected);
}

TEST(PatternArchive, TrainedPatternReadsBackEqual) {
  const vxPliaArrangement a = board(2, 1);
  vxPliaAlignPattern p = trained(a);
  vxPliaAlignTrainParams train = trainParams();
  // The record opens with the version and the train parameters and closes with the map {0, 0},
  // the trained flag and the depth (the tools between them share the arrangement's transforms).
  const std::string bytes = store(p);
  const std::string head = u8(0) + store(train);
  const std::string tail = longs({0, 0}) + u8(1) + u32(0);
  ASSERT_GE(bytes.size(), head.size() + tail.size());
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
  vxPliaAlignPattern read;
  align_test::readInto(bytes, read);
  EXPECT_TRUE(read == p);
  EXPECT_TRUE(read.isTrained());
}

TEST(PatternArchive, RefusesUnknownVersionsAndMapsOutsideTheTools) {
  vxPliaAlignPattern p = trained(board(2, 1));
  std::string bytes = store(p);
  std::string wrongVersion = bytes;
  wrongVersion[0] = 1;
  align_test::expectUnknownVersion<vxPliaAlignPattern>(wrongVersion, 4243);
  // The map entry of instance 1 names tool 1, which the pattern does not have.
  std::string badMap = bytes;
  badMap.replace(bytes.size() - 9, 4, u32(1));
  vxPliaAlignPattern read;
  EXPECT_THROW(align_test::readInto(badMap, read), vxArchive::BadData);
  EXPECT_FALSE(read.isTrained());
}

// ---- run validation and order ----

TEST(PatternRunFrame, RefusesBadInputsBeforeSearching) {
  const vxPliaAlignPattern p = trained(board(2, 1));
  const vxPelBuffer<unsigned char> image = scene(140, 80, {});
  const vxPelBuffer<unsigned char> smaller = scene(100, 80, {});
  const vxPelBuffer_const<unsigned char> unbound;
  vxPliaAlignRunParams explicitEmpty = runParams(Defs::eIndependentSubModels);
  explicitEmpty.runOrderMode(Defs::eExplicitOrdering);
  const vxPliaAlignRunParams params = runParams(Defs::eIndependentSubModels);
  vxPliaAlignResultSet r;
  expectError<Defs::NotTrained>(
      [&] { vxPliaAlignPattern().run(image, startPose(), {}, params, r); }, "");
  expectError<Defs::BadImage>([&] { p.run(unbound, startPose(), {}, params, r); },
                              "The runtime image is unbound");
  expectError<Defs::BadImage>([&] { p.run(image, unbound, startPose(), {}, params, r); },
                              "Mask image has to be bound");
  expectError<Defs::BadImage>([&] { p.run(image, smaller, startPose(), {}, params, r); },
                              "Mask image size does not match runtime image");
  expectError<Defs::CanNotRun>([&] { p.run(image, startPose(), {}, explicitEmpty, r); },
                               "Run order list is empty");
  expectError<Defs::NotImplemented>([&] { p.run(image, startPose(), params, r); }, "");
  expectError<Defs::NotImplemented>([&] { p.run(image, image, startPose(), params, r); }, "");
}

TEST(PatternRunFrame, EffectiveRunOrderFollowsModeAndStrategy) {
  const vxPliaAlignPattern p = trained(board(3, 1));
  // A fixture point at instance 2's centre makes it the first of the automatic order.
  const std::vector<vxVector<2>> nearTwo = {vxVector<2>(2 * kSpacing, 0.0) + partCentre()};
  const struct {
    std::string what;
    Defs::RunStrategy strategy;
    Defs::RunOrderMode mode;
    Order runOrder;
    std::vector<vxVector<2>> fixtures;
    Order expected;
  } cases[] = {
      {"all, index order",
       Defs::eIndependentSubModels,
       Defs::eAutomaticOrdering,
       {},
       {},
       {{0}, {1}, {2}}},
      {"selected, automatic order",
       Defs::eIndependentSubModels,
       Defs::eAutomaticOrdering,
       {{2}, {0}},
       {},
       {{0}, {2}}},
      {"groups select nothing",
       Defs::eIndependentSubModels,
       Defs::eAutomaticOrdering,
       {{0, 1}, {2}},
       {},
       {{2}}},
      {"tree from the fixture",
       Defs::eLocallyFixturedSubModels,
       Defs::eAutomaticOrdering,
       {},
       nearTwo,
       {{2}, {1}, {0}}},
      {"explicit",
       Defs::eLocallyFixturedSubModels,
       Defs::eExplicitOrdering,
       {{2, 1}, {0}},
       {},
       {{2, 1}, {0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vxPliaAlignRunParams params = runParams(c.strategy);
    params.runOrderMode(c.mode);
    params.runOrder(c.runOrder);
    EXPECT_EQ(Access::effectiveRunOrder(p, startPose(), c.fixtures, params), c.expected);
  }
}

TEST(PatternRunFrame, RunOrderNamingAMissingInstanceIsRefused) {
  const vxPliaAlignPattern p = trained(board(2, 1));
  vxPliaAlignRunParams params = runParams(Defs::eIndependentSubModels);
  params.runOrderMode(Defs::eExplicitOrdering);
  params.runOrder(std::vector<long>{0, 5});
  vxPliaAlignResultSet r;
  EXPECT_THROW(p.run(scene(140, 80, {}), startPose(), {}, params, r), Defs::BadIndex);
}

// Two results at the same place with equal scores: the earlier one goes; a lower score loses
// whatever its place.
TEST(PatternRunFrame, OverlapRemovalDropsTheEarlierOfEqualScores) {
  const vxPliaAlignPattern p = trained(board(2, 1));
  const vxPliaAlignRunParams params = runParams(Defs::eIndependentSubModels);
  const auto result = [&](double score, const std::string& tag) {
    vxPliaAlignResult r;
    vxPliaAlignResultHelper::pose(r, XformHandle(startPose().clone()));
    vxPliaAlignResultHelper::score(r, score);
    vxPliaAlignResultHelper::addInfo(r, tag, 9);
    vxPliaAlignResultHelper::poseToDofValue(r, Defs::eStandard, startPose());
    return r;
  };
  const struct {
    std::vector<double> scores;
    std::string survivor;
  } cases[] = {{{0.8, 0.8}, "1"}, {{0.9, 0.8}, "0"}, {{0.7, 0.8}, "1"}, {{0.8, 0.8, 0.8}, "2"}};
  for (const auto& c : cases) {
    std::vector<vxPliaAlignResult> results;
    for (std::size_t k = 0; k < c.scores.size(); ++k)
      results.push_back(result(c.scores[k], std::to_string(k)));
    Access::removeOverlapsAndMarkRequired(p, results, {{0}, {1}}, params);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].infoStrings(), std::vector<std::string>{c.survivor});
  }
}

// ---- required, missing and blank instances ----

vxPliaAlignRunParams requiring(Defs::RunStrategy s, long instance) {
  vxPliaAlignRunParams params = runParams(s);
  vxPliaSubModelCorRunParams sub =
      dynamic_cast<const vxPliaSubModelCorRunParams&>(params.standard());
  sub.required(true);
  params.custom(instance, sub);
  return params;
}

TEST(PatternStrategies, MissingRequiredInstanceEndsTheIndependentRunWithoutResults) {
  const vxPliaArrangement a = board(3, 1);
  const vxPliaAlignPattern p = trained(a);
  const vxPelBuffer<unsigned char> image = scene(200, 80, shiftedParts(a, nominalBoard, {1}));
  vxPliaAlignResultSet r;
  p.run(image, startPose(), {}, runParams(Defs::eIndependentSubModels), r);
  ASSERT_EQ(r.results().size(), 1u);
  // Not required: the result leaves the missing instance out.
  EXPECT_EQ(r.results()[0].positionIndices(), (std::vector<long>{2, 0}));
  p.run(image, startPose(), {}, requiring(Defs::eIndependentSubModels, 1), r);
  EXPECT_TRUE(r.results().empty());
}

TEST(PatternStrategies, FixturedResultMissingARequiredInstanceIsReturnedUnfound) {
  const vxPliaArrangement a = board(3, 1);
  const vxPliaAlignPattern p = trained(a);
  const vxPelBuffer<unsigned char> image = scene(200, 80, shiftedParts(a, nominalBoard, {1}));
  vxPliaAlignRunParams params = requiring(Defs::eLocallyFixturedSubModels, 1);
  params.numToFind(3);
  vxPliaAlignResultSet r;
  p.run(image, startPose(), {}, params, r);
  ASSERT_EQ(r.results().size(), 1u);
  EXPECT_FALSE(r.results()[0].found());
  EXPECT_EQ(r.results()[0].infoStrings(),
            std::vector<std::string>{"One or more required sub-models are missing"});
  EXPECT_EQ(r.numFound(), 0);
}

TEST(PatternStrategies, BlankInstanceIsPlacedFromTheInstancesFoundBeforeIt) {
  // A blank instance halfway between two parts of a board turned by 2°.
  const vxPliaArrangement a = board(2, 1, {{30.0, 0.0}});
  const vxPliaAlignPattern p = trained(a);
  const vx2XformLinear truth = similarity(1.0, 0.0, kBoardOffset + 2.0, kBoardOffset - 1.5);
  std::vector<vx2XformLinear> parts;
  for (std::size_t k = 0; k < 2; ++k) parts.push_back(truth * a.positions()[k]->linearXform({}));
  const vxPelBuffer<unsigned char> image = scene(140, 80, parts);
  for (bool blankFirst : {false, true}) {
    SCOPED_TRACE(blankFirst ? "blank first" : "blank last");
    vxPliaAlignRunParams params = runParams(Defs::eIndependentSubModels);
    params.runOrderMode(Defs::eExplicitOrdering);
    params.runOrder(blankFirst ? std::vector<long>{2, 0, 1} : std::vector<long>{0, 1, 2});
    const auto ranked = Access::rank(p, image, startPose(), {}, params, params.runOrder());
    ASSERT_EQ(ranked.results.size(), 1u);
    const vxPliaAlignResult& r = ranked.results[0];
    vxPtrHandle_const<vxPliaSubModelResult> blank;
    r.getSubModelResult(2, blank);
    ASSERT_EQ(blank.isNull(), blankFirst);
    if (blankFirst) continue;
    // Where the found parts say the blank instance lies, not where the start pose does.
    EXPECT_LT(blank->location().distance(truth.mapPoint({30.0, 0.0})), 0.1);
    EXPECT_EQ(r.positionIndices().front(), 2);
  }
}

// With two candidates for the first group, the second group is searched once under each; a
// first group that finds nothing is searched again at the end of each branch only while the
// recursion depth allows.
TEST(PatternStrategies, FixturedSearchOpensOneBranchPerCandidate) {
  const vxPliaArrangement a = board(2, 1);
  vxPliaAlignPattern p = trained(a);
  // Instance 0 twice, 16 pixels apart in y (both within the window, overlapping by less than
  // kVxPliaMatchOverlapRatio and the engine's own overlap), instance 1 once.
  std::vector<vx2XformLinear> parts = shiftedParts(a, nominalBoard);
  parts.push_back(parts[0] * shift(0.0, 16.0));
  const vxPelBuffer<unsigned char> image = scene(140, 90, parts);
  vxPliaAlignRunParams params = runParams(Defs::eLocallyFixturedSubModels);
  params.xyUncertainty(14.0, 14.0);
  const auto twoBranches = Access::rank(p, image, startPose(), {}, params, {{0}, {1}});
  // Under the copy, instance 1 is predicted 16 pixels off and not found.
  EXPECT_EQ(twoBranches.searches, 3u);
  EXPECT_EQ(twoBranches.nodes, 3u);

  // Instance 1 missing from the scene and searched first.
  const vxPelBuffer<unsigned char> without = scene(140, 90, shiftedParts(a, nominalBoard, {1}));
  // The branch ends at level 1: another pass needs a depth above 1.
  for (long depth : {0L, 1L, 2L}) {
    vxPliaAlignPatternHelper::maxRecursionDepth(p, depth);
    const auto ranked = Access::rank(p, without, startPose(), {}, params, {{1}, {0}});
    EXPECT_EQ(ranked.searches, depth < 2 ? 2u : 3u) << "depth " << depth;
    EXPECT_EQ(ranked.nodes, 1u);
  }
}

}  // namespace
