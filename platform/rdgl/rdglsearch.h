// Stages of the geometric search, each separately testable:
//   pose space (DOF grid and the linear map of a pose), run-image levels (gradients), coarse
//   exhaustive search (pose grid, response maps, accumulation, peak suppression, candidate
//   selection), pyramid tracking, least-squares refinement against sub-pixel edges, and
//   measurement (coverage, clutter, fit error). rdglstages.h strings them into the run.
// Internal to the engine. Errors are vxRdglAlignDefs exceptions (vxrdgldefs.h).
#ifndef PLIA_RDGL_RDGLSEARCH_H
#define PLIA_RDGL_RDGLSEARCH_H

#include <array>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

#include "foundation/vxvector.h"
#include "foundation/vxxform.h"
#include "rdgl/rdgledges.h"
#include "rdgl/rdglmodel.h"
#include "rdgl/vxbrisel.h"

// The searched degrees of freedom and the linear map of a pose. A pose is the image position c
// of the model centre (run image coordinates) and one value per searched DOF; a pattern point
// c_m + r maps to c + A(v)·r with
//   A(v) = imageFromClient · startPose · D(v) · clientFromPattern,
// D(v) the product of the DOF matrices, first list entry innermost (vxbrisel.h).
class vx_RdglPoseSpace {
 public:
  // A range narrower than kRdglMinSearchedWidth (value units) is not searched: the DOF stays at
  // its low end. A circular DOF whose range is within kRdglWholeTurnTolerance of its period
  // covers the whole turn.
  static constexpr double kRdglMinSearchedWidth = 1e-12;
  static constexpr double kRdglWholeTurnTolerance = 1e-9;
  // A small level of a nearly symmetric model looks alike at poses a half or a quarter turn
  // apart, and the coarse scan must not let one of them hide the other at the same place: it
  // splits the range of a circular DOF into the fewest equal sectors no wider than
  // 1 / kRdglTurnSectors of its period and keeps candidates of different sectors apart.
  static constexpr int kRdglTurnSectors = 4;

  struct Dof {
    const vqBriselDOF* dof;  // the list entry (owned by the run parameters)
    double low, high;
    bool angular;         // degrees: steps follow the model radius as an angle
    bool multiplicative;  // a factor stepped geometrically
  };

  vx_RdglPoseSpace(const vxBriselDOFList& list, const vxMatrix<2>& imageFromClient,
                   const vxMatrix<2>& clientFromPattern);

  // Searched DOFs (range wider than kRdglMinSearchedWidth), in list order.
  const std::vector<Dof>& searched() const { return searched_; }
  // A(v) for values of the searched DOFs.
  vxMatrix<2> matrix(const std::vector<double>& v) const;
  // Values of every list entry (fixed ones at their range's low end, a start pose 0) for the
  // searched values v; a DOF searched over a whole turn is reported within [low, low + period)
  // (vfWrapAngle).
  std::vector<double> listValues(const std::vector<double>& v) const;
  // Grid of values of searched DOF k for a model of radius `radius` level pixels: steps that
  // move the farthest point by about one pixel, both range ends included (a whole turn without
  // its repeated end). Throws vxRdglAlignDefs::BadRange when the range needs more than
  // kVxRdglMaxGridSteps steps.
  std::vector<double> grid(std::size_t k, double radius) const;
  // Step of DOF k at that radius (value units).
  double step(std::size_t k, double radius) const;
  // Clamps each value into its DOF's range, both ends included; a DOF searched over a whole turn
  // is left free.
  void clamp(std::vector<double>& v) const;
  // True when DOF k is circular and searched over a whole turn.
  bool wholeTurn(std::size_t k) const;
  // Number of sectors the coarse scan splits DOF k's range into (see kRdglTurnSectors): 1 for a
  // DOF that is not circular.
  std::size_t sectors(std::size_t k) const;
  // Product of sectors(k) over the searched DOFs.
  std::size_t sectorCount() const;

 private:
  const vxBriselDOFList& list_;
  std::vector<Dof> searched_;
  std::vector<int> searchedIndex_;  // list index -> index in searched_, or -1
  vxMatrix<2> outer_, inner_;
};

