/*
 * Fits, evaluates and archives polynomial 2-D maps of order 1 to 3. The constructor normalises the
 * from-points, fills a design matrix row by row with monomials and solves for the x and y
 * coefficients together by column-pivoting QR. evaluate rebuilds the same monomials with their
 * derivatives to give the value and Jacobian that mapPoint, linearXform and inverseBase rely on.
 * sExemplar registers the class by name so loading can recreate it through make.
 */
#include "foundation/vxpoly.h"

#include <Eigen/Dense>
#include <cmath>
#include <sstream>
#include <string>

namespace {

constexpr int kMaxOrder = 3;
// 10 terms at order 3; sizes the stack arrays in evaluate.
constexpr int kMaxTerms = (kMaxOrder + 1) * (kMaxOrder + 2) / 2;

// Monomials u^i v^j of the given order in the class's term order, with their partial
// derivatives by u and v when du and dv are not null.
void monomials(double u, double v, int order, double* t, double* du, double* dv) {
  // Power tables: for u = 2 at order 2, pu is 1, 2, 4.
  double pu[kMaxOrder + 1] = {1.0};
  double pv[kMaxOrder + 1] = {1.0};
  for (int k = 1; k <= order; ++k) {
    pu[k] = pu[k - 1] * u;
    pv[k] = pv[k - 1] * v;
  }
  int n = 0;
  // For d = 2, j runs 0, 1, 2 giving u², uv, v², so n walks the terms in the documented order.
  for (int d = 0; d <= order; ++d) {
    for (int j = 0; j <= d; ++j, ++n) {
      const int i = d - j;
      t[n] = pu[i] * pv[j];
      if (du) {
        // For u²v at u = 2, v = 3: du = 2·2·3 = 12 and dv = 1·4·1 = 4.
        du[n] = i > 0 ? i * pu[i - 1] * pv[j] : 0.0;
        dv[n] = j > 0 ? j * pu[i] * pv[j - 1] : 0.0;
      }
    }
  }
}

bool isFinite(const vxVector<2>& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// Finite points whose sums overflow the doubles.
[[noreturn]] void overflows(const char* what) {
  throw vxExceptionWithString(std::string("vx2XformPoly: ") + what +
                              " overflows: the coordinates are too large");
}

// A coefficient array as its count and doubles; on loading the count must match `expected`.
void serializeCoefficients(vxArchive& ar, std::vector<double>& c, int expected) {
  unsigned long count = c.size();
  // Written as an unsigned long, so it is stored as 32 bits.
  ar || count;
  if (ar.isLoading()) {
    // Checked against the bytes left before the count is compared or used for an allocation.
    ar.checkCount(count, sizeof(double));
    if (count != static_cast<unsigned long>(expected)) {
      throw vxArchive::BadData("vx2XformPoly: " + std::to_string(count) +
                               " coefficients where the order needs " + std::to_string(expected));
    }
    c.assign(count, 0.0);
  }
  for (double& v : c) ar || v;
}

}  // namespace

// Registers at static initialisation; a second registration of the name aborts the program.
const vx_Instantiator vx2XformPoly::sExemplar("vx2XformPoly", typeid(vx2XformPoly),
                                              &vx2XformPoly::make);
vxPersistent* vx2XformPoly::make() { return new vx2XformPoly(); }

vx2XformPoly::vx2XformPoly(const std::vector<vxVector<2>>& to, const std::vector<vxVector<2>>& from,
                           int order)
    : order_(order) {
  if (order < 1 || order > kMaxOrder) {
    throw vxExceptionWithString("vx2XformPoly: order must be 1, 2 or 3, not " +
                                std::to_string(order));
  }
  const int terms = termCount(order);
  if (to.size() != from.size()) {
    throw vxExceptionWithString("vx2XformPoly: " + std::to_string(to.size()) + " to-points but " +
                                std::to_string(from.size()) + " from-points");
  }
  // With fewer points than terms the least-squares system cannot have full rank.
  if (from.size() < static_cast<std::size_t>(terms)) {
    throw vxExceptionWithString("vx2XformPoly: order " + std::to_string(order) +
                                " needs at least " + std::to_string(terms) + " points, got " +
                                std::to_string(from.size()));
  }
  for (std::size_t k = 0; k < from.size(); ++k) {
    if (!isFinite(from[k]) || !isFinite(to[k])) {
      throw vxExceptionWithString("vx2XformPoly: point pair " + std::to_string(k) +
                                  " is not finite");
    }
  }

  const Eigen::Index n = static_cast<Eigen::Index>(from.size());
  vxVector<2> sum;
  for (const vxVector<2>& p : from) sum += p;
  // Finite but huge points can sum to infinity, so the centre is checked.
  centre_ = sum / static_cast<double>(n);
  if (!isFinite(centre_)) overflows("the centre of the from-points");
  double meanDistance = 0.0;
  for (const vxVector<2>& p : from) meanDistance += p.distance(centre_);
  meanDistance /= static_cast<double>(n);
  if (!std::isfinite(meanDistance)) overflows("the spread of the from-points");
  // Written as !(x > 0) so a NaN also fails.
  if (!(meanDistance > 0)) {
    throw vxMathError::Singular("vx2XformPoly: all from-points coincide");
  }
  // Gives the normalised points a mean distance of √2 from the origin: a mean distance of 10 makes
  // normScale_ about 7.07.
  normScale_ = meanDistance / std::sqrt(2.0);

  // Row-major so design.row(k).data() is contiguous for monomials to fill.
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> design(n, terms);
  Eigen::MatrixX2d rhs(n, 2);
  for (Eigen::Index k = 0; k < n; ++k) {
    const vxVector<2> u = (from[k] - centre_) / normScale_;
    monomials(u.x(), u.y(), order, design.row(k).data(), nullptr, nullptr);
    rhs(k, 0) = to[k].x();
    rhs(k, 1) = to[k].y();
  }
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(design);
  // Relative to the largest pivot; the normalised design has entries of order 1.
  qr.setThreshold(1e-10);
  // The threshold makes nearly dependent columns count as rank-deficient, e.g. collinear points
  // for order 1.
  if (qr.rank() < terms) {
    throw vxMathError::Singular("vx2XformPoly: the " + std::to_string(n) +
                                " from-points do not determine an order-" + std::to_string(order) +
                                " polynomial (rank " + std::to_string(qr.rank()) + " of " +
                                std::to_string(terms) + ")");
  }
  // One factorisation solves both output coordinates.
  const Eigen::MatrixX2d coef = qr.solve(rhs);
  if (!coef.allFinite()) overflows("the fitted polynomial");
  xCoef_.assign(coef.col(0).data(), coef.col(0).data() + terms);
  yCoef_.assign(coef.col(1).data(), coef.col(1).data() + terms);
}

vxVector<2> vx2XformPoly::evaluate(const vxVector<2>& p, vxMatrix<2>* jac) const {
  const vxVector<2> u = (p - centre_) / normScale_;
  double t[kMaxTerms];
  double du[kMaxTerms];
  double dv[kMaxTerms];
  monomials(u.x(), u.y(), order_, t, jac ? du : nullptr, jac ? dv : nullptr);
  const int terms = termCount(order_);
  double x = 0, y = 0, xu = 0, xv = 0, yu = 0, yv = 0;
  for (int k = 0; k < terms; ++k) {
    x += xCoef_[k] * t[k];
    y += yCoef_[k] * t[k];
  }
  // By the chain rule each derivative is divided by normScale_, since u = (p − centre_) /
  // normScale_.
  if (jac) {
    for (int k = 0; k < terms; ++k) {
      xu += xCoef_[k] * du[k];
      xv += xCoef_[k] * dv[k];
      yu += yCoef_[k] * du[k];
      yv += yCoef_[k] * dv[k];
    }
    *jac = vxMatrix<2>(xu / normScale_, xv / normScale_, yu / normScale_, yv / normScale_);
  }
  return {x, y};
}

vxVector<2> vx2XformPoly::mapPoint(const vxVector<2>& p) const { return evaluate(p, nullptr); }

vx2XformLinear vx2XformPoly::linearXform(const vxVector<2>& p) const {
  vxMatrix<2> jac;
  const vxVector<2> value = evaluate(p, &jac);
  // The offset makes the affine map equal the polynomial's value at p.
  return vx2XformLinear(jac, value - jac * p);
}

vxPtrHandle<vx2XformBase> vx2XformPoly::inverseBase() const {
  // At order 1 the tangent map is the same everywhere, so the centre serves as any point.
  if (order_ == 1) return linearXform(centre_).inverseBase();
  return vxPtrHandle<vx2XformBase>(new vx2XformNumericInverse(*this, centre_));
}

vxPtrHandle<vx2XformBase> vx2XformPoly::clone() const {
  return vxPtrHandle<vx2XformBase>(new vx2XformPoly(*this));
}

void vx2XformPoly::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "vx2XformPoly", 0);
  ar || order_;
  // Checked before termCount uses it, so the coefficient count expected is 3, 6 or 10.
  if (ar.isLoading() && (order_ < 1 || order_ > kMaxOrder)) {
    throw vxArchive::BadData("vx2XformPoly: order " + std::to_string(order_) + " in archive");
  }
  ar || centre_;
  ar || normScale_;
  // Checked because evaluate divides by normScale_.
  if (ar.isLoading() && !(normScale_ > 0 && std::isfinite(normScale_))) {
    throw vxArchive::BadData("vx2XformPoly: normalisation scale is not positive and finite");
  }
  serializeCoefficients(ar, xCoef_, termCount(order_));
  serializeCoefficients(ar, yCoef_, termCount(order_));
  // The base class data follows these fields, in the same order for storing and loading.
  vx2XformBase::dispatchSerialize(ar);
  setVisited(ar, this);
}
