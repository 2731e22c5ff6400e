// The search of one sub-model: vx_SubModelTool trains the correlation engine or the geometric
// (Ridgel) engine on a sub-model and finds it in runtime images near a start pose, returning
// its candidates in a vx_SubModelResultSet.
//
// Frames: the start pose maps the sub-model's origin frame to the runtime image's client
// coordinates; candidate poses map the same frame to the same coordinates. Angles of
// parameters and DOF ranges are in degrees; scale-like ranges are factors around 1.
//
// Searched poses, the same for both engines: pose = startPose ∘ Z ∘ move, where Z is a linear
// map of the enabled DOF zones (angle, scales, aspect, skew), so the zones turn and scale the
// sub-model about its origin, the (0, 0) of its origin frame; and the translation uncertainty
// bounds where the pose puts that origin: pose(0, 0) − startPose(0, 0), in runtime client units,
// lies in the ellipse of radii (xUncertainty, yUncertainty) (eElliptical) or the box of those
// half-sizes (eRectangular), up to each engine's numerical end tolerance. A candidate outside
// the zones or the uncertainty is returned by neither engine. The region of interest is the
// sub-model rectangle swept over exactly these poses, plus the sampling margin. A sub-model whose
// origin lies far from its rectangle therefore moves far under a turn: give it an uncertainty to
// match, or set its origin (and the start pose) at the part's centre.
//
// Threads: a trained tool may be run from several threads at once (run is const and changes no
// state of the tool: the correlation origin is set on a per-run copy of the model, the geometric
// pattern's origin is fixed at training). Training, assignment and reading an archive need
// exclusive access.
#ifndef PLIA_VX_SUBMODELTOOL_H
#define PLIA_VX_SUBMODELTOOL_H

#include <memory>
#include <string>
#include <vector>

#include "cor/vxpatcor.h"
#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxhandle.h"
#include "foundation/vximage.h"
#include "foundation/vxpersist.h"
#include "foundation/vxxform.h"
#include "vxpliasubmodel.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelparams.h"
#include "vxpliasubmodelrdglparams.h"

class vxDiagObject;
class vxDiagRecord;
class vxRdglAlignPattern;

// The candidates of one sub-model run, in the order the engine produced them, and the run's
// start pose.
class PLIA_EXPORT vx_SubModelResultSet {
 public:
  // Identity start pose, no candidates.
  vx_SubModelResultSet();

  long numFound() const { return static_cast<long>(results_.size()); }
  // A copy of the list; the candidates themselves are shared.
  std::vector<vxPtrHandle<vxPliaSubModelResult>> results() const { return results_; }
  // Throws vxBadPointer when the handle is empty (no set built or read by this library holds
  // one).
  const vx2XformBase& startPose() const;

 private:
  friend class vx_SubModelTool;
  friend vxArchive& operator||(vxArchive& ar, vx_SubModelResultSet& s);

  vxPtrHandle<vx2XformBase> startPose_;
  std::vector<vxPtrHandle<vxPliaSubModelResult>> results_;
};

// Version byte 1 (version 0 carries one more double, read and dropped; other versions throw
// vxArchive::UnknownVersion("submodtl", 1634)), the start pose, then the list as a version byte
// 0, the count and each candidate. Reading refuses with vxArchive::BadData a null start pose or
// candidate, and replaces `s` only once everything was read. Writing does not change `s`.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vx_SubModelResultSet& s);

class PLIA_EXPORT vx_SubModelTool {
 public:
  // Untrained, holding a blank sub-model with an empty name.
  vx_SubModelTool();
  ~vx_SubModelTool();
  // Copies retrain their own engine from the source's sub-model and parameters; engines are
  // never shared.
  vx_SubModelTool(const vx_SubModelTool& o);
  vx_SubModelTool& operator=(const vx_SubModelTool& o);

  // Trains on the sub-model with the engine the dynamic type of params selects
  // (vxPliaSubModelCorTrainParams: correlation; vxPliaSubModelRdglTrainParams: Ridgel). Keeps
  // the trained engine when already trained with equal parameters and an equal sub-model.
  // Throws vxPliaAlignDefs::InternalError for other parameters, CanNotTrain "Must use image
  // models in correlation mode" for a synthetic correlation model, CanNotTrain with the
  // engine's message when the engine refuses; vxTimeout::Expired passes through; vxBadPointer
  // for a sub-model without its transforms (a moved-from one). Every error is recorded to diag
  // first. diag may be null.
  void train(const vxPliaSubModel& subModel, const vxPliaSubModelTrainParams& params,
             vxDiagObject* diag, unsigned long diagFlags);

