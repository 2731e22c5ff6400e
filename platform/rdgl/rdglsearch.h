// Stages of the geometric search, each separately testable:
//   pose space (DOF grid and the linear map of a pose), run-image levels (gradients and
//   orientation response maps), coarse exhaustive search, pyramid tracking, least-squares
//   refinement against sub-pixel edges, and measurement (coverage, clutter, fit error).
// Internal to the engine.
#ifndef PLIA_RDGL_RDGLSEARCH_H
#define PLIA_RDGL_RDGLSEARCH_H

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
  struct Dof {
    const vqBriselDOF* dof;  // the list entry (owned by the run parameters)
    double low, high;
    bool angular;         // degrees: steps follow the model radius as an angle
    bool multiplicative;  // a factor stepped geometrically
  };

  vx_RdglPoseSpace(const vxBriselDOFList& list, const vxMatrix<2>& imageFromClient,
                   const vxMatrix<2>& clientFromPattern);

  // Searched DOFs (range wider than zero), in list order.
  const std::vector<Dof>& searched() const { return searched_; }
  // A(v) for values of the searched DOFs.
  vxMatrix<2> matrix(const std::vector<double>& v) const;
  // Values of every list entry (fixed ones at their range's low end, a start pose 0) for the
  // searched values v.
  std::vector<double> listValues(const std::vector<double>& v) const;
  // Grid of values of searched DOF k for a model of radius `radius` level pixels: steps that
  // move the farthest point by about one pixel, both range ends included. Throws
  // vxExceptionWithString when the range needs more than 4096 steps.
  std::vector<double> grid(std::size_t k, double radius) const;
  // Step of DOF k at that radius (value units).
  double step(std::size_t k, double radius) const;
  void clamp(std::vector<double>& v) const;

 private:
  const vxBriselDOFList& list_;
  std::vector<Dof> searched_;
  std::vector<int> searchedIndex_;  // list index -> index in searched_, or -1
  vxMatrix<2> outer_, inner_;
};

// One level of the run image: gradients and, for the coarse search, orientation response maps.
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
// (care mask below 128; empty mask: all care) zeroed in mag.
vx_RdglRunLevel vf_RdglRunLevel(const cv::Mat& image, const cv::Mat& care, double grain,
                                const vxVector<2>& origin, double contrast);

struct vx_RdglCandidate {
  vxVector<2> centre;          // run-image position of the model centre
  std::vector<double> values;  // searched DOF values
  double score = 0.0;
};

// Exhaustive search of one level with orientation response maps (spread over 3×3 pixels, so the
// score tolerates the grid's quantisation): every centre position in the level and every grid
// pose. Returns local maxima scoring at least minScore, best first, at most maxCandidates after
// removing those within half the model radius of a better one. Throws vxExceptionWithString when
// the DOF ranges need more than 200000 grid poses.
std::vector<vx_RdglCandidate> vf_RdglCoarseSearch(const vx_RdglRunLevel& level,
                                                  const vx_RdglLevel& model,
                                                  const vx_RdglPoseSpace& space,
                                                  bool ignorePolarity, double minScore,
                                                  std::size_t maxCandidates);

// Gradient-direction score in [0, 1] of a pose at a level: the weighted mean over model points
// of the cosine between the posed model direction and the image gradient at the nearest pixel
// (0 where there is no edge; the absolute cosine when ignoring polarity). Uses the first
// `maxPoints` points of the model level (a spatially unbiased subset).
double vf_RdglDirectionScore(const vx_RdglRunLevel& level, const vx_RdglLevel& model,
                             const vx_RdglPoseSpace& space, const vxVector<2>& centre,
                             const std::vector<double>& values, bool ignorePolarity,
                             std::size_t maxPoints);

// Improves a candidate at a level by pattern search (Hooke–Jeeves): steps of one level pixel in
// position and one grid step in each DOF, halved `halvings` times once no step improves.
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

// Least-squares refinement of the position and the searched DOFs so that the posed model edge
// points lie on the run image's edges along their normals (Gauss–Newton with Tukey weights,
// re-associating each iteration). `radius` is the association distance in run-image pixels.
void vf_RdglRefine(const vx_RdglEdgeIndex& edges, const vx_RdglLevel& model,
                   const vx_RdglPoseSpace& space, bool ignorePolarity, double radius,
                   const cv::Mat& care, const vxVector<2>& careOrigin, vx_RdglCandidate& cand);

struct vx_RdglMeasure {
  double coverage = 0, clutter = 0, fitError = 0, contrast = 0;
  std::vector<vxVector<2>> matched, missing;  // posed model points, run-image coordinates
};

// Coverage, clutter, fit error and contrast of a pose (see vxrdglrun.h), matching within
// `radius`.
vx_RdglMeasure vf_RdglMeasure(const vx_RdglEdgeIndex& edges, const vx_RdglLevel& model,
                              const vx_RdglPoseSpace& space, bool ignorePolarity, double radius,
                              const cv::Mat& care, const vxVector<2>& careOrigin,
                              const vx_RdglCandidate& cand, bool keepPoints);

#endif  // PLIA_RDGL_RDGLSEARCH_H
