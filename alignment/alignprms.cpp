/*
 * Holds and checks the alignment pattern's parameters. vx_PliaInstanceParams keeps one standard
 * sub-model parameter object plus per-instance overrides in two parallel vectors, indices_ and
 * custom_, where position k of one matches position k of the other. vxPliaAlignRunParams adds the
 * run settings and a DOF table (dofData_) paired with a DOF list (dofList_) whose entries run in
 * the reverse order of the table's. Each setter validates its input before writing, and build_
 * rebuilds table and list whenever the DOF mode changes, discarding earlier zone settings.
 * toDebugString renders the fields as text through the name tables of alignnames.h.
 */
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "alignnames.h"
#include "alignshared.h"
#include "foundation/vxtext.h"
#include "params/prmsshared.h"
#include "vxpliaalignparams.h"

namespace {

using Defs = vxPliaAlignDefs;

const char* const kRepeatedIndices = "One or more repeated sub-model instance indices specified.";
const char* const kBadZone = "Illegal zone value(s): low must be <= high";
const char* const kNoCustomList = "Custom DOF list has not been initialized";

// Label i names the DOF with bit code 1 << i in the standard and advanced tables; zonesText and
// overlapsText rely on this pairing.
const std::vector<std::string> kStandardLabels = {"Angle", "Uniform Scale", "X-Scale", "Y-Scale"};
const std::vector<std::string> kAdvancedLabels = {"Rotation", "Scale", "Skew", "Aspect"};

// Scale-like DOFs of a mode: their zones are factor offsets and their overlaps at least 1.
bool isScaleLike(Defs::DOFMode mode, unsigned long d) {
  // In the standard mode every DOF but the angle is scale-like (uniform, x and y scale); in the
  // other modes only scale and aspect are.
  if (mode == Defs::eStandard) return d != Defs::eAngle;
  return d == Defs::eScale || d == Defs::eAspect;
}

// True only for exactly one of the four lowest bit codes, so combined flags such as 3 and higher
// bits such as 16 are refused by checkZoneDof_.
bool isSingleBuiltInDof(unsigned long d) { return d == 1 || d == 2 || d == 4 || d == 8; }

// The sub-model parameters name the same DOFs; the pattern's names are scoped by vxPliaAlignDefs.
std::string inAlignDefs(const std::string& subModelName) {
  // For example "vxPliaSubModelParamsDefs::eAngle" becomes "vxPliaAlignDefs::eAngle"; a name
  // without that prefix is returned unchanged.
  static const std::string kScope = "vxPliaSubModelParamsDefs::";
  if (subModelName.compare(0, kScope.size(), kScope) != 0) return subModelName;
  return "vxPliaAlignDefs::" + subModelName.substr(kScope.size());
}

std::string standardDofName(unsigned long code) { return inAlignDefs(vfStandardDofName(code)); }
std::string advancedDofName(unsigned long code) { return inAlignDefs(vfAdvancedDofName(code)); }

// Custom DOFs have no enumerator names, so the code itself is written, e.g. "custom DOF bit 4".
std::string customDofName(unsigned long code) { return "custom DOF bit " + std::to_string(code); }

// The qualified name of value v in its enumeration's name table (alignnames.h); the number for a
// value the table does not list.
template <class E, std::size_t N>
std::string enumName(long v, const vx_EnumName<E> (&table)[N]) {
  // A value the table lacks prints as its bare number, e.g. a final fit mode of 42 gives "42".
  const vx_EnumName<E>* e = vf_EnumEntry(table, v);
  return e ? std::string("vxPliaAlignDefs::") + e->debug : std::to_string(v);
}

// For every DOF of `table` in `which`: "<label> (relative to start pose): (low, high)" with the
// offsets; "None" when no DOF is listed.
std::string zonesText(const vx_DofData& table, const std::vector<std::string>& labels,
                      unsigned long which) {
  std::ostringstream os;
  // Stops at whichever is shorter, the table or the labels; bit 1 << i selects label i, e.g. which
  // = 5 with the standard labels writes the Angle and X-Scale lines.
  for (unsigned long i = 0; i < table.numDofs() && i < labels.size(); ++i) {
    const unsigned long code = 1UL << i;
    if (which & code)
      os << labels[i] << " (relative to start pose): (" << vfDbl(table.getMinOffset(code)) << ", "
         << vfDbl(table.getMaxOffset(code)) << ")\n";
  }
  // Empty output, from no selected DOF or no labels, becomes "None".
  return os.str().empty() ? "None\n" : os.str();
}

// For every DOF of `table` in `which`: "<label>: <overlap>"; "None" when no DOF is listed.
std::string overlapsText(const vx_DofData& table, const std::vector<std::string>& labels,
                         unsigned long which) {
  std::ostringstream os;
  for (unsigned long i = 0; i < table.numDofs() && i < labels.size(); ++i) {
    const unsigned long code = 1UL << i;
    if (which & code) os << labels[i] << ": " << vfDbl(table.getOverlap(code)) << "\n";
  }
  return os.str().empty() ? "None\n" : os.str();
}

std::string runOrderText(const std::vector<std::vector<long>>& order) {
  if (order.empty()) return "Not specified\n";
  std::ostringstream os;
  // Groups are braced and separated by spaces, e.g. {{3}, {1, 2}} prints as "{3} {1, 2}".
  for (std::size_t g = 0; g < order.size(); ++g) {
    os << (g ? " {" : "{");
    for (std::size_t k = 0; k < order[g].size(); ++k) os << (k ? ", " : "") << order[g][k];
    os << "}";
  }
  os << "\n";
  return os.str();
}

}  // namespace