// One level of the run image: its gradients, thresholded.
// Level pixel q sees run-image point (q + 0.5)·scale − 0.5 + origin, per axis.
struct vx_RdglRunLevel {
  double grain = 1.0;
  double sx = 1.0, sy = 1.0;  // run-image pixels per level pixel, per axis
  vxVector<2> origin;         // run-image position of the window's first pixel
  cv::Mat gx, gy, mag;        // CV_32F; mag is 0 on don't-care pixels and below threshold
  vxVector<2> toLevel(const vxVector<2>& p) const {
    return {(p.x() - origin.x() + 0.5) / sx - 0.5, (p.y() - origin.y() + 0.5) / sy - 0.5};
  }
  vxVector<2> toImage(const vxVector<2>& q) const {
    return {(q.x() + 0.5) * sx - 0.5 + origin.x(), (q.y() + 0.5) * sy - 0.5 + origin.y()};
  }
};

// The run image (window) at a grain, with edges weaker than `contrast` and don't-care pixels
// (vfMaskCares false; empty mask: all care) zeroed in mag.
vx_RdglRunLevel vf_RdglRunLevel(const cv::Mat& image, const cv::Mat& care, double grain,
                                const vxVector<2>& origin, double contrast);

struct vx_RdglCandidate {
  vxVector<2> centre;          // run-image position of the model centre
  std::vector<double> values;  // searched DOF values
  double score = 0.0;
};

// ---- coarse search ----
// An exhaustive scan of one level with orientation response maps (LINE-2D style; Hinterstoisser
// et al., "Gradient Response Maps for Real-Time Detection of Texture-Less Objects", PAMI 2012):
// every centre position of the level and every pose of a grid over the DOF ranges. Its stages:
// the pose grid, the quantised model of one pose, the response maps, the accumulation of one
// pose's score over the level, the per-pose peak suppression into a map of the best peak of
// each pixel, and the best-first selection of distinct candidates.

// Model points the scan poses: the first kRdglMaxCoarsePoints of a level (a spatially unbiased
// subset). Similarities are integers 0 to kRdglMaxSimilarity and weights integers of
// 1 / kRdglCoarseWeightSteps units (at least 1), so that the 16-bit sums of at most
// kRdglMaxCoarsePoints points of weight at most 1 cannot overflow.
constexpr std::size_t kRdglMaxCoarsePoints = 1024;
constexpr int kRdglMaxSimilarity = 15;
constexpr double kRdglCoarseWeightSteps = 4.0;
// Two coarse candidates of the same pose sector (vx_RdglCoarseGrid::sector) whose centres lie
// closer than kRdglCoarseSeparation times the model radius are the same object: the weaker one
// is dropped.
constexpr double kRdglCoarseSeparation = 0.5;

// The poses of the coarse scan: one value grid per searched DOF (vx_RdglPoseSpace::grid at the
// model radius in level pixels), poses in lexicographic order, the last DOF varying fastest.
// Poses fall into sectors: DOF k's grid of n values is split into sectors[k] runs of
// consecutive values, value i in run i·sectors[k] / n, and a pose's sector numbers these runs
// in the same lexicographic order.
struct vx_RdglCoarseGrid {
  double radius = 0.0;                     // model radius at mid-range values, run-image pixels
  std::vector<std::vector<double>> grids;  // per searched DOF
  std::vector<std::size_t> sectors;        // per searched DOF (vx_RdglPoseSpace::sectors); empty: 1
  // Number of poses (1 when no DOF is searched).
  std::size_t size() const;
  // Values of pose `index` < size().
  std::vector<double> pose(std::size_t index) const;
  // Number of sectors (product of `sectors`, 1 when it is empty).
  std::size_t sectorCount() const;
  // Sector of pose `index` < size(), below sectorCount().
  std::size_t sector(std::size_t index) const;
};

// The grid for a level. Throws vxRdglAlignDefs::BadRange when a DOF needs more than
// kVxRdglMaxGridSteps steps or the grid more than kVxRdglMaxCoarsePoses poses.
vx_RdglCoarseGrid vf_RdglCoarseGrid(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                                    const vx_RdglPoseSpace& space);

