// Scenes, sub-models and checks shared by the sub-model tool tests.
#ifndef PLIA_TESTS_SUBMODELTOOL_SUBMODTL_HELPERS_H
#define PLIA_TESTS_SUBMODELTOOL_SUBMODTL_HELPERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "models/model_helpers.h"
#include "vx_submodeltool.h"

namespace submodtl_test {

using model_test::makeImage;

// An asymmetric pattern in model pixels: a bar and a disk, bright on a dark ground, edges
// blurred over about a pixel.
inline double pattern(double x, double y) {
  const double bar = std::min({x - 6.0, 30.0 - x, y - 8.0, 16.0 - y});
  const double disk = 6.0 - vxVector<2>(x, y).distance({26.0, 28.0});
  return 40.0 + 160.0 * std::clamp(std::max(bar, disk) + 0.5, 0.0, 1.0);
}

// The 40 × 40 sub-model image of the pattern.
inline vxPelBuffer<unsigned char> patternImage() { return makeImage(40, 40, pattern); }

// A 160 × 120 scene holding the pattern shifted by (tx, ty).
inline vxPelBuffer<unsigned char> scene(double tx, double ty) {
  return makeImage(160, 120, [=](double x, double y) { return pattern(x - tx, y - ty); });
}

// The pattern's bar as a wireframe in model client coordinates (pixels).
inline std::vector<vx2Wireframe> barShapes() {
  return {vx2Wireframe::rect(vxRect(6.0, 8.0, 24.0, 8.0)),
          vx2Wireframe::circle(vxCircle({26.0, 28.0}, 6.0))};
}

inline vx2XformLinear shift(double x, double y) { return vx2XformLinear(vxMatrix<2>(), {x, y}); }

// Train parameters of each engine as the tests use them: correlation with coarse grain limit 2,
// the geometric engine with its fine algorithm.
inline vxPliaSubModelCorTrainParams corTrain() {
  vxPliaSubModelCorTrainParams p;
  p.coarseGrainLimit(2.0);
  return p;
}

inline vxPliaSubModelRdglTrainParams rdglTrain() {
  vxPliaSubModelRdglTrainParams p;
  p.algorithms(2);
  return p;
}

// Run parameters of each engine with the given x and y uncertainty and accept threshold 0.6.
inline vxPliaSubModelCorRunParams corRun(double uncertainty) {
  vxPliaSubModelCorRunParams p;
  p.xyUncertainty(uncertainty, uncertainty);
  p.acceptThreshold(0.6);
  return p;
}

inline vxPliaSubModelRdglRunParams rdglRun(double uncertainty) {
  vxPliaSubModelRdglRunParams p;
  p.xyUncertainty(uncertainty, uncertainty);
  p.acceptThreshold(0.6);
  p.algorithm(vxPliaSubModelRdglDefs::eRidgel);
  return p;
}

// The pattern as an image sub-model, and its bar and disk as a synthetic one.
inline const vxPliaSubModel& imageModel() {
  static const vxPliaSubModel s(patternImage(), "pattern");
  return s;
}

inline const vxPliaSubModel& wireModel() {
  static const vxPliaSubModel s(barShapes(), vx2XformLinear(), "wire");
  return s;
}

// Checks that f throws E with `message`.
template <class E>
void expectError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const E& e) {
    EXPECT_EQ(e.message(), message);
  }
}

}  // namespace submodtl_test

#endif  // PLIA_TESTS_SUBMODELTOOL_SUBMODTL_HELPERS_H
