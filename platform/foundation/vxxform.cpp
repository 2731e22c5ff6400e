/*
 * Implements decomposition and inversion of 2x2 matrices and affine transforms, and the three
 * archived transform classes: linear, composed and numeric inverse. Composed and numeric-inverse
 * objects clone their operands into shared handles and compute an evaluation cost when built or
 * loaded, throwing when it exceeds kVxMaxEvaluationCost. Each dispatchSerialize returns early for
 * an object already marked visited, writes its version and own data, then the vx2XformBase level,
 * and marks itself visited. Linear pairs compose into one vx2XformLinear, and a composition is
 * inverted by composing its operands' inverses in reverse order. Singular matrices and failed
 * Newton iterations surface as vxMathError::Singular.
 */
#include "foundation/vxxform.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>

namespace {

// Maps an angle in [−2π, 2π] into (−π, π]. Not vfWrapAngle: this interval is closed at its top,
// and angles already inside come back unchanged, which keeps decomposition and the angle
// constructors exact inverses.
double wrapAngle(double a) {
  // The callers pass an atan2 result or a difference of two, so one shift of 2π is enough; e.g.
  // shear 3.5 comes back as 3.5 − 2π ≈ −2.78.
  if (a > kVxPi) return a - kVxTwoPi;
  // An atan2 result of exactly −π becomes π here, keeping the interval open at its bottom.
  if (a <= -kVxPi) return a + kVxTwoPi;
  return a;
}

// Angle in (−π, π] of the direction (c, s) from +x; 0 for a zero vector.
double columnAngle(double c, double s) {
  // Checked before atan2 because atan2 of signed zeros can give ±π, and a zero column must report
  // angle 0.
  if (c == 0 && s == 0) return 0.0;
  return wrapAngle(std::atan2(s, c));
}

// `value`, after checking that it is finite; `name` names the argument in the error.
double finiteArgument(double value, const char* name) {
  // isfinite rejects both NaN and ±infinity.
  if (!std::isfinite(value)) {
    std::ostringstream os;
    os << "vxMatrix<2>: " << name << " must be finite, not " << value;
    throw vxExceptionWithString(os.str());
  }
  return value;
}

// sqrt(aspect), after checking the arguments of the (scale, aspect, shear, rotation) constructor.
double checkedRootAspect(double scale, double aspect, vxRadian shear, vxRadian rotation) {
  // The negated conjunction also rejects a NaN scale or aspect, since NaN fails every comparison.
  if (!(scale >= 0 && std::isfinite(scale) && aspect > 0 && std::isfinite(aspect))) {
    std::ostringstream os;
    os << "vxMatrix<2>: scale must be >= 0 and aspect > 0, both finite (scale " << scale
       << ", aspect " << aspect << ")";
    throw vxExceptionWithString(os.str());
  }
  finiteArgument(shear.toDouble(), "shear");
  finiteArgument(rotation.toDouble(), "rotation");
  return std::sqrt(aspect);
}

// Gives the (x, y) stream form of a point for use in error messages.
std::string pointText(const vxVector<2>& p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// Loading an operand handle must yield an object: a null one in the stream is corrupt data.
// The evaluation cost of any transform (see vxxform.h).
double costOf(const vx2XformBase& x) {
  // Only the two composite classes store a cost; every other transform, vx2XformLinear included,
  // counts as 1.
  if (const auto* c = dynamic_cast<const vx2XformComposed*>(&x)) return c->evaluationCost();
  if (const auto* n = dynamic_cast<const vx2XformNumericInverse*>(&x)) return n->evaluationCost();
  return 1.0;
}

// `cost` if it is within kVxMaxEvaluationCost; else throws, BadData when reading an archive.
double checkedCost(double cost, const char* what, bool reading) {
  if (cost <= kVxMaxEvaluationCost) return cost;
  const std::string message = std::string(what) + ": more than " +
                              std::to_string(static_cast<long>(kVxMaxEvaluationCost)) +
                              " transform evaluations per point";
  // On reading, the failure is BadData, the same type requireOperand throws for a null operand.
  if (reading) throw vxArchive::BadData(message);
  throw vxExceptionWithString(message);
}

void requireOperand(const vxPtrHandle_const<vx2XformBase>& h, const char* what) {
  if (!h) throw vxArchive::BadData(std::string(what) + ": null operand in archive");
}

}  // namespace

// ---- vxMatrix<2> ----

vxMatrix<2>::vxMatrix(double scale, double aspect, vxRadian shear, vxRadian rotation)
    : vxMatrix(rotation, vxRadian(rotation.toDouble() + shear.toDouble()),
               scale / checkedRootAspect(scale, aspect, shear, rotation),
               scale * std::sqrt(aspect)) {}

// The (scale, aspect, shear, rotation) constructor arrives here with xScale = scale/√aspect and
// yScale = scale·√aspect; e.g. scale 2, aspect 4 gives xScale 1 and yScale 4, whose geometric mean
// and ratio give back 2 and 4.
vxMatrix<2>::vxMatrix(vxRadian xRot, vxRadian yRot, double xScale, double yScale) {
  // Each angle is checked inside the cos call that first uses it; the sin call after it reuses the
  // same value.
  const double cx = std::cos(finiteArgument(xRot.toDouble(), "xRot"));
  const double sx = std::sin(xRot.toDouble());
  const double cy = std::cos(finiteArgument(yRot.toDouble(), "yRot"));
  const double sy = std::sin(yRot.toDouble());
  finiteArgument(xScale, "xScale");
  finiteArgument(yScale, "yScale");
  // Storage is row-major, so the x column sits in a_[0] and a_[2]; e.g. xRot 0, yRot π/2, scales 1
  // give [[1, −1], [0, ≈0]], a singular matrix with shear π/2.
  a_[0] = xScale * cx;
  a_[1] = -yScale * sy;
  a_[2] = xScale * sx;
  a_[3] = yScale * cy;
}

vxRadian vxMatrix<2>::xRot() const { return vxRadian(columnAngle(a_[0], a_[2])); }
// The y column is yScale·(−sin yRot, cos yRot): its angle from +y.
vxRadian vxMatrix<2>::yRot() const { return vxRadian(columnAngle(a_[3], -a_[1])); }
// E.g. xRot 3 and yRot −3 give −6, wrapped to −6 + 2π ≈ 0.28.
vxRadian vxMatrix<2>::shear() const {
  return vxRadian(wrapAngle(yRot().toDouble() - xRot().toDouble()));
}
double vxMatrix<2>::xScale() const { return std::hypot(a_[0], a_[2]); }
double vxMatrix<2>::yScale() const { return std::hypot(a_[1], a_[3]); }
// Geometric mean of the two column lengths, so it is 0 when either column is zero.
double vxMatrix<2>::scale() const { return std::sqrt(xScale() * yScale()); }
double vxMatrix<2>::aspect() const { return yScale() / xScale(); }

bool vxMatrix<2>::isFinite() const {
  return std::isfinite(a_[0]) && std::isfinite(a_[1]) && std::isfinite(a_[2]) &&
         std::isfinite(a_[3]);
}

// The candidate inverse is built before the checks because a nonzero determinant can still
// overflow it: [[1, 0], [0, 1e-310]] has determinant 1e-310, yet its element 1/1e-310 is infinite.
vxMatrix<2> vxMatrix<2>::inverse() const {
  const double det = determinant();
  const vxMatrix<2> inv(a_[3] / det, -a_[1] / det, -a_[2] / det, a_[0] / det);
  if (det == 0 || !std::isfinite(det) || !inv.isFinite()) {
    std::ostringstream os;
    os << "vxMatrix<2>::inverse: matrix " << *this << " has determinant " << det;
    throw vxMathError::Singular(os.str());
  }
  return inv;
}

// Element (r, c) of the product is row r of this times column c of o.
vxMatrix<2> vxMatrix<2>::operator*(const vxMatrix& o) const {
  return {a_[0] * o.a_[0] + a_[1] * o.a_[2], a_[0] * o.a_[1] + a_[1] * o.a_[3],
          a_[2] * o.a_[0] + a_[3] * o.a_[2], a_[2] * o.a_[1] + a_[3] * o.a_[3]};
}

bool vxMatrix<2>::operator==(const vxMatrix& o) const {
  return a_[0] == o.a_[0] && a_[1] == o.a_[1] && a_[2] == o.a_[2] && a_[3] == o.a_[3];
}

// ---- vxXform<2> ----

bool vxXform<2>::isFinite() const {
  return m_.isFinite() && std::isfinite(t_.x()) && std::isfinite(t_.y());
}

// The matrix is inverted on every call, so a singular matrix throws even when p equals the
// translation.
vxVector<2> vxXform<2>::invMapPoint(const vxVector<2>& p) const { return m_.inverse() * (p - t_); }

vxXform<2> vxXform<2>::inverse() const {
  const vxMatrix<2> inv = m_.inverse();
  // x = M⁻¹(p − t) = M⁻¹p − M⁻¹t, which gives the translation −(M⁻¹·t).
  const vxXform<2> result(inv, -(inv * t_));
  // The matrix is finite here; a finite translation must give a finite inverse.
  if (std::isfinite(t_.x()) && std::isfinite(t_.y()) && !result.isFinite()) {
    std::ostringstream os;
    os << "vxXform<2>::inverse: the inverse of " << *this << " overflows";
    throw vxMathError::Singular(os.str());
  }
  return result;
}

// ---- vx2XformBase ----

void vx2XformBase::dispatchSerialize(vxArchive& ar) {
  // An object the archive has already marked visited is skipped, so a transform shared by several
  // owners is handled only once per pass.
  if (haveVisited(ar, this)) return;
  ar.version(0, "vx2XformBase", 0);
  setVisited(ar, this);
}

vxPtrHandle<vx2XformBase> vx2XformBase::composeBase(const vx2XformBase& rhs) const {
  return vxPtrHandle<vx2XformBase>(new vx2XformComposed(*this, rhs));
}

// ---- vx2XformLinear ----

const vx_Instantiator vx2XformLinear::sExemplar("vx2XformLinear", typeid(vx2XformLinear),
                                                &vx2XformLinear::make);
vxPersistent* vx2XformLinear::make() { return new vx2XformLinear(); }

void vx2XformLinear::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "vx2XformLinear", 0);
  // The matrix and translation are copied into locals in the order a00, a01, a10, a11, x, y;
  // saving sends them out, loading overwrites them and the object is rebuilt below.
  vxMatrix<2> m = matrix();
  double e[4] = {m.element(0, 0), m.element(0, 1), m.element(1, 0), m.element(1, 1)};
  for (double& v : e) ar || v;
  vxVector<2> t = trans();
  ar || t;
  // Only loading writes back; saving leaves the object unchanged.
  if (ar.isLoading()) {
    matrix(vxMatrix<2>(e[0], e[1], e[2], e[3]));
    trans(t);
  }
  vx2XformBase::dispatchSerialize(ar);
  setVisited(ar, this);
}

