// Results of a whole pattern. A vxPliaAlignResult is one located instance of the pattern: its
// pose (arrangement client coordinates to run-image client coordinates), a deformation field, its
// score and found flag, messages, the sub-model results it was combined from, and how well the
// final fit agrees with them. A vxPliaAlignResultSet holds the results of one run with the start
// pose and the run time. The pattern's run fills both (through vxPliaAlignResultHelper); callers
// read them.
//
// Value classes. Copying a result clones its pose, its deformation field and every sub-model
// result; a third transform, kept, copied and archived but read by nothing, is shared with the
// source. Copying a result set copies every result so and clones the start pose. Const members
// may be called from several threads at once; a change needs the caller's serialisation.
#ifndef PLIA_VXPLIAALIGNRESULT_H
#define PLIA_VXPLIAALIGNRESULT_H

#include <map>
#include <string>
#include <vector>

#include "display/vxgraphics.h"
#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"
#include "vxpliaalignparams.h"
#include "vxpliaarrangement.h"
#include "vxpliaerrors.h"
#include "vxpliasubmodelparams.h"

// Slack of the results' translation uncertainty test, in run-image client units, added to the
// run parameters' x and y uncertainty: a result may lie this far beyond them.
constexpr double kVxPliaAlignTranslationSlack = 2.0;
// Slack of the results' DOF uncertainty test beyond each DOF's zone (or beyond its nominal value
// when the DOF is not enabled): angle-like DOFs (angle, rotation, skew) in degrees, scale-like
// DOFs (scales, aspect) as a factor difference.
constexpr double kVxPliaAlignAngleTolerance = 0.5;
constexpr double kVxPliaAlignScaleTolerance = 0.01;

class vxPliaAlignPattern;

class PLIA_EXPORT vxPliaAlignResult {
 public:
  using XformHandle = vxPtrHandle_const<vx2XformBase>;
  using SubModelResultHandle = vxPtrHandle<vxPliaSubModelResult>;

  // Found, score 0, identity pose, deformation field and third transform, no sub-model results,
  // no messages, DOF kind eStandard.
  vxPliaAlignResult();
  vxPliaAlignResult(const vxPliaAlignResult& o);
  vxPliaAlignResult& operator=(const vxPliaAlignResult& o);
  vxPliaAlignResult(vxPliaAlignResult&&) noexcept = default;
  vxPliaAlignResult& operator=(vxPliaAlignResult&&) noexcept = default;
  ~vxPliaAlignResult() = default;

  // Arrangement client coordinates to run-image client coordinates. Throws vxBadPointer for an
  // empty handle.
  const vx2XformBase& pose() const;
  // The deformation of the pattern beyond its pose; a run leaves the identity. vxBadPointer for
  // an empty handle.
  const vx2XformBase& deformationField() const;
  // Where the pose maps (0, 0), in run-image client coordinates.
  vxVector<2> location() const;
  // The weighted sum of the sub-model scores, kept in single precision.
  double score() const { return score_; }
  // False when the result misses a required sub-model.
  bool found() const { return found_; }
  // Messages about the result, such as "One or more required sub-models are missing", and an id
  // for each (parallel lists).
  const std::vector<std::string>& infoStrings() const { return infoStrings_; }
  const std::vector<unsigned long>& infoIds() const { return infoIds_; }
  // The sub-model results the result was combined from, and the instance index of each
  // (parallel lists; the last searched instance first).
  const std::vector<SubModelResultHandle>& subModelResults() const { return subModelResults_; }
  const std::vector<long>& positionIndices() const { return positionIndices_; }

  // Clears `out`, then sets it to the sub-model result of `instance` when the result has one
  // (the first, should there be several).
  void getSubModelResult(long instance, vxPtrHandle_const<vxPliaSubModelResult>& out) const;
  // The first of `instances`, in list order, that the result has a sub-model result for: sets
  // `out` to that sub-model result and returns the instance's position in `instances`. Clears
  // `out` and returns -1 when the result has none of them.
  long getSubModelResult(const std::vector<long>& instances,
                         vxPtrHandle_const<vxPliaSubModelResult>& out) const;

  // How well the final fit agrees with the sub-models that took part in it: for each instance
  // index, the distance from where the fitted pose places the instance's sub-model centre to
  // where the instance's sub-model result places it, both in run-image client coordinates (so
  // in pixels for an image whose client transform is the identity). Empty when no final fit was
  // made, and for a result read from an archive: the residuals are not archived.
  const std::map<long, double>& fitResiduals() const { return fitResiduals_; }
  // The root mean square of fitResiduals(), in the same units; 0 when there are none.
  double fitRms() const { return fitRms_; }

