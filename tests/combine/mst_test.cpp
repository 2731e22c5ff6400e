#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "models/model_helpers.h"
#include "platform/archive_helpers.h"
#include "vx_mst.h"

namespace {

using model_test::hexBytes;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Prim's search as written: every step scans outside nodes i and inside nodes j in increasing
// order, takes the first pair and replaces it only by a strictly cheaper one.
struct LiteralTree {
  std::vector<int> order, parent;
};
LiteralTree literalPrim(const std::vector<double>& d, int s) {
  const int n = static_cast<int>(std::sqrt(static_cast<double>(d.size())));
  LiteralTree t{std::vector<int>(n, 0), std::vector<int>(n, -1)};
  for (int i = 0; i < s; ++i) t.parent[i] = 0;
  for (int k = s; k < n; ++k) {
    int bi = 0, bj = 0;
    double bd = 0.0;
    bool first = true;
    for (int i = 0; i < n; ++i) {
      if (t.parent[i] >= 0) continue;
      for (int j = 0; j < n; ++j) {
        if (t.parent[j] < 0 || j == i) continue;
        const double c = d[static_cast<std::size_t>(i * n + j)];
        if (first || c < bd) {
          bi = i;
          bj = j;
          bd = c;
          first = false;
        }
      }
    }
    t.parent[bi] = bj;
    t.order[k] = bi;
  }
  return t;
}

void expectTree(const MST& t, const std::vector<int>& order, const std::vector<int>& parent) {
  ASSERT_EQ(t.size(), static_cast<int>(order.size()));
  for (int k = 0; k < t.size(); ++k) {
    EXPECT_EQ(t.order(k), order[static_cast<std::size_t>(k)]) << "order " << k;
    EXPECT_EQ(t.parent(k), parent[static_cast<std::size_t>(k)]) << "parent " << k;
  }
}

// Distances between points on a line.
std::vector<double> lineDistances(const std::vector<double>& x) {
  std::vector<double> d;
  for (double a : x)
    for (double b : x) d.push_back(std::abs(a - b));
  return d;
}

TEST(Mst, DefaultHasNoNodes) {
  const MST t;
  EXPECT_EQ(t.size(), 0);
  EXPECT_THROW(t.order(0), vxPliaAlignDefs::BadIndex);
}

struct PrimCase {
  const char* name;
  std::vector<double> distances;
  int seeds;
  std::vector<int> order, parent;
};

TEST(Mst, GrowsFromTheSeedsToTheNearestNode) {
  const PrimCase cases[] = {
      // Seed 0 at 0, then the nodes at 3, 1, 2: 1 joins (to 0), then 2 (to 1), then 3 (to 2).
      {"line", lineDistances({0, 3, 1, 2}), 1, {0, 2, 3, 1}, {0, 3, 0, 2}},
      // Without seeds node 0 joins first, attached to itself.
      {"no seeds", lineDistances({5, 1, 2}), 0, {0, 2, 1}, {0, 2, 0}},
      // Equal costs: the lower outside node, then the lower inside node.
      {"ties", lineDistances({0, 2, -1, 1}), 2, {0, 0, 2, 3}, {0, 0, 0, 0}},
      // All costs infinite: the first pair of each step, outside nodes in index order.
      {"infinite", std::vector<double>(9, kInf), 1, {0, 1, 2}, {0, 0, 0}},
      // The first pair's cost is not a number: it is taken all the same.
      {"first NaN", {0, kNaN, 1, kNaN, 0, 9, 1, 9, 0}, 1, {0, 1, 2}, {0, 0, 0}},
      // A NaN later never wins: node 2 (cost 1) before node 1 (NaN).
      {"later NaN", {0, 5, 1, 5, 0, kNaN, 1, kNaN, 0}, 1, {0, 2, 1}, {0, 0, 0}},
      // All nodes seeds, and more seeds than nodes.
      {"all seeds", lineDistances({0, 1}), 2, {0, 0}, {0, 0}},
      {"more seeds", lineDistances({0, 1}), 5, {0, 0}, {0, 0}},
      // Ten entries: three nodes, the tenth entry ignored.
      {"length 10", {0, 4, 1, 4, 0, 2, 1, 2, 0, -100}, 1, {0, 2, 1}, {0, 2, 0}},
      {"empty", {}, 0, {}, {}},
  };
  for (const PrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    MST t;
    t.compute(c.distances, c.seeds);
    expectTree(t, c.order, c.parent);
  }
}

TEST(Mst, MatchesTheLiteralSearchOnRandomMatrices) {
  std::mt19937 rng(7);
  const double values[] = {0.0, 1.0, 1.0, 2.0, 3.0, kInf, kNaN, -1.0};
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = trial % 10;
    std::vector<double> d(static_cast<std::size_t>(n * n) + static_cast<std::size_t>(trial % 3));
    for (double& v : d) v = values[rng() % 8];
    const int seeds = n == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n + 1));
    MST t;
    t.compute(d, seeds);
    const LiteralTree want = literalPrim(d, seeds);
    SCOPED_TRACE("trial " + std::to_string(trial));
    expectTree(t, want.order, want.parent);
  }
}