  // Finds the sub-model in image near startPose. fixtures are points in the domain of
  // startPose from which the allowed distortion grows (distortionRate of params). result is
  // refilled: start pose and candidates. Errors (vxPliaAlignDefs): NotTrained; BadImage "The
  // runtime image is unbound", "Mask image has to be bound", "Mask image size does not match
  // runtime image", "The runtime image's client-from-image transform is not finite and
  // invertible"; BadParams "The start pose is not finite", "The start pose is singular" (its
  // linear form at (0, 0)), "A fixture point is not finite"; CanNotRun "Training/Runtime parameter
  // mismatch.", "Correlation runtime range outside of the trained range."; DistortionRateTooLarge;
  // WrongDOFMode; NotImplemented; InternalError. The geometric engine's own errors keep its
  // message: a range it cannot search is CanNotRun, a pattern not trained for the run NotTrained,
  // parameters it refuses BadParams; any other engine error is InternalError with the engine's
  // message. vxTimeout::Expired passes through. Every error is recorded to diag first.
  void run(const vxPelBuffer_const<unsigned char>& image,
           const vxPelBuffer_const<unsigned char>& mask, const vx2XformBase& startPose,
           const vxPliaSubModelRunParams& params, const std::vector<vxVector<2>>& fixtures,
           vx_SubModelResultSet& result, vxDiagObject* diag, unsigned long diagFlags) const;
  void run(const vxPelBuffer_const<unsigned char>& image, const vx2XformBase& startPose,
           const vxPliaSubModelRunParams& params, const std::vector<vxVector<2>>& fixtures,
           vx_SubModelResultSet& result, vxDiagObject* diag, unsigned long diagFlags) const;

  bool isTrained() const;
  // Seconds of the last training; 0 before any, -1 never (a failure keeps the old value).
  double trainTime() const { return trainTime_; }

  // Equal trained flags and, when both hold parameters of the same engine, equal parameters,
  // sub-models and (correlation) engine models.
  bool operator==(const vx_SubModelTool& o) const;
  bool operator!=(const vx_SubModelTool& o) const { return !(*this == o); }

  // ---- distortion and DOF ranges (degrees for angles) ----
  // distortionRate × the distance from the posed sub-model centre to the nearest posed fixture;
  // 0 for a rate of magnitude <= 1e-15 or no fixtures.
  double computeDistortion(const vx2XformBase& pose, const vxPliaSubModelRunParams& params,
                           const std::vector<vxVector<2>>& fixtures) const;
  // True when every side of the posed sub-model rectangle is >= 2d and every corner lies >= d
  // from the posed centre.
  bool isDistortionValid(double d, const vxPliaSubModel& subModel, const vx2XformBase& pose) const;
  // Ranges of each DOF that move no posed corner by more than d. Each throws
  // vxPliaAlignDefs::DistortionRateTooLarge (empty message) unless isDistortionValid.
  vxRange rotationRange(double d, const vxPliaSubModel& subModel, const vx2XformBase& pose) const;
  vxRange uScaleRange(double d, const vxPliaSubModel& subModel, const vx2XformBase& pose) const;
  vxRange xScaleRange(double d, const vxPliaSubModel& subModel, const vx2XformBase& pose) const;
  vxRange yScaleRange(double d, const vxPliaSubModel& subModel, const vx2XformBase& pose) const;
  vxRange aspectRange(double d, const vxPliaSubModel& subModel, const vx2XformBase& pose) const;
  vxRange skewRange(double d, const vxPliaSubModel& subModel, const vx2XformBase& pose) const;
  // Widens the enabled zones of `widened` (a clone of params) by the ranges for d at pose, on
  // the tool's sub-model, and sets its distortion rate to 0. Throws WrongDOFMode for a Ridgel
  // custom DOF mode.
  void applyDistortionToDOFs(double d, const vx2XformBase& pose,
                             const vxPliaSubModelRunParams& params,
                             const vxPtrHandle<vxPliaSubModelRunParams>& widened) const;