// A model point posed and quantised for the scan: offset from the centre in level pixels,
// direction bin of the posed normal, and integer weight.
struct vx_RdglQuantPoint {
  int dx, dy, bin, weight;
};

// The scan's points of `model` posed at `values` (offsets beyond any image clamped to ±1e6),
// written to `out`; returns their total weight.
int vf_RdglQuantisePose(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                        const vx_RdglPoseSpace& space, const std::vector<double>& values,
                        std::vector<vx_RdglQuantPoint>& out);

// Merges points of the same offset and bin into one whose weight is the sum of theirs (the
// sums of vf_RdglAccumulate stay the same, with fewer rows to add), leaving the points ordered by
// dy, dx and bin.
void vf_RdglMergeQuantPoints(std::vector<vx_RdglQuantPoint>& points);

// Response maps of a level: per model direction bin, the best similarity to any image direction
// within 3×3 pixels. Map pixel (x + 1, y + 1) belongs to level pixel (x, y); the ring of one
// pixel around the level holds what the 3×3 spread carries out of it.
struct vx_RdglResponseMaps {
  int width = 0, height = 0;                     // of the level
  std::array<cv::Mat, kRdglDirectionBins> maps;  // CV_8U, (height + 2) × (width + 2)
};
vx_RdglResponseMaps vf_RdglResponseMaps(const vx_RdglRunLevel& level, bool ignorePolarity);

// The scan's inner loops come in two builds that give the same bits: one with AVX2 instructions,
// used when the processor has them (vfCpuHasAvx2Fma), and a portable one. eAuto picks the fastest
// the processor runs; ePortable forces the portable one (tests compare the two).
enum class vx_RdglKernel { eAuto, ePortable };

// acc (width × height of the maps, row-major) = Σ over points of weight × the response of the
// point's bin at the level pixel offset by (dx, dy); zero outside the maps. Works through the sums
// in bands of about kRdglAccumulateBandBytes (every point adds to a band before the next), and
// checks the time limit (vxTimeout) every kRdglPointsPerTimeCheck points of a band.
constexpr std::size_t kRdglAccumulateBandBytes = 16384;
void vf_RdglAccumulate(const vx_RdglResponseMaps& maps,
                       const std::vector<vx_RdglQuantPoint>& points,
                       std::vector<std::uint16_t>& acc,
                       vx_RdglKernel kernel = vx_RdglKernel::eAuto);

// For each pose sector and level pixel, the best peak over the poses of that sector scanned so
// far: its sum and pose index (-1 where none); its score is the sum over `norm`, the same for
// every pose of a scan. Equal sums keep the earlier pose. Entry sector · width · height + pixel.
struct vx_RdglPeakMap {
  vx_RdglPeakMap(int width, int height, std::size_t sectors, double norm);
  int width, height;
  std::size_t sectors;
  double norm;
  std::vector<std::uint16_t> sum;
  std::vector<std::int32_t> pose;
};

// Peak suppression of one pose's sums: every local maximum of acc over its 3×3 neighbours
// (ties go to the first in raster order) whose score acc / peaks.norm is at least minScore
// enters `peaks` for pose index `pose` of sector `sector` where it beats the pixel's peak of
// that sector so far.
void vf_RdglKeepPeaks(const std::vector<std::uint16_t>& acc, double minScore, std::int32_t pose,
                      std::size_t sector, vx_RdglPeakMap& peaks,
                      vx_RdglKernel kernel = vx_RdglKernel::eAuto);

// Best-first selection (the rule of vfKeepBestDistinct) of at most maxCandidates peaks, dropping
// a peak whose centre lies within kRdglCoarseSeparation model radii of a kept peak of its
// sector; of equal scores the earlier pose, then the earlier pixel in raster order, wins. Only a
// pixel's best peak of a sector can be chosen: any other peak of that sector at that pixel lies
// at distance 0 of it, so the full list of peaks gives the same answer. Kept peaks are looked up
// by cells of a grid as wide as the separation, so that the selection stays linear in the peaks
// however many it keeps.
// A peak that `keep` (when set) refuses is never chosen, so it takes no place of another; `keep`
// is asked only about peaks that would be chosen otherwise.
using vf_RdglCandidateFilter = std::function<bool(const vx_RdglCandidate&)>;
std::vector<vx_RdglCandidate> vf_RdglSelectCandidates(const vx_RdglPeakMap& peaks,
                                                      const vx_RdglRunLevel& level,
                                                      const vx_RdglCoarseGrid& grid,
                                                      std::size_t maxCandidates,
                                                      const vf_RdglCandidateFilter& keep = {});

