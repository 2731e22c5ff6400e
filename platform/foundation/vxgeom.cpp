/*
 * Provides the out-of-line members of the plane geometry classes on top of a few local helpers:
 * vertex bounds, point-list mapping, the shoelace area, and an SVD-based image of an ellipse under
 * an affine map. vxRect keeps an empty flag apart from origin and size, so empty operands are
 * handled before any arithmetic. vxGenRect and vxAffineRectangle map their origin as a point and
 * their sides as vectors; the vxAffineRectangle setters and its load path call mutating_() before
 * replacing g_. Ellipse and arc mapping share mapEllipse, so an arc's start and span follow the
 * same parameter change as its ellipse. The archive operators save the current values and rebuild
 * the object only when loading.
 */
#include "foundation/vxgeom.h"

#include <Eigen/Dense>
#include <cmath>
#include <ostream>

namespace {

// For n = 0 this returns the empty rectangle. Otherwise it gives the min/max box of the points.
vxRect boundsOf(const vxVector<2>* p, std::size_t n) {
  if (n == 0) return vxRect();
  double x0 = p[0].x(), x1 = x0, y0 = p[0].y(), y1 = y0;
  for (std::size_t i = 1; i < n; ++i) {
    x0 = std::min(x0, p[i].x());
    x1 = std::max(x1, p[i].x());
    y0 = std::min(y0, p[i].y());
    y1 = std::max(y1, p[i].y());
  }
  // For widely spread points the difference can overflow to +infinity, which vxRect accepts as a
  // size.
  return vxRect(x0, y0, x1 - x0, y1 - y0);
}

std::vector<vxVector<2>> mapAll(const std::vector<vxVector<2>>& v, const vxXform<2>& x) {
  std::vector<vxVector<2>> out;
  out.reserve(v.size());
  for (const vxVector<2>& p : v) out.push_back(x.mapPoint(p));
  return out;
}

double shoelace(const std::vector<vxVector<2>>& v) {
  if (v.size() < 3) return 0.0;
  double twice = 0.0;
  // j trails i, starting at the last vertex, so the closing edge is included. Example: the square
  // (0,0),(1,0),(1,1),(0,1) gives crosses 0, 0, 1, 1, so twice = 2 and the area is 1.
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) twice += v[j].cross(v[i]);
  return 0.5 * twice;
}

void checkRadius(double r, const char* what) {
  // The negated test rejects NaN as well as negative radii.
  if (!(r >= 0.0)) throw vxExceptionWithString(std::string(what) + ": radius must be >= 0");
}

// The image of an ellipse under an affine map, with the parameter change that carries the
// source's parametric angle t to the image's: s = alpha + t, or s = alpha − t when mirrored.
struct MappedEllipse {
  vxEllipse ellipse;
  double alpha;
  bool mirrored;
};

MappedEllipse mapEllipse(const vxEllipse& e, const vxXform<2>& x) {
  const double c = std::cos(e.rotation().toDouble()), s = std::sin(e.rotation().toDouble());
  const vxMatrix<2>& m = x.matrix();
  Eigen::Matrix2d mm;
  mm << m.element(0, 0), m.element(0, 1), m.element(1, 0), m.element(1, 1);
  Eigen::Matrix2d rd;
  // rd = R(rotation)·diag(r1, r2), so mm·rd carries (cos t, sin t) to the image point's offset
  // from the mapped centre.
  rd << c * e.r1(), -s * e.r2(), s * e.r1(), c * e.r2();
  // A = U·Σ·Vᵀ maps the unit circle's (cos t, sin t) onto the image ellipse about its centre.
  Eigen::JacobiSVD<Eigen::Matrix2d> svd(mm * rd, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix2d& u = svd.matrixU();
  // Eigen returns the singular values in decreasing order, so the result's r1 >= r2.
  const Eigen::Vector2d& sigma = svd.singularValues();
  // atan2 gives [−π, π]; the rotation lies in (−π, π].
  double phi = std::atan2(u(1, 0), u(0, 0));
  // atan2 can return exactly −π, for example when u(1,0) is −0 and u(0,0) < 0; it is moved to π.
  if (phi <= -kVxPi) phi += kVxTwoPi;
  // U = R(phi)·D with D = diag(1, det U); the new parameter vector is D·Vᵀ·(cos t, sin t).
  Eigen::Matrix2d w = svd.matrixV().transpose();
  // If U is a reflection, then U = R(phi)·D. Because D and Σ are diagonal they commute, so A =
  // R(phi)·Σ·(D·Vᵀ), and flipping row 1 forms D·Vᵀ.
  if (u.determinant() < 0) w.row(1) *= -1.0;
  // w is orthogonal. As a rotation by alpha it sends t to alpha + t; as a reflection [[cos a, sin
  // a],[sin a, −cos a]] it sends t to a − t, which the mirrored flag records.
  MappedEllipse out{vxEllipse(x.mapPoint(e.center()), sigma(0), sigma(1), vxRadian(phi)),
                    std::atan2(w(1, 0), w(0, 0)), w.determinant() < 0};
  return out;
}

}  // namespace

