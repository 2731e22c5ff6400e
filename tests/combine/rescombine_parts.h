// Random stages and plain references for the tests of vx_ResultCombiner's parts (combine/): every
// assignment listed in depth-first order and the pruning loop run over them pair by pair.
#ifndef PLIA_TESTS_COMBINE_RESCOMBINE_PARTS_H
#define PLIA_TESTS_COMBINE_RESCOMBINE_PARTS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../combine/assignmentspace.h"
#include "combine/restree_helpers.h"

namespace rescombine_test {

using restree_test::Overlaps;
using Row = std::vector<std::uint32_t>;

// Candidate c of stage s has id 100 s + c, so that an overlap relation over ids tells the
// candidates of each stage apart.
inline int candidateId(std::size_t stage, std::uint32_t candidate) {
  return static_cast<int>(100 * stage + candidate);
}

// The instances of restree_test::mixedArrangement() with a feature area.
inline const std::vector<long>& searchedInstances() {
  static const std::vector<long> instances = {0, 1, 2, 3, 4, 7};
  return instances;
}

// A space of 1 .. maxStages searched stages (distinct instances of mixedArrangement()) of
// 1 .. maxCandidates candidates each, scores on a grid of 1/8 (many exact ties), overlapping by
// `overlaps` over candidateId; components formed.
inline rescombine::AssignmentSpace randomSpace(std::mt19937& rng, int maxStages, int maxCandidates,
                                               const std::shared_ptr<Overlaps>& overlaps) {
  static const vxPliaAlignRunParams params = restree_test::paramsWithThreshold(0.0);
  std::vector<long> instances = searchedInstances();
  std::shuffle(instances.begin(), instances.end(), rng);
  const int stages = std::uniform_int_distribution<int>(1, maxStages)(rng);
  rescombine::AssignmentSpace space;
  for (int s = 0; s < stages; ++s) {
    std::vector<rescombine::ResultHandle> candidates;
    const int count = std::uniform_int_distribution<int>(1, maxCandidates)(rng);
    for (int candidate = 0; candidate < count; ++candidate)
      candidates.push_back(restree_test::fake(
          candidateId(static_cast<std::size_t>(s), static_cast<std::uint32_t>(candidate)),
          std::uniform_int_distribution<int>(0, 8)(rng) / 8.0, overlaps));
    space.add(rescombine::CandidateStage::searched(instances[static_cast<std::size_t>(s)],
                                                   restree_test::mixedArrangement(), params,
                                                   std::move(candidates)));
  }
  space.formComponents();
  return space;
}

// Overlap relations of every kind the combiner tells apart: random (asymmetric, some candidates
// not overlapping themselves), clusters (every component a clique), chains and mixed components
// (components that are no cliques).
inline std::shared_ptr<Overlaps> overlapsForSeed(unsigned seed) {
  switch (seed % 5) {
    case 0:
      return restree_test::clusterOverlaps(seed, 2 + static_cast<int>(seed % 3));
    case 1:
      return restree_test::chainOverlaps();
    case 2:
      return restree_test::componentOverlaps(seed, 2 + static_cast<int>(seed % 4));
    default:
      return restree_test::randomOverlaps(seed, 0.3, 0.8, seed % 2 == 0);
  }
}

// Every row of sizes[s] values at each stage, in depth-first order (the last stage counting
// fastest).
inline std::vector<Row> allRows(const std::vector<std::uint32_t>& sizes) {
  std::vector<Row> rows{Row(sizes.size(), 0)};
  for (std::size_t s = sizes.size(); s-- > 0;) {
    std::vector<Row> grown;
    for (const Row& r : rows)
      for (std::uint32_t v = 0; v < sizes[s]; ++v) {
        grown.push_back(r);
        grown.back()[s] = v;
      }
    rows.swap(grown);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The overlap of two assignments in the pruning's sense: at every stage the earlier one's
// candidate overlaps the later one's, by `overlaps` itself (no memo).
inline bool assignmentsOverlap(const Overlaps& overlaps, const Row& earlier, const Row& later) {
  for (std::size_t s = 0; s < earlier.size(); ++s)
    if (!overlaps.relation(candidateId(s, earlier[s]), candidateId(s, later[s]))) return false;
  return true;
}

// The pruning loop over `rows` (in depth-first order) scoring `scores`: for every pair i < j,
// both unmarked, that overlaps (pairOverlaps(i, j)), the lower is marked, of equal scores the
// earlier. True for a marked row.
inline std::vector<bool> literalPruning(
    const std::vector<double>& scores,
    const std::function<bool(std::size_t, std::size_t)>& pairOverlaps) {
  const std::size_t n = scores.size();
  std::vector<bool> marked(n, false);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      if (marked[i] || marked[j] || !pairOverlaps(i, j)) continue;
      if (scores[j] >= scores[i])
        marked[i] = true;
      else
        marked[j] = true;
    }
  return marked;
}

// Runs check(seed) for seeds 0 .. count - 1, each traced.
template <class Check>
void forSeeds(unsigned count, Check check) {
  for (unsigned seed = 0; seed < count; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    check(seed);
  }
}

// A random case: an overlap relation, a space over it (see randomSpace), every assignment in
// depth-first order with its score, and the generator, for more random choices.
struct SpaceCase {
  std::mt19937 rng;
  std::shared_ptr<Overlaps> overlaps;
  rescombine::AssignmentSpace space;
  std::vector<Row> assignments;
  std::vector<double> scores;
};

inline SpaceCase spaceCase(unsigned seed, std::shared_ptr<Overlaps> overlaps, int maxStages = 4,
                           int maxCandidates = 4) {
  SpaceCase example{std::mt19937(seed), std::move(overlaps), {}, {}, {}};
  example.space = randomSpace(example.rng, maxStages, maxCandidates, example.overlaps);
  example.assignments = allRows(example.space.sizes());
  for (const Row& a : example.assignments) example.scores.push_back(example.space.score(a.data()));
  return example;
}

// The marks of the pruning loop over every assignment of the case.
inline std::vector<bool> literalMarks(const SpaceCase& example) {
  return literalPruning(example.scores, [&example](std::size_t i, std::size_t j) {
    return assignmentsOverlap(*example.overlaps, example.assignments[i], example.assignments[j]);
  });
}

// Every class of the space (a component per stage), in depth-first order.
inline std::vector<Row> classesOf(const rescombine::AssignmentSpace& space) {
  std::vector<std::uint32_t> counts;
  for (std::size_t s = 0; s < space.width(); ++s)
    counts.push_back(static_cast<std::uint32_t>(space.stage(s).components.count()));
  return allRows(counts);
}

inline bool inClass(const rescombine::AssignmentSpace& space, const Row& cls, const Row& a) {
  for (std::size_t s = 0; s < space.width(); ++s)
    if (space.stage(s).components.componentOf[a[s]] != cls[s]) return false;
  return true;
}

// The groups of a class that is no class of cliques, each named by an assignment: its members at
// the stages whose component is no clique, the best member at the others.
inline std::vector<Row> groupsOf(const rescombine::AssignmentSpace& space, const Row& cls) {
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

inline bool inGroup(const rescombine::AssignmentSpace& space, const Row& cls, const Row& group,
                    const Row& a) {
  for (std::size_t s = 0; s < space.width(); ++s)
    if (!space.isCliqueAt(s, cls.data()) && a[s] != group[s]) return false;
  return true;
}

}  // namespace rescombine_test

#endif  // PLIA_TESTS_COMBINE_RESCOMBINE_PARTS_H
