// The pattern's run from the inside: the view of a trained pattern that the run frame, the two
// strategies and the diagnostics read, the run-strategy interface, the frame's steps, and the
// contracts of vxPliaAlignPattern's private steps (declared, without their contracts, in
// vxpliaalignpattern.h). Internal to alignment/.
//
// Frames: the start pose and the arrangement pose of a result both map the arrangement's origin
// frame (arrangement client coordinates through origin()⁻¹) to run-image client coordinates; a
// sub-model result's pose maps its sub-model's origin frame there. A ∘ B maps by B first.
#ifndef PLIA_ALIGNMENT_PATTERNSTEPS_H
#define PLIA_ALIGNMENT_PATTERNSTEPS_H

#include <memory>
#include <vector>

#include "runshared.h"
#include "vx2xforminterpmap.h"

using vx_PliaRunOrder = std::vector<std::vector<long>>;

// ---- vxPliaAlignPattern's private steps ----
//
// train_: trains the tools of every sub-model and distinct instance train parameters (see
// train). isEquivalent_: see retrain. run_: records around vf_PliaRunFrame (see run and the
// records at the top of vxpliaalignpattern.h).
//
// runIndependentSubModelMode_ (the independent strategy):
// Independent strategy: each group's first instance is searched on its own, in the window
// windowFromUnc gives, at its start pose subModelStartPose (without results), with its
// effective parameters and an unbounded translation uncertainty (the window bounds it). A
// required instance without candidates ends the run with no result; another instance without
// candidates is absent from every result. A blank instance gets one candidate per assignment,
// its tool run at the pose subModelStartPose predicts from that assignment; a blank instance
// searched before any candidate exists gets none. The candidates are combined best first by
// vx_ResultCombiner: the same ranking as the tree of every combination, without building it.
//
// runLocallyFixturedSubModelMode_ (the locally fixtured strategy): vf_RunLocallyFixtured (below)
// over the whole run order, from the run's start pose and fixtures, at level 0 from the tree's
// root; the tree's top-scoring leaves are the ranked assignments.
//
// subModelStartPose:
// The predicted pose of an instance (sub-model origin frame to run-image client coordinates)
// with nominal pose `position`: without sub-model results in `partial`, startPose ∘ origin⁻¹
// ∘ position; with them, the vx2XformInterpMap of the arrangement poses the results imply
// (pose_k ∘ position_k⁻¹ ∘ origin), keyed at their instances' nominal centres in the origin
// frame, linearised at this instance's nominal centre, ∘ origin⁻¹ ∘ position.
//
// windowFromUnc:
// The pixels of `image` in which instance i can lie: its sub-model's rectangle under every
// pose its effective zones allow around subModelStartPose (without results), grown by its
// effective translation uncertainty and by the tool's sampling margin (the region of
// interest vx_SubModelTool::setupROI gives), clipped to the image window. Empty for a blank
// sub-model and for a region that misses the image.
//
// computeOptimalSubModelRunOrder:
// The order in which the locally fixtured run searches the instances when the run order is
// automatic: the insertion order of Prim's minimum spanning tree over the fixture points
// (the seeds, in the domain of the start pose) and the instance centres of `arrangement`,
// grown from the fixture points; a blank instance is infinitely far from everything. A
// permutation of 0 .. instances − 1. The start pose is not used.
//
// doFinalFit:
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
//   S⁻¹ (f); when it cannot be built, or the pose folds (its linear form at (0, 0), or the
//   clamped pose's at an instance's nominal centre, is singular or conditioned worse than
//   kVxPliaFinalFitConditionLimit), the next lower order, and eAutomatic below order 1.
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
//
// doLeastSqrsFinalFit:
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
//
// clampArrangementPoseToRuntimeDOFRanges:
// A linear pose P is replaced by R, P's linear form clamped to the run parameters: its
// translation into S (0, 0) ± (xUncertainty, yUncertainty) per axis; each enabled DOF into its
// zone around the start pose S's value (angles and skew in degrees, taken on the turn nearest
// the start's value; scale-like DOFs as factors (1 + low) .. (1 + high) of the start's), each
// disabled DOF set to the start pose's value. eStandard builds R's matrix as
// scale·rotation·diag(xScale / scale, yScale / scale) (no shear), eAdvanced from scale,
// aspect, shear and rotation, eCustom leaves the identity. A zone whose low bound exceeds its
// high bound gives the high bound.
// A non-linear pose is measured where the pattern lies, by its linear form Lc at the
// arrangement's centre c (vxPliaArrangementHelper::centerPt), not at (0, 0), where a bend can
// turn, shear and stretch the plane in ways the pattern does not: each enabled DOF of Lc that
// leaves its zone is pulled back into it by a linear correction C about P (c) (C =
// target · measured⁻¹, both built from Lc's DOFs as above, the target with those DOFs
// clamped), and the pose is then shifted by what the origin Lc (with C) implies lies outside
// the translation box. Disabled DOFs, the DOFs the mode does not name and the bend itself stay
// as fitted: within its zones the pose is kept exactly. vxBadPointer for a null pose.
//
// computeSubModelFromArrangementPose:
// For every sub-model result (instance at position Q, sub-model with origin Om, centre c in
// its origin frame, symmetry bits and symmetry centre z, pose F as it stands):
// Kl = O ∘ Lq⁻¹ ∘ Fc ∘ Om⁻¹ ∘ T(z), O being the arrangement origin, Lq the arrangement pose
// P's linear form at the instance's nominal centre O⁻¹ ∘ Q (c) and Fc F's linear form at c
// (both taken where the sub-model lies: a non-linear P, and an F already re-expressed
// through one, turn and scale differently at a far origin or symmetry centre); the DOFs named by
// the symmetry bits (1 rotation, 2 scale, 4 aspect, 8 shear) are replaced by those of the nominal
// placement Q ∘ Om⁻¹ ∘ T(z). Then arrangementFromSubModel = Kl ∘ T(−z) ∘ Om and pose = P ∘ O⁻¹ ∘
// arrangementFromSubModel: without symmetry and with a linear P the pose stays F; with symmetry
// the symmetric DOFs, taken about z, follow the arrangement pose. vxBadPointer for a null pose,
// origin or position; vxPliaAlignDefs::BadIndex (empty) for an instance the arrangement does not
// have.

