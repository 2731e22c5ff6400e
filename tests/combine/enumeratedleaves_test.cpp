#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "../../combine/enumeratedleaves.h"
#include "combine/rescombine_parts.h"

namespace {

using namespace rescombine_test;
using rescombine::AssignmentSpace;
using rescombine::EnumeratedLeaves;

// The distinct scores of `rows`, best first.
std::vector<double> scoresBestFirst(const AssignmentSpace& space, const std::vector<Row>& rows) {
  std::vector<double> scores;
  for (const Row& r : rows) scores.push_back(space.score(r.data()));
  std::sort(scores.rbegin(), scores.rend());
  scores.erase(std::unique(scores.begin(), scores.end()), scores.end());
  return scores;
}

// Enumerates the rows scoring more than `cutoff` in batches of equal score, best first (each
// batch in a shuffled order), pruning each batch. Returns each row's leaf (kNone: not enumerated).
std::vector<std::uint32_t> enumerateBestFirst(EnumeratedLeaves& leaves,
                                              const AssignmentSpace& space,
                                              const std::vector<Row>& rows, double cutoff,
                                              std::mt19937& rng) {
  std::vector<std::uint32_t> leafOf(rows.size(), rescombine::kNone);
  for (double score : scoresBestFirst(space, rows)) {
    if (!(score > cutoff)) break;
    std::vector<std::size_t> members;
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (space.score(rows[k].data()) == score) members.push_back(k);
    std::shuffle(members.begin(), members.end(), rng);
    std::vector<std::uint32_t> batch;
    for (std::size_t k : members) {
      leafOf[k] = leaves.add(score, rows[k].data(), false);
      leaves.link(leafOf[k]);
      batch.push_back(leafOf[k]);
    }
    leaves.prune(batch, score);
  }
  return leafOf;
}

TEST(EnumeratedLeaves, BatchesPrunedBestFirstGetTheMarksOfTheLiteralLoop) {
  int marked = 0;
  for (unsigned seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto overlaps = overlapsForSeed(seed);
    AssignmentSpace space = randomSpace(rng, 4, 4, overlaps);
    const std::vector<Row> rows = allRows(space.sizes());
    std::vector<double> scores;
    for (const Row& r : rows) scores.push_back(space.score(r.data()));
    const std::vector<bool> literal = literalPruning(scores, [&](std::size_t i, std::size_t j) {
      return assignmentsOverlap(*overlaps, rows[i], rows[j]);
    });
    EnumeratedLeaves leaves(space);
    const std::vector<std::uint32_t> leafOf = enumerateBestFirst(leaves, space, rows, -1.0, rng);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(leaves[leafOf[k]].marked(), literal[k]) << "row " << k;
      EXPECT_EQ(leaves.find(rows[k].data()), leafOf[k]);
      marked += literal[k];
    }
  }
  EXPECT_GT(marked, 1000);
}

TEST(EnumeratedLeaves, BlankStagesAreTestedWithTheCandidatePlacedForEachBranch) {
  const vxPliaAlignRunParams params = restree_test::paramsWithThreshold(0.0);
  for (unsigned seed = 0; seed < 100; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto overlaps = restree_test::randomOverlaps(seed, 0.5, 0.8, seed % 2 == 0);
    AssignmentSpace space = randomSpace(rng, 3, 4, overlaps);
    space.add(rescombine::CandidateStage::blank(
        5, restree_test::mixedArrangement(), params,
        [](const vx_ResTreeElem&) { return rescombine::ResultHandle(); }));
    space.formComponents();
    const std::size_t blank = space.width() - 1;
    // The candidate placed under an assignment follows from the candidates above it.
    auto placedId = [blank](const Row& above) {
      int id = 500;
      for (std::size_t s = 0; s < blank; ++s) id = (id * 7 + static_cast<int>(above[s])) % 997;
      return 1000 + id % 5;
    };
    EnumeratedLeaves leaves(space);
    space.placedCandidates([&](std::uint32_t node) {
      Row above(blank);
      for (std::uint32_t n = leaves.trie().parent(node); n != 0; n = leaves.trie().parent(n))
        above[leaves.trie().depth(n) - 1] = leaves.trie().value(n);
      return restree_test::fake(placedId(above), 0.5, overlaps);
    });
    const std::vector<Row> rows = allRows(space.sizes());
    std::vector<double> scores;
    for (const Row& r : rows) scores.push_back(space.score(r.data()));
    const std::vector<bool> literal = literalPruning(scores, [&](std::size_t i, std::size_t j) {
      Row earlier(rows[i].begin(), rows[i].end() - 1), later(rows[j].begin(), rows[j].end() - 1);
      return assignmentsOverlap(*overlaps, earlier, later) &&
             overlaps->relation(placedId(rows[i]), placedId(rows[j]));
    });
    const std::vector<std::uint32_t> leafOf = enumerateBestFirst(leaves, space, rows, -1.0, rng);
    for (std::size_t k = 0; k < rows.size(); ++k)
      ASSERT_EQ(leaves[leafOf[k]].marked(), literal[k]) << "row " << k;
  }
}

TEST(EnumeratedLeaves, ALowerAssignmentIsMarkedByASurvivorExactlyWhenOneOverlapsIt) {
  int marks = 0, none = 0;
  for (unsigned seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto overlaps = overlapsForSeed(seed);
    AssignmentSpace space = randomSpace(rng, 4, 4, overlaps);
    const std::vector<Row> rows = allRows(space.sizes());
    const std::vector<double> scores = scoresBestFirst(space, rows);
    const double cutoff = scores[scores.size() / 2];
    EnumeratedLeaves leaves(space);
    const std::vector<std::uint32_t> leafOf = enumerateBestFirst(leaves, space, rows, cutoff, rng);
    for (std::size_t w = 0; w < rows.size(); ++w) {
      if (leafOf[w] != rescombine::kNone) continue;
      const double wScore = space.score(rows[w].data());
      bool expected = false;
      for (std::size_t y = 0; y < rows.size(); ++y) {
        if (leafOf[y] == rescombine::kNone || leaves[leafOf[y]].marked()) continue;
        expected = expected || (y < w ? assignmentsOverlap(*overlaps, rows[y], rows[w])
                                      : assignmentsOverlap(*overlaps, rows[w], rows[y]));
      }
      EXPECT_EQ(leaves.survivorMarks(rows[w].data(), wScore), expected) << "row " << w;
      (expected ? marks : none)++;
    }
  }
  EXPECT_GT(marks, 100);
  EXPECT_GT(none, 100);
}

}  // namespace
