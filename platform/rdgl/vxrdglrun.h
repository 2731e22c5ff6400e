// Run parameters and results of the geometric engine (vxRdglAlignPattern::run).
//
// Measures of a match, each in [0, 1], computed at the final pose from the sub-pixel edges of
// the run image (gradient magnitude >= contrastThreshold):
// - A model edge point is matched when a run-image edge lies within the match distance of its
//   posed position (the finest grain, at least 1 pixel, plus the pattern's elasticity up to
//   kVxRdglMaxElasticity) with a gradient direction whose cosine to the model's is at least
//   kVxRdglMatchMinCos (or to its opposite when the pattern ignores polarity). Model points that
//   fall outside the image or on masked-out pixels are left out.
// - coverage = matched model weight / total weight of the model points left in.
// - clutter = run-image edge points near the posed model (within kVxRdglClutterBand match
//   distances of a model point) that no model point explains, per model point, capped at 1. It
//   is high when the match sits on texture or on a different shape with extra edges.
// - score = coverage × (1 − clutter) when scoreUsingClutter, else coverage.
// - fitError = RMS distance, pixels, of the matched model points to their edges along the
//   model normals; contrast = mean gradient magnitude (grey levels per pixel) of the matched
//   run-image edges.
#ifndef PLIA_RDGL_VXRDGLRUN_H
#define PLIA_RDGL_VXRDGLRUN_H

#include <vector>

#include "display/vxgraphics.h"
#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxxform.h"
#include "rdgl/vxbrisel.h"
#include "rdgl/vxrdgldefs.h"

// Direction agreement of a matched edge: cosine at least kVxRdglMatchMinCos (about 37°).
constexpr double kVxRdglMatchMinCos = 0.8;
// Clutter is counted within kVxRdglClutterBand match distances of the posed model.
constexpr double kVxRdglClutterBand = 2.0;
// Reported DOF values lie within their ranges up to kVxRdglRangeTolerance (value units): the
// grid of a factor DOF is built by exponentials and may end a rounding error beyond its range.
constexpr double kVxRdglRangeTolerance = 1e-9;
// A pattern's elasticity widens the match distance by at most kVxRdglMaxElasticity pattern
// pixels: larger elasticities act as this one.
constexpr double kVxRdglMaxElasticity = 64.0;
// A translation bound (vxRdglAlignRunParams::translationBound) holds up to
// kVxRdglTranslationTolerance run client units, as the refinement's numerical tolerance.
constexpr double kVxRdglTranslationTolerance = 0.005;

// Where a run's poses may put one point of the train client frame: `point` must land, in run
// client coordinates, in the box of half-sizes `halfSize` about `centre`, or with `elliptical`
// in the ellipse inscribed in that box.
struct PLIA_EXPORT vxRdglTranslationBound {
  vxVector<2> point;
  vxVector<2> centre;
  vxVector<2> halfSize;
  bool elliptical = false;
  // True when `p` (run client coordinates) lies in the bound grown by `slack` on every side.
  bool holds(const vxVector<2>& p, double slack) const;
};

// Base of geometric run parameters.
class PLIA_EXPORT vx_RdglRunParams {
 public:
  virtual ~vx_RdglRunParams() = default;
};

