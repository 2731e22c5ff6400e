#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "combine/restree_helpers.h"
#include "combine/restree_reference.h"
#include "vx_restree.h"

namespace {

using namespace restree_test;

// The literal ranking of `stages` and the combiner's, each on its own tree.
struct Both {
  std::vector<RankedLeaf> literal, combined;
  bool limitReached;
  std::size_t examined;
};

Both rankBoth(const vxPliaArrangement& a, const vxPliaAlignRunParams& params,
              const std::vector<Stage>& stages, std::size_t limit = kVxResultCombinerLimit) {
  const Handle root(new vx_ResTreeElem());
  restree_reference::buildTree(*root, stages);
  Both out;
  out.literal = describe(restree_reference::topScoringLeafs(*root, a, params), a);
  vx_ResultCombiner combiner(a, params, limit);
  restree_reference::feed(combiner, stages);
  out.combined = describe(drain(combiner), a);
  out.limitReached = combiner.limitReached();
  out.examined = combiner.examined();
  EXPECT_EQ(combiner.limitMessage().empty(), !out.limitReached);
  return out;
}

// ---- the same ranked leaves as the literal tree ----

TEST(ResultCombiner, RanksRandomFeedsExactlyAsTheLiteralTree) {
  // Quantised scores and fractions of 1/8 and 1/4 make many exact ties; overlap densities from
  // none to nearly all, symmetric or not, candidates that do or do not overlap themselves,
  // candidates shared between instances and repeated in one list, blank instances.
  int ties = 0;
  for (unsigned seed = 0; seed < 3000; ++seed) {
    std::mt19937 rng(seed);
    const double densities[] = {0.0, 0.15, 0.4, 0.9};
    // One feed in six overlaps in clusters (every class one survivor), one in chains (one
    // component per instance, no clique) and one in several components, cliques and not.
    const auto ov = seed % 6 == 4   ? clusterOverlaps(seed, 1 + seed % 7)
                    : seed % 6 == 3 ? chainOverlaps()
                    : seed % 6 == 5 ? componentOverlaps(seed, 2 + seed % 5)
                                    : randomOverlaps(seed, densities[seed % 4],
                                                     seed % 3 == 0 ? 1.0 : 0.7, seed % 2 == 0);
    const vxPliaAlignRunParams params = paramsWithThreshold((seed % 5) * 0.0625);
    const std::vector<Stage> stages = randomStages(rng, mixedArrangement(), 5, 4, 12, ov);
    const Both r = rankBoth(mixedArrangement(), params, stages);
    ASSERT_FALSE(r.limitReached) << "seed " << seed;
    ASSERT_EQ(r.combined, r.literal) << "seed " << seed;
    for (std::size_t k = 1; k < r.literal.size(); ++k)
      ties += r.literal[k].score == r.literal[k - 1].score;
  }
  // The feeds do exercise the order of equal scores.
  EXPECT_GT(ties, 1000);
}

TEST(ResultCombiner, PlacesEqualScoresWhereTheSelectionSortMovedThem) {
  // Instance 2 (fraction 1/4) alone, candidates in tree order a 0.5, c 0.5, b 0.75: the sort
  // moves a to b's place, behind c.
  const auto ov = noOverlaps();
  const std::vector<Stage> stages = {
      {2, {fake(1, 0.5, ov), fake(2, 0.5, ov), fake(3, 0.75, ov)}, nullptr}};
  const Both r = rankBoth(mixedArrangement(), paramsWithThreshold(0.0), stages);
  ASSERT_EQ(r.combined, r.literal);
  ASSERT_EQ(r.combined.size(), 3u);
  EXPECT_EQ(r.combined[1].path[0].second, 2);
  EXPECT_EQ(r.combined[2].path[0].second, 1);
}

TEST(ResultCombiner, EqualScoresBehindLeavesBelowTheThresholdAreOrderedByThemToo) {
  // Two instances: the first leaves in tree order score low and are moved about by the sort
  // before the tied ones come up; the combiner must settle those low leaves as well.
  const auto ov = noOverlaps();
  const std::vector<Stage> stages = {
      {0, {fake(1, 0.0, ov), fake(2, 1.0, ov), fake(3, 0.5, ov)}, nullptr},
      {1, {fake(4, 0.0, ov), fake(5, 0.5, ov), fake(6, 1.0, ov)}, nullptr}};
  for (double threshold : {0.0, 0.0625, 0.125, 0.2}) {
    const Both r = rankBoth(mixedArrangement(), paramsWithThreshold(threshold), stages);
    EXPECT_EQ(r.combined, r.literal) << threshold;
  }
}

TEST(ResultCombiner, AddsNothingForEmptyListsAndForBlankInstancesBeforeAnyAssignment) {
  const auto ov = noOverlaps();
  int placed = 0;
  auto place = [&](const vx_ResTreeElem&) {
    ++placed;
    return fake(9, 1.0, ov);
  };
  const std::vector<Stage> stages = {
      {5, {}, place}, {1, {}, nullptr}, {0, {fake(1, 0.5, ov)}, nullptr}, {6, {}, place}};
  const Both r = rankBoth(mixedArrangement(), paramsWithThreshold(0.0), stages);
  ASSERT_EQ(r.combined, r.literal);
  ASSERT_EQ(r.combined.size(), 1u);
  EXPECT_EQ(r.combined[0].path, (std::vector<std::pair<long, int>>{{6, 9}, {0, 1}}));
}

TEST(ResultCombiner, PlacesBlankCandidatesOnlyForTheAssignmentsItLooksAt) {
  // 4^4 assignments, then a blank instance: the literal strategy places 256 candidates; the
  // combiner, asked for the best three, a few.
  const auto ov = noOverlaps();
  int placed = 0;
  std::vector<Stage> stages;
  for (long i : {0L, 1L, 2L, 3L}) {
    Stage st{i, {}, nullptr};
    for (int c = 0; c < 4; ++c)
      st.candidates.push_back(fake(static_cast<int>(i) * 4 + c, 0.9 - 0.1 * c - 0.01 * i, ov));
    stages.push_back(st);
  }
  stages.push_back({5, {}, [&](const vx_ResTreeElem& leaf) {
                      ++placed;
                      return fake(100 + idOf(leaf), 0.3, ov);
                    }});
  const vxPliaAlignRunParams params = paramsWithThreshold(0.0);
  vx_ResultCombiner combiner(mixedArrangement(), params);
  restree_reference::feed(combiner, stages);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(combiner.next());
  EXPECT_LE(placed, 3);
  // The returned branches hang under the root in tree order.
  EXPECT_EQ(combiner.root()->listLeafs().size(), 3u);
}

TEST(ResultCombiner, TestsEachPairOfAnInstancesCandidatesAtMostOnce) {
  const auto ov = randomOverlaps(11, 0.3, 0.9, false);
  std::mt19937 rng(5);
  std::vector<Stage> stages;
  for (long i : {0L, 1L, 2L, 3L, 4L}) {
    Stage st{i, {}, nullptr};
    for (int c = 0; c < 5; ++c)
      st.candidates.push_back(fake(static_cast<int>(i) * 10 + c,
                                   std::uniform_int_distribution<int>(0, 8)(rng) / 8.0, ov));
    stages.push_back(st);
  }
  const vxPliaAlignRunParams params = paramsWithThreshold(0.0);
  vx_ResultCombiner combiner(mixedArrangement(), params);
  restree_reference::feed(combiner, stages);
  drain(combiner);
  ASSERT_FALSE(ov->calls.empty());
  for (const auto& [pair, n] : ov->calls) EXPECT_EQ(n, 1);
}

TEST(ResultCombiner, ArrangementsWithoutFeatureAreaRankTheLiteralTree) {
  // Every instance blank: each weighs 1/4 and the placed candidates' scores count.
  const vxPliaArrangement& a = blankArrangement();
  for (unsigned seed = 0; seed < 200; ++seed) {
    std::mt19937 rng(seed);
    const auto ov = randomOverlaps(seed, 0.3, 0.8, true);
    std::vector<Stage> stages;
    std::vector<ResultHandle> first, second;
    for (int c = 0; c < 3; ++c)
      first.push_back(fake(c, std::uniform_int_distribution<int>(0, 4)(rng) / 4.0, ov));
    for (int c = 0; c < 2; ++c)
      second.push_back(fake(3 + c, std::uniform_int_distribution<int>(0, 4)(rng) / 4.0, ov));
    stages.push_back({1, first, nullptr});
    stages.push_back({3, {}, [ov](const vx_ResTreeElem& leaf) {
                        return fake(10 + idOf(leaf), idOf(leaf) % 3 / 2.0, ov);
                      }});
    stages.push_back({0, second, nullptr});
    const Both r = rankBoth(a, paramsWithThreshold((seed % 3) * 0.25), stages);
    ASSERT_EQ(r.combined, r.literal) << "seed " << seed;
  }
}

// ---- size ----

TEST(ResultCombiner, StopsAtItsLimitWithAMessageAndAnExactPrefix) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    const auto ov = randomOverlaps(seed, 0.4, 0.8, true);
    const std::vector<Stage> stages = randomStages(rng, mixedArrangement(), 5, 4, 12, ov);
    const std::size_t limit = 1 + seed % 40;
    const Both r = rankBoth(mixedArrangement(), paramsWithThreshold(0.0), stages, limit);
    ASSERT_LE(r.combined.size(), r.literal.size()) << "seed " << seed;
    ASSERT_TRUE(std::equal(r.combined.begin(), r.combined.end(), r.literal.begin()))
        << "seed " << seed;
    ASSERT_LE(r.examined, limit);
    if (!r.limitReached) {
      ASSERT_EQ(r.combined, r.literal) << "seed " << seed;
    }
  }
}

