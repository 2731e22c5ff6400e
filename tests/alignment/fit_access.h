// Test access to the pattern's private steps (the automatic run order, the final fit and the
// poses derived from it, the run frame's steps and the two run strategies): the class
// vxPliaAlignPattern names as its friend for tests. Each step gets a static function that
// forwards to it.
#ifndef PLIA_TESTS_ALIGNMENT_FIT_ACCESS_H
#define PLIA_TESTS_ALIGNMENT_FIT_ACCESS_H

#include <memory>
#include <string>
#include <vector>

#include "../../alignment/patternsteps.h"
#include "vxpliaalignpattern.h"

// Every member is static and takes the pattern as an explicit argument, so a test can call one
// step on its own without a full run. The class holds no state: each call reads or forwards to
// `p`'s private members, or to free functions over a view of `p`.
class vxPliaAlignPatternTestAccess {
 public:
  // Gives the pattern an arrangement as training would, without training its sub-model tools.
  static void arrangement(vxPliaAlignPattern& p, const vxPliaArrangement& a) { p.arrangement_ = a; }
  // The pattern's step is static, so no pattern object is needed. The arrangement is passed in
  // rather than read from a trained pattern, which lets a test try arrangements it builds
  // directly.
  static std::vector<long> computeOptimalSubModelRunOrder(const vx2XformBase& startPose,
                                                          const std::vector<vxVector<2>>& points,
                                                          const vxPliaArrangement& arrangement) {
    return vxPliaAlignPattern::computeOptimalSubModelRunOrder(startPose, points, arrangement);
  }
  // `dofFlags` is passed by reference, so the caller sees the flags as the fit left them;
  // `finalFit` in the helpers relies on this. The pattern is const, yet `result` is changed in
  // place.
  static void doFinalFit(const vxPliaAlignPattern& p, vxPliaAlignResult& result,
                         const vx2XformBase& startPose, const vxPliaAlignRunParams& params,
                         vxPliaAlignDefs::FinalFitMode mode, vxPliaAlignDefs::DOFMode dofMode,
                         unsigned long& dofFlags, const vx2XformBase& modelXform) {
    p.doFinalFit(result, startPose, params, mode, dofMode, dofFlags, modelXform);
  }
  // Fits straight from two point lists rather than from a result, so a test can supply point sets
  // with a known transform and compare the handle it returns.
  static vxPtrHandle<vx2XformBase> doLeastSqrsFinalFit(const vxPliaAlignPattern& p,
                                                       const std::vector<vxVector<2>>& modelPoints,
                                                       const std::vector<vxVector<2>>& foundPoints,
                                                       vxPliaAlignDefs::DOFMode dofMode,
                                                       unsigned long dofFlags) {
    return p.doLeastSqrsFinalFit(modelPoints, foundPoints, dofMode, dofFlags);
  }
  // Both this step and the next update `result` in place on a const pattern; a test that needs
  // both must call them in the same order the pattern does.
  static void clampArrangementPoseToRuntimeDOFRanges(const vxPliaAlignPattern& p,
                                                     vxPliaAlignResult& result,
                                                     const vx2XformBase& startPose,
                                                     const vxPliaAlignRunParams& params) {
    p.clampArrangementPoseToRuntimeDOFRanges(result, startPose, params);
  }
  static void computeSubModelFromArrangementPose(const vxPliaAlignPattern& p,
                                                 vxPliaAlignResult& result) {
    p.computeSubModelFromArrangementPose(result);
  }

  // ---- training ----
  static std::vector<vx_SubModelTool>& tools(vxPliaAlignPattern& p) { return p.tools_; }
  // Returns a reference into `p`, so it is valid only while `p` lives and is not retrained.
  static const std::vector<int>& instanceTools(const vxPliaAlignPattern& p) {
    return p.instanceTools_;
  }

