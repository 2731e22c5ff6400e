/*
 * Reads and writes the alignment parameters through vxArchive, whose operator|| both stores and
 * loads depending on the archive's direction. Storing writes the fields straight from the object.
 * Loading reads into a fresh object, checks the DOF table and list against what the setters can
 * make (validateRead_), runs each setter on the read values (reapplySetters_) and only then moves
 * the result into the caller's object, so a failed read leaves it unchanged. The run parameters
 * carry a version byte: version 1 is written, and version 0 archives can still be read.
 */
#include <limits>
#include <string>

#include "alignshared.h"
#include "params/prmsshared.h"
#include "vxpliaalignparams.h"

namespace {

using Defs = vxPliaAlignDefs;

// Source lines that an unknown version of each record names.
constexpr long kTrainParamsVersionLine = 239;
constexpr long kRunParamsVersionLine = 822;

// The run parameters are written as version 1; version 0 held the run order as one flat list.
constexpr unsigned char kRunParamsVersion = 1;

[[noreturn]] void badRunParams(const std::string& what) {
  throw vxArchive::BadData("vxPliaAlignRunParams: " + what);
}

// An enumeration as an unsigned long; stored into the field as read (validated afterwards).
template <class E>
void archiveEnum(vxArchive& ar, E& e) {
  // On loading any number is cast into the enumeration unchecked; validateRead_ and
  // reapplySetters_ later reject values the setters would refuse.
  unsigned long v = static_cast<unsigned long>(e);
  ar || v;
  if (ar.isLoading()) e = static_cast<E>(v);
}

}  // namespace

vxArchive& operator||(vxArchive& ar, vxPliaAlignTrainParams& p) {
  if (ar.isStoring()) {
    ar.version(0, kVxPliaArchiveSource, kTrainParamsVersionLine);
    p.serializeInstanceParams_(ar, kVxPliaArchiveSource, kTrainParamsVersionLine);
    return ar;
  }
  // The train parameters carry only the instance parameters; both directions use version 0.
  ar.version(0, kVxPliaArchiveSource, kTrainParamsVersionLine);
  vxPliaAlignTrainParams read;
  read.serializeInstanceParams_(ar, kVxPliaArchiveSource, kTrainParamsVersionLine);
  p = std::move(read);
  return ar;
}

vxArchive& operator||(vxArchive& ar, vxPliaAlignRunParams& p) {
  unsigned char version = kRunParamsVersion;
  ar || version;
  // Loading accepts versions 0 and 1; a later version throws UnknownVersion naming
  // kRunParamsVersionLine.
  if (version > kRunParamsVersion)
    throw vxArchive::UnknownVersion(kVxPliaArchiveSource, kRunParamsVersionLine);

  const auto fields = [&ar, version](vxPliaAlignRunParams& r) {
    // When storing, the table is copied out of dofData_, an empty table standing for none; when
    // loading, it is filled from the archive and moved in at the end.
    vx_DofData table = r.dofData_ ? *r.dofData_ : vx_DofData();
    table.archive(ar, 0);
    // This field order is the record's layout and must be the same in both directions.
    ar || r.dofList_;
    ar || r.xUncertainty_ || r.yUncertainty_;
    archiveEnum(ar, r.xyUncertaintyMode_);
    ar || r.xyOverlap_ || r.numToFind_;
    archiveEnum(ar, r.finalFitMode_);
    ar || r.acceptThreshold_;
    archiveEnum(ar, r.dofMode_);
    archiveEnum(ar, r.runStrategy_);
    archiveEnum(ar, r.runOrderMode_);
    r.serializeInstanceParams_(ar, kVxPliaArchiveSource, kRunParamsVersionLine);
    const auto index = [](vxArchive& a, long& i) { a || i; };
    // Version 0 held one flat list, each index becoming its own group, e.g. {4, 2} reads as {{4},
    // {2}}; storing uses version 1, so this branch runs only when loading.
    if (version == 0) {
      std::vector<long> flat;
      vfSerializeVector(ar, flat, 4, kVxPliaArchiveSource, kRunParamsVersionLine, index);
      r.runOrder_.clear();
      for (long i : flat) r.runOrder_.push_back({i});
    } else {
      // Each group holds at least its list version byte and count.
      vfSerializeVector(ar, r.runOrder_, 5, kVxPliaArchiveSource, kRunParamsVersionLine,
                        [&index](vxArchive& a, std::vector<long>& group) {
                          vfSerializeVector(a, group, 4, kVxPliaArchiveSource,
                                            kRunParamsVersionLine, index);
                        });
    }
    // A table with no DOFs loads as no table, the state of a custom mode without a list.
    if (ar.isLoading())
      r.dofData_ = table.numDofs() ? std::optional<vx_DofData>(std::move(table)) : std::nullopt;
  };

  if (ar.isStoring()) {
    fields(p);
    return ar;
  }
  vxPliaAlignRunParams read;
  fields(read);
  // validateRead_ checks table and list before reapplySetters_ calls setters that work through
  // them.
  read.validateRead_();
  vfCheckLoaded(ar, "vxPliaAlignRunParams", [&read] { read.reapplySetters_(); });
  p = std::move(read);
  return ar;
}