// ---- vx_PliaInstanceParams ----

template <class P>
vx_PliaInstanceParams<P>::vx_PliaInstanceParams(const P& standard) : standard_(standard.clone()) {}

template <class P>
vx_PliaInstanceParams<P>::vx_PliaInstanceParams(const vx_PliaInstanceParams& o)
    : standard_(vfCloneHeld(o.standard_)), indices_(o.indices_) {
  custom_.reserve(o.custom_.size());
  for (const vxPtrHandle_const<P>& c : o.custom_) custom_.push_back(vfCloneHeld(c));
}

template <class P>
vx_PliaInstanceParams<P>& vx_PliaInstanceParams<P>::operator=(const vx_PliaInstanceParams& o) {
  // The whole copy is built before *this is assigned, so a throwing clone leaves this object
  // unchanged.
  if (this != &o) *this = vx_PliaInstanceParams(o);
  return *this;
}

template <class P>
void vx_PliaInstanceParams<P>::standard(const P& p) {
  standard_ = p.clone();
}

template <class P>
long vx_PliaInstanceParams<P>::find_(long i) const {
  // Even lookups validate the index; the result is the position k in indices_ (and so in custom_)
  // holding i, or -1 when i has no override.
  vfCheckInstanceIndex(i);
  for (std::size_t k = 0; k < indices_.size(); ++k)
    if (indices_[k] == i) return static_cast<long>(k);
  return -1;
}

template <class P>
const P& vx_PliaInstanceParams<P>::custom(long i) const {
  const long k = find_(i);
  // Unlike subModelInstanceParams, asking for an instance without an override is an error, not a
  // fallback to the standard parameters.
  if (k < 0) throw vxPliaAlignDefs::BadIndex();
  if (!custom_[k]) throw vxBadPointer("vx_PliaInstanceParams::custom: empty override");
  return *custom_[k];
}

template <class P>
void vx_PliaInstanceParams<P>::custom(long i, const P& p) {
  const long k = find_(i);
  // The clone is made before either vector changes, so a failing clone leaves the overrides as
  // they were; an existing override for i is replaced in place.
  vxPtrHandle_const<P> copy(p.clone());
  if (k >= 0) {
    custom_[k] = std::move(copy);
    return;
  }
  // Both vectors reserve before either grows, so neither push_back needs to allocate and indices_
  // and custom_ keep the same length even if a reserve throws.
  indices_.reserve(indices_.size() + 1);
  custom_.reserve(custom_.size() + 1);
  indices_.push_back(i);
  custom_.push_back(std::move(copy));
}

template <class P>
const P& vx_PliaInstanceParams<P>::subModelInstanceParams(long i) const {
  if (!standard_) throw vxPliaAlignDefs::InternalError();
  const long k = find_(i);
  // No override for i: the standard parameters apply.
  if (k < 0) return *standard_;
  if (!custom_[k])
    throw vxBadPointer("vx_PliaInstanceParams::subModelInstanceParams: empty override");
  return *custom_[k];
}

