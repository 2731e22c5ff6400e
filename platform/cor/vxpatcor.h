// The correlation search engine: a template trained from an 8-bit image (optionally masked) and
// found in run-time images by normalized cross-correlation over translation, rotation and
// uniform scale, to a fraction of a pixel and of a degree.
//
// Score. For a pose, every template pixel k of the template's support (the mask pixels that
// vfMaskCares accepts, or the whole template without a mask) has its centre mapped into the
// run-time image, where the image is sampled bilinearly. The pixels that take part (below) give the
// zero-mean normalized cross-correlation (Pearson's coefficient)
//     r = Σ (t_k − t̄)(i_k − ī) / sqrt(Σ (t_k − t̄)² · Σ (i_k − ī)²),
// t_k the template's grey level, i_k the sampled image value, means over the same pixels. The
// score is max(r, 0): 1 for a perfect match, unchanged when the image's grey levels change by
// any gain > 0 and offset. When the template or the sampled image values have a variance below
// kCorFlatVariance (cor/corimage.h; a flat template or a flat image region), or fewer than half
// of the template's pixels take part, the score is 0.
// A template pixel takes part when its centre falls in the window's pixel area (its pixels as
// unit squares about their centres; samples within half a pixel of the outer centres read the
// edge pixels) and, with a run-time mask, every pixel its bilinear sample reads with a non-zero
// weight is valid there (mask value not 0). Without partial matching (partialMatch below) a
// pose whose template pixel centres do not all fall in the pixel area is no match.
//
// Frames. The template's client frame is that of the training image (its client-from-image
// transform). The model's origin O maps the model frame to that client frame; result poses map
// the model frame to the run-time image's client frame, honouring both images' client
// transforms (non-linear client transforms are linearised at their window's centre).
//
// Degrees of freedom (DOF code 1 angle, 2 uniform scale). A pose is searched as
//     R(p) = S(0) + d + s·Rot(θ)·L·p,
// with S the start pose, L its linear part, θ the angle (degrees, turning +x towards +y) and s
// the uniform scale, both absolute DOF values, and d the translation, in run-time client units.
// The trained nominal values θn and sn are used for a DOF that a run does not enable; an enabled
// DOF ranges over [nominal + low, nominal + high] (run zoneRel). Rotation and scale act in the
// run-time image's client frame; when that frame is not a similarity of its pixels they act in
// its pixel frame instead.
//
// Algorithms: see the tuning constants below.
//
// Threads: a trained model is immutable during run(); several threads may run one model at
// once. Copies share the trained data, so copying a trained model is cheap.
#ifndef PLIA_COR_VXPATCOR_H
#define PLIA_COR_VXPATCOR_H

#include <memory>
#include <string>
#include <vector>

#include "foundation/vxexcept.h"
#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vximage.h"
#include "foundation/vxxform.h"

class vxDiagObject;
struct vx_CorTrained;

