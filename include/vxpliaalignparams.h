// Train and run parameters of a whole pattern. Each holds a standard set of sub-model parameters
// (correlation or geometric, see vxpliasubmodelparams.h) and per-instance overrides keyed by
// sub-model instance index; the run parameters add the pattern-level search settings and the
// pattern's degree-of-freedom (DOF) zones.
//
// DOF zones. The run parameters are in one of three DOF modes (vxPliaAlignDefs::DOFMode):
// - eStandard: bits eAngle 1, eUniformScale 2, eXScale 4, eYScale 8; engine DOF list YScale,
//   XScale, Scale, Angle;
// - eAdvanced: bits eRotation 1, eScale 2, eSkew 4, eAspect 8; engine DOF list AspectLinear,
//   Skew, ScaleLinear, Angle;
// - eCustom (vx_PliaAlignRunParams only): the entries of a caller's engine DOF list.
// Zone bit 1 << i is entry i of the DOF table (vx_DofData), which runs in reverse list order: bit
// 1 << i describes list entry size − 1 − i (the angle, last in both built-in lists, is bit 1).
// A zone is the range of a DOF relative to its nominal value, the start pose's: degrees for the
// angle-like DOFs (angle, rotation, skew), a factor offset for the scale-like ones (zone (-0.2,
// 0.2) of a scale allows factors 0.8 to 1.2). Defaults, every DOF disabled:
//   standard angle (-45, 45) overlap 360; the three scales (-0.2, 0.2) overlap 1.4;
//   advanced rotation (-45, 45) overlap 360; scale, aspect (-0.2, 0.2) overlap 1.4; skew
//   (-10, 10) overlap 30;
//   custom every entry at its DOF's identity value (0 for angles, 1 for factors), zone (0, 0),
//   overlap 1, additive.
// The overlap of a DOF is how far (degrees, or factor for scale-like DOFs) two pattern results
// may differ in it and still count as the same result; it is handed to the DOF list's entry,
// whose tolerance() the results' overlap test reads (vxpliaalignresult.h).
//
// Errors: a setter that refuses a value throws vxPliaAlignDefs::BadParams (with the message
// given below, else empty) and leaves the object unchanged; NaN is refused by every numeric
// setter. Instance indices are signed 32-bit: an index below 0 or above 2^31 − 1 throws
// vxPliaAlignDefs::BadIndex (empty message). "Unknown DOF" is BadParams with that text; an
// operation of another DOF mode throws vxPliaAlignDefs::WrongDOFMode (empty message).
//
// Value classes: copies are deep (the DOF table, the DOF list and every sub-model parameter
// object are cloned). Not synchronised: const members may be called from several threads at
// once, a change needs the caller's serialisation.
#ifndef PLIA_VXPLIAALIGNPARAMS_H
#define PLIA_VXPLIAALIGNPARAMS_H

#include <optional>
#include <string>
#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "rdgl/vxbrisel.h"
#include "vx_dofdata.h"
#include "vxpliaerrors.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelparams.h"

// The sub-model parameters of every instance of a pattern: a standard set, and overrides for
// some instances, each stored as a clone of what the caller passed. P is
// vxPliaSubModelRunParams or vxPliaSubModelTrainParams. Base of the two pattern parameter
// classes.
template <class P>
class PLIA_EXPORT vx_PliaInstanceParams {
 public:
  // The parameters of every instance without an override.
  const P& standard() const { return *standard_; }
  // Stores a clone of p as the standard parameters.
  void standard(const P& p);
  // The override of instance i: BadIndex when i is not a valid index or has no override.
  const P& custom(long i) const;
  // Stores a clone of p as the override of instance i (replacing its override, or appending i).
  // BadIndex for an invalid index; the index is not compared with any arrangement.
  void custom(long i, const P& p);
  // The override of instance i when it has one, else the standard parameters. BadIndex for an
  // invalid index.
  const P& subModelInstanceParams(long i) const;
  // Removes the override of instance i; nothing happens when it has none. BadIndex for an
  // invalid index.
  void restoreStandardParams(long i);
  // The instances with an override, in the order their overrides were first set.
  const std::vector<long>& customSubModelInstanceIndices() const { return indices_; }

