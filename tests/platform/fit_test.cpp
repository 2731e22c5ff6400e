/*
 * Tests a weighted least-squares fitter of 2-D transforms: each vxLSGeneralFitter collects point
 * pairs over one or more update calls, and fit(code, residual, limit) returns the best transform
 * of the class named by the code (2, 3, 4 or 6) and writes its residual. Data come from known
 * transforms, optionally with Gaussian noise, so the tests can check exact recovery, closeness to
 * the truth and least-squares optimality against nearby transforms. Other tests check that batches
 * and weight scales combine like one batch, that degenerate sets throw vxMathError::Singular, and
 * that overflowing sums or bad arguments give other typed errors and leave the collected pairs
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundation/vxfit.h"

namespace {

// A code as passed to fit, paired with the transform that generates its data, so each fit can be
// compared with the transform it should recover.
struct Truth {
  int dofCode;
  vxXform<2> xf;
};

// One transform of each class the fitter knows, including a mirrored affine one.
const Truth kTruths[] = {
    {2, vxXform<2>(vxMatrix<2>(), vxVector<2>(12.5, -7.25))},
    {3, vxXform<2>(vxMatrix<2>(1.0, 1.0, vxRadian(0.0), vxRadian(0.6)), vxVector<2>(-30, 44))},
    {4, vxXform<2>(vxMatrix<2>(1.7, 1.0, vxRadian(0.0), vxRadian(-2.4)), vxVector<2>(5, 310))},
    {6, vxXform<2>(vxMatrix<2>(1.2, 0.3, 0.4, -0.9), vxVector<2>(-60, 18))},
};

// Three parallel lists: index k of from, to and weights together describe one pair.
struct Data {
  std::vector<vxVector<2>> from, to;
  std::vector<double> weights;
};

// n random pairs over a 640 x 480 image mapped by xf, with Gaussian noise of sigma per coordinate.
Data makeData(const vxXform<2>& xf, int n, double sigma, std::mt19937& rng) {
  // Every weight lies in [0.5, 2), so generated pairs never carry zero weight.
  std::uniform_real_distribution<double> x(0, 640), y(0, 480), w(0.5, 2.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  Data d;
  for (int k = 0; k < n; ++k) {
    d.from.emplace_back(x(rng), y(rng));
    // With sigma 0 the noise term vanishes and `to` lies exactly on xf's image of `from`.
    d.to.push_back(xf.mapPoint(d.from.back()) + vxVector<2>(noise(rng), noise(rng)) * sigma);
    d.weights.push_back(w(rng));
  }
  return d;
}

// Builds a new fitter fed in one batch, with a limit of 1e6 on conditioning, so each test that
// calls this helper starts with no earlier pairs.
vxXform<2> fitData(const Data& d, int dofCode, double& residual) {
  vxLSGeneralFitter fitter;
  fitter.update(d.from, d.to, d.weights);
  return fitter.fit(dofCode, residual, 1e6);
}

// Reference weighted RMS residual of xf on d.
double weightedRms(const vxXform<2>& xf, const Data& d) {
  // sqrt(sum of w·|xf(from) − to|² / sum of w). For example, weights 1 and 3 with errors of length
  // 2 and 0 give sqrt((1·4 + 3·0) / 4) = 1.
  double sum = 0, total = 0;
  for (std::size_t k = 0; k < d.from.size(); ++k) {
    sum += d.weights[k] * (xf.mapPoint(d.from[k]) - d.to[k]).len2();
    total += d.weights[k];
  }
  return std::sqrt(sum / total);
}

// Compares the matrix element by element, and the translations by the distance between them.
void expectXformNear(const vxXform<2>& a, const vxXform<2>& b, double matrixTol, double transTol) {
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      EXPECT_NEAR(a.matrix().element(r, c), b.matrix().element(r, c), matrixTol) << r << c;
    }
  }
  EXPECT_LT(a.trans().distance(b.trans()), transTol) << a << " vs " << b;
}

TEST(Fit, NoiselessDataIsRecoveredExactly) {
  std::mt19937 rng(1);
  for (const Truth& t : kTruths) {
    SCOPED_TRACE(::testing::Message() << "dof " << t.dofCode);
    Data d = makeData(t.xf, 30, 0.0, rng);
    // Zero-weight outliers must not move the fit.
    for (int k = 0; k < 5; ++k) {
      // These pairs lie far from the truth's image, so a nonzero effect of their weight would show
      // in the 1e-12 tolerance.
      d.from.emplace_back(100 * k, 50);
      d.to.emplace_back(-500.0 * k, 9000);
      d.weights.push_back(0.0);
    }
    // Starts below zero so that the check of residual >= 0 proves fit wrote the value.
    double residual = -1;
    const vxXform<2> fitted = fitData(d, t.dofCode, residual);
    expectXformNear(fitted, t.xf, 1e-12, 1e-9);
    EXPECT_LT(residual, 1e-10);
    EXPECT_GE(residual, 0.0);
  }
}

// Transforms of the same class as `fitted` near it: each free parameter moved by ±delta.
std::vector<vxXform<2>> neighbours(const vxXform<2>& fitted, int dofCode, double delta) {
  // Each sign adds two shifts of the translation, then one case per higher code: a rotation by
  // s·1e-3 radians, then a uniform scale, then each matrix element. For code 6 and sign +delta,
  // that is 2 + 1 + 1 + 4 = 8 transforms.
  std::vector<vxXform<2>> out;
  for (double s : {-delta, delta}) {
    out.emplace_back(fitted.matrix(), fitted.trans() + vxVector<2>(s, 0));
    out.emplace_back(fitted.matrix(), fitted.trans() + vxVector<2>(0, s));
    if (dofCode >= 3) {
      // A rotation composed after the fitted map stays in the rigid class, so it is a valid
      // neighbour for codes 3 and up.
      const vxMatrix<2> turn(1.0, 1.0, vxRadian(0.0), vxRadian(s * 1e-3));
      out.push_back(vxXform<2>(turn, vxVector<2>()) * fitted);
    }
    if (dofCode >= 4) {
      out.push_back(vxXform<2>(vxMatrix<2>(1 + s * 1e-3, 0, 0, 1 + s * 1e-3), vxVector<2>()) *
                    fitted);
    }
    if (dofCode == 6) {
      for (int e = 0; e < 4; ++e) {
        vxMatrix<2> m = fitted.matrix();
        // e / 2 and e % 2 walk the elements (0,0), (0,1), (1,0), (1,1).
        m.element(e / 2, e % 2, m.element(e / 2, e % 2) + s * 1e-3);
        out.emplace_back(m, fitted.trans());
      }
    }
  }
  return out;
}

TEST(Fit, NoisyFitIsCloseToTruthAndLeastSquaresOptimal) {
  const double sigma = 0.5;
  std::mt19937 rng(2);
  for (const Truth& t : kTruths) {
    SCOPED_TRACE(::testing::Message() << "dof " << t.dofCode);
    const Data d = makeData(t.xf, 300, sigma, rng);
    double residual = -1;
    const vxXform<2> fitted = fitData(d, t.dofCode, residual);
    EXPECT_NEAR(residual, weightedRms(fitted, d), 1e-12);
    // Noise of sigma on each of two coordinates gives an expected squared error of 2·sigma², so
    // the RMS is near sigma·√2 ≈ 0.707 for sigma 0.5. With 300 pairs and at most six parameters,
    // the fit lowers this only slightly, and the test allows 0.075.
    EXPECT_NEAR(residual, sigma * std::sqrt(2.0), 0.15 * sigma);
    for (const vxVector<2>& p : {vxVector<2>(0, 0), vxVector<2>(640, 0), vxVector<2>(320, 480)}) {
      EXPECT_LT(fitted.mapPoint(p).distance(t.xf.mapPoint(p)), 0.5) << p;
    }
    // Each neighbour scores worse on the same data, which shows the fitted transform is a local
    // minimum of the weighted error.
    for (const vxXform<2>& n : neighbours(fitted, t.dofCode, 0.05)) {
      EXPECT_GT(weightedRms(n, d), residual) << n;
    }
  }
}

// Two batches with scales 2.5 and 0.5 must equal one batch whose weights are already multiplied by
// those scales.
TEST(Fit, WeightScaleAndBatchesCombine) {
  std::mt19937 rng(4);
  const Data a = makeData(kTruths[3].xf, 20, 0.3, rng);
  const Data b = makeData(kTruths[3].xf, 15, 0.3, rng);
  vxLSGeneralFitter batched, single;
  batched.update(a.from, a.to, a.weights, 2.5);
  batched.update(b.from, b.to, {}, 0.5);
  Data all = a;
  for (double& w : all.weights) w *= 2.5;
  all.from.insert(all.from.end(), b.from.begin(), b.from.end());
  all.to.insert(all.to.end(), b.to.begin(), b.to.end());
  all.weights.insert(all.weights.end(), b.from.size(), 0.5);
  single.update(all.from, all.to, all.weights);
  EXPECT_EQ(batched.pairCount(), 35u);
  EXPECT_EQ(single.pairCount(), 35u);
  for (int dof : {2, 3, 4, 6}) {
    double r1 = 0, r2 = 0;
    expectXformNear(batched.fit(dof, r1, 1e6), single.fit(dof, r2, 1e6), 1e-12, 1e-9);
    EXPECT_NEAR(r1, r2, 1e-12);
  }
  // After reset no pairs remain, and fitting an empty set is Singular rather than an argument
  // error.
  batched.reset();
  EXPECT_EQ(batched.pairCount(), 0u);
  double r = 0;
  EXPECT_THROW(batched.fit(2, r, 1e6), vxMathError::Singular);
}

// Each case is degenerate for its code, and the targets are arbitrary, so only the geometry of
// `from`, the weights and the limit decide that fit throws.
TEST(Fit, DegenerateProblemsThrowSingular) {
  struct Case {
    const char* name;
    int dofCode;
    std::vector<vxVector<2>> from;
    std::vector<double> weights;
    double param;
  };
  const std::vector<vxVector<2>> square = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  const std::vector<vxVector<2>> thin = {{0, 0}, {100, 0}, {0, 1}, {100, 1}};
  const std::vector<vxVector<2>> line = {{1, 2}, {3, 5}, {5, 8}, {7, 11}};
  const std::vector<vxVector<2>> same(4, vxVector<2>(250, 250));
  const Case cases[] = {
      {"no pairs", 2, {}, {}, 1e6},
      {"zero total weight", 6, square, {0, 0, 0, 0}, 1e6},
      {"coincident points, rigid", 3, same, {}, 1e6},
      {"coincident points, similarity", 4, same, {}, 1e6},
      {"only one point weighted, similarity", 4, square, {0, 0, 1, 0}, 1e6},
      {"collinear points, affine", 6, line, {}, 1e20},
      {"two weighted points, affine", 6, square, {1, 0, 0, 1}, 1e20},
      {"condition above the limit, affine", 6, thin, {}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<vxVector<2>> to;
    // Targets (3k, 7 − k) differ from any simple image of `from`, and none of the cases depend on
    // them.
    for (std::size_t k = 0; k < c.from.size(); ++k) to.emplace_back(3.0 * k, 7.0 - k);
    vxLSGeneralFitter fitter;
    fitter.update(c.from, to, c.weights);
    double residual = 0;
    EXPECT_THROW(fitter.fit(c.dofCode, residual, c.param), vxMathError::Singular);
  }
  // The thin set is well enough conditioned for a looser limit.
  vxLSGeneralFitter fitter;
  // Mapping the thin set onto itself must give the identity with zero residual once the limit
  // allows it.
  fitter.update(thin, thin, {});
  double residual = -1;
  expectXformNear(fitter.fit(6, residual, 200), vxXform<2>(), 1e-12, 1e-10);
  EXPECT_LT(residual, 1e-12);
}

// Finite coordinates and weights whose sums overflow: each fit either gives a finite transform
// that maps the points where they belong, or refuses with a typed error, never NaN.
TEST(Fit, OverflowingSumsAreTypedErrorsNeverNaN) {
  // Each row lists, for the four codes of kTruths, whether fitting succeeds at this scale of
  // coordinates or weights.
  const struct {
    const char* what;
    double scale;   // of the coordinates
    double weight;  // of every pair
    bool fits[4];   // for the codes of kTruths, in order
  } cases[] = {
      {"coordinates of 1e200", 1e200, 1.0, {true, false, false, true}},
      {"coordinates of 1e150", 1e150, 1.0, {true, true, true, true}},
      {"weights of 1e308", 1.0, 1e308, {false, false, false, false}},
      {"weights of 1e300", 1.0, 1e300, {true, true, true, true}},
  };
  const std::vector<vxVector<2>> unit = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.3}};
  for (const auto& c : cases) {
    for (std::size_t t = 0; t < std::size(kTruths); ++t) {
      const Truth& truth = kTruths[t];
      SCOPED_TRACE(::testing::Message() << c.what << ", code " << truth.dofCode);
      // The truth with its translation scaled like the coordinates.
      const vxXform<2> xf(truth.xf.matrix(), truth.xf.trans() * (c.scale / 100.0));
      // The points of `unit` are scaled by c.scale, and each target is the scaled truth's image,
      // so a successful fit must reproduce them to a relative 1e-12.
      std::vector<vxVector<2>> from, to;
      for (const vxVector<2>& p : unit) {
        from.push_back(p * c.scale);
        to.push_back(xf.mapPoint(from.back()));
      }
      vxLSGeneralFitter fitter;
      fitter.update(from, to, std::vector<double>(from.size(), c.weight));
      double residual = -1.0;
      // A fit that succeeds must be marked as fitting in the table and must give finite values. A
      // refusal must be a vxExceptionWithString that mentions "overflows".
      try {
        const vxXform<2> fitted = fitter.fit(truth.dofCode, residual, 1e6);
        EXPECT_TRUE(c.fits[t]) << "fitted " << fitted;
        EXPECT_TRUE(fitted.isFinite());
        EXPECT_TRUE(std::isfinite(residual));
        for (std::size_t k = 0; k < from.size(); ++k)
          EXPECT_LE(fitted.mapPoint(from[k]).distance(to[k]), 1e-12 * c.scale) << k;
      } catch (const vxMathError::Singular& e) {
        // An overflow reported as Singular counts as a failure, because the point set itself is
        // not degenerate.
        ADD_FAILURE() << "singular: " << e.text();
      } catch (const vxExceptionWithString& e) {
        EXPECT_FALSE(c.fits[t]) << e.text();
        EXPECT_NE(e.text().find("overflows"), std::string::npos) << e.text();
        // Residual keeps its initial −1, so a refused fit writes nothing to it.
        EXPECT_EQ(residual, -1.0);
      }
    }
  }
}

// True when calling f throws vxExceptionWithString that is not vxMathError::Singular.
bool throwsBadArgument(const std::function<void()>& f) {
  // Exceptions of other types escape this function and fail the test that calls it, and an empty
  // message also counts as false.
  try {
    f();
  } catch (const vxMathError::Singular&) {
    return false;
  } catch (const vxExceptionWithString& e) {
    return !e.text().empty();
  }
  return false;
}

TEST(Fit, InvalidArgumentsThrowAndAddNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<vxVector<2>> three = {{0, 0}, {1, 0}, {0, 1}};
  const std::vector<vxVector<2>> two = {{0, 0}, {1, 0}};
  const std::vector<vxVector<2>> withInf = {{0, 0}, {inf, 0}, {0, 1}};
  vxLSGeneralFitter fitter;
  fitter.update(three, three, {});
  // The refused calls are: unequal point counts; a weight count that matches neither the pairs nor
  // zero; a negative, NaN or infinite weight; a negative scale; a weight times its scale that
  // overflows (1e200·1e200); an infinite coordinate; the unknown code 5; and a limit of 0.5.
  const std::function<void()> bad[] = {
      [&] { fitter.update(three, two, {}); },
      [&] {
        fitter.update(three, three, {1, 1});
      },
      [&] {
        fitter.update(three, three, {1, -1, 1});
      },
      [&] {
        fitter.update(three, three, {1, nan, 1});
      },
      [&] {
        fitter.update(three, three, {1, inf, 1});
      },
      [&] { fitter.update(three, three, {}, -1); },
      [&] {
        fitter.update(three, three, {1e200, 1, 1}, 1e200);
      },
      [&] { fitter.update(withInf, three, {}); },
      [&] {
        double r = 0;
        fitter.fit(5, r, 1e6);
      },
      [&] {
        double r = 0;
        // A limit below 1 is refused as a bad argument, not reported as Singular.
        fitter.fit(6, r, 0.5);
      },
  };
  for (std::size_t k = 0; k < std::size(bad); ++k) {
    EXPECT_TRUE(throwsBadArgument(bad[k])) << "case " << k;
    EXPECT_EQ(fitter.pairCount(), 3u) << "case " << k;
  }
}

}  // namespace