TEST(ResultCombiner, ClustersOfNearDuplicatesAreSkippedAndChainsStopAtTheLimit) {
  // 16 instances of 10 candidates, 10^16 assignments. The candidates of an instance come in
  // near-duplicate pairs, 2k and 2k + 1, a little apart in score. As clusters (each overlaps
  // itself and its twin) only one assignment per class of pairs can survive, and the best come
  // from a few classes. Chained (each pair's second also overlaps the next pair's first) they
  // are no clusters, every one of the 2^16 near-duplicates of the best must be looked at, and
  // the combiner stops at its limit with a message after what it has settled.
  const vxPliaArrangement a(std::vector<vxPliaSubModel>(16, imageSubModel(4, 4, "s")));
  const vxPliaAlignRunParams params = paramsWithThreshold(0.5);
  for (bool chained : {false, true}) {
    SCOPED_TRACE(chained ? "chained" : "clusters");
    const auto ov = std::make_shared<Overlaps>(
        Overlaps{[chained](int x, int y) {
                   if (x / 10 != y / 10) return false;
                   const int dx = x % 10, dy = y % 10;
                   const bool next = (dx % 2 == 1 && dy == dx + 1) || (dy % 2 == 1 && dx == dy + 1);
                   return dx / 2 == dy / 2 || (chained && next);
                 },
                 {}});
    std::mt19937 rng(3);
    vx_ResultCombiner combiner(a, params, 20000);
    for (long i = 0; i < 16; ++i) {
      std::vector<ResultHandle> c;
      for (int k = 0; k < 10; k += 2) {
        const double s = std::uniform_real_distribution<double>(0.6, 1.0)(rng);
        c.push_back(fake(static_cast<int>(i) * 10 + k, s, ov));
        c.push_back(fake(static_cast<int>(i) * 10 + k + 1, s - 0.001, ov));
      }
      combiner.addCandidates(i, c);
    }
    double last = 2.0;
    int returned = 0;
    for (Handle leaf = combiner.next(); leaf && returned < 20; leaf = combiner.next(), ++returned) {
      const double s = leaf->scoreLeafPath(a);
      EXPECT_LE(s, last);
      last = s;
    }
    EXPECT_EQ(combiner.limitReached(), chained);
    EXPECT_EQ(returned, chained ? returned : 20);
    EXPECT_GE(returned, 1);
    EXPECT_LE(combiner.examined(), chained ? 20000u : 100u);
  }
}

