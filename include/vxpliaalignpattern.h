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
class vx_PliaRankedLeaves;
struct vx_PliaRunInputs;
class vx_PliaTrainedView;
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
  // Tests reach the private steps below through this class.
  friend class vxPliaAlignPatternTestAccess;
  friend PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaAlignPattern& p);

  // The private steps of training and running. Their contracts, and the internal types of the
  // run, are in alignment/patternsteps.h: the run frame, the two strategies and the diagnostics
  // reach them through vx_PliaTrainedView, one friend that reads the trained state for them.
  friend class vx_PliaTrainedView;

  // Training.
  void train_(const vxPliaArrangement& arrangement, const vxPliaAlignTrainParams& params,
              vxDiagObject* diag, unsigned long flags);
  static bool isEquivalent_(const vxPliaArrangement& a, const vxPliaArrangement& b);

  // The run frame: records around vf_PliaRunFrame (alignment/patternsteps.h).
  void run_(const vxPelBuffer_const<unsigned char>& image,
            const vxPelBuffer_const<unsigned char>& mask, const vx2XformBase& startPose,
            const std::vector<vxVector<2>>& fixtures, const vxPliaAlignRunParams& params,
            vxPliaAlignResultSet& results, bool useMask, vxDiagObject* diag,
            unsigned long flags) const;

  // The two run strategies, best-first assignments over a run order.
  std::unique_ptr<vx_PliaRankedLeaves> runIndependentSubModelMode_(
      const vx_PliaRunInputs& in, const std::vector<std::vector<long>>& order) const;
  std::unique_ptr<vx_PliaRankedLeaves> runLocallyFixturedSubModelMode_(
      const vx_PliaRunInputs& in, const std::vector<std::vector<long>>& order) const;

  // Poses and windows of one instance.
  vxPtrHandle<vx2XformBase> subModelStartPose(const vx2XformBase& startPose,
                                              const vxPliaSubModel& subModel,
                                              const vx2XformBase& position,
                                              const vxPliaAlignResult& partial) const;
  vxPelRect windowFromUnc(const vxPliaAlignRunParams& params,
                          const vxPelBuffer_const<unsigned char>& image,
                          const vx2XformBase& startPose, long i) const;

  // The automatic run order of the locally fixtured strategy.
  static std::vector<long> computeOptimalSubModelRunOrder(const vx2XformBase& startPose,
                                                          const std::vector<vxVector<2>>& points,
                                                          const vxPliaArrangement& arrangement);

  // The final fit and the poses derived from it.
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

  // Diagnostics records (see the top of this file); each does nothing when diag is null or the
  // flags do not ask for its category.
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
