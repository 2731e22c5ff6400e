// The flexible multi-part pattern: vxPliaAlignPattern is trained from an arrangement of
// sub-models and finds it in 8-bit images, reporting where the arrangement lies (its pose,
// arrangement client coordinates to run-image client coordinates) and where each of its
// sub-models was found.
//
// Frames: the start pose maps the arrangement's origin frame (arrangement client coordinates
// through origin()⁻¹) to run-image client coordinates; fixture points lie in that origin frame
// (the start pose's domain). A result's pose maps the same frame to the same coordinates.
//
// Time limits: a run honours the caller's vxTimeout::Limit. Every sub-model search runs under
// it (the engines check it), and the run checks it between searches, between the assignments it
// takes from the combination and between final fits; vxTimeout::Expired passes through.
//
// Threads: run() is const and writes only the caller's result set, so one trained pattern may
// be run from several threads at once while nobody trains, retrains, untrains or assigns it.
#ifndef PLIA_VXPLIAALIGNPATTERN_H
#define PLIA_VXPLIAALIGNPATTERN_H

#include <cstddef>
#include <memory>
#include <string>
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
class vx_ResTreeElem;
class vx_PliaRankedLeaves;
struct vx_PliaRunInputs;
struct vx_PliaFixturedRun;
struct vx_PliaRunTrace;
class vxException;

// Ids of the messages the final fit adds to a result (see doFinalFit): it kept the start pose
// because no sub-model took part, or because every fit failed.
constexpr unsigned long kVxPliaNoSubModelsInfoId = 0;
constexpr unsigned long kVxPliaFinalFitFailedInfoId = 1;
// Largest condition number the final fit accepts: of its affine least-squares fit (the
// fitter's param, see vxLSGeneralFitter::fit), and of a polynomial pose's linear form at the
// arrangement origin and, once clamped, at every instance's nominal centre (see doFinalFit).
// Worse-conditioned points or poses make that fit fail and fall back.
constexpr double kVxPliaFinalFitConditionLimit = 1e10;
// Id of the message a result carries when the run stopped combining or searching early: the
// best-first combination reached its limit (kVxResultCombinerLimit, vx_restree.h), or the
// locally fixtured run used up kVxPliaFixturedSearchLimit or kVxPliaFixturedNodeLimit.
constexpr unsigned long kVxPliaSearchLimitInfoId = 2;
// Work bound of one locally fixtured run: it makes at most kVxPliaFixturedSearchLimit sub-model
// searches and adds at most kVxPliaFixturedNodeLimit candidates to its result tree, over all its
// branches and recursion levels (the recursion depth itself is bounded by the number of groups
// plus vxPliaAlignPatternHelper::maxRecursionDepth). At either cap no further branch is opened;
// the results come from the branches built so far and each carries the message
// kVxPliaFixturedLimitText with id kVxPliaSearchLimitInfoId. The node cap also bounds the
// ranking, which compares the tree's leaves pairwise.
constexpr std::size_t kVxPliaFixturedSearchLimit = 400;
constexpr std::size_t kVxPliaFixturedNodeLimit = 2000;
constexpr const char* kVxPliaFixturedLimitText =
    "The locally fixtured search reached its work limit; results come from the branches searched";
// Two candidates' match regions overlap when their intersection is larger than this fraction of
// the smaller region's area (the locally fixtured run keeps the better of two such candidates).
constexpr double kVxPliaMatchOverlapRatio = 0.6;
// Diagnostics flag that asks for the sub-model searches of the independent run to be recorded,
// and the flags those searches then get.
constexpr unsigned long kVxPliaRecordSubModelRuns = 0x40000;
constexpr unsigned long kVxPliaSubModelRunRecordFlags = 0x170000;