class PLIA_EXPORT vxRdglAlignRunParams : public vx_RdglRunParams {
 public:
  // Setters throw vxRdglAlignDefs::BadParams for a value outside the stated range (NaN
  // included) and then leave the parameters unchanged.
  //
  // 1: coarse search and pyramid tracking only; 2: then least-squares refinement of the pose
  // against sub-pixel edges.
  int algorithm() const { return algorithm_; }
  void algorithm(int a);
  // Results scoring below are dropped; in [0, 1]. Default 0.5.
  double acceptThreshold() const { return acceptThreshold_; }
  void acceptThreshold(double t);
  // Weakest run-image edge used, grey levels per pixel, >= 0. Default 10.
  double contrastThreshold() const { return contrastThreshold_; }
  void contrastThreshold(double c);
  // Score = coverage × (1 − clutter) when true (default), coverage alone when false.
  bool scoreUsingClutter() const { return scoreUsingClutter_; }
  void scoreUsingClutter(bool v) { scoreUsingClutter_ = v; }
  // Most results returned, >= 1. Default 1.
  long numToFind() const { return numToFind_; }
  void numToFind(long n);
  // Two results whose match regions overlap by more than this fraction of the smaller one's
  // area are the same: the lower score is dropped. In [0, 1]. Default 0.8.
  double xyOverlap() const { return xyOverlap_; }
  void xyOverlap(double f);
  // Keep the matched and missing edge points of each result, for drawMatch. Default false.
  bool saveMatchInfo() const { return saveMatchInfo_; }
  void saveMatchInfo(bool v) { saveMatchInfo_ = v; }
  // The DOFs to search, in chain order, with their ranges; a vxBriselStartPose as the last entry
  // gives the start pose (train client coordinates to run client coordinates; only its linear
  // part is used, the position is searched over the whole image). An empty list searches
  // translation only, from the identity.
  const vxBriselDOFList& dofList() const { return dofs_; }
  void customizeDOFs(const vxBriselDOFList& list) { dofs_ = list; }
  // Bounds the translation of the searched poses (vxRdglTranslationBound): a match whose pose
  // puts the bound's point outside the bound by more than kVxRdglTranslationTolerance is not
  // returned, and coarse candidates that cannot lie within it do not take the places of those
  // that can. Throws BadParams unless point and centre are finite and the half-sizes >= 0
  // (infinity allowed). Default: no bound, every placement in the image window.
  const vxRdglTranslationBound* translationBound() const { return bounded_ ? &bound_ : nullptr; }
  void translationBound(const vxRdglTranslationBound& b);
  void clearTranslationBound() { bounded_ = false; }

 private:
  int algorithm_ = 1;
  double acceptThreshold_ = 0.5;
  double contrastThreshold_ = 10.0;
  bool scoreUsingClutter_ = true;
  long numToFind_ = 1;
  double xyOverlap_ = 0.8;
  bool saveMatchInfo_ = false;
  vxBriselDOFList dofs_;
  bool bounded_ = false;
  vxRdglTranslationBound bound_;
};

// One match.
class PLIA_EXPORT vxRdglAlignResult {
 public:
  // Maps train client coordinates (see vxRdglAlignPattern::trainClientFromPattern) to the run
  // image's client coordinates.
  const vxXform<2>& pose() const { return pose_; }
  float score() const { return score_; }
  float contrast() const { return contrast_; }
  float fitError() const { return fitError_; }
  float coverage() const { return coverage_; }
  float clutter() const { return clutter_; }
  // score >= the run's accept threshold.
  bool accepted() const { return accepted_; }
  // Pixels of the run image the match covers (enclosing the match region).
  const vxPelRect& pixelRect() const { return pixelRect_; }
  // Element 0 is reserved (0); element k + 1 is the value of DOF list entry k (degrees for
  // angles and skew, factors for scales); a start pose entry gets 0. A value lies within its
  // entry's range, both ends included, up to kVxRdglRangeTolerance; an angle searched over a
  // whole turn lies in [low, low + 360).
  const std::vector<double>& dofValues() const { return dofValues_; }
  // The trained region under the pose, run client coordinates.
  const vxAffineRectangle& matchRegion() const { return matchRegion_; }
  // With saveMatchInfo: posed model edge points, run client coordinates.
  const std::vector<vxVector<2>>& matchedPoints() const { return matched_; }
  const std::vector<vxVector<2>>& missingPoints() const { return missing_; }
  // Appends the match: the region outline (cyan), matched points (green), missing points (red).
  void drawMatch(vxGraphicList& list) const;

 private:
  friend class vxRdglAlignResultHelper;
  vxXform<2> pose_;
  float score_ = 0, contrast_ = 0, fitError_ = 0, coverage_ = 0, clutter_ = 0;
  bool accepted_ = false;
  vxPelRect pixelRect_;
  std::vector<double> dofValues_;
  vxAffineRectangle matchRegion_;
  std::vector<vxVector<2>> matched_, missing_;
};

class PLIA_EXPORT vxRdglAlignResultSet {
 public:
  long numFound() const { return static_cast<long>(results_.size()); }
  // Best first.
  const std::vector<vxRdglAlignResult>& results() const { return results_; }
  // Result i; throws vxRdglAlignDefs::BadParams unless 0 <= i < numFound().
  const vxRdglAlignResult& operator[](long i) const;
  void clear() { results_.clear(); }

 private:
  friend class vxRdglAlignPattern;
  std::vector<vxRdglAlignResult> results_;
};

#endif  // PLIA_RDGL_VXRDGLRUN_H
