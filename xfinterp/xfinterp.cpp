#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <typeinfo>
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

// Inverse-distance weights are capped at 1 / kNearDistance.
constexpr double kNearDistance = 0.2;
// Weight of the plain mean in the Gaussian blend.
constexpr double kGaussianMeanWeight = 1e-10;

const vx2XformBase& deref(const XformHandle& h) {
  if (!h) throw vxBadPointer("vx2XformInterpMap: null key transform");
  return *h;
}

bool isFinite(const vxVector<2>& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// The direction of the weighted unit-vector sum (s, q) = (Σ w sin a, Σ w cos a); 0 when both
// sums cancel.
double averageAngle(double s, double q) {
  if (s == 0.0 && q == 0.0) return 0.0;
  return std::atan2(s, q);
}

// What the weighted average takes of one linear transform: sines and cosines of its column
// angles, logarithms of its column scales, and its translation.
struct Terms {
  double sinX, cosX, sinY, cosY, logScaleX, logScaleY;
  vxVector<2> trans;
};

Terms termsOf(const vx2XformLinear& l) {
  const vxMatrix<2>& m = l.matrix();
  const double xRot = m.xRot().toDouble(), yRot = m.yRot().toDouble();
  return {std::sin(xRot),       std::cos(xRot),       std::sin(yRot), std::cos(yRot),
          std::log(m.xScale()), std::log(m.yScale()), l.trans()};
}

// Weighted sums of Terms: angles are averaged as weighted unit vectors, scales geometrically
// (through their logarithms) and translations arithmetically.
struct Sums {
  double sinX = 0.0, cosX = 0.0, sinY = 0.0, cosY = 0.0;
  double logScaleX = 0.0, logScaleY = 0.0, total = 0.0;
  vxVector<2> trans;

  void add(double w, const Terms& t) {
    sinX += w * t.sinX;
    cosX += w * t.cosX;
    sinY += w * t.sinY;
    cosY += w * t.cosY;
    logScaleX += w * t.logScaleX;
    logScaleY += w * t.logScaleY;
    trans += t.trans * w;
    total += w;
  }

  vx2XformLinear result() const {
    const vxMatrix<2> m(vxRadian(averageAngle(sinX, cosX)), vxRadian(averageAngle(sinY, cosY)),
                        std::exp(logScaleX / total), std::exp(logScaleY / total));
    return vx2XformLinear(m, trans / total);
  }
};

// The points sorted into places: equal points (by ==) share one place. Returns the places in
// lexicographic order and sets placeOf[i] to the place of points[i].
std::vector<vxVector<2>> placesOf(const std::vector<vxVector<2>>& points,
                                  std::vector<std::size_t>& placeOf) {
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&points](std::size_t a, std::size_t b) {
    const vxVector<2>&pa = points[a], &pb = points[b];
    return pa.x() < pb.x() || (pa.x() == pb.x() && pa.y() < pb.y());
  });
  std::vector<vxVector<2>> places;
  placeOf.assign(points.size(), 0);
  for (const std::size_t i : order) {
    if (places.empty() || places.back() != points[i]) places.push_back(points[i]);
    placeOf[i] = places.size() - 1;
  }
  return places;
}

// A k-d tree over distinct places (Bentley 1975) answering, for each place, the distance to the
// nearest other place. Each node splits its range at the median of one axis, alternating x and
// y; a search skips the far side of a split when the query's gap to the splitting line is
// already no less than the best distance found. The gap never exceeds the computed distance
// (hypot(a, b) >= |a| in floating point too), so the minimum found is exactly that of comparing
// every pair.
class PlaceTree {
 public:
  explicit PlaceTree(const std::vector<vxVector<2>>& places)
      : places_(places), index_(places.size()) {
    std::iota(index_.begin(), index_.end(), std::size_t{0});
    build(0, index_.size(), 0);
  }

  // Distance from place j to the nearest other place; infinity when there is none.
  double nearestOther(std::size_t j) const {
    double best = std::numeric_limits<double>::infinity();
    search(0, index_.size(), 0, j, best);
    return best;
  }

 private:
  void build(std::size_t lo, std::size_t hi, int axis) {
    if (hi - lo <= 1) return;
    const std::size_t mid = lo + (hi - lo) / 2;
    std::nth_element(
        index_.begin() + lo, index_.begin() + mid, index_.begin() + hi,
        [this, axis](std::size_t a, std::size_t b) { return places_[a][axis] < places_[b][axis]; });
    build(lo, mid, 1 - axis);
    build(mid + 1, hi, 1 - axis);
  }

