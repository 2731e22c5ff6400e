/*
 * Checks LiteralTree against the independent reference builder in restree_reference. Random feeds
 * of searched and blank stages are handed partly at once through begin and the rest one by one
 * through add. The tree's leaves, and the order in which next returns them, must equal the
 * reference's leaves and its top-scoring order. The budget must count exactly the nodes added, and
 * must stop once a spend is refused.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../combine/literaltree.h"
#include "combine/restree_helpers.h"
#include "combine/restree_reference.h"

namespace {

using namespace restree_test;
using rescombine::CandidateStage;
using rescombine::ExaminationBudget;
using rescombine::LiteralTree;

// A feed over blankArrangement() (every instance weighs 1/4): searched instances of 1 .. 3
// candidates and blank ones placed from the branch above.
std::vector<Stage> randomFeed(std::mt19937& rng, const std::shared_ptr<Overlaps>& overlaps) {
  std::vector<Stage> stages;
  for (long instance = 0; instance < 4; ++instance) {
    // With probability 0.3 an instance becomes a blank stage. Its one candidate is placed from the
    // leaf above, with id 10 + idOf(leaf) and a term of idOf%3/2.0, so 0, 0.5 or 1.
    if (std::bernoulli_distribution(0.3)(rng)) {
      stages.push_back({instance, {}, [overlaps](const vx_ResTreeElem& leaf) {
                          return fake(10 + idOf(leaf), idOf(leaf) % 3 / 2.0, overlaps);
                        }});
      continue;
    }
    Stage st{instance, {}, nullptr};
    const int count = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int c = 0; c < count; ++c)
      st.candidates.push_back(fake(static_cast<int>(instance) * 4 + c,
                                   std::uniform_int_distribution<int>(0, 4)(rng) / 4.0, overlaps));
    stages.push_back(st);
  }
  return stages;
}

// The nodes the literal strategy adds for `stages`: the candidates under every leaf, or one
// placed candidate under each.
std::size_t nodesOf(const std::vector<Stage>& stages) {
  std::size_t leaves = 0, nodes = 0;
  for (const Stage& st : stages) {
    // A blank stage adds one node under each existing leaf without changing the leaf count. A
    // searched stage multiplies the leaves. Searched 2, blank, searched 3 gives 2 + 2 + 6 = 10
    // nodes.
    if (st.place) {
      nodes += leaves;
    } else {
      leaves = leaves == 0 ? st.candidates.size() : leaves * st.candidates.size();
      nodes += leaves;
    }
  }
  return nodes;
}

// Feeds `stages` to a literal tree: the first `before` as stages handed over at once (as the
// combiner does when it turns to the literal tree), the rest one by one.
void feed(LiteralTree& tree, const std::vector<Stage>& stages, std::size_t before,
          const vxPliaAlignRunParams& params) {
  std::vector<CandidateStage> handed;
  // The loop is bounded by both before and the stage count, since before may exceed the number of
  // stages.
  for (std::size_t k = 0; k < before && k < stages.size(); ++k)
    handed.push_back(
        stages[k].place
            ? CandidateStage::blank(stages[k].instance, blankArrangement(), params, stages[k].place)
            : CandidateStage::searched(stages[k].instance, blankArrangement(), params,
                                       stages[k].candidates));
  // begin is called even when nothing is handed over, which is what makes the tree active in the
  // test below.
  tree.begin(std::move(handed));
  for (std::size_t k = before; k < stages.size(); ++k)
    tree.add(stages[k].instance, stages[k].candidates,
             stages[k].place ? &stages[k].place : nullptr);
}

TEST(LiteralTree, BuildsAndRanksTheTreeTheIndependentStrategyBuilds) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto overlaps = randomOverlaps(seed, 0.3, 0.8, true);
    const std::vector<Stage> stages = randomFeed(rng, overlaps);
    // Thresholds cycle through 0, 0.25 and 0.5 by seed.
    const vxPliaAlignRunParams params = paramsWithThreshold((seed % 3) * 0.25);

    const Handle reference(new vx_ResTreeElem());
    restree_reference::buildTree(*reference, stages);
    const Handle root(new vx_ResTreeElem());
    ExaminationBudget budget(kVxResultCombinerLimit);
    LiteralTree tree(root, budget);
    EXPECT_FALSE(tree.active());
    feed(tree, stages, seed % 4, params);
    EXPECT_TRUE(tree.active());
    EXPECT_EQ(budget.examined(), nodesOf(stages));
    ASSERT_EQ(describe(root->listLeafs(), blankArrangement()),
              describe(reference->listLeafs(), blankArrangement()));

    std::vector<Handle> ranked;
    // next is called until it returns an empty handle.
    for (Handle leaf = tree.next(blankArrangement(), params); leaf;
         leaf = tree.next(blankArrangement(), params))
      ranked.push_back(leaf);
    EXPECT_EQ(describe(ranked, blankArrangement()),
              describe(restree_reference::topScoringLeafs(*reference, blankArrangement(), params),
                       blankArrangement()));
  }
}

TEST(LiteralTree, StopsAddingOnceTheBudgetRefuses) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::vector<Stage> stages = randomFeed(rng, noOverlaps());
    // Limits from 0 to 29 are small enough that many feeds exceed them.
    const std::size_t limit = seed % 30;
    const Handle root(new vx_ResTreeElem());
    ExaminationBudget budget(limit);
    LiteralTree tree(root, budget);
    feed(tree, stages, seed % 3, paramsWithThreshold(0.0));
    EXPECT_LE(budget.examined(), limit);
    // The budget stops exactly when the full tree would need more nodes than the limit.
    EXPECT_EQ(budget.stopped(), nodesOf(stages) > limit);
  }
}

}  // namespace
