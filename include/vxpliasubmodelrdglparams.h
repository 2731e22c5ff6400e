// Geometric (Ridgel) sub-model parameters and result. The geometric engine searches every DOF
// of an engine DOF list (vxBriselDOFList); the run parameters' DOF mode selects the list:
// - eStandard: YScale, XScale, Scale, Angle (zone bits eAngle 1, eUniformScale 2, eXScale 4,
//   eYScale 8);
// - eAdvanced: AspectLinear, Skew, ScaleLinear, Angle (eRotation 1, eScale 2, eSkew 4,
//   eAspect 8);
// - eCustom (vx_SubModelRdglRunParams only): a copy of a caller's list.
// Zone bit i addresses entry i of the DOF table, which runs in reverse list order: bit 1 << i is
// list entry size − 1 − i (so the angle, last in both built-in lists, is bit 1).
//
// "Unknown DOF" below is vxPliaAlignDefs::BadParams with that text, for a code the DOF table
// refuses (one bit of its DOFs for a single DOF, a subset for a set); an operation of another
// DOF mode throws vxPliaAlignDefs::WrongDOFMode (empty message). Setters validate in the order
// listed, refuse NaN with their own message and leave the object unchanged when they throw.
// A setter refuses every value that training or running the geometric engine with it would
// refuse (infinite elasticities, thresholds and zones), with its own message, so that a
// parameter object that was accepted, or read from an archive, can always be used.
#ifndef PLIA_VXPLIASUBMODELRDGLPARAMS_H
#define PLIA_VXPLIASUBMODELRDGLPARAMS_H

#include <optional>
#include <string>
#include <vector>

#include "display/vxgraphics.h"
#include "foundation/vxexport.h"
#include "rdgl/vxbrisel.h"
#include "vx_dofdata.h"
#include "vxpliasubmodelparams.h"

class PLIA_EXPORT vxPliaSubModelRdglDefs {
 public:
  // eBrisel: the engine's fast coarse search only; eRidgel: the full geometric search.
  enum Algorithm : long { eBrisel = 1, eRidgel = 2 };
  // Which DOFs exist (see the top of this file).
  enum DOFMode : long { eStandard = 1, eAdvanced = 2, eCustom = 3 };
};

class PLIA_EXPORT vxPliaSubModelRdglTrainParams : public vxPliaSubModelTrainParams {
 public:
  // Polarity kept, automatic grain limits, elasticity 0, grain limits 4 and 1, algorithms 1,
  // no customisation.
  vxPliaSubModelRdglTrainParams() = default;
  vxPliaSubModelRdglTrainParams(const vxPliaSubModelRdglTrainParams&) = default;
  vxPliaSubModelRdglTrainParams& operator=(const vxPliaSubModelRdglTrainParams&) = default;
  ~vxPliaSubModelRdglTrainParams() override = default;

  vxPtrHandle<vxPliaSubModelTrainParams> clone() const override;
  bool equal(const vxPliaSubModelTrainParams& o) const override;
  std::string toDebugString() const override;

  // Bit set of Algorithm values to train: 1, 2 or 3, else BadParams (empty).
  unsigned long algorithms() const { return algorithms_; }
  void algorithms(unsigned long a);
  // Engine elasticity, client units: BadParams "Illegal elasticity value: must be >= 0" for
  // e < 0, NaN or infinity.
  double elasticity() const { return elasticity_; }
  void elasticity(double e);
  // Coarsest and finest sub-sampling of the engine: BadParams "Illegal grainLimits value(s):
  // must be >= 1.0 and <= 25.5, also fine must be <= coarse" unless both lie in [1, 25.5] and
  // fine <= coarse. Set and read as float, held and archived as double: every float is stored
  // exactly, and an archive's double is kept as read (validated by the same rule, not rounded),
  // so that the object read equals the one written; the getters round to float.
  void grainLimits(float coarse, float fine);
  float coarseGrainLimit() const { return static_cast<float>(coarseGrainLimit_); }
  float fineGrainLimit() const { return static_cast<float>(fineGrainLimit_); }
  // Train the pattern to match either contrast polarity.
  bool ignorePolarity() const { return ignorePolarity_; }
  void ignorePolarity(bool v);
  // Let the engine choose the grain limits.
  bool autoSelectGrainLimits() const { return autoSelectGrainLimits_; }
  void autoSelectGrainLimits(bool v);
  // Engine customisation text, passed to the engine unchanged.
  const std::string& customizeString() const { return customize_; }
  void customize(const std::string& s);
  // The whole content of the file at `path` becomes the customisation text. A file that cannot
  // be opened or read throws vxPliaAlignDefs::BadParams naming the path.
  void customizeFromFile(const std::string& path);

