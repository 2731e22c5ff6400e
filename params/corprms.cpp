/*
 * Holds and validates the training and run settings for a correlation-based sub-model search, plus
 * the result type that judges overlap and pose tolerance. Both settings classes keep a four-entry
 * DOF table (angle, uniform scale, X-scale, Y-scale), and every accessor first rejects X- and
 * Y-scale because only angle and uniform scale are searched. Each setter validates its input
 * before calling mutating_() and storing it. On loading, dispatchSerialize passes its stored
 * fields back through the same setters, so an archive can only yield a state the setters could
 * have built. The result class reads a run-params object, found by dynamic_cast, to decide whether
 * two found poses overlap and whether a pose lies within the allowed uncertainty.
 */
#include <cmath>
#include <sstream>
#include <typeinfo>

#include "cor/vxpatcor.h"
#include "foundation/vxtext.h"
#include "prmsshared.h"
#include "vxpliasubmodel.h"
#include "vxpliasubmodelcorparams.h"

namespace {

using Defs = vxPliaSubModelParamsDefs;

// The correlation engine searches angle and uniform scale only.
constexpr unsigned long kUnsearchable = Defs::eXScale | Defs::eYScale;

// Indexed by vx_DofData::dof2Index of a DOF code, so the order must follow each code's bit
// position; entries 0 and 1 are the two searchable DOFs.
const std::vector<std::string> kStandardLabels = {"Angle", "Uniform Scale", "X-Scale", "Y-Scale"};

// Joins the values with ", " inside parentheses, each formatted by vfDbl; an empty vector gives
// "()".
std::string stepsText(const std::vector<double>& steps) {
  std::string text;
  for (std::size_t i = 0; i < steps.size(); ++i) text += (i ? ", " : "") + vfDbl(steps[i]);
  return "(" + text + ")";
}

}  // namespace

// ---- vxPliaSubModelCorTrainParams ----

const vx_Instantiator vxPliaSubModelCorTrainParams::sExemplar("vxPliaSubModelCorTrainParams",
                                                              typeid(vxPliaSubModelCorTrainParams),
                                                              &vxPliaSubModelCorTrainParams::make);
vxPersistent* vxPliaSubModelCorTrainParams::make() { return new vxPliaSubModelCorTrainParams(); }

// Step vectors are indexed like kStandardLabels: angle steps 5.0 coarse and 0.5 fine, uniform
// scale 0.05 and 0.02.
vxPliaSubModelCorTrainParams::vxPliaSubModelCorTrainParams()
    : coarseSteps_{5.0, 0.05, 0.05, 0.05},
      fineSteps_{0.5, 0.02, 0.02, 0.02},
      dofData_(vfStandardDofTable(0.0)) {}

vxPtrHandle<vxPliaSubModelTrainParams> vxPliaSubModelCorTrainParams::clone() const {
  return vxPtrHandle<vxPliaSubModelTrainParams>(new vxPliaSubModelCorTrainParams(*this));
}

bool vxPliaSubModelCorTrainParams::equal(const vxPliaSubModelTrainParams& o) const {
  // The typeid test comes before the cast, so the cast runs only when both dynamic types match
  // exactly; a vx_SubModelCorTrainParams never equals a plain vxPliaSubModelCorTrainParams.
  return typeid(o) == typeid(*this) && *this == static_cast<const vxPliaSubModelCorTrainParams&>(o);
}

// Exactly one of the two accuracy bits is accepted. Both bits together throw NotImplemented; zero
// or any other bit throws BadParams.
void vxPliaSubModelCorTrainParams::accuracies(unsigned long a) {
  if (a == (vxPliaSubModelCorDefs::eCoarseAlign | vxPliaSubModelCorDefs::eFineAlign))
    throw vxPliaAlignDefs::NotImplemented();
  if (a != vxPliaSubModelCorDefs::eCoarseAlign && a != vxPliaSubModelCorDefs::eFineAlign)
    throw vxPliaAlignDefs::BadParams();
  mutating_();
  accuracies_ = a;
}

void vxPliaSubModelCorTrainParams::coarseGrainLimit(double g) {
  // The negated test also rejects NaN, which fails both comparisons.
  if (!(g >= 1.0 && g <= 25.5))
    throw vxPliaAlignDefs::BadParams("granularity must be >= 1.0 and <= 25.5");
  mutating_();
  coarseGrainLimit_ = g;
}