// A trained pattern as its run reads it: the trained state, each instance's sub-model, nominal
// pose and tool, and the private steps. The one friend of vxPliaAlignPattern that internal code
// goes through; it holds a reference, so the pattern must outlive it.
class vx_PliaTrainedView {
 public:
  explicit vx_PliaTrainedView(const vxPliaAlignPattern& p) : p_(p) {}

  bool trained() const;
  const vxPliaArrangement& arrangement() const { return p_.arrangement_; }
  long maxRecursionDepth() const { return p_.maxRecursionDepth_; }
  // Instance i's sub-model, nominal pose (dereferenced), tool and train parameters.
  // vxPliaAlignDefs::BadIndex (empty) for an instance the arrangement does not have;
  // vxBadPointer for a null nominal pose.
  const vxPliaSubModel& subModel(long i) const;
  const vx2XformBase& position(long i) const;
  const vx_SubModelTool& tool(long i) const;
  const vxPliaSubModelTrainParams& trainParams(long i) const;

  // The private steps (see their contracts above).
  std::unique_ptr<vx_PliaRankedLeaves> runIndependentSubModelMode_(
      const vx_PliaRunInputs& in, const vx_PliaRunOrder& order) const {
    return p_.runIndependentSubModelMode_(in, order);
  }
  std::unique_ptr<vx_PliaRankedLeaves> runLocallyFixturedSubModelMode_(
      const vx_PliaRunInputs& in, const vx_PliaRunOrder& order) const {
    return p_.runLocallyFixturedSubModelMode_(in, order);
  }
  vxPtrHandle<vx2XformBase> subModelStartPose(const vx2XformBase& startPose,
                                              const vxPliaSubModel& subModel,
                                              const vx2XformBase& position,
                                              const vxPliaAlignResult& partial) const {
    return p_.subModelStartPose(startPose, subModel, position, partial);
  }
  vxPelRect windowFromUnc(const vxPliaAlignRunParams& params,
                          const vxPelBuffer_const<unsigned char>& image,
                          const vx2XformBase& startPose, long i) const {
    return p_.windowFromUnc(params, image, startPose, i);
  }
  std::vector<long> computeOptimalSubModelRunOrder(const vx2XformBase& startPose,
                                                   const std::vector<vxVector<2>>& points) const {
    return vxPliaAlignPattern::computeOptimalSubModelRunOrder(startPose, points, p_.arrangement_);
  }
  void doFinalFit(vxPliaAlignResult& result, const vx2XformBase& startPose,
                  const vxPliaAlignRunParams& params, vxPliaAlignDefs::FinalFitMode mode,
                  vxPliaAlignDefs::DOFMode dofMode, unsigned long& dofFlags,
                  const vx2XformBase& modelXform) const {
    p_.doFinalFit(result, startPose, params, mode, dofMode, dofFlags, modelXform);
  }
  void computeSubModelFromArrangementPose(vxPliaAlignResult& result) const {
    p_.computeSubModelFromArrangementPose(result);
  }

