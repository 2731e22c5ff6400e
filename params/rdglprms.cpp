/*
 * Implements the train parameters, run parameters and result of the Rdgl sub-model, and a helper
 * that writes a result's private fields. Every setter validates first and calls mutating_() only
 * once the value passes, so a refused value leaves the object and its change notice untouched. The
 * run parameters keep three things in step: a DOF list, an optional DOF table built from it, and
 * the mode. build_ always replaces all three together, and syncOverlaps_ copies table overlaps
 * back into the list. Serialization stores the fields and then re-runs the setters through
 * vfCheckLoaded, so a bad archive is refused. The result reads the run parameters to decide
 * whether two candidates coincide, and whether a candidate stays inside the uncertainty zones
 * around a start pose.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <typeinfo>

#include "foundation/vxtext.h"
#include "foundation/vxvector.h"
#include "prmsshared.h"
#include "vxpliasubmodel.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using Defs = vxPliaSubModelParamsDefs;
using RdglDefs = vxPliaSubModelRdglDefs;

// Label i names table entry i for vfDofZonesText, so these must follow the order of the standard
// DOF codes.
const std::vector<std::string> kStandardLabels = {"Angle", "Uniform Scale", "X-Scale", "Y-Scale"};
const std::vector<std::string> kAdvancedLabels = {"Rotation", "Scale", "Skew", "Aspect"};

// Scale-like DOFs of a mode: their zones are factor offsets and their overlaps at least 1.
bool isScaleLike(RdglDefs::DOFMode mode, unsigned long d) {
  // Any mode other than eStandard, eCustom included, falls to the advanced rule. In that rule
  // rotation and skew are additive angles.
  if (mode == RdglDefs::eStandard) return d != Defs::eAngle;
  return d == Defs::eScale || d == Defs::eAspect;
}

// For unknown codes the number itself is printed rather than throwing, so debug text never fails.
std::string algorithmName(long a) {
  switch (a) {
    case RdglDefs::eBrisel:
      return "vxPliaSubModelRdglDefs::eBrisel";
    case RdglDefs::eRidgel:
      return "vxPliaSubModelRdglDefs::eRidgel";
  }
  return std::to_string(a);
}

std::string dofModeName(long m) {
  switch (m) {
    case RdglDefs::eStandard:
      return "vxPliaSubModelRdglDefs::eStandard";
    case RdglDefs::eAdvanced:
      return "vxPliaSubModelRdglDefs::eAdvanced";
    case RdglDefs::eCustom:
      return "vxPliaSubModelRdglDefs::eCustom";
  }
  return std::to_string(m);
}

// Custom DOFs have no fixed names, so they are printed by code.
std::string customDofName(unsigned long code) { return "custom DOF bit " + std::to_string(code); }

const char* const kGrainLimitsMessage =
    "Illegal grainLimits value(s): must be >= 1.0 and <= 25.5, also fine must be <= coarse";

// The grain limits as stored (doubles): both in [1, 25.5], fine <= coarse; NaN refused.
bool grainLimitsLegal(double coarse, double fine) {
  // NaN fails both comparisons and so is refused. For example, coarse 4 with fine 2 passes, while
  // coarse 2 with fine 4, or either one at 0.5, is refused.
  const auto inRange = [](double g) { return g >= 1.0 && g <= 25.5; };
  return inRange(coarse) && inRange(fine) && fine <= coarse;
}

}  // namespace

// ---- vxPliaSubModelRdglTrainParams ----

const vx_Instantiator vxPliaSubModelRdglTrainParams::sExemplar(
    "vxPliaSubModelRdglTrainParams", typeid(vxPliaSubModelRdglTrainParams),
    &vxPliaSubModelRdglTrainParams::make);
// This is the factory that sExemplar registers under the class name; it yields the empty object an
// archive is read into.
vxPersistent* vxPliaSubModelRdglTrainParams::make() { return new vxPliaSubModelRdglTrainParams(); }

vxPtrHandle<vxPliaSubModelTrainParams> vxPliaSubModelRdglTrainParams::clone() const {
  return vxPtrHandle<vxPliaSubModelTrainParams>(new vxPliaSubModelRdglTrainParams(*this));
}

// The typeid test runs before the static_cast, so the cast only happens when o is exactly this
// class; a subclass or another sub-model's parameters compare unequal.
bool vxPliaSubModelRdglTrainParams::equal(const vxPliaSubModelTrainParams& o) const {
  return typeid(o) == typeid(*this) &&
         *this == static_cast<const vxPliaSubModelRdglTrainParams&>(o);
}

void vxPliaSubModelRdglTrainParams::algorithms(unsigned long a) {
  // Only 1 to 3 is accepted, so 0 (no algorithm) is refused, as is any bit above those three
  // values.
  if (a < 1 || a > 3) throw vxPliaAlignDefs::BadParams();
  mutating_();
  algorithms_ = a;
}

void vxPliaSubModelRdglTrainParams::elasticity(double e) {
  // The engine takes only finite elasticities: infinity is refused here, not at training.
  if (!(e >= 0.0 && std::isfinite(e)))
    throw vxPliaAlignDefs::BadParams("Illegal elasticity value: must be >= 0");
  mutating_();
  elasticity_ = e;
}

void vxPliaSubModelRdglTrainParams::grainLimits(float coarse, float fine) {
  // The floats widen to double for the check, and both limits are stored together only if the pair
  // is legal.
  if (!grainLimitsLegal(coarse, fine)) throw vxPliaAlignDefs::BadParams(kGrainLimitsMessage);
  mutating_();
  coarseGrainLimit_ = coarse;
  fineGrainLimit_ = fine;
}

void vxPliaSubModelRdglTrainParams::ignorePolarity(bool v) {
  mutating_();
  ignorePolarity_ = v;
}

void vxPliaSubModelRdglTrainParams::autoSelectGrainLimits(bool v) {
  mutating_();
  autoSelectGrainLimits_ = v;
}

void vxPliaSubModelRdglTrainParams::customize(const std::string& s) {
  mutating_();
  customize_ = s;
}

void vxPliaSubModelRdglTrainParams::customizeFromFile(const std::string& path) {
  // The whole file is read in binary mode, so line endings reach customize unchanged.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A directory opens but cannot be read: reading sets badbit or leaves the stream short of
  // its end, so both are checked.
  if (in) text << in.rdbuf();
  // The comma operator runs peek() for its effect only: at true end of file it sets eofbit. An
  // empty file therefore passes and stores an empty string, while a file that failed to open is
  // refused.
  if (!in.is_open() || in.bad() || (in.peek(), !in.eof()))
    throw vxPliaAlignDefs::BadParams("Can not read the customize file \"" + path + "\"");
  customize(text.str());
}

bool vxPliaSubModelRdglTrainParams::operator==(const vxPliaSubModelRdglTrainParams& o) const {
  // Floats and doubles are compared exactly, so two values that print alike can still differ.
  return ignorePolarity_ == o.ignorePolarity_ && elasticity_ == o.elasticity_ &&
         autoSelectGrainLimits_ == o.autoSelectGrainLimits_ &&
         coarseGrainLimit_ == o.coarseGrainLimit_ && fineGrainLimit_ == o.fineGrainLimit_ &&
         customize_ == o.customize_ && algorithms_ == o.algorithms_;
}

std::string vxPliaSubModelRdglTrainParams::toDebugString() const {
  std::ostringstream os;
  os << "algorithms = \n";
  // Each algorithm bit that is set gets its own line. With none set, nothing follows the heading.
  if (algorithms_ & RdglDefs::eBrisel) os << algorithmName(RdglDefs::eBrisel) << " \n";
  if (algorithms_ & RdglDefs::eRidgel) os << algorithmName(RdglDefs::eRidgel) << " \n";
  os << "ignorePolarity = " << vfBoolText(ignorePolarity_) << "\n"
     << "elasticity = " << vfDbl(elasticity_) << "\n"
     << "autoSelectGrainLimits = " << vfBoolText(autoSelectGrainLimits_) << "\n"
     << "coarseGrainLimit = " << vfDbl(coarseGrainLimit_) << "\n"
     << "fineGrainLimit = " << vfDbl(fineGrainLimit_) << "\n"
     << "customize = " << customize_ << "\n";
  return os.str();
}

void vxPliaSubModelRdglTrainParams::dispatchSerialize(vxArchive& ar) {
  // haveVisited makes an object reached twice in one archive be handled once.
  if (haveVisited(ar, this)) return;
  ar.version(0, "rdglprms", __LINE__);
  vxPliaSubModelTrainParams::dispatchSerialize(ar);
  // This order is the archive format; reordering these fields makes existing archives unreadable.
  ar || algorithms_ || ignorePolarity_ || elasticity_ || autoSelectGrainLimits_ ||
      coarseGrainLimit_ || fineGrainLimit_ || customize_;
  vfCheckLoaded(ar, "vxPliaSubModelRdglTrainParams", [this] {
    // Each setter is handed the value just read; it re-stores that value only if it validates, and
    // otherwise throws, which becomes BadData.
    algorithms(algorithms_);
    elasticity(elasticity_);
    // The doubles read stay as they are: the float setter would round them.
    if (!grainLimitsLegal(coarseGrainLimit_, fineGrainLimit_))
      throw vxPliaAlignDefs::BadParams(kGrainLimitsMessage);
  });
  setVisited(ar, this);
}

// ---- vxPliaSubModelRdglRunParams ----

const vx_Instantiator vxPliaSubModelRdglRunParams::sExemplar("vxPliaSubModelRdglRunParams",
                                                             typeid(vxPliaSubModelRdglRunParams),
                                                             &vxPliaSubModelRdglRunParams::make);
vxPersistent* vxPliaSubModelRdglRunParams::make() { return new vxPliaSubModelRdglRunParams(); }

// A new object starts in standard mode with the standard list and table, every DOF disabled.
vxPliaSubModelRdglRunParams::vxPliaSubModelRdglRunParams() { build_(RdglDefs::eStandard); }

vxPtrHandle<vxPliaSubModelRunParams> vxPliaSubModelRdglRunParams::clone() const {
  return vxPtrHandle<vxPliaSubModelRunParams>(new vxPliaSubModelRdglRunParams(*this));
}

bool vxPliaSubModelRdglRunParams::equal(const vxPliaSubModelRunParams& o) const {
  return typeid(o) == typeid(*this) && *this == static_cast<const vxPliaSubModelRdglRunParams&>(o);
}

// Any mode other than eStandard or eAdvanced, namely eCustom, gets an empty list and no table.
// table_() then throws until a table is supplied.
void vxPliaSubModelRdglRunParams::build_(DOFMode m) {
  vxBriselDOFList list;
  std::optional<vx_DofData> table;
  if (m == RdglDefs::eStandard) {
    list = vfStandardBriselList();
    // 1.4 gives the x and y scales the same overlap as the uniform scale.
    table = vfStandardDofTable(1.4);
  } else if (m == RdglDefs::eAdvanced) {
    list = vfAdvancedBriselList();
    table = vfAdvancedDofTable();
  }
  if (table) table->setup(list);
  // The list, table and mode are assigned only at the end, so they change together.
  dofList_ = std::move(list);
  dofData_ = std::move(table);
  dofMode_ = m;
}

void vxPliaSubModelRdglRunParams::algorithm(Algorithm a) {
  // Unlike the train parameters' bit set, a run uses exactly one algorithm.
  if (a != RdglDefs::eBrisel && a != RdglDefs::eRidgel) throw vxPliaAlignDefs::BadParams();
  mutating_();
  algorithm_ = a;
}

void vxPliaSubModelRdglRunParams::contrastThreshold(double t) {
  // The engine takes only finite thresholds: infinity is refused here, not at run time.
  if (!(t >= 0.0 && std::isfinite(t)))
    throw vxPliaAlignDefs::BadParams("Illegal contrastThreshold value: must be >= 0.0");
  mutating_();
  contrastThreshold_ = t;
}

void vxPliaSubModelRdglRunParams::xyUncertainty(double x, double y) {
  vfCheckXyUncertainty(x, y);
  mutating_();
  xUncertainty_ = x;
  yUncertainty_ = y;
}

void vxPliaSubModelRdglRunParams::xyUncertaintyMode(XYUncertaintyMode m) {
  vfCheckXyUncertaintyMode(m);
  mutating_();
  xyUncertaintyMode_ = m;
}

void vxPliaSubModelRdglRunParams::xyOverlap(double v) {
  // Written as a negated range test so that NaN is refused too.
  if (!(v >= 0.0 && v <= 1.0))
    throw vxPliaAlignDefs::BadParams("Illegal xyOverlap value: must be >= 0.0 and <= 1.0");
  mutating_();
  xyOverlap_ = v;
}

void vxPliaSubModelRdglRunParams::scoreUsingClutter(bool v) {
  mutating_();
  scoreUsingClutter_ = v;
}

void vxPliaSubModelRdglRunParams::saveMatchInfo(bool v) {
  mutating_();
  saveMatchInfo_ = v;
}

void vxPliaSubModelRdglRunParams::dofMode(DOFMode m) {
  if (m != RdglDefs::eStandard && m != RdglDefs::eAdvanced) throw vxPliaAlignDefs::BadParams();
  // Asking for the current mode returns early, keeping zones and overlaps already set. A real
  // change rebuilds from the initial tables and discards them.
  if (m == dofMode_) return;
  mutating_();
  build_(m);
}

void vxPliaSubModelRdglRunParams::dofModeAny(DOFMode m) {
  // eCustom bypasses dofMode's check: switching to it drops the table, and asking again while
  // already in eCustom does nothing.
  if (m != RdglDefs::eCustom) {
    dofMode(m);
  } else if (dofMode_ != RdglDefs::eCustom) {
    mutating_();
    build_(m);
  }
}

void vxPliaSubModelRdglRunParams::requireMode_(DOFMode m) const {
  if (dofMode_ != m) throw vxPliaAlignDefs::WrongDOFMode();
}

const vx_DofData& vxPliaSubModelRdglRunParams::table_() const {
  if (!dofData_) throw vxPliaAlignDefs::BadParams("Custom DOF list has not been initialized");
  return *dofData_;
}

// The mode is checked first, so a wrong mode reports WrongDOFMode even when no table exists. Only
// then come the table and the single DOF code.
const vx_DofData& vxPliaSubModelRdglRunParams::checkedDof_(DOFMode m, unsigned long d) const {
  requireMode_(m);
  const vx_DofData& t = table_();
  t.requireValidDof(d, true);
  return t;
}

unsigned long vxPliaSubModelRdglRunParams::zoneEnable() const {
  // With no table (custom mode before initialization), no DOF counts as enabled.
  return dofData_ ? dofData_->getEnableFlags() : 0;
}

void vxPliaSubModelRdglRunParams::zoneEnable(unsigned long flags) {
  // table_() throws before mutating_() when there is no table. Here a set of flags is checked
  // rather than one code.
  table_().requireValidDof(flags, false);
  mutating_();
  dofData_->setEnableFlags(flags);
}

void vxPliaSubModelRdglRunParams::setZoneRel_(DOFMode m, unsigned long d, double low, double high) {
  checkedDof_(m, d);
  // The engine's DOF ranges must be finite: an infinite zone is refused here, not at run time.
  if (!std::isfinite(low) || !std::isfinite(high) ||
      (isScaleLike(m, d) && (low <= -1.0 || low > high)))
    throw vxPliaAlignDefs::BadParams("Illegal relative zone value(s)");
  mutating_();
  dofData_->setRangeOffsets(d, low, high);
}

void vxPliaSubModelRdglRunParams::setZoneOverlap_(DOFMode m, unsigned long d, double v,
                                                  const char* message) {
  checkedDof_(m, d);
  // The floor is 1 for scale-like DOFs and 0 otherwise, and the float maximum excludes infinity;
  // NaN fails both tests.
  if (!(v >= (isScaleLike(m, d) ? 1.0 : 0.0) && v <= std::numeric_limits<float>::max()))
    throw vxPliaAlignDefs::BadParams(message);
  mutating_();
  dofData_->setOverlap(d, v);
  // Every overlap change is copied into the list right away, so the list and table agree.
  syncOverlaps_();
}

// The list runs in reverse table order: with n = 4, list entry 0 takes table entry 3 and list
// entry 3 takes table entry 0. The loop stops at the shorter of the two.
void vxPliaSubModelRdglRunParams::syncOverlaps_() {
  const std::size_t n = dofData_->numDofs();
  for (std::size_t k = 0; k < dofList_.size() && k < n; ++k)
    dofList_[k]->overlap(dofData_->dofs()[n - 1 - k].overlap);
}

void vxPliaSubModelRdglRunParams::zoneRelStandard(StandardDOF d, double low, double high) {
  setZoneRel_(RdglDefs::eStandard, d, low, high);
}

double vxPliaSubModelRdglRunParams::zoneLowRelStandard(StandardDOF d) const {
  // In advanced mode this throws WrongDOFMode instead of reading a standard DOF.
  return checkedDof_(RdglDefs::eStandard, d).getMinOffset(d);
}

double vxPliaSubModelRdglRunParams::zoneHighRelStandard(StandardDOF d) const {
  return checkedDof_(RdglDefs::eStandard, d).getMaxOffset(d);
}

void vxPliaSubModelRdglRunParams::zoneOverlapStandard(StandardDOF d, double v) {
  setZoneOverlap_(
      RdglDefs::eStandard, d, v,
      "Illegal zoneOverlap value: must be >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs");
}

double vxPliaSubModelRdglRunParams::zoneOverlapStandard(StandardDOF d) const {
  return checkedDof_(RdglDefs::eStandard, d).getOverlap(d);
}

void vxPliaSubModelRdglRunParams::zoneRelAdvanced(AdvancedDOF d, double low, double high) {
  setZoneRel_(RdglDefs::eAdvanced, d, low, high);
}

double vxPliaSubModelRdglRunParams::zoneLowRelAdvanced(AdvancedDOF d) const {
  return checkedDof_(RdglDefs::eAdvanced, d).getMinOffset(d);
}

double vxPliaSubModelRdglRunParams::zoneHighRelAdvanced(AdvancedDOF d) const {
  return checkedDof_(RdglDefs::eAdvanced, d).getMaxOffset(d);
}

void vxPliaSubModelRdglRunParams::zoneOverlapAdvanced(AdvancedDOF d, double v) {
  setZoneOverlap_(RdglDefs::eAdvanced, d, v,
                  "Illegal zoneOverlap value: must be >= 0.0 for angle and skew DOF; must be >= "
                  "1.0 for scale and aspect DOF");
}

double vxPliaSubModelRdglRunParams::zoneOverlapAdvanced(AdvancedDOF d) const {
  return checkedDof_(RdglDefs::eAdvanced, d).getOverlap(d);
}

// Returns null when there is no table. mutating_() is called before the pointer is handed out
// because the caller may change the table through it. Overlaps changed this way are not copied
// into the list by syncOverlaps_.
vx_DofData* vxPliaSubModelRdglRunParams::mutableDofData() {
  if (!dofData_) return nullptr;
  mutating_();
  return &*dofData_;
}

bool vxPliaSubModelRdglRunParams::operator==(const vxPliaSubModelRdglRunParams& o) const {
  // The optionals compare equal when both are empty, or when both hold equal tables.
  return vxPliaSubModelRunParams::operator==(o) && dofData_ == o.dofData_ &&
         contrastThreshold_ == o.contrastThreshold_ && xUncertainty_ == o.xUncertainty_ &&
         yUncertainty_ == o.yUncertainty_ && xyUncertaintyMode_ == o.xyUncertaintyMode_ &&
         xyOverlap_ == o.xyOverlap_ && scoreUsingClutter_ == o.scoreUsingClutter_ &&
         algorithm_ == o.algorithm_ && dofMode_ == o.dofMode_ &&
         saveMatchInfo_ == o.saveMatchInfo_ && dofList_.equal(o.dofList_);
}

std::string vxPliaSubModelRdglRunParams::toDebugString() const {
  std::ostringstream os;
  os << vxPliaSubModelRunParams::toDebugString() << "algorithm = " << algorithmName(algorithm_)
     << " \n"
     << "contrastThreshold = " << vfDbl(contrastThreshold_) << "\n"
     << "scoreUsingClutter = " << vfBoolText(scoreUsingClutter_) << "\n"
     << "saveMatchInfo = " << vfBoolText(saveMatchInfo_) << "\n"
     << "xyUncertaintyMode = " << vfXyUncertaintyModeName(xyUncertaintyMode_) << " \n"
     << "xUncertainty = " << vfDbl(xUncertainty_) << "\n"
     << "yUncertainty = " << vfDbl(yUncertainty_) << "\n"
     << "xyOverlap = " << vfDbl(xyOverlap_) << "\n"
     << "dofMode = " << dofModeName(dofMode_) << "\n"
     << "zoneEnable = \n";
  if (!dofData_) {
    os << "Custom DOF list has not been initialized\n";
  } else if (dofMode_ == RdglDefs::eStandard) {
    os << vfDofNamesText(zoneEnable(), vfStandardDofName) << "zone(s): \n"
       << vfDofZonesText(*dofData_, kStandardLabels, zoneEnable());
  } else if (dofMode_ == RdglDefs::eAdvanced) {
    os << vfDofNamesText(zoneEnable(), vfAdvancedDofName) << "zone(s): \n"
       << vfDofZonesText(*dofData_, kAdvancedLabels, zoneEnable());
  } else {
    // Custom: table entry i is list entry size − 1 − i.
    std::vector<std::string> labels;
    // The labels are taken in reverse list order, matching syncOverlaps_. A list named A, B, C
    // gives table labels C, B, A.
    for (std::size_t i = 0; i < dofList_.size(); ++i)
      labels.push_back(dofList_[dofList_.size() - 1 - i]->name());
    os << vfDofNamesText(zoneEnable(), customDofName) << "zone(s): \n"
       << vfDofZonesText(*dofData_, labels, zoneEnable());
  }
  return os.str();
}

void vxPliaSubModelRdglRunParams::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "rdglprms", __LINE__);
  vxPliaSubModelRunParams::dispatchSerialize(ar);
  // Read into copies so that the list, its table and the mode are replaced together.
  vx_DofData table = dofData_ ? *dofData_ : vx_DofData();
  vxBriselDOFList list = dofList_;
  unsigned long mode = static_cast<unsigned long>(dofMode_);
  unsigned long algorithm = static_cast<unsigned long>(algorithm_);
  unsigned long xyMode = static_cast<unsigned long>(xyUncertaintyMode_);
  double contrast = contrastThreshold_, xU = xUncertainty_, yU = yUncertainty_;
  double overlap = xyOverlap_;
  bool clutter = scoreUsingClutter_, matchInfo = saveMatchInfo_;
  // The table comes before the other fields in the archive format.
  table.archive(ar, 0);
  ar || list || mode || contrast || xU || yU || algorithm || overlap || clutter || xyMode ||
      matchInfo;
  if (ar.isLoading()) {
    mutating_();
    // An empty table read back becomes no table again, restoring the custom state before
    // initialization.
    dofData_ = table.numDofs() ? std::optional<vx_DofData>(std::move(table)) : std::nullopt;
    dofList_ = std::move(list);
    dofMode_ = static_cast<DOFMode>(mode);
    contrastThreshold_ = contrast;
    xUncertainty_ = xU;
    yUncertainty_ = yU;
    algorithm_ = static_cast<Algorithm>(algorithm);
    xyOverlap_ = overlap;
    scoreUsingClutter_ = clutter;
    xyUncertaintyMode_ = static_cast<XYUncertaintyMode>(xyMode);
    saveMatchInfo_ = matchInfo;
  }
  vfCheckLoaded(ar, "vxPliaSubModelRdglRunParams", [this] {
    // this-> is needed because the local variable algorithm would otherwise hide the member
    // function.
    this->algorithm(algorithm_);
    contrastThreshold(contrastThreshold_);
    xyUncertainty(xUncertainty_, yUncertainty_);
    xyUncertaintyMode(xyUncertaintyMode_);
    xyOverlap(xyOverlap_);
  });
  setVisited(ar, this);
}

// ---- vxPliaSubModelRdglResult ----

const vx_Instantiator vxPliaSubModelRdglResult::sExemplar("vxPliaSubModelRdglResult",
                                                          typeid(vxPliaSubModelRdglResult),
                                                          &vxPliaSubModelRdglResult::make);
vxPersistent* vxPliaSubModelRdglResult::make() { return new vxPliaSubModelRdglResult(); }

vxPtrHandle<vxPliaSubModelResult> vxPliaSubModelRdglResult::clone() const {
  return vxPtrHandle<vxPliaSubModelResult>(new vxPliaSubModelRdglResult(*this));
}

// The graphics stored by the helper's matchGraphics are appended to the caller's list.
void vxPliaSubModelRdglResult::drawMatch(vxGraphicList& list) const { list.append(matchGraphics_); }

std::vector<double> vxPliaSubModelRdglResult::arrPoseToDofValue(
    DOFMode m, const vx2XformBase& startPose) const {
  // Custom mode throws, while any other unknown mode yields no values, which
  // isWithinDofUncertainty then passes.
  if (m == RdglDefs::eCustom) throw vxPliaAlignDefs::NotImplemented();
  if (m != RdglDefs::eStandard && m != RdglDefs::eAdvanced) return {};
  // The linear part relative to the start pose measures only how the arrangement frame turned,
  // scaled and skewed; translation is left out.
  const vxMatrix<2> x = vfPoseRelativeToStart(arrangementFromSubModel(), startPose).matrix();
  const double rotation = vxDegree(x.rotation()).toDouble();
  const double scale = x.scale();
  // The x and y scales are divided by the uniform scale, so value i lines up with DOF bit 1 << i
  // in isWithinDofUncertainty.
  if (m == RdglDefs::eStandard) return {rotation, scale, x.xScale() / scale, x.yScale() / scale};
  return {rotation, scale, vxDegree(x.shear()).toDouble(), x.aspect()};
}

bool vxPliaSubModelRdglResult::isOverlapping(const vxPliaSubModel& subModel,
                                             const vxPliaSubModelResult& other,
                                             const vxPliaSubModelRunParams& params) const {
  const auto* p = dynamic_cast<const vxPliaSubModelRdglRunParams*>(&params);
  const auto* o = dynamic_cast<const vxPliaSubModelRdglResult*>(&other);
  if (!p || !o) throw vxPliaAlignDefs::InternalError();
  // A blank sub-model never overlaps anything.
  if (subModel.modelType() == vxPliaModelDefs::eBlank) return false;

  const vxPliaCandidatePlacement a = vfCandidatePlacement(subModel, pose(), true);
  const vxPliaCandidatePlacement b = vfCandidatePlacement(subModel, o->pose(), true);
  // The test is strict and negated, so a fraction equal to xyOverlap, or NaN, means no overlap.
  // With xyOverlap 0.5, a fraction of 0.6 goes on to the DOF check and 0.5 returns false.
  if (!(vfOverlapFraction(subModel, a, b) > p->xyOverlap())) return false;

  const vxBriselDOFList& list = p->privData().dofList();
  // dofValues_ is indexed by list position, so each result needs at least one value per listed
  // DOF.
  if (dofValues_.size() < list.size() || o->dofValues_.size() < list.size())
    throw vxPliaAlignDefs::InternalError();
  for (std::size_t k = 0; k < list.size(); ++k) {
    const vqBriselDOF& dof = *list[k];
    const double period = dof.circular();
    // A nonzero circular() is taken as the period, and the distance comes from vfAngleDistance
    // with it; otherwise the plain difference is used.
    const double d = period != 0.0 ? vfAngleDistance(dofValues_[k], o->dofValues_[k], period)
                                   : std::abs(dofValues_[k] - o->dofValues_[k]);
    // One DOF differing by more than its tolerance is enough to make the two candidates distinct.
    if (dof.tolerance() < d) return false;
  }
  return true;
}

bool vxPliaSubModelRdglResult::isWithinDofUncertainty(const vxPliaSubModel& subModel,
                                                      const vx2XformBase& startPose,
                                                      const vxPliaSubModelRunParams& params) const {
  const auto* p = dynamic_cast<const vxPliaSubModelRdglRunParams*>(&params);
  if (!p) throw vxPliaAlignDefs::InternalError();
  // The test is made at the sub-model's centre, as the header requires.
  if (!vfWithinTranslationUncertainty(startPose, arrangementFromSubModel(),
                                      vxPliaSubModelHelper::centerPt(subModel), p->xUncertainty(),
                                      p->yUncertainty()))
    return false;

  // Tolerances are indexed like the DOF values. Index 0 is the angle in degrees, and in advanced
  // mode index 2 is the skew in degrees; the others are scale factors.
  static constexpr double kStandardTolerance[4] = {2.0, 0.05, 0.05, 0.05};
  static constexpr double kAdvancedTolerance[4] = {2.0, 0.05, 1.0, 0.05};
  const DOFMode mode = p->dofMode();
  if (mode == RdglDefs::eCustom) throw vxPliaAlignDefs::NotImplemented();
  const double* tolerance = mode == RdglDefs::eStandard ? kStandardTolerance : kAdvancedTolerance;

  const std::vector<double> values = arrPoseToDofValue(mode, startPose);
  const vx_DofData* zones = p->privData().dofData();
  // The table must hold at least as many DOFs as there are values, since entry i is read by bit 1
  // << i.
  if (!values.empty() && (!zones || zones->numDofs() < values.size()))
    throw vxPliaAlignDefs::InternalError();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const unsigned long code = 1UL << i;
    const double v = values[i];
    const double t = tolerance[i];
    if (zones->isEnabled(code)) {
      // An enabled zone is widened by the tolerance. With the angle zone (-45, 45), 46.5 passes
      // and 47.5 fails.
      if (!(zones->getMin(code) - t <= v && v <= zones->getMax(code) + t)) return false;
    } else if (zones->getMode(code) == vx_DofData::eAdditive) {
      if (!(-t <= v && v <= t)) return false;
    } else if (zones->getMode(code) == vx_DofData::eRelative) {
      if (!(1.0 - t <= v && v <= 1.0 + t)) return false;
    }
  }
  return true;
}

std::string vxPliaSubModelRdglResult::toDebugString() const {
  std::ostringstream os;
  os << vxPliaSubModelResult::toDebugString() << "contrast = " << vfDbl(contrast_) << "\n"
     << "fitError = " << vfDbl(fitError_) << "\n"
     << "coverage = " << vfDbl(coverage_) << "\n"
     << "clutter = " << vfDbl(clutter_) << "\n"
     << "dofValues = (";
  // The values are comma-separated with no leading separator.
  for (std::size_t i = 0; i < dofValues_.size(); ++i) os << (i ? ", " : "") << vfDbl(dofValues_[i]);
  os << ")\n";
  return os.str();
}

void vxPliaSubModelRdglResult::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "rdglprms", __LINE__);
  vxPliaSubModelResult::dispatchSerialize(ar);
  ar || contrast_ || fitError_ || coverage_ || clutter_;
  // The vector is stored with its element size, then each double through the lambda.
  vfSerializeVector(ar, dofValues_, sizeof(double), "rdglprms", __LINE__,
                    [](vxArchive& a, double& v) { a || v; });
  setVisited(ar, this);
}

// ---- vxPliaSubModelRdglResultHelper ----

void vxPliaSubModelRdglResultHelper::measures(vxPliaSubModelRdglResult& r, double contrast,
                                              double fitError, double coverage, double clutter) {
  // Each helper calls mutating_() before writing the result's private fields, just as the setters
  // do.
  r.mutating_();
  r.contrast_ = contrast;
  r.fitError_ = fitError;
  r.coverage_ = coverage;
  r.clutter_ = clutter;
}

void vxPliaSubModelRdglResultHelper::dofValues(vxPliaSubModelRdglResult& r,
                                               std::vector<double> values) {
  r.mutating_();
  r.dofValues_ = std::move(values);
}

void vxPliaSubModelRdglResultHelper::matchGraphics(vxPliaSubModelRdglResult& r,
                                                   const vxGraphicList& graphics) {
  r.mutating_();
  r.matchGraphics_ = graphics;
}

std::vector<double> vxPliaSubModelRdglResultHelper::arrPoseToDofValue(
    const vxPliaSubModelRdglResult& r, vxPliaSubModelRdglDefs::DOFMode m,
    const vx2XformBase& startPose) {
  // Exposes the private conversion to callers outside the class.
  return r.arrPoseToDofValue(m, startPose);
}
