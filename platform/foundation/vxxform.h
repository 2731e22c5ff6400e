// 2x2 matrices, affine transforms and the polymorphic transform family.
//
// Conventions for the whole library:
// - A transform maps points of its domain (model or arrangement coordinates) to its range (image
//   client coordinates). A ∘ B (A.composeBase(B), A * B) maps by B first, then by A.
// - Matrix decomposition: the matrix's x column is xScale·(cos xRot, sin xRot) and its y column
//   is yScale·(−sin yRot, cos yRot), with xScale, yScale >= 0. rotation = xRot,
//   shear = yRot − xRot wrapped to (−π, π], scale = sqrt(xScale·yScale), aspect = yScale / xScale.
//   A mirrored matrix (negative determinant) keeps positive scales and has |shear| > π/2; a
//   singular one has |shear| = π/2 or a zero scale. Decomposition and the two angle
//   constructors are exact inverses of each other.
#ifndef PLIA_FOUNDATION_VXXFORM_H
#define PLIA_FOUNDATION_VXXFORM_H

#include <iosfwd>

#include "foundation/vxexcept.h"
#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "foundation/vxvector.h"

template <int N>
class vxMatrix;

template <>
class PLIA_EXPORT vxMatrix<2> {
 public:
  // The identity.
  vxMatrix() = default;
  // From elements, row by row: [[a00, a01], [a10, a11]], stored as given (arithmetic builds its
  // results this way; isFinite() tells whether they overflowed).
  vxMatrix(double a00, double a01, double a10, double a11) : a_{a00, a01, a10, a11} {}
  // From uniform scale, aspect (yScale / xScale), shear and rotation (see the file comment).
  // Throws vxExceptionWithString naming the argument unless scale >= 0 and aspect > 0, both
  // finite, and both angles finite.
  vxMatrix(double scale, double aspect, vxRadian shear, vxRadian rotation);
  // From the column angles and scales (see the file comment). Throws vxExceptionWithString
  // naming the argument when one is not finite (a negative scale is allowed: it turns its column
  // by π).
  vxMatrix(vxRadian xRot, vxRadian yRot, double xScale, double yScale);

  double element(int row, int col) const { return a_[row * 2 + col]; }
  void element(int row, int col, double v) { a_[row * 2 + col] = v; }

  // Decomposition (see the file comment). Angles of a zero column are 0.
  vxRadian xRot() const;
  vxRadian yRot() const;
  vxRadian rotation() const { return xRot(); }
  vxRadian shear() const;
  double xScale() const;
  double yScale() const;
  double scale() const;
  // yScale / xScale; infinite when xScale is 0 and yScale is not, NaN when both are 0.
  double aspect() const;

  double determinant() const { return a_[0] * a_[3] - a_[1] * a_[2]; }
  // True when every element is finite.
  bool isFinite() const;
  // Throws vxMathError::Singular when the determinant is 0 or not finite, or when the inverse's
  // elements overflow (a determinant too small for its elements).
  vxMatrix inverse() const;
  vxMatrix transpose() const { return {a_[0], a_[2], a_[1], a_[3]}; }

  vxMatrix operator*(const vxMatrix& o) const;
  vxVector<2> operator*(const vxVector<2>& v) const {
    return {a_[0] * v.x() + a_[1] * v.y(), a_[2] * v.x() + a_[3] * v.y()};
  }
  bool operator==(const vxMatrix& o) const;
  bool operator!=(const vxMatrix& o) const { return !(*this == o); }

 private:
  double a_[4] = {1.0, 0.0, 0.0, 1.0};
};

template <int N>
class vxXform;

// An affine map p -> matrix·p + trans. A value type, not persistent by itself. It stores what it
// is given, finite or not, like the matrix's element constructor: callers that take transforms
// from outside check them where they enter (isFinite()), and the operations that compute a
// transform from finite ones (inverse, fitting, the decomposition constructors of vxMatrix<2>)
// refuse to return a non-finite one.
template <>
class PLIA_EXPORT vxXform<2> {
 public:
  vxXform() = default;  // identity
  vxXform(const vxMatrix<2>& m, const vxVector<2>& t) : m_(m), t_(t) {}

  const vxMatrix<2>& matrix() const { return m_; }
  void matrix(const vxMatrix<2>& m) { m_ = m; }
  const vxVector<2>& trans() const { return t_; }
  void trans(const vxVector<2>& t) { t_ = t; }

