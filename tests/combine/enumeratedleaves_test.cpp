/*
 * Tests EnumeratedLeaves against the literal pruning loop over generated assignment spaces.
 * enumerateBestFirst feeds assignments in equal-score batches, best first. Each member is added
 * and linked before the whole batch is pruned. The tests then compare each leaf's mark with the
 * literal loop's mark, and check that find returns the leaf that add gave. The last test stops
 * enumerating at a cutoff and checks that survivorMarks, for each assignment left out, reports
 * whether some unmarked enumerated assignment overlaps it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../../combine/enumeratedleaves.h"
#include "combine/rescombine_parts.h"

namespace {

using namespace rescombine_test;
using rescombine::EnumeratedLeaves;

// The distinct scores of the case's assignments, best first.
std::vector<double> scoresBestFirst(const SpaceCase& example) {
  std::vector<double> scores = example.scores;
  // Sorting through reverse iterators in ascending order yields descending scores. unique then
  // drops duplicates, which are adjacent only because the list is sorted: {0.5, 1, 0.5} becomes
  // {1, 0.5}.
  std::sort(scores.rbegin(), scores.rend());
  scores.erase(std::unique(scores.begin(), scores.end()), scores.end());
  return scores;
}

// Enumerates the assignments scoring more than `cutoff` in batches of equal score, best first
// (each batch in a shuffled order), pruning each batch. Returns each assignment's leaf (kNone:
// not enumerated).
std::vector<std::uint32_t> enumerateBestFirst(EnumeratedLeaves& leaves, SpaceCase& example,
                                              double cutoff) {
  std::vector<std::uint32_t> leafOf(example.assignments.size(), rescombine::kNone);
  for (double score : scoresBestFirst(example)) {
    // Scores arrive in descending order, so the first score not above the cutoff ends the loop and
    // every later score would fail too. With the cutoff of -1.0 used below, every score above -1
    // is enumerated.
    if (!(score > cutoff)) break;
    std::vector<std::size_t> members;
    for (std::size_t k = 0; k < example.assignments.size(); ++k)
      if (example.scores[k] == score) members.push_back(k);
    // The shuffle uses the case's own generator, so the marks must not depend on the order of
    // assignments within a batch.
    std::shuffle(members.begin(), members.end(), example.rng);
    std::vector<std::uint32_t> batch;
    for (std::size_t k : members) {
      leafOf[k] = leaves.add(score, example.assignments[k].data(), false);
      leaves.link(leafOf[k]);
      batch.push_back(leafOf[k]);
    }
    // The batch is pruned only after all its members are added and linked, so equal-score
    // assignments are pruned together.
    leaves.prune(batch, score);
  }
  return leafOf;
}

// With cutoff -1.0 every assignment gets a leaf, so each index of leafOf is valid.
TEST(EnumeratedLeaves, BatchesPrunedBestFirstGetTheMarksOfTheLiteralLoop) {
  int marked = 0;
  forSeeds(200, [&](unsigned seed) {
    SpaceCase example = spaceCase(seed, overlapsForSeed(seed));
    const std::vector<bool> literal = literalMarks(example);
    EnumeratedLeaves leaves(example.space);
    const std::vector<std::uint32_t> leafOf = enumerateBestFirst(leaves, example, -1.0);
    for (std::size_t k = 0; k < example.assignments.size(); ++k) {
      ASSERT_EQ(leaves[leafOf[k]].marked(), literal[k]) << "assignment " << k;
      EXPECT_EQ(leaves.find(example.assignments[k].data()), leafOf[k]);
      marked += literal[k];
    }
  });
  // The total over 200 seeds must exceed 1000 marks, so the test cannot pass on cases where little
  // or nothing is marked.
  EXPECT_GT(marked, 1000);
}

// Appends a blank stage whose single candidate depends on the candidates chosen above it in the
// trie.
TEST(EnumeratedLeaves, BlankStagesAreTestedWithTheCandidatePlacedForEachBranch) {
  const vxPliaAlignRunParams params = restree_test::paramsWithThreshold(0.0);
  forSeeds(100, [&](unsigned seed) {
    SpaceCase example =
        spaceCase(seed, restree_test::randomOverlaps(seed, 0.5, 0.8, seed % 2 == 0), 3);
    example.space.add(rescombine::CandidateStage::blank(
        5, restree_test::mixedArrangement(), params,
        [](const vx_ResTreeElem&) { return rescombine::ResultHandle(); }));
    example.space.formComponents();
    // The same assignments with the blank stage's one candidate, scoring as much.
    example.assignments = allRows(example.space.sizes());
    // The blank stage is the last one added, so its index is the width minus one.
    const std::size_t blank = example.space.width() - 1;
    // The candidate placed under an assignment follows from the candidates above it.
    auto placedId = [blank](const Row& above) {
      // A rolling hash of the candidates above, reduced to ids 1000 to 1004. For above {1, 2}:
      // (500*7+1)%997 = 510, then (510*7+2)%997 = 581, and 1000 + 581%5 = 1001.
      int id = 500;
      for (std::size_t s = 0; s < blank; ++s) id = (id * 7 + static_cast<int>(above[s])) % 997;
      return 1000 + id % 5;
    };
    EnumeratedLeaves leaves(example.space);
    example.space.placedCandidates([&](std::uint32_t node) {
      Row above(blank);
      // The callback receives only a trie node, so the path is rebuilt by walking parents up to
      // the root node 0. A node of depth d holds the candidate of stage d-1.
      for (std::uint32_t n = leaves.trie().parent(node); n != 0; n = leaves.trie().parent(n))
        above[leaves.trie().depth(n) - 1] = leaves.trie().value(n);
      return restree_test::fake(placedId(above), 0.5, example.overlaps);
    });
    const std::vector<bool> literal =
        literalPruning(example.scores, [&](std::size_t i, std::size_t j) {
          const Row& earlier = example.assignments[i];
          const Row& later = example.assignments[j];
          return assignmentsOverlap(*example.overlaps, Row(earlier.begin(), earlier.end() - 1),
                                    Row(later.begin(), later.end() - 1)) &&
                 example.overlaps->relation(placedId(earlier), placedId(later));
        });
    const std::vector<std::uint32_t> leafOf = enumerateBestFirst(leaves, example, -1.0);
    for (std::size_t k = 0; k < example.assignments.size(); ++k)
      ASSERT_EQ(leaves[leafOf[k]].marked(), literal[k]) << "assignment " << k;
  });
}

// The cutoff is the middle distinct score. With 5 distinct scores it is the third best, and only
// the two higher scores are enumerated.
TEST(EnumeratedLeaves, ALowerAssignmentIsMarkedByASurvivorExactlyWhenOneOverlapsIt) {
  int marks = 0, none = 0;
  forSeeds(200, [&](unsigned seed) {
    SpaceCase example = spaceCase(seed, overlapsForSeed(seed));
    const std::vector<double> scores = scoresBestFirst(example);
    const double cutoff = scores[scores.size() / 2];
    EnumeratedLeaves leaves(example.space);
    const std::vector<std::uint32_t> leafOf = enumerateBestFirst(leaves, example, cutoff);
    for (std::size_t w = 0; w < example.assignments.size(); ++w) {
      if (leafOf[w] != rescombine::kNone) continue;
      bool expected = false;
      for (std::size_t y = 0; y < example.assignments.size(); ++y) {
        // Only enumerated assignments that stayed unmarked count as survivors.
        if (leafOf[y] == rescombine::kNone || leaves[leafOf[y]].marked()) continue;
        // The overlap test takes its arguments in index order, lower index first, because the
        // relation is not assumed symmetric.
        expected =
            expected || (y < w ? assignmentsOverlap(*example.overlaps, example.assignments[y],
                                                    example.assignments[w])
                               : assignmentsOverlap(*example.overlaps, example.assignments[w],
                                                    example.assignments[y]));
      }
      EXPECT_EQ(leaves.survivorMarks(example.assignments[w].data(), example.scores[w]), expected)
          << "assignment " << w;
      (expected ? marks : none)++;
    }
  });
  // Both outcomes must occur often, so neither answer passes by being returned every time.
  EXPECT_GT(marks, 100);
  EXPECT_GT(none, 100);
}

}  // namespace
