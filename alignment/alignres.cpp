/*
 * Holds and checks the results of an alignment run. vxPliaAlignResult keeps the pose, score, found
 * flag, info texts, per-DOF values and fit residuals, plus sub-model results paired position by
 * position with the instance indices in positionIndices_; vxPliaAlignResultSet holds several
 * results with the run time and start pose. vxPliaAlignResultHelper fills both, checking its
 * input. poseToDofValue derives dofValues_ from the pose, so it (or isWithinDofUncertainty, which
 * calls it) must run on both results before isOverlapping compares them.
 */
#include <algorithm>
#include <cmath>
#include <sstream>

#include "alignshared.h"
#include "foundation/vxtext.h"
#include "params/prmsshared.h"
#include "vxpliaalignresult.h"

namespace {

using Defs = vxPliaAlignDefs;

// 1 − 2·|distance| / (sizeA + sizeB), clamped at 0 (also for the NaN of two empty sizes).
double axisOverlap(double distance, double sizeA, double sizeB) {
  // Share of two spans along one axis that overlap, e.g. centres 2 apart with sizes 10 and 6: 1 −
  // 4 / 16 = 0.75; 10 apart gives −0.25, clamped to 0; equal centres give 1.
  const double f = 1.0 - 2.0 * std::abs(distance) / (sizeA + sizeB);
  return f >= 0.0 ? f : 0.0;
}

// v lies in the DOF's zone widened by t when the DOF is enabled, else within t of the identity
// value of the DOF's mode (0 additive, 1 relative).
bool withinZone(const vx_DofData& zones, unsigned long code, double v, double t) {
  double low, high;
  // An enabled DOF uses its absolute zone limits; a disabled relative DOF with t = 0.05 accepts
  // 0.95 to 1.05.
  if (zones.isEnabled(code)) {
    low = zones.getMin(code);
    high = zones.getMax(code);
  } else {
    low = high = zones.getMode(code) == vx_DofData::eRelative ? 1.0 : 0.0;
  }
  return low - t <= v && v <= high + t;
}

}  // namespace

// ---- vxPliaAlignResult ----

vxPliaAlignResult::vxPliaAlignResult()
    : pose_(new vx2XformLinear()),
      deformationField_(new vx2XformLinear()),
      thirdXform_(new vx2XformLinear()) {}

vxPliaAlignResult::vxPliaAlignResult(const vxPliaAlignResult& o)
    : pose_(vfCloneHeld(o.pose_)),
      deformationField_(vfCloneHeld(o.deformationField_)),
      thirdXform_(o.thirdXform_),
      score_(o.score_),
      found_(o.found_),
      infoStrings_(o.infoStrings_),
      infoIds_(o.infoIds_),
      positionIndices_(o.positionIndices_),
      dofValues_(o.dofValues_),
      dofKind_(o.dofKind_),
      fitResiduals_(o.fitResiduals_),
      fitRms_(o.fitRms_) {
  subModelResults_.reserve(o.subModelResults_.size());
  for (const SubModelResultHandle& s : o.subModelResults_)
    subModelResults_.push_back(vfCloneHeld(s));
}

vxPliaAlignResult& vxPliaAlignResult::operator=(const vxPliaAlignResult& o) {
  // The copy is complete before *this changes, so a throw while copying leaves this result as it
  // was.
  if (this != &o) *this = vxPliaAlignResult(o);
  return *this;
}

const vx2XformBase& vxPliaAlignResult::pose() const {
  if (!pose_) throw vxBadPointer("vxPliaAlignResult::pose: no pose");
  return *pose_;
}

const vx2XformBase& vxPliaAlignResult::deformationField() const {
  if (!deformationField_)
    throw vxBadPointer("vxPliaAlignResult::deformationField: no deformation field");
  return *deformationField_;
}

vxVector<2> vxPliaAlignResult::location() const { return pose().mapPoint(vxVector<2>()); }

void vxPliaAlignResult::getSubModelResult(long instance,
                                          vxPtrHandle_const<vxPliaSubModelResult>& out) const {
  out.reset();
  // The first position holding that instance index gives the sub-model result; out stays empty
  // when there is none.
  const auto at = std::find(positionIndices_.begin(), positionIndices_.end(), instance);
  if (at != positionIndices_.end()) out = subModelResults_[at - positionIndices_.begin()];
}