  // Equal flags, elasticity, grain limits, customisation text and algorithms.
  bool operator==(const vxPliaSubModelRdglTrainParams& o) const;
  bool operator!=(const vxPliaSubModelRdglTrainParams& o) const { return !(*this == o); }

  // Level: version byte, the base level, algorithms (unsigned long), ignorePolarity (bool),
  // elasticity (double), autoSelectGrainLimits (bool), coarse and fine grain limit (double),
  // customisation text.
  void dispatchSerialize(vxArchive& ar) override;

 private:
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  bool ignorePolarity_ = false;
  bool autoSelectGrainLimits_ = true;
  double elasticity_ = 0.0;
  double coarseGrainLimit_ = 4.0;
  double fineGrainLimit_ = 1.0;
  unsigned long algorithms_ = 1;
  std::string customize_;
};

template <class P>
class vx_SubModelRdglRunParamsView;

class PLIA_EXPORT vxPliaSubModelRdglRunParams : public vxPliaSubModelRunParams {
 public:
  using StandardDOF = vxPliaSubModelParamsDefs::StandardDOF;
  using AdvancedDOF = vxPliaSubModelParamsDefs::AdvancedDOF;
  using XYUncertaintyMode = vxPliaSubModelParamsDefs::XYUncertaintyMode;
  using Algorithm = vxPliaSubModelRdglDefs::Algorithm;
  using DOFMode = vxPliaSubModelRdglDefs::DOFMode;

  // The base defaults; contrast threshold 10, no translation uncertainty (elliptical), xyOverlap
  // 0.8, clutter scoring on, match information off, eBrisel, standard DOF mode with every zone
  // disabled: angle 0 ± 45° (overlap 360), scales 1 × (1 ± 0.2) (overlap 1.4).
  vxPliaSubModelRdglRunParams();
  vxPliaSubModelRdglRunParams(const vxPliaSubModelRdglRunParams&) = default;
  vxPliaSubModelRdglRunParams& operator=(const vxPliaSubModelRdglRunParams&) = default;
  ~vxPliaSubModelRdglRunParams() override = default;

  vxPtrHandle<vxPliaSubModelRunParams> clone() const override;
  bool equal(const vxPliaSubModelRunParams& o) const override;
  // The base lines, then every field; enumerations by their qualified names.
  std::string toDebugString() const override;

  // eBrisel or eRidgel, else BadParams (empty).
  Algorithm algorithm() const { return algorithm_; }
  void algorithm(Algorithm a);
  // Weakest edge the engine uses: BadParams "Illegal contrastThreshold value: must be >= 0.0"
  // (also for NaN and infinity).
  double contrastThreshold() const { return contrastThreshold_; }
  void contrastThreshold(double t);
  // BadParams "Illegal x-translation uncertainty" for x < 0, then "Illegal y-translation
  // uncertainty" for y < 0.
  void xyUncertainty(double x, double y);
  double xUncertainty() const { return xUncertainty_; }
  double yUncertainty() const { return yUncertainty_; }
  // BadParams "Illegal xy-uncertainty mode" for a value other than eElliptical, eRectangular.
  XYUncertaintyMode xyUncertaintyMode() const { return xyUncertaintyMode_; }
  void xyUncertaintyMode(XYUncertaintyMode m);
  // Overlap fraction above which two candidates are the same: BadParams "Illegal xyOverlap
  // value: must be >= 0.0 and <= 1.0" outside [0, 1].
  double xyOverlap() const { return xyOverlap_; }
  void xyOverlap(double v);
  // The engine's score accounts for clutter.
  bool scoreUsingClutter() const { return scoreUsingClutter_; }
  void scoreUsingClutter(bool v);
  // The engine keeps the match details, for drawing the match.
  bool saveMatchInfo() const { return saveMatchInfo_; }
  void saveMatchInfo(bool v);

  // eStandard or eAdvanced, else BadParams (empty). A new mode replaces the DOF list and DOF
  // table by the mode's initial ones (every zone disabled); the current mode changes nothing.
  DOFMode dofMode() const { return dofMode_; }
  void dofMode(DOFMode m);
  // DOFs searched: BadParams "Custom DOF list has not been initialized" in custom mode before
  // a list is given, then "Unknown DOF".
  unsigned long zoneEnable() const;
  void zoneEnable(unsigned long flags);