 protected:
  explicit vx_PliaInstanceParams(const P& standard);
  vx_PliaInstanceParams(const vx_PliaInstanceParams& o);
  vx_PliaInstanceParams& operator=(const vx_PliaInstanceParams& o);
  vx_PliaInstanceParams(vx_PliaInstanceParams&&) noexcept = default;
  vx_PliaInstanceParams& operator=(vx_PliaInstanceParams&&) noexcept = default;
  ~vx_PliaInstanceParams() = default;

  // Equal standard parameters and overrides (the parameter classes' virtual equal), and equal
  // index lists.
  bool sameInstanceParams_(const vx_PliaInstanceParams& o) const;
  // Reads or writes the standard parameters (a shared persistent pointer), the instance indices
  // and the overrides (each a list: version byte 0, count, elements; another list version
  // throws vxArchive::UnknownVersion(source, line)). Reading throws vxArchive::BadData for an
  // empty handle, index and override lists of different lengths, an invalid or repeated index.
  void serializeInstanceParams_(vxArchive& ar, const char* source, long line);

 private:
  // The position of i in the index list, or -1; BadIndex for an invalid index.
  long find_(long i) const;

  vxPtrHandle_const<P> standard_;
  std::vector<long> indices_;
  std::vector<vxPtrHandle_const<P>> custom_;
};

template <class P>
class vx_PliaAlignRunParamsView;
template <class P>
class vx_PliaAlignTrainParamsView;
class vx_PliaAlignRunParams;

class PLIA_EXPORT vxPliaAlignRunParams : public vx_PliaInstanceParams<vxPliaSubModelRunParams> {
 public:
  using DOFMode = vxPliaAlignDefs::DOFMode;
  using RunStrategy = vxPliaAlignDefs::RunStrategy;
  using RunOrderMode = vxPliaAlignDefs::RunOrderMode;
  using XYUncertaintyMode = vxPliaAlignDefs::XYUncertaintyMode;
  using FinalFitMode = vxPliaAlignDefs::FinalFitMode;
  using StandardDOF = vxPliaAlignDefs::StandardDOF;
  using AdvancedDOF = vxPliaAlignDefs::AdvancedDOF;

  // A clone of `standard` as the standard sub-model parameters; one result wanted, accept
  // threshold 0.5, no translation uncertainty (elliptical), xyOverlap 0.8, final fit
  // eAutomatic, independent strategy, automatic run order (no list), standard DOF mode with the
  // default zones (see the top of this file), no overrides.
  explicit vxPliaAlignRunParams(
      const vxPliaSubModelRunParams& standard = vxPliaSubModelCorRunParams());
  vxPliaAlignRunParams(const vxPliaAlignRunParams&) = default;
  vxPliaAlignRunParams& operator=(const vxPliaAlignRunParams&) = default;
  vxPliaAlignRunParams(vxPliaAlignRunParams&&) noexcept = default;
  vxPliaAlignRunParams& operator=(vxPliaAlignRunParams&&) noexcept = default;
  virtual ~vxPliaAlignRunParams() = default;