void vxPliaSubModelCorTrainParams::zoneAllowed(unsigned long flags) {
  // Zero flags passes both checks and disables every zone; any X- or Y-scale bit throws before the
  // table check.
  if (flags & kUnsearchable) throw vxPliaAlignDefs::NotImplemented();
  dofData_.requireValidDof(flags, false);
  mutating_();
  dofData_.setEnableFlags(flags);
}

// Shared gate for the single-DOF accessors: a code that is not exactly one bit in the table throws
// BadParams, and a valid but unsearched code throws NotImplemented.
void vxPliaSubModelCorTrainParams::checkSearchableDof_(StandardDOF d) const {
  dofData_.requireValidDof(d, true);
  if (d & kUnsearchable) throw vxPliaAlignDefs::NotImplemented();
}

double vxPliaSubModelCorTrainParams::zoneMaxRangeStandard(StandardDOF d) const {
  checkSearchableDof_(d);
  return dofData_.getMaxOffset(d);
}

// Stores a symmetric zone of offsets -r..r. For uniform scale r must also be below 1 and below the
// nominal: with nominal 1.2, r = 0.5 passes, while r = 1.0 fails the first test.
void vxPliaSubModelCorTrainParams::zoneMaxRangeStandard(StandardDOF d, double r) {
  checkSearchableDof_(d);
  // The engine's scale zone, nominal ± r, must stay above 0 too.
  if (!(r >= 0.0) || !std::isfinite(r) ||
      (d == Defs::eUniformScale && !(r < 1.0 && r < dofData_.getNominal(d))))
    throw vxPliaAlignDefs::BadParams(kVxPatCorMaxRangeMessage);
  mutating_();
  dofData_.setRangeOffsets(d, -r, r);
}

// Validates the DOF and the step vectors' length, which loading could change, before an index is
// used; only indices 0 and 1 can come back.
std::size_t vxPliaSubModelCorTrainParams::stepIndex_(StandardDOF d) const {
  checkSearchableDof_(d);
  if (coarseSteps_.size() != 4 || fineSteps_.size() != 4) throw vxPliaAlignDefs::InternalError();
  return vx_DofData::dof2Index(d);
}

void vxPliaSubModelCorTrainParams::stepSizes(StandardDOF d, double coarse, double fine) {
  const std::size_t i = stepIndex_(d);
  // The fine step must be positive and no larger than the coarse one, and the coarse step finite.
  // That keeps both finite: coarse 5.0 with fine 0.5 passes, coarse 0.4 with fine 0.5 throws.
  if (!(fine > 0.0 && coarse >= fine) || !std::isfinite(coarse))
    throw vxPliaAlignDefs::BadParams(kVxPatCorStepMessage);
  mutating_();
  coarseSteps_[i] = coarse;
  fineSteps_[i] = fine;
}

double vxPliaSubModelCorTrainParams::coarseStep(StandardDOF d) const {
  return coarseSteps_[stepIndex_(d)];
}

double vxPliaSubModelCorTrainParams::fineStep(StandardDOF d) const {
  return fineSteps_[stepIndex_(d)];
}

void vxPliaSubModelCorTrainParams::zoneNominal(StandardDOF d, double c) {
  checkSearchableDof_(d);
  if (!std::isfinite(c)) throw vxPliaAlignDefs::BadParams(kVxPatCorNominalNotFinite);
  // A scale nominal must be positive and above the stored max offset, the same condition the range
  // setter checks from the other side, so nominal minus the range stays above 0.
  if (d == Defs::eUniformScale && !(c > 0.0))
    throw vxPliaAlignDefs::BadParams(kVxPatCorNominalScale);
  if (d == Defs::eUniformScale && !(c > dofData_.getMaxOffset(d)))
    throw vxPliaAlignDefs::BadParams(kVxPatCorMaxRangeMessage);
  mutating_();
  dofData_.setNominal(d, c);
}

double vxPliaSubModelCorTrainParams::zoneNominal(StandardDOF d) const {
  checkSearchableDof_(d);
  return dofData_.getNominal(d);
}

bool vxPliaSubModelCorTrainParams::operator==(const vxPliaSubModelCorTrainParams& o) const {
  // Doubles compare exactly, and base-class fields are not part of this comparison.
  return coarseGrainLimit_ == o.coarseGrainLimit_ && accuracies_ == o.accuracies_ &&
         coarseSteps_ == o.coarseSteps_ && fineSteps_ == o.fineSteps_ && dofData_ == o.dofData_;
}

