/*
 * Compares findOverlapComponents with a brute-force construction on random ordered overlap tables.
 * A second test checks that a list longer than kClassCandidates becomes one non-clique component
 * without the overlap test ever being called. A third checks the fixed shape of blankComponent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "../../combine/overlapcomponents.h"

namespace {

using rescombine::OverlapComponents;

struct Table {
  // The relation is ordered and need not be symmetric, and the diagonal is random too.
  std::vector<std::vector<bool>> overlaps;  // [a][b]: a overlaps b
  std::vector<double> terms;
};

// k candidates, ordered pairs overlapping with the given density, each candidate itself with
// `self`; terms on a grid of 1/4 (ties).
Table randomTable(std::mt19937& rng, std::size_t k, double density, double self) {
  std::bernoulli_distribution pair(density), own(self);
  Table t;
  t.overlaps.assign(k, std::vector<bool>(k, false));
  for (std::size_t a = 0; a < k; ++a)
    for (std::size_t b = 0; b < k; ++b) t.overlaps[a][b] = a == b ? own(rng) : pair(rng);
  for (std::size_t c = 0; c < k; ++c)
    t.terms.push_back(std::uniform_int_distribution<int>(0, 4)(rng) / 4.0);
  return t;
}

// The components as the combiner should find them, by brute force: reachability over the pairs
// that overlap either way (closed by Floyd–Warshall), cliques by every ordered pair, the
// components ordered by best term then first member, members by term then index.
OverlapComponents bruteForce(const Table& t) {
  const std::size_t k = t.terms.size();
  std::vector<std::vector<bool>> reach(k, std::vector<bool>(k));
  // Components join candidates that overlap in either direction, so reachability starts from the
  // symmetric closure plus each candidate itself.
  for (std::size_t a = 0; a < k; ++a)
    for (std::size_t b = 0; b < k; ++b)
      reach[a][b] = a == b || t.overlaps[a][b] || t.overlaps[b][a];
  // via must be the outer loop for the closure to be complete.
  for (std::size_t via = 0; via < k; ++via)
    for (std::size_t a = 0; a < k; ++a)
      for (std::size_t b = 0; b < k; ++b)
        reach[a][b] = reach[a][b] || (reach[a][via] && reach[via][b]);
  std::vector<std::vector<std::uint32_t>> found;
  std::vector<bool> placed(k, false);
  // Each component starts at its lowest unplaced member and collects the rest in ascending order,
  // so members are sorted and components are numbered by first member.
  for (std::size_t a = 0; a < k; ++a) {
    if (placed[a]) continue;
    found.emplace_back();
    for (std::size_t b = a; b < k; ++b)
      if (reach[a][b]) {
        found.back().push_back(static_cast<std::uint32_t>(b));
        placed[b] = true;
      }
  }
  auto best = [&t](const std::vector<std::uint32_t>& members) {
    double b = t.terms[members[0]];
    for (std::uint32_t c : members) b = std::max(b, t.terms[c]);
    return b;
  };
  // A stable sort keeps first-member order among equal best terms: {0, 2} and {1}, both with best
  // 0.5, stay in that order.
  std::stable_sort(found.begin(), found.end(),
                   [&](const auto& x, const auto& y) { return best(x) > best(y); });
  OverlapComponents out;
  out.componentOf.assign(k, 0);
  for (std::size_t r = 0; r < found.size(); ++r) {
    std::vector<std::uint32_t> byTerm = found[r];
    // Terms are sorted descending, with ties broken by lower index.
    std::sort(byTerm.begin(), byTerm.end(), [&t](std::uint32_t a, std::uint32_t b) {
      return t.terms[a] != t.terms[b] ? t.terms[a] > t.terms[b] : a < b;
    });
    bool clique = true;
    // A clique needs every ordered pair within the component to overlap, self-pairs included.
    for (std::uint32_t a : found[r])
      for (std::uint32_t b : found[r]) clique = clique && t.overlaps[a][b];
    for (std::uint32_t c : found[r]) out.componentOf[c] = static_cast<std::uint32_t>(r);
    out.members.push_back(found[r]);
    out.membersByTerm.push_back(byTerm);
    out.bestTerm.push_back(best(found[r]));
    out.clique.push_back(clique ? 1 : 0);
  }
  return out;
}

void expectSame(const OverlapComponents& got, const OverlapComponents& want) {
  EXPECT_EQ(got.members, want.members);
  EXPECT_EQ(got.membersByTerm, want.membersByTerm);
  EXPECT_EQ(got.bestTerm, want.bestTerm);
  EXPECT_EQ(got.clique, want.clique);
  EXPECT_EQ(got.componentOf, want.componentOf);
  EXPECT_EQ(got.count(), want.members.size());
}

TEST(OverlapComponents, MatchABruteForceClosureOverRandomTables) {
  const double densities[] = {0.0, 0.05, 0.2, 0.6, 1.0};
  int cliques = 0, others = 0;
  for (unsigned seed = 0; seed < 400; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Sizes run from 1 to kClassCandidates.
    const std::size_t k = 1 + seed % rescombine::kClassCandidates;
    // Every third seed makes every candidate overlap itself, which lets dense tables form cliques.
    const Table t = randomTable(rng, k, densities[seed % 5], seed % 3 == 0 ? 1.0 : 0.8);
    const OverlapComponents got = rescombine::findOverlapComponents(
        t.terms, [&t](std::uint32_t a, std::uint32_t b) { return t.overlaps[a][b]; });
    expectSame(got, bruteForce(t));
    for (std::uint8_t c : got.clique) (c ? cliques : others)++;
  }
  // Both kinds of component occur.
  EXPECT_GT(cliques, 100);
  EXPECT_GT(others, 100);
}

TEST(OverlapComponents, ListsLongerThanTheClassLimitAreOneComponentWithoutTests) {
  std::mt19937 rng(7);
  for (std::size_t k : {static_cast<std::size_t>(rescombine::kClassCandidates) + 1,
                        static_cast<std::size_t>(2 * rescombine::kClassCandidates)}) {
    // Full density with self-overlap would make the brute force report a clique.
    const Table t = randomTable(rng, k, 1.0, 1.0);
    int tests = 0;
    const OverlapComponents got =
        rescombine::findOverlapComponents(t.terms, [&tests](std::uint32_t, std::uint32_t) {
          ++tests;
          return true;
        });
    // The overlap callback is never called for lists beyond the limit.
    EXPECT_EQ(tests, 0);
    // Every candidate overlaps every one, yet the component is taken as no clique.
    OverlapComponents want = bruteForce(t);
    want.clique = {0};
    expectSame(got, want);
  }
}

TEST(OverlapComponents, ABlankInstanceHasOneCandidateInOneComponentThatIsNoClique) {
  // A blank instance gives one component holding candidate 0, with best term 0 and no clique.
  const OverlapComponents blank = rescombine::blankComponent();
  EXPECT_EQ(blank.members, (std::vector<std::vector<std::uint32_t>>{{0}}));
  EXPECT_EQ(blank.membersByTerm, blank.members);
  EXPECT_EQ(blank.bestTerm, std::vector<double>{0.0});
  EXPECT_EQ(blank.clique, std::vector<std::uint8_t>{0});
  EXPECT_EQ(blank.componentOf, std::vector<std::uint32_t>{0});
}

}  // namespace