  // Does nothing.
  void draw(vxGraphicList& list, unsigned long drawMode) const;
  // Labelled lines "location = (x, y)", "pose = \n" (the matrix of the pose's linear form at
  // (0, 0)), "angle = " (degrees), "xScale = ", "yScale = " of that matrix, "score = ",
  // "found = ", the messages, "fitRms = " and one "fitResidual #<instance> = " per residual,
  // then for every sub-model result "\n           Sub-Model #<instance index>" and its text.
  std::string toDebugString() const;

 private:
  friend class vxPliaAlignResultHelper;
  friend class vxPliaAlignPattern;
  friend vxArchive& operator||(vxArchive& ar, vxPliaAlignResult& r);

  // Sets the four DOF values of the pose relative to `startLinear` (the start pose's linear form
  // at the image of the arrangement origin), from the matrix of the linear form of
  // pose ∘ startLinear⁻¹ at that image, startLinear (0, 0): eStandard (rotation in degrees, scale,
  // xScale / scale, yScale / scale), eAdvanced (rotation in degrees, scale, shear in degrees,
  // aspect). eCustom throws vxPliaAlignDefs::NotImplemented (empty); any other mode leaves the
  // values as they are.
  void poseToDofValue(vxPliaAlignDefs::DOFMode mode, const vx2XformBase& startLinear);
  // True when the pose agrees with the start within the run parameters' uncertainties: the DOF
  // values are recomputed (params.dofMode()); the pose must map (0, 0) within the x and y
  // uncertainty plus kVxPliaAlignTranslationSlack of where `startLinear` maps it (a rectangle in
  // both uncertainty modes); each DOF value must lie within its zone's absolute bounds when the
  // DOF is enabled, else at its identity value (0 or 1 by the table's mode), widened by
  // kVxPliaAlignAngleTolerance or kVxPliaAlignScaleTolerance. With `subModels`, every sub-model
  // result must also pass its own test (vxPliaSubModelResult) against its instance's nominal
  // pose and effective parameters in `arrangement`. eCustom throws NotImplemented (empty); an
  // instance index the arrangement does not have throws vxPliaAlignDefs::BadIndex (empty).
  bool isWithinDofUncertainty(const vxPliaArrangement& arrangement, const vx2XformBase& startLinear,
                              const vxPliaAlignRunParams& params, bool subModels);
  // True when this result and `other` lie on top of each other: the arrangement's centre mapped
  // by the two poses is closer than their sizes allow (ox·oy > params.xyOverlap(), ox and oy
  // being 1 − 2·distance / (sum of the sizes) per axis, clamped at 0, the sizes those of the
  // arrangement's enclosing rectangle under each pose's linear form at (0, 0)), and, for every
  // entry of the run DOF list, the two results' values of that DOF (list entry k is DOF value
  // size − 1 − k, as in the DOF table) differ by no more than the entry's tolerance(), folded by
  // its period when it is circular. An empty DOF list compares translation only. Both results
  // need their DOF values (poseToDofValue), else vxPliaAlignDefs::InternalError (empty).
  bool isOverlapping(const vxPliaArrangement& arrangement, const vxPliaAlignResult& other,
                     const vxPliaAlignRunParams& params) const;

  XformHandle pose_;
  XformHandle deformationField_;
  XformHandle thirdXform_;
  float score_ = 0.0f;
  bool found_ = true;
  std::vector<std::string> infoStrings_;
  std::vector<unsigned long> infoIds_;
  std::vector<SubModelResultHandle> subModelResults_;
  std::vector<long> positionIndices_;
  std::vector<double> dofValues_;
  vxPliaAlignDefs::DOFMode dofKind_ = vxPliaAlignDefs::eStandard;
  std::map<long, double> fitResiduals_;
  double fitRms_ = 0.0;
};

class PLIA_EXPORT vxPliaAlignResultSet {
 public:
  // Time 0, no start pose, no results.
  vxPliaAlignResultSet() = default;
  vxPliaAlignResultSet(const vxPliaAlignResultSet& o);
  vxPliaAlignResultSet& operator=(const vxPliaAlignResultSet& o);
  vxPliaAlignResultSet(vxPliaAlignResultSet&&) noexcept = default;
  vxPliaAlignResultSet& operator=(vxPliaAlignResultSet&&) noexcept = default;
  ~vxPliaAlignResultSet() = default;

  // Seconds the run took (validation, run order, search and accept threshold).
  double time() const { return time_; }
  // A clone of the run's start pose; empty before a run.
  const vxPtrHandle_const<vx2XformBase>& startPose() const { return startPose_; }
  const std::vector<vxPliaAlignResult>& results() const { return results_; }
  // The number of results whose found flag is set.
  long numFound() const;

