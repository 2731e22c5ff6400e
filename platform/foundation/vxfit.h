// Weighted least-squares fitting of affine transforms to point correspondences.
#ifndef PLIA_FOUNDATION_VXFIT_H
#define PLIA_FOUNDATION_VXFIT_H

#include <cstddef>
#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"

// Accumulates weighted point pairs (from, to) and fits the transform T of a chosen class that
// minimises sum(w·|T(from) − to|²). Not safe for concurrent use of one object.
class PLIA_EXPORT vxLSGeneralFitter {
 public:
  vxLSGeneralFitter() = default;

  // Adds the pairs (from[k], to[k]) with weights weights[k]·weightScale; an empty `weights`
  // gives every pair the weight weightScale. Throws vxExceptionWithString, adding nothing, when
  // from and to differ in length, weights is neither empty nor of their length, a point is not
  // finite, or a weight (or weightScale) is negative or not finite. Zero weights are allowed:
  // such pairs count in pairCount() but do not affect the fit.
  void update(const std::vector<vxVector<2>>& from, const std::vector<vxVector<2>>& to,
              const std::vector<double>& weights, double weightScale = 1.0);

  // Forgets every pair.
  void reset();
  // Number of pairs added since construction or the last reset().
  std::size_t pairCount() const { return from_.size(); }

  // The best transform of the class given by dofCode:
  //   2  translation only;
  //   3  rotation and translation (rigid, proper rotation; closed-form weighted Procrustes,
  //      the 2-D Kabsch solution);
  //   4  similarity: uniform scale, rotation, translation (Umeyama's closed form);
  //   6  full affine (weighted least squares on the centred points, solved by SVD).
  // `residual` receives the weighted RMS distance sqrt(sum(w·|T(from) − to|²) / sum(w)).
  // `param` limits the conditioning of code 6: the ratio of the largest to the smallest singular
  // value of the weighted, centred from-points; it must be >= 1 for code 6 and is not used by
  // the other codes. Throws vxExceptionWithString for any other dofCode or a bad param, and
  // vxMathError::Singular when the problem is degenerate: no pairs or a zero total weight; for
  // codes 3 and 4 from-points that all coincide (spread at most 1e-12 of their largest
  // coordinate); for code 6 collinear from-points or a condition number above param. Weights or
  // coordinates so large that a sum, the transform or the residual overflows (for example
  // weights of 1e308, or coordinates of 1e200 whose squares are summed) throw
  // vxExceptionWithString: the result is never NaN or infinite, and `residual` is unchanged on
  // any error.
  vxXform<2> fit(int dofCode, double& residual, double param) const;

 private:
  std::vector<vxVector<2>> from_;
  std::vector<vxVector<2>> to_;
  std::vector<double> weights_;
};

#endif  // PLIA_FOUNDATION_VXFIT_H
