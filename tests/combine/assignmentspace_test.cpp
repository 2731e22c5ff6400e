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

// The space's rows of one kind: its assignments, and its classes (a component per stage).
std::vector<std::uint32_t> componentCounts(const AssignmentSpace& space) {
  std::vector<std::uint32_t> counts;
  for (std::size_t s = 0; s < space.width(); ++s)
    counts.push_back(static_cast<std::uint32_t>(space.stage(s).components.count()));
  return counts;
}

bool inClass(const AssignmentSpace& space, const Row& cls, const Row& assignment) {
  for (std::size_t s = 0; s < space.width(); ++s)
    if (space.stage(s).components.componentOf[assignment[s]] != cls[s]) return false;
  return true;
}

// The groups of a class: its members at the stages whose component is no clique, the best member
// at the others.
std::vector<Row> groupsOf(const AssignmentSpace& space, const Row& cls) {
  std::vector<std::uint32_t> units;
  for (std::size_t s = 0; s < space.width(); ++s)
    units.push_back(space.isCliqueAt(s, cls.data())
                        ? 1u
                        : static_cast<std::uint32_t>(space.membersByTerm(s, cls.data()).size()));
  std::vector<Row> groups;
  for (const Row& ranks : allRows(units)) {
    Row g(space.width());
    space.classMember(cls.data(), ranks.data(), g.data());
    groups.push_back(g);
  }
  return groups;
}

bool inGroup(const AssignmentSpace& space, const Row& cls, const Row& group, const Row& a) {
  for (std::size_t s = 0; s < space.width(); ++s)
    if (!space.isCliqueAt(s, cls.data()) && a[s] != group[s]) return false;
  return true;
}

// Of `rows` (depth-first order), the last scoring exactly `best`.
Row lastScoring(const AssignmentSpace& space, const std::vector<Row>& rows, double best) {
  Row last;
  for (const Row& r : rows)
    if (space.score(r.data()) == best) last = r;
  return last;
}

TEST(AssignmentSpace, ScoresAnAssignmentAsTheTreeScoresItsPath) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    AssignmentSpace space = randomSpace(rng, 5, 4, overlapsForSeed(seed));
    for (const Row& a : allRows(space.sizes())) {
      const vxPtrHandle<vx_ResTreeElem> root(new vx_ResTreeElem());
      vxPtrHandle<vx_ResTreeElem> node = root;
      for (std::size_t s = 0; s < space.width(); ++s)
        node = node->addChild(space.stage(s).instance, space.stage(s).candidates[a[s]]);
      ASSERT_EQ(space.score(a.data()), node->scoreLeafPath(restree_test::mixedArrangement()))
          << "seed " << seed;
    }
  }
}

TEST(AssignmentSpace, ClassesScoreAndKeepWhatTheirAssignmentsDo) {
  int ofCliques = 0, others = 0;
  for (unsigned seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto overlaps = overlapsForSeed(seed);
    AssignmentSpace space = randomSpace(rng, 4, 4, overlaps);
    const std::vector<Row> assignments = allRows(space.sizes());
    for (const Row& cls : allRows(componentCounts(space))) {
      std::vector<Row> members;
      double best = -1.0;
      for (const Row& a : assignments) {
        if (!inClass(space, cls, a)) continue;
        members.push_back(a);
        best = std::max(best, space.score(a.data()));
        Row found(space.width());
        space.classOf(a.data(), found.data());
        EXPECT_EQ(found, cls);
      }
      ASSERT_FALSE(members.empty());
      EXPECT_EQ(space.classScore(cls.data()), best);
      // A class of cliques is one whose any two assignments overlap, both ways round.
      bool allOverlap = true;
      for (const Row& a : members)
        for (const Row& b : members) allOverlap = allOverlap && assignmentsOverlap(*overlaps, a, b);
      const bool cliques = space.isClassOfCliques(cls.data());
      EXPECT_EQ(cliques, allOverlap);
      (cliques ? ofCliques : others)++;
      Row survivor(space.width());
      space.survivor(cls.data(), nullptr, best, survivor.data());
      EXPECT_EQ(survivor, lastScoring(space, members, best));
    }
  }
  EXPECT_GT(ofCliques, 50);
  EXPECT_GT(others, 50);
}

