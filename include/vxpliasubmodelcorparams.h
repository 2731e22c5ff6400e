// Correlation sub-model parameters and result. The correlation engine searches translation and
// can step through rotation and uniform scale; it cannot search x or y scale, so every operation
// that names eXScale or eYScale throws vxPliaAlignDefs::NotImplemented (empty message).
//
// Angle and scale zones live in a DOF table of the four standard DOFs (vxPliaSubModelParamsDefs::
// StandardDOF), angles in degrees (additive), scales as factors (relative). "Unknown DOF" below
// is vxPliaAlignDefs::BadParams with that text, thrown for a code the table refuses (one bit of
// 1, 2, 4, 8 for a single DOF; any subset of them for a set). Setters validate in the order
// listed, refuse NaN with their own message, and leave the object unchanged when they throw.
// They also refuse every value the correlation engine would refuse when the sub-model tool
// passes it on (infinite zone values, steps and thresholds, a partial match beyond
// kVxPatCorMaxOverhang), with the engine's messages (cor/vxpatcor.h), and reading an archive
// refuses (vxArchive::BadData carrying the setter's message) whatever the setters refuse.
//
// The private classes vx_SubModelCorTrainParams and vx_SubModelCorRunParams add no data and
// expose what the public classes hide (step sizes, zone centres, the neighbour accept threshold,
// the DOF table) to the module. privData() reaches the same operations on any public object
// through a view that refers to it.
#ifndef PLIA_VXPLIASUBMODELCORPARAMS_H
#define PLIA_VXPLIASUBMODELCORPARAMS_H

#include <string>
#include <vector>

#include "foundation/vxexport.h"
#include "vx_dofdata.h"
#include "vxpliasubmodelparams.h"

// Correlation accuracies: a bit set, not an enumeration type.
class PLIA_EXPORT vxPliaSubModelCorDefs {
 public:
  // Search with the coarse steps only.
  static constexpr unsigned long eCoarseAlign = 1;
  // Search with the coarse steps, then refine with the fine steps.
  static constexpr unsigned long eFineAlign = 2;
};

template <class P>
class vx_SubModelCorTrainParamsView;
template <class P>
class vx_SubModelCorRunParamsView;

class PLIA_EXPORT vxPliaSubModelCorTrainParams : public vxPliaSubModelTrainParams {
 public:
  using StandardDOF = vxPliaSubModelParamsDefs::StandardDOF;

  // Coarse steps (5°, 0.05, 0.05, 0.05), fine steps (0.5°, 0.02, 0.02, 0.02), no zone allowed,
  // angle zone 0 ± 45°, uniform-scale zone 1 × (1 ± 0.2), coarse accuracy, grain limit 4.
  vxPliaSubModelCorTrainParams();
  vxPliaSubModelCorTrainParams(const vxPliaSubModelCorTrainParams&) = default;
  vxPliaSubModelCorTrainParams& operator=(const vxPliaSubModelCorTrainParams&) = default;
  ~vxPliaSubModelCorTrainParams() override = default;

  vxPtrHandle<vxPliaSubModelTrainParams> clone() const override;
  bool equal(const vxPliaSubModelTrainParams& o) const override;
  // Lines "accuracies =  \n" with the names of the set bits, "coarseGrainLimit =",
  // "zoneAllowed = \n", "zoneMaxRange = \n", "zoneNominal = \n", then the steps.
  std::string toDebugString() const override;

  // Bit set of vxPliaSubModelCorDefs values; 1 (coarse) or 2 (coarse then fine). 3 throws
  // NotImplemented (empty), any other value BadParams (empty).
  unsigned long accuracies() const { return accuracies_; }
  void accuracies(unsigned long a);
  // Sub-sampling limit of the coarse search: BadParams "granularity must be >= 1.0 and <= 25.5"
  // outside [1, 25.5].
  double coarseGrainLimit() const { return coarseGrainLimit_; }
  void coarseGrainLimit(double g);
  // The DOFs trained for searching (a set of eAngle, eUniformScale). A set with eXScale or
  // eYScale: NotImplemented; any other bit: "Unknown DOF".
  unsigned long zoneAllowed() const { return dofData_.getEnableFlags(); }
  void zoneAllowed(unsigned long flags);
  // Largest zone trained around the zone centre: the zone becomes (−r, +r) offsets from it
  // (degrees for eAngle, a factor offset for eUniformScale). "Unknown DOF", NotImplemented for
  // x/y scale, then BadParams "Illegal max zone range value(s)" for r < 0, r infinite, or for
  // eUniformScale r >= 1 or r >= the zone centre (the engine's zone, centre ± r, stays above 0).
  double zoneMaxRangeStandard(StandardDOF d) const;
  void zoneMaxRangeStandard(StandardDOF d, double r);

