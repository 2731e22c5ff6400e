// Sub-model parameters and results shared by every search engine: the abstract train and run
// parameters of one sub-model and the abstract candidate a search returns. The correlation
// (vxpliasubmodelcorparams.h) and geometric (vxpliasubmodelrdglparams.h) kinds derive from them;
// the sub-model tool picks the engine by the dynamic type of the train parameters.
//
// Parameter and result objects are persistent, held and shared through vxPtrHandle and copied
// through clone(). A setter that refuses a value throws vxPliaAlignDefs::BadParams and leaves the
// object unchanged; NaN is refused by every numeric setter. Objects are not synchronised: share
// one across threads only while no thread changes it.
#ifndef PLIA_VXPLIASUBMODELPARAMS_H
#define PLIA_VXPLIASUBMODELPARAMS_H

#include <string>

#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"
#include "vxpliaerrors.h"

class vxPliaSubModel;

// Enumerations of the sub-model parameter classes. DOF values are single bits, so a set of DOFs
// is a bit mask.
class PLIA_EXPORT vxPliaSubModelParamsDefs {
 public:
  enum StandardDOF : long { eAngle = 1, eUniformScale = 2, eXScale = 4, eYScale = 8 };
  enum AdvancedDOF : long { eRotation = 1, eScale = 2, eSkew = 4, eAspect = 8 };
  // Shape of the region in which a sub-model may lie around its start position.
  enum XYUncertaintyMode : long { eElliptical = 1, eRectangular = 2 };
};

// Train parameters of one sub-model; the base holds no data.
class PLIA_EXPORT vxPliaSubModelTrainParams : public vxPersistent, public vxRepBase {
 public:
  ~vxPliaSubModelTrainParams() override = default;

  // A new copy of the same dynamic type.
  virtual vxPtrHandle<vxPliaSubModelTrainParams> clone() const = 0;
  // False for an object of another dynamic type, else operator== of that type.
  virtual bool equal(const vxPliaSubModelTrainParams& o) const = 0;
  // All fields as text, one per line; empty for the base.
  virtual std::string toDebugString() const;

  // The base holds nothing to compare.
  bool operator==(const vxPliaSubModelTrainParams&) const { return true; }

  // Base level: a version byte (0). At every level of the derived classes, reading refuses
  // with vxArchive::BadData a value that the class's setters would refuse.
  void dispatchSerialize(vxArchive& ar) override;

 protected:
  vxPliaSubModelTrainParams() = default;
  vxPliaSubModelTrainParams(const vxPliaSubModelTrainParams&) = default;
  vxPliaSubModelTrainParams& operator=(const vxPliaSubModelTrainParams&) = default;
};

// Run parameters of one sub-model shared by every engine.
class PLIA_EXPORT vxPliaSubModelRunParams : public vxPersistent, public vxRepBase {
 public:
  ~vxPliaSubModelRunParams() override = default;

  virtual vxPtrHandle<vxPliaSubModelRunParams> clone() const = 0;
  // False for an object of another dynamic type, else operator== of that type.
  virtual bool equal(const vxPliaSubModelRunParams& o) const = 0;
  // One line per field: "acceptThreshold = ", "distortionRate = ", "useForFinalFit = ",
  // "useForDeformationField = ", "required = "; derived classes append theirs.
  virtual std::string toDebugString() const;

  // Lowest engine score of a reported candidate, in [0, 1]. Default 0.5.
  double acceptThreshold() const { return acceptThreshold_; }
  // Throws BadParams "accepthThreshold must be between 0 and 1" otherwise.
  void acceptThreshold(double t);
  // Deformation allowed per unit of distance from the fixed points of a search, from which the
  // sub-model tool widens the DOF ranges; finite and >= 0. Default 0.
  double distortionRate() const { return distortionRate_; }
  // Throws BadParams "Illegal distortionRate value: must be finite and >= 0.0" otherwise.
  void distortionRate(double d);
  // The sub-model's result takes part in the final fit. Default true.
  bool useForFinalFit() const { return useForFinalFit_; }
  void useForFinalFit(bool v);
  // Kept, compared and archived; no step of a run reads it. Default true.
  bool useForDeformationField() const { return useForDeformationField_; }
  void useForDeformationField(bool v);
  // A pattern result must contain this sub-model. Default false.
  bool required() const { return required_; }
  void required(bool v);

  // Equal candidate limits, exactly equal thresholds and rates, equal flags.
  bool operator==(const vxPliaSubModelRunParams& o) const;
  bool operator!=(const vxPliaSubModelRunParams& o) const { return !(*this == o); }

  // Base level: version byte, candidate limit (long), acceptThreshold, distortionRate (double),
  // useForFinalFit, useForDeformationField, required (bool). Reading refuses with
  // vxArchive::BadData a candidate limit outside [1, 1000] and, at every level of the derived
  // classes, a value that the class's setters would refuse.
  void dispatchSerialize(vxArchive& ar) override;

 protected:
  vxPliaSubModelRunParams() = default;
  vxPliaSubModelRunParams(const vxPliaSubModelRunParams&) = default;
  vxPliaSubModelRunParams& operator=(const vxPliaSubModelRunParams&) = default;