std::string vxPliaSubModelCorTrainParams::toDebugString() const {
  std::ostringstream os;
  os << "accuracies =  \n";
  // Each set accuracy bit prints on its own line; since the setter allows only one, normally only
  // one line appears.
  if (accuracies_ & vxPliaSubModelCorDefs::eCoarseAlign)
    os << "vxPliaSubModelCorDefs::eCoarseAlign \n";
  if (accuracies_ & vxPliaSubModelCorDefs::eFineAlign) os << "vxPliaSubModelCorDefs::eFineAlign \n";
  os << "coarseGrainLimit = " << vfDbl(coarseGrainLimit_) << "\n"
     << "zoneAllowed = \n"
     << vfDofNamesText(zoneAllowed(), vfStandardDofName) << "zoneMaxRange = \n";
  // Only the two searchable DOFs are printed, as labelled zone half-widths and then nominals.
  for (unsigned long code : {Defs::eAngle, Defs::eUniformScale})
    os << kStandardLabels[vx_DofData::dof2Index(code)] << ": " << vfDbl(dofData_.getMaxOffset(code))
       << "\n";
  os << "zoneNominal = \n";
  for (unsigned long code : {Defs::eAngle, Defs::eUniformScale})
    os << kStandardLabels[vx_DofData::dof2Index(code)] << ": " << vfDbl(dofData_.getNominal(code))
       << "\n";
  os << "coarseSteps = " << stepsText(coarseSteps_) << "\n"
     << "fineSteps = " << stepsText(fineSteps_) << "\n";
  return os.str();
}

void vxPliaSubModelCorTrainParams::dispatchSerialize(vxArchive& ar) {
  // An object already handled by this archive returns at once, so an object reached more than once
  // is read or written once.
  if (haveVisited(ar, this)) return;
  // The fields below must be read and written in this exact order; changing it breaks existing
  // archives.
  ar.version(0, "corprms", __LINE__);
  vxPliaSubModelTrainParams::dispatchSerialize(ar);
  dofData_.archive(ar, 0);
  ar || coarseGrainLimit_ || accuracies_;
  const auto element = [](vxArchive& a, double& v) { a || v; };
  vfSerializeVector(ar, coarseSteps_, sizeof(double), "corprms", __LINE__, element);
  vfSerializeVector(ar, fineSteps_, sizeof(double), "corprms", __LINE__, element);
  // The check replays the loaded values through the public setters, so bad archived data throws
  // the same errors as a bad call would.
  vfCheckLoaded(ar, "vxPliaSubModelCorTrainParams", [this] {
    // The checks below index the step vectors at 0..3, so the sizes are verified first.
    if (dofData_.numDofs() != 4 || coarseSteps_.size() != 4 || fineSteps_.size() != 4)
      throw vxPliaAlignDefs::BadParams("four DOFs and four step sizes expected");
    accuracies(accuracies_);
    coarseGrainLimit(coarseGrainLimit_);
    // The rule of stepSizes, for the DOFs it cannot set as well.
    for (std::size_t i = 0; i < 4; ++i)
      if (!(fineSteps_[i] > 0.0 && coarseSteps_[i] >= fineSteps_[i]) ||
          !std::isfinite(coarseSteps_[i]))
        throw vxPliaAlignDefs::BadParams(kVxPatCorStepMessage);
    // The zones, through the setters that could have made them.
    const vx_DofData zones = dofData_;
    zoneAllowed(zones.getEnableFlags());
    for (const StandardDOF d : {Defs::eAngle, Defs::eUniformScale}) {
      zoneNominal(d, zones.getNominal(d));
      // The range setter can only make symmetric zones, so a loaded zone with offsets like -0.2
      // and +0.3 is rejected.
      if (zones.getMinOffset(d) != -zones.getMaxOffset(d))
        throw vxPliaAlignDefs::BadParams(kVxPatCorMaxRangeMessage);
      // Called after zoneNominal, so the r < nominal test sees the nominal that was loaded.
      zoneMaxRangeStandard(d, zones.getMaxOffset(d));
    }
  });
  setVisited(ar, this);
}

// ---- vxPliaSubModelCorRunParams ----