// The whole scan: local maxima scoring at least minScore, best first, at most maxCandidates;
// none, at once, on a level without edges.
// Throws as vf_RdglCoarseGrid; checks the time limit between poses and points. Memory: the
// response maps, the sums and one peak map per pose sector, proportional to the level's pixels.
std::vector<vx_RdglCandidate> vf_RdglCoarseSearch(const vx_RdglRunLevel& level,
                                                  const vx_RdglLevel& model,
                                                  const vx_RdglPoseSpace& space,
                                                  bool ignorePolarity, double minScore,
                                                  std::size_t maxCandidates,
                                                  const vf_RdglCandidateFilter& keep = {});

// How far, run image pixels, the true pose of a coarse candidate at `values` of `level` may put
// a point at `arm` (pattern pixels from the model centre) from where the candidate puts it:
// kRdglCoarseBoundSlackSteps grid steps, each moving the model's rim by about one level pixel
// and a point beyond the rim proportionally further.
constexpr double kRdglCoarseBoundSlackSteps = 2.0;
double vf_RdglCoarseBoundSlack(const vx_RdglLevel& level, const vx_RdglPoseSpace& space,
                               const std::vector<double>& values, const vxVector<2>& arm);

// ---- tracking ----

// Gradient-direction score in [0, 1] of a pose at a level: the weighted mean over model points
// of the cosine between the posed model direction and the image gradient at the nearest pixel
// (0 where there is no edge; the absolute cosine when ignoring polarity). Uses the first
// `maxPoints` points of the model level (a spatially unbiased subset).
double vf_RdglDirectionScore(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                             const vx_RdglPoseSpace& space, const vxVector<2>& centre,
                             const std::vector<double>& values, bool ignorePolarity,
                             std::size_t maxPoints);

// The same score in two steps, so that moves of the centre alone reuse the posed points: the
// first `maxPoints` points of a model level posed at DOF values, as offsets from the centre and
// unit directions, both in level pixels of `level`, with their weights.
struct vx_RdglPosedPoints {
  std::vector<double> ox, oy;
  std::vector<double> ux, uy;
  std::vector<double> weight;
  double totalWeight = 0.0;
};
void vf_RdglPosePoints(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                       const vx_RdglPoseSpace& space, const std::vector<double>& values,
                       std::size_t maxPoints, vx_RdglPosedPoints& out);
// The direction score of the posed points with the model centre at run-image `centre`.
double vf_RdglPosedScore(const vx_RdglRunLevel& level, const vx_RdglPosedPoints& posed,
                         const vxVector<2>& centre, bool ignorePolarity);

// Tracking scores a pose on its first kRdglTrackPoints model points, and gives up a step size
// after kRdglTrackPasses passes; a move counts as better when it raises the score by more than
// kRdglTrackMinGain.
constexpr std::size_t kRdglTrackPoints = 250;
constexpr int kRdglTrackPasses = 20;
constexpr double kRdglTrackMinGain = 1e-12;

// Improves a candidate at a level by pattern search (Hooke–Jeeves): steps of one level pixel in
// position and one grid step in each DOF, halved `halvings` times once no step improves. Checks
// the time limit between passes.
void vf_RdglTrack(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                  const vx_RdglPoseSpace& space, bool ignorePolarity, int halvings,
                  vx_RdglCandidate& cand);