  // Standard mode. Zones are offsets from the nominal (degrees for eAngle, factor offsets for
  // the scales). WrongDOFMode, "Unknown DOF", then BadParams "Illegal relative zone value(s)"
  // for a value that is not finite, and for a scale when low <= -1 or low > high; eAngle is
  // otherwise stored as given.
  void zoneRelStandard(StandardDOF d, double low, double high);
  double zoneLowRelStandard(StandardDOF d) const;
  double zoneHighRelStandard(StandardDOF d) const;
  // Overlap tolerance of d, also given to the DOF list's entry (whose tolerance() the results'
  // overlap test reads). WrongDOFMode, "Unknown DOF", then BadParams "Illegal zoneOverlap
  // value: must be >= 0.0 for angle DOF; must be >= 1.0 for scale DOFs" (also for values a
  // float cannot hold).
  void zoneOverlapStandard(StandardDOF d, double v);
  double zoneOverlapStandard(StandardDOF d) const;

  // Advanced mode, as the standard operations: eScale and eAspect take the scale test, eRotation
  // and eSkew (degrees) are stored as given; overlaps: BadParams "Illegal zoneOverlap value:
  // must be >= 0.0 for angle and skew DOF; must be >= 1.0 for scale and aspect DOF".
  void zoneRelAdvanced(AdvancedDOF d, double low, double high);
  double zoneLowRelAdvanced(AdvancedDOF d) const;
  double zoneHighRelAdvanced(AdvancedDOF d) const;
  void zoneOverlapAdvanced(AdvancedDOF d, double v);
  double zoneOverlapAdvanced(AdvancedDOF d) const;

  // The base equality, then DOF table, contrast threshold, uncertainties, mode, overlap,
  // clutter scoring, algorithm, DOF mode, match information and DOF list.
  bool operator==(const vxPliaSubModelRdglRunParams& o) const;
  bool operator!=(const vxPliaSubModelRdglRunParams& o) const { return !(*this == o); }

  vx_SubModelRdglRunParamsView<vxPliaSubModelRdglRunParams> privData();
  vx_SubModelRdglRunParamsView<const vxPliaSubModelRdglRunParams> privData() const;

  // Level: version byte, the base level, DOF table (an empty table when there is none), DOF
  // list, dofMode (unsigned long), contrastThreshold, xUncertainty, yUncertainty (double),
  // algorithm (unsigned long), xyOverlap (double), scoreUsingClutter (bool), xyUncertaintyMode
  // (unsigned long), saveMatchInfo (bool). Reading replaces the DOF list and table; enumerations
  // are read without validation.
  void dispatchSerialize(vxArchive& ar) override;

 protected:
  // As dofMode(m), and eCustom too: a new custom mode has no DOF list or table until
  // customDofList.
  void dofModeAny(DOFMode m);
  // Custom mode only (WrongDOFMode): an empty list throws InternalError (empty). Copies the list,
  // builds one disabled table entry per list entry at the DOF's identity value (0 for angles,
  // 1 for factors), additive, overlap 1, and writes the table into the list.
  void customDofList(const vxBriselDOFList& list);
  // Custom mode: absolute zone of the DOF with table bit `bit`. WrongDOFMode, "Custom DOF list
  // has not been initialized", "Unknown DOF"; a value that is not finite throws BadParams
  // (empty).
  void zone(unsigned long bit, double low, double high);
  double zoneLow(unsigned long bit) const;
  double zoneHigh(unsigned long bit) const;
  // Custom mode: the overlap handed to the engine with the DOF (>= 0, finite as a float, else
  // BadParams, empty). Mode and DOF tests as zone().
  void zoneOverlapCustom(unsigned long bit, double v);
  double zoneOverlapCustom(unsigned long bit) const;
  // The DOF table, or null in custom mode before a list is given.
  const vx_DofData* dofData() const { return dofData_ ? &*dofData_ : nullptr; }
  // The same for changing it in place (the sub-model tool widens the zones); announces the
  // change.
  vx_DofData* mutableDofData();
  const vxBriselDOFList& dofList() const { return dofList_; }

 private:
  template <class P>
  friend class vx_SubModelRdglRunParamsView;

