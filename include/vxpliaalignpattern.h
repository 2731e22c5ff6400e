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

// Ids of the messages the final fit adds to a result (see doFinalFit): it kept the start pose
// because no sub-model took part, or because every fit failed.
constexpr unsigned long kVxPliaNoSubModelsInfoId = 0;
constexpr unsigned long kVxPliaFinalFitFailedInfoId = 1;
// Largest condition number the final fit's affine least-squares fit accepts (the fitter's
// param, see vxLSGeneralFitter::fit); worse-conditioned points make it fail and fall back.
constexpr double kVxPliaFinalFitConditionLimit = 1e10;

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
  //
  // Frames: the start pose and the arrangement pose of a result both map the arrangement's
  // origin frame (arrangement client coordinates through origin()⁻¹) to run-image client
  // coordinates; a sub-model result's pose maps its sub-model's origin frame there. A ∘ B maps
  // by B first.
  //
  // doFinalFit sets the result's pose, every sub-model result's pose and
  // arrangementFromSubModel, and the result's fit residuals. Every non-blank sub-model result k
  // (instance i, sub-model centre q = vxPliaSubModelHelper::centerPt) gives one pair: the
  // nominal centre m = origin⁻¹ ∘ position(i) (q) and the found centre f = pose_k (q), the
  // sub-model poses being read as found, once per call. Then, by `mode`:
  // - eNone: the start pose S;
  // - eAutomatic: S ∘ F, F the doLeastSqrsFinalFit of (modelXform (m), S⁻¹ (f)) over
  //   `dofFlags`; with no flag set, the identity matrix with the translation S ∘ F (0, 0). When
  //   that fit fails, one DOF is dropped from `dofFlags` (eStandard: eYScale, eXScale,
  //   eUniformScale, eAngle; eAdvanced: eSkew, eAspect, eScale, eRotation; the first that is
  //   set) and the fit is made again; while DOFs remain set, the dropped one is held at a value
  //   X (eStandard: the mean over the pairs of the sub-model poses' own value relative to S and
  //   to their nominal placement — circular mean of the angle, geometric mean of the uniform
  //   scale and of xScale / scale or yScale / scale; eAdvanced: the nominal value), fitted as
  //   S ∘ F ∘ X with F fitted to (X ∘ modelXform (m), S⁻¹ (f)). When the fit fails with no DOF
  //   left to drop (or in eCustom, where nothing can be dropped), the pose is S and the result
  //   gets the message "Final fit failed and no DOF can be dropped.  Using start pose." with id
  //   kVxPliaFinalFitFailedInfoId;
  // - eLinearTranslation: S ∘ F with F fitted over translation only; errors propagate;
  // - eLinearTranslationRotation .. eLinearTranslationRotationScaleAspectSkew: `dofFlags`
  //   restricted to rotation (4), scale (5), both (6), all but eAdvanced skew (7), unchanged
  //   (8), then as eAutomatic with an identity modelXform;
  // - ePolynomialOrder1 .. 3: S ∘ Q, Q the vx2XformPoly of that order mapping the m onto the
  //   S⁻¹ (f); when it cannot be built, or the pose is singular at (0, 0), the next lower order,
  //   and eAutomatic below order 1.
  // The fitted pose, with any held X composed in, is then clamped once
  // (clampArrangementPoseToRuntimeDOFRanges) and the sub-model poses, as found, are re-expressed
  // through it (computeSubModelFromArrangementPose); while the fit runs, and should it throw,
  // the result shows S. A result without sub-model results, or whose
  // sub-model results are all blank, keeps S (not clamped) with the message "No sub-models are
  // present to do a final fit.  Using start pose." and id kVxPliaNoSubModelsInfoId.
  //
  // Fit residuals: for every pair, keyed by instance index, the distance in run-image client
  // units from pose (m) to f, both with the final pose and the sub-model pose as found; their
  // RMS is fitRms(). Empty without pairs. Distances that are not finite are left out.
  //
  // Errors: vxBadPointer for a null position, origin or sub-model pose; vxPliaAlignDefs::BadIndex
  // (empty) for an instance index the arrangement does not have; BadParams "Illegal final fit
  // mode." for an unknown mode; doLeastSqrsFinalFit's errors in eLinearTranslation; a start pose
  // without inverse throws vxMathError::Singular. Writes only `result` and `dofFlags`.
  void doFinalFit(vxPliaAlignResult& result, const vx2XformBase& startPose,
                  const vxPliaAlignRunParams& params, vxPliaAlignDefs::FinalFitMode mode,
                  vxPliaAlignDefs::DOFMode dofMode, unsigned long& dofFlags,
                  const vx2XformBase& modelXform) const;
  // The least-squares transform from modelPoints to foundPoints (a vx2XformLinear) with
  // translation and the DOFs set in dofFlags: the fitter (vxLSGeneralFitter, conditioning
  // limit kVxPliaFinalFitConditionLimit) is asked for a rigid fit when eAngle / eRotation is
  // set, a similarity when eUniformScale / eScale is set, an affine fit when eXScale, eYScale,
  // eSkew or eAspect is set, else a translation; the DOFs the fit has but dofFlags does not are
  // then reset to their nominal values in the order rotation, scale, then eXScale, eYScale
  // (each to the matrix's scale) or aspect, skew, keeping the translation. Errors, all with an
  // empty message: vxPliaAlignDefs::InternalError for lists of different lengths or a DOF mode
  // that is none; NotImplemented in eCustom; BadParams for fewer than 2 pairs with rotation or
  // scale, fewer than 3 with an affine DOF. The fitter's errors (vxMathError::Singular for
  // degenerate points, vxExceptionWithString for points that are not finite) pass through.
  vxPtrHandle<vx2XformBase> doLeastSqrsFinalFit(const std::vector<vxVector<2>>& modelPoints,
                                                const std::vector<vxVector<2>>& foundPoints,
                                                vxPliaAlignDefs::DOFMode dofMode,
                                                unsigned long dofFlags) const;
  // Replaces the result's pose P by R ∘ L⁻¹ ∘ P (by R for a linear P), L being P's linear
  // form at (0, 0) and R that linear form clamped to the run parameters: its translation into
  // S (0, 0) ± (xUncertainty, yUncertainty) per axis; each enabled DOF into its zone around
  // the start pose S's value (angles and skew in degrees, taken on the turn nearest the
  // start's value; scale-like DOFs as factors (1 + low) .. (1 + high) of the start's), each
  // disabled DOF set to the start pose's value. eStandard builds R's matrix as
  // scale·rotation·diag(xScale / scale, yScale / scale) (no shear), eAdvanced from scale,
  // aspect, shear and rotation, eCustom leaves the identity. A zone whose low bound exceeds its
  // high bound gives the high bound. vxBadPointer for a null pose.
  void clampArrangementPoseToRuntimeDOFRanges(vxPliaAlignResult& result,
                                              const vx2XformBase& startPose,
                                              const vxPliaAlignRunParams& params) const;
  // For every sub-model result (instance at position Q, sub-model with origin Om, symmetry
  // bits and symmetry centre z, pose F as it stands): Kl = the linear form at (0, 0) of
  // O ∘ Lq⁻¹ ∘ F ∘ Om⁻¹ ∘ T(z), O being the arrangement origin and Lq the arrangement
  // pose P's linear form at the instance (at O⁻¹ ∘ Q (0, 0)); the DOFs named by the
  // symmetry bits (1 rotation, 2 scale, 4 aspect, 8 shear) are replaced by those of the
  // nominal placement Q ∘ Om⁻¹ ∘ T(z). Then arrangementFromSubModel = Kl ∘ T(−z) ∘ Om
  // and pose = P ∘ O⁻¹ ∘ arrangementFromSubModel: without symmetry and with a linear P
  // the pose stays F; with symmetry the symmetric DOFs, taken about z, follow the
  // arrangement pose. vxBadPointer for a null pose, origin or position;
  // vxPliaAlignDefs::BadIndex (empty) for an instance the arrangement does not have.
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