const vx_Instantiator vxPliaSubModelCorRunParams::sExemplar("vxPliaSubModelCorRunParams",
                                                            typeid(vxPliaSubModelCorRunParams),
                                                            &vxPliaSubModelCorRunParams::make);
vxPersistent* vxPliaSubModelCorRunParams::make() { return new vxPliaSubModelCorRunParams(); }

vxPliaSubModelCorRunParams::vxPliaSubModelCorRunParams()
    : dofData_(vfStandardDofTable(0.0)), partialMatch_(0, 0, 1, 1) {}

vxPtrHandle<vxPliaSubModelRunParams> vxPliaSubModelCorRunParams::clone() const {
  return vxPtrHandle<vxPliaSubModelRunParams>(new vxPliaSubModelCorRunParams(*this));
}

bool vxPliaSubModelCorRunParams::equal(const vxPliaSubModelRunParams& o) const {
  return typeid(o) == typeid(*this) && *this == static_cast<const vxPliaSubModelCorRunParams&>(o);
}

// vfCheckXyUncertainty does the validation; both values are stored only if it returns.
void vxPliaSubModelCorRunParams::xyUncertainty(double x, double y) {
  vfCheckXyUncertainty(x, y);
  mutating_();
  xUncertainty_ = x;
  yUncertainty_ = y;
}

void vxPliaSubModelCorRunParams::xyUncertaintyMode(XYUncertaintyMode m) {
  vfCheckXyUncertaintyMode(m);
  mutating_();
  xyUncertaintyMode_ = m;
}

void vxPliaSubModelCorRunParams::xyOverlap(double v) {
  // Negated so NaN is rejected; positive infinity is accepted.
  if (!(v >= 0.0)) throw vxPliaAlignDefs::BadParams();
  mutating_();
  xyOverlap_ = v;
}

void vxPliaSubModelCorRunParams::partialMatch(const vxPelRect& r) {
  // The rectangle's origin must be at or left of and above zero, with non-negative size, and its
  // overhang must pass vfPatCorOverhangBounded.
  if (r.x() > 0 || r.y() > 0) throw vxPliaAlignDefs::BadParams();
  if (r.width() < 0 || r.height() < 0) throw vxPliaAlignDefs::BadParams();
  if (!vfPatCorOverhangBounded(r)) throw vxPliaAlignDefs::BadParams(kVxPatCorOverhangMessage);
  mutating_();
  partialMatch_ = r;
}

void vxPliaSubModelCorRunParams::zoneEnable(unsigned long flags) {
  dofData_.requireValidDof(flags, false);
  // Here the table check comes first, so an unknown bit throws BadParams before an X- or Y-scale
  // bit can throw NotImplemented.
  if (flags & kUnsearchable) throw vxPliaAlignDefs::NotImplemented();
  mutating_();
  dofData_.setEnableFlags(flags);
}

void vxPliaSubModelCorRunParams::checkSearchableDof_(StandardDOF d) const {
  dofData_.requireValidDof(d, true);
  if (d & kUnsearchable) throw vxPliaAlignDefs::NotImplemented();
}

void vxPliaSubModelCorRunParams::zoneRelStandard(StandardDOF d, double low, double high) {
  checkSearchableDof_(d);
  // Low and high must be finite. For uniform scale, low must be above -1 and no higher than high:
  // -0.5..0.2 passes, -1.0..0.2 throws. Angle accepts any finite pair.
  if (!std::isfinite(low) || !std::isfinite(high) ||
      (d == Defs::eUniformScale && (low <= -1.0 || low > high)))
    throw vxPliaAlignDefs::BadParams(kVxPatCorZoneRelMessage);
  mutating_();
  dofData_.setRangeOffsets(d, low, high);
}

double vxPliaSubModelCorRunParams::zoneLowRelStandard(StandardDOF d) const {
  checkSearchableDof_(d);
  return dofData_.getMinOffset(d);
}

double vxPliaSubModelCorRunParams::zoneHighRelStandard(StandardDOF d) const {
  checkSearchableDof_(d);
  return dofData_.getMaxOffset(d);
}

void vxPliaSubModelCorRunParams::zoneOverlapStandard(StandardDOF d, double v) {
  checkSearchableDof_(d);
  // Angle overlap must be at least 0.0 and scale overlap at least 1.0; NaN fails either test.
  if (!(v >= (d == Defs::eAngle ? 0.0 : 1.0)))
    throw vxPliaAlignDefs::BadParams(
        "Illegal zoneOverlap value: must be >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs");
  mutating_();
  dofData_.setOverlap(d, v);
}

