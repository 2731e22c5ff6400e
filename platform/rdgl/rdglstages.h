// The stages of vxRdglAlignPattern::run, in the order the run calls them:
//   1. budget         vf_RdglSizeRange, vf_RdglCoarseLevelIndex, vf_RdglCheckMemory
//   2. coarse scan    vf_RdglImageLevel, vf_RdglCoarseSearch (rdglsearch.h), vf_RdglPrune
//   3. tracking       vf_RdglTrackDown: per level vf_RdglImageLevelAround, vf_RdglTrack and
//                     vf_RdglPrune
//   4. refinement and measurement   vf_RdglEdgesOnce, vf_RdglMeasureCandidate
//   5. result assembly              vxRdglAlignResultHelper::assemble
//   6. duplicate removal            vf_RdglRemoveOverlapping
// Each takes its inputs and gives its outputs through its signature, so that it can be read,
// tested and timed alone. Frames: "run image" coordinates are the pixel coordinates of the run
// image's buffer (a window's first pixel sits at its window origin); results are expressed in
// the run image's client coordinates only by the assembly. Errors are vxRdglAlignDefs
// exceptions; long loops check the time limit (vxTimeout). Internal to the engine.
#ifndef PLIA_RDGL_RDGLSTAGES_H
#define PLIA_RDGL_RDGLSTAGES_H

#include <chrono>
#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "foundation/vxgeom.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"
#include "rdgl/rdglmodel.h"
#include "rdgl/rdglsearch.h"
#include "rdgl/vxrdglrun.h"

// The run image as the stages see it.
struct vx_RdglRunImage {
  cv::Mat image;          // the window's pixels, CV_8U
  cv::Mat care;           // care mask of the same size (vfMaskCares), or empty: all pixels count
  vxVector<2> origin;     // run-image position of the window's first pixel
  double contrast = 0.0;  // the run's contrast threshold
};

// ---- timing ----

// Wall-clock time a run spends in each stage, kept for diagnostics (the run records it when asked
// for intermediate records). A disabled clock reads no time. Not thread-safe: one per run.
class vx_RdglStageClock {
 public:
  struct Lap {
    std::string stage;
    double ms = 0.0;  // time of every lap of the stage, milliseconds
    long count = 0;   // what the stage left, as its lap said (candidates, points)
  };
  explicit vx_RdglStageClock(bool enabled) : enabled_(enabled), start_(now()) {}
  bool enabled() const { return enabled_; }
  // Ends the current lap: its time goes to `stage` (a new stage is appended in the order met),
  // and `count` replaces the stage's count.
  void lap(const char* stage, long count);
  const std::vector<Lap>& laps() const { return laps_; }

 private:
  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::vector<Lap> laps_;
};

// ---- 1. budget ----

// The smallest and largest size factor sqrt|det A(v)| of the pose space over the corners of
// the searched ranges (of the first kRdglMaxCornerDofs DOFs; later ones at their low end), and
// the largest Frobenius norm of A(v) there (a bound on how far A stretches any direction).
constexpr std::size_t kRdglMaxCornerDofs = 12;
struct vx_RdglSizeRange {
  double min = 0.0, max = 0.0, maxStretch = 0.0;
};
vx_RdglSizeRange vf_RdglSizeRange(const vx_RdglPoseSpace& space);

// The level the coarse search starts at: the coarsest one on which the model, at the smallest
// size the DOF ranges allow (minSize), still reaches kRdglMinCoarseReach level pixels from its
// centre, so that it can be told from texture; level 0 when none does. Levels finest first.
constexpr double kRdglMinCoarseReach = 6.0;
std::size_t vf_RdglCoarseLevelIndex(const std::vector<vx_RdglLevel>& levels, double minSize);

// The finest level tracking reaches: level 1 when the least-squares refinement (algorithm 2)
// follows and the coarse level is above it, else level 0.
std::size_t vf_RdglLastTrackedLevel(int algorithm, std::size_t coarse);