TEST(ResultCombiner, RanksNearDuplicatesWithAChainedInstanceExactly) {
  // Five instances of near-duplicate pairs (ids 2k and 2k + 1 overlap, themselves included);
  // instance 0's first three candidates form a chain instead (0-1, 1-2, not 0-2). The classes
  // holding the chain are settled group by group (by instance 0's candidate) as far as the
  // surviving groups allow and assignment by assignment beyond; scores on a grid of 1/16 give
  // equal scores among the groups.
  const vxPliaArrangement a(std::vector<vxPliaSubModel>(5, imageSubModel(4, 4, "s")));
  const auto ov = std::make_shared<Overlaps>(Overlaps{[](int x, int y) {
                                                        if (x / 10 != y / 10) return false;
                                                        const int dx = x % 10, dy = y % 10;
                                                        if (x / 10 == 0 && dx < 3 && dy < 3)
                                                          return dx - dy <= 1 && dy - dx <= 1;
                                                        return dx / 2 == dy / 2;
                                                      },
                                                      {}});
  for (unsigned seed = 0; seed < 60; ++seed) {
    std::mt19937 rng(seed);
    std::vector<Stage> stages;
    for (long i = 0; i < 5; ++i) {
      Stage st{i, {}, nullptr};
      for (int k = 0; k < 4; ++k)
        st.candidates.push_back(fake(static_cast<int>(i) * 10 + k,
                                     std::uniform_int_distribution<int>(8, 16)(rng) / 16.0, ov));
      stages.push_back(st);
    }
    const Both r = rankBoth(a, paramsWithThreshold(0.5 + (seed % 4) * 0.1), stages);
    ASSERT_FALSE(r.limitReached) << "seed " << seed;
    ASSERT_EQ(r.combined, r.literal) << "seed " << seed;
  }
}