double vxPliaSubModelCorRunParams::zoneOverlapStandard(StandardDOF d) const {
  checkSearchableDof_(d);
  return dofData_.getOverlap(d);
}

void vxPliaSubModelCorRunParams::neighborAcceptThreshold(double v) {
  // Values up to 1.0 pass, negative ones included; NaN and minus infinity are rejected.
  if (!(v <= 1.0) || !std::isfinite(v)) throw vxPliaAlignDefs::BadParams();
  mutating_();
  neighborAcceptThreshold_ = v;
}

vx_DofData& vxPliaSubModelCorRunParams::mutableDofData() {
  // The caller may change the table with no validation, so the change is signalled before the
  // reference is handed out.
  mutating_();
  return dofData_;
}

bool vxPliaSubModelCorRunParams::operator==(const vxPliaSubModelCorRunParams& o) const {
  return vxPliaSubModelRunParams::operator==(o) && xUncertainty_ == o.xUncertainty_ &&
         yUncertainty_ == o.yUncertainty_ && xyOverlap_ == o.xyOverlap_ &&
         xyUncertaintyMode_ == o.xyUncertaintyMode_ && partialMatch_ == o.partialMatch_ &&
         neighborAcceptThreshold_ == o.neighborAcceptThreshold_ && dofData_ == o.dofData_;
}

std::string vxPliaSubModelCorRunParams::toDebugString() const {
  std::ostringstream os;
  os << vxPliaSubModelRunParams::toDebugString()
     << "xyUncertaintyMode = " << vfXyUncertaintyModeName(xyUncertaintyMode_) << " \n"
     << "xUncertainty = " << vfDbl(xUncertainty_) << "\n"
     << "yUncertainty = " << vfDbl(yUncertainty_) << "\n"
     << "xyOverlap = " << vfDbl(xyOverlap_) << "\n"
     << "partialMatch = " << partialMatch_ << "\n"
     << "neighborAcceptThreshold = " << vfDbl(neighborAcceptThreshold_) << "\n"
     << "zoneEnable = \n"
     << vfDofNamesText(zoneEnable(), vfStandardDofName) << "zone(s): \n"
     << vfDofZonesText(dofData_, kStandardLabels, zoneEnable());
  return os.str();
}

void vxPliaSubModelCorRunParams::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "corprms", __LINE__);
  vxPliaSubModelRunParams::dispatchSerialize(ar);
  dofData_.archive(ar, 0);
  ar || xUncertainty_ || yUncertainty_ || xyOverlap_ || partialMatch_ || neighborAcceptThreshold_;
  // The mode is passed through an unsigned long for the archive; on load the cast value is checked
  // later by the xyUncertaintyMode setter.
  unsigned long mode = static_cast<unsigned long>(xyUncertaintyMode_);
  ar || mode;
  xyUncertaintyMode_ = static_cast<XYUncertaintyMode>(mode);
  vfCheckLoaded(ar, "vxPliaSubModelCorRunParams", [this] {
    if (dofData_.numDofs() != 4) throw vxPliaAlignDefs::BadParams("four DOFs expected");
    xyUncertainty(xUncertainty_, yUncertainty_);
    xyUncertaintyMode(xyUncertaintyMode_);
    xyOverlap(xyOverlap_);
    partialMatch(partialMatch_);
    neighborAcceptThreshold(neighborAcceptThreshold_);
    // The zones, through the setters that could have made them.
    const vx_DofData zones = dofData_;
    zoneEnable(zones.getEnableFlags());
    for (const StandardDOF d : {Defs::eAngle, Defs::eUniformScale}) {
      zoneRelStandard(d, zones.getMinOffset(d), zones.getMaxOffset(d));
      zoneOverlapStandard(d, zones.getOverlap(d));
    }
  });
  setVisited(ar, this);
}

// ---- vxPliaSubModelCorResult ----

const vx_Instantiator vxPliaSubModelCorResult::sExemplar("vxPliaSubModelCorResult",
                                                         typeid(vxPliaSubModelCorResult),
                                                         &vxPliaSubModelCorResult::make);