TEST(Mst, RefusesNegativeSeedsAndIndicesOutsideTheTree) {
  MST t;
  t.compute(lineDistances({0, 1, 2}), 1);
  EXPECT_THROW(t.compute(lineDistances({0, 1}), -1), vxPliaAlignDefs::BadParams);
  EXPECT_EQ(t.size(), 3);
  for (int bad : {-1, 3}) {
    EXPECT_THROW(t.order(bad), vxPliaAlignDefs::BadIndex);
    EXPECT_THROW(t.parent(bad), vxPliaAlignDefs::BadIndex);
  }
}

TEST(Mst, CopiesAndErase) {
  MST t;
  t.compute(lineDistances({0, 3, 1, 2}), 1);
  MST copy(t), assigned;
  assigned = t;
  EXPECT_EQ(copy, t);
  EXPECT_EQ(assigned, t);
  t.erase();
  EXPECT_EQ(t.size(), 0);
  EXPECT_NE(copy, t);
  expectTree(copy, {0, 2, 3, 1}, {0, 3, 0, 2});
}

// ---- archive ----

std::string bodyBytes(MST& t) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  t.dispatchSerialize(ar);
  return s.str();
}

void readInto(const std::string& bytes, MST& into) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  into.dispatchSerialize(ar);
}

MST readBody(const std::string& bytes) {
  MST t;
  readInto(bytes, t);
  return t;
}

TEST(Mst, ArchiveLayoutIsVersionCountAndPairs) {
  MST t;
  t.compute(lineDistances({0, 2, 1}), 1);  // order 0, 2, 1; parents 0, 2, 0
  const std::string body = hexBytes(
      "00 | 03 00 00 00 | 00 00 00 00  00 00 00 00 | 02 00 00 00  02 00 00 00 |"
      "01 00 00 00  00 00 00 00");
  EXPECT_EQ(bodyBytes(t), body);
  EXPECT_EQ(readBody(body), t);
  // Through a shared pointer: tag, registered name, body.
  EXPECT_EQ(handleArchiveBytes(vxPtrHandle<MST>(new MST(t))),
            hexBytes("01 | 03 00 00 00") + "MST" + body);
  const vxPtrHandle<MST> back = handleFromArchive<MST>(hexBytes("01 | 03 00 00 00") + "MST" + body);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);

  t.erase();
  EXPECT_EQ(bodyBytes(t), hexBytes("00 | 00 00 00 00"));
}

TEST(Mst, ReadingIgnoresTheVersionAndRefusesImpossibleTrees) {
  EXPECT_EQ(readBody(hexBytes("07 | 01 00 00 00 | 00 00 00 00  00 00 00 00")).size(), 1);
  MST kept;
  kept.compute(lineDistances({0, 1}), 1);
  const std::string bad[] = {
      "00 | ff ff ff ff",                             // negative count
      "00 | ff ff ff 7f | 00 00 00 00  00 00 00 00",  // more pairs than bytes
      "00 | 02 00 00 00 | 00 00 00 00  00 00 00 00",  // a pair missing
      "00 | 01 00 00 00 | 01 00 00 00  00 00 00 00",  // order entry outside the tree
      "00 | 01 00 00 00 | 00 00 00 00  fe ff ff ff",  // parent below -1
  };
  for (const std::string& b : bad) {
    MST t = kept;
    EXPECT_THROW(readInto(hexBytes(b), t), vxException) << b;
    EXPECT_EQ(t, kept) << b;
  }
  expectRobustLoading(
      bodyBytes(kept), [](const std::string& b) { readBody(b); }, 3, 200);
}

}  // namespace