// ---- vxRect ----

vxRect::vxRect(const vxVector<2>& origin, const vxVector<2>& size)
    : origin_(origin), size_(size), empty_(false) {
  // A NaN size fails the >= 0 test, while an infinite size is accepted.
  if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()))
    throw vxExceptionWithString("vxRect: the origin must be finite");
  if (!(size.x() >= 0.0) || !(size.y() >= 0.0))
    throw vxExceptionWithString("vxRect: width and height must be >= 0");
}

bool vxRect::contains(const vxVector<2>& p) const {
  // An empty rectangle contains nothing. Since lr() may be +infinity, any point beyond a finite
  // origin is then inside.
  return !empty_ && p.x() >= origin_.x() && p.y() >= origin_.y() && p.x() <= lr().x() &&
         p.y() <= lr().y();
}

vxRect vxRect::operator&(const vxRect& r) const {
  if (empty_ || r.empty_) return vxRect();
  const vxVector<2> a = lr(), b = r.lr();
  const double x0 = std::max(origin_.x(), r.origin_.x()), y0 = std::max(origin_.y(), r.origin_.y());
  const double x1 = std::min(a.x(), b.x()), y1 = std::min(a.y(), b.y());
  // The strict < lets rectangles that only touch through: x ranges [0,1] and [1,2] give x0 = x1 =
  // 1, a width of 0.
  if (x1 < x0 || y1 < y0) return vxRect();
  return vxRect(x0, y0, x1 - x0, y1 - y0);
}

vxRect vxRect::enclose(const vxRect& r) const {
  if (empty_) return r;
  if (r.empty_) return *this;
  // Both defining corners of each operand are enough to bound the union.
  const vxVector<2> pts[4] = {ul(), lr(), r.ul(), r.lr()};
  return boundsOf(pts, 4);
}

vxGenRect vxRect::map(const vxXform<2>& x) const {
  // The sides go through mapVector, so they are not translated. An empty rectangle uses its zero
  // origin and size.
  return vxGenRect(x.mapPoint(origin_), x.mapVector(vxVector<2>(size_.x(), 0.0)),
                   x.mapVector(vxVector<2>(0.0, size_.y())));
}

bool vxRect::operator==(const vxRect& o) const {
  return empty_ == o.empty_ && origin_ == o.origin_ && size_ == o.size_;
}

std::ostream& operator<<(std::ostream& os, const vxRect& r) {
  if (r.isEmpty()) return os << "(empty)";
  return os << "(" << r.origin() << ", " << r.width() << " x " << r.height() << ")";
}

// ---- vxGenRect / vxAffineRectangle ----

std::array<vxVector<2>, 4> vxGenRect::corners() const {
  return {origin_, origin_ + xSide_, origin_ + xSide_ + ySide_, origin_ + ySide_};
}

vxXform<2> vxGenRect::toXform() const {
  // The matrix columns are the side vectors and the translation is the origin.
  return vxXform<2>(vxMatrix<2>(xSide_.x(), ySide_.x(), xSide_.y(), ySide_.y()), origin_);
}

vxGenRect vxGenRect::map(const vxXform<2>& x) const {
  return vxGenRect(x.mapPoint(origin_), x.mapVector(xSide_), x.mapVector(ySide_));
}

vxRect vxGenRect::encloseRect() const {
  const std::array<vxVector<2>, 4> c = corners();
  return boundsOf(c.data(), c.size());
}

void vxAffineRectangle::origin(const vxVector<2>& v) {
  // mutating_() is called before each change to g_, here and on the load path of
  // dispatchSerialize.
  mutating_();
  g_ = vxGenRect(v, g_.xSide(), g_.ySide());
}

void vxAffineRectangle::xSide(const vxVector<2>& v) {
  mutating_();
  g_ = vxGenRect(g_.origin(), v, g_.ySide());
}

void vxAffineRectangle::ySide(const vxVector<2>& v) {
  mutating_();
  g_ = vxGenRect(g_.origin(), g_.xSide(), v);
}