vxPersistent* vxPliaSubModelCorResult::make() { return new vxPliaSubModelCorResult(); }

vxPtrHandle<vxPliaSubModelResult> vxPliaSubModelCorResult::clone() const {
  return vxPtrHandle<vxPliaSubModelResult>(new vxPliaSubModelCorResult(*this));
}

// Two results overlap only if all three tests pass: their placements overlap by more than
// xyOverlap, their angles differ by no more than the angle zone overlap, and their scales by no
// more than the uniform scale zone overlap.
bool vxPliaSubModelCorResult::isOverlapping(const vxPliaSubModel& subModel,
                                            const vxPliaSubModelResult& other,
                                            const vxPliaSubModelRunParams& params) const {
  const auto* p = dynamic_cast<const vxPliaSubModelCorRunParams*>(&params);
  const auto* o = dynamic_cast<const vxPliaSubModelCorResult*>(&other);
  // Both objects must be the correlation types; any other pairing is an InternalError.
  if (!p || !o) throw vxPliaAlignDefs::InternalError();

  const vxPliaCandidatePlacement a = vfCandidatePlacement(subModel, pose(), false);
  const vxPliaCandidatePlacement b = vfCandidatePlacement(subModel, o->pose(), false);
  // The test needs strictly more than the threshold, so a fraction equal to xyOverlap (or NaN)
  // counts as no overlap.
  if (!(vfOverlapFraction(subModel, a, b) > p->xyOverlap())) return false;

  double d = std::abs(vxDegree(a.linear.matrix().rotation()).toDouble() -
                      vxDegree(b.linear.matrix().rotation()).toDouble());
  // Takes the shorter way round the circle: angles 350 and 10 give d = 340, then 360 - 340 = 20.
  if (360.0 - d < d) d = 360.0 - d;
  if (d > p->zoneOverlapStandard(Defs::eAngle)) return false;
  const double scaleDifference = std::abs(a.linear.matrix().scale() - b.linear.matrix().scale());
  return !(scaleDifference > p->zoneOverlapStandard(Defs::eUniformScale));
}

bool vxPliaSubModelCorResult::isWithinDofUncertainty(const vxPliaSubModel& subModel,
                                                     const vx2XformBase& startPose,
                                                     const vxPliaSubModelRunParams& params) const {
  // Checks translation first, then the pose relative to startPose against the angle and scale
  // zones, and finally that the X and Y scales stay near the uniform scale.
  const auto* p = dynamic_cast<const vxPliaSubModelCorRunParams*>(&params);
  if (!p) throw vxPliaAlignDefs::InternalError();
  if (!vfWithinTranslationUncertainty(startPose, arrangementFromSubModel(),
                                      vxPliaSubModelHelper::centerPt(subModel), p->xUncertainty(),
                                      p->yUncertainty()))
    return false;

  const vxMatrix<2> m = vfPoseRelativeToStart(arrangementFromSubModel(), startPose).matrix();
  const vx_DofData& zones = p->privData().dofData();
  // Within the enabled zone widened by `tolerance`, or within `tolerance` of `identity`.
  const auto within = [&zones](unsigned long code, double v, double tolerance, double identity) {
    // With the angle zone enabled as -10..10 and tolerance 2.0, angle 11.5 passes and 12.5 fails.
    // When disabled, the value must lie within tolerance of identity, so scale 1.005 passes and
    // 1.02 fails.
    if (zones.isEnabled(code))
      return zones.getMin(code) - tolerance <= v && v <= zones.getMax(code) + tolerance;
    return identity - tolerance <= v && v <= identity + tolerance;
  };
  if (!within(Defs::eAngle, vxDegree(m.rotation()).toDouble(), 2.0, 0.0)) return false;
  const double scale = m.scale();
  if (!within(Defs::eUniformScale, scale, 0.01, 1.0)) return false;
  const auto nearOne = [](double v) { return 0.99 <= v && v <= 1.01; };
  // Each axis scale must lie within 1% of the uniform scale, which rejects anisotropic poses the
  // search does not model.
  return nearOne(m.xScale() / scale) && nearOne(m.yScale() / scale);
}

void vxPliaSubModelCorResult::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  // Adds no fields of its own; only the version stamp and the base-class data are written.
  ar.version(0, "corprms", __LINE__);
  vxPliaSubModelResult::dispatchSerialize(ar);
  setVisited(ar, this);
}