  // ---- the run frame and the strategies ----
  using Order = std::vector<std::vector<long>>;
  // Builds a trained view of `p` and a fresh strategy for `params.runStrategy()` on every call, so
  // no strategy state carries over between calls.
  static Order effectiveRunOrder(const vxPliaAlignPattern& p, const vx2XformBase& startPose,
                                 const std::vector<vxVector<2>>& fixtures,
                                 const vxPliaAlignRunParams& params) {
    return vf_EffectiveRunOrder(vx_PliaTrainedView(p),
                                *vx_PliaRunStrategy::create(params.runStrategy()), startPose,
                                fixtures, params);
  }
  static void removeOverlapsAndMarkRequired(const vxPliaAlignPattern& p,
                                            std::vector<vxPliaAlignResult>& results,
                                            const Order& order,
                                            const vxPliaAlignRunParams& params) {
    // Reads the arrangement through the public accessor. `results` is edited in place against the
    // groups in `order`.
    vf_RemoveOverlapsAndMarkRequired(p.arrangement(), results, order, params);
  }
  // The pattern argument is ignored: the effective parameters for index `i` come from `params`
  // alone.
  static vxPtrHandle<vxPliaSubModelRunParams> effectiveRunParams(const vxPliaAlignPattern&,
                                                                 const vxPliaAlignRunParams& params,
                                                                 long i) {
    return vf_EffectiveRunParams(params, i);
  }
  static vxPtrHandle<vx2XformBase> subModelStartPose(const vxPliaAlignPattern& p,
                                                     const vx2XformBase& startPose,
                                                     const vxPliaSubModel& subModel,
                                                     const vx2XformBase& position,
                                                     const vxPliaAlignResult& partial) {
    return p.subModelStartPose(startPose, subModel, position, partial);
  }
  static vxPelRect windowFromUnc(const vxPliaAlignPattern& p, const vxPliaAlignRunParams& params,
                                 const vxPelBuffer_const<unsigned char>& image,
                                 const vx2XformBase& startPose, long i) {
    return p.windowFromUnc(params, image, startPose, i);
  }

  // What a strategy ranked: every assignment as a result before its final fit, best first, and
  // for the locally fixtured strategy its work.
  struct Ranked {
    // Collected in the order `next()` yields them, which the comment above gives as best first.
    std::vector<vxPliaAlignResult> results;
    std::string message;
    // `searches` and `nodes` are set only in the locally fixtured branch, so for every other
    // strategy they stay zero.
    std::size_t searches = 0;
    std::size_t nodes = 0;
  };
  // The strategy params.runStrategy() over `order`, without a mask.
  static Ranked rank(const vxPliaAlignPattern& p, const vxPelBuffer_const<unsigned char>& image,
                     const vx2XformBase& startPose, const std::vector<vxVector<2>>& fixtures,
                     const vxPliaAlignRunParams& params, const Order& order) {
    // A default-constructed buffer serves as the empty mask. `in` refers to it, so `in` must not
    // outlive this call.
    const vxPelBuffer_const<unsigned char> mask;
    const vx_PliaRunInputs in{image, mask, false, startPose, fixtures, params, nullptr, 0, nullptr};
    const vx_PliaTrainedView pattern(p);
    Ranked out;
    std::unique_ptr<vx_PliaRankedLeaves> ranked;
    // The locally fixtured strategy is run directly into a fresh root, not through its `rank()`,
    // so that the search and node counters of `run` can be read afterwards.
    if (params.runStrategy() == vxPliaAlignDefs::eLocallyFixturedSubModels) {
      vx_PliaFixturedRun run{in};
      const vxPtrHandle<vx_ResTreeElem> root(new vx_ResTreeElem());
      // Results of the recursion collect under `root`, which must exist before the call; `order`
      // gives the groups to visit.
      vf_RunLocallyFixtured(pattern, run, startPose, fixtures, order, 0, true, {}, root);
      out.searches = run.searches;
      out.nodes = run.nodes;
      // Wraps the root's top-scoring leaves, scored against `arrangement_` and `params`, with an
      // empty message, so the two branches can be drained in the same way.
      ranked = std::make_unique<vx_PliaRankedLeaves>(
          root, root->topScoringLeafs(p.arrangement_, params), "");
    } else {
      // Other strategies rank through their own `rank()` over the same inputs and `order`.
      ranked = vx_PliaRunStrategy::create(params.runStrategy())->rank(pattern, in, order);
    }
    // Drains the ranking until `next()` yields a null leaf. Each leaf becomes a result without a
    // final fit.
    for (auto leaf = ranked->next(); leaf; leaf = ranked->next())
      out.results.push_back(vf_ResultFromLeaf(pattern, *leaf, params));
    // Read only after draining, so the message reflects the whole ranking.
    out.message = ranked->message();
    return out;
  }
};

#endif  // PLIA_TESTS_ALIGNMENT_FIT_ACCESS_H