  vxVector<2> mapPoint(const vxVector<2>& p) const { return m_ * p + t_; }
  // Maps a direction (no translation).
  vxVector<2> mapVector(const vxVector<2>& v) const { return m_ * v; }
  // True when the matrix and the translation are finite.
  bool isFinite() const;
  // The point whose image is p. Throws vxMathError::Singular for a singular matrix.
  vxVector<2> invMapPoint(const vxVector<2>& p) const;
  // Throws vxMathError::Singular for a singular matrix, or when this transform is finite and its
  // inverse is not (overflow).
  vxXform inverse() const;
  // (*this ∘ o): maps by o first.
  vxXform operator*(const vxXform& o) const { return {m_ * o.m_, m_ * o.t_ + t_}; }
  bool operator==(const vxXform& o) const { return m_ == o.m_ && t_ == o.t_; }
  bool operator!=(const vxXform& o) const { return !(*this == o); }

 private:
  vxMatrix<2> m_;
  vxVector<2> t_;
};

class vx2XformLinear;

// Polymorphic 2-D transform held through handles and written to archives as a shared object.
// Implementations are immutable after construction; every const member may be called from
// several threads at once.
class PLIA_EXPORT vx2XformBase : public vxPersistent, public vxRepBase {
 public:
  ~vx2XformBase() override = default;
  // Base level: a version byte.
  void dispatchSerialize(vxArchive& ar) override;

  virtual vxVector<2> mapPoint(const vxVector<2>& p) const = 0;
  // True when the transform is affine everywhere.
  virtual bool isLinear() const = 0;
  // The affine transform that best approximates this one at p: the Jacobian at p, with the
  // translation chosen so that it maps p where this transform does.
  virtual vx2XformLinear linearXform(const vxVector<2>& p) const = 0;
  // this ∘ rhs (maps by rhs first). The default builds a generic composition of clones of both;
  // linear transforms compose into a vx2XformLinear.
  virtual vxPtrHandle<vx2XformBase> composeBase(const vx2XformBase& rhs) const;
  // The inverse transform. Throws vxMathError::Singular when there is none.
  virtual vxPtrHandle<vx2XformBase> inverseBase() const = 0;
  // A new copy of this transform.
  virtual vxPtrHandle<vx2XformBase> clone() const = 0;

  // Same as composeBase.
  vxPtrHandle<vx2XformBase> operator*(const vx2XformBase& rhs) const { return composeBase(rhs); }
};

// A linear (affine) transform: a vxXform<2> that is also a vx2XformBase.
class PLIA_EXPORT vx2XformLinear : public vx2XformBase, public vxXform<2> {
 public:
  vx2XformLinear() = default;
  vx2XformLinear(const vxXform<2>& x) : vxXform<2>(x) {}  // NOLINT: implicit by design
  vx2XformLinear(const vxMatrix<2>& m, const vxVector<2>& t) : vxXform<2>(m, t) {}

  void dispatchSerialize(vxArchive& ar) override;
  vxVector<2> mapPoint(const vxVector<2>& p) const override { return vxXform<2>::mapPoint(p); }
  bool isLinear() const override { return true; }
  vx2XformLinear linearXform(const vxVector<2>&) const override { return *this; }
  vxPtrHandle<vx2XformBase> composeBase(const vx2XformBase& rhs) const override;
  vxPtrHandle<vx2XformBase> inverseBase() const override;
  vxPtrHandle<vx2XformBase> clone() const override;

  // Throws vxMathError::Singular for a singular matrix.
  vx2XformLinear inverse() const { return vx2XformLinear(vxXform<2>::inverse()); }
  vx2XformLinear operator*(const vx2XformLinear& o) const {
    return vx2XformLinear(static_cast<const vxXform<2>&>(*this) * o);
  }
  bool operator==(const vx2XformLinear& o) const {
    return static_cast<const vxXform<2>&>(*this) == o;
  }
  bool operator!=(const vx2XformLinear& o) const { return !(*this == o); }

 private:
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;
};