  // Equal grain limit, accuracies, steps and DOF table.
  bool operator==(const vxPliaSubModelCorTrainParams& o) const;
  bool operator!=(const vxPliaSubModelCorTrainParams& o) const { return !(*this == o); }

  // The private operations of this object (see vx_SubModelCorTrainParams).
  vx_SubModelCorTrainParamsView<vxPliaSubModelCorTrainParams> privData();
  vx_SubModelCorTrainParamsView<const vxPliaSubModelCorTrainParams> privData() const;

  // Level: version byte, the base level, DOF table, coarseGrainLimit (double), accuracies
  // (unsigned long), coarse steps, fine steps (each a vector: version byte 0, count as an
  // unsigned long, the doubles).
  void dispatchSerialize(vxArchive& ar) override;

 protected:
  // Coarse and fine step of d, fine <= coarse (equal allowed). "Unknown DOF" unless d is 1, 2,
  // 4 or 8; NotImplemented for x/y scale; InternalError (empty) when the step vectors do not
  // hold four entries; BadParams "Illegal step size(s): fine must be > 0.0 and < coarse" (also
  // for an infinite coarse step).
  void stepSizes(StandardDOF d, double coarse, double fine);
  double coarseStep(StandardDOF d) const;
  double fineStep(StandardDOF d) const;
  // Centre of the zone of d. "Unknown DOF", NotImplemented for x/y scale, BadParams "Illegal
  // range center value: center must be finite" for NaN or an infinity, then for eUniformScale
  // BadParams "Illegal range center value: center must be > 0.0" unless c > 0, and "Illegal max
  // zone range value(s)" unless c is above the maximum zone range.
  void zoneNominal(StandardDOF d, double c);
  double zoneNominal(StandardDOF d) const;
  const vx_DofData& dofData() const { return dofData_; }

 private:
  template <class P>
  friend class vx_SubModelCorTrainParamsView;

  // "Unknown DOF" unless d is a single DOF, NotImplemented for eXScale and eYScale.
  void checkSearchableDof_(StandardDOF d) const;
  std::size_t stepIndex_(StandardDOF d) const;

  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  std::vector<double> coarseSteps_;
  std::vector<double> fineSteps_;
  vx_DofData dofData_;
  unsigned long accuracies_ = vxPliaSubModelCorDefs::eCoarseAlign;
  double coarseGrainLimit_ = 4.0;
};

class PLIA_EXPORT vxPliaSubModelCorRunParams : public vxPliaSubModelRunParams {
 public:
  using StandardDOF = vxPliaSubModelParamsDefs::StandardDOF;
  using XYUncertaintyMode = vxPliaSubModelParamsDefs::XYUncertaintyMode;

  // The base defaults; no zone enabled, angle zone ± 45° with overlap 360, uniform-scale zone
  // 1 ± 0.2 with overlap 1.4; no translation uncertainty, elliptical; xyOverlap 0.5; partial
  // match (0, 0, 1, 1); neighbour accept threshold -2.
  vxPliaSubModelCorRunParams();
  vxPliaSubModelCorRunParams(const vxPliaSubModelCorRunParams&) = default;
  vxPliaSubModelCorRunParams& operator=(const vxPliaSubModelCorRunParams&) = default;
  ~vxPliaSubModelCorRunParams() override = default;

  vxPtrHandle<vxPliaSubModelRunParams> clone() const override;
  bool equal(const vxPliaSubModelRunParams& o) const override;
  // The base lines, then the uncertainty, overlap, partial match, neighbour threshold and zones.
  std::string toDebugString() const override;