long vxPliaAlignResult::getSubModelResult(const std::vector<long>& instances,
                                          vxPtrHandle_const<vxPliaSubModelResult>& out) const {
  out.reset();
  // Returns the position in instances of the first one with a result, e.g. {5, 2} with a result
  // for 2 only gives 1 and leaves that result in out; -1 and an empty out when none has one.
  for (std::size_t j = 0; j < instances.size(); ++j) {
    getSubModelResult(instances[j], out);
    if (out) return static_cast<long>(j);
  }
  return -1;
}

void vxPliaAlignResult::draw(vxGraphicList&, unsigned long) const {}

std::string vxPliaAlignResult::toDebugString() const {
  const vxVector<2> at = location();
  // Angle and scales are read from the pose's linear part at the origin.
  const vxMatrix<2> m = pose().linearXform(vxVector<2>()).matrix();
  std::ostringstream os;
  os << "location = (" << vfDbl(at.x()) << ", " << vfDbl(at.y()) << ")\n"
     << "pose = \n"
     << vfXformText(pose()) << "angle = " << vfDbl(vxDegree(m.rotation()).toDouble()) << "\n"
     << "xScale = " << vfDbl(m.xScale()) << "\n"
     << "yScale = " << vfDbl(m.yScale()) << "\n"
     << "score = " << vfDbl(score_) << "\n"
     << "found = " << vfBoolText(found_) << "\n";
  // Info ids and texts print in pairs up to the shorter list; the residual map prints in ascending
  // instance order.
  for (std::size_t k = 0; k < infoStrings_.size() && k < infoIds_.size(); ++k)
    os << "info " << infoIds_[k] << " = " << infoStrings_[k] << "\n";
  os << "fitRms = " << vfDbl(fitRms_) << "\n";
  for (const auto& [instance, residual] : fitResiduals_)
    os << "fitResidual #" << instance << " = " << vfDbl(residual) << "\n";
  for (std::size_t k = 0; k < subModelResults_.size(); ++k) {
    // A sub-model header is written even when its handle is empty.
    os << "\n           Sub-Model #" << positionIndices_[k] << "\n";
    if (subModelResults_[k]) os << subModelResults_[k]->toDebugString();
  }
  return os.str();
}

void vxPliaAlignResult::poseToDofValue(vxPliaAlignDefs::DOFMode mode,
                                       const vx2XformBase& startLinear) {
  // The custom mode throws; any other unknown mode returns, leaving dofValues_ as it was.
  if (mode == Defs::eCustom) throw vxPliaAlignDefs::NotImplemented();
  if (mode != Defs::eStandard && mode != Defs::eAdvanced) return;
  // Taken at the image of the arrangement origin, where the final fit clamps the pose's DOFs:
  // a non-linear pose turns and scales differently elsewhere, and image (0, 0) may lie far
  // off the board.
  const vxPtrHandle<vx2XformBase> relative = pose().composeBase(*startLinear.inverseBase());
  const vxMatrix<2> m = relative->linearXform(startLinear.mapPoint(vxVector<2>())).matrix();
  const double rotation = vxDegree(m.rotation()).toDouble();
  const double scale = m.scale();
  if (mode == Defs::eStandard) {
    // Entries follow the standard labels and bit codes: angle, uniform scale, then x and y scale
    // divided by the uniform scale.
    dofValues_ = {rotation, scale, m.xScale() / scale, m.yScale() / scale};
  } else {
    dofValues_ = {rotation, scale, vxDegree(m.shear()).toDouble(), m.aspect()};
  }
}

