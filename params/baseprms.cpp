/*
 * Shared pieces for the sub-model parameter and result classes, then the classes themselves. The
 * free functions archive double vectors, check translation uncertainties, build the two four-DOF
 * default tables, render names, transforms and DOF zones as debug text, and relate a found pose to
 * a start pose or to another candidate's placement. The range-checked run-param setters and the
 * handle setters of vxPliaSubModelResultHelper check their argument before calling mutating_ and
 * changing a field, so a refused value changes nothing. Each dispatchSerialize skips an object
 * already visited in the archive, writes a version and its fields; run params and results then
 * check what they loaded.
 */
#include <cmath>
#include <sstream>

#include "foundation/vxtext.h"
#include "prmsshared.h"
#include "vxpliasubmodel.h"
#include "vxpliasubmodelparams.h"

// ---- shared pieces ----

void vfArchiveDoubles(vxArchive& ar, std::vector<double>& v) {
  // The archive holds the count followed by each value. On load, the count is checked with the
  // element size before the vector is resized, and the loop then fills the resized vector.
  unsigned long count = v.size();
  ar || count;
  if (ar.isLoading()) {
    ar.checkCount(count, sizeof(double));
    v.assign(count, 0.0);
  }
  for (double& x : v) ar || x;
}

void vfCheckXyUncertainty(double x, double y) {
  // The negated tests refuse NaN as well as negative values; zero is allowed.
  if (!(x >= 0.0)) throw vxPliaAlignDefs::BadParams("Illegal x-translation uncertainty");
  if (!(y >= 0.0)) throw vxPliaAlignDefs::BadParams("Illegal y-translation uncertainty");
}

void vfCheckXyUncertaintyMode(vxPliaSubModelParamsDefs::XYUncertaintyMode m) {
  // Refuses any value other than the two modes, such as a number cast from an archive.
  if (m != vxPliaSubModelParamsDefs::eElliptical && m != vxPliaSubModelParamsDefs::eRectangular)
    throw vxPliaAlignDefs::BadParams("Illegal xy-uncertainty mode");
}

namespace {

using Defs = vxPliaSubModelParamsDefs;

// An angle-like DOF: 0 in (-range, range) degrees, additive.
void setAngleLike(vx_DofData& t, unsigned long code, double range, double overlap) {
  t.setAll(code, 0.0, false, -range, range, overlap, vx_DofData::eAdditive);
}

// A scale-like DOF: 1 in (0.8, 1.2), relative.
void setScaleLike(vx_DofData& t, unsigned long code, double overlap) {
  t.setAll(code, 1.0, false, 0.8, 1.2, overlap, vx_DofData::eRelative);
}

}  // namespace

vx_DofData vfStandardDofTable(double xyScaleOverlap) {
  // The angle (limits -45 and 45, overlap 360) and the uniform scale (overlap 1.4) are fixed; only
  // the x and y scale overlap comes from the caller.
  vx_DofData t(4);
  setAngleLike(t, Defs::eAngle, 45.0, 360.0);
  setScaleLike(t, Defs::eUniformScale, 1.4);
  setScaleLike(t, Defs::eXScale, xyScaleOverlap);
  setScaleLike(t, Defs::eYScale, xyScaleOverlap);
  return t;
}

vx_DofData vfAdvancedDofTable() {
  vx_DofData t(4);
  setAngleLike(t, Defs::eRotation, 45.0, 360.0);
  setScaleLike(t, Defs::eScale, 1.4);
  // Skew is angle-like but narrow, with limits -5 and 5 and overlap 30; rotation matches the
  // standard table's angle.
  setAngleLike(t, Defs::eSkew, 5.0, 30.0);
  setScaleLike(t, Defs::eAspect, 1.4);
  return t;
}

std::string vfBoolText(bool v) { return v ? "true" : "false"; }

