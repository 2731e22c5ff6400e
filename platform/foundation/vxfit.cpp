/*
 * Validates and collects weighted point pairs in three parallel vectors (from_, to_, weights_),
 * then fits a translation, rigid, similarity or affine 2-D transform to them by weighted least
 * squares. update checks every pair before appending anything, so the vectors always keep equal
 * length; reset empties all three. fit computes the weighted centroids and takes the linear part
 * from the centred points: none for code 2, a closed-form angle and scale for codes 3 and 4, an
 * SVD solve for code 6. The translation then carries cFrom onto cTo. A final pass measures the
 * weighted RMS residual, and any overflow of finite input throws instead of yielding NaN or
 * infinity.
 */
#include "foundation/vxfit.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace {

// Both coordinates must be finite; a NaN fails as well.
bool isFinite(const vxVector<2>& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// Finite inputs whose sums or products overflow the doubles.
[[noreturn]] void overflows(const std::string& what) {
  throw vxExceptionWithString("vxLSGeneralFitter::fit: " + what +
                              " overflows: the weights or coordinates are too large");
}

}  // namespace

void vxLSGeneralFitter::update(const std::vector<vxVector<2>>& from,
                               const std::vector<vxVector<2>>& to,
                               const std::vector<double>& weights, double weightScale) {
  if (from.size() != to.size()) {
    throw vxExceptionWithString("vxLSGeneralFitter::update: " + std::to_string(from.size()) +
                                " from-points but " + std::to_string(to.size()) + " to-points");
  }
  if (!weights.empty() && weights.size() != from.size()) {
    throw vxExceptionWithString("vxLSGeneralFitter::update: " + std::to_string(weights.size()) +
                                " weights for " + std::to_string(from.size()) + " pairs");
  }
  // Written negated so that a NaN, for which every comparison is false, is rejected too.
  if (!(weightScale >= 0 && std::isfinite(weightScale))) {
    throw vxExceptionWithString("vxLSGeneralFitter::update: weightScale " +
                                std::to_string(weightScale) + " is negative or not finite");
  }
  // Validation runs over every pair before anything is inserted, so a throw leaves all three
  // vectors unchanged.
  for (std::size_t k = 0; k < from.size(); ++k) {
    const double w = weights.empty() ? weightScale : weights[k] * weightScale;
    // The second clause catches a negative weight hidden by a zero scale: weights[k] = −2 with
    // weightScale = 0 gives w = −0, which passes w >= 0.
    if (!(w >= 0 && std::isfinite(w)) || (!weights.empty() && !(weights[k] >= 0))) {
      throw vxExceptionWithString("vxLSGeneralFitter::update: weight of pair " + std::to_string(k) +
                                  " is negative or not finite");
    }
    if (!isFinite(from[k]) || !isFinite(to[k])) {
      throw vxExceptionWithString("vxLSGeneralFitter::update: pair " + std::to_string(k) +
                                  " is not finite");
    }
  }
  from_.insert(from_.end(), from.begin(), from.end());
  to_.insert(to_.end(), to.begin(), to.end());
  for (std::size_t k = 0; k < from.size(); ++k) {
    // Recomputes the same product that was checked in the validation loop.
    weights_.push_back(weights.empty() ? weightScale : weights[k] * weightScale);
  }
}

void vxLSGeneralFitter::reset() {
  from_.clear();
  to_.clear();
  weights_.clear();
}

