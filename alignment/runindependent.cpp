// The independent run strategy: every instance searched on its own, in a window around where the
// start pose puts it, and the candidates combined best first.
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "patternsteps.h"

namespace {

using Defs = vxPliaAlignDefs;
using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;

// A partial result holding the branch of `leaf` (the candidates shared, not cloned: the partial
// result is only read).
vxPliaAlignResult partialResult(const vx_ResTreeElem& leaf) {
  const vx_PliaBranch branch = vf_BranchOf(leaf);
  vxPliaAlignResult partial;
  for (std::size_t k = 0; k < branch.instances.size(); ++k)
    vxPliaAlignResultHelper::addSubModelResult(partial, branch.instances[k], branch.candidates[k]);
  return partial;
}

// Blank instance i, placed where each assignment predicts it: the combiner asks only for the
// assignments its ranking reaches, after this strategy returned (the view is copied).
void addBlank(const vx_PliaTrainedView& pattern, const vx_PliaRunInputs& in, long i,
              vx_ResultCombiner& combiner) {
  const vxPtrHandle<vxPliaSubModelRunParams> effective = vf_EffectiveRunParams(in.params, i);
  combiner.addBlank(i, [pattern, &in, i, effective](const vx_ResTreeElem& prefix) {
    vxTimeout::check();
    const vxPtrHandle<vx2XformBase> pose = pattern.subModelStartPose(
        in.startPose, pattern.subModel(i), pattern.position(i), partialResult(prefix));
    vx_SubModelResultSet found;
    pattern.tool(i).run(in.image, *pose, *effective, {}, found, in.diag, in.flags);
    if (found.numFound() == 0) throw Defs::InternalError("A blank sub-model was not placed");
    return found.results().front();
  });
}

// The candidates of instance i in its window (see windowFromUnc) at the start pose's prediction.
vx_SubModelResultSet searchAlone(const vx_PliaTrainedView& pattern, const vx_PliaRunInputs& in,
                                 long i) {
  const vxPtrHandle<vx2XformBase> pose = pattern.subModelStartPose(
      in.startPose, pattern.subModel(i), pattern.position(i), vxPliaAlignResult());
  const vxPelRect window = pattern.windowFromUnc(in.params, in.image, in.startPose, i);
  const vxPtrHandle<vxPliaSubModelRunParams> params = vf_WindowedRunParams(in.params, i);
  const unsigned long toolFlags =
      (in.flags & kVxPliaRecordSubModelRuns) ? kVxPliaSubModelRunRecordFlags : 0;
  const vx_SubModelTool& tool = pattern.tool(i);
  vx_SubModelResultSet found;
  const auto since = std::chrono::steady_clock::now();
  if (in.useMask) {
    tool.run(vf_Restricted(in.image, window), vf_Restricted(in.mask, window), *pose, *params, {},
             found, in.diag, toolFlags);
  } else {
    tool.run(vf_Restricted(in.image, window), *pose, *params, {}, found, in.diag, toolFlags);
  }
  if (in.trace) in.trace->addSearch(i, 0, window, found, since);
  return found;
}

class IndependentStrategy : public vx_PliaRunStrategy {
 public:
  std::vector<long> automaticOrder(const vx_PliaTrainedView& pattern, const vx2XformBase&,
                                   const std::vector<vxVector<2>>&) const override {
    std::vector<long> order(pattern.arrangement().subModelIndices().size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<long>(i);
    return order;
  }
  std::unique_ptr<vx_PliaRankedLeaves> rank(const vx_PliaTrainedView& pattern,
                                            const vx_PliaRunInputs& in,
                                            const vx_PliaRunOrder& order) const override {
    return pattern.runIndependentSubModelMode_(in, order);
  }
  bool testsSubModelUncertainty() const override { return true; }
  const char* label() const override { return "independent sub-models"; }
};

}  // namespace

std::unique_ptr<const vx_PliaRunStrategy> vf_IndependentStrategy() {
  return std::make_unique<IndependentStrategy>();
}

std::unique_ptr<vx_PliaRankedLeaves> vxPliaAlignPattern::runIndependentSubModelMode_(
    const vx_PliaRunInputs& in, const std::vector<std::vector<long>>& order) const {
  const vx_PliaTrainedView pattern(*this);
  auto combiner = std::make_unique<vx_ResultCombiner>(arrangement_, in.params);
  for (const std::vector<long>& group : order) {
    if (group.empty()) continue;
    vxTimeout::check();
    const long i = group.front();
    if (pattern.subModel(i).modelType() == vxPliaModelDefs::eBlank) {
      addBlank(pattern, in, i, *combiner);
      continue;
    }
    const vx_SubModelResultSet found = searchAlone(pattern, in, i);
    if (found.numFound() > 0) {
      combiner->addCandidates(i, found.results());
    } else if (in.params.subModelInstanceParams(i).required()) {
      return std::make_unique<vx_PliaRankedLeaves>();
    }
  }
  return std::make_unique<vx_PliaRankedLeaves>(std::move(combiner));
}