// Working memory of a search, bytes, estimated before it starts from the sizes it will work on:
// the coarse level (its gradients, response maps and sums: kRdglCoarseBytesPerPixel per level
// pixel, and kRdglPeakMapBytesPerPixel for the peak map of each of the `sectors` pose sectors,
// vx_RdglPoseSpace::sectorCount), the finest tracked level over the whole window in the worst
// case (kRdglTrackBytesPerPixel per level pixel), and the edges of kRdglSharedEdgeGrowth times
// one candidate's region at the largest size the DOF ranges allow, at most the window
// (kRdglEdgeBytesPerPixel per pixel; vf_RdglEdgesOnce). The stages run one after the other, so the
// largest counts.
constexpr double kRdglCoarseBytesPerPixel = 84.0;
constexpr double kRdglPeakMapBytesPerPixel = 6.0;
constexpr double kRdglTrackBytesPerPixel = 32.0;
constexpr double kRdglEdgeBytesPerPixel = 128.0;
constexpr double kRdglSharedEdgeGrowth = 2.0;
double vf_RdglSearchMemory(long width, long height, const std::vector<vx_RdglLevel>& levels,
                           std::size_t coarse, std::size_t last, std::size_t sectors,
                           const vx_RdglSizeRange& sizes, double elasticity);
// Throws vxRdglAlignDefs::BadRange naming kVxRdglMemoryBudget when `bytes` exceeds it.
void vf_RdglCheckMemory(double bytes);

// ---- 2. coarse scan ----

// Coarse candidates score at least max(kRdglMinCoarseScore, kRdglCoarseScoreRatio × the accept
// threshold); at most max(kRdglMinCoarseCandidates, kRdglCoarseCandidatesPerResult × numToFind)
// are kept (saturating at the largest size_t).
constexpr double kRdglMinCoarseScore = 0.25;
constexpr double kRdglCoarseScoreRatio = 0.6;
constexpr std::size_t kRdglMinCoarseCandidates = 8;
constexpr std::size_t kRdglCoarseCandidatesPerResult = 3;
double vf_RdglMinCoarseScore(double acceptThreshold);
std::size_t vf_RdglCoarseCandidateCap(long numToFind);

// Levels other than the finest drop edges weaker than kRdglLevelContrastRatio × the contrast
// threshold (sub-sampling weakens edges).
constexpr double kRdglLevelContrastRatio = 0.5;
double vf_RdglLevelContrast(std::size_t level, double contrast);

// The whole window at `grain` (vf_RdglRunLevel).
vx_RdglRunLevel vf_RdglImageLevel(const vx_RdglRunImage& run, double grain, double contrast);

// The window cropped to where the candidates' models lie at their poses (the model's reach
// around each centre) plus kRdglCropMargin level pixels for the search steps and the gradient
// kernels, at the model level's grain; the whole window when the crop is empty.
constexpr double kRdglCropMargin = 8.0;
vx_RdglRunLevel vf_RdglImageLevelAround(const vx_RdglRunImage& run, const vx_RdglLevel& model,
                                        const vx_RdglPoseSpace& space,
                                        const std::vector<vx_RdglCandidate>& cands,
                                        double contrast);

// Drops, from the end of a best-first list, candidates scoring below max(ratio × the best
// score, floor); the best one always stays.
void vf_RdglPrune(std::vector<vx_RdglCandidate>& cands, double ratio, double floor);

// After the coarse scan candidates below kRdglCoarseKeepRatio × the best are not worth tracking.
constexpr double kRdglCoarseKeepRatio = 0.6;

// ---- 3. tracking ----

// Tracking down the pyramid from the coarse level (whose image is `coarseLevel`) to `last`:
// each level below the coarse one sees only the image around the candidates
// (vf_RdglImageLevelAround); every candidate is tracked (vf_RdglTrack, kRdglTrackHalvings
// halvings, kRdglFinalTrackHalvings on the last level), the list sorted best first
// (vfSortBestFirst) and pruned with the ratio kRdglFirstTrackKeepRatio on the coarse level and
// kRdglTrackKeepRatio below it (scores sharpen as the levels get finer), and the floor
// kRdglTrackScoreFloor × the accept threshold.
constexpr int kRdglTrackHalvings = 1;
constexpr int kRdglFinalTrackHalvings = 2;
constexpr double kRdglFirstTrackKeepRatio = 0.5;
constexpr double kRdglTrackKeepRatio = 0.75;
constexpr double kRdglTrackScoreFloor = 0.5;
// The clock, when given, gets a lap "track levels" for the level images and "tracking" for the
// tracking and pruning.
void vf_RdglTrackDown(const vx_RdglRunImage& run, const std::vector<vx_RdglLevel>& levels,
                      const vx_RdglPoseSpace& space, bool ignorePolarity, std::size_t coarse,
                      std::size_t last, double acceptThreshold, vx_RdglRunLevel coarseLevel,
                      std::vector<vx_RdglCandidate>& cands, vx_RdglStageClock* clock = nullptr);