vxPtrHandle<vx2XformBase> vx2XformLinear::composeBase(const vx2XformBase& rhs) const {
  // A linear rhs is taken as its affine form, whose point argument does not matter; this also
  // collapses a composition of linear transforms into one matrix and translation.
  if (!rhs.isLinear()) return vx2XformBase::composeBase(rhs);
  return vxPtrHandle<vx2XformBase>(new vx2XformLinear(*this * rhs.linearXform(vxVector<2>())));
}

vxPtrHandle<vx2XformBase> vx2XformLinear::inverseBase() const {
  return vxPtrHandle<vx2XformBase>(new vx2XformLinear(inverse()));
}

vxPtrHandle<vx2XformBase> vx2XformLinear::clone() const {
  return vxPtrHandle<vx2XformBase>(new vx2XformLinear(*this));
}

// ---- vx2XformComposed ----

const vx_Instantiator vx2XformComposed::sExemplar("vx2XformComposed", typeid(vx2XformComposed),
                                                  &vx2XformComposed::make);
vxPersistent* vx2XformComposed::make() { return new vx2XformComposed(); }

// The composition adds 1 to its operands' costs: two plain operands give 3, and nesting that with
// a third plain one gives 5.
vx2XformComposed::vx2XformComposed(const vx2XformBase& outer, const vx2XformBase& inner)
    : outer_(outer.clone()),
      inner_(inner.clone()),
      cost_(checkedCost(costOf(outer) + costOf(inner) + 1.0, "vx2XformComposed", false)) {}

