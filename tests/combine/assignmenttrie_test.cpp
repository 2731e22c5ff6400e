/*
 * Checks rescombine::AssignmentTrie against a std::map holding the same rows. find, insert,
 * setLeaf and the per-node accessors are compared with direct lookups. forEachPartner's
 * depth-first walk is compared with an ordered scan of the stored rows under the same memoised
 * pass answers. Each case takes its width, value range and row count from the seed, so both small
 * and large tries occur.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "../../combine/assignmenttrie.h"
#include "combine/rescombine_parts.h"

namespace {

using rescombine::AssignmentTrie;
using rescombine::kNone;
using Row = std::vector<std::uint32_t>;

Row randomRow(std::mt19937& rng, std::size_t width, std::uint32_t values) {
  Row r(width);
  // Each stage value is uniform in 0 .. values - 1; callers pass values of at least 2.
  for (std::uint32_t& v : r) v = std::uniform_int_distribution<std::uint32_t>(0, values - 1)(rng);
  return r;
}

// A trie of random rows, some holding a leaf (its number among the stored rows), and the same
// rows with their leaves as a plain list.
struct Stored {
  AssignmentTrie trie;
  std::map<Row, std::uint32_t> leaves;
};

Stored randomTrie(std::mt19937& rng, std::size_t width, std::uint32_t values, int rows) {
  Stored out{AssignmentTrie(width), {}};
  for (int k = 0; k < rows; ++k) {
    const Row r = randomRow(rng, width, values);
    const std::uint32_t node = out.trie.insert(r.data());
    // Inserting again finds the same node.
    EXPECT_EQ(out.trie.insert(r.data()), node);
    // Every fourth row, and any row that already has a leaf, is left without one, so the trie
    // holds nodes without leaves that find must not report; leaf numbers are dense from 0 in the
    // order they are set.
    if (k % 4 == 3 || out.leaves.count(r)) continue;
    const auto leaf = static_cast<std::uint32_t>(out.leaves.size());
    out.trie.setLeaf(node, leaf);
    out.leaves[r] = leaf;
  }
  return out;
}

// A trie of 1 + seed % maxRows rows of 1 + seed % 4 stages of values below 2 + seed % maxValues;
// rows asked about are drawn alike.
struct TrieCase {
  std::mt19937 rng;
  std::size_t width;
  std::uint32_t values;
  Stored stored;

  Row row() { return randomRow(rng, width, values); }
};

TrieCase trieCase(unsigned seed, unsigned maxValues, unsigned maxRows) {
  std::mt19937 rng(seed);
  const std::size_t width = 1 + seed % 4;
  const std::uint32_t values = 2 + seed % maxValues;
  Stored stored = randomTrie(rng, width, values, 1 + static_cast<int>(seed % maxRows));
  // rng is copied after the trie is built, so the questions continue the same random stream.
  return TrieCase{rng, width, values, std::move(stored)};
}

TEST(AssignmentTrie, FindsWhatALinearScanFindsAndKnowsEachNodesBranch) {
  rescombine_test::forSeeds(200, [](unsigned seed) {
    TrieCase example = trieCase(seed, 4, 30);
    const Stored& stored = example.stored;
    const std::size_t width = example.width;
    for (int question = 0; question < 40; ++question) {
      const Row r = example.row();
      const auto it = stored.leaves.find(r);
      // find must give the stored leaf number, or kNone for rows never given a leaf, including
      // rows inserted without one.
      EXPECT_EQ(stored.trie.find(r.data()), it == stored.leaves.end() ? kNone : it->second);
    }
    for (const auto& [r, leaf] : stored.leaves) {
      Row nodes(width, 0);
      // insert needs a non-const trie, so it runs on a copy; for a stored row it only finds the
      // existing node.
      AssignmentTrie trie = stored.trie;
      const std::uint32_t node = trie.insert(r.data());
      EXPECT_EQ(trie.leaf(node), leaf);
      trie.branch(node, nodes.data());
      for (std::size_t s = 0; s < width; ++s) {
        EXPECT_EQ(trie.value(nodes[s]), r[s]);
        EXPECT_EQ(trie.depth(nodes[s]), s + 1);
        // Node 0 is the root, so the first stage's node has parent 0 and depths count from 1.
        EXPECT_EQ(trie.parent(nodes[s]), s == 0 ? 0u : nodes[s - 1]);
      }
    }
  });
}

TEST(AssignmentTrie, WalksPartnersInDepthFirstOrderAsALinearScanFindsThem) {
  rescombine_test::forSeeds(300, [](unsigned seed) {
    TrieCase example = trieCase(seed, 3, 40);
    const Stored& stored = example.stored;
    const std::size_t width = example.width;
    std::mt19937& rng = example.rng;
    // Whether a branch may pass a node: a random answer per (stage, its value, x's value,
    // relation).
    std::map<std::tuple<std::size_t, std::uint32_t, std::uint32_t, int>, bool> passes;
    std::bernoulli_distribution pass(0.75);
    auto edgeAnswer = [&](std::size_t s, std::uint32_t value, std::uint32_t own, int relation) {
      const auto key = std::make_tuple(s, value, own, relation);
      // Each key gets one random answer that is then kept, so the walk and the scan see the same
      // decisions however often a key is asked.
      if (!passes.count(key)) passes[key] = pass(rng);
      return passes[key];
    };
    for (int question = 0; question < 10; ++question) {
      const Row x = example.row();
      // Every third question stops after two leaves, which checks that a false return from the
      // leaf callback ends the walk.
      const std::size_t stopAfter = question % 3 == 0 ? 2 : 1000;
      std::vector<std::pair<std::uint32_t, bool>> walked;
      stored.trie.forEachPartner(
          x.data(),
          [&](std::size_t s, std::uint32_t node, int relation) {
            return edgeAnswer(s, stored.trie.value(node), x[s], relation);
          },
          [&](std::uint32_t leaf, bool earlier) {
            walked.emplace_back(leaf, earlier);
            return walked.size() < stopAfter;
          });
      // The stored rows in order, each passing when every stage passes with the relation of its
      // prefix to x's.
      std::vector<std::pair<std::uint32_t, bool>> scanned;
      for (const auto& [y, leaf] : stored.leaves) {
        // x is never its own partner, and once stopAfter leaves are taken the rest are skipped to
        // match the stopped walk.
        if (y == x || scanned.size() == stopAfter) continue;
        bool passed = true;
        for (std::size_t s = 0; s < width; ++s) {
          const Row yPrefix(y.begin(), y.begin() + static_cast<long>(s + 1));
          const Row xPrefix(x.begin(), x.begin() + static_cast<long>(s + 1));
          // For example y = (1, 0) and x = (1, 2) give relation 0 at stage 0 and -1 at stage 1.
          const int relation = yPrefix < xPrefix ? -1 : yPrefix > xPrefix ? 1 : 0;
          passed = passed && edgeAnswer(s, y[s], x[s], relation);
        }
        // The flag marks rows that sort before x, which the walk reports as earlier.
        if (passed) scanned.emplace_back(leaf, y < x);
      }
      EXPECT_EQ(walked, scanned);
    }
  });
}

}  // namespace