template <class P>
void vx_PliaInstanceParams<P>::restoreStandardParams(long i) {
  const long k = find_(i);
  // An instance without an override is left alone, after find_ has still checked its index.
  if (k < 0) return;
  indices_.erase(indices_.begin() + k);
  custom_.erase(custom_.begin() + k);
}

template <class P>
bool vx_PliaInstanceParams<P>::sameInstanceParams_(const vx_PliaInstanceParams& o) const {
  const auto same = [](const vxPtrHandle_const<P>& a, const vxPtrHandle_const<P>& b) {
    // Two empty handles count as equal, one empty and one held as different.
    if (!a || !b) return !a && !b;
    return a->equal(*b);
  };
  // indices_ is compared in order, so the same overrides added in a different order compare
  // unequal; equal indices_ also mean equal custom_ lengths, which the loop below relies on.
  if (!same(standard_, o.standard_) || indices_ != o.indices_) return false;
  for (std::size_t k = 0; k < custom_.size(); ++k)
    if (!same(custom_[k], o.custom_[k])) return false;
  return true;
}

template <class P>
void vx_PliaInstanceParams<P>::serializeInstanceParams_(vxArchive& ar, const char* source,
                                                        long line) {
  const auto handle = [](vxArchive& a, vxPtrHandle_const<P>& h) {
    vxPersistent::serializePointer(a, h);
  };
  // Standard object, then indices, then overrides: storing and loading must walk the same order.
  handle(ar, standard_);
  vfSerializeVector(ar, indices_, 4, source, line, [](vxArchive& a, long& i) { a || i; });
  vfSerializeVector(ar, custom_, 1, source, line, handle);
  // Storing ends here; loaded data must then meet the rules the setters keep.
  if (!ar.isLoading()) return;
  const auto bad = [](const std::string& what) {
    throw vxArchive::BadData("sub-model instance parameters: " + what);
  };
  if (!standard_) bad("no standard parameters");
  if (indices_.size() != custom_.size()) bad("override and index counts differ");
  std::set<long> seen;
  for (std::size_t k = 0; k < indices_.size(); ++k) {
    if (indices_[k] < 0) bad("a negative instance index");
    // std::set::insert reports a repeat through .second, e.g. indices {2, 2} fail here.
    if (!seen.insert(indices_[k]).second) bad("an instance index with two overrides");
    if (!custom_[k]) bad("an empty override");
  }
}

// Explicit instantiations make the template definitions in this file available for the run and
// train parameter classes.
template class vx_PliaInstanceParams<vxPliaSubModelRunParams>;
template class vx_PliaInstanceParams<vxPliaSubModelTrainParams>;

// ---- vxPliaAlignRunParams ----

vxPliaAlignRunParams::vxPliaAlignRunParams(const vxPliaSubModelRunParams& standard)
    : vx_PliaInstanceParams(standard) {
  // A new object starts in the standard DOF mode with that mode's default table and list.
  build_(Defs::eStandard);
}

void vxPliaAlignRunParams::build_(DOFMode m) {
  // For the custom mode both stay empty: the list as default-constructed and the table as nullopt,
  // until a custom list is set.
  vxBriselDOFList list;
  std::optional<vx_DofData> table;
  if (m == Defs::eStandard) {
    list = vfStandardBriselList();
    table = vfStandardDofTable(1.4);
  } else if (m == Defs::eAdvanced) {
    list = vfAdvancedBriselList();
    // The pattern allows a wider skew than a single sub-model does.
    table = vfAdvancedDofTable();
    table->setAll(Defs::eSkew, 0.0, false, -10.0, 10.0, 30.0, vx_DofData::eAdditive);
  }
  // setup runs before anything is stored, and mode, list and table are assigned only after it
  // succeeds, so a throw leaves the previous mode in force.
  if (table) table->setup(list);
  dofList_ = std::move(list);
  dofData_ = std::move(table);
  dofMode_ = m;
}