namespace {

std::string dofName(unsigned long code, const char* const names[4]) {
  const unsigned long index = vx_DofData::dof2Index(code);
  // Code 0, and any code whose index falls outside the four names, prints as its decimal value
  // instead of a name.
  if (code == 0 || index >= 4) return std::to_string(code);
  return std::string("vxPliaSubModelParamsDefs::") + names[index];
}

}  // namespace

std::string vfStandardDofName(unsigned long code) {
  static const char* const kNames[4] = {"eAngle", "eUniformScale", "eXScale", "eYScale"};
  return dofName(code, kNames);
}

std::string vfAdvancedDofName(unsigned long code) {
  static const char* const kNames[4] = {"eRotation", "eScale", "eSkew", "eAspect"};
  return dofName(code, kNames);
}

std::string vfXyUncertaintyModeName(long m) {
  switch (m) {
    case Defs::eElliptical:
      return "vxPliaSubModelParamsDefs::eElliptical";
    case Defs::eRectangular:
      return "vxPliaSubModelParamsDefs::eRectangular";
  }
  return std::to_string(m);
}

std::string vfXformText(const vx2XformBase& x) {
  // Prints only the 2 by 2 matrix of the linear form at (0, 0), as one line "[a, b; c, d]" with
  // two leading spaces. The translation is left out, so callers print it separately.
  const vxMatrix<2> m = x.linearXform(vxVector<2>()).matrix();
  std::ostringstream os;
  os << "  [" << vfDbl(m.element(0, 0)) << ", " << vfDbl(m.element(0, 1)) << "; "
     << vfDbl(m.element(1, 0)) << ", " << vfDbl(m.element(1, 1)) << "]\n";
  return os.str();
}

std::string vfDofNamesText(unsigned long flags, std::string (*name)(unsigned long code)) {
  std::string text;
  // Tests every bit of an unsigned long; e.g. flags 5 give name(1) and name(4), each followed by "
  // \n", and flags 0 give "None\n".
  for (unsigned long i = 0; i < sizeof(unsigned long) * 8; ++i) {
    const unsigned long code = 1UL << i;
    if (flags & code) text += name(code) + " \n";
  }
  return text.empty() ? "None\n" : text;
}

std::string vfDofZonesText(const vx_DofData& table, const std::vector<std::string>& labels,
                           unsigned long which) {
  std::ostringstream os;
  // DOF i answers to bit 1 << i. A DOF is listed only when its bit is set in which and a label
  // exists for it, so extra labels or DOFs are ignored.
  for (unsigned long i = 0; i < table.numDofs() && i < labels.size(); ++i) {
    const unsigned long code = 1UL << i;
    if ((which & code) == 0) continue;
    os << labels[i] << " (relative to nominal): (" << vfDbl(table.getMinOffset(code)) << ", "
       << vfDbl(table.getMaxOffset(code)) << ")\n"
       << labels[i] << " overlap: " << vfDbl(table.getOverlap(code)) << "\n";
  }
  const std::string text = os.str();
  return text.empty() ? "None\n" : text;
}

vx2XformLinear vfPoseRelativeToStart(const vx2XformBase& arrangementFromSubModel,
                                     const vx2XformBase& startPose) {
  // Composes arrangementFromSubModel with the inverse of the start pose and reduces the result to
  // its linear form at (0, 0).
  const vxPtrHandle<vx2XformBase> inverse = startPose.inverseBase();
  return arrangementFromSubModel.composeBase(*inverse)->linearXform(vxVector<2>());
}

bool vfWithinTranslationUncertainty(const vx2XformBase& startPose,
                                    const vx2XformBase& arrangementFromSubModel,
                                    const vxVector<2>& at, double xUncertainty,
                                    double yUncertainty) {
  const vxVector<2> s = startPose.mapPoint(at);
  const vxVector<2> a = arrangementFromSubModel.mapPoint(at);
  // Each axis allows its uncertainty plus 4; e.g. an x uncertainty of 10 accepts a difference of
  // 13.5 and refuses 14.5.
  return std::abs(s.x() - a.x()) <= xUncertainty + 4.0 &&
         std::abs(s.y() - a.y()) <= yUncertainty + 4.0;
}