  // Results wanted: 1 to 2^31 − 1, else BadParams (empty).
  long numToFind() const { return numToFind_; }
  void numToFind(long n);
  // Lowest score of a reported result: BadParams "accepthThreshold must be between 0 and 1"
  // outside [0, 1].
  double acceptThreshold() const { return acceptThreshold_; }
  void acceptThreshold(double t);
  // Translation overlap fraction above which two results count as the same: BadParams
  // "xyOverlap must be between 0 and 1" outside [0, 1].
  double xyOverlap() const { return xyOverlap_; }
  void xyOverlap(double v);
  // How far, in run-image client units, the pattern may lie from its start position in x and y:
  // BadParams "Illegal x-translation uncertainty" for x < 0, then "Illegal y-translation
  // uncertainty" for y < 0 (+infinity is allowed: no limit).
  void xyUncertainty(double x, double y);
  double xUncertainty() const { return xUncertainty_; }
  double yUncertainty() const { return yUncertainty_; }
  // BadParams "Illegal xy-uncertainty mode" for a value other than eElliptical, eRectangular.
  XYUncertaintyMode xyUncertaintyMode() const { return xyUncertaintyMode_; }
  void xyUncertaintyMode(XYUncertaintyMode m);
  // BadParams "Illegal final fit mode." outside eNone .. ePolynomialOrder3.
  FinalFitMode finalFitMode() const { return finalFitMode_; }
  void finalFitMode(FinalFitMode m);
  // BadParams (empty) for another value.
  RunStrategy runStrategy() const { return runStrategy_; }
  void runStrategy(RunStrategy s);
  RunOrderMode runOrderMode() const { return runOrderMode_; }
  void runOrderMode(RunOrderMode m);

  // Groups of instance indices in run order. The flat form makes each index a group of its own
  // (an empty list empties the run order); the grouped form is stored as given, empty groups
  // included. An index that appears twice, in one group or in two, throws BadParams "One or more
  // repeated sub-model instance indices specified."; an index that is not a valid instance
  // index (see the top of this file) throws BadIndex.
  const std::vector<std::vector<long>>& runOrder() const { return runOrder_; }
  void runOrder(const std::vector<long>& order);
  void runOrder(const std::vector<std::vector<long>>& groups);

  // eStandard or eAdvanced, else BadParams (empty). A new mode replaces the DOF list and table by
  // the mode's defaults, every DOF disabled (zones, overlaps and enable flags set before are
  // lost); the current mode changes nothing.
  DOFMode dofMode() const { return dofMode_; }
  void dofMode(DOFMode m);
  // The enabled DOFs (bits of the mode). Setting: BadParams "Custom DOF list has not been
  // initialized" in custom mode before a list is given, then "Unknown DOF" for a bit that is no
  // DOF of the table. Setting a zone does not enable its DOF.
  unsigned long zoneEnable() const;
  void zoneEnable(unsigned long flags);

  // Standard mode. Relative zones: "Unknown DOF" for a bit the table does not have, then
  // WrongDOFMode, then "Unknown DOF" for anything but a single standard bit; for a scale, and
  // for any value that is not finite, BadParams "Illegal zone value(s): low must be <= high"
  // when low <= -1 or low > high; an angle zone is stored as given (low > high too). Overlaps:
  // WrongDOFMode first, then the DOF tests, then BadParams "Illegal zoneOverlap value: must be
  // >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs" (also for values a float cannot hold).
  void zoneRelStandard(StandardDOF d, double low, double high);
  double zoneLowRelStandard(StandardDOF d) const;
  double zoneHighRelStandard(StandardDOF d) const;
  void zoneOverlapStandard(StandardDOF d, double v);
  double zoneOverlapStandard(StandardDOF d) const;

  // Advanced mode, as the standard operations: eScale and eAspect take the scale test, eRotation
  // and eSkew the angle rule; overlaps: BadParams "Illegal zoneOverlap value: must be >= 0.0 for
  // angle and skew DOF; must be >= 1.0 for scale and aspect DOF".
  void zoneRelAdvanced(AdvancedDOF d, double low, double high);
  double zoneLowRelAdvanced(AdvancedDOF d) const;
  double zoneHighRelAdvanced(AdvancedDOF d) const;
  void zoneOverlapAdvanced(AdvancedDOF d, double v);
  double zoneOverlapAdvanced(AdvancedDOF d) const;

  // Every field equal: DOF table, DOF mode, scalars, run order, DOF lists, and the sub-model
  // parameters (standard, overrides and their indices).
  bool operator==(const vxPliaAlignRunParams& o) const;
  bool operator!=(const vxPliaAlignRunParams& o) const { return !(*this == o); }

