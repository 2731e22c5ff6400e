// Test helpers for the correlation engine: a smooth analytic pattern that can be sampled at any
// point (so that templates and posed copies in scenes are exact), textured backgrounds, and the
// naive correlation written from the score's definition.
#ifndef PLIA_TESTS_COR_HELPERS_H
#define PLIA_TESTS_COR_HELPERS_H

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "cor/corimage.h"
#include "foundation/vxcvmat.h"
#include "foundation/vximage.h"
#include "foundation/vxxform.h"

namespace cortest {

constexpr double kPi = 3.14159265358979323846;

// A sum of Gaussian blobs over a grey ramp, in template pixel coordinates.
struct Pattern {
  struct Blob {
    double x, y, sigma, amplitude;
  };
  std::vector<Blob> blobs;
  double base = 128.0, gx = 0.0, gy = 0.0;

  Pattern(int w, int h, unsigned seed, int count = 14) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    gx = 20.0 * (u(rng) - 0.5);
    gy = 20.0 * (u(rng) - 0.5);
    for (int k = 0; k < count; ++k)
      blobs.push_back({w * u(rng), h * u(rng), 2.0 + 0.06 * std::min(w, h) * u(rng),
                       (u(rng) < 0.5 ? -1.0 : 1.0) * (40.0 + 50.0 * u(rng))});
  }
  double operator()(double x, double y) const {
    double v = base + gx * x / 50.0 + gy * y / 50.0;
    for (const Blob& b : blobs) {
      const double dx = x - b.x, dy = y - b.y;
      v += b.amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * b.sigma * b.sigma));
    }
    return v;
  }
};

inline unsigned char grey(double v) {
  return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
}

// The pattern sampled at the pixel centres of a w × h template.
inline cv::Mat renderTemplate(const Pattern& p, int w, int h) {
  cv::Mat t(h, w, CV_8U);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t.at<unsigned char>(y, x) = grey(p(x, y));
  return t;
}

// A textured background: blurred uniform noise, mean about 128.
inline cv::Mat background(int w, int h, unsigned seed, double sigma = 2.0) {
  cv::Mat n(h, w, CV_32F);
  cv::RNG rng(seed);
  rng.fill(n, cv::RNG::NORMAL, 0.0, 1.0);
  cv::GaussianBlur(n, n, cv::Size(0, 0), sigma);
  cv::Scalar mean, sd;
  cv::meanStdDev(n, mean, sd);
  cv::Mat out;
  n.convertTo(out, CV_8U, 30.0 / sd[0], 128.0 - 30.0 * mean[0] / sd[0]);
  return out;
}

// Template pixel p maps to scene point q + A·(p − c), A = scale·R(angle), c the template's centre
// ((w − 1) / 2, (h − 1) / 2).
struct Placement {
  double x, y, angleDeg, scale;
  vxXform<2> pose(int w, int h) const {
    const double a = angleDeg * kPi / 180.0;
    const vxMatrix<2> m(scale * std::cos(a), -scale * std::sin(a), scale * std::sin(a),
                        scale * std::cos(a));
    const vxVector<2> c(0.5 * (w - 1), 0.5 * (h - 1));
    return vxXform<2>(m, vxVector<2>(x, y) - m * c);
  }
};

// Writes the pattern's w × h template area, posed by `pose` (template pixels to scene pixels),
// into the scene: every scene pixel whose centre maps inside the template's pixel area (and, with
// `inside`, passes it) takes the pattern's value there.
template <class Inside>
void placeWith(cv::Mat& scene, const Pattern& p, int w, int h, const vxXform<2>& pose,
               Inside inside) {
  const vxXform<2> inv = pose.inverse();
  for (int y = 0; y < scene.rows; ++y) {
    for (int x = 0; x < scene.cols; ++x) {
      const vxVector<2> q = inv.mapPoint(vxVector<2>(x, y));
      if (q.x() < -0.5 || q.y() < -0.5 || q.x() >= w - 0.5 || q.y() >= h - 0.5) continue;
      if (!inside(q.x(), q.y())) continue;
      scene.at<unsigned char>(y, x) = grey(p(q.x(), q.y()));
    }
  }
}

