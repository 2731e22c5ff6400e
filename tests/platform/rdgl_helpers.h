// Test helpers for the geometric engine: random run levels; a part (a bright plate with two dark
// holes and a dark slot, in its own 150×150 frame with centre (75, 75)) rendered anti-aliased
// under any pose, its trained pattern, and DOF lists.
#ifndef PLIA_TESTS_RDGL_HELPERS_H
#define PLIA_TESTS_RDGL_HELPERS_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "foundation/vximage.h"
#include "foundation/vxxform.h"
#include "rdgl/rdglsearch.h"
#include "rdgl/vxbrisel.h"
#include "rdgl/vxrdglpattern.h"
#include "rdgl/vxrdglrun.h"

namespace rdgltest {

inline bool inPart(double x, double y) {
  if (std::abs(x - 75) > 55 || std::abs(y - 75) > 40) return false;
  if (vxVector<2>(x, y).distance({45, 62}) < 12 || vxVector<2>(x, y).distance({105, 62}) < 12)
    return false;
  return !(std::abs(x - 75) < 25 && std::abs(y - 97) < 5);
}

// Anti-aliased rendering of the part mapped by t (part → image), 8×8 sub-samples per pixel,
// over a background given per pixel.
inline vxPelBuffer<unsigned char> render(long w, long h, const vxXform<2>& t,
                                         const std::function<double(long, long)>& background) {
  const vxXform<2> inv = t.inverse();
  vxPelBuffer<unsigned char> img(w, h);
  constexpr int s = 8;
  for (long j = 0; j < h; ++j)
    for (long i = 0; i < w; ++i) {
      int in = 0;
      for (int a = 0; a < s; ++a)
        for (int b = 0; b < s; ++b) {
          const vxVector<2> p = inv.mapPoint({i - 0.5 + (a + 0.5) / s, j - 0.5 + (b + 0.5) / s});
          in += inPart(p.x(), p.y());
        }
      const double f = double(in) / (s * s);
      img.pixel(i, j) = static_cast<unsigned char>(
          std::clamp(std::lround(background(i, j) * (1 - f) + 200.0 * f), 0L, 255L));
    }
  return img;
}

// A bright disc of `radius` centred in a side × side image.
inline vxPelBuffer<unsigned char> disc(long side, double radius) {
  vxPelBuffer<unsigned char> img(side, side);
  for (long y = 0; y < side; ++y)
    for (long x = 0; x < side; ++x)
      img.pixel(x, y) = vxVector<2>(x, y).distance({side / 2.0, side / 2.0}) < radius ? 200 : 40;
  return img;
}

// The part alone on a dark ground, in its own frame.
inline vxPelBuffer<unsigned char> partImage() {
  return render(150, 150, vxXform<2>(), [](long, long) { return 40.0; });
}

// The part's pattern trained from partImage() in mode 2, shared by the tests.
inline const vxRdglAlignPattern& trainedPart() {
  static const vxRdglAlignPattern p = [] {
    vxRdglAlignPattern q;
    q.train(partImage(), 2, nullptr, 0);
    return q;
  }();
  return p;
}

// The standard list with the uniform scale and angle searched over the given ranges.
inline vxBriselDOFList dofs(double angleLo, double angleHi, double scaleLo, double scaleHi) {
  vxBriselDOFList list = vfStandardBriselList();
  list[2]->range(scaleLo, scaleHi);  // uniform scale
  list[3]->range(angleLo, angleHi);  // angle
  return list;
}

// Run parameters with the algorithm and the DOF list, the rest at their defaults.
inline vxRdglAlignRunParams runParams(int algorithm, const vxBriselDOFList& list) {
  vxRdglAlignRunParams rp;
  rp.algorithm(algorithm);
  rp.customizeDOFs(list);
  return rp;
}

// Maps the part so that its centre (75, 75) lands at `centre`, turned and scaled.
inline vxXform<2> truePose(double angleDeg, double scale, vxVector<2> centre) {
  const vxMatrix<2> m(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(angleDeg)));
  return vxXform<2>(m, centre - m * vxVector<2>(75, 75));
}

// The part under `truth` in a w × h image on a flat grey ground.
struct PartScene {
  vxXform<2> truth;
  vxPelBuffer<unsigned char> image;
};
inline PartScene partScene(long w, long h, const vxXform<2>& truth) {
  return {truth, render(w, h, truth, [](long, long) { return 90.0; })};
}

// Largest distance between where r's pose and `truth` put three points of the part.
template <class Result>
double placementError(const Result& r, const vxXform<2>& truth) {
  double e = 0.0;
  for (const vxVector<2>& q : {vxVector<2>(20, 35), vxVector<2>(130, 35), vxVector<2>(75, 115)})
    e = std::max(e, r.pose().mapPoint(q).distance(truth.mapPoint(q)));
  return e;
}

// A run level whose gradients are random directions on a random share of the pixels.
inline vx_RdglRunLevel randomLevel(int w, int h, double edgeShare, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  vx_RdglRunLevel level;
  level.gx.create(h, w, CV_32F);
  level.gy.create(h, w, CV_32F);
  level.mag.create(h, w, CV_32F);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double a = u(rng) * kVxTwoPi, m = u(rng) < edgeShare ? 10.0 + u(rng) : 0.0;
      level.gx.at<float>(y, x) = static_cast<float>(m * std::cos(a));
      level.gy.at<float>(y, x) = static_cast<float>(m * std::sin(a));
      level.mag.at<float>(y, x) = static_cast<float>(m);
    }
  return level;
}

}  // namespace rdgltest

#endif  // PLIA_TESTS_RDGL_HELPERS_H
