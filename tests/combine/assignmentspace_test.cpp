/*
 * Checks rescombine::AssignmentSpace against brute force over random spaces that spaceCase draws
 * for each seed. Each assignment's score is compared with the score of the matching vx_ResTreeElem
 * leaf path. Classes, groups, survivors, and the clique and overlap answers are compared with what
 * a plain scan of the member assignments gives. Counters require both outcomes of each predicate
 * to occur more than a set number of times across seeds, so the random relations cannot pass by
 * only ever taking one branch. The last test checks that a blank stage takes its candidates from
 * placedCandidates and tests each pair of them once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "../../combine/assignmentspace.h"
#include "combine/rescombine_parts.h"

namespace {

using namespace rescombine_test;
using rescombine::AssignmentSpace;

// Of `rows` (depth-first order), the last scoring exactly `best`.
Row lastScoring(const AssignmentSpace& space, const std::vector<Row>& rows, double best) {
  // On ties a later row replaces an earlier one, so with rows in depth-first order this returns
  // the last row reaching best; it stays a default Row if none does.
  Row last;
  for (const Row& r : rows)
    if (space.score(r.data()) == best) last = r;
  return last;
}

TEST(AssignmentSpace, ScoresAnAssignmentAsTheTreeScoresItsPath) {
  forSeeds(40, [](unsigned seed) {
    const SpaceCase example = spaceCase(seed, overlapsForSeed(seed), 5);
    for (std::size_t k = 0; k < example.assignments.size(); ++k) {
      // A fresh path is built for each assignment: stage s adds a child for its instance holding
      // the candidate that assignment k picks there, so the final node is the leaf whose path is
      // the assignment.
      const vxPtrHandle<vx_ResTreeElem> root(new vx_ResTreeElem());
      vxPtrHandle<vx_ResTreeElem> node = root;
      for (std::size_t s = 0; s < example.space.width(); ++s)
        node = node->addChild(example.space.stage(s).instance,
                              example.space.stage(s).candidates[example.assignments[k][s]]);
      // The precomputed score must equal the tree's leaf path score exactly under the same
      // arrangement; a mismatch returns from the lambda and ends that seed.
      ASSERT_EQ(example.scores[k], node->scoreLeafPath(restree_test::mixedArrangement()));
    }
  });
}

TEST(AssignmentSpace, ClassesScoreAndKeepWhatTheirAssignmentsDo) {
  int ofCliques = 0, others = 0;
  forSeeds(60, [&](unsigned seed) {
    SpaceCase example = spaceCase(seed, overlapsForSeed(seed));
    for (const Row& cls : classesOf(example.space)) {
      std::vector<Row> members;
      double best = -1.0;
      for (const Row& a : example.assignments) {
        if (!inClass(example.space, cls, a)) continue;
        members.push_back(a);
        best = std::max(best, example.space.score(a.data()));
        Row found(example.space.width());
        // classOf writes the class row of a into found, and every member must map back to cls.
        example.space.classOf(a.data(), found.data());
        EXPECT_EQ(found, cls);
      }
      ASSERT_FALSE(members.empty());
      // The class score must be the highest score among its members.
      EXPECT_EQ(example.space.classScore(cls.data()), best);
      // A class of cliques is one whose any two assignments overlap, both ways round.
      bool allOverlap = true;
      for (const Row& a : members)
        for (const Row& b : members)
          allOverlap = allOverlap && assignmentsOverlap(*example.overlaps, a, b);
      const bool cliques = example.space.isClassOfCliques(cls.data());
      EXPECT_EQ(cliques, allOverlap);
      (cliques ? ofCliques : others)++;
      Row survivor(example.space.width());
      // A null group pointer asks for the survivor over the whole class: the last member, in
      // depth-first order, that reaches best.
      example.space.survivor(cls.data(), nullptr, best, survivor.data());
      EXPECT_EQ(survivor, lastScoring(example.space, members, best));
    }
  });
  // Both kinds of class must appear more than 50 times over all seeds, so each answer of
  // isClassOfCliques is exercised.
  EXPECT_GT(ofCliques, 50);
  EXPECT_GT(others, 50);
}

TEST(AssignmentSpace, GroupsOverlapExactlyWhenEveryPairOfTheirAssignmentsDoes) {
  int overlapping = 0, apart = 0;
  forSeeds(60, [&](unsigned seed) {
    SpaceCase example = spaceCase(seed, overlapsForSeed(seed));
    for (const Row& cls : classesOf(example.space)) {
      if (example.space.isClassOfCliques(cls.data())) continue;
      const std::vector<Row> groups = groupsOf(example.space, cls);
      std::vector<std::vector<Row>> members(groups.size());
      for (std::size_t g = 0; g < groups.size(); ++g)
        for (const Row& a : example.assignments)
          if (inClass(example.space, cls, a) && inGroup(example.space, cls, groups[g], a))
            members[g].push_back(a);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        // The group's row takes its best assignment's score; the survivor is the last of those.
        const double best = example.space.score(groups[g].data());
        for (const Row& a : members[g]) EXPECT_LE(example.space.score(a.data()), best);
        Row survivor(example.space.width());
        example.space.survivor(cls.data(), groups[g].data(), best, survivor.data());
        EXPECT_EQ(survivor, lastScoring(example.space, members[g], best));
        // h runs over g itself too, so groupOverlaps(g, g) must be true only when every pair
        // inside g overlaps in both orders.
        for (std::size_t h = 0; h < groups.size(); ++h) {
          bool all = true;
          for (const Row& a : members[g])
            for (const Row& b : members[h])
              all = all && assignmentsOverlap(*example.overlaps, a, b);
          EXPECT_EQ(example.space.groupOverlaps(cls.data(), groups[g].data(), groups[h].data()),
                    all);
          (all ? overlapping : apart)++;
        }
      }
    }
  });
  EXPECT_GT(overlapping, 50);
  EXPECT_GT(apart, 50);
}

TEST(AssignmentSpace, NothingCanMarkOnlyWhenNoOverlappingAssignmentScoresAsMuch) {
  int nothing = 0, something = 0;
  forSeeds(200, [&](unsigned seed) {
    // Besides the usual relations, dense symmetric ones where half the candidates do not overlap
    // themselves: an overlapping assignment must then differ from w where w's does not.
    SpaceCase example =
        spaceCase(seed, seed % 2 == 0 ? overlapsForSeed(seed / 2)
                                      : restree_test::randomOverlaps(seed, 0.7, 0.5, true));
    for (std::size_t w = 0; w < example.assignments.size(); ++w) {
      // When nothingCanMark answers false for w, nothing more is checked for it.
      if (!example.space.nothingCanMark(example.assignments[w].data(), example.scores[w])) {
        ++something;
        continue;
      }
      ++nothing;
      for (std::size_t y = 0; y < example.assignments.size(); ++y) {
        // Only rivals scoring at least as much as w matter; w itself and lower scorers are
        // skipped.
        if (y == w || example.scores[y] < example.scores[w]) continue;
        // The assignment earlier in the list is passed first, so the direction of the relation
        // follows list order.
        EXPECT_FALSE(y < w ? assignmentsOverlap(*example.overlaps, example.assignments[y],
                                                example.assignments[w])
                           : assignmentsOverlap(*example.overlaps, example.assignments[w],
                                                example.assignments[y]));
      }
    }
  });
  EXPECT_GT(nothing, 100);
  EXPECT_GT(something, 100);
}

TEST(AssignmentSpace, PlacesAndTestsTheCandidatesOfABlankStageOncePerPair) {
  const auto overlaps = restree_test::randomOverlaps(3, 0.5, 0.5, false);
  const vxPliaAlignRunParams params = restree_test::paramsWithThreshold(0.0);
  AssignmentSpace space;
  // Stage 0 is searched with one candidate; the blank stage for instance 5 gets a placing function
  // that fails the test if it ever runs, because its candidates must come from placedCandidates
  // instead.
  space.add(rescombine::CandidateStage::searched(0, restree_test::mixedArrangement(), params,
                                                 {restree_test::fake(1, 0.5, overlaps)}));
  space.add(rescombine::CandidateStage::blank(5, restree_test::mixedArrangement(), params,
                                              [](const vx_ResTreeElem&) {
                                                ADD_FAILURE() << "placed by the stage";
                                                return rescombine::ResultHandle();
                                              }));
  space.formComponents();
  // The candidate of trie node n has id 1000 + n.
  space.placedCandidates([&](std::uint32_t node) {
    return restree_test::fake(1000 + static_cast<int>(node), 0.25, overlaps);
  });
  std::mt19937 rng(3);
  // Trie nodes 1 to 12 are asked about at stage 1, the blank one, and each answer must equal the
  // relation between the fake ids 1000 + n.
  std::uniform_int_distribution<std::uint32_t> node(1, 12);
  for (int question = 0; question < 400; ++question) {
    const std::uint32_t a = node(rng), b = node(rng);
    EXPECT_EQ(space.overlapsAt(1, a, b),
              overlaps->relation(1000 + static_cast<int>(a), 1000 + static_cast<int>(b)));
  }
  int pairs = 0;
  // Although 400 random questions repeat pairs, each recorded blank pair must have been tested
  // exactly once, and more than 100 distinct pairs must appear.
  for (const auto& [pair, calls] : overlaps->calls) {
    if (std::get<0>(pair) != "blank") continue;
    ++pairs;
    EXPECT_EQ(calls, 1) << std::get<1>(pair) << " " << std::get<2>(pair);
  }
  EXPECT_GT(pairs, 100);
}

}  // namespace