// Diagnostics records. train, retrain and run add records to a caller's vxDiagObject when the
// flags ask for them (vxDiagObject::eInputs, eOutputs, eIntermediate); recording never changes
// what a call does or returns.
// - train, eInputs: "PliaAlign Tool Train Inputs" (graphics "Arrangement Model": the sub-models
//   at their nominal poses, yellow; "Arrangement Bounding Box": the arrangement, cyan, both in
//   arrangement client coordinates), then one level deeper "PliaAlign Params" (the train
//   parameters' and every sub-model parameter set's debug text); the sub-model tools' records
//   follow two levels deeper. eOutputs: "PliaAlign Tool Train Outputs" with the text "Status"
//   "Trained SUCCESSFULLY." or "Training FAILED."; a failed training adds "Exception Data" to it.
// - run, eInputs: "PliaAlign Tool Run Inputs" (the image; graphics "Fixtures", blue crosses at
//   the fixtures mapped by the start pose, and "Arrangement Bounding Box at the Start Pose"),
//   then one level deeper "PliaAlign Params" (the image, the run parameters' and the sub-model
//   parameters' debug texts); the searches' records follow two levels deeper.
//   eOutputs: "PliaAlign Tool Run Outputs" (the image; texts "Status", "Run Time", "Results"; per
//   result the graphics "Arrangement Bounding Box - Result #k" and "Sub-Model Bounding Boxes -
//   Result #k", orange); a summary record "PliaAlign Run Summary" (vxDiagRecord::summary: found
//   or not, score, time, each instance's state and why a missing one is missing, the time of
//   each stage); "PliaAlign Final Fit" (the fitted arrangement, its distortion grid and each
//   sub-model's fit residual as a table and as magnified arrows, for the first results).
//   eIntermediate: "PliaAlign Sub-Model Searches" (each search's window and candidates) and
//   "PliaAlign Assignments" (the best assignments taken, winner against runner-up). A run that
//   throws adds "Exception Data" to the last record.
// The locally fixtured strategy passes the run's flags to every sub-model search; the
// independent strategy records its searches only when the flags hold kVxPliaRecordSubModelRuns,
// and then with kVxPliaSubModelRunRecordFlags.
class PLIA_EXPORT vxPliaAlignPattern {
 public:
  // Untrained; train parameters with default correlation sub-model train parameters as their
  // standard set; an arrangement of no sub-models; maximum recursion depth 0.
  vxPliaAlignPattern();
  vxPliaAlignPattern(const vxPliaAlignPattern& o);
  vxPliaAlignPattern& operator=(const vxPliaAlignPattern& o);
  vxPliaAlignPattern(vxPliaAlignPattern&& o) noexcept;
  vxPliaAlignPattern& operator=(vxPliaAlignPattern&& o) noexcept;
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

  // Trains one sub-model tool per sub-model and distinct instance train parameters
  // (params.subModelInstanceParams(i), compared with the sub-model train parameters' equal);
  // instances of one sub-model with equal parameters share a tool. Then stores the arrangement
  // and the parameters. Throws vxPliaAlignDefs::BadArrangement "Arrangement contains no
  // sub-models.", "No sub-model instances are specified within an arrangement.", "Arrangement
  // contains no non-Blank sub-models." (every instance of a blank sub-model); the tools' errors
  // pass through. A training that throws leaves the pattern untrained, with the arrangement,
  // parameters and tools of the previous training. Tools of earlier trainings are dropped.
  void train(const vxPliaArrangement& arrangement, const vxPliaAlignTrainParams& params,
             vxDiagObject* diag = nullptr, unsigned long flags = 0);
  // With an arrangement equivalent to the stored one (equal sub-models and instance lists, as
  // many positions, an origin with the same linear form at (0, 0); the positions themselves may
  // differ) stores it and keeps the tools; otherwise trains afresh with the stored train
  // parameters. NotTrained "Cannot retrain an untrained tool." on an untrained pattern.
  void retrain(const vxPliaArrangement& arrangement, vxDiagObject* diag = nullptr,
               unsigned long flags = 0);