  // WrongDOFMode unless the DOF mode is m.
  void requireMode_(DOFMode m) const;
  // The table, or "Custom DOF list has not been initialized".
  const vx_DofData& table_() const;
  // requireMode_(m), table_(), then "Unknown DOF" unless d is one of its DOFs.
  const vx_DofData& checkedDof_(DOFMode m, unsigned long d) const;
  void setZoneRel_(DOFMode m, unsigned long d, double low, double high);
  void setZoneOverlap_(DOFMode m, unsigned long d, double v, const char* message);
  // Gives every DOF of the list its table entry's overlap, which the overlap test of the results
  // reads through the DOF's tolerance().
  void syncOverlaps_();
  // Replaces list and table by the initial ones of mode m (none for eCustom).
  void build_(DOFMode m);

  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  double contrastThreshold_ = 10.0;
  double xUncertainty_ = 0.0;
  double yUncertainty_ = 0.0;
  double xyOverlap_ = 0.8;
  bool scoreUsingClutter_ = true;
  bool saveMatchInfo_ = false;
  Algorithm algorithm_ = vxPliaSubModelRdglDefs::eBrisel;
  XYUncertaintyMode xyUncertaintyMode_ = vxPliaSubModelParamsDefs::eElliptical;
  vxBriselDOFList dofList_;
  std::optional<vx_DofData> dofData_;
  DOFMode dofMode_ = vxPliaSubModelRdglDefs::eStandard;
};

// The geometric run parameters with the custom DOF mode and the hidden fields public.
class PLIA_EXPORT vx_SubModelRdglRunParams : public vxPliaSubModelRdglRunParams {
 public:
  vx_SubModelRdglRunParams() = default;
  explicit vx_SubModelRdglRunParams(const vxPliaSubModelRdglRunParams& p)
      : vxPliaSubModelRdglRunParams(p) {}

  using vxPliaSubModelRdglRunParams::dofMode;
  // Accepts eCustom as well (see dofModeAny).
  void dofMode(DOFMode m) { dofModeAny(m); }
  using vxPliaSubModelRdglRunParams::customDofList;
  using vxPliaSubModelRdglRunParams::dofData;
  using vxPliaSubModelRdglRunParams::dofList;
  using vxPliaSubModelRdglRunParams::mutableDofData;
  using vxPliaSubModelRdglRunParams::zone;
  using vxPliaSubModelRdglRunParams::zoneHigh;
  using vxPliaSubModelRdglRunParams::zoneLow;
  using vxPliaSubModelRdglRunParams::zoneOverlapCustom;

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
class PLIA_EXPORT vx_SubModelRdglRunParamsView {
 public:
  using DOFMode = vxPliaSubModelRdglDefs::DOFMode;
  explicit vx_SubModelRdglRunParamsView(P& p) : p_(&p) {}
  DOFMode dofMode() const { return p_->dofMode(); }
  void dofMode(DOFMode m) const { p_->dofModeAny(m); }
  void customDofList(const vxBriselDOFList& list) const { p_->customDofList(list); }
  void zone(unsigned long bit, double low, double high) const { p_->zone(bit, low, high); }
  double zoneLow(unsigned long bit) const { return p_->zoneLow(bit); }
  double zoneHigh(unsigned long bit) const { return p_->zoneHigh(bit); }
  void zoneOverlapCustom(unsigned long bit, double v) const { p_->zoneOverlapCustom(bit, v); }
  double zoneOverlapCustom(unsigned long bit) const { return p_->zoneOverlapCustom(bit); }
  const vx_DofData* dofData() const { return p_->dofData(); }
  vx_DofData* mutableDofData() const { return p_->mutableDofData(); }
  const vxBriselDOFList& dofList() const { return p_->dofList(); }

