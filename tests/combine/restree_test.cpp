/*
 * Exercises the result tree of vx_restree.h: building nodes with addChild and addChildren, child
 * access, depth-first leaf listing, searchLeafPath, copying, path scores, refusals,
 * deleteLeafPath, and pruning plus ranking through topScoringLeafs. Candidates come from fake(id,
 * score, overlaps): idOf reads the id back and scoreElem returns the score. The overlaps object
 * shared by all fakes of one tree decides which candidates overlap. Path scores are weighed by
 * A()'s fractions, noted beside it. The last test grows identical random trees and checks the
 * tree's own pruning and ranking against restree_reference's literal pair-by-pair algorithm.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "combine/restree_helpers.h"
#include "combine/restree_reference.h"
#include "vx_restree.h"

namespace {

using namespace restree_test;

// Every path score below uses this arrangement's per-instance fractions; instance 5 counts with
// weight 0, as the path-score test shows, while instances -1, 8 and 100 are refused.
const vxPliaArrangement& A() { return mixedArrangement(); }
constexpr double kEighth = 0.125;  // the fraction of instances 0, 1, 3, 4 of A()
constexpr double kQuarter = 0.25;  // instances 2, 7

// A root is a default node held by a handle: instance -1, no candidate and no parent; root() works
// only for nodes that a handle owns.
Handle newRoot() { return Handle(new vx_ResTreeElem()); }

// ---- building, access, listing ----

TEST(ResTree, EmptyRootHasNoLeavesAndRanksNothing) {
  const Handle root = newRoot();
  EXPECT_TRUE(root->listLeafs().empty());
  EXPECT_EQ(root->subModelIndex(), -1);
  EXPECT_FALSE(root->result());
  EXPECT_FALSE(root->parent());
  EXPECT_EQ(root->root().get(), root.get());
  EXPECT_EQ(root->scoreLeafPath(A()), 0.0);
  // Nothing is returned even at threshold 0, since a leaf must score strictly above the threshold
  // and a bare root has no leaves.
  EXPECT_TRUE(root->topScoringLeafs(A(), paramsWithThreshold(0.0)).empty());
}

TEST(ResTree, OneChildIsTheOnlyLeafScoredByItsFraction) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  // Instance 2 weighs 1/4, so the single leaf scores 0.75 × 0.25 = 0.1875; scoreElem gives the
  // candidate's own 0.75 for argument 123.
  const Handle child = root->addChild(2, fake(1, 0.75, ov));
  const std::vector<Handle> leaves = root->listLeafs();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].get(), child.get());
  // The leaf's own listing is the handle its parent holds.
  EXPECT_EQ(child->listLeafs()[0].get(), root->child(0).get());
  const vx_ResTreeElem& constChild = *child;
  // The non-const parent() is compared with a raw pointer, while the const one is read through
  // get().
  EXPECT_EQ(child->parent(), root.get());
  EXPECT_EQ(constChild.parent().get(), root.get());
  EXPECT_EQ(child->root().get(), root.get());
  EXPECT_EQ(child->scoreElem(123), 0.75);
  EXPECT_EQ(child->scoreLeafPath(A()), 0.75 * kQuarter);
}

TEST(ResTree, AddChildrenKeepsOrderAndRefusesListsOfDifferentLengths) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  // With one instance for all, every candidate gets it; the returned handles are the new children
  // in candidate order.
  const std::vector<Handle> added = root->addChildren(3, {fake(1, 0.1, ov), fake(2, 0.2, ov)});
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(root->child(1).get(), added[1].get());
  EXPECT_EQ(idOf(*root->child(1)), 2);

  const Handle other = newRoot();
  // The form taking one instance per candidate returns false and adds nothing when the lists
  // differ in length (three instances, two candidates); two empty lists succeed.
  EXPECT_FALSE(
      other->addChildren(std::vector<long>{0, 1, 2}, {fake(1, 0.1, ov), fake(2, 0.2, ov)}));
  EXPECT_EQ(other->numChildren(), 0);
  EXPECT_TRUE(other->addChildren(std::vector<long>{}, {}));
  EXPECT_TRUE(other->addChildren(std::vector<long>{4, 0}, {fake(1, 0.1, ov), fake(2, 0.2, ov)}));
  EXPECT_EQ(other->child(0)->subModelIndex(), 4);
  EXPECT_EQ(other->child(1)->subModelIndex(), 0);
}

TEST(ResTree, ChildOutsideTheListIsRefused) {
  const Handle root = newRoot();
  root->addChild(0, fake(1, 0.5, noOverlaps()));
  // With one child, index 1 is already past the end, as are -1 and 5.
  for (long i : {-1L, 1L, 5L}) EXPECT_THROW(root->child(i), vxPliaAlignDefs::BadIndex) << i;
}

TEST(ResTree, ListsLeavesDepthFirstInChildOrder) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  // Shape: the root has children 1, 2 (both instance 0) and 7; 1 has leaves 3 and 4, and 2 leads
  // through 5 to leaf 6. Inner nodes 1, 2 and 5 are never listed, giving 3, 4, 6, 7.
  const std::vector<Handle> first = root->addChildren(0, {fake(1, 0.1, ov), fake(2, 0.1, ov)});
  first[0]->addChildren(1, {fake(3, 0.1, ov), fake(4, 0.1, ov)});
  const Handle deep = first[1]->addChild(1, fake(5, 0.1, ov));
  deep->addChild(2, fake(6, 0.1, ov));
  root->addChild(3, fake(7, 0.1, ov));
  std::vector<int> ids;
  for (const Handle& l : root->listLeafs()) ids.push_back(idOf(*l));
  EXPECT_EQ(ids, (std::vector<int>{3, 4, 6, 7}));
  ids.clear();
  for (const Handle& l : first[1]->listLeafs()) ids.push_back(idOf(*l));
  EXPECT_EQ(ids, (std::vector<int>{6}));
}

TEST(ResTree, SearchLeafPathFindsTheNearestNodeOfAnInstanceAndTheRootForMinusOne) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  // Chain root → a (4) → b (2) → c (4): the search starts at the node itself and walks up, so c
  // finds itself for 4 while b finds a, and -1 always reaches the root.
  const Handle a = root->addChild(4, fake(1, 0.1, ov));
  const Handle b = a->addChild(2, fake(2, 0.1, ov));
  const Handle c = b->addChild(4, fake(3, 0.1, ov));
  for (const Handle& n : {root, a, b, c}) EXPECT_EQ(n->searchLeafPath(-1), root.get());
  EXPECT_EQ(c->searchLeafPath(4), c.get());
  EXPECT_EQ(b->searchLeafPath(4), a.get());
  EXPECT_EQ(c->searchLeafPath(2), b.get());
  EXPECT_EQ(c->searchLeafPath(7), nullptr);
}

TEST(ResTree, CopiesShareCandidateAndChildren) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  const Handle a = root->addChild(0, fake(1, 0.5, ov));
  a->addChild(1, fake(2, 0.5, ov));
  // The copy takes the deleteMe mark, the parent, the instance and the very same candidate and
  // child handles.
  a->deleteMe(true);
  const Handle copy(new vx_ResTreeElem(*a));
  EXPECT_EQ(copy->result().get(), a->result().get());
  EXPECT_EQ(copy->child(0).get(), a->child(0).get());
  EXPECT_EQ(copy->parent(), root.get());
  EXPECT_EQ(copy->subModelIndex(), 0);
  EXPECT_TRUE(copy->deleteMe());
}

TEST(ResTree, HandlesToANodeThatNoHandleOwnsAreRefused) {
  // A node on the stack has no owning handle: root() throws InternalError, while parent() just
  // reports none.
  vx_ResTreeElem loose;
  EXPECT_THROW(loose.root(), vxPliaAlignDefs::InternalError);
  EXPECT_FALSE(loose.parent());
}

// ---- scores and failures ----

TEST(ResTree, PathScoreAddsEachCandidateTimesItsFraction) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  // Path 2 (0.5) → 0 (1.0) → 5 (0.9): 0.5 × 1/4 + 1.0 × 1/8 + 0.9 × 0 = 0.25.
  const Handle leaf = root->addChild(2, fake(1, 0.5, ov))
                          ->addChild(0, fake(2, 1.0, ov))
                          ->addChild(5, fake(3, 0.9, ov));
  EXPECT_EQ(leaf->scoreLeafPath(A()), 0.9 * 0.0 + 1.0 * kEighth + 0.5 * kQuarter);
}

TEST(ResTree, MissingCandidatesAndBadInstancesAreRefused) {
  const auto ov = noOverlaps();
  const vxPliaAlignRunParams params;
  {
    const Handle root = newRoot();
    // An empty candidate is accepted when added and refused, as vxBadPointer, only once something
    // scores the path.
    const Handle leaf = root->addChild(0, fake(1, 0.5, ov))->addChild(1, ResultHandle());
    EXPECT_THROW(leaf->scoreElem(0), vxBadPointer);
    EXPECT_THROW(leaf->scoreLeafPath(A()), vxBadPointer);
    EXPECT_THROW(root->pruneTree(A(), params), vxBadPointer);
    EXPECT_THROW(root->topScoringLeafs(A(), params), vxBadPointer);
  }
  // Instances -1, 8 and 100 lie outside A()'s instances; scoring refuses them with
  // vxPliaModelDefs::BadIndex, not the vxPliaAlignDefs class that child() throws.
  for (long bad : {-1L, 8L, 100L}) {
    const Handle root = newRoot();
    const Handle leaf = root->addChild(0, fake(1, 0.5, ov))->addChild(bad, fake(2, 0.5, ov));
    EXPECT_THROW(leaf->scoreLeafPath(A()), vxPliaModelDefs::BadIndex) << bad;
    // One leaf: the pruning tests no pair but still refuses the path.
    EXPECT_THROW(root->pruneTree(A(), params), vxPliaModelDefs::BadIndex) << bad;
    EXPECT_THROW(root->topScoringLeafs(A(), params), vxPliaModelDefs::BadIndex) << bad;
  }
}

// ---- deleting a leaf path ----

TEST(ResTree, DeletingTheOnlyLeafUnderAParentRemovesBranchUpToAnAncestorWithOtherChildren) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  // Tree: root → keep, top; top → sibling, mid; mid → a chain of two ending in leaf. Deleting the
  // leaf removes the chain and mid, stopping at top because top still holds sibling.
  const Handle keep = root->addChild(0, fake(1, 0.1, ov));
  const Handle top = root->addChild(0, fake(2, 0.1, ov));
  const Handle sibling = top->addChild(1, fake(3, 0.1, ov));
  const Handle mid = top->addChild(1, fake(4, 0.1, ov));
  const Handle leaf = mid->addChild(2, fake(5, 0.1, ov))->addChild(3, fake(6, 0.1, ov));
  leaf->deleteLeafPath();
  // mid and its chain go; top keeps its other child.
  ASSERT_EQ(top->numChildren(), 1);
  EXPECT_EQ(top->child(0).get(), sibling.get());
  // Removed nodes carry the deleteMe mark; the ancestor that stays does not.
  EXPECT_TRUE(mid->deleteMe());
  EXPECT_FALSE(top->deleteMe());
  EXPECT_EQ(root->numChildren(), 2);

  // The last leaf of all empties the root, which stays.
  const Handle lone = newRoot();
  // lone → a → only: with no branching ancestor everything below the root goes, and the root
  // itself is only marked.
  const Handle only = lone->addChild(0, fake(1, 0.1, ov))->addChild(1, fake(2, 0.1, ov));
  only->deleteLeafPath();
  EXPECT_EQ(lone->numChildren(), 0);
  EXPECT_TRUE(lone->deleteMe());
  EXPECT_TRUE(lone->listLeafs().empty());
}

TEST(ResTree, DeletingLeavesOfOneParentOneByOneRemovesTheParentWithTheLast) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  const Handle other = root->addChild(0, fake(1, 0.1, ov));
  const Handle parent = root->addChild(0, fake(2, 0.1, ov));
  const std::vector<Handle> kids = parent->addChildren(1, {fake(3, 0.1, ov), fake(4, 0.1, ov)});
  // parent keeps kids[1] and stays; deleting kids[1] next leaves parent childless, and parent is
  // removed from root.
  kids[0]->deleteLeafPath();
  EXPECT_EQ(parent->numChildren(), 1);
  EXPECT_EQ(root->numChildren(), 2);
  kids[1]->deleteLeafPath();
  EXPECT_EQ(root->numChildren(), 1);
  EXPECT_EQ(root->child(0).get(), other.get());
}

// ---- pruning and ranking: the cases the rules single out ----

struct PairCase {
  const char* name;
  double first, second;  // scores of the two leaves in depth-first order
  int kept;              // id of the leaf that stays (1 first, 2 second)
};

TEST(ResTree, OfTwoOverlappingLeavesTheLowerGoesAndOnEqualScoresTheEarlier) {
  // Both paths score 1.0 × 1/8 for instance 0 plus the second candidate × 1/8. On a tie (0.1875
  // each) the later leaf wins, because the pruning deletes the earlier leaf when the later one
  // scores at least as much.
  const PairCase cases[] = {
      {"equal", 0.5, 0.5, 2}, {"first higher", 0.75, 0.5, 1}, {"second higher", 0.5, 0.75, 2}};
  for (const PairCase& c : cases) {
    // Every candidate overlaps every other, so the two leaves overlap on both instances.
    const auto ov = allOverlap();
    const Handle root = newRoot();
    // Two complete assignments of instances 0 and 1 that overlap in both.
    root->addChild(0, fake(10, 1.0, ov))->addChild(1, fake(1, c.first, ov));
    root->addChild(0, fake(10, 1.0, ov))->addChild(1, fake(2, c.second, ov));
    const std::vector<Handle> ranked = root->topScoringLeafs(A(), paramsWithThreshold(0.0));
    ASSERT_EQ(ranked.size(), 1u) << c.name;
    EXPECT_EQ(idOf(*ranked[0]), c.kept) << c.name;
    // The loser's deleted path takes its instance-0 node with it, as that node had no other child.
    EXPECT_EQ(root->numChildren(), 1) << c.name;
  }
}

TEST(ResTree, OverlapIsTestedFromTheEarlierLeafOnly) {
  // Leaf 1 (instance 0 alone) overlaps leaf 2 (instances 0 and 1) through instance 0; leaf 2
  // listed first has instance 1, which leaf 1 lacks, so that order does not overlap.
  for (bool shortFirst : {true, false}) {
    // Only candidates 1 and 2, both of instance 0, are listed as overlapping, in either order.
    const auto ov = pairsOverlap({{1, 2}, {2, 1}});
    const Handle root = newRoot();
    auto addShort = [&] { root->addChild(0, fake(1, 0.5, ov)); };
    auto addLong = [&] { root->addChild(0, fake(2, 0.5, ov))->addChild(1, fake(3, 1.0, ov)); };
    if (shortFirst) {
      addShort();
      addLong();
    } else {
      addLong();
      addShort();
    }
    const std::vector<Handle> ranked = root->topScoringLeafs(A(), paramsWithThreshold(0.0));
    // Short first: its one node finds instance 0 on the long path and overlaps, so the short leaf
    // (0.0625) loses to the long one (0.1875). Long first: its instance-1 node has no match on the
    // short path, so the pair does not count as overlapping and both stay.
    EXPECT_EQ(ranked.size(), shortFirst ? 1u : 2u) << shortFirst;
  }
}

TEST(ResTree, ALeafScoringExactlyTheThresholdIsNotReturned) {
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  root->addChild(2, fake(1, 0.5, ov));  // 0.5 × 1/4 = 0.125
  root->addChild(2, fake(2, 0.75, ov));
  // Leaf 1 scores exactly 0.125 and fails the strict comparison; leaf 2 scores 0.75 × 1/4 =
  // 0.1875.
  const std::vector<Handle> ranked = root->topScoringLeafs(A(), paramsWithThreshold(0.125));
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(idOf(*ranked[0]), 2);
  // The pruning leaves the tree as it was; only the ranking cuts.
  EXPECT_EQ(root->numChildren(), 2);
}

TEST(ResTree, RankingIsTheUnstableSelectionSort) {
  // Scores 0.5 (a), 0.5 (c), 0.75 (b): b is swapped to the front and a into b's place, so c
  // comes before a although a comes first in the tree.
  const auto ov = noOverlaps();
  const Handle root = newRoot();
  root->addChild(2, fake(1, 0.5, ov));
  root->addChild(2, fake(2, 0.5, ov));
  root->addChild(2, fake(3, 0.75, ov));
  std::vector<int> ids;
  for (const Handle& l : root->topScoringLeafs(A(), paramsWithThreshold(0.0)))
    ids.push_back(idOf(*l));
  EXPECT_EQ(ids, (std::vector<int>{3, 2, 1}));
}

// ---- the tree's own ranking against the literal one, on random trees of every shape ----

// A random tree: each node below depth `depth` gets 0 .. 3 children, each of a random instance
// of A() (repeats on a path included) and a random candidate.
void growRandom(std::mt19937& rng, vx_ResTreeElem& node, int depth,
                const std::shared_ptr<Overlaps>& ov) {
  // Depth counts down to 0. The root (instance -1) always gets at least one child while deeper
  // nodes may get none, so leaves end at mixed depths.
  if (depth == 0) return;
  const int n = std::uniform_int_distribution<int>(node.subModelIndex() == -1 ? 1 : 0, 3)(rng);
  for (int k = 0; k < n; ++k) {
    // Instances 0 .. 7 may repeat on a path, scores lie on a grid of 1/8, and candidate ids 0 .. 9
    // repeat across the tree.
    const long instance = std::uniform_int_distribution<long>(0, 7)(rng);
    const double score = std::uniform_int_distribution<int>(0, 8)(rng) / 8.0;
    const Handle c =
        node.addChild(instance, fake(std::uniform_int_distribution<int>(0, 9)(rng), score, ov));
    growRandom(rng, *c, depth - 1, ov);
  }
}

TEST(ResTree, PruningAndRankingMatchTheLiteralAlgorithmOnRandomTrees) {
  for (unsigned seed = 0; seed < 1500; ++seed) {
    // Seeds cycle through overlap densities 0, 0.3, 0.6 and 0.9, thresholds 0, 0.125 and 0.25, and
    // depths 2 to 5.
    const double density = (seed % 4) * 0.3;
    const auto ov = randomOverlaps(seed, density, 0.8, seed % 2 == 0);
    const vxPliaAlignRunParams params = paramsWithThreshold((seed % 3) * 0.125);
    // Two generators with the same seed make the same draws, so growRandom builds two identical
    // trees: one ranked by the library, one by the reference.
    std::mt19937 a(seed), b(seed);
    const Handle tested = newRoot(), literal = newRoot();
    growRandom(a, *tested, 2 + static_cast<int>(seed % 4), ov);
    growRandom(b, *literal, 2 + static_cast<int>(seed % 4), ov);
    const auto got = describe(tested->topScoringLeafs(A(), params), A());
    const auto want = describe(restree_reference::topScoringLeafs(*literal, A(), params), A());
    ASSERT_EQ(got, want) << "seed " << seed;
    // The pruned trees are alike too, leaves below the threshold included.
    ASSERT_EQ(describe(tested->listLeafs(), A()), describe(literal->listLeafs(), A()))
        << "seed " << seed;
  }
}

}  // namespace