  // ---- parameter conversion and region of interest ----
  static vx_PatCorTrainParams convertParams(const vxPliaSubModelCorTrainParams& params);
  // The run zones of params are absolute angles (offsets from 0) and scales (factors 1 + offset)
  // relative to the start pose; the engine takes offsets from the nominals its model was trained
  // with (the training parameters' zoneNominal), so each zone end reaches it less that nominal:
  // the engine searches the same angles and scales whatever the trained nominal. Throws CanNotRun
  // "Runtime params are not the same type as runtime params" when the tool holds no correlation
  // model.
  vx_PatCorRunParams convertParams(const vxPliaSubModelCorRunParams& params,
                                   const vx2XformBase& startPose) const;
  // The part of image in which subModel can lie under searchPose (model to runtime client
  // coordinates) and the run parameters' uncertainty and zones, written to roi (a narrowed
  // view of image; zero width or height when it misses the image).
  void setupROI(const vxPelBuffer_const<unsigned char>& image,
                const vxPliaSubModelCorTrainParams& trainParams,
                const vxPliaSubModelCorRunParams& runParams, const vxPliaSubModel& subModel,
                const vx2XformBase& searchPose, vxPelBuffer_const<unsigned char>& roi,
                vxDiagObject* diag, unsigned long diagFlags) const;
  void setupROI(const vxPelBuffer_const<unsigned char>& image,
                const vxPliaSubModelRdglTrainParams& trainParams,
                const vxPliaSubModelRdglRunParams& runParams, const vxPliaSubModel& subModel,
                const vx2XformBase& searchPose, vxPelBuffer_const<unsigned char>& roi,
                vxDiagObject* diag, unsigned long diagFlags) const;

  // ---- diagnostics recorders: nothing without diag or without the recorder's class ----
  void recordTrainInputs(vxDiagObject* diag, unsigned long flags, const vxPliaSubModel& subModel,
                         const vxPliaSubModelTrainParams& params) const;
  void recordTrainOutputs(vxDiagObject* diag, unsigned long flags, double trainTime) const;
  void recordTrainThrow(vxDiagObject* diag, unsigned long flags, const vxException& e) const;
  void recordRunInputs(vxDiagObject* diag, unsigned long flags,
                       const vxPelBuffer_const<unsigned char>& image, const vx2XformBase& startPose,
                       const vxPliaSubModelRunParams& params) const;
  void recordRunIntermediateDistortion(vxDiagObject* diag, unsigned long flags,
                                       const vxPelBuffer_const<unsigned char>& image,
                                       const vx2XformBase& startPose,
                                       const vxPliaSubModelRunParams& params, double d) const;
  void recordRunIntermediateDistortionDOF(vxDiagObject* diag, unsigned long flags,
                                          const vxPelBuffer_const<unsigned char>& image,
                                          const vx2XformBase& startPose, double d) const;
  void recordRunIntermediateSubModelDOFs(vxDiagObject* diag, unsigned long flags,
                                         const vxPelBuffer_const<unsigned char>& image,
                                         const vx2XformBase& startPose,
                                         const vxPliaSubModelRunParams& params,
                                         const std::string& title) const;
  void recordIntermediateDOF(vxDiagObject* diag, unsigned long flags,
                             const vxPelBuffer_const<unsigned char>& image,
                             const vx2XformBase& minPose, const vx2XformBase& maxPose) const;
  void recordRunIntermediateROI(vxDiagObject* diag, unsigned long flags,
                                const vxPelBuffer_const<unsigned char>& image,
                                const vxRect& enclosing, const vxPelRect& roi) const;
  void recordRunIntermediate(vxDiagObject* diag, unsigned long flags,
                             const vxPelBuffer_const<unsigned char>& image,
                             const vx_SubModelResultSet& result) const;
  void recordRunOutputs(vxDiagObject* diag, unsigned long flags,
                        const vxPelBuffer_const<unsigned char>& image,
                        const vx_SubModelResultSet& result) const;
  void recordRunThrow(vxDiagObject* diag, unsigned long flags, const vxException& e) const;

 private:
  friend vxArchive& operator||(vxArchive& ar, vx_SubModelTool& t);