  // How far, in client units, the sub-model may lie from its start position in x and y.
  // BadParams "Illegal x-translation uncertainty" for x < 0, then "Illegal y-translation
  // uncertainty" for y < 0.
  void xyUncertainty(double x, double y);
  double xUncertainty() const { return xUncertainty_; }
  double yUncertainty() const { return yUncertainty_; }
  // BadParams "Illegal xy-uncertainty mode" for a value other than eElliptical, eRectangular.
  XYUncertaintyMode xyUncertaintyMode() const { return xyUncertaintyMode_; }
  void xyUncertaintyMode(XYUncertaintyMode m);
  // Overlap fraction above which two candidates are the same; >= 0, else BadParams (empty).
  double xyOverlap() const { return xyOverlap_; }
  void xyOverlap(double v);
  // Partial-match region handed to the engine: BadParams (empty) for an origin with x > 0 or
  // y > 0, or a negative width or height; then BadParams kVxPatCorOverhangMessage when it grows
  // the image window by more than kVxPatCorMaxOverhang pixels on some side (x < −bound,
  // x + width − 1 > bound, and likewise in y).
  const vxPelRect& partialMatch() const { return partialMatch_; }
  void partialMatch(const vxPelRect& r);
  // DOFs searched at run time: "Unknown DOF" for bits outside the four DOFs, then
  // NotImplemented for eXScale or eYScale.
  unsigned long zoneEnable() const { return dofData_.getEnableFlags(); }
  void zoneEnable(unsigned long flags);
  // Run-time zone of d as offsets from its nominal (degrees; factor offsets for the scale).
  // "Unknown DOF", NotImplemented for x/y scale, then for eUniformScale BadParams "Illegal
  // relative zone value(s)" when low <= -1 or low > high; eAngle is stored as given (NaN and
  // infinities refused with the same message).
  void zoneRelStandard(StandardDOF d, double low, double high);
  double zoneLowRelStandard(StandardDOF d) const;
  double zoneHighRelStandard(StandardDOF d) const;
  // Overlap tolerance of d: degrees for eAngle (>= 0), a scale difference for eUniformScale
  // (>= 1). "Unknown DOF", NotImplemented, then BadParams "Illegal zoneOverlap value: must be
  // >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs".
  void zoneOverlapStandard(StandardDOF d, double v);
  double zoneOverlapStandard(StandardDOF d) const;

  // The base equality, then uncertainties, overlap, mode, partial match, neighbour threshold
  // and DOF table.
  bool operator==(const vxPliaSubModelCorRunParams& o) const;
  bool operator!=(const vxPliaSubModelCorRunParams& o) const { return !(*this == o); }

  vx_SubModelCorRunParamsView<vxPliaSubModelCorRunParams> privData();
  vx_SubModelCorRunParamsView<const vxPliaSubModelCorRunParams> privData() const;

  // Level: version byte, the base level, DOF table, xUncertainty, yUncertainty, xyOverlap
  // (double), partialMatch (four longs), neighbour accept threshold (double),
  // xyUncertaintyMode (unsigned long, read without validation).
  void dispatchSerialize(vxArchive& ar) override;

 protected:
  // Accept threshold the engine applies to neighbouring candidates; finite and <= 1, else
  // BadParams (empty).
  double neighborAcceptThreshold() const { return neighborAcceptThreshold_; }
  void neighborAcceptThreshold(double v);
  const vx_DofData& dofData() const { return dofData_; }
  // The DOF table for changing it in place (the sub-model tool widens the zones); announces the
  // change.
  vx_DofData& mutableDofData();

 private:
  template <class P>
  friend class vx_SubModelCorRunParamsView;

  void checkSearchableDof_(StandardDOF d) const;

  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  double neighborAcceptThreshold_ = -2.0;
  vx_DofData dofData_;
  double xUncertainty_ = 0.0;
  double yUncertainty_ = 0.0;
  double xyOverlap_ = 0.5;
  vxPelRect partialMatch_;
  XYUncertaintyMode xyUncertaintyMode_ = vxPliaSubModelParamsDefs::eElliptical;
};

// The correlation train parameters with their hidden operations public.
class PLIA_EXPORT vx_SubModelCorTrainParams : public vxPliaSubModelCorTrainParams {
 public:
  vx_SubModelCorTrainParams() = default;
  explicit vx_SubModelCorTrainParams(const vxPliaSubModelCorTrainParams& p)
      : vxPliaSubModelCorTrainParams(p) {}

  using vxPliaSubModelCorTrainParams::coarseStep;
  using vxPliaSubModelCorTrainParams::dofData;
  using vxPliaSubModelCorTrainParams::fineStep;
  using vxPliaSubModelCorTrainParams::stepSizes;
  using vxPliaSubModelCorTrainParams::zoneNominal;

  // A copy of this private class.
  vxPtrHandle<vxPliaSubModelTrainParams> clone() const override;
  // Level: version byte, then the public class's level.
  void dispatchSerialize(vxArchive& ar) override;

 private:
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;
};

// The correlation run parameters with their hidden operations public.
class PLIA_EXPORT vx_SubModelCorRunParams : public vxPliaSubModelCorRunParams {
 public:
  vx_SubModelCorRunParams() = default;
  explicit vx_SubModelCorRunParams(const vxPliaSubModelCorRunParams& p)
      : vxPliaSubModelCorRunParams(p) {}

  using vxPliaSubModelCorRunParams::dofData;
  using vxPliaSubModelCorRunParams::mutableDofData;
  using vxPliaSubModelCorRunParams::neighborAcceptThreshold;

  vxPtrHandle<vxPliaSubModelRunParams> clone() const override;
  // Level: version byte, then the public class's level.
  void dispatchSerialize(vxArchive& ar) override;

 private:
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;
};