vxPliaCandidatePlacement vfCandidatePlacement(const vxPliaSubModel& subModel,
                                              const vx2XformBase& pose, bool centreByLinearPart) {
  const vxPtrHandle_const<vx2XformBase> originInverse = subModel.originInverse();
  if (!originInverse) throw vxBadPointer("vfCandidatePlacement: sub-model without origin inverse");
  const vxVector<2> m = vxPliaSubModelHelper::centerPt(subModel);
  const vx2XformLinear poseLinear = pose.linearXform(vxVector<2>());
  vxPliaCandidatePlacement p;
  // The two choices differ only for a non-linear pose: the centre is mapped either by the linear
  // form at (0, 0) or by the full pose.
  p.centre = centreByLinearPart ? poseLinear.mapPoint(m) : pose.mapPoint(m);
  // The placement's linear map composes the pose with the origin inverse and keeps its linear form
  // at (0, 0); vfOverlapFraction maps the enclosing rectangle with it.
  p.linear = pose.composeBase(*originInverse)->linearXform(vxVector<2>());
  return p;
}

double vfOverlapFraction(const vxPliaSubModel& subModel, const vxPliaCandidatePlacement& a,
                         const vxPliaCandidatePlacement& b) {
  // Each candidate's box is the sub-model's enclosing rectangle mapped by that candidate's linear
  // map and enclosed. Only the box sizes are used; the centres come from the placements.
  const vxRect ea = subModel.encloseRect().map(a.linear).encloseRect();
  const vxRect eb = subModel.encloseRect().map(b.linear).encloseRect();
  const auto fraction = [](double distance, double sizeA, double sizeB) {
    const double f = 1.0 - 2.0 * std::abs(distance) / (sizeA + sizeB);
    return f >= 0.0 ? f : 0.0;  // also 0 for NaN (0/0 of two empty rectangles)
  };
  const double fx = fraction(a.centre.x() - b.centre.x(), ea.width(), eb.width());
  const double fy = fraction(a.centre.y() - b.centre.y(), ea.height(), eb.height());
  // Per axis, the fraction is 1 minus the centre distance over the mean size, clipped at 0. Widths
  // 100 and 100 with centres 50 apart give 0.5; equal heights at equal y give 1; so the result is
  // 0.5.
  return fx * fy;
}

// ---- vxPliaSubModelTrainParams ----

std::string vxPliaSubModelTrainParams::toDebugString() const { return std::string(); }

void vxPliaSubModelTrainParams::dispatchSerialize(vxArchive& ar) {
  // An object already written or read in this archive is skipped, so an object shared by several
  // owners is archived once.
  if (haveVisited(ar, this)) return;
  // Only a version is archived, because these train params hold no fields here.
  ar.version(0, "baseprms", __LINE__);
  setVisited(ar, this);
}

// ---- vxPliaSubModelRunParams ----

void vxPliaSubModelRunParams::acceptThreshold(double t) {
  // The negated test refuses NaN, and both 0 and 1 are accepted. The check comes before mutating_,
  // so a refused value leaves the object unchanged.
  if (!(t >= 0.0 && t <= 1.0))
    throw vxPliaAlignDefs::BadParams("accepthThreshold must be between 0 and 1");
  mutating_();
  acceptThreshold_ = t;
}

void vxPliaSubModelRunParams::distortionRate(double d) {
  // An infinite rate would make every distortion infinite (or NaN at distance 0).
  if (!(d >= 0.0 && std::isfinite(d)))
    throw vxPliaAlignDefs::BadParams("Illegal distortionRate value: must be finite and >= 0.0");
  mutating_();
  distortionRate_ = d;
}

void vxPliaSubModelRunParams::useForFinalFit(bool v) {
  mutating_();
  useForFinalFit_ = v;
}

void vxPliaSubModelRunParams::useForDeformationField(bool v) {
  mutating_();
  useForDeformationField_ = v;
}