  // run with the recording of inputs, intermediate steps, outputs and errors around run_.
  void runRecorded_(const vxPelBuffer_const<unsigned char>& image,
                    const vxPelBuffer_const<unsigned char>& mask, bool useMask,
                    const vx2XformBase& startPose, const vxPliaSubModelRunParams& params,
                    const std::vector<vxVector<2>>& fixtures, vx_SubModelResultSet& result,
                    vxDiagObject* diag, unsigned long diagFlags) const;
  void run_(const vxPelBuffer_const<unsigned char>& image,
            const vxPelBuffer_const<unsigned char>& mask, bool useMask,
            const vx2XformBase& startPose, const vxPliaSubModelRunParams& params,
            const std::vector<vxVector<2>>& fixtures, vx_SubModelResultSet& result,
            vxDiagObject* diag, unsigned long diagFlags) const;
  // The inputs of one run that both engines' parts read.
  struct RunInputs_ {
    const vxPelBuffer_const<unsigned char>& image;
    const vxPelBuffer_const<unsigned char>& mask;
    bool useMask;
    const vx2XformBase& startPose;
    vxDiagObject* diag;
    unsigned long diagFlags;
  };
  // Each engine's part of a run (submodtl.cpp), built on EngineSearch_: its blank candidate,
  // what it prepares before the region of interest, whether it narrows the region when an
  // uncertainty equals the image size, its search, the step whose error translation applies
  // (submodtl::throwToolError) and the conversion of its matches into candidates.
  template <class TrainParams, class RunParams>
  class EngineSearch_;
  class CorrelationSearch_;
  class RdglSearch_;
  // The outline both engines share: the kind of the stored train parameters, the blank
  // sub-model's single candidate, the engine's preparation, the region of interest, the search
  // with its errors translated (submodtl::callEngine) and the candidates.
  template <class Search>
  void runEngine_(Search& search, const RunInputs_& in, vx_SubModelResultSet& result) const;
  void runCorrelation_(const RunInputs_& in, const vxPliaSubModelCorRunParams& params,
                       vx_SubModelResultSet& result) const;
  void runRdgl_(const RunInputs_& in, const vxPliaSubModelRdglRunParams& params,
                vx_SubModelResultSet& result) const;
  void trainCorrelation_(const vxPliaSubModel& subModel, const vxPliaSubModelCorTrainParams& params,
                         vxDiagObject* diag);
  void trainRdgl_(const vxPliaSubModel& subModel, const vxPliaSubModelRdglTrainParams& params);
  // Exchanges every member with o.
  void swap_(vx_SubModelTool& o) noexcept;
  void clean_();
  void assign_(const vx_SubModelTool& o);
  // The search pose: startPose ∘ the sub-model's origin inverse.
  vxPtrHandle<vx2XformBase> searchPose_(const vx2XformBase& startPose) const;
  // Narrows image to the pixel cover of r (clipped) and records it.
  void narrowToRect_(const vxPelBuffer_const<unsigned char>& image, const vxRect& r,
                     vxPelBuffer_const<unsigned char>& roi, vxDiagObject* diag,
                     unsigned long diagFlags) const;

  std::unique_ptr<vx_PatCorModel<unsigned char>> corModel_;
  std::unique_ptr<vxRdglAlignPattern> rdglPattern_;
  vxPtrHandle<vxPliaSubModelTrainParams> trainParams_;
  vxPliaSubModel subModel_;
  double trainTime_ = 0.0;
  bool trained_ = false;
};

// Version byte 0 (another throws vxArchive::UnknownVersion("submodtl", 902)), the train
// parameters of the last completed training (a null pointer for a tool never trained), the
// sub-model (the default blank one with an empty name for a tool never trained). Engines are not
// stored: reading trains a new tool on what was read (none for a null pointer, which gives an
// untrained tool) and takes it over only when that succeeded; on any error, including the
// training's own, `t` is left as it was. Writing does not change the tool: several threads may
// save one tool at once.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vx_SubModelTool& t);

// A new image showing source mapped by m about the centre of its window: the output covers m's
// image of the window (each side rounded to whole pixels, at most 32767), keeps the source's
// client frame through the sampling transform, and reads `fill` outside the source. Throws
// vxBadPointer for an unbound source, vxPliaAlignDefs::BadParams "vfAffineTransformImage: the
// matrix is not finite" when m or m's image of the window is not finite, and
// vxMathError::Singular for a singular m.
PLIA_EXPORT vxPelBuffer<unsigned char> vfAffineTransformImage(
    const vxPelBuffer_const<unsigned char>& source, const vxMatrix<2>& m, unsigned char fill,
    vxAffineSamplingParams::Interpolation interpolation);

#endif  // PLIA_VX_SUBMODELTOOL_H