void vx2XformComposed::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "vx2XformComposed", 0);
  vxPersistent::serializePointer(ar, outer_);
  vxPersistent::serializePointer(ar, inner_);
  // Operands are read first because the cost depends on them, and null handles are rejected before
  // costOf dereferences them.
  if (ar.isLoading()) {
    requireOperand(outer_, "vx2XformComposed");
    requireOperand(inner_, "vx2XformComposed");
    cost_ = checkedCost(costOf(*outer_) + costOf(*inner_) + 1.0, "vx2XformComposed", true);
  }
  vx2XformBase::dispatchSerialize(ar);
  setVisited(ar, this);
}

vxVector<2> vx2XformComposed::mapPoint(const vxVector<2>& p) const {
  return outer_->mapPoint(inner_->mapPoint(p));
}

bool vx2XformComposed::isLinear() const { return outer_->isLinear() && inner_->isLinear(); }

// Maps p through inner once and reuses q for both the outer Jacobian and the outer image; e.g.
// inner = shift by (1, 0) and outer = scale by 2 give m = 2I and translation 2(p + (1, 0)) − 2p =
// (2, 0).
vx2XformLinear vx2XformComposed::linearXform(const vxVector<2>& p) const {
  const vxVector<2> q = inner_->mapPoint(p);
  const vxMatrix<2> m = outer_->linearXform(q).matrix() * inner_->linearXform(p).matrix();
  return vx2XformLinear(m, outer_->mapPoint(q) - m * p);
}