 private:
  const vxPliaAlignPattern& p_;
};

// A run strategy: how the instances are ordered by default and how their candidates become
// ranked assignments. The run frame picks one per run (create) and asks only it; a new strategy
// is a new implementation and a line in create.
class vx_PliaRunStrategy {
 public:
  // The strategy of `s`: eIndependentSubModels or eLocallyFixturedSubModels;
  // vxPliaAlignDefs::BadParams "Illegal run strategy." for another value.
  static std::unique_ptr<const vx_PliaRunStrategy> create(vxPliaAlignDefs::RunStrategy s);
  virtual ~vx_PliaRunStrategy() = default;

  // The instances of the automatic run order, in order (one group each).
  virtual std::vector<long> automaticOrder(const vx_PliaTrainedView& pattern,
                                           const vx2XformBase& startPose,
                                           const std::vector<vxVector<2>>& fixtures) const = 0;
  // The candidate assignments of a run over `order`, best first.
  virtual std::unique_ptr<vx_PliaRankedLeaves> rank(const vx_PliaTrainedView& pattern,
                                                    const vx_PliaRunInputs& in,
                                                    const vx_PliaRunOrder& order) const = 0;
  // Whether a result's DOF-uncertainty test also tests its sub-model results
  // (vxPliaAlignResult::isWithinDofUncertainty).
  virtual bool testsSubModelUncertainty() const = 0;
  // The strategy's name in the run's summary record ("independent sub-models").
  virtual const char* label() const = 0;
};

// The two strategies (runindependent.cpp, runfixtured.cpp).
std::unique_ptr<const vx_PliaRunStrategy> vf_IndependentStrategy();
std::unique_ptr<const vx_PliaRunStrategy> vf_LocallyFixturedStrategy();

// ---- the run frame (patternrun.cpp) ----
//
// vf_PliaRunFrame, the run proper:
// 1. Validation (see run) and the effective run order (vf_EffectiveRunOrder); the strategy of
//    params.runStrategy() is picked here, once (vx_PliaRunStrategy::create).
// 2. The strategy ranks the candidate assignments best first.
// 3. The assignments are taken in that order and each becomes a result (score: the sum of its
//    candidates' scores weighted by vxPliaArrangementHelper::subModelFraction, kept in single
//    precision; the sub-model results ordered from the last searched instance to the first).
//    A result below params.acceptThreshold() is dropped (one equal to it stays); the others
//    are finished: final fit over the sub-models whose useForFinalFit is set,
//    DOF values, sub-model poses, the fit residuals; a result outside the DOF uncertainty
//    (vxPliaAlignResult::isWithinDofUncertainty, the sub-model tests too when the strategy asks
//    for them) is dropped.
// 4. Overlapping results (vxPliaAlignResult::isOverlapping) lose the lower score; of equal
//    scores the earlier one goes. A result that misses every instance of a run-order group
//    whose first instance is required is marked not found with the message "One or more
//    required sub-models are missing" (id 0), once per such group. Found results come first,
//    each part by descending score (equal ones keep their order); the list is cut to
//    numToFind.
// Step 3 stops taking assignments once numToFind found results survive step 4 and the next
// assignment scores strictly lower than the last one taken: a lower-scoring result never
// removes a higher one (step 4), so the results are those of finishing every assignment. The
// result set's time covers everything but the finishing of step 3 and step 4. Errors: see
// vxPliaAlignPattern::run; `results` is written only at the end.
void vf_PliaRunFrame(const vx_PliaTrainedView& pattern, const vx_PliaRunInputs& in,
                     vxPliaAlignResultSet& results);
// Step 1's run order: the groups of instances the run searches, in order: with eAutomaticOrdering
// one group per instance, in index order (independent strategy) or in
// computeOptimalSubModelRunOrder's order (locally fixtured), keeping only the groups that equal a
// group of params.runOrder() when that is not empty; with eExplicitOrdering params.runOrder()
// itself.
vx_PliaRunOrder vf_EffectiveRunOrder(const vx_PliaTrainedView& pattern,
                                     const vx_PliaRunStrategy& strategy,
                                     const vx2XformBase& startPose,
                                     const std::vector<vxVector<2>>& fixtures,
                                     const vxPliaAlignRunParams& params);
// Step 3: the result of `leaf`'s assignment before its final fit.
vxPliaAlignResult vf_ResultFromLeaf(const vx_PliaTrainedView& pattern, const vx_ResTreeElem& leaf,
                                    const vxPliaAlignRunParams& params);