void vxAffineRectangle::dispatchSerialize(vxArchive& ar) {
  // An object already written to or read from this archive is skipped.
  if (haveVisited(ar, this)) return;
  ar.version(0, "vxAffineRectangle", 0);
  vxVector<2> o = origin(), xs = xSide(), ys = ySide();
  // One statement serves both directions: the locals hold the current values when saving and
  // receive the stored ones when loading.
  ar || o || xs || ys;
  if (ar.isLoading()) {
    // All six values are checked before g_ is touched, so bad data leaves the object unchanged.
    for (const double v : {o.x(), o.y(), xs.x(), xs.y(), ys.x(), ys.y()})
      if (!std::isfinite(v)) throw vxArchive::BadData("vxAffineRectangle: value not finite");
    mutating_();
    g_ = vxGenRect(o, xs, ys);
  }
  setVisited(ar, this);
}

// This is the factory that sExemplar registers under the name "vxAffineRectangle".
vxPersistent* vxAffineRectangle::make() { return new vxAffineRectangle(); }

const vx_Instantiator vxAffineRectangle::sExemplar("vxAffineRectangle", typeid(vxAffineRectangle),
                                                   &vxAffineRectangle::make);

vxAffineRectangle affRectFromUnitSq(const vxXform<2>& t) {
  // The origin is t(0,0), the translation, and the sides are the images of the unit vectors
  // without translation.
  return vxAffineRectangle(t.trans(), t.mapVector(vxVector<2>(1.0, 0.0)),
                           t.mapVector(vxVector<2>(0.0, 1.0)));
}

// ---- polygons ----

double vxPolygon::area() const { return shoelace(v_); }

vxRect vxPolygon::boundingBox() const { return boundsOf(v_.data(), v_.size()); }

vxPolygon vxPolygon::map(const vxXform<2>& x) const { return vxPolygon(mapAll(v_, x)); }

// The absolute value makes the area independent of vertex order.
double vxPolyline::area() const { return closed_ ? std::abs(shoelace(v_)) : 0.0; }

vxRect vxPolyline::boundingBox() const { return boundsOf(v_.data(), v_.size()); }

vxPolyline vxPolyline::map(const vxXform<2>& x) const { return vxPolyline(mapAll(v_, x), closed_); }

std::vector<vxPolygon> vfClipPolygon(const vxPolygon& subject, const vxPolygon& clip) {
  const double clipArea = clip.area();
  // A clip polygon with fewer than three vertices has area 0 and also yields nothing.
  if (subject.size() < 3 || clipArea == 0.0) return {};
  // Inside is the left of each edge for a positive clip polygon, the right for a negative one.
  const double side = clipArea > 0 ? 1.0 : -1.0;
  const std::vector<vxVector<2>>& c = clip.vertices();
  std::vector<vxVector<2>> out = subject.vertices(), in;
  // Clipping stops early once every vertex has been cut away.
  for (std::size_t e = 0; e < c.size() && !out.empty(); ++e) {
    const vxVector<2> a = c[e], edge = c[(e + 1) % c.size()] - a;
    in.swap(out);
    out.clear();
    // prev starts at the last vertex, so the closing edge of the subject is tested too.
    vxVector<2> prev = in.back();
    double dPrev = side * edge.cross(prev - a);
    for (const vxVector<2>& cur : in) {
      const double dCur = side * edge.cross(cur - a);
      // Only a strict sign change adds a crossing. A vertex exactly on the edge (d = 0) is kept by
      // the next test, and no intersection point is added for it.
      if ((dCur > 0 && dPrev < 0) || (dCur < 0 && dPrev > 0))
        out.push_back(prev + (cur - prev) * (dPrev / (dPrev - dCur)));
      if (dCur >= 0) out.push_back(cur);
      prev = cur;
      dPrev = dCur;
    }
  }
  if (out.size() < 3) return {};
  vxPolygon piece(std::move(out));
  // Pieces that collapse to a segment or a point are dropped.
  if (piece.area() == 0.0) return {};
  return {piece};
}

// ---- conics ----

vxCircle::vxCircle(const vxVector<2>& center, double radius) : center_(center), radius_(radius) {
  checkRadius(radius, "vxCircle");
}

// The circle becomes an ellipse with equal radii, so both share one mapping path.
vxEllipse vxCircle::map(const vxXform<2>& x) const { return vxEllipse(*this).map(x); }

vxRect vxCircle::encloseRect() const {
  return vxRect(center_ - vxVector<2>(radius_, radius_), vxVector<2>(2 * radius_, 2 * radius_));
}

vxEllipse::vxEllipse(const vxVector<2>& center, double r1, double r2, vxRadian rotation)
    : center_(center), r1_(r1), r2_(r2), rotation_(rotation) {
  checkRadius(r1, "vxEllipse");
  checkRadius(r2, "vxEllipse");
}

vxEllipse::vxEllipse(const vxCircle& c)
    : center_(c.center()), r1_(c.radius()), r2_(c.radius()), rotation_(0.0) {}

