/*
 * Tests the transform that holds linear key transforms at key points and blends them at each query
 * point, using Gaussian, inverse-distance or linear weights. The blend averages the axis angles
 * through sines and cosines, the axis scales through logarithms, and the translations plainly.
 * DirectFormula evaluates the same formulas straight from a map's key lists. randomMap builds maps
 * with tied distances and repeated points, and the central test checks that a map, its inverse and
 * its archived copy all match DirectFormula bit for bit in all three modes. Other tests cover key
 * validation, one-key and far-away limits, angle wrap-around, the archive layout, refused records
 * and the error classes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "models/model_helpers.h"
#include "platform/archive_helpers.h"
#include "vx2xforminterpmap.h"

namespace {

using Map = vx2XformInterpMap;
using model_test::bent;
using XformHandle = Map::XformHandle;
constexpr double kPi = 3.14159265358979323846;
// The tolerance table in AtAKeyPointEachModeReturnsThatKey is indexed in this order, so Gaussian
// must stay first.
const Map::InterpolationType kModes[] = {Map::eGaussian, Map::eExponential, Map::eLinear};

// Builds a plain linear key that rotates by `degrees`, scales by `scale` with `aspect` as the
// second factor, and translates by (tx, ty); tests read the rotation and scale back through the
// matrix accessors.
XformHandle key(double degrees, double scale, double tx, double ty, double aspect = 1.0) {
  return XformHandle(new vx2XformLinear(
      vxMatrix<2>(scale, aspect, vxRadian(0.0), vxRadian(vxDegree(degrees))), {tx, ty}));
}

// Compares element by element and by translation distance, for results that pass through sin, cos,
// exp and log and so are only close.
void expectNear(const vx2XformLinear& a, const vx2XformLinear& b, double tol) {
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_NEAR(a.matrix().element(r, c), b.matrix().element(r, c), tol) << r << c;
  EXPECT_NEAR(a.trans().distance(b.trans()), 0.0, tol);
}

// Three keys around a triangle: rotations 0°, 20°, 40°, scales 1, 1.5, 2.
Map triangle() {
  // The key points form a right triangle with legs of 100, so key 0 lies 100 from both others, and
  // keys 1 and 2 lie 141 apart.
  return Map({key(0, 1.0, 0, 0), key(20, 1.5, 5, 0), key(40, 2.0, 0, 5)},
             {{0, 0}, {100, 0}, {0, 100}});
}

// Archive forms of a map.
std::string storeMap(const Map& m) { return handleArchiveBytes(m.clone()); }

vxPtrHandle<vx2XformBase> loadMap(const std::string& bytes) {
  return handleFromArchive<vx2XformBase>(bytes);
}

// A map record with the given parts, written by hand in the archived order.
std::string mapRecord(std::vector<XformHandle> xforms, std::vector<vxVector<2>> points,
                      unsigned long mode, unsigned char version = 0) {
  // The record is written in the order the map archives itself, so the loader's checks can be
  // reached with contents the constructors would refuse; the archive test compares this against a
  // real stored map to keep the two in step.
  std::stringstream s;
  vxArchive ar(s, vxArchive::eStore);
  unsigned char tag = 1, zero = 0;
  std::string name = "vx2XformInterpMap";
  ar || tag || name || version || zero;
  // Each key goes through serializePointer, so a handle that appears twice is written once and
  // read back shared.
  vfSerializeVector(ar, xforms, 1, "", 0,
                    [](vxArchive& a, XformHandle& x) { vxPersistent::serializePointer(a, x); });
  vfSerializeVector(ar, points, 1, "", 0, [](vxArchive& a, vxVector<2>& p) { a || p; });
  ar || mode;
  return s.str();
}

// `number` is the error number expected, 0 for a build that must succeed, or -1 for a
// vxBadPointer; only 268459313 must also arrive as Map::BadParams.
TEST(InterpMap, ConstructorsValidateTheKeys) {
  const XformHandle a = key(10, 1.0, 0, 0), none;
  struct Case {
    const char* what;
    std::function<void()> build;
    long number;  // 0: accepted; -1: vxBadPointer
  } cases[] = {
      {"one key",
       [&] {
         Map(*a, {1, 2});
       },
       0},
      {"one non-linear key",
       [&] {
         Map(*bent(), {1, 2});
       },
       268459314},
      {"two keys",
       [&] {
         Map({a, a}, {{0, 0}, {1, 0}});
       },
       0},
      {"lengths differ",
       [&] {
         Map({a, a}, {{0, 0}});
       },
       268459313},
      {"no keys", [&] { Map(std::vector<XformHandle>{}, std::vector<vxVector<2>>{}); }, 268459313},
      {"equal key points",
       [&] {
         Map({a, a}, {{3, 4}, {3, 4}});
       },
       268459313},
      {"null key",
       [&] {
         Map({a, none}, {{0, 0}, {1, 0}});
       },
       -1},
      {"non-linear key",
       [&] {
         Map({a, bent()}, {{0, 0}, {1, 0}});
       },
       268459314},
      {"add a non-linear key",
       [&] {
         Map().addKeyXform(*bent(), {5, 5});
       },
       268459314},
      {"add a key at an existing point",
       [&] {
         // The default map's one key sits at the origin, so this adds a second key at a point
         // already taken; addKeyXform accepts that although the constructor refuses equal points.
         Map().addKeyXform(*a, {0, 0});
       },
       0},
  };
  // A build that throws nothing reaches the EXPECT and passes only when the case expects 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.build();
      EXPECT_EQ(c.number, 0);
    } catch (const vx2XformDefs::Errors& e) {
      EXPECT_EQ(e.errorNumber(), c.number);
      EXPECT_EQ(dynamic_cast<const Map::BadParams*>(&e) != nullptr, c.number == 268459313);
    } catch (const vxBadPointer&) {
      EXPECT_EQ(c.number, -1);
    }
  }
}

// A key point that is not finite would blend every query towards NaN: it is refused wherever
// key points enter, and nothing changes.
TEST(InterpMap, KeyPointsThatAreNotFiniteAreRefused) {
  const XformHandle a = key(10, 1.0, 0, 0);
  const double inf = std::numeric_limits<double>::infinity();
  for (const vxVector<2> bad :
       {vxVector<2>(std::nan(""), 0), vxVector<2>(0, inf), vxVector<2>(-inf, -inf)}) {
    SCOPED_TRACE(::testing::Message() << bad);
    EXPECT_THROW(Map(*a, bad), Map::BadParams);
    EXPECT_THROW(Map({a, a}, {{0, 0}, bad}), Map::BadParams);
    // A fresh map for each bad value, so the size checks below see only the refused add.
    Map m = triangle();
    EXPECT_THROW(m.addKeyXform(*a, bad), Map::BadParams);
    EXPECT_EQ(m.keyPoints().size(), 3u);
    EXPECT_EQ(m.keyXforms().size(), 3u);
    // The archive loader refuses the same points, even though no constructor runs on load.
    EXPECT_THROW(loadMap(mapRecord({a, a}, {{0, 0}, bad}, 2)), vxArchive::BadData);
  }
  // An inverse whose key point images overflow.
  const Map far({XformHandle(new vx2XformLinear(vxMatrix<2>(1e300, 0, 0, 1), {})), a},
                {{1e10, 0}, {0, 0}});
  EXPECT_THROW(far.inverseBase(), Map::BadParams);
}

// The map's formulas evaluated directly from its key lists, as the map once evaluated them on
// every query: each key point's nearest neighbour searched among all the others and the key
// transforms decomposed anew. Deliberately independent of what the map derives from its keys;
// the map must give exactly these results.
class DirectFormula {
 public:
  // Copies the key handles, not the transforms they point to.
  explicit DirectFormula(const Map& m)
      : keys_(m.keyXforms()), points_(m.keyPoints()), mode_(m.interpolationMode()) {}

  // Exponential mode uses weight 1/d, capped at 5 within 0.2 of a key, and then divides by the
  // largest. When any key reaches the cap, only capped keys count: for keys at 0, 0.1 and 50
  // queried at 0.05, the weights are 5, 5 and 0.
  vx2XformLinear at(const vxVector<2>& p) const {
    const std::size_t n = keys_.size();
    if (n == 1) return keys_[0]->linearXform(p);
    std::vector<double> w(n);
    if (mode_ == Map::eExponential) {
      double largest = -1.0;
      for (std::size_t k = 0; k < n; ++k) {
        const double d = points_[k].distance(p);
        w[k] = d >= 0.2 ? 1.0 / d : 5.0;
        largest = std::max(largest, w[k]);
      }
      for (double& v : w) v = largest == 5.0 ? (v == 5.0 ? v : 0.0) : v / largest;
      return average(keys_, w, p);
    }
    // nearest skips points equal to its own, so infinity here means every key point coincides and
    // no radius exists.
    if (std::isinf(nearest(0))) return mean();
    if (mode_ == Map::eGaussian) {
      for (std::size_t k = 0; k < n; ++k) {
        // Sigma is a quarter of the distance to the nearest other key: in the triangle it is 25,
        // so a key 100 away weighs exp(-8) relative to its peak.
        const double sigma = 0.25 * nearest(k), d = points_[k].distance(p);
        w[k] = std::exp(-d * d / (2.0 * sigma * sigma)) / (sigma * std::sqrt(2.0 * kPi));
      }
      std::vector<XformHandle> withMean = keys_;
      // The mean joins with weight 1e-10, so far from all keys, where every Gaussian weight
      // underflows to zero, the result is the mean rather than 0/0.
      withMean.emplace_back(new vx2XformLinear(mean()));
      w.push_back(1e-10);
      return average(withMean, w, p);
    }
    // Each key's weight is a tent of radius r, the distance to its nearest other key. In the
    // triangle at (25, 0), key 0 gets 0.75, key 1 gets 0.25 and key 2 gets 0, which normalise to 1
    // and 1/3.
    double largest = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double r = nearest(k), d = points_[k].distance(p);
      w[k] = d < r ? (r - d) / r : 0.0;
      largest = std::max(largest, w[k]);
    }
    // No key reaches the query point, so the formula falls back to the unweighted mean.
    if (largest == 0.0) return mean();
    for (double& v : w) v /= largest;
    return average(keys_, w, p);
  }

 private:
  // Points equal to key k's own are ignored, so keys repeated at one place do not shrink the
  // radius to zero.
  double nearest(std::size_t k) const {
    double r = std::numeric_limits<double>::infinity();
    for (const vxVector<2>& q : points_)
      if (q != points_[k]) r = std::min(r, q.distance(points_[k]));
    return r;
  }

  // Evaluates every key at the origin; this matters only for keys whose linearXform depends on the
  // point.
  vx2XformLinear mean() const {
    const std::size_t n = keys_.size();
    return average(keys_, std::vector<double>(n, 1.0 / static_cast<double>(n)), vxVector<2>());
  }

  // Two sums that are both exactly zero give angle zero instead of being left to atan2's
  // signed-zero results.
  static double angle(double s, double q) { return s == 0.0 && q == 0.0 ? 0.0 : std::atan2(s, q); }

  // The weights need not sum to one, since every sum is divided by `total`. Summing sines and
  // cosines makes 170° and -170° average to 180°, not 0°. Averaging logarithms makes scales 1 and
  // 4 give 2, and keeps large weights from overflowing a product of powers.
  static vx2XformLinear average(const std::vector<XformHandle>& xforms,
                                const std::vector<double>& weights, const vxVector<2>& p) {
    double sinX = 0.0, cosX = 0.0, sinY = 0.0, cosY = 0.0;
    double logScaleX = 0.0, logScaleY = 0.0, total = 0.0;
    vxVector<2> trans;
    for (std::size_t k = 0; k < xforms.size(); ++k) {
      const double w = weights[k];
      // Zero weights are skipped entirely, so those keys are never evaluated and add nothing to
      // `total`.
      if (w == 0.0) continue;
      const vx2XformLinear l = xforms[k]->linearXform(p);
      const double xRot = l.matrix().xRot().toDouble(), yRot = l.matrix().yRot().toDouble();
      sinX += w * std::sin(xRot);
      cosX += w * std::cos(xRot);
      sinY += w * std::sin(yRot);
      cosY += w * std::cos(yRot);
      logScaleX += w * std::log(l.matrix().xScale());
      logScaleY += w * std::log(l.matrix().yScale());
      trans += l.trans() * w;
      total += w;
    }
    const vxMatrix<2> m(vxRadian(angle(sinX, cosX)), vxRadian(angle(sinY, cosY)),
                        std::exp(logScaleX / total), std::exp(logScaleY / total));
    return vx2XformLinear(m, trans / total);
  }

  std::vector<XformHandle> keys_;
  std::vector<vxVector<2>> points_;
  Map::InterpolationType mode_;
};

// A random map of n keys: mostly plain linear transforms, some linear ones of other classes
// (whose linearXform depends on the point in its last bits), on points of a coarse grid so that
// distances tie; every fourth key is added later with addKeyXform, some at places already taken.
Map randomMap(std::size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<double> angle(-40, 40), scale(0.5, 2.0), shift(-20, 20);
  std::uniform_int_distribution<int> cell(0, 12);
  const auto randomKey = [&](std::size_t k) -> XformHandle {
    const XformHandle plain = key(angle(rng), scale(rng), shift(rng), shift(rng), scale(rng));
    // An order-1 polynomial fitted through four images of `plain` reproduces it up to rounding,
    // which makes a linear key of another class.
    if (k % 5 == 3) {
      const std::vector<vxVector<2>> from = {{0, 0}, {30, 0}, {0, 30}, {17, 11}};
      std::vector<vxVector<2>> to;
      for (const vxVector<2>& q : from) to.push_back(plain->mapPoint(q));
      return XformHandle(new vx2XformPoly(to, from, 1));
    }
    if (k % 7 == 5) return XformHandle(new vx2XformComposed(*plain, *key(5, 1.1, 1, 2)));
    return plain;
  };
  std::vector<XformHandle> xforms;
  std::vector<vxVector<2>> points;
  std::vector<std::pair<XformHandle, vxVector<2>>> later;
  for (std::size_t k = 0; k < n; ++k) {
    // Grid points 10 apart on 0..120 make equal distances and repeated points common.
    const vxVector<2> q(10.0 * cell(rng), 10.0 * cell(rng));
    const bool taken = std::find(points.begin(), points.end(), q) != points.end();
    // Repeated points must go through addKeyXform, because the constructor refuses equal key
    // points.
    if (k % 4 == 3 || taken)
      later.emplace_back(randomKey(k), q);
    else {
      xforms.push_back(randomKey(k));
      points.push_back(q);
    }
  }
  Map m(xforms, points);
  for (const auto& [x, q] : later) m.addKeyXform(*x, q);
  return m;
}

// Exactly equal transforms, bit for bit.
void expectSame(const vx2XformLinear& got, const vx2XformLinear& want) {
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(got.matrix().element(r, c), want.matrix().element(r, c));
  EXPECT_EQ(got.trans(), want.trans());
}

// The fixed seed makes every run build the same maps.
TEST(InterpMap, QueriesMatchTheDirectFormulaExactlyOnRandomMaps) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> where(-30, 150);
  for (const std::size_t n : {2u, 3u, 9u, 40u, 160u}) {
    for (int trial = 0; trial < 3; ++trial) {
      Map m = randomMap(n, rng);
      // One query lies far from every key, where weights shrink or underflow. The other lies 0.07
      // from grid point (60, 60), inside the 0.2 cap whenever a key sits there.
      std::vector<vxVector<2>> queries = {{1e5, -3e4}, {60.05, 60.05}};
      for (std::size_t k = 0; k < m.keyPoints().size(); k += 3) {
        queries.push_back(m.keyPoints()[k]);
        queries.push_back(m.keyPoints()[k] + vxVector<2>(0.1, -0.05));
      }
      for (int i = 0; i < 20; ++i) queries.emplace_back(where(rng), where(rng));
      const vxPtrHandle<vx2XformBase> stored(new Map(m));
      for (Map::InterpolationType mode : kModes) {
        // The mode is set before the inverse and the archived copy are made, so both carry it.
        m.interpolationMode(mode);
        const vxPtrHandle<vx2XformBase> inverse = m.inverseBase();
        const vxPtrHandle<vx2XformBase> read = loadMap(storeMap(m));
        const Map* maps[] = {&m, dynamic_cast<const Map*>(inverse.ptr()),
                             dynamic_cast<const Map*>(read.ptr())};
        for (const Map* map : maps) {
          ASSERT_NE(map, nullptr);
          // Each map is checked against the formula built from its own keys; the inverse's keys
          // differ from m's.
          const DirectFormula direct(*map);
          for (const vxVector<2>& p : queries) {
            SCOPED_TRACE(::testing::Message() << n << " keys, mode " << mode << ", at " << p);
            expectSame(map->linearXform(p), direct.at(p));
            EXPECT_EQ(map->mapPoint(p), direct.at(p).mapPoint(p));
          }
        }
      }
    }
  }
}

TEST(InterpMap, DefaultMapHoldsTheIdentityAndGrows) {
  Map m;
  ASSERT_EQ(m.keyXforms().size(), 1u);
  EXPECT_EQ(m.keyPoints()[0], vxVector<2>());
  EXPECT_EQ(m.keyXforms()[0]->linearXform({}), vx2XformLinear());
  EXPECT_EQ(m.interpolationMode(), Map::eExponential);
  const XformHandle k = key(30, 2.0, 1, 1);
  m.addKeyXform(*k, {10, 0});
  ASSERT_EQ(m.keyXforms().size(), 2u);
  // addKeyXform stores a clone, so the caller's handle stays separate from the map.
  EXPECT_NE(m.keyXforms()[1].ptr(), k.ptr());  // a clone
  EXPECT_EQ(m.keyXforms()[1]->linearXform({}), k->linearXform({}));
  EXPECT_EQ(m.keyPoints()[1], vxVector<2>(10, 0));
}

// With a single key, every mode returns that key unchanged, even a million units away where blend
// weights would underflow.
TEST(InterpMap, OneKeyIsReturnedEverywhereInEveryMode) {
  const XformHandle k = key(25, 1.3, -4, 9, 0.8);
  Map m(*k, {3, 3});
  for (Map::InterpolationType mode : kModes) {
    m.interpolationMode(mode);
    for (const vxVector<2>& p : {vxVector<2>(3, 3), vxVector<2>(-1e6, 4e5), vxVector<2>(0.1, 0)}) {
      EXPECT_EQ(m.linearXform(p), k->linearXform(p)) << mode;
      EXPECT_EQ(m.mapPoint(p), k->mapPoint(p));
    }
  }
}

TEST(InterpMap, AtAKeyPointEachModeReturnsThatKey) {
  Map m = triangle();
  // In Gaussian mode, sigma is 25 and the other keys are at least 100 away.
  const double tolerance[] = {3e-3, 1e-12, 1e-12};  // Gaussian tails of e^-8 from the others
  for (int i = 0; i < 3; ++i) {
    m.interpolationMode(kModes[i]);
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << "mode " << kModes[i] << " key " << k);
      expectNear(m.linearXform(m.keyPoints()[k]), m.keyXforms()[k]->linearXform({}), tolerance[i]);
    }
  }
}

TEST(InterpMap, InverseDistanceWeights) {
  // Keys 0.1 apart: both are within 0.2 of a point between them and count equally; the far key
  // does not count at all.
  Map near({key(10, 1.0, 0, 0), key(30, 4.0, 2, 0), key(90, 9.0, 50, 50)},
           {{0, 0}, {0.1, 0}, {50, 0}});
  const vx2XformLinear mid = near.linearXform({0.05, 0.01});
  EXPECT_NEAR(vxDegree(mid.matrix().rotation()).toDouble(), 20.0, 1e-9);
  EXPECT_NEAR(mid.matrix().scale(), 2.0, 1e-12);  // geometric mean of 1 and 4
  EXPECT_NEAR(mid.trans().distance({1, 0}), 0.0, 1e-12);

  // Midway between two keys (beyond 0.2): equal weights; nearer one key: more of it.
  Map two({key(0, 1.0, 0, 0), key(40, 1.0, 0, 0)}, {{0, 0}, {10, 0}});
  EXPECT_NEAR(vxDegree(two.linearXform({5, 0}).matrix().rotation()).toDouble(), 20.0, 1e-9);
  // At (2, 0) the weights are 1/2 and 1/8, normalised to 1 and 0.25; the circular mean of 0° and
  // 40° with these weights is about 7.7°.
  const double nearer = vxDegree(two.linearXform({2, 0}).matrix().rotation()).toDouble();
  EXPECT_GT(nearer, 0.0);
  EXPECT_LT(nearer, 20.0);
}

TEST(InterpMap, FarFromEveryKeyEachModeTendsToThePlainMean) {
  Map m = triangle();
  // Rotations 0, 20 and 40 average to 20; the scales' geometric mean is the cube root of 1 × 1.5 ×
  // 2; the translations average to (5/3, 5/3). A one-key map builds the matrix the same way the
  // blend does.
  const vx2XformLinear mean =
      Map({key(20, std::cbrt(3.0), 5.0 / 3.0, 5.0 / 3.0)}, {{0, 0}}).linearXform({});
  for (Map::InterpolationType mode : {Map::eGaussian, Map::eLinear}) {
    m.interpolationMode(mode);
    for (const vxVector<2>& p : {vxVector<2>(1e4, 0), vxVector<2>(-300, -300)}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " at " << p);
      // The mean is exact: scales are averaged through logarithms, so the 1e-10 weight of the
      // Gaussian mode loses no precision.
      expectNear(m.linearXform(p), mean, 1e-12);
    }
  }
  // Inverse distance far away: the distances, and so the weights, become nearly equal.
  m.interpolationMode(Map::eExponential);
  expectNear(m.linearXform({1e7, 0}), mean, 1e-4);
}

TEST(InterpMap, RotationsOfPlusAndMinus170AverageTo180) {
  for (Map::InterpolationType mode : kModes) {
    Map m({key(170, 1.0, 0, 0), key(-170, 1.0, 0, 0)}, {{-10, 0}, {10, 0}});
    m.interpolationMode(mode);
    const vx2XformLinear mid = m.linearXform({0, 0});
    // The absolute value is taken because the result may be +π or -π.
    EXPECT_NEAR(std::abs(mid.matrix().rotation().toDouble()), kPi, 1e-12) << mode;
    EXPECT_NEAR(mid.matrix().scale(), 1.0, 1e-12);
  }
}

TEST(InterpMap, OppositeRotationsCancelToAngleZero) {
  Map m({key(90, 1.0, 0, 0), key(-90, 1.0, 0, 0)}, {{-10, 0}, {10, 0}});
  const vx2XformLinear mid = m.linearXform({0, 0});
  EXPECT_NEAR(mid.matrix().rotation().toDouble(), 0.0, 1e-12);
  // The cosines cancel too, so nothing may divide by their sum.
  EXPECT_TRUE(std::isfinite(mid.matrix().element(0, 0)));
}

TEST(InterpMap, EqualKeyPointsAddedLaterAreAveragedInEveryMode) {
  for (Map::InterpolationType mode : kModes) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Map m({key(0, 1.0, 0, 0), key(60, 1.0, 0, 0)}, {{0, 0}, {10, 0}});
    // Key 0 and this key now share (0, 0). There the blend is the circular mean of 0° and 20°,
    // which is 10°, and the scale is the square root of 1 × 4, which is 2; the key at (10, 0)
    // weighs nothing or nearly nothing.
    m.addKeyXform(*key(20, 4.0, 2, 0), {0, 0});
    m.interpolationMode(mode);
    const vx2XformLinear at = m.linearXform({0, 0});
    const double gaussianTail = mode == Map::eGaussian ? 2e-3 : 1e-9;
    EXPECT_NEAR(vxDegree(at.matrix().rotation()).toDouble(), 10.0, 100 * gaussianTail);
    EXPECT_NEAR(at.matrix().scale(), 2.0, gaussianTail);
    for (const vxVector<2>& p : {vxVector<2>(3, 1), vxVector<2>(1e5, 0)}) {
      const vx2XformLinear l = m.linearXform(p);
      EXPECT_TRUE(std::isfinite(l.matrix().element(0, 0)) && std::isfinite(l.trans().x())) << p;
    }
  }
  // All key points at one place: the plain mean everywhere.
  Map same(*key(0, 1.0, 0, 0), {1, 1});
  same.addKeyXform(*key(40, 4.0, 2, 2), {1, 1});
  for (Map::InterpolationType mode : kModes) {
    same.interpolationMode(mode);
    const vx2XformLinear l = same.linearXform({7, -3});
    EXPECT_NEAR(vxDegree(l.matrix().rotation()).toDouble(), 20.0, 1e-9) << mode;
    EXPECT_NEAR(l.matrix().scale(), 2.0, 1e-12) << mode;
  }
}

TEST(InterpMap, LargeGaussianWeightsDoNotOverflow) {
  // Keys 0.01 apart give Gaussian weights near 160; scales of 100 and 0.01 raised to them would
  // overflow a running product.
  Map m({key(0, 100.0, 0, 0), key(0, 0.01, 0, 0)}, {{0, 0}, {0.01, 0}});
  m.interpolationMode(Map::eGaussian);
  // Sigma is 0.0025, so at (0, 0) key 0 weighs about 160 and the other only exp(-8) of that,
  // leaving the scale near 100.
  EXPECT_NEAR(m.linearXform({0, 0}).matrix().scale(), 100.0, 1.0);
  // Halfway between, the weights are equal, and the geometric mean of 100 and 0.01 is 1.
  EXPECT_NEAR(m.linearXform({0.005, 0}).matrix().scale(), 1.0, 1e-9);
}

TEST(InterpMap, IsLinearWhenEveryKeyIsTheSame) {
  Map same({key(15, 2.0, 1, 1), key(15, 2.0, 1, 1)}, {{0, 0}, {5, 5}});
  EXPECT_TRUE(same.isLinear());
  same.addKeyXform(*key(15, 2.0, 1, 1.5), {9, 9});
  EXPECT_FALSE(same.isLinear());
  // The default map's single identity key is trivially the same everywhere.
  EXPECT_TRUE(Map().isLinear());
}

TEST(InterpMap, ModeOutsideTheThreeIsNotImplemented) {
  Map m = triangle();
  // Setting an unknown mode is accepted; only a query refuses it.
  m.interpolationMode(static_cast<Map::InterpolationType>(4));
  EXPECT_THROW(m.linearXform({}), Map::NotImplemented);
  EXPECT_THROW(m.mapPoint({}), Map::NotImplemented);
}

TEST(InterpMap, InversePlacesInverseKeysAtTheMappedKeyPoints) {
  for (Map::InterpolationType mode : kModes) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Map m = triangle();
    m.interpolationMode(mode);
    const vxPtrHandle<vx2XformBase> inv = m.inverseBase();
    const auto* im = dynamic_cast<const Map*>(inv.ptr());
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->interpolationMode(), mode);
    for (std::size_t k = 0; k < 3; ++k) {
      const vx2XformBase& x = *m.keyXforms()[k];
      // Each inverse key point is the key transform's image of the original key point, and each
      // inverse key undoes its original key.
      EXPECT_EQ(im->keyPoints()[k], x.mapPoint(m.keyPoints()[k]));
      expectNear(im->keyXforms()[k]->linearXform({}) * x.linearXform({}), vx2XformLinear(), 1e-12);
      // At a key point the map is its key transform, so the inverse undoes it there.
      if (mode != Map::eGaussian) {
        EXPECT_NEAR(inv->mapPoint(m.mapPoint(m.keyPoints()[k])).distance(m.keyPoints()[k]), 0.0,
                    1e-9);
      }
    }
  }
  // A map whose keys are all one transform inverts exactly everywhere.
  Map rigid({key(30, 2.0, 4, 4), key(30, 2.0, 4, 4)}, {{0, 0}, {20, 0}});
  for (const vxVector<2>& p : {vxVector<2>(3, 7), vxVector<2>(-50, 12)})
    EXPECT_NEAR(rigid.inverseBase()->mapPoint(rigid.mapPoint(p)).distance(p), 0.0, 1e-9);
  // A zero scale leaves nothing to invert.
  EXPECT_THROW(Map(*key(0, 0.0, 0, 0), {0, 0}).inverseBase(), vxMathError::Singular);
}

TEST(InterpMap, CloneSharesKeysAndComposesGenerically) {
  Map m = triangle();
  m.interpolationMode(Map::eLinear);
  const vxPtrHandle<vx2XformBase> c = m.clone();
  const auto* cm = dynamic_cast<const Map*>(c.ptr());
  ASSERT_NE(cm, nullptr);
  EXPECT_EQ(cm->interpolationMode(), Map::eLinear);
  // The clone shares the key handles instead of copying the transforms.
  EXPECT_EQ(cm->keyXforms()[1].ptr(), m.keyXforms()[1].ptr());
  EXPECT_EQ(cm->keyPoints(), m.keyPoints());

  const XformHandle l = key(45, 0.5, 3, -2);
  // Composition with a map is checked only pointwise, against applying the two transforms one
  // after the other.
  const vxPtrHandle<vx2XformBase> after = l->composeBase(m), before = m.composeBase(*l);
  for (const vxVector<2>& p : {vxVector<2>(10, 20), vxVector<2>(70, 5)}) {
    EXPECT_EQ(c->mapPoint(p), m.mapPoint(p));
    EXPECT_NEAR(after->mapPoint(p).distance(l->mapPoint(m.mapPoint(p))), 0.0, 1e-9);
    EXPECT_NEAR(before->mapPoint(p).distance(m.mapPoint(l->mapPoint(p))), 0.0, 1e-9);
  }
}

// ---- archives ----

TEST(InterpMapArchive, RoundTripKeepsKeysModeAndSharing) {
  const XformHandle shared = key(10, 1.5, 2, 3);
  Map m({shared, key(-20, 0.5, 0, 0), shared}, {{0, 0}, {10, 0}, {0, 10}});
  m.interpolationMode(Map::eGaussian);
  const std::string bytes = storeMap(m);
  // The store is compared byte for byte with mapRecord only for this map, because shared handles
  // would add back references that mapRecord writes differently.
  Map plain = triangle();  // no shared keys, so no back references
  EXPECT_EQ(storeMap(plain), mapRecord(plain.keyXforms(), plain.keyPoints(), 2));  // the layout
  const vxPtrHandle<vx2XformBase> back = loadMap(bytes);
  const auto* bm = dynamic_cast<const Map*>(back.ptr());
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->interpolationMode(), Map::eGaussian);
  EXPECT_EQ(bm->keyPoints(), m.keyPoints());
  ASSERT_EQ(bm->keyXforms().size(), 3u);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(bm->keyXforms()[k]->linearXform({}), m.keyXforms()[k]->linearXform({}));
  // The shared key is read back as one object, as it was written.
  EXPECT_EQ(bm->keyXforms()[0].ptr(), bm->keyXforms()[2].ptr());  // written once
  EXPECT_EQ(back->mapPoint({4, 4}), m.mapPoint({4, 4}));
}

TEST(InterpMapArchive, BadRecordsAreRefused) {
  const XformHandle a = key(0, 1.0, 0, 0), none;
  try {
    loadMap(mapRecord({a}, {{0, 0}}, 2, 1));
    ADD_FAILURE() << "no error";
  } catch (const vxArchive::UnknownVersion& e) {
    EXPECT_EQ(e.source(), "xfinterp");
    EXPECT_EQ(e.line(), 152);
  }
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no keys", mapRecord({}, {}, 2)},
      {"more points than transforms", mapRecord({a}, {{0, 0}, {1, 1}}, 2)},
      {"null key", mapRecord({a, none}, {{0, 0}, {1, 1}}, 2)},
      {"non-linear key", mapRecord({a, bent()}, {{0, 0}, {1, 1}}, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(loadMap(c.bytes), vxArchive::BadData);
  }
  // Equal key points, as addKeyXform allows, and a mode a query will refuse.
  EXPECT_NO_THROW(loadMap(mapRecord({a, key(5, 1.0, 0, 0)}, {{0, 0}, {0, 0}}, 7)));
}

TEST(InterpMapArchive, TruncatedAndCorruptedRecordsEndInAVxException) {
  Map m = triangle();
  m.addKeyXform(*key(5, 1.1, 1, 1), {50, 50});
  expectRobustLoading(
      storeMap(m),
      [](const std::string& b) {
        const vxPtrHandle<vx2XformBase> h = loadMap(b);
        // A record that loads must also answer a query without failing outside the library's own
        // exceptions.
        if (h) (void)h->mapPoint({3, 4});
      },
      41, 3000);
}

TEST(InterpMapErrors, NumbersArchivesAndRethrow) {
  struct Case {
    const char* name;
    long number;
  } cases[] = {{"vx2XformInterpMap::BadParams", 268459313},
               {"vx2XformInterpMap::NotImplemented", 268459314}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each error class can be made by its name, as the archive loader makes it.
    std::unique_ptr<vxPersistent> made = vx_Instantiator::create(c.name);
    ASSERT_TRUE(made);
    auto* e = dynamic_cast<vx2XformDefs::Errors*>(made.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->errorNumber(), c.number);

    std::stringstream s;
    {
      vxArchive ar(s, vxArchive::eStore);
      vxPersistent* p = e;
      vxPersistent::serializePointer(ar, p);
    }
    const std::string bytes = s.str();
    // The byte after the tag and the stored name is the class's own version, and the next byte is
    // its base's, as the expected sources show.
    const std::size_t leafVersion = 1 + 4 + std::string(c.name).size();
    for (int level = 0; level < 2; ++level) {
      std::string bad = bytes;
      bad[leafVersion + level] = 1;
      std::stringstream in(bad);
      vxArchive ar(in, vxArchive::eLoad);
      vxPersistent* p = nullptr;
      try {
        vxPersistent::serializePointer(ar, p);
        ADD_FAILURE() << "no error";
      } catch (const vxArchive::UnknownVersion& uv) {
        EXPECT_EQ(uv.source(), level == 0 ? c.name : "vx2XformDefs::Errors");
      }
      // If loading threw before allocating, p is still null, and deleting it does nothing.
      delete p;
    }

    std::stringstream in(bytes);
    vxArchive ar(in, vxArchive::eLoad);
    vxPersistent* p = nullptr;
    vxPersistent::serializePointer(ar, p);
    auto* read = dynamic_cast<vx2XformDefs::Errors*>(p);
    ASSERT_NE(read, nullptr);
    try {
      // The rethrown error must keep its dynamic type and number after the read object has freed
      // itself.
      read->suicideAndRethrow();  // frees `read`
    } catch (const vx2XformDefs::Errors& caught) {
      EXPECT_EQ(typeid(caught), typeid(*e));
      EXPECT_EQ(caught.errorNumber(), c.number);
    }
  }
}

}  // namespace