// Algorithms. 1 (coarse): an exhaustive correlation at the coarse grain over the translation
// window and the angle/scale grid; the best
//     max(kVxPatCorCoarseCandidatesMin, kVxPatCorCoarseCandidatesPerResult · numToFind)
// peaks (the same match seen at neighbouring grid nodes counted once) are refined down the
// pyramid, in position and in the enabled DOFs, by least-squares alignment (an
// inverse-compositional Lucas–Kanade iteration with the grey-level gain and offset projected
// out, over the template less its outermost ring of pixels, whose samples reach beyond the
// template), keeping the best
//     max(kVxPatCorLevelCandidatesMin, kVxPatCorLevelCandidatesPerResult · numToFind)
// on each sub-sampled level, and stopping at grain 2; the score is then measured at full
// resolution. 2 (coarse then fine): the refinement continues at full resolution until its
// updates fall below kVxPatCorFineToleranceFraction of the fine steps (and
// kVxPatCorFullTolerance pixel). With a coarse grain of 1 both algorithms refine at full
// resolution. The products saturate: a numToFind near LONG_MAX keeps every candidate.
// Pre-screen: when training finds, on the template itself, a coarser grain at which a match that
// reaches the accept threshold still passes the coarse grid's threshold wherever it falls
// between the grid's nodes (cor/cortemplate.h), and the run's thresholds allow it, that grain's
// grid is searched first, its best peaks (as many as above) are refined down to the grain above
// the coarse one, and the coarse grain's correlation is computed only near them; it then finds
// what the exhaustive one would for every match those peaks lead to. Of candidates that reach
// the same pose, the one that started from the best coarse-grid score is followed.
constexpr long kVxPatCorCoarseCandidatesMin = 24;
constexpr long kVxPatCorCoarseCandidatesPerResult = 6;
constexpr long kVxPatCorLevelCandidatesMin = 8;
constexpr long kVxPatCorLevelCandidatesPerResult = 3;
constexpr double kVxPatCorFineToleranceFraction = 0.01;
constexpr double kVxPatCorFullTolerance = 0.001;  // pixels of travel

// Range ends are inclusive within the refinement's numerical tolerance: a result may lie beyond
// an end of a zone or of the translation window xyRel by as much as moves the posed template
// (its rim, for angle and scale) kVxPatCorEndTolerance pixel when the refinement ends at full
// resolution, or kVxPatCorEndToleranceGrains of the grain where it ends otherwise (algorithm 1).
// A zone or window of zero width thus still finds what lies exactly there.
constexpr double kVxPatCorEndTolerance = 0.005;
constexpr double kVxPatCorEndToleranceGrains = 0.05;

// Training builds the pyramid of the template and a bank of coarse templates, one per node of the
// angle/scale grid, and needs memory for both. It first estimates them from the parameters and
// the template's size and refuses (BadParams naming the parameters) a grid of more than
// kVxPatCorMaxCoarseTemplates nodes or an estimate above kVxPatCorMaxTrainingBytes bytes.
constexpr double kVxPatCorMaxCoarseTemplates = 100000.0;
constexpr double kVxPatCorMaxTrainingBytes = 1024.0 * 1024.0 * 1024.0;

// The most a partial-match rectangle may grow the window on any side (vx_PatCorRunParams::
// partialMatch), pixels. A search never uses more than the posed template's size of it.
constexpr long kVxPatCorMaxOverhang = 4096;
// The refusal of a partial-match rectangle that grows the window by more than
// kVxPatCorMaxOverhang on some side, for every parameter class that holds one.
extern const std::string kVxPatCorOverhangMessage;
// True when r (x, y <= 0, width, height >= 0) grows the window by at most kVxPatCorMaxOverhang on
// every side.
PLIA_EXPORT bool vfPatCorOverhangBounded(const vxPelRect& r);

// The coarse grid meets a match up to half a step and half a pixel away from it, so the
// threshold a coarse-grid score must reach is kVxPatCorGridFraction × the neighbour accept
// threshold (vx_PatCorRunParams::neighborAcceptThreshold).
constexpr double kVxPatCorGridFraction = 0.75;
// The automatic neighbour accept threshold: kVxPatCorAutoNeighbour × the accept threshold, and
// on each sub-sampled level also kVxPatCorRelativeMargin below the numToFind-th best candidate.
constexpr double kVxPatCorAutoNeighbour = 0.6;
constexpr double kVxPatCorRelativeMargin = 0.25;

// Holder of the engine's enumerations and exception classes.
class PLIA_EXPORT vx_PatCorDefs {
 public:
  enum Dof : long { eAngle = 1, eUniformScale = 2 };
  enum Algorithm : long { eCoarse = 1, eFine = 2 };
  // How the start pose places the search (vx_PatCorRunParams::startPose):
  //   eNoStartPose: the start pose is ignored (taken as the identity) and the whole image is
  //     searched; DOF values are absolute;
  //   eStartLinear: the start pose's linear part is the reference of the DOFs, the whole image
  //     is searched;
  //   eStartPose: the start pose places the template; xyRel bounds d, DOFs as eStartLinear.
  enum StartPoseMode : long { eNoStartPose = 0, eStartLinear = 1, eStartPose = 2 };