vxVector<2> vxEllipse::point(vxRadian t) const {
  const double c = std::cos(rotation_.toDouble()), s = std::sin(rotation_.toDouble());
  const double u = r1_ * std::cos(t.toDouble()), v = r2_ * std::sin(t.toDouble());
  return center_ + vxVector<2>(c * u - s * v, s * u + c * v);
}

vxEllipse vxEllipse::map(const vxXform<2>& x) const { return mapEllipse(*this, x).ellipse; }

vxRect vxEllipse::encloseRect() const {
  const double c = std::cos(rotation_.toDouble()), s = std::sin(rotation_.toDouble());
  // These are the exact half extents, because the x and y offsets are each a sinusoid of t.
  const vxVector<2> half(std::hypot(r1_ * c, r2_ * s), std::hypot(r1_ * s, r2_ * c));
  return vxRect(center_ - half, half * 2.0);
}

bool vxEllipse::operator==(const vxEllipse& o) const {
  return center_ == o.center_ && r1_ == o.r1_ && r2_ == o.r2_ &&
         rotation_.toDouble() == o.rotation_.toDouble();
}

bool vxEllipseArc::isFull() const { return std::abs(span_.toDouble()) >= kVxTwoPi; }

vxVector<2> vxEllipseArc::endPoint() const {
  return e_.point(vxRadian(start_.toDouble() + span_.toDouble()));
}

vxEllipseArc vxEllipseArc::map(const vxXform<2>& x) const {
  const MappedEllipse m = mapEllipse(e_, x);
  // This applies mapEllipse's parameter change, s = alpha ± t, to the start angle.
  const double start = m.mirrored ? m.alpha - start_.toDouble() : m.alpha + start_.toDouble();
  const double span = m.mirrored ? -span_.toDouble() : span_.toDouble();
  // std::remainder brings the start into [−π, π]; the span is kept as is, so a full arc stays
  // full.
  return vxEllipseArc(m.ellipse, vxRadian(std::remainder(start, kVxTwoPi)), vxRadian(span));
}

vxRect vxEllipseArc::encloseRect() const {
  if (isFull()) return e_.encloseRect();
  const double t0 = start_.toDouble(), span = span_.toDouble();
  const double c = std::cos(e_.rotation().toDouble()), s = std::sin(e_.rotation().toDouble());
  // x(t) − cx = r1·c·cos t − r2·s·sin t peaks at atan2(−r2·s, r1·c) and half a turn on; y(t)
  // likewise at atan2(r2·c, r1·s).
  const double tx = std::atan2(-e_.r2() * s, e_.r1() * c);
  // y(t) − cy = r1·s·cos t + r2·c·sin t, whose derivative vanishes where tan t = r2·c / (r1·s).
  const double ty = std::atan2(e_.r2() * c, e_.r1() * s);
  const double candidates[4] = {tx, tx + kVxPi, ty, ty + kVxPi};
  vxVector<2> pts[6] = {startPoint(), endPoint()};
  std::size_t n = 2;
  for (double t : candidates) {
    // d is the angle from the start to candidate t measured in the direction of travel, wrapped
    // with vfWrapAngle between 0 and 2π.
    const double d = vfWrapAngle(span >= 0 ? t - t0 : t0 - t, 0.0, kVxTwoPi);
    // pts has room for the two ends plus all four candidates.
    if (d <= std::abs(span)) pts[n++] = e_.point(vxRadian(t));
  }
  return boundsOf(pts, n);
}

// ---- ranges ----

vxRange vxRange::enclose(const vxRange& r) const {
  if (isEmpty()) return r;
  if (r.isEmpty()) return *this;
  return vxRange(std::min(low_, r.low_), std::max(high_, r.high_));
}

// ---- archive forms ----

vxArchive& operator||(vxArchive& ar, vxPelRect& r) {
  // Copies are taken for saving; when loading, the rectangle is rebuilt from what was read.
  long x = r.x(), y = r.y(), w = r.width(), h = r.height();
  ar || x || y || w || h;
  if (ar.isLoading()) r = vxPelRect(x, y, w, h);
  return ar;
}

vxArchive& operator||(vxArchive& ar, vxRect& r) {
  double x = r.origin().x(), y = r.origin().y(), w = r.width(), h = r.height();
  // The empty rectangle is encoded by negative sizes, since a real rectangle never has them.
  if (r.isEmpty()) w = h = -1.0;
  ar || x || y || w || h;
  if (ar.isLoading()) {
    // Infinite sizes pass, because vxRect allows +infinity. A size of −infinity is negative and
    // reads back as empty.
    if (!std::isfinite(x) || !std::isfinite(y) || std::isnan(w) || std::isnan(h))
      throw vxArchive::BadData("vxRect: NaN or a non-finite origin in archive");
    r = (w < 0 || h < 0) ? vxRect() : vxRect(x, y, w, h);
  }
  return ar;
}