// Step 4 on `results` (in ranked order) for the run order `order`, before the sort and the cut.
void vf_RemoveOverlapsAndMarkRequired(const vxPliaArrangement& arrangement,
                                      std::vector<vxPliaAlignResult>& results,
                                      const vx_PliaRunOrder& order,
                                      const vxPliaAlignRunParams& params);

// ---- what both strategies share (runposes.cpp) ----
//
// Effective run parameters of instance i: a clone of params.subModelInstanceParams(i), which
// must be correlation or geometric parameters (else CanNotRun "Sub-model runtime parameters
// are not of the allowed type."), in the pattern's DOF mode (geometric: the same mode, a
// custom one NotImplemented; correlation: eStandard; else BadParams "Sub-model and arrangement
// DOF modes are incompatible."). Every DOF the pattern enables is enabled in the clone with
// the pattern's relative zone, or with the sum of both zones when the clone enables it too;
// the translation uncertainties add up. The clone's setters' refusals pass through.
vxPtrHandle<vxPliaSubModelRunParams> vf_EffectiveRunParams(const vxPliaAlignRunParams& params,
                                                           long i);
// The parameters of instance i's search in a window: vf_EffectiveRunParams with an unbounded
// translation uncertainty (the window bounds it).
vxPtrHandle<vxPliaSubModelRunParams> vf_WindowedRunParams(const vxPliaAlignRunParams& params,
                                                          long i);
// A copy of `image` viewing only `window` (empty when the window misses the image).
vxPelBuffer_const<unsigned char> vf_Restricted(const vxPelBuffer_const<unsigned char>& image,
                                               const vxPelRect& window);
// The (instance, candidate) pairs of the assignment on the path from `leaf` up to the root, leaf
// first (the candidates shared, not cloned).
struct vx_PliaBranch {
  std::vector<long> instances;
  std::vector<vxPtrHandle<vxPliaSubModelResult>> candidates;
};
vx_PliaBranch vf_BranchOf(const vx_ResTreeElem& leaf);
// The interpolated map through the arrangement poses that the candidates of `instances` imply
// (candidate pose ∘ position⁻¹ ∘ origin), keyed at their instances' nominal centres in the
// arrangement's origin frame. vxPliaAlignDefs::BadIndex for an instance the arrangement does not
// have; vxBadPointer for a null candidate, position or origin.
vx2XformInterpMap vf_InterpolatedPose(
    const vxPliaArrangement& a, const std::vector<long>& instances,
    const std::vector<vxPtrHandle<vxPliaSubModelResult>>& candidates);
// The locally fixtured strategy, one level of its recursion under `node` (the tree's root at the
// top level), `run` counting its work. The groups are searched in order until one yields
// candidates. A group is searched at one start pose, subModelStartPose of its first instance
// without results, every instance of the group with its own tool and the parameters of the first:
// at the top level its effective parameters in the window windowFromUnc gives (translation
// unbounded), below the top level its own parameters (without the pattern's zones) on the whole
// image. A candidate whose match region overlaps (kVxPliaMatchOverlapRatio) one on the branch is
// dropped, and of two overlapping candidates of the group the lower-scoring one. A group without
// candidates joins the groups not found. Each candidate becomes a child of `node`, and the later
// groups are searched under it, recursively, with the start pose a vx2XformInterpMap through the
// arrangement poses the branch's candidates imply, keyed at their instances' nominal centres
// in the arrangement's origin frame (the fixtures of the deeper searches). At the end of a
// branch (no group left), the groups not found are searched once more in the automatic order
// while `level` is below maxRecursionDepth. Work is bounded by kVxPliaFixturedSearchLimit and
// kVxPliaFixturedNodeLimit.
void vf_RunLocallyFixtured(const vx_PliaTrainedView& pattern, vx_PliaFixturedRun& run,
                           const vx2XformBase& startPose, const std::vector<vxVector<2>>& fixtures,
                           const vx_PliaRunOrder& order, int level, bool topLevel,
                           const vx_PliaRunOrder& groupsNotFound,
                           const vxPtrHandle<vx_ResTreeElem>& node);

// ---- diagnostics (patterndiag.cpp) ----
// The summary, final-fit and (intermediate) search and assignment records of a run that `trace`
// traced; nothing for a null diag.
void vf_RecordRunDetails(const vx_PliaTrainedView& pattern, vxDiagObject* diag, unsigned long flags,
                         const vxPelBuffer_const<unsigned char>& image,
                         const vxPliaAlignRunParams& params, const vx_PliaRunTrace& trace,
                         const vxPliaAlignResultSet& results);

#endif  // PLIA_ALIGNMENT_PATTERNSTEPS_H
