#include "rdgl/rdgledges.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "foundation/vxexcept.h"
#include "foundation/vximage.h"
#include "rdgl/vxrdgldefs.h"

namespace {

struct Gradients {
  cv::Mat gx, gy, mag;  // CV_32F, grey levels per pixel
};

Gradients gradients(const cv::Mat& image, double sigma) {
  Gradients g;
  vf_RdglGradients(image, sigma, g.gx, g.gy, g.mag);
  return g;
}

// A local maximum of the magnitude across the edge, located to sub-pixel precision.
struct Candidate {
  int x, y;
  float offset;  // along x when horizontalAxis, else along y
  bool horizontalAxis;
  float magnitude;
};

// Devernay's non-maximum suppression: compare with the two neighbours along the axis (x or y)
// closer to the gradient, and fit a parabola through the three magnitudes; the edge lies where
// the pixel row (or column) crosses it, which is unbiased for straight edges at any angle.
// Calls found(candidate) for each candidate of row y (1 <= y < rows - 1), left to right.
template <class Found>
void suppressNonMaximaInRow(const Gradients& g, float floor, int y, Found found) {
  const int w = g.mag.cols;
  const float* m = g.mag.ptr<float>(y);
  const float* up = g.mag.ptr<float>(y - 1);
  const float* down = g.mag.ptr<float>(y + 1);
  const float* gx = g.gx.ptr<float>(y);
  const float* gy = g.gy.ptr<float>(y);
  for (int x = 1; x < w - 1; ++x) {
    const float c = m[x];
    if (c < floor) continue;
    const bool horizontal = std::abs(gx[x]) >= std::abs(gy[x]);
    const float a = horizontal ? m[x - 1] : up[x];
    const float b = horizontal ? m[x + 1] : down[x];
    // Strict on one side, loose on the other, so that a plateau of two yields one point.
    if (!(c > a && c >= b)) continue;
    const float denom = a - 2.0f * c + b;
    const float offset = denom < 0.0f ? 0.5f * (a - b) / denom : 0.0f;
    found(Candidate{x, y, std::clamp(offset, -0.5f, 0.5f), horizontal, c});
  }
}

std::vector<Candidate> suppressNonMaxima(const Gradients& g, float floor) {
  // Counted first, so that the list is allocated once: growing a list of millions copies it.
  std::size_t count = 0;
  for (int y = 1; y < g.mag.rows - 1; ++y) {
    vxTimeout::check();
    suppressNonMaximaInRow(g, floor, y, [&](const Candidate&) { ++count; });
  }
  std::vector<Candidate> out;
  out.reserve(count);
  for (int y = 1; y < g.mag.rows - 1; ++y) {
    vxTimeout::check();
    suppressNonMaximaInRow(g, floor, y, [&](const Candidate& c) { out.push_back(c); });
  }
  return out;
}

// The automatic high threshold (kRdglStrongEdgeShare in rdgledges.h).
double autoHighThreshold(const std::vector<Candidate>& cands, const cv::Mat& mag) {
  if (cands.empty()) return 0.0;
  const auto strong = static_cast<std::size_t>(kRdglStrongEdgePercentile * (cands.size() - 1));
  const float p98 =
      vf_RdglKthSmallest(cands.size(), strong, [&](std::size_t i) { return cands[i].magnitude; });
  const cv::Mat all = mag.isContinuous() ? mag : mag.clone();
  const float* m = all.ptr<float>();
  const float mid =
      vf_RdglKthSmallest(all.total(), all.total() / 2, [&](std::size_t i) { return m[i]; });
  return std::max(kRdglStrongEdgeShare * p98, kRdglMedianGradientFactor * mid);
}

// Keeps candidates at or above `high`, and those at or above `low` connected to them through
// 8-neighbouring candidates.
std::vector<char> hysteresis(const std::vector<Candidate>& cands, int w, int h, double low,
                             double high) {
  cv::Mat index(h, w, CV_32S);
  const int band = vf_RdglBandRows(w, 1);
  for (int y0 = 0; y0 < h; y0 += band) {
    vxTimeout::check();
    index.rowRange(y0, std::min(h, y0 + band)).setTo(cv::Scalar(-1));
  }
  for (int i = 0; i < static_cast<int>(cands.size()); ++i) {
    if (static_cast<std::size_t>(i) % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
    if (cands[i].magnitude >= low) index.at<int>(cands[i].y, cands[i].x) = i;
  }
  std::vector<char> keep(cands.size(), 0);
  std::vector<int> stack;
  std::size_t visits = 0;
  for (int i = 0; i < static_cast<int>(cands.size()); ++i) {
    if (++visits % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
    if (keep[i] || cands[i].magnitude < high) continue;
    keep[i] = 1;
    stack.push_back(i);
    while (!stack.empty()) {
      // One chain can hold most of the candidates: its walk is counted too.
      if (++visits % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
      const Candidate& c = cands[stack.back()];
      stack.pop_back();
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = c.x + dx, y = c.y + dy;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const int j = index.at<int>(y, x);
          if (j >= 0 && !keep[j]) {
            keep[j] = 1;
            stack.push_back(j);
          }
        }
      }
    }
  }
  return keep;
}

}  // namespace

std::uint32_t vf_RdglOrderKey(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b & 0x80000000u ? ~b : b | 0x80000000u;
}

float vf_RdglFromOrderKey(std::uint32_t key) {
  const std::uint32_t b = key & 0x80000000u ? key & 0x7FFFFFFFu : ~key;
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

int vf_RdglBandRows(int cols, int minRows) {
  return std::max(minRows, static_cast<int>(kRdglChunkPixels / std::max<std::size_t>(cols, 1)));
}

void vf_RdglGradients(const cv::Mat& image, double sigma, cv::Mat& gx, cv::Mat& gy, cv::Mat& mag) {
  gx.create(image.size(), CV_32F);
  gy.create(image.size(), CV_32F);
  mag.create(image.size(), CV_32F);
  // A band's rows see the rows the kernels reach beyond it: the Gaussian's radius (as OpenCV
  // sizes a floating-point kernel from sigma) and one more for Sobel.
  const int gaussRadius = sigma > 0.0 ? (cvRound(sigma * 8.0 + 1.0) | 1) / 2 : 0;
  const int overlap = gaussRadius + 1;
  const int band = vf_RdglBandRows(image.cols, 4 * overlap);
  // Reused from band to band (they keep their size but at the ends): fresh buffers would cost
  // page faults in every band.
  cv::Mat f, bx, by;
  for (int y0 = 0; y0 < image.rows; y0 += band) {
    vxTimeout::check();
    const int y1 = std::min(image.rows, y0 + band);
    const int a = std::max(0, y0 - overlap), b = std::min(image.rows, y1 + overlap);
    image.rowRange(a, b).convertTo(f, CV_32F);
    if (sigma > 0.0) cv::GaussianBlur(f, f, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    // The 3×3 Sobel kernel weighs the central difference by 8.
    cv::Sobel(f, bx, CV_32F, 1, 0, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(f, by, CV_32F, 0, 1, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
    bx.rowRange(y0 - a, y1 - a).copyTo(gx.rowRange(y0, y1));
    by.rowRange(y0 - a, y1 - a).copyTo(gy.rowRange(y0, y1));
    cv::Mat m = mag.rowRange(y0, y1);
    cv::magnitude(gx.rowRange(y0, y1), gy.rowRange(y0, y1), m);
  }
}

vx_RdglEdgeResult vf_RdglExtractEdges(const cv::Mat& image, const cv::Mat& mask,
                                      const vx_RdglEdgeParams& params) {
  if (image.type() != CV_8UC1)
    throw vxRdglAlignDefs::BadParams("Edge extraction needs an 8-bit image");
  if (!mask.empty() && (mask.type() != CV_8UC1 || mask.size() != image.size()))
    throw vxRdglAlignDefs::BadParams("Edge extraction mask must match the image");
  vx_RdglEdgeResult result;
  if (image.cols < 3 || image.rows < 3) return result;

  const Gradients g = gradients(image, params.sigma);
  const auto floor = static_cast<float>(params.minContrast);
  const std::vector<Candidate> cands = suppressNonMaxima(g, floor);
  result.highThreshold =
      std::max(params.highThreshold > 0.0 ? params.highThreshold : autoHighThreshold(cands, g.mag),
               params.minContrast);
  result.lowThreshold = std::max(params.lowRatio * result.highThreshold, params.minContrast);
  const std::vector<char> keep =
      hysteresis(cands, image.cols, image.rows, result.lowThreshold, result.highThreshold);

  std::size_t kept = 0;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (i % kRdglChunkPixels == 0) vxTimeout::check();
    kept += keep[i] != 0;
  }
  // Reserved whole: growing a vector of millions of points copies it.
  result.points.reserve(kept);
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
    if (!keep[i]) continue;
    const Candidate& c = cands[i];
    const vxVector<2> pos =
        c.horizontalAxis ? vxVector<2>(c.x + c.offset, c.y) : vxVector<2>(c.x, c.y + c.offset);
    if (!mask.empty()) {
      const int mx = std::clamp(static_cast<int>(std::lround(pos.x())), 0, mask.cols - 1);
      const int my = std::clamp(static_cast<int>(std::lround(pos.y())), 0, mask.rows - 1);
      if (!vfMaskCares(mask.at<unsigned char>(my, mx))) continue;
    }
    const float gx = g.gx.at<float>(c.y, c.x), gy = g.gy.at<float>(c.y, c.x);
    result.points.push_back({pos, vxVector<2>(gx, gy) / c.magnitude, c.magnitude});
  }
  return result;
}
