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

// A class that is no class of cliques, with the marks of the literal pruning loop over all
// assignments (the class's own are its pruning on its own: no other class overlaps them).
struct ClassCase {
  const SpaceCase& example;
  Row cls;
  std::vector<bool> marked;

  bool literalSurvivor(const Row& a) const {
    const auto at = std::lower_bound(example.assignments.begin(), example.assignments.end(), a);
    return !marked[static_cast<std::size_t>(at - example.assignments.begin())];
  }
};

struct Outcome {
  int settledGroups = 0;
  bool stoppedEarly = false;
};

// Settles the groups of the class batch by batch (equal best scores together), best first, until
// one batch cannot be settled; checks every settled group against the literal loop.
Outcome settleAndCompare(AssignmentSpace& space, const ClassCase& target) {
  const std::vector<Row> groups = groupsOf(space, target.cls);
  std::vector<double> bests;
  for (const Row& g : groups) bests.push_back(space.score(g.data()));
  std::vector<double> order = bests;
  std::sort(order.rbegin(), order.rend());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  GroupedClass grouped;
  grouped.byGroup = true;
  Outcome outcome;
  std::set<Row> survivors;
  for (double best : order) {
    std::vector<std::uint32_t> batch;
    std::vector<const Row*> named;
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (bests[g] == best) {
        batch.insert(batch.end(), groups[g].begin(), groups[g].end());
        named.push_back(&groups[g]);
      }
    rescombine::SettledGroups settled;
    if (!grouped.settle(space, target.cls.data(), batch, best, settled)) {
      outcome.stoppedEarly = true;
      break;
    }
    EXPECT_EQ(settled.prunedWhole.size(), named.size());
    std::size_t kept = 0;
    for (std::size_t g = 0; g < named.size(); ++g) {
      Row keep;
      if (!settled.prunedWhole[g]) {
        keep.assign(&settled.survivors[kept * space.width()],
                    &settled.survivors[(kept + 1) * space.width()]);
        survivors.insert(keep);
        ++kept;
        EXPECT_TRUE(inGroup(space, target.cls, *named[g], keep));
        EXPECT_EQ(space.score(keep.data()), best);
      }
      // The group's assignments are all marked, but for its survivor.
      for (const Row& a : target.example.assignments) {
        if (inClass(space, target.cls, a) && inGroup(space, target.cls, *named[g], a)) {
          EXPECT_EQ(target.literalSurvivor(a), a == keep);
        }
      }
      ++outcome.settledGroups;
    }
    EXPECT_EQ(kept * space.width(), settled.survivors.size());
  }
  // An assignment other than the survivors said to be pruned with its group is.
  for (const Row& a : target.example.assignments)
    if (inClass(space, target.cls, a) && !survivors.count(a)) {
      EXPECT_FALSE(grouped.prunedBySurvivor(space, target.cls.data(), a.data()) &&
                   target.literalSurvivor(a));
    }
  return outcome;
}

TEST(GroupedClass, SettlesGroupsAsTheLiteralLoopPrunesTheirClass) {
  int settled = 0, classes = 0, stoppedEarly = 0;
  forSeeds(300, [&](unsigned seed) {
    SpaceCase example = spaceCase(seed, overlapsForSeed(seed), 4, 5);
    const std::vector<bool> marked = literalMarks(example);
    for (const Row& cls : classesOf(example.space)) {
      if (example.space.isClassOfCliques(cls.data())) continue;
      ++classes;
      const Outcome outcome = settleAndCompare(example.space, ClassCase{example, cls, marked});
      settled += outcome.settledGroups;
      stoppedEarly += outcome.stoppedEarly;
    }
  });
  // Many groups are settled, and not every class all the way.
  EXPECT_GT(classes, 200);
  EXPECT_GT(settled, 200);
  EXPECT_GT(stoppedEarly, 20);
  EXPECT_LT(stoppedEarly, classes);
}

}  // namespace