  // Labelled lines "numToFind = ", "finalFitMode = ", "runStrategy = ", "runOrderMode = ",
  // "runOrder = ", "dofMode = ", "zoneEnable = \n" (each enabled DOF's name), "zone(s): \n"
  // ("Angle (relative to start pose): (low, high)" per enabled DOF), "zoneOverlap = \n"
  // ("Angle: overlap" per enabled DOF), "xyUncertaintyMode = \n", "xUncertainty = ",
  // "yUncertainty = ", "xyOverlap = ", "acceptThreshold = ". Enumerations by their qualified
  // names; "Not specified" for an empty run order, "None" when no DOF is enabled. The sub-model
  // parameters are not included.
  std::string toDebugString() const;

  // The private operations (custom DOF mode, DOF table and list) of this object, which must
  // outlive the view.
  vx_PliaAlignRunParamsView<vxPliaAlignRunParams> privData();
  vx_PliaAlignRunParamsView<const vxPliaAlignRunParams> privData() const;

 protected:
  // As dofMode(m), and eCustom too: a new custom mode has no DOF list or table until a list is
  // given.
  void dofModeAny(DOFMode m);
  // Custom mode only (else WrongDOFMode): an empty list throws InternalError (empty). As
  // constructCustomDOFList, then initializeCustomDOFRanges.
  void customDofList(const vxBriselDOFList& list);
  // Custom mode only (WrongDOFMode): takes a copy of the list and drops the DOF table, which
  // described the previous list.
  void constructCustomDOFList(const vxBriselDOFList& list);
  // Custom mode only (WrongDOFMode): one table entry per list entry with the custom defaults
  // (see the top of this file), written into the list. An empty list throws InternalError
  // (empty).
  void initializeCustomDOFRanges();
  // Custom mode: the zone of DOF `bit` relative to its nominal value, stored without an order
  // test. WrongDOFMode, BadParams "Custom DOF list has not been initialized", "Unknown DOF" for
  // anything but a single bit of the table; a value that is not finite throws BadParams (empty).
  void zoneRelCustom(unsigned long bit, double low, double high);
  double zoneLowRelCustom(unsigned long bit) const;
  double zoneHighRelCustom(unsigned long bit) const;
  // Not implemented for custom DOFs: always NotImplemented (empty).
  void zoneOverlapCustom(unsigned long bit, double v);
  double zoneOverlapCustom(unsigned long bit) const;
  // The DOF table, or null in custom mode before a list is given.
  const vx_DofData* dofData() const { return dofData_ ? &*dofData_ : nullptr; }
  // The engine DOF list whose entries' circular() and tolerance() the overlap test reads; empty
  // in custom mode before a list is given.
  const vxBriselDOFList& dofList() const { return dofList_; }

 private:
  template <class P>
  friend class vx_PliaAlignRunParamsView;
  friend vxArchive& operator||(vxArchive& ar, vxPliaAlignRunParams& p);

  // The table, or BadParams "Custom DOF list has not been initialized".
  const vx_DofData& table_() const;
  // Checks d for the zone operations of mode m (see zoneRelStandard): the order of the DOF and
  // mode tests depends on `modeFirst`.
  void checkZoneDof_(DOFMode m, unsigned long d, bool modeFirst) const;
  void setZoneRel_(DOFMode m, unsigned long d, double low, double high);
  void setZoneOverlap_(DOFMode m, unsigned long d, double v, const char* message);
  // Gives every DOF of the list its table entry's overlap.
  void syncOverlaps_();
  // Replaces list and table by the defaults of mode m (none for eCustom) and stores m.
  void build_(DOFMode m);
  // Takes a copy of `list` (InternalError when empty) with one default custom table entry per
  // list entry, written into the copy.
  void setCustomDefaults_(const vxBriselDOFList& list);
  // Throws vxArchive::BadData unless the DOF mode, table and list just read fit together as
  // the setters make them.
  void validateRead_() const;
  // Calls every setter with the value just read, so that a value the setters refuse is refused.
  void reapplySetters_();

