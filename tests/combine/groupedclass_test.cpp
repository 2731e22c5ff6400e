#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "../../combine/groupedclass.h"
#include "combine/rescombine_parts.h"

namespace {

using namespace rescombine_test;
using rescombine::AssignmentSpace;
using rescombine::GroupedClass;

std::vector<std::uint32_t> componentCounts(const AssignmentSpace& space) {
  std::vector<std::uint32_t> counts;
  for (std::size_t s = 0; s < space.width(); ++s)
    counts.push_back(static_cast<std::uint32_t>(space.stage(s).components.count()));
  return counts;
}

// A class that is no class of cliques: its assignments in depth-first order, their marks in the
// literal pruning loop (the class on its own: no other class overlaps it), and its groups (an
// assignment naming each: the best member at the clique stages).
struct ClassCase {
  Row cls;
  std::vector<Row> assignments;
  std::vector<bool> marked;
  std::vector<Row> groups;

  bool inGroup(const AssignmentSpace& space, const Row& group, const Row& a) const {
    for (std::size_t s = 0; s < space.width(); ++s)
      if (!space.isCliqueAt(s, cls.data()) && a[s] != group[s]) return false;
    return true;
  }
  bool literalSurvivor(const Row& a) const {
    const auto at = std::lower_bound(assignments.begin(), assignments.end(), a);
    return !marked[static_cast<std::size_t>(at - assignments.begin())];
  }
};

ClassCase classCase(AssignmentSpace& space, const Overlaps& overlaps, const Row& cls) {
  ClassCase c{cls, {}, {}, {}};
  for (const Row& a : allRows(space.sizes())) {
    Row found(space.width());
    space.classOf(a.data(), found.data());
    if (found == cls) c.assignments.push_back(a);
  }
  std::vector<double> scores;
  for (const Row& a : c.assignments) scores.push_back(space.score(a.data()));
  c.marked = literalPruning(scores, [&](std::size_t i, std::size_t j) {
    return assignmentsOverlap(overlaps, c.assignments[i], c.assignments[j]);
  });
  std::vector<std::uint32_t> units;
  for (std::size_t s = 0; s < space.width(); ++s)
    units.push_back(space.isCliqueAt(s, cls.data())
                        ? 1u
                        : static_cast<std::uint32_t>(space.membersByTerm(s, cls.data()).size()));
  for (const Row& ranks : allRows(units)) {
    Row g(space.width());
    space.classMember(cls.data(), ranks.data(), g.data());
    c.groups.push_back(g);
  }
  return c;
}

struct Outcome {
  int settledGroups = 0;
  bool stoppedEarly = false;
};

// Settles the groups of the class batch by batch (equal best scores together), best first, until
// one batch cannot be settled; checks every settled group against the literal loop.
Outcome settleAndCompare(AssignmentSpace& space, const ClassCase& c) {
  GroupedClass grouped;
  grouped.byGroup = true;
  std::vector<double> bests;
  for (const Row& g : c.groups) bests.push_back(space.score(g.data()));
  std::vector<double> order = bests;
  std::sort(order.rbegin(), order.rend());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  Outcome outcome;
  std::set<Row> survivors;
  for (double best : order) {
    std::vector<std::uint32_t> batch;
    std::vector<const Row*> named;
    for (std::size_t g = 0; g < c.groups.size(); ++g)
      if (bests[g] == best) {
        batch.insert(batch.end(), c.groups[g].begin(), c.groups[g].end());
        named.push_back(&c.groups[g]);
      }
    rescombine::SettledGroups settled;
    if (!grouped.settle(space, c.cls.data(), batch, best, settled)) {
      outcome.stoppedEarly = true;
      break;
    }
    EXPECT_EQ(settled.prunedWhole.size(), named.size());
    std::size_t kept = 0;
    for (std::size_t g = 0; g < named.size(); ++g) {
      const Row* survivor = nullptr;
      Row keep;
      if (!settled.prunedWhole[g]) {
        keep.assign(&settled.survivors[kept * space.width()],
                    &settled.survivors[(kept + 1) * space.width()]);
        survivor = &keep;
        survivors.insert(keep);
        ++kept;
        EXPECT_TRUE(c.inGroup(space, *named[g], keep));
        EXPECT_EQ(space.score(keep.data()), best);
      }
      // The group's assignments are all marked, but for its survivor.
      for (const Row& a : c.assignments) {
        if (c.inGroup(space, *named[g], a)) {
          EXPECT_EQ(c.literalSurvivor(a), survivor && a == *survivor);
        }
      }
      ++outcome.settledGroups;
    }
    EXPECT_EQ(kept * space.width(), settled.survivors.size());
  }
  // An assignment other than the survivors said to be pruned with its group is.
  for (const Row& a : c.assignments)
    if (!survivors.count(a)) {
      EXPECT_FALSE(grouped.prunedBySurvivor(space, c.cls.data(), a.data()) && c.literalSurvivor(a));
    }
  return outcome;
}

TEST(GroupedClass, SettlesGroupsAsTheLiteralLoopPrunesTheirClass) {
  int settled = 0, classes = 0, stoppedEarly = 0;
  for (unsigned seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto overlaps = overlapsForSeed(seed);
    AssignmentSpace space = randomSpace(rng, 4, 5, overlaps);
    for (const Row& cls : allRows(componentCounts(space))) {
      if (space.isClassOfCliques(cls.data())) continue;
      ++classes;
      const Outcome outcome = settleAndCompare(space, classCase(space, *overlaps, cls));
      settled += outcome.settledGroups;
      stoppedEarly += outcome.stoppedEarly;
    }
  }
  // Many groups are settled, and not every class all the way.
  EXPECT_GT(classes, 200);
  EXPECT_GT(settled, 200);
  EXPECT_GT(stoppedEarly, 20);
  EXPECT_LT(stoppedEarly, classes);
}

}  // namespace