 private:
  friend class vx_SubModelTool;
  // Most candidates the engine is asked to find for this sub-model (the engine's numToFind).
  long candidateLimit() const { return candidateLimit_; }

  long candidateLimit_ = 1000;
  double acceptThreshold_ = 0.5;
  double distortionRate_ = 0.0;
  bool useForFinalFit_ = true;
  bool useForDeformationField_ = true;
  bool required_ = false;
};

// One candidate of a sub-model search. The sub-model tool and the final fit fill it (through
// vxPliaSubModelResultHelper); callers only read it.
class PLIA_EXPORT vxPliaSubModelResult : public vxPersistent, public vxRepBase {
 public:
  ~vxPliaSubModelResult() override = default;

  virtual vxPtrHandle<vxPliaSubModelResult> clone() const = 0;

  // The score reached the accept threshold. Initially false.
  bool accepted() const { return accepted_; }
  // Engine score in [0, 1]. Initially 0.
  double score() const { return score_; }
  // Pixels of the run image the candidate covers. Initially empty.
  const vxPelRect& imageRegion() const { return imageRegion_; }
  // The candidate's match region in run-image client coordinates.
  const vxAffineRectangle& matchRegion() const { return matchRegion_; }
  // Sub-model client coordinates to run-image client coordinates. Initially the identity. Throws
  // vxBadPointer when the handle is empty (possible only after reading an archive).
  const vx2XformBase& pose() const;
  // The sub-model's frame in the arrangement as fitted by the final fit. Initially the identity;
  // vxBadPointer for an empty handle.
  const vx2XformBase& arrangementFromSubModel() const;

  // Where the pose maps (0, 0).
  vxVector<2> location() const;
  // Rotation, x and y scale of the matrix of the pose's linear form at (0, 0).
  vxDegree angle() const;
  double xScale() const;
  double yScale() const;

  // Labelled lines "location = (", "pose = \n", "angle = ", "xScale = ", "yScale = ",
  // "aspect = ", "skew = ", "arrangementFromSubModel = \n", "trans = ", "score = ",
  // "accepted = "; derived classes append theirs.
  virtual std::string toDebugString() const;

  // Base level: version byte, pose and arrangementFromSubModel (shared transform pointers),
  // score (double), accepted (bool), matchRegion (its persistent level), imageRegion (four
  // longs). Reading refuses with vxArchive::BadData a null transform and a score that is not
  // finite.
  void dispatchSerialize(vxArchive& ar) override;

 protected:
  vxPliaSubModelResult();
  vxPliaSubModelResult(const vxPliaSubModelResult&) = default;
  vxPliaSubModelResult& operator=(const vxPliaSubModelResult&) = default;

 private:
  friend class vxPliaSubModelResultHelper;

  // True when this candidate and `other` (a result of the same kind for the same sub-model)
  // lie on top of each other by the run parameters' overlap tolerances.
  virtual bool isOverlapping(const vxPliaSubModel& subModel, const vxPliaSubModelResult& other,
                             const vxPliaSubModelRunParams& params) const = 0;
  // True when arrangementFromSubModel() agrees with `startPose` (the instance's nominal pose)
  // within the run parameters' translation uncertainty and DOF zones.
  virtual bool isWithinDofUncertainty(const vxPliaSubModel& subModel, const vx2XformBase& startPose,
                                      const vxPliaSubModelRunParams& params) const = 0;

  bool accepted_ = false;
  double score_ = 0.0;
  vxPelRect imageRegion_;
  vxAffineRectangle matchRegion_;
  vxPtrHandle_const<vx2XformBase> pose_;
  vxPtrHandle_const<vx2XformBase> arrangementFromSubModel_;
};

// Internal access to results for the sub-model tool, the result tree, the final fit and the
// pattern results: filling a candidate and its interaction tests.
class PLIA_EXPORT vxPliaSubModelResultHelper {
 public:
  static void accepted(vxPliaSubModelResult& r, bool accepted);
  static void score(vxPliaSubModelResult& r, double score);
  static void imageRegion(vxPliaSubModelResult& r, const vxPelRect& region);
  static void matchRegion(vxPliaSubModelResult& r, const vxAffineRectangle& region);
  // Shares the transform. Throws vxBadPointer for an empty handle.
  static void pose(vxPliaSubModelResult& r, vxPtrHandle_const<vx2XformBase> pose);
  static void arrangementFromSubModel(vxPliaSubModelResult& r,
                                      vxPtrHandle_const<vx2XformBase> arrangementFromSubModel);

  // The result's own overlap and uncertainty tests (see vxPliaSubModelResult). Each kind throws
  // vxPliaAlignDefs::InternalError when `other` or `params` is not of its own kind.
  static bool isOverlapping(const vxPliaSubModelResult& r, const vxPliaSubModel& subModel,
                            const vxPliaSubModelResult& other,
                            const vxPliaSubModelRunParams& params);
  static bool isWithinDofUncertainty(const vxPliaSubModelResult& r, const vxPliaSubModel& subModel,
                                     const vx2XformBase& startPose,
                                     const vxPliaSubModelRunParams& params);
};

#endif  // PLIA_VXPLIASUBMODELPARAMS_H
