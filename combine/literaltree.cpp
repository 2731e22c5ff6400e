/*
 * Grows the literal tree under root_ one stage at a time, charging the shared budget per node, and
 * ranks its leaves on demand. leaves_ always holds the deepest complete level.
 */
#include "literaltree.h"

namespace rescombine {

void LiteralTree::begin(std::vector<CandidateStage> stages) {
  active_ = true;
  for (CandidateStage& stage : stages)
    add(stage.instance, stage.candidates, stage.isBlank ? &stage.place : nullptr);
}

void LiteralTree::add(long index, const std::vector<ResultHandle>& candidates,
                      const BlankCandidateFn* place) {
  if (budget_.stopped()) return;
  if (leaves_.empty()) {
    // A blank stage needs a leaf to place under, and the first level is charged at once.
    if (place || !budget_.spend(candidates.size())) return;
    leaves_ = root_->addChildren(index, candidates);
    return;
  }
  std::vector<Handle> grown;
  for (const Handle& leaf : leaves_) {
    // Charged per leaf before growing it; a refusal returns before the swap, so leaves_ keeps the
    // previous level.
    if (!budget_.spend(place ? 1 : candidates.size())) return;
    if (place) {
      const ResultHandle placed = (*place)(*leaf);
      checkCandidate(placed);
      grown.push_back(leaf->addChild(index, placed));
    } else {
      for (const ResultHandle& candidate : candidates)
        grown.push_back(leaf->addChild(index, candidate));
    }
  }
  leaves_.swap(grown);
}

LiteralTree::Handle LiteralTree::next(const vxPliaArrangement& arrangement,
                                      const vxPliaAlignRunParams& params) {
  // topScoringLeafs runs only at the first call; later calls walk the stored ranking.
  if (!ranked_) {
    ranking_ = root_->topScoringLeafs(arrangement, params);
    ranked_ = true;
  }
  return next_ < ranking_.size() ? ranking_[next_++] : Handle();
}

}  // namespace rescombine
