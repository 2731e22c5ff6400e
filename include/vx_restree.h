// Result trees: how the candidates of the sub-model instances searched in one run combine into
// assignments, and which assignments become results of the pattern.
//
// Every node below the root holds one candidate (a sub-model result) of one sub-model instance;
// the path from a leaf up to the root is one assignment of candidates to instances, complete or
// partial. The score of an assignment is the sum, over its nodes from the leaf up, of
// result.score() × vxPliaArrangementHelper::subModelFraction(arrangement, instance): the
// fractions of all instances add up to 1, so a complete assignment of perfect candidates scores 1,
// and an instance without a node on the path adds nothing.
//
// Ranking an assignment tree (topScoringLeafs):
// 1. Pruning. The leaves are taken in depth-first order (children in the order they were added).
//    For every pair of leaves i < j, both still unmarked, the pair overlaps when every node of
//    leaf i's path finds, on leaf j's path, the deepest node of the same instance, and the
//    candidate of i's node overlaps that node's candidate (vxPliaSubModelResultHelper::
//    isOverlapping, called on i's candidate with the instance's sub-model and its run parameters
//    params.subModelInstanceParams(instance)). Of an overlapping pair the lower-scoring leaf is
//    marked; of two equal scores the earlier one. Marked leaves are then removed with
//    deleteLeafPath. The test is one-sided: a shorter path whose every candidate overlaps one of
//    a longer path overlaps it.
// 2. The remaining leaves are ordered by a selection sort: for positions i = 0, 1, ... the first
//    best-scoring leaf at or after i is swapped into position i. The sort is not stable: the order
//    it gives to equal scores depends on where every remaining leaf stood, not only the ones that
//    are returned.
// 3. The leaves scoring strictly above params.acceptThreshold() are returned, best first.
//    numToFind is not applied.
//
// Two ways to rank:
// - vx_ResTreeElem::topScoringLeafs ranks a tree that has been built node by node (the locally
//   fixtured strategy, whose tree holds one branch per search it ran). It prunes the tree in
//   place, so it costs O(leaves² · depth) overlap walks, as many as the assignments built.
// - vx_ResultCombiner gives the same ranked leaves, one at a time, for a tree in which every
//   instance's candidates hang under every assignment built so far (the independent strategy).
//   Such a tree has K^N leaves for N instances of K candidates; the combiner enumerates the
//   assignments best first instead and never builds the rest.
//
// Ownership: a node owns its children through handles; parent and root are plain back
// references. Every node must be owned by a vxPtrHandle (a root made with new and held by the
// caller, children held by their parents): the operations that return handles to a node share
// its ownership. Removing a child releases its subtree once no other handle holds it.
//
// Threads: a tree and a combiner belong to one run on one thread; nothing is locked.
#ifndef PLIA_VX_RESTREE_H
#define PLIA_VX_RESTREE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "vxpliaalignparams.h"
#include "vxpliaarrangement.h"
#include "vxpliaerrors.h"
#include "vxpliasubmodelparams.h"

class vx_ResultCombiner;

// One node of a result tree. The root holds no candidate and the instance index -1.
//
// Errors: a node below the root without a candidate makes scoreElem, scoreLeafPath, pruneTree
// and topScoringLeafs throw vxBadPointer; an instance index outside the arrangement makes
// scoreLeafPath, pruneTree and topScoringLeafs throw vxPliaModelDefs::BadIndex (empty message).
class PLIA_EXPORT vx_ResTreeElem : public vxPersistent, public vxRepBase {
 public:
  using Handle = vxPtrHandle<vx_ResTreeElem>;
  using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;

  // A root: no candidate, instance index -1, no parent, its own root, no children.
  vx_ResTreeElem();
  // A node for candidate `result` of instance `index` whose parent is the node `parent` holds
  // (its root is the parent's root), or a node of its own when `parent` is empty. The node is
  // not added to the parent's children: addChild does that.
  vx_ResTreeElem(long index, const ResultHandle& result, const Handle& parent);
  // Shallow: the copy shares the candidate and the children and has the same parent and root.
  vx_ResTreeElem(const vx_ResTreeElem& o);
  vx_ResTreeElem& operator=(const vx_ResTreeElem& o);
  ~vx_ResTreeElem() override;

  // ---- building ----
  // Appends a new child for candidate `result` of instance `index` and returns it.
  Handle addChild(long index, const ResultHandle& result);
  // addChild(index, results[k]) for every k in order; the new children in that order.
  std::vector<Handle> addChildren(long index, const std::vector<ResultHandle>& results);
  // addChild(indices[k], results[k]) for every k in order and true; false, adding nothing, when
  // the two lists differ in length.
  bool addChildren(const std::vector<long>& indices, const std::vector<ResultHandle>& results);