  // Finds the pattern in `image` near `startPose` and refills `results` (see the run frame,
  // run_). `mask` must have the image's window; its pixels >= kVxMaskCare are searched. Errors:
  // NotTrained (empty); BadImage "The runtime image is unbound", "Mask image has to be bound",
  // "Mask image size does not match runtime image"; CanNotRun "Run order list is empty" for an
  // explicit empty order; BadIndex (empty) for a run order that names an instance the
  // arrangement does not have; CanNotRun "Sub-model runtime parameters are not of the allowed
  // type."; BadParams "Sub-model and arrangement DOF modes are incompatible."; NotImplemented
  // for the custom DOF mode; the sub-model tools', the final fit's and the combination's errors
  // pass through, and so does vxTimeout::Expired. On an error `results` is left as it was.
  void run(const vxPelBuffer_const<unsigned char>& image,
           const vxPelBuffer_const<unsigned char>& mask, const vx2XformBase& startPose,
           const std::vector<vxVector<2>>& fixtures, const vxPliaAlignRunParams& params,
           vxPliaAlignResultSet& results, vxDiagObject* diag = nullptr,
           unsigned long flags = 0) const;
  // The same without a mask.
  void run(const vxPelBuffer_const<unsigned char>& image, const vx2XformBase& startPose,
           const std::vector<vxVector<2>>& fixtures, const vxPliaAlignRunParams& params,
           vxPliaAlignResultSet& results, vxDiagObject* diag = nullptr,
           unsigned long flags = 0) const;
  // Runs without a fixture list are not offered: both throw NotImplemented (empty message).
  void run(const vxPelBuffer_const<unsigned char>& image,
           const vxPelBuffer_const<unsigned char>& mask, const vx2XformBase& startPose,
           const vxPliaAlignRunParams& params, vxPliaAlignResultSet& results,
           vxDiagObject* diag = nullptr, unsigned long flags = 0) const;
  void run(const vxPelBuffer_const<unsigned char>& image, const vx2XformBase& startPose,
           const vxPliaAlignRunParams& params, vxPliaAlignResultSet& results,
           vxDiagObject* diag = nullptr, unsigned long flags = 0) const;

