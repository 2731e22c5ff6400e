/*
 * Checks that rescombine::RankRows, driven by a max-heap of scored entries, lists every row of a
 * product of sorted value lists exactly once and in non-increasing score order. Each popped entry
 * is added under its parent with the stage it raised, and forEachSuccessor pushes the rows
 * generated from it. The sequence of popped scores must equal the brute-force list sorted best
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <vector>

#include "../../combine/bestfirstproduct.h"

namespace {

using rescombine::kNone;
using rescombine::RankRows;
using Row = std::vector<std::uint32_t>;

struct Entry {
  double score;
  std::uint32_t parent, raised;
  // Ordering by score alone makes priority_queue a max-heap on score; equal scores pop in any
  // order, so only the score sequence is compared.
  bool operator<(const Entry& o) const { return score < o.score; }
};

TEST(RankRows, EnumerateEveryRowOfAProductOnceBestFirst) {
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::size_t width = 1 + seed % 5;
    // Lists of 1 .. 4 values sorted by descending value, on a grid of 1/4 (ties).
    std::vector<std::vector<double>> lists(width);
    for (auto& list : lists) {
      list.resize(std::uniform_int_distribution<std::size_t>(1, 4)(rng));
      for (double& v : list) v = std::uniform_int_distribution<int>(0, 4)(rng) / 4.0;
      // The reverse sort puts the largest value at rank 0, so the all-zero row scores highest.
      std::sort(list.rbegin(), list.rend());
    }
    auto score = [&](const std::uint32_t* ranks) {
      double sum = 0.0;
      for (std::size_t s = 0; s < width; ++s) sum += lists[s][ranks[s]];
      return sum;
    };
    // Every row's score, by brute force over the product, best first.
    std::vector<double> all;
    std::function<void(Row&, std::size_t)> every = [&](Row& r, std::size_t s) {
      if (s == width) return all.push_back(score(r.data()));
      for (r[s] = 0; r[s] < lists[s].size(); ++r[s]) every(r, s + 1);
    };
    Row r(width);
    every(r, 0);
    std::sort(all.rbegin(), all.rend());

    RankRows rows(width);
    std::priority_queue<Entry> heap;
    const Row first(width, 0);
    // The start row has no parent, which is marked by kNone.
    heap.push({score(first.data()), kNone, 0});
    std::map<Row, int> seen;
    std::vector<double> taken;
    while (!heap.empty()) {
      const Entry e = heap.top();
      heap.pop();
      const std::uint32_t id = rows.add(e.parent, e.raised);
      const Row row(rows.row(id), rows.row(id) + width);
      EXPECT_EQ(score(row.data()), e.score);
      ++seen[row];
      taken.push_back(e.score);
      rows.forEachSuccessor(
          id, e.raised, [&](std::uint32_t s) { return lists[s].size(); },
          [&](std::uint32_t s, const std::uint32_t* ranks) {
            heap.push({score(ranks), id, s});
          });
    }
    EXPECT_EQ(taken, all);
    EXPECT_EQ(seen.size(), all.size());
    // Counting each row's appearances catches duplicates that equal score lists would miss.
    for (const auto& [row, times] : seen) EXPECT_EQ(times, 1);
  }
}

}  // namespace