void vxPliaAlignRunParams::numToFind(long n) {
  // Accepts 1 up to the largest 32-bit int.
  if (n < 1 || n > std::numeric_limits<std::int32_t>::max()) throw vxPliaAlignDefs::BadParams();
  numToFind_ = n;
}

void vxPliaAlignRunParams::acceptThreshold(double t) {
  // Written as a negated range test so that NaN is refused too.
  if (!(t >= 0.0 && t <= 1.0))
    throw vxPliaAlignDefs::BadParams("accepthThreshold must be between 0 and 1");
  acceptThreshold_ = t;
}

void vxPliaAlignRunParams::xyOverlap(double v) {
  if (!(v >= 0.0 && v <= 1.0))
    throw vxPliaAlignDefs::BadParams("xyOverlap must be between 0 and 1");
  xyOverlap_ = v;
}

void vxPliaAlignRunParams::xyUncertainty(double x, double y) {
  vfCheckXyUncertainty(x, y);
  xUncertainty_ = x;
  yUncertainty_ = y;
}

void vxPliaAlignRunParams::xyUncertaintyMode(XYUncertaintyMode m) {
  if (m != Defs::eElliptical && m != Defs::eRectangular)
    throw vxPliaAlignDefs::BadParams("Illegal xy-uncertainty mode");
  xyUncertaintyMode_ = m;
}

void vxPliaAlignRunParams::finalFitMode(FinalFitMode m) {
  // Accepts any value from eNone through ePolynomialOrder3 inclusive.
  if (m < Defs::eNone || m > Defs::ePolynomialOrder3)
    throw vxPliaAlignDefs::BadParams("Illegal final fit mode.");
  finalFitMode_ = m;
}

void vxPliaAlignRunParams::runStrategy(RunStrategy s) {
  if (s != Defs::eIndependentSubModels && s != Defs::eLocallyFixturedSubModels)
    throw vxPliaAlignDefs::BadParams();
  runStrategy_ = s;
}

void vxPliaAlignRunParams::runOrderMode(RunOrderMode m) {
  if (m != Defs::eExplicitOrdering && m != Defs::eAutomaticOrdering)
    throw vxPliaAlignDefs::BadParams();
  runOrderMode_ = m;
}

void vxPliaAlignRunParams::runOrder(const std::vector<long>& order) {
  // Each index becomes its own group, e.g. {3, 1} gives {{3}, {1}}.
  std::vector<std::vector<long>> groups;
  groups.reserve(order.size());
  for (long i : order) groups.push_back({i});
  runOrder(groups);
}

void vxPliaAlignRunParams::runOrder(const std::vector<std::vector<long>>& groups) {
  // Indices must be unique across all groups, e.g. {{1, 2}, {2}} throws; runOrder_ changes only
  // after every index has passed, and an empty order is accepted.
  std::set<long> seen;
  for (const std::vector<long>& g : groups) {
    for (long i : g) {
      vfCheckInstanceIndex(i);
      if (!seen.insert(i).second) throw vxPliaAlignDefs::BadParams(kRepeatedIndices);
    }
  }
  runOrder_ = groups;
}

void vxPliaAlignRunParams::dofMode(DOFMode m) {
  // Only the two built-in modes here; choosing the current mode keeps its zones, while a switch
  // rebuilds the new mode's defaults and drops all zone settings.
  if (m != Defs::eStandard && m != Defs::eAdvanced) throw vxPliaAlignDefs::BadParams();
  if (m != dofMode_) build_(m);
}

void vxPliaAlignRunParams::dofModeAny(DOFMode m) {
  // Entering the custom mode from another mode empties list and table; staying in it keeps the
  // custom list.
  if (m != Defs::eCustom) {
    dofMode(m);
  } else if (dofMode_ != Defs::eCustom) {
    build_(m);
  }
}

const vx_DofData& vxPliaAlignRunParams::table_() const {
  // dofData_ is empty in the custom mode until a custom list has been set up, since build_ leaves
  // it so and constructCustomDOFList resets it.
  if (!dofData_) throw vxPliaAlignDefs::BadParams(kNoCustomList);
  return *dofData_;
}

unsigned long vxPliaAlignRunParams::zoneEnable() const {
  // No table reads as no DOF enabled.
  return dofData_ ? dofData_->getEnableFlags() : 0;
}