vxPtrHandle<vx2XformBase> vx2XformComposed::inverseBase() const {
  // (A ∘ B)⁻¹ = B⁻¹ ∘ A⁻¹, so B's inverse becomes the outer operand; A is inverted first, so a
  // singular outer throws before inner is touched, and two linear inverses collapse through
  // composeBase.
  const vxPtrHandle<vx2XformBase> outerInv = outer_->inverseBase();
  return inner_->inverseBase()->composeBase(*outerInv);
}

vxPtrHandle<vx2XformBase> vx2XformComposed::clone() const {
  return vxPtrHandle<vx2XformBase>(new vx2XformComposed(*this));
}

// ---- vx2XformNumericInverse ----

const vx_Instantiator vx2XformNumericInverse::sExemplar("vx2XformNumericInverse",
                                                        typeid(vx2XformNumericInverse),
                                                        &vx2XformNumericInverse::make);
vxPersistent* vx2XformNumericInverse::make() { return new vx2XformNumericInverse(); }

// A plain forward costs 4200, under the 65536 limit, but the numeric inverse of such a numeric
// inverse would cost 4200² and is refused.
vx2XformNumericInverse::vx2XformNumericInverse(const vx2XformBase& forward, const vxVector<2>& seed)
    : forward_(forward.clone()),
      seed_(seed),
      cost_(
          checkedCost(kVxNumericInverseSteps * costOf(forward), "vx2XformNumericInverse", false)) {}

void vx2XformNumericInverse::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "vx2XformNumericInverse", 0);
  vxPersistent::serializePointer(ar, forward_);
  // The cost is derived from the loaded forward, not stored; fields go out and come in as forward,
  // then seed.
  if (ar.isLoading()) {
    requireOperand(forward_, "vx2XformNumericInverse");
    cost_ = checkedCost(kVxNumericInverseSteps * costOf(*forward_), "vx2XformNumericInverse", true);
  }
  ar || seed_;
  vx2XformBase::dispatchSerialize(ar);
  setVisited(ar, this);
}