  // ---- access ----
  // Child i, 0 <= i < numChildren(); another i throws vxPliaAlignDefs::BadIndex (empty message).
  Handle child(long i) const;
  long numChildren() const { return static_cast<long>(children_.size()); }
  vx_ResTreeElem* parent() { return parent_; }
  // The parent (empty for a root) and the root, sharing their ownership. A node that no handle
  // owns cannot be shared: vxPliaAlignDefs::InternalError.
  Handle parent() const;
  Handle root() const;
  ResultHandle result() const { return result_; }
  long subModelIndex() const { return index_; }
  // Set while deleteLeafPath runs on the node's branch; meaningful only then.
  bool deleteMe() const { return deleteMe_; }
  void deleteMe(bool v) { deleteMe_ = v; }
  // The candidate's score; the argument is not used.
  double scoreElem(long) const;

  // ---- whole tree ----
  // The leaves below this node, depth first with children in order, each the handle its parent
  // holds; empty for a node without children and without parent.
  std::vector<Handle> listLeafs() const;
  // The first node, going up from this one to the root, whose instance index is `index` (the
  // root answers -1), or null.
  const vx_ResTreeElem* searchLeafPath(long index) const;
  // The score of the path from this node up to the root (see the top of this file); 0 for the
  // root.
  double scoreLeafPath(const vxPliaArrangement& arrangement) const;
  // Called on a leaf: marks it, and going up removes from each node every marked child, marking
  // the node in turn when it has no child left; stops at the first node that keeps a child. The
  // root is never removed. Releases the removed nodes, possibly this one: do not use the node
  // afterwards except through a handle of your own.
  void deleteLeafPath();
  // Removes the leaves that duplicate a better one (step 1 at the top of this file), called on
  // the root.
  void pruneTree(const vxPliaArrangement& arrangement, const vxPliaAlignRunParams& params);
  // Prunes the tree in place and returns the leaves scoring above the accept threshold, ranked
  // (steps 1 to 3 at the top of this file); called on the root.
  std::vector<Handle> topScoringLeafs(const vxPliaArrangement& arrangement,
                                      const vxPliaAlignRunParams& params);

  // A tree lives for one run and is never archived: the class is not registered, so an archive
  // refuses it; this level writes nothing.
  void dispatchSerialize(vxArchive& ar) override;

 private:
  friend class vx_ResultCombiner;

  bool deleteMe_ = false;
  ResultHandle result_;
  long index_ = -1;
  vx_ResTreeElem* parent_ = nullptr;
  vx_ResTreeElem* root_ = nullptr;
  std::vector<Handle> children_;
};

// The most candidates of one instance whose overlap components a vx_ResultCombiner finds (each
// pair tested); an instance with more is taken as one component that is no clique, so its
// classes are enumerated group by group or by assignment.
constexpr std::size_t kVxResultCombinerClassCandidates = 32;

// The most assignments a vx_ResultCombiner examines, counting those it enumerates best first and
// those it looks at in depth-first order to place equally scoring leaves (see below). At the
// limit it stops and says so; about 500 bytes are held per assignment examined.
constexpr std::size_t kVxResultCombinerLimit = 100000;