void vxPliaAlignRunParams::zoneEnable(unsigned long flags) {
  // Through table_(), the setter throws kNoCustomList before a custom table exists.
  table_().requireValidDof(flags, false);
  dofData_->setEnableFlags(flags);
}

void vxPliaAlignRunParams::checkZoneDof_(DOFMode m, unsigned long d, bool modeFirst) const {
  const auto requireMode = [this, m] {
    if (dofMode_ != m) throw vxPliaAlignDefs::WrongDOFMode();
  };
  // modeFirst picks which error wins when both mode and DOF code are wrong: the overlap accessors
  // report WrongDOFMode, the zone range accessors the table's DOF check. Without a table the mode
  // check throws in any case, since m is a built-in mode.
  if (modeFirst) requireMode();
  if (dofData_) dofData_->requireValidDof(d, true);
  requireMode();
  if (!isSingleBuiltInDof(d)) throw vxPliaAlignDefs::BadParams("Unknown DOF");
}

void vxPliaAlignRunParams::setZoneRel_(DOFMode m, unsigned long d, double low, double high) {
  checkZoneDof_(m, d, false);
  // Every bound must be finite; scale-like DOFs also need low > -1 and low <= high, e.g. (-0.2,
  // 0.3) passes but (-1.0, 0.5) and (0.3, 0.1) do not.
  if (!std::isfinite(low) || !std::isfinite(high) ||
      (isScaleLike(m, d) && (low <= -1.0 || low > high)))
    throw vxPliaAlignDefs::BadParams(kBadZone);
  dofData_->setRangeOffsets(d, low, high);
}

void vxPliaAlignRunParams::setZoneOverlap_(DOFMode m, unsigned long d, double v,
                                           const char* message) {
  // The mode is checked before the DOF code; the value must be at least 1 for scale-like DOFs and
  // at least 0 otherwise, and NaN fails the negated test.
  checkZoneDof_(m, d, true);
  // The list keeps overlaps as floats.
  if (!(v >= (isScaleLike(m, d) ? 1.0 : 0.0) && v <= std::numeric_limits<float>::max()))
    throw vxPliaAlignDefs::BadParams(message);
  // The table takes the new overlap first and syncOverlaps_ then copies it into the list, so both
  // hold the same value.
  dofData_->setOverlap(d, v);
  syncOverlaps_();
}

void vxPliaAlignRunParams::syncOverlaps_() {
  const std::size_t n = dofData_->numDofs();
  // List entry k mirrors table entry n − 1 − k, e.g. with four DOFs list[0] gets the overlap of
  // table entry 3 (bit 8).
  for (std::size_t k = 0; k < dofList_.size() && k < n; ++k)
    dofList_[k]->overlap(dofData_->dofs()[n - 1 - k].overlap);
}

void vxPliaAlignRunParams::zoneRelStandard(StandardDOF d, double low, double high) {
  setZoneRel_(Defs::eStandard, d, low, high);
}

double vxPliaAlignRunParams::zoneLowRelStandard(StandardDOF d) const {
  checkZoneDof_(Defs::eStandard, d, false);
  return dofData_->getMinOffset(d);
}

double vxPliaAlignRunParams::zoneHighRelStandard(StandardDOF d) const {
  checkZoneDof_(Defs::eStandard, d, false);
  return dofData_->getMaxOffset(d);
}

void vxPliaAlignRunParams::zoneOverlapStandard(StandardDOF d, double v) {
  setZoneOverlap_(
      Defs::eStandard, d, v,
      "Illegal zoneOverlap value: must be >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs");
}

double vxPliaAlignRunParams::zoneOverlapStandard(StandardDOF d) const {
  checkZoneDof_(Defs::eStandard, d, true);
  return dofData_->getOverlap(d);
}

void vxPliaAlignRunParams::zoneRelAdvanced(AdvancedDOF d, double low, double high) {
  setZoneRel_(Defs::eAdvanced, d, low, high);
}

double vxPliaAlignRunParams::zoneLowRelAdvanced(AdvancedDOF d) const {
  checkZoneDof_(Defs::eAdvanced, d, false);
  return dofData_->getMinOffset(d);
}