bool vxPliaAlignResult::isWithinDofUncertainty(const vxPliaArrangement& arrangement,
                                               const vx2XformBase& startLinear,
                                               const vxPliaAlignRunParams& params, bool subModels) {
  const Defs::DOFMode mode = params.dofMode();
  // Refreshes dofValues_ as a side effect, which isOverlapping later reads.
  poseToDofValue(mode, startLinear);

  const vxVector<2> s = startLinear.mapPoint(vxVector<2>());
  const vxVector<2> p = pose().mapPoint(vxVector<2>());
  // Each axis is checked on its own, within its uncertainty plus kVxPliaAlignTranslationSlack of
  // the start position, whatever the uncertainty mode.
  if (!(std::abs(s.x() - p.x()) <= params.xUncertainty() + kVxPliaAlignTranslationSlack &&
        std::abs(s.y() - p.y()) <= params.yUncertainty() + kVxPliaAlignTranslationSlack))
    return false;

  constexpr double kAngle = kVxPliaAlignAngleTolerance, kScale = kVxPliaAlignScaleTolerance;
  static constexpr double kStandardTolerance[4] = {kAngle, kScale, kScale, kScale};
  static constexpr double kAdvancedTolerance[4] = {kAngle, kScale, kAngle, kScale};
  // Tolerance k widens the zone of bit 1 << k: angle-like DOFs get the angle tolerance, scale-like
  // ones the scale tolerance.
  const double* tolerance = mode == Defs::eStandard ? kStandardTolerance : kAdvancedTolerance;
  const vx_DofData* zones = params.privData().dofData();
  if (!zones || zones->numDofs() < dofValues_.size()) throw vxPliaAlignDefs::InternalError();
  for (std::size_t k = 0; k < dofValues_.size(); ++k)
    if (!withinZone(*zones, 1UL << k, dofValues_[k], tolerance[k])) return false;

  if (!subModels) return true;
  // Each sub-model result is checked with its instance's parameters, the override if there is one,
  // else the standard set; the first failure ends the check.
  for (std::size_t k = 0; k < subModelResults_.size(); ++k) {
    const long i = positionIndices_[k];
    const vx_PliaInstance instance = vf_Instance(arrangement, i);
    const vxPliaSubModel& subModel = instance.subModel;
    const vxPliaArrangement::XformHandle& position = instance.position;
    if (!position || !subModelResults_[k])
      throw vxBadPointer("vxPliaAlignResult::isWithinDofUncertainty: empty handle");
    if (!vxPliaSubModelResultHelper::isWithinDofUncertainty(
            *subModelResults_[k], subModel, *position, params.subModelInstanceParams(i)))
      return false;
  }
  return true;
}

bool vxPliaAlignResult::isOverlapping(const vxPliaArrangement& arrangement,
                                      const vxPliaAlignResult& other,
                                      const vxPliaAlignRunParams& params) const {
  const vxVector<2> centre = vxPliaArrangementHelper::centerPt(arrangement);
  // Centres are the arrangement's centre point under each pose; boxes are the arrangement's
  // rectangle under each pose's linear part at the origin.
  const vxVector<2> c1 = pose().mapPoint(centre);
  const vxVector<2> c2 = other.pose().mapPoint(centre);
  const vxRect box = arrangement.encloseRect();
  const vxRect e1 = box.map(pose().linearXform(vxVector<2>())).encloseRect();
  const vxRect e2 = box.map(other.pose().linearXform(vxVector<2>())).encloseRect();
  const double ox = axisOverlap(c1.x() - c2.x(), e1.width(), e2.width());
  const double oy = axisOverlap(c1.y() - c2.y(), e1.height(), e2.height());
  // The product must exceed xyOverlap strictly, e.g. 0.75 × 0.8 = 0.6 passes a threshold of 0.5;
  // NaN fails.
  if (!(ox * oy > params.xyOverlap())) return false;

  // List entry k is table entry n − 1 − k, whose value is DOF value n − 1 − k.
  const vxBriselDOFList& list = params.privData().dofList();
  const std::size_t n = list.size();
  // With no DOF list, overlapping positions alone make two results overlap.
  if (n == 0) return true;
  if (dofValues_.size() < n || other.dofValues_.size() < n) throw vxPliaAlignDefs::InternalError();
  for (std::size_t k = 0; k < n; ++k) {
    const vqBriselDOF& dof = *list[k];
    const double a = dofValues_[n - 1 - k], b = other.dofValues_[n - 1 - k];
    const double period = dof.circular();
    // A circular DOF is compared by periodic distance with its period, others by plain difference;
    // every DOF must lie within its tolerance, and NaN fails.
    const double d = period != 0.0 ? vfAngleDistance(a, b, period) : std::abs(a - b);
    if (!(d <= dof.tolerance())) return false;
  }
  return true;
}

// ---- vxPliaAlignResultSet ----

vxPliaAlignResultSet::vxPliaAlignResultSet(const vxPliaAlignResultSet& o)
    : time_(o.time_), startPose_(vfCloneHeld(o.startPose_)), results_(o.results_) {}

vxPliaAlignResultSet& vxPliaAlignResultSet::operator=(const vxPliaAlignResultSet& o) {
  if (this != &o) *this = vxPliaAlignResultSet(o);
  return *this;
}

long vxPliaAlignResultSet::numFound() const {
  // Counts only results whose found flag is set.
  return static_cast<long>(std::count_if(results_.begin(), results_.end(),
                                         [](const vxPliaAlignResult& r) { return r.found(); }));
}

void vxPliaAlignResultSet::draw(vxGraphicList&, unsigned long) const {}