// The ranking of vx_ResTreeElem::topScoringLeafs for the tree the independent strategy builds,
// without building it: fed one instance at a time, as the strategy searches them, with the
// candidate list that the strategy would add under every leaf, it returns the same ranked leaves,
// in the same order and with the same scores, one at a time and best first.
//
// Use: construct; call addCandidates (or addBlank) for each searched instance in run order; then
// call next() until it returns an empty handle or the caller has the results it wants; read
// limitReached() and limitMessage(). Every leaf returned is a vx_ResTreeElem under root(): walk
// parent() up to the root to read the assignment (the last instance added comes first). The
// tree under root() holds only the returned assignments, children in candidate order; it is the
// pruned tree restricted to them.
//
// How: the candidates of each instance are grouped into the connected components of their
// overlap graph. Two assignments can only overlap when they take the same component at every
// instance, so the assignments fall into classes that never mark each other, and the classes are
// enumerated in descending best score (a heap over the product of the components sorted by their
// best score), equal scores together. A leaf can only be marked by an overlapping leaf that
// scores at least as much, and whether that one was still unmarked when the pair came up depends
// only on leaves scoring at least as much again; so the pruning of what has been enumerated so
// far is exactly the full tree's. Within a class:
// - all components cliques (near-duplicates, every member overlapping every member): any two
//   assignments overlap and exactly one survives, the best (the last in depth-first order among
//   equal scores); the class costs one step;
// - otherwise the assignments overlap according to their members at the components that are no
//   cliques, which divide the class into groups. Groups are enumerated best first: a group that
//   overlaps a surviving group both ways is pruned whole, and a group that overlaps itself and
//   meets no group enumerated before (or only pruned ones, whose leaves reach no further in the
//   pruning loop than the survivor that pruned them, all standing before its best assignment)
//   keeps its best assignment. The first group that is neither makes the class enumerated by
//   assignment in descending score from its best, its pruning found with a trie of the
//   enumerated assignments and per-instance overlap tables.
// Equal scores need more: their order comes from the selection sort, which moves a leaf that
// stands in front of a better one to that one's place, so it depends on the depth-first position
// of every remaining leaf (above the threshold or not). The combiner emulates the sort; where it
// needs the position of a leaf among the first ones in depth-first order it settles the leaves
// before it, each either enumerated already, or in a class or group pruned to its survivor, or
// proven to survive because no leaf that could overlap it scores as much, or by enumerating
// further.
//
// Cost: one step per class of cliques and per group settled whole; enumerating r assignments of
// a class by assignment costs O(r · N · (log r + N)) plus a walk of the trie per assignment (up
// to all enumerated assignments of its class: near-duplicates of a class that is enumerated by
// assignment make it quadratic); plus the overlap tests of candidates that meet (each pair of
// candidates of an instance is tested once, and every pair of an instance of at most
// kVxResultCombinerClassCandidates candidates to find its components). The tree of all
// combinations is never built. When more than `limit` assignments would have to be examined to
// return the next leaf exactly, next() stops: it returns an empty handle from then on, and
// limitReached() and limitMessage() say so. Every leaf returned before is exact, so the caller
// gets a correct prefix of the ranking and a message instead of a silent cut.
//
// The caller that filters and cuts the ranked leaves (accept threshold, fit, overlap removal, cut
// to numToFind) can stop pulling once it holds the results it keeps and the next leaf scores
// strictly lower: a lower-scoring result never removes a higher one, but an equal one can.
//
// Blank instances get one candidate per assignment, placed from that assignment: addBlank takes
// a function that makes it, called only for the assignments the ranking looks at. A blank
// sub-model has no feature area, so its candidate adds nothing to the score. In the degenerate
// arrangement where every instance has no feature area (each weighs 1/N, blank ones included)
// the combiner builds the literal tree instead, up to `limit` leaves.
//
// The arrangement and parameters must outlive the combiner. Errors: an instance index outside
// the arrangement throws vxPliaModelDefs::BadIndex (empty message); an empty candidate handle
// vxBadPointer; an instance added twice, a candidate whose score is not finite, a missing
// placement function or adding after next() vxPliaAlignDefs::InternalError. Errors of the
// candidates' overlap tests and of the placement function pass through; the overlap tests are
// made in another order than the literal pruning makes them, and each pair of candidates of an
// instance is tested at most once in each direction.
class PLIA_EXPORT vx_ResultCombiner {
 public:
  using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;
  // The candidate of a blank instance under one partial assignment: `prefixLeaf` is the last node
  // of that assignment (walk parent() up to the root to read it). Must return a candidate.
  using BlankCandidateFn = std::function<ResultHandle(const vx_ResTreeElem& prefixLeaf)>;

  vx_ResultCombiner(const vxPliaArrangement& arrangement, const vxPliaAlignRunParams& params,
                    std::size_t limit = kVxResultCombinerLimit);
  // The combiner keeps references: temporaries would not outlive it.
  vx_ResultCombiner(vxPliaArrangement&&, const vxPliaAlignRunParams&, std::size_t = 0) = delete;
  vx_ResultCombiner(const vxPliaArrangement&, vxPliaAlignRunParams&&, std::size_t = 0) = delete;
  ~vx_ResultCombiner();
  vx_ResultCombiner(const vx_ResultCombiner&) = delete;
  vx_ResultCombiner& operator=(const vx_ResultCombiner&) = delete;

  // Instance `index` with `candidates` under every assignment (under the root when there is none
  // yet). An empty list changes nothing.
  void addCandidates(long index, const std::vector<ResultHandle>& candidates);
  // Blank instance `index`: one candidate under every assignment, candidate(leaf). Changes
  // nothing when there is no assignment yet.
  void addBlank(long index, BlankCandidateFn candidate);

  // The next leaf of the ranking, best first; an empty handle once no assignment scoring above
  // the accept threshold remains, or once the limit is reached.
  vxPtrHandle<vx_ResTreeElem> next();
  bool limitReached() const;
  // Why the ranking stopped early, for the results' messages; empty unless limitReached().
  std::string limitMessage() const;
  // Assignments examined so far (enumerated and looked at in depth-first order).
  std::size_t examined() const;
  const vxPtrHandle<vx_ResTreeElem>& root() const;

 private:
  struct Impl;
  // The parts of vx_ResTreeElem the combiner builds the returned branches with.
  static void insertChild_(vx_ResTreeElem& parent, const vxPtrHandle<vx_ResTreeElem>& child,
                           std::size_t position);
  static const std::vector<vxPtrHandle<vx_ResTreeElem>>& children_(const vx_ResTreeElem& e) {
    return e.children_;
  }
  std::unique_ptr<Impl> impl_;
};

#endif  // PLIA_VX_RESTREE_H