  void search(std::size_t lo, std::size_t hi, int axis, std::size_t j, double& best) const {
    if (lo >= hi) return;
    const std::size_t mid = lo + (hi - lo) / 2;
    const vxVector<2>& split = places_[index_[mid]];
    const vxVector<2>& q = places_[j];
    if (index_[mid] != j) best = std::min(best, split.distance(q));
    const double gap = q[axis] - split[axis];
    if (gap < 0) {
      search(lo, mid, 1 - axis, j, best);
      if (-gap < best) search(mid + 1, hi, 1 - axis, j, best);
    } else {
      search(mid + 1, hi, 1 - axis, j, best);
      if (gap < best) search(lo, mid, 1 - axis, j, best);
    }
  }

  const std::vector<vxVector<2>>& places_;
  std::vector<std::size_t> index_;
};

// For each point, the distance to the nearest point at another place; infinity when every
// point lies at its place.
std::vector<double> nearestOtherDistances(const std::vector<vxVector<2>>& points) {
  std::vector<std::size_t> placeOf;
  const std::vector<vxVector<2>> places = placesOf(points, placeOf);
  const PlaceTree tree(places);
  std::vector<double> nearestOfPlace(places.size());
  for (std::size_t j = 0; j < places.size(); ++j) nearestOfPlace[j] = tree.nearestOther(j);
  std::vector<double> out(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) out[i] = nearestOfPlace[placeOf[i]];
  return out;
}

}  // namespace

// Per key, in key order: the distance from its key point to the nearest key point at another
// place (infinity when there is none); its Terms when they hold at every query point (the key is
// a plain vx2XformLinear, whose linearXform is itself), else nothing. The sums of the plain mean
// when every key's terms are fixed.
struct vx2XformInterpMap::Derived {
  std::vector<double> nearest;
  std::vector<Terms> terms;
  std::vector<char> fixed;
  bool meanFixed = false;
  Sums meanSums;

  // Terms of key k at p: the fixed ones, or those of its linearXform at p.
  Terms termsAt(const std::vector<XformHandle>& keys, std::size_t k, const vxVector<2>& p) const {
    return fixed[k] ? terms[k] : termsOf(deref(keys[k]).linearXform(p));
  }

  // Fills terms, fixed and the mean from the key transforms.
  void deriveTerms(const std::vector<XformHandle>& keys) {
    terms.assign(keys.size(), Terms{});
    fixed.assign(keys.size(), 0);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const vx2XformBase& x = deref(keys[k]);
      if (typeid(x) != typeid(vx2XformLinear)) continue;
      terms[k] = termsOf(static_cast<const vx2XformLinear&>(x));
      fixed[k] = 1;
    }
    meanFixed = std::all_of(fixed.begin(), fixed.end(), [](char f) { return f != 0; });
    meanSums = Sums();
    if (!meanFixed) return;
    const double w = 1.0 / static_cast<double>(keys.size());
    for (const Terms& t : terms) meanSums.add(w, t);
  }
};

// ---- construction ----

vx2XformInterpMap::vx2XformInterpMap()
    : keyXforms_{XformHandle(new vx2XformLinear())}, keyPoints_{vxVector<2>()} {
  derive_();
}

vx2XformInterpMap::vx2XformInterpMap(const vx2XformBase& xform, const vxVector<2>& point) {
  if (!xform.isLinear()) throw NotImplemented();
  if (!isFinite(point)) throw BadParams();
  keyXforms_.push_back(xform.clone());
  keyPoints_.push_back(point);
  derive_();
}

vx2XformInterpMap::vx2XformInterpMap(const std::vector<XformHandle>& xforms,
                                     const std::vector<vxVector<2>>& points) {
  if (xforms.size() != points.size() || xforms.empty()) throw BadParams();
  if (!std::all_of(points.begin(), points.end(), isFinite)) throw BadParams();
  std::vector<std::size_t> placeOf;
  if (placesOf(points, placeOf).size() != points.size()) throw BadParams();
  for (const XformHandle& x : xforms) {
    if (!deref(x).isLinear()) throw NotImplemented();
  }
  keyXforms_ = xforms;
  keyPoints_ = points;
  derive_();
}

