#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../../combine/depthfirstscan.h"
#include "combine/rescombine_parts.h"

namespace {

using rescombine::DepthFirstScan;
using rescombine::ExaminationBudget;
using rescombine_test::Row;

// The leaves of a random tree in depth-first order, each surviving or not, its answer known from
// a random time on (asked before, the scan hears -1).
struct Tree {
  std::vector<std::uint32_t> sizes;
  std::vector<Row> leaves;
  std::vector<int> survives, knownFrom;
  std::vector<int> asked;  // questions about each leaf once its answer was known
  int clock = 0;

  std::size_t indexOf(const std::uint32_t* x) const {
    const Row r(x, x + sizes.size());
    return static_cast<std::size_t>(std::lower_bound(leaves.begin(), leaves.end(), r) -
                                    leaves.begin());
  }
  int answer(const std::uint32_t* x) {
    const std::size_t k = indexOf(x);
    if (clock < knownFrom[k]) return -1;
    ++asked[k];
    return survives[k];
  }

  // What the scan should answer, from the leaves before x as known now: at least `bound`
  // survivors known before x, some before x not known, or their count.
  std::int64_t expected(std::size_t x, std::uint64_t bound, std::size_t limit) const {
    if (bound == 0) return rescombine::kAtLeast;
    std::uint64_t known = 0;
    bool unknown = false;
    // The scan looks at no more than `limit` leaves, and needs x's own to see where x stands.
    for (std::size_t k = 0; k < std::min(x, limit); ++k) {
      if (clock < knownFrom[k])
        unknown = true;
      else
        known += static_cast<std::uint64_t>(survives[k]);
    }
    if (known >= bound) return rescombine::kAtLeast;
    if (x >= limit) return rescombine::kStopped;
    return unknown ? rescombine::kUnknown : static_cast<std::int64_t>(known);
  }
};

Tree randomTree(std::mt19937& rng, unsigned seed) {
  Tree t;
  const std::size_t width = 1 + seed % 4;
  for (std::size_t s = 0; s < width; ++s)
    t.sizes.push_back(std::uniform_int_distribution<std::uint32_t>(1, 4)(rng));
  t.leaves = rescombine_test::allRows(t.sizes);
  for (std::size_t k = 0; k < t.leaves.size(); ++k) {
    t.survives.push_back(std::bernoulli_distribution(0.6)(rng) ? 1 : 0);
    t.knownFrom.push_back(seed % 3 == 0 ? 0 : std::uniform_int_distribution<int>(0, 30)(rng));
  }
  t.asked.assign(t.leaves.size(), 0);
  return t;
}

void runQuestions(unsigned seed, std::size_t limit) {
  std::mt19937 rng(seed);
  Tree t = randomTree(rng, seed);
  ExaminationBudget budget(limit);
  DepthFirstScan scan(t.sizes, budget, [&t](const std::uint32_t* x) { return t.answer(x); });
  for (int question = 0; question < 60; ++question, ++t.clock) {
    const std::size_t x = std::uniform_int_distribution<std::size_t>(0, t.leaves.size() - 1)(rng);
    const auto bound = std::uniform_int_distribution<std::uint64_t>(0, t.leaves.size())(rng);
    ASSERT_EQ(scan.rankBelow(t.leaves[x].data(), bound), t.expected(x, bound, limit))
        << "question " << question << ", leaf " << x << ", bound " << bound;
  }
  EXPECT_LE(budget.examined(), limit);
  // A leaf once answered is not asked again.
  for (int times : t.asked) EXPECT_LE(times, 1);
}

TEST(DepthFirstScan, CountsTheSurvivorsBeforeALeafAsTheTreeListsThem) {
  rescombine_test::forSeeds(300, [](unsigned seed) { runQuestions(seed, 1000000); });
}

TEST(DepthFirstScan, StopsAtItsLimitUnlessTheAnswerIsKnownBefore) {
  rescombine_test::forSeeds(300, [](unsigned seed) { runQuestions(seed, seed % 20); });
}

}  // namespace
