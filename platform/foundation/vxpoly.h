// Polynomial 2-D transforms fitted to point correspondences.
#ifndef PLIA_FOUNDATION_VXPOLY_H
#define PLIA_FOUNDATION_VXPOLY_H

#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxxform.h"

// A polynomial map of order 1, 2 or 3: each output coordinate is a sum of c·u^i·v^j over all
// i + j <= order, where (u, v) = (p − centre()) / normScale() are the input coordinates
// normalised by the fit. Terms are ordered by degree, and within a degree by falling power of
// u: 1, u, v, u², uv, v², u³, u²v, uv², v³. Immutable after construction.
class PLIA_EXPORT vx2XformPoly : public vx2XformBase {
 public:
  // Least-squares fit that maps each from[k] onto to[k]. The from-points are first centred on
  // their mean and scaled to a mean distance of sqrt(2) from it (Hartley normalisation); the
  // normalised system is solved by column-pivoting QR. Throws vxExceptionWithString when order
  // is not 1, 2 or 3, the lengths differ, a point is not finite, or there are fewer points than
  // terms, or when finite points are so large that the fit overflows (the polynomial is never
  // NaN or infinite); throws vxMathError::Singular when the points leave the system
  // rank-deficient (for example collinear points for order 1, or points on one conic for
  // order 2).
  vx2XformPoly(const std::vector<vxVector<2>>& to, const std::vector<vxVector<2>>& from, int order);

  // Number of terms per output coordinate for an order: (order + 1)(order + 2) / 2.
  static int termCount(int order) { return (order + 1) * (order + 2) / 2; }

  int order() const { return order_; }
  // Coefficients of the x and y outputs, termCount(order()) each, in the term order above.
  const std::vector<double>& xCoefficients() const { return xCoef_; }
  const std::vector<double>& yCoefficients() const { return yCoef_; }
  // The normalisation of the input: mean of the from-points and the scale divided out.
  const vxVector<2>& centre() const { return centre_; }
  double normScale() const { return normScale_; }

  // Order, normalisation, then each coefficient array as a count and doubles.
  void dispatchSerialize(vxArchive& ar) override;
  vxVector<2> mapPoint(const vxVector<2>& p) const override;
  // True for order 1 only.
  bool isLinear() const override { return order_ == 1; }
  vx2XformLinear linearXform(const vxVector<2>& p) const override;
  // Order 1: the exact affine inverse. Higher orders: a vx2XformNumericInverse seeded at
  // centre(), valid where the polynomial is one-to-one around the fitted points.
  vxPtrHandle<vx2XformBase> inverseBase() const override;
  vxPtrHandle<vx2XformBase> clone() const override;

 private:
  vx2XformPoly() = default;  // for loading only
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  // The value at p and, when jac is not null, the Jacobian there.
  vxVector<2> evaluate(const vxVector<2>& p, vxMatrix<2>* jac) const;

  int order_ = 1;
  vxVector<2> centre_;
  double normScale_ = 1.0;
  std::vector<double> xCoef_;
  std::vector<double> yCoef_;
};

#endif  // PLIA_FOUNDATION_VXPOLY_H
