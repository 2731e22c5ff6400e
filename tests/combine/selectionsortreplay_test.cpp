#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "../../combine/selectionsortreplay.h"
#include "combine/rescombine_parts.h"

namespace {

using rescombine::SelectionSortReplay;

// Surviving leaves in depth-first order (position p holds leaf order[p]; leaves are numbered
// as the combiner enumerates them, not by position) with scores on a grid of 1/4. The literal
// selection sort runs beside the replay: before each step every leaf not picked yet must stand
// where the replay says, and the step's pick is recorded. `unknown` is the chance that a rank
// question is answered kUnknown (the replay must then be asked again and still be right).
void replayAgainstTheSort(unsigned seed, double unknown) {
  std::mt19937 rng(seed);
  const std::size_t n = 1 + seed % 24;
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<std::size_t> rankOf(n);
  for (std::size_t p = 0; p < n; ++p) rankOf[order[p]] = p;
  std::vector<double> score(n);
  for (double& s : score) s = std::uniform_int_distribution<int>(0, 4)(rng) / 4.0;

  std::bernoulli_distribution fails(unknown);
  SelectionSortReplay replay([&](std::uint32_t leaf, std::uint64_t bound) -> std::int64_t {
    if (fails(rng)) return rescombine::kUnknown;
    return rankOf[leaf] < bound ? static_cast<std::int64_t>(rankOf[leaf]) : rescombine::kAtLeast;
  });
  std::vector<std::uint32_t> standing = order;  // the sort's list
  for (std::size_t step = 0; step < n; ++step) {
    EXPECT_EQ(replay.steps(), step);
    for (std::size_t p = step; p < n; ++p) {
      std::int64_t place = rescombine::kUnknown;
      while (place == rescombine::kUnknown) place = replay.placeBefore(standing[p], step);
      // The place is named by the leaf that stood there first.
      ASSERT_GE(place, 0);
      EXPECT_EQ(rankOf[static_cast<std::size_t>(place)], p)
          << "step " << step << ", leaf " << standing[p];
    }
    std::size_t best = step;
    for (std::size_t p = step; p < n; ++p)
      if (score[standing[p]] > score[standing[best]]) best = p;
    std::swap(standing[step], standing[best]);
    replay.record(standing[step]);
  }
}

TEST(SelectionSortReplay, PlacesEveryLeafWhereTheSelectionSortMovedIt) {
  rescombine_test::forSeeds(300, [](unsigned seed) { replayAgainstTheSort(seed, 0.0); });
}

TEST(SelectionSortReplay, AnUnknownRankLeavesNothingHalfWorkedOut) {
  rescombine_test::forSeeds(300, [](unsigned seed) { replayAgainstTheSort(seed, 0.3); });
}

TEST(SelectionSortReplay, PassesTheLimitOn) {
  SelectionSortReplay replay([](std::uint32_t leaf, std::uint64_t bound) -> std::int64_t {
    return leaf < bound ? rescombine::kStopped : rescombine::kAtLeast;
  });
  EXPECT_EQ(replay.placeBefore(3, 0), 3);
  replay.record(0);
  EXPECT_EQ(replay.placeBefore(0, 1), rescombine::kStopped);
}

}  // namespace