  // An illegal parameter value or argument.
  VX_STRING_EXCEPTION_CLASS(BadParams, vxExceptionWithString);
  // run() on a model that is not trained.
  VX_STRING_EXCEPTION_CLASS(NotTrained, vxExceptionWithString);
  // A run enables a DOF that training did not allow, or asks for a range beyond the trained one.
  VX_STRING_EXCEPTION_CLASS(BadRange, vxExceptionWithString);
};

// Error numbers of the engine's exception classes.
enum : long {
  kVxErrPatCorBadParams = 0x10000301,
  kVxErrPatCorNotTrained = 0x10000302,
  kVxErrPatCorBadRange = 0x10000303,
};

// Refusals that the sub-model parameter classes share, so that a value they pass on is never
// refused here with another message: a zone nominal that is not finite, a scale nominal not
// above 0, a maximum zone range out of range, a step that is not finite and above 0, and a run
// zone that is not finite (or, for the scale, has low > high).
extern const char* const kVxPatCorNominalNotFinite;
extern const char* const kVxPatCorNominalScale;
extern const char* const kVxPatCorMaxRangeMessage;
extern const char* const kVxPatCorStepMessage;
extern const char* const kVxPatCorZoneRelMessage;

// What training prepares. Setters throw vx_PatCorDefs::BadParams for an illegal value and leave
// the object unchanged; `dof` is 1 (angle) or 2 (uniform scale), `algorithm` 1 or 2.
class PLIA_EXPORT vx_PatCorTrainParams {
 public:
  // Algorithms 2; no zone allowed; nominal angle 0, scale 1; maximum ranges 45 degrees and 0.2;
  // coarse steps 5 degrees and 0.05, fine steps 0.5 degrees and 0.02.
  vx_PatCorTrainParams();

  // Bit set of vx_PatCorDefs::Algorithm: 1, 2 or 3 (3 runs as 2). Bit 2 also prepares the
  // full-resolution refinement.
  unsigned long algorithms() const { return algorithms_; }
  void algorithms(unsigned long a);

  // Centre of the trained zone: an angle in degrees (any finite value) or a scale (> 0).
  double zoneNominal(long dof) const;
  void zoneNominal(long dof, double v);

  // Bit set of the DOFs that runs may enable (1, 2 or 3; 0 for translation only).
  unsigned long zoneAllowed() const { return zoneAllowed_; }
  void zoneAllowed(unsigned long dofs);

  // Half-width of the trained zone, [nominal − r, nominal + r]: degrees >= 0 for the angle (180
  // or more is the full circle), 0 <= r < nominal for the scale.
  double zoneMaxRange(long dof) const;
  void zoneMaxRange(long dof, double r);

  // Step of the coarse grid (algorithm 1) and precision of the fine refinement (algorithm 2),
  // degrees or scale units, > 0. The coarse grid uses this step or the finer one that the
  // template's size at the coarse grain needs, whichever is smaller.
  double step(long dof, long algorithm) const;
  void step(long dof, double v, long algorithm);

  bool operator==(const vx_PatCorTrainParams& o) const;
  bool operator!=(const vx_PatCorTrainParams& o) const { return !(*this == o); }

 private:
  unsigned long algorithms_ = 2;
  unsigned long zoneAllowed_ = 0;
  double nominal_[2] = {0.0, 1.0};
  double maxRange_[2] = {45.0, 0.2};
  double step_[2][2] = {{5.0, 0.05}, {0.5, 0.02}};  // [algorithm − 1][dof − 1]
};

