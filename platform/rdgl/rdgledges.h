// Sub-pixel edge extraction for the geometric engine: Gaussian smoothing, Sobel gradients,
// non-maximum suppression with Devernay's sub-pixel correction, and hysteresis with automatic
// thresholds (Canny's scheme; Devernay, "A Non-Maxima Suppression Method for Edge Detection
// with Sub-Pixel Accuracy", INRIA RR-2724, 1995). Internal to the engine.
#ifndef PLIA_RDGL_RDGLEDGES_H
#define PLIA_RDGL_RDGLEDGES_H

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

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
constexpr std::size_t kRdglChunkPixels = std::size_t{1} << 18;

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
// points (their gradient is not measured symmetrically). Checks the time limit between rows.
vx_RdglEdgeResult vf_RdglExtractEdges(const cv::Mat& image, const cv::Mat& mask,
                                      const vx_RdglEdgeParams& params);

#endif  // PLIA_RDGL_RDGLEDGES_H