 private:
  friend class vxPliaAlignPatternHelper;
  // Internal code and tests reach the private steps below through this class.
  friend class vxPliaAlignPatternTestAccess;
  friend PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaAlignPattern& p);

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
  void computeSubModelFromArrangementPose(vxPliaAlignResult& result) const;

  // ---- training ----
  void train_(const vxPliaArrangement& arrangement, const vxPliaAlignTrainParams& params,
              vxDiagObject* diag, unsigned long flags);
  static bool isEquivalent_(const vxPliaArrangement& a, const vxPliaArrangement& b);

  // ---- the run frame ----
  //
  // 1. Validation (see run) and the effective run order (effectiveRunOrder_).
  // 2. The strategy of params.runStrategy() ranks the candidate assignments best first.
  // 3. The assignments are taken in that order and each becomes a result (score: the sum of its
  //    candidates' scores weighted by vxPliaArrangementHelper::subModelFraction, kept in single
  //    precision; the sub-model results ordered from the last searched instance to the first).
  //    A result below params.acceptThreshold() is dropped (one equal to it stays); the others
  //    are finished (finishResult_): final fit over the sub-models whose useForFinalFit is set,
  //    DOF values, sub-model poses, the fit residuals; a result outside the DOF uncertainty
  //    (vxPliaAlignResult::isWithinDofUncertainty, the sub-model tests too for the independent
  //    strategy) is dropped.
  // 4. Overlapping results (vxPliaAlignResult::isOverlapping) lose the lower score; of equal
  //    scores the earlier one goes. A result that misses every instance of a run-order group
  //    whose first instance is required is marked not found with the message "One or more
  //    required sub-models are missing" (id 0), once per such group. Found results come first,
  //    each part by descending score (equal ones keep their order); the list is cut to
  //    numToFind.
  // Step 3 stops taking assignments once numToFind found results survive step 4 and the next
  // assignment scores strictly lower than the last one taken: a lower-scoring result never
  // removes a higher one (step 4), so the results are those of finishing every assignment. The
  // result set's time covers everything but the finishing of step 3 and step 4.
  void run_(const vxPelBuffer_const<unsigned char>& image,
            const vxPelBuffer_const<unsigned char>& mask, const vx2XformBase& startPose,
            const std::vector<vxVector<2>>& fixtures, const vxPliaAlignRunParams& params,
            vxPliaAlignResultSet& results, bool useMask, vxDiagObject* diag,
            unsigned long flags) const;
  // run_ records (see the diagnostics records above) around runFrame_, which does the work.
  void runFrame_(const vx_PliaRunInputs& in, vxPliaAlignResultSet& results) const;
  // The groups of instances the run searches, in order: with eAutomaticOrdering one group per
  // instance, in index order (independent strategy) or in computeOptimalSubModelRunOrder's
  // order (locally fixtured), keeping only the groups that equal a group of params.runOrder()
  // when that is not empty; with eExplicitOrdering params.runOrder() itself.
  std::vector<std::vector<long>> effectiveRunOrder_(const vx2XformBase& startPose,
                                                    const std::vector<vxVector<2>>& fixtures,
                                                    const vxPliaAlignRunParams& params) const;
  // The ranked assignments of the strategy params.runStrategy() over `order`.
  std::unique_ptr<vx_PliaRankedLeaves> rankAssignments_(
      const vx_PliaRunInputs& in, const std::vector<std::vector<long>>& order) const;
  // A result from the assignment of `leaf` (see step 3 above), before its final fit.
  vxPliaAlignResult resultFromLeaf_(const vx_ResTreeElem& leaf,
                                    const vxPliaAlignRunParams& params) const;
  // Final fit, DOF values, sub-model poses and residuals of `result` (step 3 above); false when
  // the result lies outside the DOF uncertainty. `startLinear` is the start pose's linear form
  // at the image of the arrangement origin.
  bool finishResult_(vxPliaAlignResult& result, const vx2XformBase& startPose,
                     const vx2XformBase& startLinear, const vxPliaAlignRunParams& params) const;
  // Step 4 above on `results` (in ranked order) for the run order `order`.
  void removeOverlapsAndMarkRequired_(std::vector<vxPliaAlignResult>& results,
                                      const std::vector<std::vector<long>>& order,
                                      const vxPliaAlignRunParams& params) const;

  // ---- the two strategies ----
  //
  // Effective run parameters of instance i: a clone of params.subModelInstanceParams(i), which
  // must be correlation or geometric parameters (else CanNotRun "Sub-model runtime parameters
  // are not of the allowed type."), in the pattern's DOF mode (geometric: the same mode, a
  // custom one NotImplemented; correlation: eStandard; else BadParams "Sub-model and arrangement
  // DOF modes are incompatible."). Every DOF the pattern enables is enabled in the clone with
  // the pattern's relative zone, or with the sum of both zones when the clone enables it too;
  // the translation uncertainties add up. The clone's setters' refusals pass through.
  vxPtrHandle<vxPliaSubModelRunParams> effectiveRunParams_(const vxPliaAlignRunParams& params,
                                                           long i) const;
  // Independent strategy: each group's first instance is searched on its own, in the window
  // windowFromUnc gives, at its start pose subModelStartPose (without results), with its
  // effective parameters and an unbounded translation uncertainty (the window bounds it). A
  // required instance without candidates ends the run with no result; another instance without
  // candidates is absent from every result. A blank instance gets one candidate per assignment,
  // its tool run at the pose subModelStartPose predicts from that assignment; a blank instance
  // searched before any candidate exists gets none. The candidates are combined best first by
  // vx_ResultCombiner: the same ranking as the tree of every combination, without building it.
  std::unique_ptr<vx_PliaRankedLeaves> runIndependentSubModelMode_(
      const vx_PliaRunInputs& in, const std::vector<std::vector<long>>& order) const;
  // Locally fixtured strategy, one level of its recursion under `node` (the tree's root at the
  // top level). The groups are searched in order until one yields candidates. A group is searched
  // at one start pose, subModelStartPose of its first instance without results, every instance
  // of the group with its own tool and the parameters of the first: at the top level its
  // effective parameters in the window windowFromUnc gives (translation unbounded), below the
  // top level its own parameters (without the pattern's zones) on the whole image. A candidate
  // whose match region overlaps (kVxPliaMatchOverlapRatio) one on the branch is dropped, and of
  // two overlapping candidates of the group the lower-scoring one. A group without candidates
  // joins the groups not found. Each candidate becomes a child of `node`, and the later groups
  // are searched under it, recursively, with the start pose a vx2XformInterpMap through the
  // arrangement poses the branch's candidates imply, keyed at their instances' nominal centres
  // in the arrangement's origin frame (the fixtures of the deeper searches). At the end of a
  // branch (no group left), the groups not found are searched once more in the automatic order
  // while `level` is below maxRecursionDepth. Work is bounded by kVxPliaFixturedSearchLimit and
  // kVxPliaFixturedNodeLimit.
  void runLocallyFixturedSubModelMode_(vx_PliaFixturedRun& run, const vx2XformBase& startPose,
                                       const std::vector<vxVector<2>>& fixtures,
                                       const std::vector<std::vector<long>>& order, int level,
                                       bool topLevel,
                                       const std::vector<std::vector<long>>& groupsNotFound,
                                       const vxPtrHandle<vx_ResTreeElem>& node) const;
  // The ranked leaves of a whole locally fixtured run over `order`.
  std::unique_ptr<vx_PliaRankedLeaves> runLocallyFixturedSubModelMode_(
      const vx_PliaRunInputs& in, const std::vector<std::vector<long>>& order) const;

  // The predicted pose of an instance (sub-model origin frame to run-image client coordinates)
  // with nominal pose `position`: without sub-model results in `partial`, startPose ∘ origin⁻¹
  // ∘ position; with them, the vx2XformInterpMap of the arrangement poses the results imply
  // (pose_k ∘ position_k⁻¹ ∘ origin), keyed at their instances' nominal centres in the origin
  // frame, linearised at this instance's nominal centre, ∘ origin⁻¹ ∘ position.
  vxPtrHandle<vx2XformBase> subModelStartPose(const vx2XformBase& startPose,
                                              const vxPliaSubModel& subModel,
                                              const vx2XformBase& position,
                                              const vxPliaAlignResult& partial) const;
  // The pixels of `image` in which instance i can lie: its sub-model's rectangle under every
  // pose its effective zones allow around subModelStartPose (without results), grown by its
  // effective translation uncertainty and by the tool's sampling margin (the region of
  // interest vx_SubModelTool::setupROI gives), clipped to the image window. Empty for a blank
  // sub-model and for a region that misses the image.
  vxPelRect windowFromUnc(const vxPliaAlignRunParams& params,
                          const vxPelBuffer_const<unsigned char>& image,
                          const vx2XformBase& startPose, long i) const;

  // ---- diagnostics records (see the top of this file) ----
  // Each does nothing when diag is null or the flags do not ask for its category.
  void recordTrainInputs(vxDiagObject* diag, unsigned long flags,
                         const vxPliaArrangement& arrangement,
                         const vxPliaAlignTrainParams& params) const;
  void recordTrainOutputs(vxDiagObject* diag, unsigned long flags, bool failed) const;
  void recordTrainThrow(vxDiagObject* diag, unsigned long flags, const vxException& e) const;
  void recordRunInputs(vxDiagObject* diag, unsigned long flags,
                       const vxPelBuffer_const<unsigned char>& image, const vx2XformBase& startPose,
                       const std::vector<vxVector<2>>& fixtures,
                       const vxPliaAlignRunParams& params) const;
  void recordRunOutputs(vxDiagObject* diag, unsigned long flags,
                        const vxPelBuffer_const<unsigned char>& image,
                        const vxPliaAlignResultSet& results) const;
  void recordRunThrow(vxDiagObject* diag, unsigned long flags, const vxException& e) const;
  // The summary, fit and (intermediate) search and assignment records of a run.
  void recordRunDetails(vxDiagObject* diag, unsigned long flags,
                        const vxPelBuffer_const<unsigned char>& image,
                        const vxPliaAlignRunParams& params, const vx_PliaRunTrace& trace,
                        const vxPliaAlignResultSet& results) const;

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

// Archive form, version 0 (another throws vxArchive::UnknownVersion("plialign", 4243)): the
// train parameters, the arrangement, the tools (a list: version byte 0, count, each tool's
// record), the instance tool map (a list of long), the trained flag (bool), the maximum
// recursion depth (long). Reading refuses with vxArchive::BadData a map entry outside the
// tools, a map of another length than the instances of a trained pattern, and a negative depth;
// the tools retrain as they are read. `p` is replaced only once everything was read.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaAlignPattern& p);

#endif  // PLIA_VXPLIAALIGNPATTERN_H