void vx2XformInterpMap::addKeyXform(const vx2XformBase& xform, vxVector<2> point) {
  if (!xform.isLinear()) throw NotImplemented();
  if (!isFinite(point)) throw BadParams();
  XformHandle copy = xform.clone();
  // The new key's nearest neighbour, and the keys it is nearer to than their own: O(N), where
  // deriving from scratch would take O(N log N).
  auto next = std::make_shared<Derived>(*derived_);
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < keyPoints_.size(); ++k) {
    if (keyPoints_[k] == point) continue;
    const double d = point.distance(keyPoints_[k]);
    nearest = std::min(nearest, d);
    next->nearest[k] = std::min(next->nearest[k], d);
  }
  next->nearest.push_back(nearest);
  std::vector<XformHandle> xforms = keyXforms_;
  xforms.push_back(copy);
  next->deriveTerms(xforms);
  keyPoints_.reserve(keyPoints_.size() + 1);
  keyXforms_.swap(xforms);
  keyPoints_.push_back(point);
  derived_ = std::move(next);
}

void vx2XformInterpMap::derive_() {
  auto derived = std::make_shared<Derived>();
  derived->nearest = nearestOtherDistances(keyPoints_);
  derived->deriveTerms(keyXforms_);
  derived_ = std::move(derived);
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
    if (!isFinite(inverse->keyPoints_[k])) throw BadParams();
  }
  inverse->derive_();
  return vxPtrHandle<vx2XformBase>(inverse);
}

vxPtrHandle<vx2XformBase> vx2XformInterpMap::clone() const {
  return vxPtrHandle<vx2XformBase>(new vx2XformInterpMap(*this));
}

// ---- interpolation ----

vx2XformLinear vx2XformInterpMap::meanXform_() const {
  if (derived_->meanFixed) return derived_->meanSums.result();
  const std::size_t n = keyXforms_.size();
  return weightedAverageXform(std::vector<double>(n, 1.0 / static_cast<double>(n)), vxVector<2>());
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
  return weightedAverageXform(w, p);
}

vx2XformLinear vx2XformInterpMap::interpolateGaussian(vxVector<2> p) const {
  if (keyXforms_.size() == 1) return deref(keyXforms_[0]).linearXform(p);
  const std::vector<double>& nearest = derived_->nearest;
  if (std::isinf(nearest[0])) return meanXform_();
  const double rootTwoPi = std::sqrt(2.0 * kVxPi);
  std::vector<double> w(keyPoints_.size());
  for (std::size_t k = 0; k < w.size(); ++k) {
    const double sigma = 0.25 * nearest[k];
    const double d = keyPoints_[k].distance(p);
    w[k] = std::exp(-d * d / (2.0 * sigma * sigma)) / (sigma * rootTwoPi);
  }
  return weightedAverageXform(w, p, kGaussianMeanWeight);
}

vx2XformLinear vx2XformInterpMap::interpolateLinear(vxVector<2> p) const {
  if (keyXforms_.size() == 1) return deref(keyXforms_[0]).linearXform(p);
  const std::vector<double>& nearest = derived_->nearest;
  if (std::isinf(nearest[0])) return meanXform_();
  std::vector<double> w(keyPoints_.size());
  double largest = 0.0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const double r = nearest[k];
    const double d = keyPoints_[k].distance(p);
    w[k] = d < r ? (r - d) / r : 0.0;
    largest = std::max(largest, w[k]);
  }
  if (largest == 0.0) return meanXform_();
  for (double& v : w) v /= largest;
  return weightedAverageXform(w, p);
}

vx2XformLinear vx2XformInterpMap::weightedAverageXform(const std::vector<double>& weights,
                                                       const vxVector<2>& p,
                                                       double meanWeight) const {
  Sums sums;
  for (std::size_t k = 0; k < keyXforms_.size(); ++k) {
    // A key of weight 0 takes no part: a singular key far away must not zero the result.
    if (weights[k] == 0.0) continue;
    sums.add(weights[k], derived_->termsAt(keyXforms_, k, p));
  }
  if (meanWeight != 0.0) sums.add(meanWeight, termsOf(meanXform_()));
  return sums.result();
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
    if (!std::all_of(points.begin(), points.end(), isFinite))
      throw vxArchive::BadData("vx2XformInterpMap: a key point is not finite");
    vx2XformInterpMap read;
    read.keyXforms_.swap(xforms);
    read.keyPoints_.swap(points);
    read.derive_();
    keyXforms_.swap(read.keyXforms_);
    keyPoints_.swap(read.keyPoints_);
    derived_.swap(read.derived_);
    mode_ = static_cast<InterpolationType>(mode);
  }
  setVisited(ar, this);
}