// Sub-pixel edges of the run image near a pose, indexed for neighbour queries.
class vx_RdglEdgeIndex {
 public:
  // Edges of `image` (a window whose first pixel is at run-image `origin`) inside `roi`
  // (window pixels), weaker than `contrast` dropped, don't-care pixels left out.
  vx_RdglEdgeIndex(const cv::Mat& image, const cv::Mat& care, const cv::Rect& roi,
                   const vxVector<2>& origin, double contrast);
  const std::vector<vx_RdglEdgePoint>& points() const { return points_; }
  // Index of the edge nearest to p within `radius` whose direction agrees with dir (cosine at
  // least minCos, or its opposite when anyPolarity); -1 when none.
  int nearest(const vxVector<2>& p, const vxVector<2>& dir, double radius, double minCos,
              bool anyPolarity) const;
  // Calls f(index) for every edge within radius of p.
  template <class F>
  void forEachNear(const vxVector<2>& p, double radius, F f) const;

 private:
  std::vector<vx_RdglEdgePoint> points_;
  cv::Rect cells_;              // run-image pixel rectangle covered by the grid
  std::vector<int> cellStart_;  // CSR layout: edges of cell k are order_[cellStart_[k] ..]
  std::vector<int> order_;
};

template <class F>
void vx_RdglEdgeIndex::forEachNear(const vxVector<2>& p, double radius, F f) const {
  const int x0 = static_cast<int>(std::floor(p.x() - radius)) - cells_.x;
  const int x1 = static_cast<int>(std::floor(p.x() + radius)) - cells_.x;
  const int y0 = static_cast<int>(std::floor(p.y() - radius)) - cells_.y;
  const int y1 = static_cast<int>(std::floor(p.y() + radius)) - cells_.y;
  for (int y = std::max(y0, 0); y <= std::min(y1, cells_.height - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, cells_.width - 1); ++x) {
      const int k = y * cells_.width + x;
      for (int i = cellStart_[k]; i < cellStart_[k + 1]; ++i) f(order_[i]);
    }
}

// Refinement: at most kRdglRefineIterations Gauss–Newton steps; the first
// kRdglRefineWideIterations associate edges within the full radius, later ones one pixel less
// (at least one). It stops once a step after the wide ones moves the position by less than
// kRdglRefineMinShift pixels and every DOF by less than kRdglRefineMinDofChange, or when fewer
// than kRdglRefineMinPointsPerParameter points per parameter find an edge. DOF derivatives are
// central differences with step kRdglRefineDerivativeStep × max(1, |value|); the normal equations
// get a relative damping of kRdglRefineDamping.
constexpr int kRdglRefineIterations = 15;
constexpr int kRdglRefineWideIterations = 3;
constexpr double kRdglRefineMinShift = 1e-4;
constexpr double kRdglRefineMinDofChange = 1e-6;
constexpr int kRdglRefineMinPointsPerParameter = 2;
constexpr double kRdglRefineDerivativeStep = 1e-5;
constexpr double kRdglRefineDamping = 1e-9;

// Least-squares refinement of the position and the searched DOFs so that the posed model edge
// points lie on the run image's edges along their normals (Gauss–Newton with Tukey weights,
// re-associating each iteration). `radius` is the association distance in run-image pixels.
// Checks the time limit between iterations and between points.
void vf_RdglRefine(const vx_RdglEdgeIndex& edges, const vx_RdglLevel& model,
                   const vx_RdglPoseSpace& space, bool ignorePolarity, double radius,
                   const cv::Mat& care, const vxVector<2>& careOrigin, vx_RdglCandidate& cand);

struct vx_RdglMeasure {
  double coverage = 0, clutter = 0, fitError = 0, contrast = 0;
  std::vector<vxVector<2>> matched, missing;  // posed model points, run-image coordinates
};

// Coverage, clutter, fit error and contrast of a pose (see vxrdglrun.h), matching within
// `radius`. Checks the time limit between points.
vx_RdglMeasure vf_RdglMeasure(const vx_RdglEdgeIndex& edges, const vx_RdglLevel& model,
                              const vx_RdglPoseSpace& space, bool ignorePolarity, double radius,
                              const cv::Mat& care, const vxVector<2>& careOrigin,
                              const vx_RdglCandidate& cand, bool keepPoints);

#endif  // PLIA_RDGL_RDGLSEARCH_H
