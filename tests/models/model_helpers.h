// Sample sub-models and archive helpers shared by the model tests.
#ifndef PLIA_TESTS_MODELS_MODEL_HELPERS_H
#define PLIA_TESTS_MODELS_MODEL_HELPERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/vxpoly.h"
#include "vxpliaarrangement.h"
#include "vxpliasubmodel.h"

namespace model_test {

using XformHandle = vxPtrHandle_const<vx2XformBase>;

inline XformHandle linear(double scale, double degrees, double tx, double ty) {
  return XformHandle(new vx2XformLinear(
      vxMatrix<2>(scale, 1.0, vxRadian(0.0), vxRadian(vxDegree(degrees))), {tx, ty}));
}

inline XformHandle translation(double tx, double ty) { return linear(1.0, 0.0, tx, ty); }

// A non-linear transform: a second-order polynomial fitted to a bent grid.
inline XformHandle bent() {
  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 12; ++i) {
    const vxVector<2> p(i % 4 * 10.0, i / 4 * 7.0);
    from.push_back(p);
    to.push_back(p + vxVector<2>(0.01 * p.x() * p.y(), 0.5 * p.x()));
  }
  return XformHandle(new vx2XformPoly(to, from, 2));
}

// A w × h image whose pixel (x, y) is value(x, y), clamped to 0..255.
inline vxPelBuffer<unsigned char> makeImage(long w, long h,
                                            const std::function<double(double, double)>& value) {
  vxPelBuffer<unsigned char> img(w, h);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x)
      row[x] = static_cast<unsigned char>(std::lround(std::clamp(value(x, y), 0.0, 255.0)));
  }
  return img;
}

// A bright ring (radii 20 and 35) around `centre` on a dark ground, its edges blurred over about
// one pixel.
inline vxPelBuffer<unsigned char> ringImage(const vxVector<2>& centre) {
  return makeImage(120, 120, [centre](double x, double y) {
    const double d = vxVector<2>(x, y).distance(centre);
    return 40.0 + 160.0 * std::clamp(std::min(d - 20.0, 35.0 - d) + 0.5, 0.0, 1.0);
  });
}

// A bright 80 × 50 rectangle on a dark ground.
inline vxPelBuffer<unsigned char> rectangleImage() {
  return makeImage(120, 100, [](double x, double y) {
    const double inside = std::min(40.0 - std::abs(x - 60.0), 25.0 - std::abs(y - 50.0));
    return 40.0 + 160.0 * std::clamp(inside + 0.5, 0.0, 1.0);
  });
}

inline std::vector<vx2Wireframe> sampleShapes() {
  return {vx2Wireframe::rect(vxRect(10.0, 20.0, 30.0, 40.0)),
          vx2Wireframe::circle(vxCircle({60.0, 30.0}, 8.0)),
          vx2Wireframe::polygon({{0.0, 0.0}, {25.0, 5.0}, {5.0, 15.0}}, false)};
}

inline vxPliaSubModel syntheticSubModel() {
  return vxPliaSubModel(sampleShapes(), {1.0, -0.5, 0.25}, *linear(0.5, 0.0, 3.0, -2.0), "shapes");
}

// The bytes `ar || value` writes.
template <class T>
std::string store(T& value) {
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  ar || value;
  return s.str();
}

// `into` after reading `bytes` into it.
template <class T>
void load(const std::string& bytes, T& into) {
  std::stringstream s(bytes);
  vxArchive ar(s, vxArchive::eLoad);
  ar || into;
}

// Checks that f throws E with `number` and `message`.
template <class E>
void expectError(const std::function<void()>& f, long number, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const E& e) {
    EXPECT_EQ(e.errorNumber(), number);
    EXPECT_EQ(e.message(), message);
  }
}

}  // namespace model_test

#endif  // PLIA_TESTS_MODELS_MODEL_HELPERS_H