  // Does nothing.
  void draw(vxGraphicList& list, unsigned long drawMode) const;
  // "time = ", "numFound = ", then for every result "\n   Result #<k>" and its text.
  std::string toDebugString() const;

 private:
  friend class vxPliaAlignResultHelper;
  friend vxArchive& operator||(vxArchive& ar, vxPliaAlignResultSet& s);

  double time_ = 0.0;
  vxPtrHandle_const<vx2XformBase> startPose_;
  std::vector<vxPliaAlignResult> results_;
};

// Internal access for the pattern's run: filling results and sets, and the results' private
// tests. Each setter checks its value first and leaves the object unchanged when it throws.
class PLIA_EXPORT vxPliaAlignResultHelper {
 public:
  using XformHandle = vxPtrHandle_const<vx2XformBase>;

  // Share the transform; vxBadPointer for an empty handle.
  static void pose(vxPliaAlignResult& r, XformHandle pose);
  static void deformationField(vxPliaAlignResult& r, XformHandle field);
  // Stored in single precision; vxPliaAlignDefs::InternalError (empty) when not finite.
  static void score(vxPliaAlignResult& r, double score);
  static void found(vxPliaAlignResult& r, bool found);
  static void addInfo(vxPliaAlignResult& r, const std::string& text, unsigned long id);
  // Appends a sub-model result (shared) and its instance index: vxBadPointer for an empty handle,
  // vxPliaAlignDefs::BadIndex for an index outside 0 .. 2^31 − 1.
  static void addSubModelResult(vxPliaAlignResult& r, long instance,
                                vxPliaAlignResult::SubModelResultHandle result);
  // Removes sub-model result k and its instance index: BadIndex for k outside the list.
  static void removeSubModelResult(vxPliaAlignResult& r, long k);
  // The DOF mode the result's values were computed in; kept and archived, read by nothing.
  // InternalError (empty) for a value that is no DOFMode.
  static void dofKind(vxPliaAlignResult& r, vxPliaAlignDefs::DOFMode kind);
  static vxPliaAlignDefs::DOFMode dofKind(const vxPliaAlignResult& r) { return r.dofKind_; }
  // The DOF values poseToDofValue set; entry k belongs to the DOF bit 1 << k.
  static const std::vector<double>& dofValues(const vxPliaAlignResult& r) { return r.dofValues_; }
  // The final fit's residuals (see fitResiduals()) by instance index; the RMS follows from them.
  // vxPliaAlignDefs::InternalError (empty) for a residual that is negative or not finite.
  static void fitResiduals(vxPliaAlignResult& r, std::map<long, double> residuals);

  static void poseToDofValue(vxPliaAlignResult& r, vxPliaAlignDefs::DOFMode mode,
                             const vx2XformBase& startLinear) {
    r.poseToDofValue(mode, startLinear);
  }
  static bool isWithinDofUncertainty(vxPliaAlignResult& r, const vxPliaArrangement& arrangement,
                                     const vx2XformBase& startLinear,
                                     const vxPliaAlignRunParams& params, bool subModels) {
    return r.isWithinDofUncertainty(arrangement, startLinear, params, subModels);
  }
  static bool isOverlapping(const vxPliaAlignResult& r, const vxPliaArrangement& arrangement,
                            const vxPliaAlignResult& other, const vxPliaAlignRunParams& params) {
    return r.isOverlapping(arrangement, other, params);
  }

  // Seconds; InternalError (empty) when negative or not finite.
  static void time(vxPliaAlignResultSet& s, double seconds);
  // Shares the transform; an empty handle is allowed (no start pose).
  static void startPose(vxPliaAlignResultSet& s, XformHandle pose);
  static std::vector<vxPliaAlignResult>& results(vxPliaAlignResultSet& s) { return s.results_; }
};

// Archive forms (a version byte 0, then the fields in order; lists are a version byte 0, a count
// and the elements; transforms and sub-model results shared persistent pointers). Another
// version throws vxArchive::UnknownVersion("plialign", line) before anything is read. Reading
// fills a fresh object and replaces the target only when the whole record was read and passed
// its checks; otherwise it throws vxArchive::BadData and leaves the target unchanged.
//
// Result (line 4482): pose, deformation field, score (float), third transform, sub-model results,
// instance indices, DOF values (double), found (bool), messages (strings), message ids (unsigned
// long), DOF kind (unsigned long). Reading refuses an empty pose, deformation field or sub-model
// result, a score that is not finite, lists that should be parallel and are not, a negative
// instance index and an unknown DOF kind. The fit residuals are not part of the record.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaAlignResult& r);
// Result set (line 4318): time (double), start pose (may be empty), results. Reading refuses a
// time that is negative or not finite.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaAlignResultSet& s);

#endif  // PLIA_VXPLIAALIGNRESULT_H