double vxPliaAlignRunParams::zoneHighRelAdvanced(AdvancedDOF d) const {
  checkZoneDof_(Defs::eAdvanced, d, false);
  return dofData_->getMaxOffset(d);
}

void vxPliaAlignRunParams::zoneOverlapAdvanced(AdvancedDOF d, double v) {
  setZoneOverlap_(Defs::eAdvanced, d, v,
                  "Illegal zoneOverlap value: must be >= 0.0 for angle and skew DOF; must be >= "
                  "1.0 for scale and aspect DOF");
}

double vxPliaAlignRunParams::zoneOverlapAdvanced(AdvancedDOF d) const {
  checkZoneDof_(Defs::eAdvanced, d, true);
  return dofData_->getOverlap(d);
}

bool vxPliaAlignRunParams::operator==(const vxPliaAlignRunParams& o) const {
  // Two empty dofData_ compare equal, as do two holding equal tables; list and instance parameters
  // use their own equality.
  return dofData_ == o.dofData_ && dofMode_ == o.dofMode_ && numToFind_ == o.numToFind_ &&
         xUncertainty_ == o.xUncertainty_ && yUncertainty_ == o.yUncertainty_ &&
         xyOverlap_ == o.xyOverlap_ && acceptThreshold_ == o.acceptThreshold_ &&
         finalFitMode_ == o.finalFitMode_ && runStrategy_ == o.runStrategy_ &&
         runOrderMode_ == o.runOrderMode_ && xyUncertaintyMode_ == o.xyUncertaintyMode_ &&
         runOrder_ == o.runOrder_ && dofList_.equal(o.dofList_) && sameInstanceParams_(o);
}

std::string vxPliaAlignRunParams::toDebugString() const {
  std::ostringstream os;
  os << "numToFind = " << vfStr(numToFind_) << "\n"
     << "finalFitMode = " << enumName(finalFitMode_, kVxFinalFitModeNames) << " \n"
     << "runStrategy = " << enumName(runStrategy_, kVxRunStrategyNames) << "\n"
     << "runOrderMode = " << enumName(runOrderMode_, kVxRunOrderModeNames) << "\n"
     << "runOrder = " << runOrderText(runOrder_)
     << "dofMode = " << enumName(dofMode_, kVxDofModeNames) << "\n"
     << "zoneEnable = \n";
  if (!dofData_) {
    os << kNoCustomList << "\n";
  } else {
    // Custom DOFs fall back to numbered names and list-derived labels; the built-in modes use
    // enumerator names and the fixed labels.
    std::string (*name)(unsigned long) = customDofName;
    std::vector<std::string> labels;
    if (dofMode_ == Defs::eStandard) {
      name = standardDofName;
      labels = kStandardLabels;
    } else if (dofMode_ == Defs::eAdvanced) {
      name = advancedDofName;
      labels = kAdvancedLabels;
    } else {
      // Custom: table entry i describes list entry size − 1 − i.
      for (std::size_t i = 0; i < dofList_.size(); ++i)
        labels.push_back(dofList_[dofList_.size() - 1 - i]->name());
    }
    // Only enabled DOFs get zone and overlap lines.
    const unsigned long enabled = zoneEnable();
    os << vfDofNamesText(enabled, name) << "zone(s): \n"
       << zonesText(*dofData_, labels, enabled) << "zoneOverlap = \n"
       << overlapsText(*dofData_, labels, enabled);
  }
  os << "xyUncertaintyMode = \n"
     << enumName(xyUncertaintyMode_, kVxXYUncertaintyModeNames) << " \n"
     << "xUncertainty = " << vfDbl(xUncertainty_) << "\n"
     << "yUncertainty = " << vfDbl(yUncertainty_) << "\n"
     << "xyOverlap = " << vfDbl(xyOverlap_) << "\n"
     << "acceptThreshold = " << vfDbl(acceptThreshold_) << "\n";
  return os.str();
}

// ---- vxPliaAlignTrainParams ----

vxPliaAlignTrainParams::vxPliaAlignTrainParams(const vxPliaSubModelTrainParams& standard)
    : vx_PliaInstanceParams(standard) {}

std::string vxPliaAlignTrainParams::toDebugString() const {
  return "Currently PliaAlign has no global training parameters.";
}