// ---- 4. refinement and measurement ----

// The match distance (run-image pixels): the finest level's grain, at least 1, plus the
// elasticity up to kVxRdglMaxElasticity.
double vf_RdglMatchRadius(const vx_RdglLevel& fine, double elasticity);

// The window pixels whose edges a candidate's measurement reads: the box of the finest level's
// points at its pose plus kRdglEdgeMargin pixels and the elasticity (up to kVxRdglMaxElasticity),
// not clipped to the window.
constexpr int kRdglEdgeMargin = 8;
cv::Rect vf_RdglEdgeBox(const vx_RdglRunImage& run, const vx_RdglLevel& fine,
                        const vx_RdglPoseSpace& space, const vx_RdglCandidate& cand,
                        double elasticity);
// Edges of the run image in a candidate's edge box.
vx_RdglEdgeIndex vf_RdglEdgesAround(const vx_RdglRunImage& run, const vx_RdglLevel& fine,
                                    const vx_RdglPoseSpace& space, const vx_RdglCandidate& cand,
                                    double elasticity);

// Edges for the measurement of every candidate scoring at least minScore, extracted once per
// place: candidates whose edge boxes (clipped to the window) overlap share one index over the box
// enclosing theirs, as long as that box holds no more pixels than theirs apart and at most
// kRdglSharedEdgeGrowth times the largest of them; candidates at one place are not searched for
// edges again and again. Inside a candidate's own box, away from its border by the reach of the
// gradient kernels, the shared index holds the edges vf_RdglEdgesAround finds.
struct vx_RdglCandidateEdges {
  std::vector<vx_RdglEdgeIndex> indexes;
  std::vector<int> of;  // per candidate: its index in `indexes`, -1 below minScore
};
vx_RdglCandidateEdges vf_RdglEdgesOnce(const vx_RdglRunImage& run, const vx_RdglLevel& fine,
                                       const vx_RdglPoseSpace& space,
                                       const std::vector<vx_RdglCandidate>& cands,
                                       double elasticity, double minScore);

// A measured candidate and its score (coverage × (1 − clutter), or coverage alone).
struct vx_RdglMatch {
  vx_RdglCandidate cand;
  vx_RdglMeasure measure;
  double score = 0.0;
};

// Refines the candidate (algorithm 2; the refinement associates edges kRdglRefineExtraReach
// pixels beyond the match distance) and measures it against `edges`, which must hold the edges of
// its edge box (vf_RdglEdgeBox). Returns false for a candidate scoring below kRdglTrackScoreFloor
// × the accept threshold before, or below the accept threshold after, measurement.
constexpr double kRdglRefineExtraReach = 1.0;
bool vf_RdglMeasureCandidate(const vx_RdglRunImage& run, const vx_RdglEdgeIndex& edges,
                             const vx_RdglLevel& fine, const vx_RdglPoseSpace& space,
                             bool ignorePolarity, double elasticity,
                             const vxRdglAlignRunParams& params, const vx_RdglCandidate& cand,
                             vx_RdglMatch& match);

// ---- 5. result assembly ----

class vxRdglAlignResultHelper {
 public:
  // The result of a match: pose(x) = clientFromImage(c + A·(patternFromClient(x) − the model
  // origin)), the measures, the DOF values of the list (element 0 reserved), the trained region
  // under the pose (client coordinates) and the pixels it covers within `window`, and, with
  // keepPoints, the matched and missing points in client coordinates.
  static vxRdglAlignResult assemble(const vx_RdglMatch& match, const vx_RdglModel& model,
                                    const vx_RdglPoseSpace& space,
                                    const vxXform<2>& clientFromPattern,
                                    const vxXform<2>& clientFromImage, const vxPelRect& window);
};

// ---- 6. duplicate removal ----

// Area of the intersection of two convex quadrilaterals over the smaller area (0 when that is
// 0).
double vf_RdglOverlapFraction(const vxAffineRectangle& a, const vxAffineRectangle& b);

// Keeps the results best first (vfKeepBestDistinct; equal scores keep their order), dropping a
// result whose match region overlaps a kept one's by more than xyOverlap, and at most numToFind.
void vf_RdglRemoveOverlapping(std::vector<vxRdglAlignResult>& results, double xyOverlap,
                              long numToFind);

#endif  // PLIA_RDGL_RDGLSTAGES_H
