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
#include "vxpliasubmodelparams.h"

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

// Bytes written out by hand as hexadecimal pairs ("00 e8 03 00 00"); spaces and '|' only
// separate them for the reader.
inline std::string hexBytes(const std::string& text) {
  std::string bytes, pair;
  for (const char c : text) {
    if (c == ' ' || c == '|' || c == '\n') continue;
    pair += c;
    if (pair.size() == 2) {
      bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
      pair.clear();
    }
  }
  EXPECT_TRUE(pair.empty()) << "odd number of hexadecimal digits in " << text;
  return bytes;
}

// A new vx2XformLinear as a persistent pointer in an archive: tag 1, its type name, its level
// (version 0, the matrix row by row, the translation) and the vx2XformBase level (version 0).
// `matrixAndTrans` holds the six doubles' bytes.
inline std::string linearXformBytes(const std::string& matrixAndTrans) {
  return hexBytes("01 | 0e 00 00 00") + "vx2XformLinear" + hexBytes("00") +
         hexBytes(matrixAndTrans) + hexBytes("00");
}

// The hexadecimal bytes of the unit matrix (1, 0; 0, 1) followed by `translation`, for
// linearXformBytes.
inline std::string unitMatrixThen(const std::string& translation) {
  return "00 00 00 00 00 00 f0 3f | 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00 |"
         "00 00 00 00 00 00 f0 3f | " +
         translation;
}

// The identity transform as a new persistent pointer.
inline std::string identityXformBytes() {
  return linearXformBytes(unitMatrixThen("00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00"));
}

// The record of vxPliaSubModel(name), a blank sub-model: version, model type byte, image
// (unbound), symmetry, symmetry centre, mask (unbound), shapes and weights (empty), name,
// clientFromImage and imageFromClient (two identity objects), feature area, origin (identity).
inline std::string blankSubModelBytes(const std::string& name) {
  return hexBytes(
             "00 | 01"                                              // version, model type
             "| 00 00"                                              // image: version, unbound
             "| 00 00 00 00"                                        // symmetry
             "| 00 00 00 00 00 00 00 00 | 00 00 00 00 00 00 00 00"  // symmetry centre
             "| 00 00"                                              // mask
             "| 00 | 00 00 00 00"                                   // shapes: version, count
             "| 00 | 00 00 00 00") +                                // weights
         std::string{static_cast<char>(name.size()), 0, 0, 0} +
         name +                                         // name: count, bytes
         identityXformBytes() + identityXformBytes() +  // clientFromImage, imageFromClient
         hexBytes("00 00 00 00 00 00 00 00") +          // feature area
         identityXformBytes();                          // origin
}

// A sub-model result kind for tests that adds no level of its own, so that its bytes are the
// base level alone.
class BaseOnlyResult : public vxPliaSubModelResult {
 public:
  vxPtrHandle<vxPliaSubModelResult> clone() const override {
    return vxPtrHandle<vxPliaSubModelResult>(new BaseOnlyResult(*this));
  }

 private:
  bool isOverlapping(const vxPliaSubModel&, const vxPliaSubModelResult&,
                     const vxPliaSubModelRunParams&) const override {
    return false;
  }
  bool isWithinDofUncertainty(const vxPliaSubModel&, const vx2XformBase&,
                              const vxPliaSubModelRunParams&) const override {
    return true;
  }
};

// The fields of a sub-model record in their archived order, for writing records by hand.
struct SubModelRecord {
  unsigned char version = 0;
  unsigned char type = 3;
  vxPelBuffer<unsigned char> image;
  unsigned long symmetry = 0;
  vxVector<2> centre;
  vxPelBuffer<unsigned char> mask;
  std::vector<vx2Wireframe> shapes = sampleShapes();
  std::vector<double> weights = {1.0, 0.5, -1.0};
  std::string name = "hand-made";
  XformHandle clientFromImage = linear(0.5, 0.0, 1.0, 1.0);
  XformHandle imageFromClient = clientFromImage->inverseBase();
  double featureArea = 100.0;
  XformHandle origin = translation(0.0, 0.0);

  std::string bytes() {
    std::stringstream s;
    vxArchive ar(s, vxArchive::eStore);
    ar || version || type || image || symmetry || centre || mask;
    vfSerializeVector(ar, shapes, 1, "", 0, [](vxArchive& a, vx2Wireframe& w) { a || w; });
    vfSerializeVector(ar, weights, 1, "", 0, [](vxArchive& a, double& w) { a || w; });
    ar || name;
    vxPersistent::serializePointer(ar, clientFromImage);
    vxPersistent::serializePointer(ar, imageFromClient);
    ar || featureArea;
    vxPersistent::serializePointer(ar, origin);
    return s.str();
  }
};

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