std::string vxPliaAlignResultSet::toDebugString() const {
  std::ostringstream os;
  os << "time = " << vfDbl(time_) << "\n"
     << "numFound = " << numFound() << "\n";
  for (std::size_t k = 0; k < results_.size(); ++k)
    os << "\n   Result #" << k << "\n" << results_[k].toDebugString();
  return os.str();
}

// ---- vxPliaAlignResultHelper ----

void vxPliaAlignResultHelper::pose(vxPliaAlignResult& r, XformHandle pose) {
  if (!pose) throw vxBadPointer("vxPliaAlignResultHelper::pose: empty handle");
  r.pose_ = std::move(pose);
}

void vxPliaAlignResultHelper::deformationField(vxPliaAlignResult& r, XformHandle field) {
  if (!field) throw vxBadPointer("vxPliaAlignResultHelper::deformationField: empty handle");
  r.deformationField_ = std::move(field);
}

void vxPliaAlignResultHelper::score(vxPliaAlignResult& r, double score) {
  // The score is kept as a float, so it is checked after conversion: a finite double beyond float
  // range, e.g. 1e39, is refused too.
  if (!std::isfinite(static_cast<float>(score))) throw vxPliaAlignDefs::InternalError();
  r.score_ = static_cast<float>(score);
}

void vxPliaAlignResultHelper::found(vxPliaAlignResult& r, bool found) { r.found_ = found; }

void vxPliaAlignResultHelper::addInfo(vxPliaAlignResult& r, const std::string& text,
                                      unsigned long id) {
  // Both vectors reserve before either grows, so the pushes cannot leave texts and ids of
  // different lengths.
  r.infoStrings_.reserve(r.infoStrings_.size() + 1);
  r.infoIds_.reserve(r.infoIds_.size() + 1);
  r.infoStrings_.push_back(text);
  r.infoIds_.push_back(id);
}

void vxPliaAlignResultHelper::addSubModelResult(vxPliaAlignResult& r, long instance,
                                                vxPliaAlignResult::SubModelResultHandle result) {
  if (!result) throw vxBadPointer("vxPliaAlignResultHelper::addSubModelResult: empty handle");
  vfCheckInstanceIndex(instance);
  // As in addInfo, reserving both first keeps results and instance indices paired.
  r.subModelResults_.reserve(r.subModelResults_.size() + 1);
  r.positionIndices_.reserve(r.positionIndices_.size() + 1);
  r.subModelResults_.push_back(std::move(result));
  r.positionIndices_.push_back(instance);
}

void vxPliaAlignResultHelper::removeSubModelResult(vxPliaAlignResult& r, long k) {
  // k is a position in the result lists, not an instance index; both lists lose that position.
  if (k < 0 || k >= static_cast<long>(r.subModelResults_.size())) throw vxPliaAlignDefs::BadIndex();
  r.subModelResults_.erase(r.subModelResults_.begin() + k);
  r.positionIndices_.erase(r.positionIndices_.begin() + k);
}

void vxPliaAlignResultHelper::dofKind(vxPliaAlignResult& r, vxPliaAlignDefs::DOFMode kind) {
  // Accepts the range eStandard to eCustom inclusive.
  if (kind < Defs::eStandard || kind > Defs::eCustom) throw vxPliaAlignDefs::InternalError();
  r.dofKind_ = kind;
}

void vxPliaAlignResultHelper::fitResiduals(vxPliaAlignResult& r, std::map<long, double> residuals) {
  double sum = 0.0;
  for (const auto& [instance, residual] : residuals) {
    // A negative, NaN or infinite residual throws before anything is stored.
    if (!(residual >= 0.0 && std::isfinite(residual))) throw vxPliaAlignDefs::InternalError();
    sum += residual * residual;
  }
  // Root mean square, e.g. {1: 3, 2: 4} gives sqrt(25 / 2) ≈ 3.54; no residuals give 0.
  r.fitRms_ = residuals.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(residuals.size()));
  r.fitResiduals_ = std::move(residuals);
}

void vxPliaAlignResultHelper::time(vxPliaAlignResultSet& s, double seconds) {
  // Must be non-negative and finite; the negated test also refuses NaN.
  if (!(seconds >= 0.0 && std::isfinite(seconds))) throw vxPliaAlignDefs::InternalError();
  s.time_ = seconds;
}

void vxPliaAlignResultHelper::startPose(vxPliaAlignResultSet& s, XformHandle pose) {
  s.startPose_ = std::move(pose);
}