// ---- errors ----

TEST(ResultCombiner, RefusesBadFeeds) {
  const auto ov = noOverlaps();
  const vxPliaAlignRunParams params = paramsWithThreshold(0.0);
  const auto place = [ov](const vx_ResTreeElem&) { return fake(1, 1.0, ov); };
  {
    vx_ResultCombiner c(mixedArrangement(), params);
    for (long bad : {-1L, 8L})
      EXPECT_THROW(c.addCandidates(bad, {fake(1, 0.5, ov)}), vxPliaModelDefs::BadIndex);
    EXPECT_THROW(c.addBlank(8, place), vxPliaModelDefs::BadIndex);
    EXPECT_THROW(c.addCandidates(0, {fake(1, 0.5, ov), ResultHandle()}), vxBadPointer);
    EXPECT_THROW(c.addCandidates(0, {fake(1, std::numeric_limits<double>::quiet_NaN(), ov)}),
                 vxPliaAlignDefs::InternalError);
    EXPECT_THROW(c.addCandidates(0, {fake(1, std::numeric_limits<double>::infinity(), ov)}),
                 vxPliaAlignDefs::InternalError);
    // A refused list leaves the instance free.
    c.addCandidates(0, {fake(1, 0.5, ov)});
    EXPECT_THROW(c.addCandidates(0, {fake(1, 0.5, ov)}), vxPliaAlignDefs::InternalError);
    EXPECT_THROW(c.addBlank(5, nullptr), vxPliaAlignDefs::InternalError);
    c.addBlank(5, [](const vx_ResTreeElem&) { return ResultHandle(); });
    EXPECT_THROW(c.next(), vxBadPointer);
  }
  {
    vx_ResultCombiner c(mixedArrangement(), params);
    c.addCandidates(0, {fake(1, 1.0, ov)});
    EXPECT_TRUE(c.next());
    EXPECT_FALSE(c.next());
    EXPECT_THROW(c.addCandidates(1, {fake(2, 0.5, ov)}), vxPliaAlignDefs::InternalError);
  }
}

}  // namespace
