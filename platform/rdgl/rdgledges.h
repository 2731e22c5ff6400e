// Sub-pixel edge extraction for the geometric engine: Gaussian smoothing, Sobel gradients,
// non-maximum suppression with Devernay's sub-pixel correction, and hysteresis with automatic
// thresholds (Canny's scheme; Devernay, "A Non-Maxima Suppression Method for Edge Detection
// with Sub-Pixel Accuracy", INRIA RR-2724, 1995). Internal to the engine.
#ifndef PLIA_RDGL_RDGLEDGES_H
#define PLIA_RDGL_RDGLEDGES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "foundation/vxexcept.h"
#include "foundation/vxvector.h"

// One edge point in the pixel coordinates of the image it was found in (pixel centres at whole
// numbers). `dir` is the unit gradient direction, pointing from dark to bright; `magnitude` is
// the gradient in grey levels per pixel.
struct vx_RdglEdgePoint {
  vxVector<2> pos;
  vxVector<2> dir;
  float magnitude = 0.0f;
};

// The automatic hysteresis high threshold: kRdglStrongEdgeShare × the contrast of the strong
// edges (the kRdglStrongEdgePercentile quantile of the candidates), so that every salient edge of
// a model survives even next to much stronger ones, but at least kRdglMedianGradientFactor × the
// median gradient of the whole image, so that noise and fine texture do not.
constexpr double kRdglStrongEdgeShare = 0.1;
constexpr double kRdglStrongEdgePercentile = 0.98;
constexpr double kRdglMedianGradientFactor = 3.0;

struct vx_RdglEdgeParams {
  double sigma = 1.0;        // Gaussian smoothing before differentiation, pixels; 0 for none
  double minContrast = 2.0;  // no edge is weaker than this, grey levels per pixel
  // Hysteresis high threshold; 0 chooses it from the image (see kRdglStrongEdgeShare).
  double highThreshold = 0;
  double lowRatio = 0.5;  // low threshold = lowRatio × high threshold
};

struct vx_RdglEdgeResult {
  std::vector<vx_RdglEdgePoint> points;
  double highThreshold = 0.0;  // the thresholds used
  double lowThreshold = 0.0;
};

// Image-wide steps of the engine work in bands of about kRdglChunkPixels pixels and check the
// time limit (vxTimeout) between bands, so that a deadline is noticed within a few milliseconds
// whatever the image size.
constexpr std::size_t kRdglChunkPixels = std::size_t{1} << 17;
// Loops over model or edge points, candidates or cells, whose steps cost far more than a pixel's,
// check the time limit (vxTimeout) once every kRdglPointsPerTimeCheck of them.
constexpr std::size_t kRdglPointsPerTimeCheck = 256;

// Resizes v to n value-initialised elements kRdglChunkPixels at a time, checking the time limit
// between chunks: the first touch of a large fresh buffer costs a page fault per page.
template <class T>
void vf_RdglResizeChecked(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  while (v.size() < n) {
    vxTimeout::check();
    v.resize(std::min(n, v.size() + kRdglChunkPixels));
  }
}

// A key of a float that orders as the float does (the bit pattern with the sign folded in),
// and back.
std::uint32_t vf_RdglOrderKey(float v);
float vf_RdglFromOrderKey(std::uint32_t key);

// The k-th smallest (0-based, k < n) of the values value(0 .. n − 1), none of them NaN: the
// value std::nth_element would put at k. A radix selection on vf_RdglOrderKey (one pass counts
// the high 16 bits of the keys, a second the low 16 bits of those in the bucket that holds rank
// k): unlike a partition it can stop between chunks of kRdglChunkPixels values, where it checks
// the time limit.
template <class Value>
float vf_RdglKthSmallest(std::size_t n, std::size_t k, Value value) {
  std::vector<std::size_t> count(std::size_t{1} << 16, 0);
  auto scan = [&](auto&& f) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i % kRdglChunkPixels == 0) vxTimeout::check();
      f(vf_RdglOrderKey(value(i)));
    }
  };
  scan([&](std::uint32_t key) { ++count[key >> 16]; });
  std::uint32_t high = 0;
  while (k >= count[high]) k -= count[high++];
  std::fill(count.begin(), count.end(), 0);
  scan([&](std::uint32_t key) {
    if (key >> 16 == high) ++count[key & 0xFFFFu];
  });
  std::uint32_t low = 0;
  while (k >= count[low]) k -= count[low++];
  return vf_RdglFromOrderKey(high << 16 | low);
}

// Rows per band of an image `cols` wide (at least minRows).
int vf_RdglBandRows(int cols, int minRows);

// Gradients of an 8-bit image as the edge extraction computes them: Gaussian smoothing by
// `sigma` (none when 0), 3×3 Sobel scaled to grey levels per pixel, and the magnitude; all CV_32F.
// Computed in bands of rows that overlap by the kernels' reach, which gives the same values as
// one pass over the whole image; checks the time limit between bands.
void vf_RdglGradients(const cv::Mat& image, double sigma, cv::Mat& gx, cv::Mat& gy, cv::Mat& mag);

// Edges of an 8-bit single-channel image. `mask`, when not empty, is an 8-bit image of the same
// size: only points whose nearest pixel the mask cares for (vfMaskCares) are kept (the gradient is
// still computed from every pixel, so an edge on the mask border is found where it lies). Points
// come in raster order of the pixel they were found at. Pixels within one of the border give no
// points (their gradient is not measured symmetrically). Checks the time limit between rows,
// bands and chunks of candidates.
vx_RdglEdgeResult vf_RdglExtractEdges(const cv::Mat& image, const cv::Mat& mask,
                                      const vx_RdglEdgeParams& params);

#endif  // PLIA_RDGL_RDGLEDGES_H