// What one run searches. Setters throw vx_PatCorDefs::BadParams for an illegal value and leave
// the object unchanged.
class PLIA_EXPORT vx_PatCorRunParams {
 public:
  // numToFind 1; accept 0.5 and neighbour accept −2 (automatic) for both algorithms;
  // uncertainty (2, 2); no zone enabled; zones (−45, 45) degrees and (−0.2, 0.2); zone overlaps
  // 360 degrees and 1.4; xyRel (0, 0) to (0, 0); xyOverlap 0.5; partialMatch (0, 0, 1, 1);
  // identity start pose in mode eNoStartPose.
  vx_PatCorRunParams();

  // The most results returned (>= 1).
  long numToFind() const { return numToFind_; }
  void numToFind(long n);

  // The least score of a result, in [0, 1], for runs of that algorithm.
  double acceptThreshold(long algorithm) const;
  void acceptThreshold(long algorithm, double v);

  // The least score a candidate needs after refinement on each sub-sampled pyramid level to be
  // followed to the next finer one, <= 1; on the coarse grid kVxPatCorGridFraction of it. A
  // value below −1 (the default −2) lets the engine choose (kVxPatCorAutoNeighbour,
  // kVxPatCorRelativeMargin).
  double neighborAcceptThreshold(long algorithm) const;
  void neighborAcceptThreshold(long algorithm, double v);

  // Half-size, in pixels of the coarse level, of the neighbourhood (±x columns, ±y rows) in which
  // a coarse-grid score must be the largest at its angle and scale to become a candidate, >= 0.
  // 0 makes every coarse-grid position that reaches the grid's threshold a candidate.
  long uncertaintyX() const { return uncertainty_[0]; }
  long uncertaintyY() const { return uncertainty_[1]; }
  void uncertainty(long x, long y);

  // Bit set of the DOFs searched (1 angle, 2 scale); a DOF not enabled stays at its nominal.
  unsigned long zoneEnable() const { return zoneEnable_; }
  void zoneEnable(unsigned long dofs);

  // The searched zone of a DOF as offsets from its trained nominal: degrees for the angle (low >
  // high wraps round: from low up to high + 360; a span of 360 degrees is the full circle),
  // scale units for the scale (low <= high, nominal + low > 0 at run time).
  double zoneLowRel(long dof) const;
  double zoneHighRel(long dof) const;
  void zoneRel(long dof, double low, double high);

  // Duplicates: two results are distinct in angle when their angles differ by more than this
  // many degrees (folded to [0, 180]; >= 0), and in scale when the larger scale exceeds the
  // smaller by more than this factor (>= 1).
  double zoneOverlap(long dof) const;
  void zoneOverlap(long dof, double v);

  // With eStartPose: the box of allowed translations d (client units of the run-time image),
  // low <= high in both coordinates. R(0) − S(0) must lie in it.
  const vxVector<2>& xyRelLow() const { return xyLow_; }
  const vxVector<2>& xyRelHigh() const { return xyHigh_; }
  void xyRel(const vxVector<2>& low, const vxVector<2>& high);
  // With eStartPose: true bounds d by the ellipse inscribed in the xyRel box instead of the box
  // itself (same end tolerance, measured along the ellipse's axes). Default false.
  bool xyElliptical() const { return xyElliptical_; }
  void xyElliptical(bool v) { xyElliptical_ = v; }

  // Two results overlap in position when fx·fy > xyOverlap, fx = 1 − 2|Δx| / (w1 + w2) and
  // fy = 1 − 2|Δy| / (h1 + h2) (each at least 0), Δ the distance between the posed template
  // centres and w, h the sizes of the posed template rectangles' enclosing boxes, in run-time
  // client units. A result is a duplicate of a better one when they overlap in position and are
  // not distinct in angle or scale; duplicates are dropped. >= 0.
  double xyOverlap() const { return xyOverlap_; }
  void xyOverlap(double v);