// What privData() returns: the private operations of the object it refers to (which must outlive
// the view). A view of a const object (P const) offers only the reading operations.
template <class P>
class PLIA_EXPORT vx_SubModelCorTrainParamsView {
 public:
  using StandardDOF = vxPliaSubModelParamsDefs::StandardDOF;
  explicit vx_SubModelCorTrainParamsView(P& p) : p_(&p) {}
  void stepSizes(StandardDOF d, double coarse, double fine) const {
    p_->stepSizes(d, coarse, fine);
  }
  double coarseStep(StandardDOF d) const { return p_->coarseStep(d); }
  double fineStep(StandardDOF d) const { return p_->fineStep(d); }
  void zoneNominal(StandardDOF d, double c) const { p_->zoneNominal(d, c); }
  double zoneNominal(StandardDOF d) const { return p_->zoneNominal(d); }
  const vx_DofData& dofData() const { return p_->dofData(); }

 private:
  P* p_;
};

template <class P>
class PLIA_EXPORT vx_SubModelCorRunParamsView {
 public:
  explicit vx_SubModelCorRunParamsView(P& p) : p_(&p) {}
  double neighborAcceptThreshold() const { return p_->neighborAcceptThreshold(); }
  void neighborAcceptThreshold(double v) const { p_->neighborAcceptThreshold(v); }
  const vx_DofData& dofData() const { return p_->dofData(); }
  vx_DofData& mutableDofData() const { return p_->mutableDofData(); }

 private:
  P* p_;
};

// The correlation candidate. Its overlap and uncertainty tests (reached through
// vxPliaSubModelResultHelper) take vxPliaSubModelCorRunParams and, for the overlap, another
// vxPliaSubModelCorResult, else vxPliaAlignDefs::InternalError (empty).
//
// Overlap: with c1, c2 the sub-model's centre under each pose and (w1, h1), (w2, h2) the sizes of
// its enclosing rectangle under the linear form at (0, 0) of each pose ∘ originInverse,
// fx = 1 − 2·|c1.x − c2.x| / (w1 + w2) and fy likewise, each clamped at 0. Overlapping when
// fx·fy > xyOverlap, the rotation difference (folded into [0, 180]) is <= the eAngle overlap
// and the uniform-scale difference is <= the eUniformScale overlap.
// Uncertainty: arrangementFromSubModel must place (0, 0) within the x/y uncertainty + 4 of the
// start pose, and relative to the start pose turn within the eAngle zone ± 2° (±2° when the zone
// is off), scale within the eUniformScale zone ± 0.01 (1 ± 0.01 when off), and keep x and y
// scale within 1 ± 0.01 of the uniform scale.
class PLIA_EXPORT vxPliaSubModelCorResult : public vxPliaSubModelResult {
 public:
  vxPliaSubModelCorResult() = default;
  vxPliaSubModelCorResult(const vxPliaSubModelCorResult&) = default;
  vxPliaSubModelCorResult& operator=(const vxPliaSubModelCorResult&) = default;
  ~vxPliaSubModelCorResult() override = default;

  vxPtrHandle<vxPliaSubModelResult> clone() const override;
  // Level: version byte, then the base result level.
  void dispatchSerialize(vxArchive& ar) override;

 private:
  bool isOverlapping(const vxPliaSubModel& subModel, const vxPliaSubModelResult& other,
                     const vxPliaSubModelRunParams& params) const override;
  bool isWithinDofUncertainty(const vxPliaSubModel& subModel, const vx2XformBase& startPose,
                              const vxPliaSubModelRunParams& params) const override;

  static vxPersistent* make();
  static const vx_Instantiator sExemplar;
};

inline vx_SubModelCorTrainParamsView<vxPliaSubModelCorTrainParams>
vxPliaSubModelCorTrainParams::privData() {
  return vx_SubModelCorTrainParamsView<vxPliaSubModelCorTrainParams>(*this);
}

inline vx_SubModelCorTrainParamsView<const vxPliaSubModelCorTrainParams>
vxPliaSubModelCorTrainParams::privData() const {
  return vx_SubModelCorTrainParamsView<const vxPliaSubModelCorTrainParams>(*this);
}

inline vx_SubModelCorRunParamsView<vxPliaSubModelCorRunParams>
vxPliaSubModelCorRunParams::privData() {
  return vx_SubModelCorRunParamsView<vxPliaSubModelCorRunParams>(*this);
}

inline vx_SubModelCorRunParamsView<const vxPliaSubModelCorRunParams>
vxPliaSubModelCorRunParams::privData() const {
  return vx_SubModelCorRunParamsView<const vxPliaSubModelCorRunParams>(*this);
}

#endif  // PLIA_VXPLIASUBMODELCORPARAMS_H
