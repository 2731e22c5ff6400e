/*
 * Tests 2×2 matrix decomposition and the family of 2-D transforms built on it. The Matrix tests
 * use fixed seeds and tables of edge cases to check that the rotation, scale, shear and aspect
 * getters and the two angle constructors undo each other, and that singular, overflowing or
 * non-finite input throws. sampleKinds then builds one transform of each kind over a shared grid,
 * and the Xform tests check inverses, local linearization, composition order, archive round trips
 * with shared objects, and bounds on evaluation work. Each archive is written inside its own
 * block, and only then is the same stream read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/vxexceptdef.h"
#include "foundation/vxpoly.h"
#include "foundation/vxxform.h"

namespace {

using Handle = vxPtrHandle<vx2XformBase>;
constexpr double kPi = 3.14159265358979323846;

// Uses one absolute tolerance for all four elements; the failure message prints the row and column
// digits followed by the whole matrix.
void expectMatrixNear(const vxMatrix<2>& a, const vxMatrix<2>& b, double tol) {
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      EXPECT_NEAR(a.element(r, c), b.element(r, c), tol) << "element " << r << c << " of " << a;
    }
  }
}

// Decomposes m and rebuilds it with both angle constructors.
void expectRebuilds(const vxMatrix<2>& m) {
  // The tolerance grows with the size of the matrix: xScale 10 and yScale 5 allow an error of
  // 1.5e-13 per element.
  const double tol = 1e-14 * (m.xScale() + m.yScale());
  expectMatrixNear(vxMatrix<2>(m.xRot(), m.yRot(), m.xScale(), m.yScale()), m, tol);
  expectMatrixNear(vxMatrix<2>(m.scale(), m.aspect(), m.shear(), m.rotation()), m, tol);
}

// Elements are uniform in [-10, 10], so about half of the matrices have a negative determinant;
// requiring more than 500 mirrored ones out of 2000 makes sure the mirrored branch of the
// decomposition really runs.
TEST(Matrix, DecompositionRoundTripsOnRandomAndMirroredMatrices) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> element(-10.0, 10.0);
  int mirrored = 0;
  for (int i = 0; i < 2000; ++i) {
    const vxMatrix<2> m(element(rng), element(rng), element(rng), element(rng));
    SCOPED_TRACE(::testing::Message() << m);
    expectRebuilds(m);
    const double shear = m.shear().toDouble();
    EXPECT_GT(shear, -kPi);
    EXPECT_LE(shear, kPi);
    // Shear lies in (-pi, pi] and carries the mirror: the determinant is negative exactly when the
    // shear's magnitude is above pi/2.
    EXPECT_EQ(m.determinant() < 0, std::abs(shear) > kPi / 2);
    mirrored += m.determinant() < 0;
  }
  EXPECT_GT(mirrored, 500);
}

TEST(Matrix, ConstructorsInvertDecomposition) {
  std::mt19937 rng(11);
  // The range stops just above -pi because shear is reported in (-pi, pi], so an input of exactly
  // -pi would come back as pi and miss the 1e-12 check.
  std::uniform_real_distribution<double> angle(-kPi + 1e-9, kPi);
  std::uniform_real_distribution<double> logScale(-3.0, 3.0);
  for (int i = 0; i < 2000; ++i) {
    const double scale = std::exp(logScale(rng));
    const double aspect = std::exp(logScale(rng));
    const double shear = angle(rng);
    const double rotation = angle(rng);
    const vxMatrix<2> m(scale, aspect, vxRadian(shear), vxRadian(rotation));
    // Scales are compared with a tolerance relative to their size, since they run from about 0.05
    // to 20; angles use an absolute one.
    EXPECT_NEAR(m.scale(), scale, 1e-13 * scale);
    EXPECT_NEAR(m.aspect(), aspect, 1e-13 * aspect);
    EXPECT_NEAR(m.shear().toDouble(), shear, 1e-12);
    EXPECT_NEAR(m.rotation().toDouble(), rotation, 1e-12);

    const double xRot = angle(rng);
    const double yRot = angle(rng);
    // The angle constructor takes xRot, yRot, xScale, yScale; here the drawn aspect is passed as
    // yScale and must come back unchanged.
    const vxMatrix<2> n(vxRadian(xRot), vxRadian(yRot), scale, aspect);
    EXPECT_NEAR(n.xRot().toDouble(), xRot, 1e-12);
    EXPECT_NEAR(n.yRot().toDouble(), yRot, 1e-12);
    EXPECT_NEAR(n.xScale(), scale, 1e-13 * scale);
    EXPECT_NEAR(n.yScale(), aspect, 1e-13 * aspect);
  }
}

// Pins the decomposition's conventions for degenerate matrices, where no unique answer exists, and
// checks that rebuilding from the parts keeps the determinant.
TEST(Matrix, EdgeMatricesDecomposeByConvention) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    vxMatrix<2> m;
    double xRot, yRot, xScale, yScale, shear;
  };
  // The signed zero in "half turn" must still give pi for both rotations, not -pi; the zero-column
  // rows expect a zero scale and a zero angle for that column.
  const Case cases[] = {
      {"identity", vxMatrix<2>(), 0, 0, 1, 1, 0},
      {"half turn with signed zeros", vxMatrix<2>(-1, 0.0, -0.0, -1), kPi, kPi, 1, 1, 0},
      {"x mirror", vxMatrix<2>(-1, 0, 0, 1), kPi, 0, 1, 1, kPi},
      {"y mirror", vxMatrix<2>(2, 0, 0, -3), 0, kPi, 2, 3, kPi},
      {"quarter turn", vxMatrix<2>(0, -1, 1, 0), kPi / 2, kPi / 2, 1, 1, 0},
      {"parallel columns", vxMatrix<2>(1, 2, 0, 0), 0, -kPi / 2, 1, 2, -kPi / 2},
      {"zero x column", vxMatrix<2>(0, -1, 0, 0), 0, kPi / 2, 0, 1, kPi / 2},
      {"zero y column", vxMatrix<2>(0, 0, -4, 0), -kPi / 2, 0, 4, 0, kPi / 2},
      {"zero", vxMatrix<2>(0, 0, 0, 0), 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.m.xRot().toDouble(), c.xRot, 1e-15);
    EXPECT_NEAR(c.m.yRot().toDouble(), c.yRot, 1e-15);
    // Scales are expected bit for bit; only the angles get a tolerance.
    EXPECT_EQ(c.m.xScale(), c.xScale);
    EXPECT_EQ(c.m.yScale(), c.yScale);
    EXPECT_NEAR(c.m.shear().toDouble(), c.shear, 1e-15);
    EXPECT_NEAR(vxMatrix<2>(c.m.xRot(), c.m.yRot(), c.m.xScale(), c.m.yScale()).determinant(),
                c.m.determinant(), 1e-15);
    // Aspect is yScale divided by xScale: a zero xScale with a nonzero yScale gives infinity, and
    // the zero matrix gives 0/0, which is NaN.
    if (c.xScale != 0) {
      EXPECT_EQ(c.m.aspect(), c.yScale / c.xScale);
    } else if (c.yScale != 0) {
      EXPECT_EQ(c.m.aspect(), inf);
    } else {
      EXPECT_TRUE(std::isnan(c.m.aspect()));
    }
  }
}

// Inversion is only checked to 1e-9, but equality is exact: moving a single element by one ulp
// must make the matrices unequal.
TEST(Matrix, InverseAndEqualityAreExact) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> element(-5.0, 5.0);
  for (int i = 0; i < 200; ++i) {
    const vxMatrix<2> m(element(rng), element(rng), element(rng), element(rng));
    expectMatrixNear(m * m.inverse(), vxMatrix<2>(), 1e-9);
    EXPECT_TRUE(m ==
                vxMatrix<2>(m.element(0, 0), m.element(0, 1), m.element(1, 0), m.element(1, 1)));
    vxMatrix<2> n = m;
    n.element(1, 0, std::nextafter(m.element(1, 0), 10.0));
    EXPECT_TRUE(m != n);
  }
}

TEST(Matrix, SingularMatricesAndBadConstructorArgumentsThrow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The five matrices are the zero matrix, a rank-one one whose second row is twice the first, one
  // with NaN, one with infinity, and diag(1e200, 1e200), whose determinant of 1e400 overflows.
  const vxMatrix<2> singular[] = {vxMatrix<2>(0, 0, 0, 0), vxMatrix<2>(1, 2, 2, 4),
                                  vxMatrix<2>(nan, 0, 0, 1), vxMatrix<2>(inf, 0, 0, 1),
                                  vxMatrix<2>(1e200, 0, 0, 1e200)};
  for (const vxMatrix<2>& m : singular) {
    SCOPED_TRACE(::testing::Message() << m);
    EXPECT_THROW(m.inverse(), vxMathError::Singular);
    // A linear transform may hold a singular matrix; only its inverse uses throw.
    const vx2XformLinear x(m, vxVector<2>(1, 2));
    EXPECT_THROW(x.invMapPoint(vxVector<2>(3, 4)), vxMathError::Singular);
    EXPECT_THROW(x.inverseBase(), vxMathError::Singular);
    // The error text must name the determinant as the cause.
    try {
      m.inverse();
    } catch (const vxMathError::Singular& e) {
      EXPECT_NE(e.text().find("determinant"), std::string::npos);
    }
  }
  // The scale/aspect constructor refuses a zero scale, a negative scale and an infinite aspect.
  EXPECT_THROW(vxMatrix<2>(1.0, 0.0, vxRadian(0), vxRadian(0)), vxExceptionWithString);
  EXPECT_THROW(vxMatrix<2>(-1.0, 1.0, vxRadian(0), vxRadian(0)), vxExceptionWithString);
  EXPECT_THROW(vxMatrix<2>(1.0, inf, vxRadian(0), vxRadian(0)), vxExceptionWithString);
}

// The decomposition constructors refuse a value that is not finite where it enters, naming the
// argument, instead of building a NaN matrix.
TEST(Matrix, NonFiniteDecompositionArgumentsAreRefusedByName) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::function<vxMatrix<2>(double)> build;
  } arguments[] = {
      {"scale", [](double v) { return vxMatrix<2>(v, 1.0, vxRadian(0.1), vxRadian(0.2)); }},
      {"aspect", [](double v) { return vxMatrix<2>(1.0, v, vxRadian(0.1), vxRadian(0.2)); }},
      {"shear", [](double v) { return vxMatrix<2>(1.0, 1.0, vxRadian(v), vxRadian(0.2)); }},
      {"rotation", [](double v) { return vxMatrix<2>(1.0, 1.0, vxRadian(0.1), vxRadian(v)); }},
      {"xRot", [](double v) { return vxMatrix<2>(vxRadian(v), vxRadian(0.2), 1.0, 1.0); }},
      {"yRot", [](double v) { return vxMatrix<2>(vxRadian(0.1), vxRadian(v), 1.0, 1.0); }},
      {"xScale", [](double v) { return vxMatrix<2>(vxRadian(0.1), vxRadian(0.2), v, 1.0); }},
      {"yScale", [](double v) { return vxMatrix<2>(vxRadian(0.1), vxRadian(0.2), 1.0, v); }},
  };
  // Each builder is first run with 0.5 to show that it works on its own; then NaN, +inf and -inf
  // must each throw with the argument's name in the text.
  for (const auto& a : arguments) {
    EXPECT_TRUE(a.build(0.5).isFinite()) << a.name;
    for (const double bad : {std::nan(""), inf, -inf}) {
      SCOPED_TRACE(::testing::Message() << a.name << " = " << bad);
      try {
        const vxMatrix<2> m = a.build(bad);
        // Reaching this line means a non-finite argument produced a matrix.
        ADD_FAILURE() << "built " << m;
      } catch (const vxExceptionWithString& e) {
        EXPECT_NE(e.text().find(a.name), std::string::npos) << e.text();
      }
    }
  }
}

// Inverses of finite transforms that overflow are singular, not infinite.
TEST(Matrix, InversesThatOverflowAreSingular) {
  // A determinant of 1e-310 is subnormal, so it is finite and nonzero, but its reciprocal 1e310 is
  // beyond double range, so inversion must throw.
  const vxMatrix<2> tinyDeterminant(1.0, 0.0, 0.0, 1e-310);
  EXPECT_TRUE(std::isfinite(tinyDeterminant.determinant()));
  EXPECT_NE(tinyDeterminant.determinant(), 0.0);
  EXPECT_THROW(tinyDeterminant.inverse(), vxMathError::Singular);

  // The matrix inverse diag(1e200, 1) is finite, but the inverse translation needs 1e200 × 1e200 =
  // 1e400, which overflows, so both inverse paths must throw.
  const vxXform<2> farAndThin(vxMatrix<2>(1e-200, 0.0, 0.0, 1.0), vxVector<2>(1e200, 0.0));
  ASSERT_TRUE(farAndThin.isFinite());
  EXPECT_TRUE(farAndThin.matrix().inverse().isFinite());
  EXPECT_THROW(farAndThin.inverse(), vxMathError::Singular);
  EXPECT_THROW(vx2XformLinear(farAndThin).inverseBase(), vxMathError::Singular);
  // With a translation of 1e-200, the inverse translation is about (-1, -3), which is finite, so
  // (2, 5) must map forward and back unchanged.
  const vxXform<2> near(vxMatrix<2>(1e-200, 0.0, 0.0, 1.0), vxVector<2>(1e-200, 3.0));
  EXPECT_EQ(near.inverse().mapPoint(near.mapPoint(vxVector<2>(2.0, 5.0))), vxVector<2>(2.0, 5.0));
}

// ---- transform family ----

// A smooth, one-to-one bend of the region around (300, 200), polynomial of the given order.
vxVector<2> bend(const vxVector<2>& p, int order) {
  // u and v are offsets from (300, 200) in units of 100, which keeps the higher-order terms of
  // similar size.
  const double u = (p.x() - 300) / 100;
  const double v = (p.y() - 200) / 100;
  double x = p.x() + 4 + 8 * u - 5 * v;
  double y = p.y() - 6 + 3 * u + 7 * v;
  // Each order adds only terms of that degree, so a polynomial fit of the same order can reproduce
  // the bend.
  if (order >= 2) {
    x += 6 * u * v - 3 * v * v;
    y += 4 * u * u + 2 * v * v;
  }
  if (order >= 3) {
    x += 2 * u * u * u - u * v * v;
    y += -1.5 * u * u * v + v * v * v;
  }
  return {x, y};
}

// Fits the bend on a 7×7 grid from (180, 80) to (420, 320) with spacing 40, which covers the
// sample points at 230–370 by 140–260; the constructor takes the targets first.
Handle samplePoly(int order) {
  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      from.emplace_back(180 + 40 * i, 80 + 40 * j);
      to.push_back(bend(from.back(), order));
    }
  }
  return Handle(new vx2XformPoly(to, from, order));
}

std::vector<vxVector<2>> samplePoints() {
  std::vector<vxVector<2>> points;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) points.emplace_back(230 + 35 * i, 140 + 30 * j);
  }
  return points;
}

// A transform paired with a label for SCOPED_TRACE.
struct Kind {
  std::string name;
  Handle xf;
};

// One transform of every kind, all defined on the sample points.
std::vector<Kind> sampleKinds() {
  const Handle linear(
      new vx2XformLinear(vxMatrix<2>(1.3, 0.8, vxRadian(0.2), vxRadian(0.7)), vxVector<2>(15, -4)));
  // Determinant -0.9·1.2 − 0.1·0.3 = −1.11, so this linear transform mirrors.
  const Handle mirrored(new vx2XformLinear(vxMatrix<2>(-0.9, 0.1, 0.3, 1.2), vxVector<2>(-3, 8)));
  const Handle poly1 = samplePoly(1);
  const Handle poly2 = samplePoly(2);
  const Handle poly3 = samplePoly(3);
  // The static_cast holds because samplePoly always allocates a vx2XformPoly; the fit's centre is
  // used as the numeric inverse's starting point.
  const vxVector<2> centre = static_cast<const vx2XformPoly&>(*poly3).centre();
  return {
      {"linear", linear},
      {"mirrored linear", mirrored},
      {"poly order 1", poly1},
      {"poly order 2", poly2},
      {"poly order 3", poly3},
      {"linear after poly", *linear * *poly3},
      {"poly after poly", *poly2 * *poly3},
      {"numeric inverse", Handle(new vx2XformNumericInverse(*poly3, centre))},
      {"numeric inverse of linear", Handle(new vx2XformNumericInverse(*mirrored))},
  };
}

// Absolute plus relative tolerance: at (300, 200), whose length is about 360.6, it allows about
// 3.6e-9.
double tolAt(const vxVector<2>& p) { return 1e-11 * (1 + p.len()); }

// Inverting twice must give back the forward map, and inversion must keep linearity.
TEST(Xform, InverseUndoesEveryKind) {
  for (const Kind& k : sampleKinds()) {
    SCOPED_TRACE(k.name);
    const Handle inv = k.xf->inverseBase();
    const Handle back = inv->inverseBase();
    EXPECT_EQ(inv->isLinear(), k.xf->isLinear());
    for (const vxVector<2>& p : samplePoints()) {
      const vxVector<2> q = k.xf->mapPoint(p);
      EXPECT_LT(inv->mapPoint(q).distance(p), tolAt(p)) << p;
      EXPECT_LT(back->mapPoint(p).distance(q), tolAt(q)) << p;
    }
  }
}

// Central differences with step 1e-3 give each column of the expected Jacobian; linearXform must
// also agree with the transform at p itself.
TEST(Xform, LinearXformMatchesFiniteDifferencesForEveryKind) {
  const double h = 1e-3;
  for (const Kind& k : sampleKinds()) {
    SCOPED_TRACE(k.name);
    for (const vxVector<2>& p : samplePoints()) {
      const vx2XformLinear l = k.xf->linearXform(p);
      EXPECT_LT(l.mapPoint(p).distance(k.xf->mapPoint(p)), tolAt(p)) << p;
      const vxVector<2> dx =
          (k.xf->mapPoint(p + vxVector<2>(h, 0)) - k.xf->mapPoint(p - vxVector<2>(h, 0))) / (2 * h);
      const vxVector<2> dy =
          (k.xf->mapPoint(p + vxVector<2>(0, h)) - k.xf->mapPoint(p - vxVector<2>(0, h))) / (2 * h);
      // The columns are the partial derivatives along x and along y, so row 0 is (dx.x, dy.x).
      expectMatrixNear(l.matrix(), vxMatrix<2>(dx.x(), dy.x(), dx.y(), dy.y()), 1e-7);
    }
  }
}

// Runs all 81 ordered pairs; `a * b` must apply b first.
TEST(Xform, CompositionMapsRightHandSideFirst) {
  const std::vector<Kind> kinds = sampleKinds();
  for (const Kind& a : kinds) {
    for (const Kind& b : kinds) {
      SCOPED_TRACE(a.name + " after " + b.name);
      const Handle c = *a.xf * *b.xf;
      EXPECT_EQ(c->isLinear(), a.xf->isLinear() && b.xf->isLinear());
      // Composing gives a closed-form vx2XformLinear exactly when the left operand is one and the
      // right one reports linear.
      const bool closedForm = dynamic_cast<const vx2XformLinear*>(a.xf.get()) && b.xf->isLinear();
      EXPECT_EQ(dynamic_cast<const vx2XformLinear*>(c.get()) != nullptr, closedForm);
      for (const vxVector<2>& p : samplePoints()) {
        const vxVector<2> expected = a.xf->mapPoint(b.xf->mapPoint(p));
        EXPECT_LT(c->mapPoint(p).distance(expected), tolAt(expected)) << p;
      }
    }
  }
}

// All handles go into one archive, so an object that appears more than once is written once and
// loaded as a single object.
std::vector<Handle> roundTrip(std::vector<Handle> handles, std::size_t* bytes = nullptr) {
  std::stringstream s;
  {
    vxArchive ar(s, vxArchive::eStore);
    for (Handle& h : handles) vxPersistent::serializePointer(ar, h);
  }
  if (bytes) *bytes = s.str().size();
  vxArchive ar(s, vxArchive::eLoad);
  // Starts as null handles, which serializePointer fills in the order they were stored.
  std::vector<Handle> loaded(handles.size());
  for (Handle& h : loaded) vxPersistent::serializePointer(ar, h);
  return loaded;
}

TEST(Xform, ArchiveRoundTripsEveryKind) {
  for (const Kind& k : sampleKinds()) {
    SCOPED_TRACE(k.name);
    const Handle loaded = roundTrip({k.xf})[0];
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->persistentTypeName(), k.xf->persistentTypeName());
    EXPECT_EQ(loaded->isLinear(), k.xf->isLinear());
    if (auto* linear = dynamic_cast<const vx2XformLinear*>(k.xf.get())) {
      EXPECT_TRUE(*linear == dynamic_cast<const vx2XformLinear&>(*loaded));
    }
    // Loaded transforms must give bitwise-equal results, not merely close ones.
    for (const vxVector<2>& p : samplePoints()) EXPECT_EQ(loaded->mapPoint(p), k.xf->mapPoint(p));
  }
}

// poly appears twice and also inside composed; replacing the third handle with a clone forces a
// second full write, so sharing must give fewer bytes and one loaded object.
TEST(Xform, ArchiveWritesSharedObjectOnce) {
  const Handle poly = samplePoly(3);
  const Handle composed = *poly * *poly;
  std::size_t sharedBytes = 0, copiedBytes = 0;
  const std::vector<Handle> shared = roundTrip({poly, composed, poly}, &sharedBytes);
  roundTrip({poly, composed, poly->clone()}, &copiedBytes);
  EXPECT_EQ(shared[0].get(), shared[2].get());
  EXPECT_NE(shared[0].get(), shared[1].get());
  EXPECT_LT(sharedBytes, copiedBytes);
  for (const vxVector<2>& p : samplePoints()) {
    EXPECT_EQ(shared[1]->mapPoint(p), poly->mapPoint(poly->mapPoint(p)));
  }
}

// Singularity must surface through every route: a plain linear transform, composites in either
// order, and a numeric inverse at mapping time.
TEST(Xform, SingularOrUnreachableInversesThrow) {
  const Handle singular(new vx2XformLinear(vxMatrix<2>(1, 2, 2, 4), vxVector<2>(1, 1)));
  const Handle poly = samplePoly(2);
  EXPECT_THROW(singular->inverseBase(), vxMathError::Singular);
  EXPECT_THROW((*singular * *poly)->inverseBase(), vxMathError::Singular);
  EXPECT_THROW((*poly * *singular)->inverseBase(), vxMathError::Singular);
  const vx2XformNumericInverse flat(*singular);
  EXPECT_THROW(flat.mapPoint(vxVector<2>(3, 3)), vxMathError::Singular);

  // x -> x², y -> y folds the plane: points with negative x have no preimage.
  std::vector<vxVector<2>> from, to;
  for (int i = -3; i <= 3; ++i) {
    for (int j = -3; j <= 3; ++j) {
      from.emplace_back(i, j);
      to.emplace_back(i * i, j);
    }
  }
  // The starting point (1, 0) lies on the positive side, and the expected preimage of (4, 1) is
  // (2, 1); (-1, 0) has no preimage, so it throws.
  const vx2XformNumericInverse unfold(vx2XformPoly(to, from, 2), vxVector<2>(1, 0));
  EXPECT_LT(unfold.mapPoint(vxVector<2>(4, 1)).distance(vxVector<2>(2, 1)), 1e-11);
  EXPECT_THROW(unfold.mapPoint(vxVector<2>(-1, 0)), vxMathError::Singular);
}

// A concrete transform error, to run the vx2XformDefs::Errors archive level.
class TestXformError : public vx2XformDefs::Errors {
  // Gives the test a concrete subclass, so the Errors archive level can be stored and rebuilt.
  VX_EXCEPTION_MEMBERS(TestXformError);
};
// The number registered here is the one the round-trip test checks after loading.
VX_DEFINE_EXCEPTION(TestXformError, "xform_test::TestXformError", 0x7e570001);
VX_DEFINE_EXCEPTION_LEVEL(TestXformError, vx2XformDefs::Errors, "xform_test::TestXformError")

// A composite that shares its operands doubles its work per level, and a numeric inverse of a
// numeric inverse multiplies Newton loops: both are refused beyond the evaluation bound.
TEST(Xform, WorkPerPointIsBounded) {
  // Each loop wraps x in a composite whose two operands are the same object, so the work per point
  // doubles at every level.
  vxPtrHandle<vx2XformBase> x(new vx2XformLinear(vxMatrix<2>(1.0, 0.1, 0.0, 1.0), {1.0, 2.0}));
  for (int level = 0; level < 15; ++level)
    x = vxPtrHandle<vx2XformBase>(new vx2XformComposed(*x, *x));
  // After 15 levels the cost is 65535, which is 2^16 − 1; one more level is refused, while mapping
  // at this level must still work.
  EXPECT_EQ(dynamic_cast<const vx2XformComposed&>(*x).evaluationCost(), 65535.0);
  EXPECT_NO_THROW(x->mapPoint({1.0, 1.0}));
  EXPECT_THROW(vx2XformComposed(*x, *x), vxExceptionWithString);

  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 9; ++i) {
    // A 3×3 grid from 0 to 20 with spacing 10; the targets add 0.01·x·y to x, a quadratic bend
    // that an order-2 fit reproduces.
    from.emplace_back(i % 3 * 10.0, i / 3 * 10.0);
    to.push_back(from.back() + vxVector<2>(0.01 * from.back().x() * from.back().y(), 0.0));
  }
  const vx2XformPoly poly(to, from, 2);
  const vx2XformNumericInverse inverse(poly);
  const vx2XformBase& asForward = inverse;
  // Even when passed as a plain vx2XformBase, a numeric inverse is refused as the forward
  // transform of another numeric inverse.
  EXPECT_THROW(vx2XformNumericInverse{asForward}, vxExceptionWithString);
  // The inverse of a composition of two numeric inverses is built from the forward transforms.
  const vx2XformComposed both(inverse, inverse);
  EXPECT_NO_THROW(both.inverseBase()->mapPoint({3.0, 4.0}));
}

// Stores the error through a vxPersistent pointer and loads it back; the loaded object must be an
// Errors with the registered number and must rethrow as the concrete type.
TEST(Xform, ErrorsArchiveLevelRoundTrips) {
  std::stringstream s;
  {
    vxPersistent* p = new TestXformError();
    vxArchive ar(s, vxArchive::eStore);
    vxPersistent::serializePointer(ar, p);
    delete p;
  }
  vxArchive ar(s, vxArchive::eLoad);
  vxPersistent* loaded = nullptr;
  vxPersistent::serializePointer(ar, loaded);
  auto* error = dynamic_cast<vx2XformDefs::Errors*>(loaded);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->errorNumber(), 0x7e570001);
  EXPECT_THROW(error->suicideAndRethrow(), TestXformError);
}

}  // namespace