vxXform<2> vxLSGeneralFitter::fit(int dofCode, double& residual, double param) const {
  if (dofCode != 2 && dofCode != 3 && dofCode != 4 && dofCode != 6) {
    throw vxExceptionWithString("vxLSGeneralFitter::fit: dofCode must be 2, 3, 4 or 6, not " +
                                std::to_string(dofCode));
  }
  // The negated test also rejects a NaN param; other codes ignore param.
  if (dofCode == 6 && !(param >= 1)) {
    throw vxExceptionWithString("vxLSGeneralFitter::fit: condition limit " + std::to_string(param) +
                                " must be >= 1");
  }
  const std::size_t n = from_.size();
  if (n == 0) throw vxMathError::Singular("vxLSGeneralFitter::fit: no point pairs");

  double total = 0.0;
  vxVector<2> sumFrom, sumTo;
  for (std::size_t k = 0; k < n; ++k) {
    total += weights_[k];
    sumFrom += weights_[k] * from_[k];
    sumTo += weights_[k] * to_[k];
  }
  // A total of zero means every weight is zero. Two weights of 1e308 add up to infinity, which
  // passes this test and is caught by the next line.
  if (!(total > 0)) throw vxMathError::Singular("vxLSGeneralFitter::fit: total weight is zero");
  if (!std::isfinite(total)) overflows("the total weight");
  const vxVector<2> cFrom = sumFrom / total;
  const vxVector<2> cTo = sumTo / total;
  // The weighted sums can overflow even when the total is finite, and infinity divided by the
  // total stays infinite.
  if (!isFinite(cFrom) || !isFinite(cTo)) overflows("the weighted centre of the points");

  vxMatrix<2> m;
  if (dofCode == 3 || dofCode == 4) {
    // The rotation maximising sum(w·t'·R f') over centred points has angle atan2(Σw f'×t',
    // Σw f'·t'); the similarity's scale is the length of that pair over Σw|f'|².
    double dot = 0.0, cross = 0.0, spread = 0.0, largest = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      // Zero-weight pairs are skipped: their centred offsets could overflow, and 0·inf would put a
      // NaN in the sums. Skipping them also keeps them out of `largest`.
      if (weights_[k] == 0) continue;
      const vxVector<2> f = from_[k] - cFrom;
      const vxVector<2> t = to_[k] - cTo;
      dot += weights_[k] * f.dot(t);
      cross += weights_[k] * f.cross(t);
      spread += weights_[k] * f.len2();
      // Uses the uncentred coordinates, so the coincidence test is relative to the points'
      // magnitude.
      largest = std::max({largest, std::abs(from_[k].x()), std::abs(from_[k].y())});
    }
    if (!std::isfinite(dot) || !std::isfinite(cross) || !std::isfinite(spread))
      overflows("the weighted spread of the points");
    // Example: all weighted from-points at (1000, 1000) give spread 0 <= 1e-9 and throw. Points
    // all at the origin give 0 <= 0 and throw as well.
    if (std::sqrt(spread / total) <= 1e-12 * largest) {
      throw vxMathError::Singular("vxLSGeneralFitter::fit: the weighted from-points coincide");
    }
    const vxRadian angle(std::atan2(cross, dot));
    // Example: from (1,0),(−1,0) to (0,2),(0,−2), weights 1: dot = 0, cross = 4, spread = 2, so
    // the angle is π/2 and the scale is 4/2 = 2.
    const double s = dofCode == 4 ? std::hypot(dot, cross) / spread : 1.0;
    m = vxMatrix<2>(angle, angle, s, s);
  } else if (dofCode == 6) {
    // Each row is scaled by sqrt(w), so ordinary least squares on the rows minimises
    // sum(w·|residual|²).
    Eigen::MatrixXd design(n, 2);
    Eigen::MatrixXd target(n, 2);
    for (std::size_t k = 0; k < n; ++k) {
      const double r = std::sqrt(weights_[k]);
      const vxVector<2> f = (from_[k] - cFrom) * r;
      const vxVector<2> t = (to_[k] - cTo) * r;
      design(k, 0) = f.x();
      design(k, 1) = f.y();
      target(k, 0) = t.x();
      target(k, 1) = t.y();
    }
    if (!design.allFinite() || !target.allFinite()) overflows("the weighted, centred points");
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(design, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::Vector2d sv = svd.singularValues();
    // Eigen orders singular values decreasingly, so sv(1) is the smaller one. It is zero for
    // collinear points, and the negated test also catches NaN.
    if (!(sv(1) > 1e-12 * sv(0))) {
      throw vxMathError::Singular("vxLSGeneralFitter::fit: the weighted from-points are collinear");
    }
    // Example: singular values 10 and 0.5 give a condition number of 20, which throws when param
    // is 10.
    if (sv(0) / sv(1) > param) {
      std::ostringstream os;
      os << "vxLSGeneralFitter::fit: condition number " << sv(0) / sv(1) << " exceeds " << param;
      throw vxMathError::Singular(os.str());
    }
    // design · Aᵀ = target in the least-squares sense.
    const Eigen::Matrix2d at = svd.solve(target);
    // at holds Aᵀ, so reading it transposed passes A's elements row by row.
    m = vxMatrix<2>(at(0, 0), at(1, 0), at(0, 1), at(1, 1));
  }
  // With the linear part fitted on centred points, the best translation is the one that maps the
  // from-centroid onto the to-centroid.
  const vxXform<2> result(m, cTo - m * cFrom);

  if (!result.isFinite()) overflows("the fitted transform");
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    sum += weights_[k] * (result.mapPoint(from_[k]) - to_[k]).len2();
  }
  double rms = std::sqrt(sum / total);
  // Example: distances of 1e200 have squares of 1e400, which overflow to infinity.
  if (!std::isfinite(sum)) {
    // The squares overflow although the distances do not: measure in units of the largest.
    double largest = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const vxVector<2> d = result.mapPoint(from_[k]) - to_[k];
      // The sum only overflows when some distance is large, so `largest` is nonzero here.
      largest = std::max({largest, std::abs(d.x()), std::abs(d.y())});
    }
    sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      // Each scaled component is at most 1 in size, so each len2 is at most 2 and the sum cannot
      // overflow.
      sum += weights_[k] * ((result.mapPoint(from_[k]) - to_[k]) / largest).len2();
    }
    rms = largest * std::sqrt(sum / total);
  }
  if (!std::isfinite(rms)) overflows("the residual");
  // residual is written only after every check has passed.
  residual = rms;
  return result;
}
