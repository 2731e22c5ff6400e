// Enclosing rectangle of a swept outline: the four forms against direct geometry.
#include "vx_encloserect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vxpliaerrors.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// An axis-aligned rectangle centred on the origin, with its corners listed in order around it.
vxPolygon centredRect(double w, double h) {
  return vxPolygon({{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}});
}

// A pure translation with an identity matrix.
vxXform<2> shift(double x, double y) { return vxXform<2>(vxMatrix<2>(), {x, y}); }

void expectRectNear(const vxRect& r, double x, double y, double w, double h, double tol = 1e-9) {
  EXPECT_NEAR(r.origin().x(), x, tol);
  EXPECT_NEAR(r.origin().y(), y, tol);
  EXPECT_NEAR(r.width(), w, tol);
  EXPECT_NEAR(r.height(), h, tol);
}

// Every form with a fixed pose gives the pixel bounding box grown by the margin.
TEST(EncloseRect, FixedPoseIsBoundingBoxGrownByMargin) {
  const vxPolygon poly = centredRect(20, 10);
  const vxXform<2> pose = shift(50, 40);
  const vxXform<2> clientFromImage = shift(-5, 3);  // pixels = client + (5, -3)
  const double m = 3.0;
  const vxRadian zero(0.0);
  // The four overloads are the ranged form with scale and x/y ranges (mode 1), the aspect form
  // (mode 2), and the core form with a half angle and three relative values in modes 1 and 2; all
  // ranges collapse here to the fixed pose.
  const vxRect forms[] = {
      vfEncloseRect(poly, pose, clientFromImage, 0, 0, zero, zero, 1, 1, 1, 1, 1, 1, m, 1),
      vfEncloseRect(poly, pose, clientFromImage, 0, 0, zero, zero, 1, 1, 1, 1, zero, zero, m, 2),
      vfEncloseRect(poly, pose, clientFromImage, 0, 0, zero, 0, 0, zero, m, 1),
      vfEncloseRect(poly, pose, clientFromImage, 0, 0, zero, 0, 0, 0, m, 2)};
  // Worked case: the polygon spans −10..10 by −5..5, the pose moves it to 40..60 by 35..45, and
  // pixels add (5, −3), giving 45..65 by 32..42. The margin of 3 makes origin (42, 29) and size
  // 26×16.
  for (const vxRect& r : forms) expectRectNear(r, 40 + 5 - m, 35 - 3 - m, 20 + 2 * m, 10 + 2 * m);
}

TEST(EncloseRect, QuarterTurnSweepsCircleThroughCorners) {
  const vxPolygon square = centredRect(10, 10);
  const double radius = std::sqrt(50.0);
  // The corners of the 10×10 square lie at radius √50 ≈ 7.07; a half angle of pi/4 sweeps them
  // through a quarter turn, so the box reaches the full radius on every side. The ranged form over
  // 0..pi/2 must agree, since the square has quarter-turn symmetry.
  const vxRect r =
      vfEncloseRect(square, vxXform<2>(), vxXform<2>(), 0, 0, vxRadian(kPi / 4), 0, 0, 0, 0.0, 1);
  expectRectNear(r, -radius, -radius, 2 * radius, 2 * radius);
  const vxRect ranged = vfEncloseRect(square, vxXform<2>(), vxXform<2>(), 0, 0, vxRadian(0.0),
                                      vxRadian(kPi / 2), 1, 1, 1, 1, 1, 1, 0.0, 1);
  expectRectNear(ranged, -radius, -radius, 2 * radius, 2 * radius);
}

TEST(EncloseRect, EllipticalAndRectangularGrowEqually) {
  const vxPolygon poly = centredRect(8, 6);
  for (long mode : {1L, 2L}) {
    const vxRect r =
        vfEncloseRect(poly, shift(10, 10), vxXform<2>(), 7, 2, vxRadian(0.0), 0, 0, 0, 1.0, mode);
    expectRectNear(r, 6 - 7, 7 - 2, 8 + 14, 6 + 4);
  }
  // The margin wins over a smaller uncertainty.
  const vxRect r =
      vfEncloseRect(poly, shift(10, 10), vxXform<2>(), 7, 2, vxRadian(0.0), 0, 0, 0, 5.0, 1);
  expectRectNear(r, 6 - 7, 7 - 5, 8 + 14, 6 + 10);
}