  vxBriselDOFList dofList_;
  std::optional<vx_DofData> dofData_;
  DOFMode dofMode_ = vxPliaAlignDefs::eStandard;
  long numToFind_ = 1;
  double xUncertainty_ = 0.0;
  double yUncertainty_ = 0.0;
  double xyOverlap_ = 0.8;
  double acceptThreshold_ = 0.5;
  FinalFitMode finalFitMode_ = vxPliaAlignDefs::eAutomatic;
  RunStrategy runStrategy_ = vxPliaAlignDefs::eIndependentSubModels;
  RunOrderMode runOrderMode_ = vxPliaAlignDefs::eAutomaticOrdering;
  XYUncertaintyMode xyUncertaintyMode_ = vxPliaAlignDefs::eElliptical;
  std::vector<std::vector<long>> runOrder_;
};

// The run parameters with the custom DOF mode and the DOF table and list public.
class PLIA_EXPORT vx_PliaAlignRunParams : public vxPliaAlignRunParams {
 public:
  vx_PliaAlignRunParams() = default;
  explicit vx_PliaAlignRunParams(const vxPliaAlignRunParams& p) : vxPliaAlignRunParams(p) {}

  using vxPliaAlignRunParams::dofMode;
  // Accepts eCustom as well (see dofModeAny).
  void dofMode(DOFMode m) { dofModeAny(m); }
  using vxPliaAlignRunParams::constructCustomDOFList;
  using vxPliaAlignRunParams::customDofList;
  using vxPliaAlignRunParams::dofData;
  using vxPliaAlignRunParams::dofList;
  using vxPliaAlignRunParams::initializeCustomDOFRanges;
  using vxPliaAlignRunParams::zoneHighRelCustom;
  using vxPliaAlignRunParams::zoneLowRelCustom;
  using vxPliaAlignRunParams::zoneOverlapCustom;
  using vxPliaAlignRunParams::zoneRelCustom;
  // The table's enable flags; 0 without a table.
  unsigned long getEnableFlags() const { return zoneEnable(); }
};

// What privData() returns: the private operations of the object it refers to. A view of a const
// object (P const) offers only the reading operations.
template <class P>
class PLIA_EXPORT vx_PliaAlignRunParamsView {
 public:
  using DOFMode = vxPliaAlignDefs::DOFMode;
  explicit vx_PliaAlignRunParamsView(P& p) : p_(&p) {}
  DOFMode dofMode() const { return p_->dofMode(); }
  void dofMode(DOFMode m) const { p_->dofModeAny(m); }
  void customDofList(const vxBriselDOFList& list) const { p_->customDofList(list); }
  void constructCustomDOFList(const vxBriselDOFList& list) const {
    p_->constructCustomDOFList(list);
  }
  void initializeCustomDOFRanges() const { p_->initializeCustomDOFRanges(); }
  void zoneRelCustom(unsigned long bit, double low, double high) const {
    p_->zoneRelCustom(bit, low, high);
  }
  double zoneLowRelCustom(unsigned long bit) const { return p_->zoneLowRelCustom(bit); }
  double zoneHighRelCustom(unsigned long bit) const { return p_->zoneHighRelCustom(bit); }
  void zoneOverlapCustom(unsigned long bit, double v) const { p_->zoneOverlapCustom(bit, v); }
  double zoneOverlapCustom(unsigned long bit) const { return p_->zoneOverlapCustom(bit); }
  const vx_DofData* dofData() const { return p_->dofData(); }
  const vxBriselDOFList& dofList() const { return p_->dofList(); }
  unsigned long getEnableFlags() const { return p_->zoneEnable(); }

 private:
  P* p_;
};

class PLIA_EXPORT vxPliaAlignTrainParams : public vx_PliaInstanceParams<vxPliaSubModelTrainParams> {
 public:
  // A clone of `standard` as the standard sub-model train parameters; no overrides.
  explicit vxPliaAlignTrainParams(
      const vxPliaSubModelTrainParams& standard = vxPliaSubModelCorTrainParams());
  vxPliaAlignTrainParams(const vxPliaAlignTrainParams&) = default;
  vxPliaAlignTrainParams& operator=(const vxPliaAlignTrainParams&) = default;
  vxPliaAlignTrainParams(vxPliaAlignTrainParams&&) noexcept = default;
  vxPliaAlignTrainParams& operator=(vxPliaAlignTrainParams&&) noexcept = default;
  virtual ~vxPliaAlignTrainParams() = default;

