/*
 * Tests the geometry types by comparing each result with a reference built independently in the
 * test. Pixel rectangles (vxPelRect) are checked pixel by pixel and at the limits of long. Real
 * rectangles (vxRect) are checked against interval bounds and at the limits of double. Ranges are
 * checked for emptiness, containment and enclosure. Ellipses and arcs are checked against dense
 * point sampling, and polygons and vfClipPolygon against analytic areas. The shared helpers are
 * sampleXforms, whose transforms every mapping test runs through, and roundTrip, which the archive
 * tests use to store a value and read it back through vxArchive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/vxgeom.h"

namespace {

// π to double precision, used for angles and sampling steps.
constexpr double kPi = 3.14159265358979323846;

// Affine maps covering the kinds that matter: identity, translation, similarity, shear,
// anisotropic scale, mirrored, and (for forward mapping only) singular.
std::vector<vxXform<2>> sampleXforms(bool withSingular) {
  // The third transform is a rotation by 0.7 radians scaled by 2, so its determinant is 4.
  const double c = std::cos(0.7), s = std::sin(0.7);
  std::vector<vxXform<2>> xs = {
      vxXform<2>(),
      vxXform<2>(vxMatrix<2>(), vxVector<2>(3.5, -2.0)),
      vxXform<2>(vxMatrix<2>(2 * c, -2 * s, 2 * s, 2 * c), vxVector<2>(10.0, 4.0)),
      vxXform<2>(vxMatrix<2>(1.0, 0.5, 0.0, 1.0), vxVector<2>(-1.0, 2.0)),
      vxXform<2>(vxMatrix<2>(3.0, 0.0, 0.0, 0.5), vxVector<2>()),
      vxXform<2>(vxMatrix<2>(0.3, 1.2, 1.1, -0.4), vxVector<2>(0.25, 7.0)),
      vxXform<2>(vxMatrix<2>(-1.0, 0.0, 0.0, 1.0), vxVector<2>(5.0, 0.0)),
  };
  // The singular matrix has determinant 1·4 − 2·2 = 0. It is only added for tests that map
  // forward, because it has no inverse.
  if (withSingular) xs.emplace_back(vxMatrix<2>(1.0, 2.0, 2.0, 4.0), vxVector<2>(1.0, 1.0));
  return xs;
}

void expectVecNear(const vxVector<2>& a, const vxVector<2>& b, double tol) {
  EXPECT_NEAR(a.x(), b.x(), tol) << a << " vs " << b;
  EXPECT_NEAR(a.y(), b.y(), tol) << a << " vs " << b;
}

// Serialises `store` through an archive and reads it back into `load`.
template <class T>
void roundTrip(T& store, T& load) {
  // The storing archive ends at the closing brace before the loading archive is built on the same
  // stream, and seekg(0) rewinds the read position to the first stored byte.
  std::stringstream ss;
  {
    vxArchive ar(ss, vxArchive::eStore);
    ar || store;
  }
  ss.seekg(0);
  vxArchive ar(ss, vxArchive::eLoad);
  ar || load;
}

// ---- integer rectangles ----

bool inRect(long x, long y, long w, long h, long px, long py) {
  // Reference for pixel membership: a half-open interval on each axis, and a rectangle with zero
  // or negative width or height holds no pixel. For example, x = 3 and w = 2 hold the columns 3
  // and 4.
  return w > 0 && h > 0 && px >= x && px < x + w && py >= y && py < y + h;
}

// Every ordered pair of the sample rectangles is checked by scanning pixels from −12 to 23, which
// covers all of them (the widest spans −10 to 19).
TEST(RectPel, IntersectTrimAndContainsMatchPixelSets) {
  const std::vector<vxPelRect> rects = {
      {0, 0, 10, 8}, {5, 3, 10, 10},     {-4, -4, 6, 6}, {2, 2, 3, 3},
      {10, 0, 4, 8}, {0, 8, 10, 2},      {3, 1, 0, 5},   {3, 1, 5, 0},
      {6, 6, -3, 4}, {-10, -10, 30, 30}, {12, 12, 2, 2},
  };
  for (const vxPelRect& a : rects) {
    for (const vxPelRect& b : rects) {
      SCOPED_TRACE(::testing::Message() << a << " & " << b);
      const vxPelRect i = a.intersect(b);
      vxPelRect t = a;
      t.trim(b);
      EXPECT_EQ(t, i);
      EXPECT_EQ(i, b.intersect(a));
      // `any` records whether some pixel lies in both rectangles, and `bInA` records whether every
      // pixel of b lies in a.
      bool any = false, bInA = true;
      for (long py = -12; py < 24; ++py) {
        for (long px = -12; px < 24; ++px) {
          const bool inA = inRect(a.x(), a.y(), a.width(), a.height(), px, py);
          const bool inB = inRect(b.x(), b.y(), b.width(), b.height(), px, py);
          EXPECT_EQ(i.contains(px, py), inA && inB) << px << "," << py;
          any |= inA && inB;
          if (inB && !inA) bInA = false;
        }
      }
      // An intersection with no pixels must be null and must equal the default rectangle, whatever
      // origin the inputs had.
      EXPECT_EQ(i.isNull(), !any);
      if (!any) {
        EXPECT_EQ(i, vxPelRect());
      }
      if (!b.isNull()) {
        EXPECT_EQ(a.contains(b), bInA);
      }
    }
  }
}

TEST(RectPel, NegativeSizesAreStoredButEmpty) {
  // lr is (x + width, y + height) = (5 − 2, 6 + 3) = (3, 9), so a negative width is kept rather
  // than normalised.
  const vxPelRect r(5, 6, -2, 3);
  EXPECT_EQ(r.width(), -2);
  EXPECT_TRUE(r.isNull());
  EXPECT_EQ(r.lr(), (vxPelRect::Point{3, 9}));
  EXPECT_FALSE(vxPelRect(0, 0, 10, 10).contains(r));
  // A zero-size rectangle is contained when its position is within the closed extent: (10, 10), on
  // the far corner, is inside, while (11, 10) is not.
  EXPECT_TRUE(vxPelRect(0, 0, 10, 10).contains(vxPelRect(10, 10, 0, 0)));
  EXPECT_FALSE(vxPelRect(0, 0, 10, 10).contains(vxPelRect(11, 10, 0, 0)));
}

// Rectangles whose far edge lies beyond the range of long (x + width overflows): containment
// and intersection must see where the pixels really are, not where a wrapped sum puts them.
TEST(RectPel, SumsBeyondTheRangeOfLongAreExact) {
  // In each case the sum x + width, or y + height, of at least one rectangle lies beyond LONG_MAX,
  // so wrapped arithmetic would put its far edge at a negative value.
  const long M = std::numeric_limits<long>::max(), m = std::numeric_limits<long>::min();
  const struct {
    const char* what;
    vxPelRect a, b;
    vxPelRect intersection;
    bool aContainsB;
  } cases[] = {
      {"far edge of b wraps", {0, 0, 10, 10}, {M - 2, 0, 5, 1}, {}, false},
      {"width LONG_MAX", {0, 0, 10, 10}, {5, 0, M, 1}, {5, 0, 5, 1}, false},
      {"far edge exactly LONG_MAX", {M - 10, 0, 10, 1}, {M - 2, 0, 2, 1}, {M - 2, 0, 2, 1}, true},
      {"both beyond", {M - 10, 0, 20, 1}, {M - 2, 0, 5, 1}, {M - 2, 0, 5, 1}, true},
      {"from LONG_MIN", {m, m, M, M}, {0, 0, M, M}, {}, false},
      {"inside one from LONG_MIN", {m, 0, M, 1}, {-5, 0, 3, 1}, {-5, 0, 3, 1}, true},
      {"across LONG_MAX", {-1, 0, M, 1}, {M - 3, 0, 5, 1}, {M - 3, 0, 2, 1}, false},
      {"two of width LONG_MAX", {0, 0, M, M}, {1, 1, M, M}, {1, 1, M - 1, M - 1}, false},
      {"y wraps", {0, 0, 10, 10}, {0, M - 1, 1, 4}, {}, false},
  };
  // The same expected intersection is checked from both sides and through trim.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.intersect(c.b), c.intersection);
    EXPECT_EQ(c.b.intersect(c.a), c.intersection);
    vxPelRect t = c.a;
    EXPECT_EQ(t.trim(c.b), c.intersection);
    EXPECT_EQ(c.a.contains(c.b), c.aContainsB);
  }

  // Pixel tests where a wrapped far edge would give the wrong answer. For example, for {m, 0, 1,
  // 1}, the pixel m is inside and M is not.
  const struct {
    vxPelRect r;
    long px, py;
    bool inside;
  } pixels[] = {
      {{-5, 0, 10, 1}, M, 0, false},  {{m, 0, 1, 1}, M, 0, false},   {{m, 0, 1, 1}, m, 0, true},
      {{M - 1, 0, 5, 1}, M, 0, true}, {{0, -5, 1, 10}, 0, M, false},
  };
  for (const auto& p : pixels) {
    EXPECT_EQ(p.r.contains(p.px, p.py), p.inside) << p.r << " " << p.px << "," << p.py;
  }
}

TEST(RectPel, CornersSaturateAndTranslationsOutOfRangeAreRefused) {
  const long M = std::numeric_limits<long>::max(), m = std::numeric_limits<long>::min();
  // Far corners clamp to the range of long: M − 2 + 5 gives M, and m + 1 − 5 gives m.
  EXPECT_EQ(vxPelRect(M - 2, 0, 5, 1).lr(), (vxPelRect::Point{M, 1}));
  EXPECT_EQ(vxPelRect(0, M - 2, 1, 5).ll(), (vxPelRect::Point{0, M}));
  EXPECT_EQ(vxPelRect(m + 1, m + 1, -5, -5).lr(), (vxPelRect::Point{m, m}));
  EXPECT_EQ(vxPelRect(3, 4, 5, 6).lr(), (vxPelRect::Point{8, 10}));

  // Only the origin must stay representable after a move. Moving by dx = 2 puts x at M with width
  // 5, which is accepted, while dx = 3 would need M + 1. The move (−M, M) gives x = −2 and y = m +
  // 2 + M = 1.
  const vxPelRect r(M - 2, m + 2, 5, 5);
  const struct {
    long dx, dy;
    bool fits;
  } moves[] = {{2, 0, true},   {3, 0, false}, {0, -2, true},
               {0, -3, false}, {-M, M, true}, {0, m, false}};
  for (const auto& mv : moves) {
    SCOPED_TRACE(::testing::Message() << mv.dx << ", " << mv.dy);
    EXPECT_EQ(r.canTranslate(mv.dx, mv.dy), mv.fits);
    if (mv.fits) {
      const vxPelRect moved = r.translated(mv.dx, mv.dy);
      EXPECT_EQ(moved, vxPelRect(r.x() + mv.dx, r.y() + mv.dy, 5, 5));
    } else {
      // translated throws exactly when canTranslate reports false.
      EXPECT_THROW(r.translated(mv.dx, mv.dy), vxExceptionWithString);
    }
  }
}

TEST(RectPel, ArchiveRoundTripKeepsNegativeSizes) {
  for (vxPelRect r : {vxPelRect(), vxPelRect(-7, 12, 300, 2), vxPelRect(1, 2, -3, -4)}) {
    // The target starts with other values, so equality proves that every field came from the
    // archive.
    vxPelRect back(9, 9, 9, 9);
    roundTrip(r, back);
    EXPECT_EQ(back, r);
  }
}

// ---- real rectangles ----

TEST(RectDouble, IntersectionAndEnclosureAgreeWithIntervals) {
  const std::vector<vxRect> rects = {
      vxRect(0, 0, 4, 3), vxRect(2, 1, 5, 5),   vxRect(4, 0, 2, 3),     vxRect(10, 10, 1, 1),
      vxRect(1, 1, 0, 0), vxRect(-3, -2, 2, 9), vxRect(0.5, 0.5, 1, 1), vxRect(),
  };
  for (const vxRect& a : rects) {
    for (const vxRect& b : rects) {
      SCOPED_TRACE(::testing::Message() << a << " & " << b);
      const vxRect i = a & b, e = a.enclose(b);
      EXPECT_EQ(i, b & a);
      EXPECT_EQ(e, b.enclose(a));
      // An empty operand makes the intersection empty, and the enclosure returns the other operand
      // unchanged.
      if (a.isEmpty() || b.isEmpty()) {
        EXPECT_TRUE(i.isEmpty());
        EXPECT_EQ(e, a.isEmpty() ? b : a);
        continue;
      }
      const double x0 = std::max(a.ul().x(), b.ul().x()), x1 = std::min(a.lr().x(), b.lr().x());
      const double y0 = std::max(a.ul().y(), b.ul().y()), y1 = std::min(a.lr().y(), b.lr().y());
      // Rectangles that only touch, such as (0,0,4,3) and (4,0,2,3), reach the else branch with x0
      // == x1 and give the non-empty zero-width rectangle (4, 0, 0, 3).
      if (x1 < x0 || y1 < y0) {
        EXPECT_TRUE(i.isEmpty());
        EXPECT_EQ(i.width(), 0.0);
        EXPECT_EQ(i.height(), 0.0);
      } else {
        EXPECT_EQ(i, vxRect(x0, y0, x1 - x0, y1 - y0));
      }
      for (const vxVector<2>& p : {a.ul(), a.ur(), a.ll(), a.lr(), b.ul(), b.lr()}) {
        EXPECT_TRUE(e.contains(p)) << p;
      }
      EXPECT_EQ(e.ul(),
                vxVector<2>(std::min(a.ul().x(), b.ul().x()), std::min(a.ul().y(), b.ul().y())));
      EXPECT_EQ(e.lr(),
                vxVector<2>(std::max(a.lr().x(), b.lr().x()), std::max(a.lr().y(), b.lr().y())));
    }
  }
}

TEST(RectDouble, CornersCenterAndRefusedSizes) {
  // Built from an origin and a size vector: ur = (1 + 4, 2), ll = (1, 2 + 6), and center = (1 + 2,
  // 2 + 3).
  const vxRect r(vxVector<2>(1, 2), vxVector<2>(4, 6));
  EXPECT_EQ(r.ur(), vxVector<2>(5, 2));
  EXPECT_EQ(r.ll(), vxVector<2>(1, 8));
  EXPECT_EQ(r.lr(), vxVector<2>(5, 8));
  EXPECT_EQ(r.center(), vxVector<2>(3, 5));
  // Zero size is a point, not emptiness, so it is not equal to the default empty rectangle.
  EXPECT_FALSE(vxRect(0, 0, 0, 0).isEmpty());
  EXPECT_NE(vxRect(0, 0, 0, 0), vxRect());
  // A negative or NaN size is refused when the rectangle is built.
  EXPECT_THROW(vxRect(0, 0, -1, 2), vxExceptionWithString);
  EXPECT_THROW(vxRect(0, 0, 1, std::nan("")), vxExceptionWithString);
}

// Sizes and far corners beyond the doubles become infinite; no operation gives NaN, and an
// origin that is not finite is refused where it enters.
TEST(RectDouble, ExtremeValuesGiveInfiniteSizesNeverNaN) {
  const double big = std::numeric_limits<double>::max(), inf = HUGE_VAL;
  const vxRect left(-big, 0, big, 1), right(big / 2, 0, big, 1), unbounded(0, 0, inf, 1);
  const auto expectNoNaN = [](const vxRect& r) {
    for (const double v : {r.origin().x(), r.origin().y(), r.width(), r.height(), r.lr().x(),
                           r.lr().y(), r.center().x(), r.center().y()})
      EXPECT_FALSE(std::isnan(v)) << r;
  };
  const struct {
    const char* what;
    vxRect result;
    vxRect expected;
  } cases[] = {
      {"enclosure wider than a double", left.enclose(right), vxRect(-big, 0, inf, 1)},
      {"disjoint", left & right, vxRect()},
      {"overlap with an unbounded one", right & unbounded, vxRect(big / 2, 0, inf, 1)},
      {"enclosure of an unbounded one", left.enclose(unbounded), vxRect(-big, 0, inf, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, c.expected);
    expectNoNaN(c.result);
  }
  expectNoNaN(right);
  EXPECT_EQ(right.lr().x(), inf);
  // Containment is exact even with an infinite far corner: big lies inside right, while left ends
  // at 0.
  EXPECT_TRUE(right.contains(vxVector<2>(big, 0.5)));
  EXPECT_FALSE(left.contains(vxVector<2>(big, 0.5)));

  // A non-finite origin is refused both by the constructor and by an archive read. The stored
  // record is written by hand as four doubles x, y, w, h, which is the layout that `ar || read`
  // consumes.
  for (const vxVector<2> origin :
       {vxVector<2>(inf, 0), vxVector<2>(0, -inf), vxVector<2>(std::nan(""), 0)}) {
    EXPECT_THROW(vxRect(origin, vxVector<2>(1, 1)), vxExceptionWithString) << origin;
    std::stringstream s;
    {
      vxArchive ar(s, vxArchive::eStore);
      double x = origin.x(), y = origin.y(), w = 1, h = 1;
      ar || x || y || w || h;
    }
    vxArchive ar(s, vxArchive::eLoad);
    vxRect read;
    EXPECT_THROW(ar || read, vxArchive::BadData) << origin;
  }
}

// Mapping gives a vxGenRect whose corners follow the order ul, ur, lr, ll of the source. For the
// singular transform the area is 0.
TEST(RectDouble, MapGivesMappedCornersAndTheirBounds) {
  const vxRect r(-1.5, 2, 3, 0.5);
  for (const vxXform<2>& x : sampleXforms(true)) {
    SCOPED_TRACE(::testing::Message() << x);
    const vxGenRect g = r.map(x);
    const auto c = g.corners();
    const vxVector<2> expected[4] = {x.mapPoint(r.ul()), x.mapPoint(r.ur()), x.mapPoint(r.lr()),
                                     x.mapPoint(r.ll())};
    // Starting bounds of ±1e300 are replaced by the first corner.
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (int k = 0; k < 4; ++k) {
      expectVecNear(c[k], expected[k], 1e-12);
      x0 = std::min(x0, expected[k].x());
      x1 = std::max(x1, expected[k].x());
      y0 = std::min(y0, expected[k].y());
      y1 = std::max(y1, expected[k].y());
    }
    const vxRect e = g.encloseRect();
    expectVecNear(e.ul(), vxVector<2>(x0, y0), 1e-12);
    expectVecNear(e.lr(), vxVector<2>(x1, y1), 1e-12);
    EXPECT_NEAR(g.area(), r.width() * r.height() * std::abs(x.matrix().determinant()), 1e-12);
  }
}

TEST(RectDouble, ArchiveRoundTripIncludesEmpty) {
  // Covers the empty rectangle, a zero-size one and a large origin, each read into a target that
  // starts as (1, 1, 1, 1).
  for (vxRect r : {vxRect(), vxRect(0, 0, 0, 0), vxRect(-2.25, 1e10, 3.5, 0.125)}) {
    vxRect back(1, 1, 1, 1);
    roundTrip(r, back);
    EXPECT_EQ(back, r);
  }
}

// ---- affine rectangles ----

TEST(GeomAffineRectangle, UnitSquarePropertiesOverTransforms) {
  // Corner order expected from corners(): the origin, then along the x side, the far corner, and
  // then along the y side.
  const vxVector<2> unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const vxXform<2>& t : sampleXforms(true)) {
    SCOPED_TRACE(::testing::Message() << t);
    const vxAffineRectangle a = affRectFromUnitSq(t);
    EXPECT_EQ(a.toXform(), t);
    const auto c = a.corners();
    for (int k = 0; k < 4; ++k) expectVecNear(c[k], t.mapPoint(unit[k]), 1e-12);
    EXPECT_NEAR(a.area(), std::abs(t.matrix().determinant()), 1e-12);
    for (const vxXform<2>& x : sampleXforms(true)) {
      // a.map(x) must equal the unit square mapped by x * t, so the product applies t first and
      // then x.
      const vxAffineRectangle m = a.map(x), direct = affRectFromUnitSq(x * t);
      expectVecNear(m.origin(), direct.origin(), 1e-12);
      expectVecNear(m.xSide(), direct.xSide(), 1e-12);
      expectVecNear(m.ySide(), direct.ySide(), 1e-12);
    }
  }
}

TEST(GeomAffineRectangle, ArchiveRoundTripsByValueAndThroughRegistry) {
  vxAffineRectangle a(vxVector<2>(1.5, -2), vxVector<2>(3, 0.25), vxVector<2>(-0.5, 4));
  std::stringstream ss;
  {
    vxArchive ar(ss, vxArchive::eStore);
    // dispatchSerialize writes the object in place, while serializePointer also writes a tag and
    // the type name, so the loader can build an object of the right type.
    a.dispatchSerialize(ar);
    // A second object: the visited marks would skip the contents of `a` in this pass.
    vxAffineRectangle copy = a;
    vxPersistent* p = &copy;
    vxPersistent::serializePointer(ar, p);
  }
  ss.seekg(0);
  vxArchive ar(ss, vxArchive::eLoad);
  vxAffineRectangle byValue;
  // A load must raise changeCount, so that code watching the object sees the new value.
  const unsigned long before = byValue.changeCount();
  byValue.dispatchSerialize(ar);
  EXPECT_EQ(byValue, a);
  EXPECT_GT(byValue.changeCount(), before);
  vxPersistent* raw = nullptr;
  vxPersistent::serializePointer(ar, raw);
  // The archive allocates the loaded object, and the unique_ptr deletes it when the test ends.
  std::unique_ptr<vxPersistent> owner(raw);
  auto* loaded = dynamic_cast<vxAffineRectangle*>(raw);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(*loaded, a);
  EXPECT_EQ(loaded->persistentTypeName(), "vxAffineRectangle");
}

TEST(GeomAffineRectangle, CorruptRecordsAreRefused) {
  vxAffineRectangle a(vxVector<2>(1, 2), vxVector<2>(3, 4), vxVector<2>(5, 6));
  std::stringstream ss;
  {
    vxArchive ar(ss, vxArchive::eStore);
    a.dispatchSerialize(ar);
  }
  const std::string bytes = ss.str();
  std::string badVersion = bytes;
  badVersion[0] = 1;
  std::stringstream v(badVersion);
  vxArchive av(v, vxArchive::eLoad);
  vxAffineRectangle r1;
  EXPECT_THROW(r1.dispatchSerialize(av), vxArchive::UnknownVersion);
  std::stringstream t(bytes.substr(0, bytes.size() - 3));
  vxArchive at(t, vxArchive::eLoad);
  vxAffineRectangle r2;
  EXPECT_THROW(r2.dispatchSerialize(at), vxArchive::BadData);
}

// ---- ranges ----

TEST(GeomRange, EmptinessContainmentAndEnclosure) {
  // A default range is empty, and so is one whose low end is above its high end, such as (5, 4). A
  // range with equal ends is a point of width 0.
  const vxRange empty, a(1, 3), b(2, 7), point(-1, -1), reversed(5, 4);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(reversed.isEmpty());
  EXPECT_FALSE(point.isEmpty());
  EXPECT_EQ(empty.width(), 0.0);
  EXPECT_EQ(a.width(), 2.0);
  EXPECT_TRUE(a.contains(1) && a.contains(3) && !a.contains(3.0001));
  EXPECT_FALSE(empty.contains(0.5));
  EXPECT_EQ(a.enclose(b), vxRange(1, 7));
  EXPECT_EQ(a.enclose(point), vxRange(-1, 3));
  // An empty operand, whether default or reversed, leaves the other range unchanged under enclose.
  EXPECT_EQ(empty.enclose(a), a);
  EXPECT_EQ(a.enclose(reversed), a);
}

// ---- conics ----

// Bounds of n + 1 points evenly spaced over the parameter span of e.
vxRect sampledBounds(const vxEllipse& e, double start, double span, int n) {
  // Samples n + 1 points, so both ends of the parameter span are included, and then takes their
  // bounding box.
  std::vector<vxVector<2>> pts;
  for (int k = 0; k <= n; ++k) pts.push_back(e.point(vxRadian(start + span * k / n)));
  return vxPolygon(pts).boundingBox();
}

// `exact` contains `sampled` and exceeds it by no more than the chord sag of the sampling.
void expectBoundsMatchSampling(const vxRect& exact, const vxRect& sampled, double sag) {
  // The first four checks show that `exact` contains `sampled`. The last four show that it extends
  // at most `sag` beyond it on each side, eps allowing rounding.
  const double eps = 1e-9;
  EXPECT_LE(exact.ul().x(), sampled.ul().x() + eps);
  EXPECT_LE(exact.ul().y(), sampled.ul().y() + eps);
  EXPECT_GE(exact.lr().x(), sampled.lr().x() - eps);
  EXPECT_GE(exact.lr().y(), sampled.lr().y() - eps);
  EXPECT_GE(exact.ul().x(), sampled.ul().x() - sag - eps);
  EXPECT_GE(exact.ul().y(), sampled.ul().y() - sag - eps);
  EXPECT_LE(exact.lr().x(), sampled.lr().x() + sag + eps);
  EXPECT_LE(exact.lr().y(), sampled.lr().y() + sag + eps);
}

// Includes an input with r1 < r2, a segment (r2 = 0), a point (both radii 0) and an ellipse built
// from a circle.
std::vector<vxEllipse> sampleEllipses() {
  return {
      vxEllipse(vxVector<2>(0, 0), 1, 1, vxRadian(0)),
      vxEllipse(vxVector<2>(3, -2), 5, 2, vxRadian(0.4)),
      vxEllipse(vxVector<2>(-1, 4), 2, 5, vxRadian(-2.1)),
      vxEllipse(vxVector<2>(10, 10), 3, 0, vxRadian(kPi / 2)),
      vxEllipse(vxVector<2>(1, 1), 0, 0, vxRadian(1.0)),
      vxEllipse(vxCircle(vxVector<2>(-7, 2), 4)),
  };
}

TEST(Ellipse, EncloseRectMatchesDenseSampling) {
  const int n = 20000;
  for (const vxEllipse& e : sampleEllipses()) {
    SCOPED_TRACE(::testing::Message() << e.center() << " r " << e.r1() << "," << e.r2());
    // Chord sag r·h²/8 for the step h = 2π/n. With r = 5 and n = 20000, h ≈ 3.14e-4, so the sag is
    // about 6.2e-8.
    const double sag = std::max(e.r1(), e.r2()) * std::pow(2 * kPi / n, 2) / 8;
    expectBoundsMatchSampling(e.encloseRect(), sampledBounds(e, 0, 2 * kPi, n), sag);
  }
  const vxCircle c(vxVector<2>(2, 3), 1.5);
  // Center (2, 3) and radius 1.5 give the bounds x from 0.5 to 3.5 and y from 1.5 to 4.5.
  EXPECT_EQ(c.encloseRect(), vxRect(0.5, 1.5, 3, 3));
  EXPECT_THROW(vxCircle(vxVector<2>(), -1), vxExceptionWithString);
  EXPECT_THROW(vxEllipse(vxVector<2>(), 1, -0.5, vxRadian(0)), vxExceptionWithString);
}

TEST(Ellipse, MapPutsMappedPointsOnTheImageEllipse) {
  for (const vxEllipse& e : sampleEllipses()) {
    for (const vxXform<2>& x : sampleXforms(true)) {
      SCOPED_TRACE(::testing::Message() << x << " r " << e.r1() << "," << e.r2());
      const vxEllipse m = e.map(x);
      // A mapped ellipse keeps r1 ≥ r2 ≥ 0 even when its input was given with r1 < r2.
      EXPECT_GE(m.r1(), m.r2());
      EXPECT_GE(m.r2(), 0.0);
      expectVecNear(m.center(), x.mapPoint(e.center()), 1e-12);
      // Area scales by |det|.
      EXPECT_NEAR(m.r1() * m.r2(), e.r1() * e.r2() * std::abs(x.matrix().determinant()), 1e-9);
      // u is the unit vector of the major axis. Coordinates along u and its perpendicular, divided
      // by the radii, must lie on the unit circle.
      const vxVector<2> u(std::cos(m.rotation().toDouble()), std::sin(m.rotation().toDouble()));
      std::vector<vxVector<2>> mapped;
      for (int k = 0; k < 64; ++k) {
        const vxVector<2> p = x.mapPoint(e.point(vxRadian(2 * kPi * k / 64))), d = p - m.center();
        mapped.push_back(p);
        if (m.r2() > 1e-9) {
          const double a = d.dot(u) / m.r1(), b = d.dot(u.perp()) / m.r2();
          EXPECT_NEAR(a * a + b * b, 1.0, 1e-9) << p;
        } else {
          EXPECT_NEAR(d.dot(u.perp()), 0.0, 1e-9) << p;  // degenerate: a segment
          EXPECT_LE(std::abs(d.dot(u)), m.r1() + 1e-9);
        }
      }
      // The sag uses a step of 2π/64 on the mapped major radius, matching the 64 mapped points.
      const double sag = m.r1() * std::pow(2 * kPi / 64, 2) / 8;
      expectBoundsMatchSampling(m.encloseRect(), vxPolygon(mapped).boundingBox(), sag);
    }
  }
}

TEST(Ellipse, CircleMapsToEllipseWithScaledRadii) {
  const vxCircle c(vxVector<2>(1, -1), 2);
  // The map scales x by 3 and y by 0.5, so radius 2 becomes 6 and 1, and the center (1, −1) moves
  // to (3 + 1, −0.5 + 1) = (4, 0.5).
  const vxEllipse m = c.map(vxXform<2>(vxMatrix<2>(3, 0, 0, 0.5), vxVector<2>(1, 1)));
  EXPECT_NEAR(m.r1(), 6, 1e-12);
  EXPECT_NEAR(m.r2(), 1, 1e-12);
  expectVecNear(m.center(), vxVector<2>(4, 0.5), 1e-12);
  // A sine near 0 means the major axis lies along x, in either direction.
  EXPECT_NEAR(std::abs(std::sin(m.rotation().toDouble())), 0.0, 1e-12);
}

// start and span are parameter angles in radians, and a negative span runs backwards from start.
struct ArcCase {
  vxEllipse e;
  double start;
  double span;
};

// Includes spans that cross 2π, starts outside [0, 2π), tiny and zero spans, full turns in both
// directions, a span beyond a full turn (9.0), and a point and a segment ellipse.
std::vector<ArcCase> sampleArcs() {
  const vxEllipse tilted(vxVector<2>(2, 3), 6, 2, vxRadian(0.5));
  const vxEllipse tall(vxVector<2>(-4, 1), 1, 7, vxRadian(-1.2));
  const vxEllipse circle(vxCircle(vxVector<2>(0, 0), 3));
  return {
      {tilted, 0.1, 1.0},
      {tilted, 0.1, -1.0},
      {tilted, -0.3, 0.6},
      {tilted, 5.9, 0.9},
      {tilted, 6.0, -6.1},
      {tilted, 2.0, 3.5},
      {tilted, 1.0, 1e-6},
      {tilted, 1.0, -1e-6},
      {tilted, 0.7, 2 * kPi},
      {tilted, 0.7, -2 * kPi},
      {tilted, -4.0, 9.0},
      {tall, 3.0, 0.25},
      {tall, -2.5, -4.0},
      {tall, 0.0, 6.2},
      {circle, kPi / 4, kPi / 2},
      {circle, -kPi / 2, -kPi},
      {circle, 12.0, 0.3},
      {circle, 0.0, 0.0},
      {vxEllipse(vxVector<2>(5, 5), 0, 0, vxRadian(0)), 0.3, 2.0},
      {vxEllipse(vxVector<2>(5, 5), 4, 0, vxRadian(0.8)), 0.3, 2.0},
  };
}

TEST(EllipseArc, EncloseRectMatchesDenseSampling) {
  const int n = 20000;
  for (const ArcCase& c : sampleArcs()) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " span " << c.span);
    const vxEllipseArc arc(c.e, vxRadian(c.start), vxRadian(c.span));
    // The step is span/n, which is squared, so negative spans give a positive sag and a zero span
    // gives zero.
    const double sag = std::max(c.e.r1(), c.e.r2()) * std::pow(c.span / n, 2) / 8;
    expectBoundsMatchSampling(arc.encloseRect(), sampledBounds(c.e, c.start, c.span, n), sag);
  }
}

TEST(EllipseArc, MapCarriesEachFractionOfTheSpanToTheSameFraction) {
  for (const ArcCase& c : sampleArcs()) {
    const vxEllipseArc arc(c.e, vxRadian(c.start), vxRadian(c.span));
    for (const vxXform<2>& x : sampleXforms(true)) {
      SCOPED_TRACE(::testing::Message() << x << " start " << c.start << " span " << c.span);
      const vxEllipseArc m = arc.map(x);
      // The size of the span is carried through exactly, even for singular maps.
      EXPECT_EQ(std::abs(m.span().toDouble()), std::abs(c.span));
      // A singular map or a degenerate ellipse leaves the direction of travel undefined.
      if (x.matrix().determinant() != 0 && c.e.r2() > 0 && c.span != 0) {
        // The direction is reversed exactly when the determinant is negative, as in the mirror
        // transform.
        EXPECT_EQ(m.span().toDouble() < 0, (c.span < 0) != (x.matrix().determinant() < 0));
      }
      // The tolerance grows with the ellipse size, because the points compared are of that
      // magnitude.
      const double scale = 1 + std::max(c.e.r1(), c.e.r2()) * 5;
      for (int k = 0; k <= 16; ++k) {
        const double f = k / 16.0;
        const vxVector<2> want = x.mapPoint(c.e.point(vxRadian(c.start + f * c.span)));
        const vxVector<2> got =
            m.ellipse().point(vxRadian(m.start().toDouble() + f * m.span().toDouble()));
        expectVecNear(got, want, 1e-10 * scale);
      }
      expectVecNear(m.startPoint(), x.mapPoint(arc.startPoint()), 1e-10 * scale);
      expectVecNear(m.endPoint(), x.mapPoint(arc.endPoint()), 1e-10 * scale);
    }
  }
}

// ---- polygons ----

TEST(Polygon, AreaIsSignedAndScalesWithDeterminant) {
  // Signed shoelace areas: the square in the listed order gives +4, and in reverse order −4.
  const vxPolygon square({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  const vxPolygon reversed({{0, 2}, {2, 2}, {2, 0}, {0, 0}});
  const vxPolygon triangle({{1, 1}, {5, 1}, {1, 4}});
  const vxPolygon lShape({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}});
  EXPECT_EQ(square.area(), 4.0);
  EXPECT_EQ(reversed.area(), -4.0);
  // The triangle has base 4 and height 3, so 4·3/2 = 6. The L shape is 3·1 + 1·2 = 5.
  EXPECT_EQ(triangle.area(), 6.0);
  EXPECT_EQ(lShape.area(), 5.0);
  EXPECT_EQ(vxPolygon({{0, 0}, {1, 1}}).area(), 0.0);
  for (const vxXform<2>& x : sampleXforms(true)) {
    for (const vxPolygon* p : {&square, &reversed, &triangle, &lShape}) {
      // The signed area scales by the signed determinant, so the mirror transform flips its sign.
      EXPECT_NEAR(p->map(x).area(), p->area() * x.matrix().determinant(), 1e-12) << x;
    }
  }
}

TEST(Polygon, PolylineAreaIsAbsoluteWhenClosedAndZeroWhenOpen) {
  const std::vector<vxVector<2>> pts = {{0, 2}, {2, 2}, {2, 0}, {0, 0}};
  // These points are in the order that gives −4 as a polygon. A closed polyline reports +4, and an
  // open one 0.
  EXPECT_EQ(vxPolyline(pts, true).area(), 4.0);
  EXPECT_EQ(vxPolyline(pts, false).area(), 0.0);
  const vxXform<2> x(vxMatrix<2>(2, 0, 0, 3), vxVector<2>(1, 1));
  const vxPolyline m = vxPolyline(pts, true).map(x);
  EXPECT_TRUE(m.closed());
  // Scaling by 2 and 3 gives an area of 4·6 = 24. The box moves from 0..2 to x 1..5 and y 1..7.
  EXPECT_EQ(m.area(), 24.0);
  EXPECT_EQ(m.boundingBox(), vxRect(1, 1, 4, 6));
}

TEST(Polygon, BoundingBoxOfVertices) {
  EXPECT_EQ(vxPolygon({{3, -1}, {-2, 4}, {0.5, 0.5}}).boundingBox(), vxRect(-2, -1, 5, 5));
  // A single vertex gives a non-empty zero-size box, and no vertices give an empty one.
  EXPECT_EQ(vxPolygon({{3, -1}}).boundingBox(), vxRect(3, -1, 0, 0));
  EXPECT_TRUE(vxPolygon().boundingBox().isEmpty());
  EXPECT_TRUE(vxPolyline().boundingBox().isEmpty());
}

// ---- clipping ----

vxPolygon box(double x, double y, double w, double h) {
  return vxPolygon({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
}

vxPolygon reversedOf(const vxPolygon& p) {
  std::vector<vxVector<2>> v = p.vertices();
  std::reverse(v.begin(), v.end());
  return vxPolygon(v);
}

// Vertices at increasing angles phase + 2πk/n. For example, regular({0,0}, 1, 4, 0) is the diamond
// (1,0), (0,1), (−1,0), (0,−1).
vxPolygon regular(vxVector<2> c, double r, int n, double phase) {
  std::vector<vxVector<2>> v;
  for (int k = 0; k < n; ++k) {
    const double a = phase + 2 * kPi * k / n;
    v.push_back(c + vxVector<2>(std::cos(a), std::sin(a)) * r);
  }
  return vxPolygon(v);
}

// The sum of the signed areas of all the pieces, so orientation shows in the result.
double clippedArea(const vxPolygon& s, const vxPolygon& c) {
  double a = 0;
  for (const vxPolygon& piece : vfClipPolygon(s, c)) a += piece.area();
  return a;
}

TEST(ClipPolygon, AreaMatchesAnalyticOverlapForEitherOrientation) {
  struct Case {
    const char* name;
    vxPolygon subject, clip;
    double overlap;
  };
  // Expected overlaps are geometric: the diamond of area 2 cut at x ≥ 0 leaves 1. The square of
  // side 2 against the diamond of radius √2 leaves an octagon of 8(√2 − 1) ≈ 3.31. The triangle x
  // + y ≤ 4 halves the box 1..3, giving 2, and meets the box from 2,2 only at a corner, giving 0.
  const vxPolygon tri({{0, 0}, {4, 0}, {0, 4}});
  const std::vector<Case> cases = {
      {"partial squares", box(0, 0, 2, 2), box(1, 0.5, 2, 1), 1.0},
      {"contained subject", box(2, 2, 1, 1), box(0, 0, 10, 10), 1.0},
      {"contained clip", box(0, 0, 10, 10), box(2, 2, 1, 1), 1.0},
      {"disjoint", box(0, 0, 1, 1), box(3, 3, 1, 1), 0.0},
      {"touching edge", box(0, 0, 1, 1), box(1, 0, 1, 1), 0.0},
      {"diamond half", regular({0, 0}, 1, 4, 0), box(0, -2, 2, 4), 1.0},
      {"octagon", box(-1, -1, 2, 2), regular({0, 0}, std::sqrt(2.0), 4, 0),
       8 * (std::sqrt(2.0) - 1)},
      {"triangle over square", tri, box(0, 0, 2, 2), 4.0},
      {"triangle strip", tri, box(1, 0, 2, 1), 2.0},
      {"triangle corner cut", box(2, 2, 4, 4), tri, 0.0},
      {"square halved by triangle", box(1, 1, 2, 2), tri, 2.0},
      {"identical", box(0, 0, 3, 2), box(0, 0, 3, 2), 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sign of the result follows the orientation of the subject. The clip is tried in both
    // orientations and must not change it, while reversing the subject negates it.
    const double sign = c.subject.area() > 0 ? 1 : -1;
    for (const vxPolygon& clip : {c.clip, reversedOf(c.clip)}) {
      EXPECT_NEAR(clippedArea(c.subject, clip), sign * c.overlap, 1e-12);
      EXPECT_NEAR(clippedArea(reversedOf(c.subject), clip), -sign * c.overlap, 1e-12);
      const auto pieces = vfClipPolygon(c.subject, clip);
      // An overlap gives exactly one piece, and no overlap or a shared edge gives none.
      EXPECT_EQ(pieces.size(), c.overlap > 0 ? 1u : 0u);
    }
  }
  // A two-vertex polygon on either side yields no pieces.
  EXPECT_TRUE(vfClipPolygon(box(0, 0, 1, 1), vxPolygon({{0, 0}, {1, 1}})).empty());
  EXPECT_TRUE(vfClipPolygon(vxPolygon({{0, 0}, {1, 1}}), box(0, 0, 1, 1)).empty());
}

TEST(ClipPolygon, ConvexOverlapIsSymmetricAndBounded) {
  // A fixed seed makes the 300 pairs of random regular polygons the same on every run.
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> pos(-3, 3), rad(0.5, 3), phase(0, 2 * kPi);
  std::uniform_int_distribution<int> sides(3, 9);
  int overlapping = 0;
  for (int i = 0; i < 300; ++i) {
    const vxPolygon a = regular({pos(rng), pos(rng)}, rad(rng), sides(rng), phase(rng));
    const vxPolygon b = regular({pos(rng), pos(rng)}, rad(rng), sides(rng), phase(rng));
    const double ab = clippedArea(a, b), ba = clippedArea(b, a);
    // The overlap area must not depend on which polygon is the subject.
    EXPECT_NEAR(ab, ba, 1e-9);
    EXPECT_LE(ab, std::min(a.area(), b.area()) + 1e-9);
    EXPECT_GE(ab, 0.0);
    for (const vxPolygon& piece : vfClipPolygon(a, b)) {
      // The x-extent of each piece must lie within the overlap of the two input bounding boxes.
      const vxRect bb = piece.boundingBox();
      const vxRect both = a.boundingBox() & b.boundingBox();
      EXPECT_GE(bb.ul().x(), both.ul().x() - 1e-9);
      EXPECT_LE(bb.lr().x(), both.lr().x() + 1e-9);
    }
    overlapping += ab > 0;
  }
  // Asks for enough overlapping pairs that the checks above are not met only by empty results.
  EXPECT_GT(overlapping, 50);
}

}  // namespace