void vxPliaAlignRunParams::validateRead_() const {
  // Only the three known DOF modes can be read.
  if (dofMode_ != Defs::eStandard && dofMode_ != Defs::eAdvanced && dofMode_ != Defs::eCustom)
    badRunParams("unknown DOF mode " + std::to_string(dofMode_));

  // The list must be the one the setters give the mode and table: the mode's list (a custom
  // list as read), each entry at its table entry's nominal value and overlap.
  vxBriselDOFList expected;
  if (dofMode_ == Defs::eCustom) {
    // A custom mode without a table is accepted as it stands; the checks below need a table.
    if (!dofData_) return;
    expected = dofList_;
    const std::size_t n = expected.size();
    if (dofData_->numDofs() != n) badRunParams("a custom DOF table that does not match its list");
    for (std::size_t i = 0; i < n; ++i) {
      // Table entry i belongs to list entry n − 1 − i and must hold exactly what
      // setCustomDefaults_ writes: the entry's identity value as nominal, additive mode and
      // overlap 1.
      const vx_DofData::DInf& d = dofData_->dofs()[i];
      if (d.nominal != expected[n - 1 - i]->identity() || d.mode != vx_DofData::eAdditive ||
          d.overlap != 1.0)
        badRunParams("a custom DOF entry the setters cannot make");
    }
  } else {
    // The read table must match a freshly built table of the same mode in DOF count and, entry by
    // entry, in nominal value and mode; its other fields are left to setup and reapplySetters_.
    vxPliaAlignRunParams defaults;
    defaults.build_(dofMode_);
    expected = defaults.dofList_;
    if (!dofData_ || dofData_->numDofs() != defaults.dofData_->numDofs())
      badRunParams("a DOF table that does not belong to the DOF mode");
    for (std::size_t i = 0; i < dofData_->numDofs(); ++i) {
      const vx_DofData::DInf& d = dofData_->dofs()[i];
      const vx_DofData::DInf& e = defaults.dofData_->dofs()[i];
      if (d.nominal != e.nominal || d.mode != e.mode)
        badRunParams("a DOF entry the setters cannot make");
    }
  }
  // setup writes the table into the list it is given; on a copy with every DOF disabled it shows
  // whether the expected list can take this table, and its errors become BadData.
  vx_DofData disabled = *dofData_;
  disabled.setEnableFlags(0);
  try {
    disabled.setup(expected);
  } catch (const vxException& e) {
    badRunParams("a DOF table the list cannot take: " + e.message());
  }
  // The read list must then equal the list that setup produced.
  if (!dofList_.equal(expected)) badRunParams("a DOF list that does not match its table");
}

void vxPliaAlignRunParams::reapplySetters_() {
  // Each setter is run on its own read value, so an out-of-range field throws just as a bad
  // argument would.
  numToFind(numToFind_);
  acceptThreshold(acceptThreshold_);
  xyOverlap(xyOverlap_);
  xyUncertainty(xUncertainty_, yUncertainty_);
  xyUncertaintyMode(xyUncertaintyMode_);
  finalFitMode(finalFitMode_);
  runStrategy(runStrategy_);
  runOrderMode(runOrderMode_);
  // runOrder gets a copy rather than runOrder_ itself, since it assigns runOrder_ from its
  // argument.
  const std::vector<std::vector<long>> order = runOrder_;
  runOrder(order);
  if (!dofData_) return;
  // Zones are reapplied DOF by DOF, bit 1 << i; custom DOFs get only their ranges reapplied,
  // because their overlap setter throws NotImplemented.
  for (unsigned long i = 0; i < dofData_->numDofs(); ++i) {
    const unsigned long code = 1UL << i;
    const double low = dofData_->getMinOffset(code), high = dofData_->getMaxOffset(code);
    const double overlap = dofData_->getOverlap(code);
    if (dofMode_ == Defs::eStandard) {
      zoneRelStandard(static_cast<StandardDOF>(code), low, high);
      zoneOverlapStandard(static_cast<StandardDOF>(code), overlap);
    } else if (dofMode_ == Defs::eAdvanced) {
      zoneRelAdvanced(static_cast<AdvancedDOF>(code), low, high);
      zoneOverlapAdvanced(static_cast<AdvancedDOF>(code), overlap);
    } else {
      zoneRelCustom(code, low, high);
    }
  }
}