  // Partial matching: a rectangle of pixel offsets (x <= 0, y <= 0, width and height >= 0). The
  // image window, grown by −x columns on the left, −y rows at the top, x + width − 1 columns on
  // the right and y + height − 1 rows at the bottom (negative growths count as 0), is where the
  // template's pixels may fall; those outside the window do not take part in the score, and at
  // least half of them must take part. The default (0, 0, 1, 1) grows nothing: the whole
  // template must lie in the window. Each growth is at most kVxPatCorMaxOverhang
  // (kVxPatCorOverhangMessage otherwise).
  const vxPelRect& partialMatch() const { return partialMatch_; }
  void partialMatch(const vxPelRect& r);

  // The start pose (model frame to run-time client frame) and how it is used; mode is a
  // vx_PatCorDefs::StartPoseMode. The sub-model tool uses eStartPose.
  const vxXform<2>& startPose() const { return startPose_; }
  long startPoseMode() const { return startPoseMode_; }
  void startPose(const vxXform<2>& pose, long mode);

 private:
  long numToFind_ = 1;
  double accept_[2] = {0.5, 0.5};
  double neighbor_[2] = {-2.0, -2.0};
  long uncertainty_[2] = {2, 2};
  unsigned long zoneEnable_ = 0;
  double zoneLow_[2] = {-45.0, -0.2};
  double zoneHigh_[2] = {45.0, 0.2};
  double zoneOverlap_[2] = {360.0, 1.4};
  vxVector<2> xyLow_;
  vxVector<2> xyHigh_;
  bool xyElliptical_ = false;
  double xyOverlap_ = 0.5;
  vxPelRect partialMatch_{0, 0, 1, 1};
  vxXform<2> startPose_;
  long startPoseMode_ = vx_PatCorDefs::eNoStartPose;
};

// One match: its score (see the file comment) and its pose (model frame to the run-time image's
// client frame), with the angle (degrees) and scale that the pose has relative to the start
// pose's linear part (absolute DOF values, within the run's zones).
struct PLIA_EXPORT vx_PatCorResult {
  double score = 0.0;
  vxXform<2> pose;
  double angle = 0.0;
  double scale = 1.0;
};

// The matches of the last run, best first. isValid() is false before any run and after a run
// that threw; a completed run that found nothing is valid and empty.
class PLIA_EXPORT vx_PatCorResultSet {
 public:
  bool isValid() const { return valid_; }
  long numFound() const { return static_cast<long>(results_.size()); }
  const std::vector<vx_PatCorResult>& results() const { return results_; }
  // Throws vx_PatCorDefs::BadParams unless 0 <= i < numFound().
  const vx_PatCorResult& result(long i) const;

  // Empties the list and marks the set valid or not (used by run()).
  void reset(bool valid);
  void add(const vx_PatCorResult& r) { results_.push_back(r); }

 private:
  bool valid_ = false;
  std::vector<vx_PatCorResult> results_;
};

template <class T>
class vx_PatCorModel;

// A trained correlation template. The trained data is immutable and shared by copies.
template <>
class PLIA_EXPORT vx_PatCorModel<unsigned char> {
 public:
  // Untrained; sample (4, 4); identity origin.
  vx_PatCorModel();
  ~vx_PatCorModel();
  vx_PatCorModel(const vx_PatCorModel& o);
  vx_PatCorModel& operator=(const vx_PatCorModel& o);

  // Equal when both are untrained, or both trained from equal pixels, masks, client transforms
  // and parameters with equal samples; and the origins are equal.
  bool operator==(const vx_PatCorModel& o) const;
  bool operator!=(const vx_PatCorModel& o) const { return !(*this == o); }

  // The coarse sub-sampling limit per axis, read at training: the coarse grain is the largest
  // power of two not above min(x, y), lowered while the template would be narrower or lower
  // than kCorCoarseMinPixels (cor/cortemplate.h) at it. Both must be finite and in [1, 256]
  // (else BadParams). Untrains.
  void sample(double x, double y);
  double sampleX() const { return sample_[0]; }
  double sampleY() const { return sample_[1]; }