void vxPliaSubModelRunParams::required(bool v) {
  mutating_();
  required_ = v;
}

bool vxPliaSubModelRunParams::operator==(const vxPliaSubModelRunParams& o) const {
  // Compares all six archived fields, candidateLimit_ included.
  return candidateLimit_ == o.candidateLimit_ && acceptThreshold_ == o.acceptThreshold_ &&
         distortionRate_ == o.distortionRate_ && useForFinalFit_ == o.useForFinalFit_ &&
         useForDeformationField_ == o.useForDeformationField_ && required_ == o.required_;
}

std::string vxPliaSubModelRunParams::toDebugString() const {
  std::ostringstream os;
  os << "acceptThreshold = " << vfDbl(acceptThreshold_) << "\n"
     << "distortionRate = " << vfDbl(distortionRate_) << "\n"
     << "useForFinalFit = " << vfBoolText(useForFinalFit_) << "\n"
     << "useForDeformationField = " << vfBoolText(useForDeformationField_) << "\n"
     << "required = " << vfBoolText(required_) << "\n";
  return os.str();
}

void vxPliaSubModelRunParams::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "baseprms", __LINE__);
  // This field order is the archive layout, shared by loading and storing.
  ar || candidateLimit_ || acceptThreshold_ || distortionRate_ || useForFinalFit_ ||
      useForDeformationField_ || required_;
  vfCheckLoaded(ar, "vxPliaSubModelRunParams", [this] {
    // No setter changes the limit; an archive holds what a program of this library wrote.
    if (candidateLimit_ < 1 || candidateLimit_ > 1000)
      throw vxPliaAlignDefs::BadParams("candidateLimit must be between 1 and 1000");
    // Re-running the setters on the loaded values applies their range checks; e.g. a threshold of
    // 1.5 in an archive throws BadParams. They also call mutating_.
    acceptThreshold(acceptThreshold_);
    distortionRate(distortionRate_);
  });
  setVisited(ar, this);
}

// ---- vxPliaSubModelResult ----

vxPliaSubModelResult::vxPliaSubModelResult()
    : pose_(new vx2XformLinear()), arrangementFromSubModel_(new vx2XformLinear()) {}

const vx2XformBase& vxPliaSubModelResult::pose() const {
  // Throws vxBadPointer rather than dereferencing an empty handle. The constructor starts both
  // handles at identity, the helper setters refuse empty handles, and loading refuses null ones.
  if (!pose_) throw vxBadPointer("vxPliaSubModelResult::pose: no pose");
  return *pose_;
}

const vx2XformBase& vxPliaSubModelResult::arrangementFromSubModel() const {
  if (!arrangementFromSubModel_)
    throw vxBadPointer("vxPliaSubModelResult::arrangementFromSubModel: no transform");
  return *arrangementFromSubModel_;
}

// Applies the pose to (0, 0); e.g. a pose translating by (12, 7) gives (12, 7).
vxVector<2> vxPliaSubModelResult::location() const { return pose().mapPoint(vxVector<2>()); }

vxDegree vxPliaSubModelResult::angle() const {
  // The angle and both scales are read from the matrix of the pose's linear form at (0, 0).
  return vxDegree(pose().linearXform(vxVector<2>()).matrix().rotation());
}

double vxPliaSubModelResult::xScale() const {
  return pose().linearXform(vxVector<2>()).matrix().xScale();
}

double vxPliaSubModelResult::yScale() const {
  return pose().linearXform(vxVector<2>()).matrix().yScale();
}

