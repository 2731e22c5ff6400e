// Test access to the pattern's private steps (the automatic run order, the final fit and the
// poses derived from it): the class vxPliaAlignPattern names as its friend for tests. Each step
// gets a static function that forwards to it.
#ifndef PLIA_TESTS_COMBINE_FIT_ACCESS_H
#define PLIA_TESTS_COMBINE_FIT_ACCESS_H

#include <vector>

#include "vxpliaalignpattern.h"

class vxPliaAlignPatternTestAccess {
 public:
  // Gives the pattern an arrangement as training would, without training its sub-model tools.
  static void arrangement(vxPliaAlignPattern& p, const vxPliaArrangement& a) { p.arrangement_ = a; }
  static std::vector<long> computeOptimalSubModelRunOrder(const vx2XformBase& startPose,
                                                          const std::vector<vxVector<2>>& points,
                                                          const vxPliaArrangement& arrangement) {
    return vxPliaAlignPattern::computeOptimalSubModelRunOrder(startPose, points, arrangement);
  }
  static void doFinalFit(const vxPliaAlignPattern& p, vxPliaAlignResult& result,
                         const vx2XformBase& startPose, const vxPliaAlignRunParams& params,
                         vxPliaAlignDefs::FinalFitMode mode, vxPliaAlignDefs::DOFMode dofMode,
                         unsigned long& dofFlags, const vx2XformBase& modelXform) {
    p.doFinalFit(result, startPose, params, mode, dofMode, dofFlags, modelXform);
  }
  static vxPtrHandle<vx2XformBase> doLeastSqrsFinalFit(const vxPliaAlignPattern& p,
                                                       const std::vector<vxVector<2>>& modelPoints,
                                                       const std::vector<vxVector<2>>& foundPoints,
                                                       vxPliaAlignDefs::DOFMode dofMode,
                                                       unsigned long dofFlags) {
    return p.doLeastSqrsFinalFit(modelPoints, foundPoints, dofMode, dofFlags);
  }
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
};

#endif  // PLIA_TESTS_COMBINE_FIT_ACCESS_H
