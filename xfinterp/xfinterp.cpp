#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/vxexceptdef.h"
#include "vx2xforminterpmap.h"

VX_DEFINE_EXCEPTION(vx2XformInterpMap::BadParams, "vx2XformInterpMap::BadParams", 0x10005D31);
VX_DEFINE_EXCEPTION_LEVEL(vx2XformInterpMap::BadParams, vx2XformDefs::Errors,
                          "vx2XformInterpMap::BadParams")
VX_DEFINE_EXCEPTION(vx2XformInterpMap::NotImplemented, "vx2XformInterpMap::NotImplemented",
                    0x10005D32);
VX_DEFINE_EXCEPTION_LEVEL(vx2XformInterpMap::NotImplemented, vx2XformDefs::Errors,
                          "vx2XformInterpMap::NotImplemented")

const vx_Instantiator vx2XformInterpMap::sExemplar("vx2XformInterpMap", typeid(vx2XformInterpMap),
                                                   &vx2XformInterpMap::make);
vxPersistent* vx2XformInterpMap::make() { return new vx2XformInterpMap(); }

namespace {

using XformHandle = vx2XformInterpMap::XformHandle;

constexpr double kPi = 3.14159265358979323846;
// Inverse-distance weights are capped at 1 / kNearDistance.
constexpr double kNearDistance = 0.2;
// Weight of the plain mean in the Gaussian blend.
constexpr double kGaussianMeanWeight = 1e-10;

const vx2XformBase& deref(const XformHandle& h) {
  if (!h) throw vxBadPointer("vx2XformInterpMap: null key transform");
  return *h;
}

// The direction of the weighted unit-vector sum (s, q) = (Σ w sin a, Σ w cos a); 0 when both
// sums cancel.
double averageAngle(double s, double q) {
  if (s == 0.0 && q == 0.0) return 0.0;
  return std::atan2(s, q);
}

}  // namespace

// ---- construction ----

vx2XformInterpMap::vx2XformInterpMap()
    : keyXforms_{XformHandle(new vx2XformLinear())}, keyPoints_{vxVector<2>()} {}

vx2XformInterpMap::vx2XformInterpMap(const vx2XformBase& xform, const vxVector<2>& point) {
  if (!xform.isLinear()) throw NotImplemented();
  keyXforms_.push_back(xform.clone());
  keyPoints_.push_back(point);
}

vx2XformInterpMap::vx2XformInterpMap(const std::vector<XformHandle>& xforms,
                                     const std::vector<vxVector<2>>& points) {
  if (xforms.size() != points.size() || xforms.empty()) throw BadParams();
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      if (points[i] == points[j]) throw BadParams();
    }
  }
  for (const XformHandle& x : xforms) {
    if (!deref(x).isLinear()) throw NotImplemented();
  }
  keyXforms_ = xforms;
  keyPoints_ = points;
}

void vx2XformInterpMap::addKeyXform(const vx2XformBase& xform, vxVector<2> point) {
  if (!xform.isLinear()) throw NotImplemented();
  XformHandle copy = xform.clone();
  keyPoints_.reserve(keyPoints_.size() + 1);
  keyXforms_.push_back(copy);
  keyPoints_.push_back(point);
}

// ---- the transform interface ----

vxVector<2> vx2XformInterpMap::mapPoint(const vxVector<2>& p) const {
  return linearXform(p).mapPoint(p);
}

bool vx2XformInterpMap::isLinear() const {
  const vxVector<2> zero;
  const vx2XformLinear first = deref(keyXforms_.front()).linearXform(zero);
  for (const XformHandle& x : keyXforms_) {
    if (!deref(x).isLinear() || x->linearXform(zero) != first) return false;
  }
  return true;
}

vx2XformLinear vx2XformInterpMap::linearXform(const vxVector<2>& p) const {
  switch (mode_) {
    case eGaussian:
      return interpolateGaussian(p);
    case eExponential:
      return interpolateExponential(p);
    case eLinear:
      return interpolateLinear(p);
  }
  throw NotImplemented();
}

vxPtrHandle<vx2XformBase> vx2XformInterpMap::inverseBase() const {
  // Built directly rather than through the vector constructor: key points that coincide in the
  // inverse are as legal as those added with addKeyXform.
  vxPtrHandle<vx2XformInterpMap> inverse(new vx2XformInterpMap(*this));
  for (std::size_t k = 0; k < keyXforms_.size(); ++k) {
    const vx2XformBase& x = deref(keyXforms_[k]);
    inverse->keyXforms_[k] = x.inverseBase();
    inverse->keyPoints_[k] = x.mapPoint(keyPoints_[k]);
  }
  return vxPtrHandle<vx2XformBase>(inverse);
}

vxPtrHandle<vx2XformBase> vx2XformInterpMap::clone() const {
  return vxPtrHandle<vx2XformBase>(new vx2XformInterpMap(*this));
}

// ---- interpolation ----

double vx2XformInterpMap::nearestNeighbourDistance_(std::size_t k) const {
  double r = std::numeric_limits<double>::infinity();
  for (const vxVector<2>& q : keyPoints_) {
    if (q != keyPoints_[k]) r = std::min(r, q.distance(keyPoints_[k]));
  }
  return r;
}

