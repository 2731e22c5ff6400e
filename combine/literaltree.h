// The literal result tree, which a vx_ResultCombiner builds instead of enumerating in the
// degenerate arrangement where no instance has a feature area: every instance then weighs 1/N,
// blank ones included, and the scores depend on the candidates placed for each assignment. The
// tree is built as the independent strategy builds it, up to the combiner's limit of leaves, and
// ranked with vx_ResTreeElem::topScoringLeafs. Internal to combine/.
#ifndef PLIA_COMBINE_LITERALTREE_H
#define PLIA_COMBINE_LITERALTREE_H

#include <cstddef>
#include <vector>

#include "candidatestage.h"
#include "examinationbudget.h"

namespace rescombine {

class LiteralTree {
 public:
  using Handle = vxPtrHandle<vx_ResTreeElem>;

  // A tree under `root`, spending one assignment of `budget` per node it adds; both must
  // outlive it.
  LiteralTree(const Handle& root, ExaminationBudget& budget) : root_(root), budget_(budget) {}

  // Whether the tree is built instead of enumerating (from the first call of begin on).
  bool active() const { return active_; }
  // Builds the tree from the stages added so far.
  void begin(std::vector<CandidateStage> stages);
  // Instance `index` under every leaf: `candidates`, or (place not null) one candidate each,
  // place(leaf), checked with checkCandidate. Nothing is added under an empty tree by `place`;
  // once the budget refuses a spending nothing more is added.
  void add(long index, const std::vector<ResultHandle>& candidates, const BlankCandidateFn* place);
  // The next leaf of the tree's ranking (pruned and ranked in place at the first call); an empty
  // handle after the last one.
  Handle next(const vxPliaArrangement& arrangement, const vxPliaAlignRunParams& params);

 private:
  const Handle& root_;
  ExaminationBudget& budget_;
  bool active_ = false, ranked_ = false;
  std::vector<Handle> leaves_, ranking_;
  std::size_t next_ = 0;
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_LITERALTREE_H