 private:
  P* p_;
};

// The geometric candidate: the base result plus the engine's measures, the candidate's value of
// every entry of the run DOF list and, when the run saved match information, the match graphics.
//
// Its overlap and uncertainty tests (reached through vxPliaSubModelResultHelper) take
// vxPliaSubModelRdglRunParams and, for the overlap, another vxPliaSubModelRdglResult, else
// vxPliaAlignDefs::InternalError (empty).
// Overlap: never for a blank sub-model; else the position test of the correlation result
// (fx·fy > xyOverlap, see vxpliasubmodelcorparams.h) and, for every entry k of the run DOF
// list, |value k − other's value k| (the distance around the circle, vfAngleDistance, when the
// entry is circular) within the entry's tolerance(). Results whose value lists are shorter than the
// DOF list throw InternalError (empty). Uncertainty: arrangementFromSubModel must place (0, 0)
// within the x/y uncertainty + 4 of the start pose, and each value of arrPoseToDofValue lie within
// its enabled zone widened by a tolerance, or within that tolerance of the identity when the zone
// is off. Tolerances: standard (2°, 0.05, 0.05, 0.05), advanced (2°, 0.05, 1°, 0.05); custom mode
// throws NotImplemented (empty).
class PLIA_EXPORT vxPliaSubModelRdglResult : public vxPliaSubModelResult {
 public:
  using DOFMode = vxPliaSubModelRdglDefs::DOFMode;

  vxPliaSubModelRdglResult() = default;
  vxPliaSubModelRdglResult(const vxPliaSubModelRdglResult&) = default;
  vxPliaSubModelRdglResult& operator=(const vxPliaSubModelRdglResult&) = default;
  ~vxPliaSubModelRdglResult() override = default;

  vxPtrHandle<vxPliaSubModelResult> clone() const override;

  // The engine's measures of the candidate; initially 0.
  double contrast() const { return contrast_; }
  double fitError() const { return fitError_; }
  double coverage() const { return coverage_; }
  double clutter() const { return clutter_; }
  // The candidate's value of each entry of the run DOF list, in list order.
  const std::vector<double>& dofValues() const { return dofValues_; }

  // Appends the match graphics the candidate holds (the engine's, in run-image client
  // coordinates); appends nothing when the run kept no match information. The graphics are not
  // archived.
  void drawMatch(vxGraphicList& list) const;

  // The base text, then "contrast = ", "fitError = ", "coverage = ", "clutter = ",
  // "dofValues = ".
  std::string toDebugString() const override;

  // Level: version byte, the base result level, contrast, fitError, coverage, clutter (double),
  // the DOF values as a vector (a version byte 0, the count as an unsigned long, the doubles).
  void dispatchSerialize(vxArchive& ar) override;

 private:
  friend class vxPliaSubModelRdglResultHelper;

  bool isOverlapping(const vxPliaSubModel& subModel, const vxPliaSubModelResult& other,
                     const vxPliaSubModelRunParams& params) const override;
  bool isWithinDofUncertainty(const vxPliaSubModel& subModel, const vx2XformBase& startPose,
                              const vxPliaSubModelRunParams& params) const override;
  // DOF values of M, the linear form at (0, 0) of arrangementFromSubModel ∘ startPose⁻¹:
  // standard (rotation°, scale, xScale / scale, yScale / scale), advanced (rotation°, scale,
  // shear°, aspect); custom NotImplemented (empty); any other mode no values.
  std::vector<double> arrPoseToDofValue(DOFMode m, const vx2XformBase& startPose) const;

  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  double contrast_ = 0.0;
  double fitError_ = 0.0;
  double coverage_ = 0.0;
  double clutter_ = 0.0;
  std::vector<double> dofValues_;
  vxGraphicList matchGraphics_;
};

// Internal access to geometric results for the sub-model tool and the pattern results.
class PLIA_EXPORT vxPliaSubModelRdglResultHelper {
 public:
  static void measures(vxPliaSubModelRdglResult& r, double contrast, double fitError,
                       double coverage, double clutter);
  static void dofValues(vxPliaSubModelRdglResult& r, std::vector<double> values);
  static void matchGraphics(vxPliaSubModelRdglResult& r, const vxGraphicList& graphics);
  static std::vector<double> arrPoseToDofValue(const vxPliaSubModelRdglResult& r,
                                               vxPliaSubModelRdglDefs::DOFMode m,
                                               const vx2XformBase& startPose);
};

inline vx_SubModelRdglRunParamsView<vxPliaSubModelRdglRunParams>
vxPliaSubModelRdglRunParams::privData() {
  return vx_SubModelRdglRunParamsView<vxPliaSubModelRdglRunParams>(*this);
}

inline vx_SubModelRdglRunParamsView<const vxPliaSubModelRdglRunParams>
vxPliaSubModelRdglRunParams::privData() const {
  return vx_SubModelRdglRunParamsView<const vxPliaSubModelRdglRunParams>(*this);
}

#endif  // PLIA_VXPLIASUBMODELRDGLPARAMS_H