inline void place(cv::Mat& scene, const Pattern& p, int w, int h, const Placement& pl) {
  placeWith(scene, p, w, h, pl.pose(w, h), [](double, double) { return true; });
}

inline vxPelBuffer<unsigned char> buffer(const cv::Mat& m) { return vfFromCvMat(m.clone()); }

// The engine's view of an 8-bit image, with an optional validity image of its size.
inline vx_CorView viewOf(const cv::Mat& m, const cv::Mat* valid = nullptr) {
  vx_CorView v;
  v.px = m.data;
  v.stride = static_cast<long>(m.step[0]);
  v.width = m.cols;
  v.height = m.rows;
  if (valid) {
    v.valid = valid->data;
    v.validStride = static_cast<long>(valid->step[0]);
  }
  return v;
}

// The score by its definition: template pixels of the support (mask >= 128, or all) mapped by
// `pose` (template image coordinates to image coordinates), the image sampled bilinearly; pixels
// outside the image's pixel area or reading an invalid pixel (valid(x, y) false) with non-zero
// weight do not take part. Returns max(r, 0), 0 when flat or when fewer than half take part;
// `allInside` tells whether every centre fell in the pixel area.
template <class Valid>
double naiveScore(const cv::Mat& templ, const cv::Mat* mask, const cv::Mat& img,
                  const vxXform<2>& pose, Valid valid, bool* allInside = nullptr) {
  std::vector<double> t, v;
  long support = 0;
  bool inside = true;
  for (int y = 0; y < templ.rows; ++y) {
    for (int x = 0; x < templ.cols; ++x) {
      if (mask && mask->at<unsigned char>(y, x) < 128) continue;
      ++support;
      const vxVector<2> q = pose.mapPoint(vxVector<2>(x, y));
      if (!(q.x() >= -0.5 && q.y() >= -0.5 && q.x() < img.cols - 0.5 && q.y() < img.rows - 0.5)) {
        inside = false;
        continue;
      }
      const double cx = std::clamp(q.x(), 0.0, img.cols - 1.0);
      const double cy = std::clamp(q.y(), 0.0, img.rows - 1.0);
      const int ix = std::min(static_cast<int>(cx), img.cols - 2);
      const int iy = std::min(static_cast<int>(cy), img.rows - 2);
      const double fx = cx - ix, fy = cy - iy;
      const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      const int px[4] = {ix, ix + 1, ix, ix + 1}, py[4] = {iy, iy, iy + 1, iy + 1};
      bool ok = true;
      double s = 0.0;
      for (int k = 0; k < 4; ++k) {
        if (w[k] == 0.0) continue;
        ok = ok && valid(px[k], py[k]);
        s += w[k] * img.at<unsigned char>(py[k], px[k]);
      }
      if (!ok) continue;
      t.push_back(templ.at<unsigned char>(y, x));
      v.push_back(s);
    }
  }
  if (allInside) *allInside = inside;
  const double n = static_cast<double>(t.size());
  if (2 * static_cast<long>(t.size()) < support || t.empty()) return 0.0;
  double mt = 0, mv = 0;
  for (std::size_t k = 0; k < t.size(); ++k) {
    mt += t[k];
    mv += v[k];
  }
  mt /= n;
  mv /= n;
  double st = 0, sv = 0, stv = 0;
  for (std::size_t k = 0; k < t.size(); ++k) {
    st += (t[k] - mt) * (t[k] - mt);
    sv += (v[k] - mv) * (v[k] - mv);
    stv += (t[k] - mt) * (v[k] - mv);
  }
  if (st < 0.0625 * n || sv < 0.0625 * n) return 0.0;
  return std::max(0.0, stv / std::sqrt(st * sv));
}

inline double naiveScore(const cv::Mat& templ, const cv::Mat* mask, const cv::Mat& img,
                         const vxXform<2>& pose, bool* allInside = nullptr) {
  return naiveScore(
      templ, mask, img, pose, [](int, int) { return true; }, allInside);
}

}  // namespace cortest

#endif  // PLIA_TESTS_COR_HELPERS_H