std::string vxPliaSubModelResult::toDebugString() const {
  const vxVector<2> at = location();
  const vxMatrix<2> m = pose().linearXform(vxVector<2>()).matrix();
  // The arrangement transform is printed as its linear form at (0, 0): the matrix, then the
  // translation.
  const vx2XformLinear fit = arrangementFromSubModel().linearXform(vxVector<2>());
  std::ostringstream os;
  os << "location = (" << vfDbl(at.x()) << ", " << vfDbl(at.y()) << ")\n"
     << "pose = \n"
     << vfXformText(pose()) << "angle = " << vfDbl(vxDegree(m.rotation()).toDouble()) << "\n"
     << "xScale = " << vfDbl(m.xScale()) << "\n"
     << "yScale = " << vfDbl(m.yScale()) << "\n"
     << "aspect = " << vfDbl(m.aspect()) << "\n"
     << "skew = " << vfDbl(vxDegree(m.shear()).toDouble()) << "\n"
     << "arrangementFromSubModel = \n"
     << vfXformText(fit) << "trans = (" << vfDbl(fit.trans().x()) << ", " << vfDbl(fit.trans().y())
     << ")\n"
     << "score = " << vfDbl(score_) << "\n"
     << "accepted = " << vfBoolText(accepted_) << "\n";
  return os.str();
}

void vxPliaSubModelResult::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "baseprms", __LINE__);
  vxPersistent::serializePointer(ar, pose_);
  vxPersistent::serializePointer(ar, arrangementFromSubModel_);
  ar || score_ || accepted_;
  matchRegion_.dispatchSerialize(ar);
  ar || imageRegion_;
  // Every user of a candidate maps points with both transforms and ranks by the score.
  if (ar.isLoading()) {
    if (!pose_ || !arrangementFromSubModel_)
      throw vxArchive::BadData("vxPliaSubModelResult: a null transform in archive");
    if (!std::isfinite(score_))
      throw vxArchive::BadData("vxPliaSubModelResult: a score that is not finite in archive");
  }
  setVisited(ar, this);
}

// ---- vxPliaSubModelResultHelper ----

void vxPliaSubModelResultHelper::accepted(vxPliaSubModelResult& r, bool accepted) {
  // Each helper setter calls mutating_ before it writes the private field, as the public setters
  // do.
  r.mutating_();
  r.accepted_ = accepted;
}

void vxPliaSubModelResultHelper::score(vxPliaSubModelResult& r, double score) {
  r.mutating_();
  r.score_ = score;
}

void vxPliaSubModelResultHelper::imageRegion(vxPliaSubModelResult& r, const vxPelRect& region) {
  r.mutating_();
  r.imageRegion_ = region;
}

void vxPliaSubModelResultHelper::matchRegion(vxPliaSubModelResult& r,
                                             const vxAffineRectangle& region) {
  r.mutating_();
  r.matchRegion_ = region;
}

void vxPliaSubModelResultHelper::pose(vxPliaSubModelResult& r,
                                      vxPtrHandle_const<vx2XformBase> pose) {
  // An empty handle is refused before mutating_, so the result keeps a pose. The given handle is
  // moved in.
  if (!pose) throw vxBadPointer("vxPliaSubModelResultHelper::pose: empty handle");
  r.mutating_();
  r.pose_ = std::move(pose);
}

void vxPliaSubModelResultHelper::arrangementFromSubModel(
    vxPliaSubModelResult& r, vxPtrHandle_const<vx2XformBase> arrangementFromSubModel) {
  if (!arrangementFromSubModel)
    throw vxBadPointer("vxPliaSubModelResultHelper::arrangementFromSubModel: empty handle");
  r.mutating_();
  r.arrangementFromSubModel_ = std::move(arrangementFromSubModel);
}

bool vxPliaSubModelResultHelper::isOverlapping(const vxPliaSubModelResult& r,
                                               const vxPliaSubModel& subModel,
                                               const vxPliaSubModelResult& other,
                                               const vxPliaSubModelRunParams& params) {
  // Forwards to the result's member of the same name with the same arguments.
  return r.isOverlapping(subModel, other, params);
}

bool vxPliaSubModelResultHelper::isWithinDofUncertainty(const vxPliaSubModelResult& r,
                                                        const vxPliaSubModel& subModel,
                                                        const vx2XformBase& startPose,
                                                        const vxPliaSubModelRunParams& params) {
  return r.isWithinDofUncertainty(subModel, startPose, params);
}