vxVector<2> vx2XformNumericInverse::mapPoint(const vxVector<2>& q) const {
  constexpr int kMaxIterations = 100;
  constexpr int kMaxHalvings = 40;
  // The tolerance scales with max(1, |x|): at |x| = 1000, a step up to 1e-9 counts as converged.
  constexpr double kTolerance = 1e-12;
  // Inverse of the forward Jacobian at x, with the point named when it is singular.
  auto inverseJacobian = [this](const vxVector<2>& x) {
    try {
      // Only Singular is caught here, and it is rethrown naming the point whose Jacobian failed.
      return forward_->linearXform(x).matrix().inverse();
    } catch (const vxMathError::Singular&) {
      throw vxMathError::Singular("vx2XformNumericInverse: forward Jacobian is singular at " +
                                  pointText(x));
    }
  };

  // The first step inverts the forward linearXform at the seed.
  vxVector<2> x = seed_;
  vxVector<2> r = forward_->mapPoint(x) - q;
  // At most 100 Newton steps; for an affine forward, the first full step lands on the preimage and
  // the second is below tolerance, so it returns on the second pass.
  for (int it = 0; it < kMaxIterations; ++it) {
    // Solves J·step = −r with J the forward Jacobian at x.
    vxVector<2> step = -(inverseJacobian(x) * r);
    // A non-finite step ends the iteration and leads to the no-convergence error below.
    if (!std::isfinite(step.x()) || !std::isfinite(step.y())) break;
    // A full Newton step this small means the root is reached to rounding.
    if (step.len() <= kTolerance * std::max(1.0, x.len())) return x + step;
    // Otherwise halve the step until the residual does not grow; a step that cannot reduce it
    // means a local minimum of the residual away from any preimage.
    vxVector<2> next = x + step;
    vxVector<2> rNext = forward_->mapPoint(next) - q;
    int halvings = 0;
    // The test !(a <= b) also treats a NaN residual as growth, so the step is halved again.
    for (; halvings < kMaxHalvings && !(rNext.len2() <= r.len2()); ++halvings) {
      step *= 0.5;
      next = x + step;
      rNext = forward_->mapPoint(next) - q;
    }
    // All 40 halvings failing, a step shrunk by 2⁻⁴⁰, gives up with the no-convergence error.
    if (halvings == kMaxHalvings) break;
    x = next;
    r = rNext;
  }
  throw vxMathError::Singular("vx2XformNumericInverse: no convergence to a preimage of " +
                              pointText(q));
}

// An affine forward has an affine inverse, so linearity follows the forward.
bool vx2XformNumericInverse::isLinear() const { return forward_->isLinear(); }

// Runs the full Newton iteration through mapPoint, so it throws wherever mapPoint does.
vx2XformLinear vx2XformNumericInverse::linearXform(const vxVector<2>& p) const {
  const vxVector<2> x = mapPoint(p);
  const vxMatrix<2> m = forward_->linearXform(x).matrix().inverse();
  return vx2XformLinear(m, x - m * p);
}

// Inverting the inverse gives back the forward; the seed is dropped.
vxPtrHandle<vx2XformBase> vx2XformNumericInverse::inverseBase() const { return forward_->clone(); }

vxPtrHandle<vx2XformBase> vx2XformNumericInverse::clone() const {
  return vxPtrHandle<vx2XformBase>(new vx2XformNumericInverse(*this));
}

// ---- vx2XformDefs::Errors ----

void vx2XformDefs::Errors::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "vx2XformDefs::Errors", 0);
  vxException::dispatchSerialize(ar);
  setVisited(ar, this);
}

// ---- text ----

std::ostream& operator<<(std::ostream& os, const vxMatrix<2>& m) {
  // Prints row by row, e.g. the identity as [[1, 0], [0, 1]].
  return os << "[[" << m.element(0, 0) << ", " << m.element(0, 1) << "], [" << m.element(1, 0)
            << ", " << m.element(1, 1) << "]]";
}

std::ostream& operator<<(std::ostream& os, const vxXform<2>& x) {
  return os << "{matrix " << x.matrix() << ", trans " << x.trans() << "}";
}