  // Trains on the image's window; an unbound mask means the whole window, otherwise the mask
  // must have the image's window and its pixels that vfMaskCares accepts form the template. Throws
  // BadParams for an unbound image, a mask of another window, an empty template or one of fewer
  // than 4 × 4 pixels, or parameters whose bank would exceed the training budget
  // (kVxPatCorMaxCoarseTemplates, kVxPatCorMaxTrainingBytes); vxTimeout::Expired when a time
  // limit passes (checked at least every few milliseconds). No other exception leaves (OpenCV's
  // and allocation failures arrive as vxExceptionWithString). On failure the model is
  // untrained. A flat template trains but is never found. diag receives, for outputs (0x20000), the
  // template pyramid and the coarse grid.
  void train(const vxPelBuffer_const<unsigned char>& image,
             const vxPelBuffer_const<unsigned char>& mask, const vx_PatCorTrainParams& params,
             vxDiagObject* diag, unsigned long flags);
  void untrain();
  bool isTrained() const { return trained_ != nullptr; }
  // The parameters of the last training (defaults when untrained).
  const vx_PatCorTrainParams& trainParams() const { return trainParams_; }
  // The coarse grain in use (1 when untrained).
  long coarseGrain() const;

  // The model frame: origin() maps it to the template's client frame; identity by default.
  // After writing origin() call computeOriginInverse_(), which refreshes originInverse() and
  // throws vxMathError::Singular (keeping the old inverse) when the origin has no inverse. Runs
  // use origin() itself.
  const vxXform<2>& origin() const { return origin_; }
  vxXform<2>& origin() { return origin_; }
  const vxXform<2>& originInverse() const { return originInverse_; }
  void computeOriginInverse_();

  // Searches the image's window. The mask, when given, must have the image's window; its
  // pixels of value 0 are invalid (ignored), every other value is valid. Fills `results` (best
  // first, at most numToFind, each with score >= the accept threshold and > 0). Throws NotTrained,
  // BadParams for an unbound image, a mask of another window or a scale zone reaching 0,
  // BadRange for zones beyond the trained ones, vxMathError::Singular for a singular origin,
  // BadParams for a start pose and client transforms that are singular or not finite,
  // vxTimeout::Expired when a time limit passes; no other exception leaves (OpenCV's and
  // allocation failures arrive as vxExceptionWithString). `results` is then invalid and empty. diag
  // receives the candidates per level (0x40000) and the results (0x20000). A start pose or client
  // frames that are not similarities of each other make the run prepare the template for that shape
  // first, which costs about as much as training.
  void run(const vxPelBuffer_const<unsigned char>& image, const vx_PatCorRunParams& params,
           vx_PatCorResultSet& results, vxDiagObject* diag, unsigned long flags) const;
  void run(const vxPelBuffer_const<unsigned char>& image,
           const vxPelBuffer_const<unsigned char>& mask, const vx_PatCorRunParams& params,
           vx_PatCorResultSet& results, vxDiagObject* diag, unsigned long flags) const;

  // The trained data (for the search stages and for inspection); null when untrained.
  const vx_CorTrained* trainedData() const { return trained_.get(); }

 private:
  void train_(const vxPelBuffer_const<unsigned char>& image,
              const vxPelBuffer_const<unsigned char>& mask, const vx_PatCorTrainParams& params,
              vxDiagObject* diag, unsigned long flags);
  void run_(const vxPelBuffer_const<unsigned char>& image,
            const vxPelBuffer_const<unsigned char>* mask, const vx_PatCorRunParams& params,
            vx_PatCorResultSet& results, vxDiagObject* diag, unsigned long flags) const;

  double sample_[2] = {4.0, 4.0};
  vx_PatCorTrainParams trainParams_;
  vxXform<2> origin_;
  vxXform<2> originInverse_;
  std::shared_ptr<const vx_CorTrained> trained_;
};

#endif  // PLIA_COR_VXPATCOR_H