  // Equal standard parameters, overrides and override indices.
  bool operator==(const vxPliaAlignTrainParams& o) const { return sameInstanceParams_(o); }
  bool operator!=(const vxPliaAlignTrainParams& o) const { return !(*this == o); }

  // "Currently PliaAlign has no global training parameters."
  std::string toDebugString() const;

  vx_PliaAlignTrainParamsView<vxPliaAlignTrainParams> privData();
  vx_PliaAlignTrainParamsView<const vxPliaAlignTrainParams> privData() const;

 private:
  friend vxArchive& operator||(vxArchive& ar, vxPliaAlignTrainParams& p);
};

// The private train class adds no data and no operation.
class PLIA_EXPORT vx_PliaAlignTrainParams : public vxPliaAlignTrainParams {
 public:
  vx_PliaAlignTrainParams() = default;
  explicit vx_PliaAlignTrainParams(const vxPliaAlignTrainParams& p) : vxPliaAlignTrainParams(p) {}
};

// What the train parameters' privData() returns: the object itself, as the private class has
// nothing of its own; kept so that internal code reaches both parameter classes the same way.
template <class P>
class PLIA_EXPORT vx_PliaAlignTrainParamsView {
 public:
  explicit vx_PliaAlignTrainParamsView(P& p) : p_(&p) {}
  P& params() const { return *p_; }

 private:
  P* p_;
};

// Archive forms (version byte, then the fields in order; lists are a version byte 0, a count and
// the elements; enumerations an unsigned long; sub-model parameters shared persistent pointers).
// A version other than the ones read throws vxArchive::UnknownVersion("plialign", line) before
// anything is read. Reading fills a fresh object and replaces `p` only when the whole record was
// read and passed its checks: a value or combination that the setters would refuse throws
// vxArchive::BadData and leaves `p` unchanged.
//
// Train parameters, version 0 (line 239): standard, override indices, overrides.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaAlignTrainParams& p);
// Run parameters, written as version 1; versions 0 and 1 are read (line 822 for others): DOF
// table (vx_DofData::archive, an empty table when there is none), DOF list, xUncertainty,
// yUncertainty, xyUncertaintyMode, xyOverlap, numToFind, finalFitMode, acceptThreshold,
// dofMode, runStrategy, runOrderMode, standard, override indices, overrides, run order (version
// 1: a list of lists of long; version 0: one list of long, each index a group of its own).
// Reading also refuses a DOF table or list that does not belong to the DOF mode (in custom mode:
// a table whose entries are not the list's), and a list whose ranges and overlaps are not those
// its table gives it.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaAlignRunParams& p);

inline vx_PliaAlignRunParamsView<vxPliaAlignRunParams> vxPliaAlignRunParams::privData() {
  return vx_PliaAlignRunParamsView<vxPliaAlignRunParams>(*this);
}

inline vx_PliaAlignRunParamsView<const vxPliaAlignRunParams> vxPliaAlignRunParams::privData()
    const {
  return vx_PliaAlignRunParamsView<const vxPliaAlignRunParams>(*this);
}

inline vx_PliaAlignTrainParamsView<vxPliaAlignTrainParams> vxPliaAlignTrainParams::privData() {
  return vx_PliaAlignTrainParamsView<vxPliaAlignTrainParams>(*this);
}

inline vx_PliaAlignTrainParamsView<const vxPliaAlignTrainParams> vxPliaAlignTrainParams::privData()
    const {
  return vx_PliaAlignTrainParamsView<const vxPliaAlignTrainParams>(*this);
}

#endif  // PLIA_VXPLIAALIGNPARAMS_H
