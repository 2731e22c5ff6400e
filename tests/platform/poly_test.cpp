/*
 * Tests a fitted two-dimensional polynomial transform: a fit to exact polynomial data must
 * reproduce it, bad input must throw a string exception whose dynamic type tells degenerate
 * geometry from plain bad arguments, and a stored transform with a corrupted field must fail to
 * load. RandomPoly and randomPoints build reproducible data from seeded mt19937 generators.
 * storedPoly writes one fitted transform through vxArchive, and the corruption test patches those
 * bytes at offsets counted from the order field it reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/vxpoly.h"

namespace {

// A random polynomial of the given order in coordinates centred on (512, 384) and scaled by 200,
// so that its terms are of similar size over the image.
struct RandomPoly {
  int order;
  // Sixteen slots cover every i and j up to 3, so orders above 3 would index past the vectors.
  std::vector<double> cx, cy;  // indexed by i * 4 + j for the term u^i v^j

  // Only terms with i + j <= order get a coefficient and the rest stay zero; order 1 draws three
  // x,y pairs, in a fixed sequence, so a seed always gives the same polynomial.
  RandomPoly(int order, std::mt19937& rng) : order(order), cx(16, 0.0), cy(16, 0.0) {
    std::uniform_real_distribution<double> coef(-50.0, 50.0);
    for (int i = 0; i <= order; ++i) {
      for (int j = 0; i + j <= order; ++j) {
        cx[i * 4 + j] = coef(rng);
        cy[i * 4 + j] = coef(rng);
      }
    }
  }

  vxVector<2> operator()(const vxVector<2>& p) const {
    // This maps the randomPoints box to [-1, 1] in both axes, for example x = 312 gives u = -1 and
    // x = 712 gives u = 1, so no power blows up.
    const double u = (p.x() - 512) / 200, v = (p.y() - 384) / 200;
    vxVector<2> r;
    for (int i = 0; i <= order; ++i) {
      for (int j = 0; i + j <= order; ++j) {
        const double t = std::pow(u, i) * std::pow(v, j);
        r += vxVector<2>(cx[i * 4 + j] * t, cy[i * 4 + j] * t);
      }
    }
    return r;
  }
};

std::vector<vxVector<2>> randomPoints(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> x(312, 712), y(184, 584);
  std::vector<vxVector<2>> points;
  for (int k = 0; k < n; ++k) points.emplace_back(x(rng), y(rng));
  return points;
}

TEST(Poly, FitReproducesExactPolynomials) {
  std::mt19937 rng(21);
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 3}, {1, 3}, {2, 3}, {1, 2}};
  // Every fit order is at least the true order, so the extra terms must fit to zero.
  for (auto [trueOrder, fitOrder] : cases) {
    SCOPED_TRACE(::testing::Message() << "order " << trueOrder << " fitted with " << fitOrder);
    const RandomPoly truth(trueOrder, rng);
    // Forty points exceed the ten monomials u^i v^j with i + j <= 3.
    const std::vector<vxVector<2>> from = randomPoints(40, rng);
    std::vector<vxVector<2>> to;
    for (const vxVector<2>& p : from) to.push_back(truth(p));

    // The fit maps `from` onto `to`, as mapPoint(p) is compared with truth(p).
    const vx2XformPoly poly(to, from, fitOrder);
    EXPECT_EQ(poly.order(), fitOrder);
    EXPECT_EQ(poly.isLinear(), fitOrder == 1);
    EXPECT_EQ(poly.xCoefficients().size(),
              static_cast<std::size_t>(vx2XformPoly::termCount(fitOrder)));
    EXPECT_EQ(poly.yCoefficients().size(), poly.xCoefficients().size());
    for (const vxVector<2>& p : randomPoints(50, rng)) {
      EXPECT_LT(poly.mapPoint(p).distance(truth(p)), 1e-9) << p;
    }
  }
}

enum class Expect { BadArgument, Singular };

TEST(Poly, RejectsBadInput) {
  struct Case {
    const char* name;
    std::vector<vxVector<2>> from;
    int order;
    Expect expect;
  };
  std::mt19937 rng(5);
  const std::vector<vxVector<2>> spread = randomPoints(12, rng);
  std::vector<vxVector<2>> line, nearLine, circle, cubic, withNan = spread;
  for (int k = 0; k < 12; ++k) {
    line.emplace_back(10 + 3 * k, 20 - 2 * k);
    // Offsets alternate sign by 1e-11, which the fit must still treat as collinear.
    nearLine.emplace_back(10 + 3 * k, 20 - 2 * k + (k % 2 ? 1e-11 : -1e-11));
    // Points on one circle satisfy a quadratic in x and y, so the order-2 terms are dependent;
    // likewise y = 0.1 x^3 for order 3.
    circle.emplace_back(100 + 50 * std::cos(0.5 * k), 80 + 50 * std::sin(0.5 * k));
    cubic.emplace_back(k - 6, 0.1 * std::pow(k - 6, 3));
  }
  withNan[7] = vxVector<2>(std::numeric_limits<double>::quiet_NaN(), 1);
  // Finite points whose sum, or whose distances from their centre, overflow the doubles.
  const double big = 1.7e308;
  std::vector<vxVector<2>> farAway;
  // Each point is near 1.7e308 and stays finite, but adding two of them exceeds the largest
  // double, about 1.8e308.
  for (const vxVector<2>& p : spread) farAway.push_back(vxVector<2>(big, big) - p * 1e300);
  const std::vector<vxVector<2>> farApart = {{-big, 0}, {big, 0}, {0, -big}, {0, big}};
  const Case cases[] = {
      {"order 0", spread, 0, Expect::BadArgument},
      {"order 4", spread, 4, Expect::BadArgument},
      {"too few points for order 2", {spread.begin(), spread.begin() + 5}, 2, Expect::BadArgument},
      {"too few points for order 3", {spread.begin(), spread.begin() + 9}, 3, Expect::BadArgument},
      {"point not finite", withNan, 1, Expect::BadArgument},
      {"centre overflows", farAway, 1, Expect::BadArgument},
      {"spread overflows", farApart, 1, Expect::BadArgument},
      {"coincident points", std::vector<vxVector<2>>(12, spread[0]), 1, Expect::Singular},
      {"collinear points, order 1", line, 1, Expect::Singular},
      {"points 1e-11 off a line, order 1", nearLine, 1, Expect::Singular},
      {"points on a circle, order 2", circle, 2, Expect::Singular},
      {"points on a cubic, order 3", cubic, 3, Expect::Singular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All targets are equal, so only the `from` points decide which error is raised.
    const std::vector<vxVector<2>> to(c.from.size(), vxVector<2>(1, 2));
    try {
      vx2XformPoly(to, c.from, c.order);
      ADD_FAILURE() << "no exception";
    } catch (const vxExceptionWithString& e) {
      // A Singular error is told apart from the other string exceptions only by its dynamic type.
      EXPECT_EQ(dynamic_cast<const vxMathError::Singular*>(&e) != nullptr,
                c.expect == Expect::Singular)
          << e.text();
      EXPECT_FALSE(e.text().empty());
    }
  }
  // Eleven targets against twelve source points must also throw.
  EXPECT_THROW(vx2XformPoly(std::vector<vxVector<2>>(11), spread, 1), vxExceptionWithString);
}

// The stored form of a fitted polynomial, and where its order field starts.
std::string storedPoly(std::size_t* orderOffset) {
  std::mt19937 rng(9);
  const std::vector<vxVector<2>> from = randomPoints(20, rng);
  // An identity fit of order 2 gives a valid object to store.
  vxPtrHandle<vx2XformBase> h(new vx2XformPoly(from, from, 2));
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    vxPersistent::serializePointer(ar, h);
  }
  const std::string bytes = s.str();
  // The type name is followed by the class's version byte.
  *orderOffset = bytes.find("vx2XformPoly") + std::strlen("vx2XformPoly") + 1;
  return bytes;
}

// A 4-byte little-endian field.
std::string field32(std::uint32_t v) {
  std::string b(4, '\0');
  // For example, 0x7fffffff becomes the bytes ff ff ff 7f.
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((v >> (8 * k)) & 0xff);
  return b;
}

TEST(Poly, ArchiveRejectsCorruptOrderAndCounts) {
  std::size_t orderAt = 0;
  const std::string good = storedPoly(&orderAt);
  // The order takes 4 bytes and the centre two 8-byte doubles, so with order at n the scale starts
  // at n + 20 and the count at n + 28.
  const std::size_t scaleAt = orderAt + 4 + 16;  // after order and centre
  const std::size_t countAt = scaleAt + 8;
  struct Case {
    const char* name;
    std::size_t offset;
    std::string patch;
  };
  const Case cases[] = {
      {"order 4", orderAt, field32(4)},
      {"order 0", orderAt, field32(0)},
      {"count larger than the stream", countAt, field32(0x7fffffff)},
      {"count not matching the order", countAt, field32(5)},
      {"zero normalisation scale", scaleAt, std::string(8, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    // Each patch has the same length as the field it overwrites, so every later offset is
    // unchanged.
    bytes.replace(c.offset, c.patch.size(), c.patch);
    std::stringstream s(bytes);
    vxArchive ar(s, vxArchive::eLoad);
    vxPtrHandle<vx2XformBase> h;
    EXPECT_THROW(vxPersistent::serializePointer(ar, h), vxArchive::BadData);
  }
  // Loading the unpatched bytes succeeds, which shows the failures above come from the patches
  // alone.
  std::stringstream s(good);
  vxArchive ar(s, vxArchive::eLoad);
  vxPtrHandle<vx2XformBase> h;
  vxPersistent::serializePointer(ar, h);
  EXPECT_EQ(dynamic_cast<const vx2XformPoly&>(*h).order(), 2);
}

}  // namespace