// Sampled poses within the ranges all land inside the result (fixed seed).
TEST(EncloseRect, ContainsEverySampledPose) {
  // Angles are random within the range, while scale, x and y take their upper ends on even samples
  // and their lower ends on odd ones.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const vxPolygon poly({{-12, -4}, {9, -6}, {11, 7}, {-3, 9}});
  const vxXform<2> pose(vxMatrix<2>(1.2, 0.1, -0.2, 0.9), {100, 80});
  const vxXform<2> clientFromImage(vxMatrix<2>(0.5, 0, 0, 0.5), {0, 0});
  const double aLo = -0.3, aHi = 0.5, sLo = 0.9, sHi = 1.2, xLo = 0.95, xHi = 1.1, yLo = 0.8,
               yHi = 1.05;
  const vxRect r = vfEncloseRect(poly, pose, clientFromImage, 0, 0, vxRadian(aLo), vxRadian(aHi),
                                 sLo, sHi, xLo, xHi, yLo, yHi, 0.0, 1);
  // Maps model points to pixels: first the pose, then the inverse of clientFromImage.
  const vxXform<2> toPixels = clientFromImage.inverse() * pose;
  for (int i = 0; i < 500; ++i) {
    const double a = aLo + (aHi - aLo) * u(rng);
    const bool high = i % 2 == 0;
    const double s = high ? sHi : sLo, xs = high ? xHi : xLo, ys = high ? yHi : yLo;
    const vxMatrix<2> d(s * xs, 0, 0, s * ys);
    const vxMatrix<2> rot(std::cos(a), -std::sin(a), std::sin(a), std::cos(a));
    for (const vxVector<2>& v : poly.vertices()) {
      const vxVector<2> p = toPixels.mapPoint(d * (rot * v));
      EXPECT_GE(p.x(), r.origin().x() - 1e-9);
      EXPECT_GE(p.y(), r.origin().y() - 1e-9);
      EXPECT_LE(p.x(), r.lr().x() + 1e-9);
      EXPECT_LE(p.y(), r.lr().y() + 1e-9);
    }
  }
}

// a and b differ only in the lower scale and x ends and in the aspect angle range, so equal
// results show that none of these affect the box.
TEST(EncloseRect, AspectFormUsesOnlyUpperEnds) {
  const vxPolygon poly = centredRect(10, 10);
  const vxRadian lo(-0.1), hi(0.2);
  const vxRect a = vfEncloseRect(poly, vxXform<2>(), vxXform<2>(), 1, 1, lo, hi, 0.5, 1.2, 0.7, 1.1,
                                 vxRadian(-0.3), vxRadian(0.3), 2.0, 1);
  const vxRect b = vfEncloseRect(poly, vxXform<2>(), vxXform<2>(), 1, 1, lo, hi, 0.9, 1.2, 1.0, 1.1,
                                 vxRadian(0.0), vxRadian(0.0), 2.0, 1);
  EXPECT_EQ(a, b);
  // The core form sees the turned polygon, half angle and relative values 0.2, 0.1, 0.1.
  const vxMatrix<2> turn(vxRadian(0.05), vxRadian(0.05), 1.0, 1.0);
  const vxRect c = vfEncloseRect(poly.map(vxXform<2>(turn, {})), vxXform<2>(), vxXform<2>(), 1, 1,
                                 vxRadian(0.15), 0.2, 0.1, 0.1, 2.0, 1);
  expectRectNear(a, c.origin().x(), c.origin().y(), c.width(), c.height(), 1e-12);
}

TEST(EncloseRect, CoreFormRefusesBadArguments) {
  const vxPolygon poly = centredRect(4, 4);
  const auto call = [&](double xu, double yu, double theta, double p1, double p2, double p3,
                        long mode) {
    return vfEncloseRect(poly, vxXform<2>(), vxXform<2>(), xu, yu, vxRadian(theta), p1, p2, p3, 0.0,
                         mode);
  };
  const struct {
    double xu, yu, theta, p1, p2, p3;
    long mode;
  } bad[] = {{-1, 0, 0, 0, 0, 0, 1},  {0, -0.1, 0, 0, 0, 0, 1}, {0, 0, -0.1, 0, 0, 0, 1},
             {0, 0, 0, 1.5, 0, 0, 1}, {0, 0, 0, 0, -1.1, 0, 2}, {0, 0, 0, 0, 0, 2, 2},
             {0, 0, 0, 0, 0, 0, 3},   {NAN, 0, 0, 0, 0, 0, 1}};
  for (const auto& b : bad) {
    try {
      call(b.xu, b.yu, b.theta, b.p1, b.p2, b.p3, b.mode);
      ADD_FAILURE() << "accepted xu=" << b.xu << " p1=" << b.p1 << " mode=" << b.mode;
    } catch (const vxPliaAlignDefs::BadParams& e) {
      EXPECT_EQ(e.message(), "Uncertainty outside allowed range.");
    }
  }
  // Mode 2 accepts the bounds 1, −1 and 1 exactly.
  EXPECT_NO_THROW(call(0, 0, 0, 1, -1, 1, 2));
}

}  // namespace