TEST(AssignmentSpace, GroupsOverlapExactlyWhenEveryPairOfTheirAssignmentsDoes) {
  int overlapping = 0, apart = 0;
  for (unsigned seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto overlaps = overlapsForSeed(seed);
    AssignmentSpace space = randomSpace(rng, 4, 4, overlaps);
    const std::vector<Row> assignments = allRows(space.sizes());
    for (const Row& cls : allRows(componentCounts(space))) {
      if (space.isClassOfCliques(cls.data())) continue;
      const std::vector<Row> groups = groupsOf(space, cls);
      std::vector<std::vector<Row>> members(groups.size());
      for (std::size_t g = 0; g < groups.size(); ++g)
        for (const Row& a : assignments)
          if (inClass(space, cls, a) && inGroup(space, cls, groups[g], a)) members[g].push_back(a);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        // The group's row takes its best assignment's score; the survivor is the last of those.
        const double best = space.score(groups[g].data());
        for (const Row& a : members[g]) EXPECT_LE(space.score(a.data()), best);
        Row survivor(space.width());
        space.survivor(cls.data(), groups[g].data(), best, survivor.data());
        EXPECT_EQ(survivor, lastScoring(space, members[g], best));
        for (std::size_t h = 0; h < groups.size(); ++h) {
          bool all = true;
          for (const Row& a : members[g])
            for (const Row& b : members[h]) all = all && assignmentsOverlap(*overlaps, a, b);
          EXPECT_EQ(space.groupOverlaps(cls.data(), groups[g].data(), groups[h].data()), all);
          (all ? overlapping : apart)++;
        }
      }
    }
  }
  EXPECT_GT(overlapping, 50);
  EXPECT_GT(apart, 50);
}

TEST(AssignmentSpace, NothingCanMarkOnlyWhenNoOverlappingAssignmentScoresAsMuch) {
  int nothing = 0, something = 0;
  for (unsigned seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Besides the usual relations, dense symmetric ones where half the candidates do not overlap
    // themselves: an overlapping assignment must then differ from w where w's does not.
    const auto overlaps = seed % 2 == 0 ? overlapsForSeed(seed / 2)
                                        : restree_test::randomOverlaps(seed, 0.7, 0.5, true);
    AssignmentSpace space = randomSpace(rng, 4, 4, overlaps);
    const std::vector<Row> assignments = allRows(space.sizes());
    for (const Row& w : assignments) {
      const double wScore = space.score(w.data());
      if (!space.nothingCanMark(w.data(), wScore)) {
        ++something;
        continue;
      }
      ++nothing;
      for (const Row& y : assignments) {
        if (y == w || space.score(y.data()) < wScore) continue;
        EXPECT_FALSE(y < w ? assignmentsOverlap(*overlaps, y, w)
                           : assignmentsOverlap(*overlaps, w, y));
      }
    }
  }
  EXPECT_GT(nothing, 100);
  EXPECT_GT(something, 100);
}

TEST(AssignmentSpace, PlacesAndTestsTheCandidatesOfABlankStageOncePerPair) {
  const auto overlaps = restree_test::randomOverlaps(3, 0.5, 0.5, false);
  const vxPliaAlignRunParams params = restree_test::paramsWithThreshold(0.0);
  AssignmentSpace space;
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
  std::uniform_int_distribution<std::uint32_t> node(1, 12);
  for (int question = 0; question < 400; ++question) {
    const std::uint32_t a = node(rng), b = node(rng);
    EXPECT_EQ(space.overlapsAt(1, a, b),
              overlaps->relation(1000 + static_cast<int>(a), 1000 + static_cast<int>(b)));
  }
  int pairs = 0;
  for (const auto& [pair, calls] : overlaps->calls) {
    if (std::get<0>(pair) != "blank") continue;
    ++pairs;
    EXPECT_EQ(calls, 1) << std::get<1>(pair) << " " << std::get<2>(pair);
  }
  EXPECT_GT(pairs, 100);
}

}  // namespace