// A ∘ B for arbitrary transforms: maps by B, then by A. Holds its own copies of both operands
// (shared, immutable), so it never refers to the caller's objects.
//
// Composites bound their work: evaluationCost() counts the worst-case evaluations of plain
// transforms one mapPoint may take (a composition adds its operands' costs plus one, a numeric
// inverse multiplies its forward's by kVxNumericInverseSteps, a plain transform costs 1).
// Building or reading a composite above kVxMaxEvaluationCost throws (vxExceptionWithString,
// vxArchive::BadData on reading), so that a small archive cannot ask for exponential work.
inline constexpr double kVxNumericInverseSteps = 4200.0;
inline constexpr double kVxMaxEvaluationCost = 65536.0;

class PLIA_EXPORT vx2XformComposed : public vx2XformBase {
 public:
  // outer ∘ inner; both are cloned.
  vx2XformComposed(const vx2XformBase& outer, const vx2XformBase& inner);

  double evaluationCost() const { return cost_; }

  // The operand applied last (A) and first (B).
  const vx2XformBase& outer() const { return *outer_; }
  const vx2XformBase& inner() const { return *inner_; }

  void dispatchSerialize(vxArchive& ar) override;
  vxVector<2> mapPoint(const vxVector<2>& p) const override;
  // True when both operands are.
  bool isLinear() const override;
  // Chain rule: J_A(B(p))·J_B(p), translated so that p maps to A(B(p)).
  vx2XformLinear linearXform(const vxVector<2>& p) const override;
  // B⁻¹ ∘ A⁻¹ from the operands' own inverses.
  vxPtrHandle<vx2XformBase> inverseBase() const override;
  vxPtrHandle<vx2XformBase> clone() const override;

 private:
  vx2XformComposed() = default;  // for loading only
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  vxPtrHandle_const<vx2XformBase> outer_;
  vxPtrHandle_const<vx2XformBase> inner_;
  double cost_ = 3.0;
};

// The inverse of any transform without a closed-form one, evaluated by Newton's method on the
// forward transform's linearXform. mapPoint(q) starts at `seed` (its first step inverts the
// forward linearXform there) and iterates, halving steps that would make the residual grow,
// until a full Newton step is below 1e-12 relative to the point (absolute 1e-12 near the
// origin). It throws vxMathError::Singular when a Jacobian on the way is singular or the
// iteration does not converge, e.g. when q has no preimage. Where the forward transform is not
// one-to-one, the preimage found is the one Newton's method reaches from `seed`.
class PLIA_EXPORT vx2XformNumericInverse : public vx2XformBase {
 public:
  // Inverse of `forward` (cloned). `seed` is a point of the forward transform's domain near the
  // region of interest, e.g. the centre of the points a fitted transform was built from.
  explicit vx2XformNumericInverse(const vx2XformBase& forward,
                                  const vxVector<2>& seed = vxVector<2>());

  const vx2XformBase& forward() const { return *forward_; }
  const vxVector<2>& seed() const { return seed_; }
  double evaluationCost() const { return cost_; }

  void dispatchSerialize(vxArchive& ar) override;
  vxVector<2> mapPoint(const vxVector<2>& p) const override;
  bool isLinear() const override;
  // Inverse of the forward Jacobian at mapPoint(p), translated so that p maps to mapPoint(p).
  vx2XformLinear linearXform(const vxVector<2>& p) const override;
  // A copy of the forward transform.
  vxPtrHandle<vx2XformBase> inverseBase() const override;
  vxPtrHandle<vx2XformBase> clone() const override;

 private:
  vx2XformNumericInverse() = default;  // for loading only
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  vxPtrHandle_const<vx2XformBase> forward_;
  vxVector<2> seed_;
  double cost_ = kVxNumericInverseSteps;
};

// Holder of the transform family's error base.
class PLIA_EXPORT vx2XformDefs {
 public:
  // Base of transform errors; carries no message of its own.
  class Errors : public vxException {
   public:
    long errorNumber() const override = 0;
    [[noreturn]] void suicideAndRethrow() override = 0;

   protected:
    Errors() = default;
    Errors(const Errors&) = default;
    Errors& operator=(const Errors&) = default;
    // Level: a version byte, then the vxException level.
    void dispatchSerialize(vxArchive& ar) override;
  };
};

PLIA_EXPORT std::ostream& operator<<(std::ostream& os, const vxMatrix<2>& m);
PLIA_EXPORT std::ostream& operator<<(std::ostream& os, const vxXform<2>& x);

#endif  // PLIA_FOUNDATION_VXXFORM_H