vx2XformLinear vx2XformInterpMap::meanXform_() const {
  const std::size_t n = keyXforms_.size();
  return weightedAverageXform(keyXforms_, std::vector<double>(n, 1.0 / static_cast<double>(n)),
                              vxVector<2>());
}

vx2XformLinear vx2XformInterpMap::interpolateExponential(vxVector<2> p) const {
  if (keyXforms_.size() == 1) return deref(keyXforms_[0]).linearXform(p);
  const double nearWeight = 1.0 / kNearDistance;
  std::vector<double> w(keyPoints_.size());
  double largest = -1.0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const double d = keyPoints_[k].distance(p);
    w[k] = d >= kNearDistance ? 1.0 / d : nearWeight;
    largest = std::max(largest, w[k]);
  }
  if (largest == nearWeight) {
    // Only the key points within the near distance count.
    for (double& v : w) v = v == nearWeight ? v : 0.0;
  } else {
    for (double& v : w) v /= largest;
  }
  return weightedAverageXform(keyXforms_, w, p);
}

vx2XformLinear vx2XformInterpMap::interpolateGaussian(vxVector<2> p) const {
  if (keyXforms_.size() == 1) return deref(keyXforms_[0]).linearXform(p);
  if (std::isinf(nearestNeighbourDistance_(0))) return meanXform_();
  const double rootTwoPi = std::sqrt(2.0 * kPi);
  std::vector<double> w(keyPoints_.size());
  for (std::size_t k = 0; k < w.size(); ++k) {
    const double sigma = 0.25 * nearestNeighbourDistance_(k);
    const double d = keyPoints_[k].distance(p);
    w[k] = std::exp(-d * d / (2.0 * sigma * sigma)) / (sigma * rootTwoPi);
  }
  std::vector<XformHandle> xforms = keyXforms_;
  xforms.emplace_back(new vx2XformLinear(meanXform_()));
  w.push_back(kGaussianMeanWeight);
  return weightedAverageXform(xforms, w, p);
}

vx2XformLinear vx2XformInterpMap::interpolateLinear(vxVector<2> p) const {
  if (keyXforms_.size() == 1) return deref(keyXforms_[0]).linearXform(p);
  if (std::isinf(nearestNeighbourDistance_(0))) return meanXform_();
  std::vector<double> w(keyPoints_.size());
  double largest = 0.0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const double r = nearestNeighbourDistance_(k);
    const double d = keyPoints_[k].distance(p);
    w[k] = d < r ? (r - d) / r : 0.0;
    largest = std::max(largest, w[k]);
  }
  if (largest == 0.0) return meanXform_();
  for (double& v : w) v /= largest;
  return weightedAverageXform(keyXforms_, w, p);
}

vx2XformLinear vx2XformInterpMap::weightedAverageXform(const std::vector<XformHandle>& xforms,
                                                       const std::vector<double>& weights,
                                                       const vxVector<2>& p) {
  double sinX = 0.0, cosX = 0.0, sinY = 0.0, cosY = 0.0;
  double logScaleX = 0.0, logScaleY = 0.0, total = 0.0;
  vxVector<2> trans;
  for (std::size_t k = 0; k < xforms.size(); ++k) {
    const double w = weights[k];
    if (w == 0.0) continue;
    const vx2XformLinear l = deref(xforms[k]).linearXform(p);
    const vxMatrix<2>& m = l.matrix();
    const double xRot = m.xRot().toDouble(), yRot = m.yRot().toDouble();
    sinX += w * std::sin(xRot);
    cosX += w * std::cos(xRot);
    sinY += w * std::sin(yRot);
    cosY += w * std::cos(yRot);
    logScaleX += w * std::log(m.xScale());
    logScaleY += w * std::log(m.yScale());
    trans += l.trans() * w;
    total += w;
  }
  const vxMatrix<2> m(vxRadian(averageAngle(sinX, cosX)), vxRadian(averageAngle(sinY, cosY)),
                      std::exp(logScaleX / total), std::exp(logScaleY / total));
  return vx2XformLinear(m, trans / total);
}

// ---- archive ----

void vx2XformInterpMap::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "xfinterp", 152);
  vx2XformBase::dispatchSerialize(ar);
  std::vector<XformHandle> xforms = keyXforms_;
  std::vector<vxVector<2>> points = keyPoints_;
  unsigned long mode = mode_;
  vfSerializeVector(ar, xforms, 1, "xfinterp", __LINE__,
                    [](vxArchive& a, XformHandle& x) { vxPersistent::serializePointer(a, x); });
  vfSerializeVector(ar, points, 2 * sizeof(double), "xfinterp", __LINE__,
                    [](vxArchive& a, vxVector<2>& q) { a || q; });
  ar || mode;
  if (ar.isLoading()) {
    if (xforms.empty() || xforms.size() != points.size())
      throw vxArchive::BadData("vx2XformInterpMap: " + std::to_string(xforms.size()) +
                               " key transforms at " + std::to_string(points.size()) +
                               " key points");
    for (const XformHandle& x : xforms) {
      if (!x) throw vxArchive::BadData("vx2XformInterpMap: null key transform");
      if (!x->isLinear()) throw vxArchive::BadData("vx2XformInterpMap: non-linear key transform");
    }
    keyXforms_.swap(xforms);
    keyPoints_.swap(points);
    mode_ = static_cast<InterpolationType>(mode);
  }
  setVisited(ar, this);
}
