// The flexible multi-part pattern: vxPliaAlignPattern is trained from an arrangement of
// sub-models and finds it in 8-bit images, reporting where the arrangement lies (its pose,
// arrangement client coordinates to run-image client coordinates) and where each of its
// sub-models was found.
//
// Threads: run() is const and writes only the caller's result set, so one trained pattern may
// be run from several threads at once while nobody trains, retrains, untrains or assigns it.
#ifndef PLIA_VXPLIAALIGNPATTERN_H
#define PLIA_VXPLIAALIGNPATTERN_H

#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"
#include "foundation/vximage.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"
#include "vx_submodeltool.h"
#include "vxpliaalignparams.h"
#include "vxpliaalignresult.h"
#include "vxpliaarrangement.h"
#include "vxpliaerrors.h"

class vxDiagObject;

class PLIA_EXPORT vxPliaAlignPattern {
 public:
  // Untrained; train parameters with default correlation sub-model train parameters as their
  // standard set; an arrangement of no sub-models; maximum recursion depth 0.
  vxPliaAlignPattern();
  vxPliaAlignPattern(const vxPliaAlignPattern& o);
  vxPliaAlignPattern& operator=(const vxPliaAlignPattern& o);
  ~vxPliaAlignPattern();

  // Equal maximum recursion depth, trained flag, train parameters, arrangement, instance tool
  // map and tools, compared in that order.
  bool operator==(const vxPliaAlignPattern& o) const;
  bool operator!=(const vxPliaAlignPattern& o) const { return !(*this == o); }

  bool isTrained() const { return trained_; }
  // The arrangement of the last training.
  const vxPliaArrangement& arrangement() const { return arrangement_; }
  // Clears the trained flag; nothing else changes.
  void untrain() { trained_ = false; }

 private:
  friend class vxPliaAlignPatternHelper;
  // Internal code and tests reach the private steps below through this class.
  friend class vxPliaAlignPatternTestAccess;

  // ---- run order ----
  // The order in which the locally fixtured run searches the instances when the run order is
  // automatic: the insertion order of Prim's minimum spanning tree over the fixture points
  // (the seeds, in the domain of the start pose) and the instance centres of `arrangement`,
  // grown from the fixture points; a blank instance is infinitely far from everything. A
  // permutation of 0 .. instances − 1. The start pose is not used.
  static std::vector<long> computeOptimalSubModelRunOrder(const vx2XformBase& startPose,
                                                          const std::vector<vxVector<2>>& points,
                                                          const vxPliaArrangement& arrangement);

  // ---- final fit and the poses derived from it ----
  void doFinalFit(vxPliaAlignResult& result, const vx2XformBase& startPose,
                  const vxPliaAlignRunParams& params, vxPliaAlignDefs::FinalFitMode mode,
                  vxPliaAlignDefs::DOFMode dofMode, unsigned long& dofFlags,
                  const vx2XformBase& modelXform) const;
  vxPtrHandle<vx2XformBase> doLeastSqrsFinalFit(const std::vector<vxVector<2>>& modelPoints,
                                                const std::vector<vxVector<2>>& foundPoints,
                                                vxPliaAlignDefs::DOFMode dofMode,
                                                unsigned long dofFlags) const;
  void clampArrangementPoseToRuntimeDOFRanges(vxPliaAlignResult& result,
                                              const vx2XformBase& startPose,
                                              const vxPliaAlignRunParams& params) const;
  void computeSubModelFromArrangementPose(vxPliaAlignResult& result) const;

  vxPliaAlignTrainParams trainParams_;
  vxPliaArrangement arrangement_;
  std::vector<vx_SubModelTool> tools_;
  std::vector<int> instanceTools_;  // per instance, its tool's index in tools_
  int maxRecursionDepth_ = 0;
  bool trained_ = false;
};

// Static access to the pattern's settings that are not part of its public interface.
class PLIA_EXPORT vxPliaAlignPatternHelper {
 public:
  static long maxRecursionDepth(const vxPliaAlignPattern& p) { return p.maxRecursionDepth_; }
  // Throws vxPliaAlignDefs::BadParams "Recursion depth must be >= 0" for a negative depth, and
  // for one above 2^31 − 1 (the field is 32 bits).
  static void maxRecursionDepth(vxPliaAlignPattern& p, long depth);
};

#endif  // PLIA_VXPLIAALIGNPATTERN_H
