#include "display/vxwireframe.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "foundation/vxcvmat.h"

namespace {

constexpr double kHalfPi = 0.5 * kVxPi;
// Spans may exceed 2π by rounding only.
constexpr double kMaxSpan = kVxTwoPi + 1e-9;
constexpr std::size_t kMaxSamples = std::size_t(1) << 24;
// Subdivision depth of the non-linear map: at most 2^16 pieces per initial piece.
constexpr int kMaxMapDepth = 16;

bool allFinite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// End points closer than 1e-6 relative to their coordinates (absolute below 1) are one point.
bool joins(const vxVector<2>& a, const vxVector<2>& b) {
  const double scale =
      std::max({1.0, std::abs(a.x()), std::abs(a.y()), std::abs(b.x()), std::abs(b.y())});
  const double tol = 1e-6 * scale;
  return std::abs(a.x() - b.x()) <= tol && std::abs(a.y() - b.y()) <= tol;
}

// |d/dt| of the ellipse point at parametric angle t.
double ellipseSpeed(double r1, double r2, double t) {
  return std::hypot(r1 * std::sin(t), r2 * std::cos(t));
}

// Five-point Gauss–Legendre rule for the ellipse speed over [a, b].
double gauss5(double r1, double r2, double a, double b) {
  static constexpr double kX[3] = {0.0, 0.5384693101056831, 0.9061798459386640};
  static constexpr double kW[3] = {0.5688888888888889, 0.4786286704993665, 0.2369268850561891};
  const double m = 0.5 * (a + b), h = 0.5 * (b - a);
  double sum = kW[0] * ellipseSpeed(r1, r2, m);
  for (int i = 1; i < 3; ++i)
    sum += kW[i] * (ellipseSpeed(r1, r2, m - h * kX[i]) + ellipseSpeed(r1, r2, m + h * kX[i]));
  return sum * h;
}

// Adaptive bisection of gauss5 until the halves agree with the whole within tol. A non-finite
// estimate stops the recursion, and so does an exhausted `budget` of bisections: an ellipse so
// flat that the tolerance cannot be met would otherwise bisect exponentially often.
double adaptiveGauss(double r1, double r2, double a, double b, double whole, double tol, int depth,
                     int& budget) {
  const double m = 0.5 * (a + b);
  const double left = gauss5(r1, r2, a, m), right = gauss5(r1, r2, m, b);
  if (depth <= 0 || budget <= 0 || !(std::abs(left + right - whole) > tol)) return left + right;
  --budget;
  return adaptiveGauss(r1, r2, a, m, left, 0.5 * tol, depth - 1, budget) +
         adaptiveGauss(r1, r2, m, b, right, 0.5 * tol, depth - 1, budget);
}

// Arc length of the ellipse with radii r1, r2 between parametric angles a <= b. The speed can
// only have kinks at multiples of π/2, so the range is split there.
double ellipseLength(double r1, double r2, double a, double b) {
  const double tolPerRadian = 1e-13 * std::max(r1, r2);
  double sum = 0.0;
  double lo = a;
  while (lo < b) {
    double hi = (std::floor(lo / kHalfPi) + 1.0) * kHalfPi;
    if (hi <= lo) hi += kHalfPi;  // lo was a multiple of π/2 but divided a little short
    if (!(hi > lo)) hi = b;       // lo too large for π/2 to move it
    hi = std::min(hi, b);
    // Up to 64 bisections per quarter turn, fewer for a shorter piece (sampling measures many
    // short pieces).
    int budget = std::max(4, static_cast<int>(64.0 * (hi - lo) / kHalfPi));
    sum +=
        adaptiveGauss(r1, r2, lo, hi, gauss5(r1, r2, lo, hi), tolPerRadian * (hi - lo), 48, budget);
    lo = hi;
  }
  return sum;
}

bool isElliptical(const vxWireframeSegment& s) {
  return s.kind() == vxWireframeSegment::eArc && s.arc().ellipse().r1() != s.arc().ellipse().r2();
}

// d point / d f: the velocity along the direction of travel.
vxVector<2> velocity(const vxWireframeSegment& s, double f) {
  if (s.kind() == vxWireframeSegment::eLine) return s.endPoint() - s.startPoint();
  const vxEllipse& e = s.arc().ellipse();
  const double span = s.arc().span().toDouble();
  const double t = s.arc().start().toDouble() + f * span;
  const double c = std::cos(e.rotation().toDouble()), si = std::sin(e.rotation().toDouble());
  const double u = -e.r1() * std::sin(t), v = e.r2() * std::cos(t);
  return vxVector<2>(c * u - si * v, si * u + c * v) * span;
}

vxWireframeSample sampleAt(const vxWireframeSegment& s, double f) {
  vxVector<2> tangent = velocity(s, f).unit();
  if (tangent == vxVector<2>()) {
    // A tip of a flat ellipse: the direction of travel is that of a short chord.
    constexpr double kStep = 1e-6;
    tangent = f + kStep <= 1.0 ? (s.point(f + kStep) - s.point(f)).unit()
                               : (s.point(f) - s.point(f - kStep)).unit();
  }
  return {s.point(f), tangent.perp(), tangent};
}

// Distance from p to the segment ab.
double distanceToSegment(const vxVector<2>& p, const vxVector<2>& a, const vxVector<2>& b) {
  const vxVector<2> ab = b - a;
  const double l2 = ab.len2();
  const double f = l2 > 0 ? std::clamp((p - a).dot(ab) / l2, 0.0, 1.0) : 0.0;
  return p.distance(a + ab * f);
}

// Appends the mapped points that end the pieces of [f0, f1] of s under x, not p0 itself. p0,
// pm and p1 are the images of the points at f0, the middle and f1.
void flattenPiece(const vx2XformBase& x, const vxWireframeSegment& s, double f0, double f1,
                  const vxVector<2>& p0, const vxVector<2>& pm, const vxVector<2>& p1,
                  double tolerance, int depth, std::vector<vxVector<2>>& out) {
  const double fm = 0.5 * (f0 + f1);
  const vxVector<2> q1 = x.mapPoint(s.point(0.5 * (f0 + fm)));
  const vxVector<2> q3 = x.mapPoint(s.point(0.5 * (fm + f1)));
  const double err = std::max({distanceToSegment(q1, p0, p1), distanceToSegment(pm, p0, p1),
                               distanceToSegment(q3, p0, p1)});
  if (depth <= 0 || !(err > tolerance)) {
    out.push_back(p1);
    return;
  }
  flattenPiece(x, s, f0, fm, p0, q1, pm, tolerance, depth - 1, out);
  flattenPiece(x, s, fm, f1, pm, q3, p1, tolerance, depth - 1, out);
}

}  // namespace

// ---- vxWireframeSegment ----

vxVector<2> vxWireframeSegment::startPoint() const {
  return kind_ == eLine ? start_ : arc_.startPoint();
}

vxVector<2> vxWireframeSegment::endPoint() const { return kind_ == eLine ? end_ : arc_.endPoint(); }

vxVector<2> vxWireframeSegment::point(double f) const {
  if (kind_ == eLine) return start_ * (1.0 - f) + end_ * f;
  return arc_.ellipse().point(vxRadian(arc_.start().toDouble() + f * arc_.span().toDouble()));
}

double vxWireframeSegment::length() const {
  if (kind_ == eLine) return start_.distance(end_);
  const vxEllipse& e = arc_.ellipse();
  const double span = std::abs(arc_.span().toDouble());
  if (e.r1() == e.r2()) return e.r1() * span;
  const double t0 = arc_.start().toDouble();
  const double a = arc_.span().toDouble() >= 0 ? t0 : t0 - span;
  return ellipseLength(e.r1(), e.r2(), a, a + span);
}

vxRect vxWireframeSegment::boundingBox() const {
  if (kind_ == eArc) return arc_.encloseRect();
  return vxRect(std::min(start_.x(), end_.x()), std::min(start_.y(), end_.y()),
                std::abs(end_.x() - start_.x()), std::abs(end_.y() - start_.y()));
}

vxWireframeSegment vxWireframeSegment::map(const vxXform<2>& x) const {
  if (kind_ == eLine) return vxWireframeSegment(x.mapPoint(start_), x.mapPoint(end_));
  if (x.matrix() == vxMatrix<2>()) {
    const vxEllipse& e = arc_.ellipse();
    return vxWireframeSegment(
        vxEllipseArc(vxEllipse(e.center() + x.trans(), e.r1(), e.r2(), e.rotation()), arc_.start(),
                     arc_.span()));
  }
  return vxWireframeSegment(arc_.map(x));
}

void vxWireframeSegment::appendSamples(std::size_t count, double phase,
                                       std::vector<vxWireframeSample>& out) const {
  const double total = length();
  if (count == 0 || !(total > 0)) return;
  if (!isElliptical(*this)) {
    // Arc length is proportional to f along lines and circular arcs.
    for (std::size_t k = 0; k < count; ++k)
      out.push_back(sampleAt(*this, (double(k) + phase) / double(count)));
    return;
  }
  // Elliptical arc: u = |t − start| from 0 to |span|; each sample solves length(uPrev, u) = need
  // by Newton's method on the speed, kept inside a shrinking bracket by bisection.
  const vxEllipse& e = arc_.ellipse();
  const double r1 = e.r1(), r2 = e.r2();
  const double t0 = arc_.start().toDouble(), sign = arc_.span().toDouble() >= 0 ? 1.0 : -1.0;
  const double uEnd = std::abs(arc_.span().toDouble());
  const auto lengthBetween = [&](double ua, double ub) {
    const double a = sign > 0 ? t0 + ua : t0 - ub;
    return ellipseLength(r1, r2, a, a + (ub - ua));
  };
  const double step = total / double(count);
  // Newton needs a few length evaluations per sample; an ellipse so flat that it needs many more
  // gets its remaining samples spread evenly in the parameter instead.
  std::size_t evaluations = 4 * count + 64;
  double uPrev = 0.0, sPrev = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    if (evaluations == 0) {
      out.push_back(sampleAt(*this, std::max(uPrev / uEnd, (double(k) + phase) / double(count))));
      continue;
    }
    const double need = (double(k) + phase) * step - sPrev;
    double lo = uPrev, hi = uEnd, u = uPrev;
    double got = 0.0;
    if (need > 0) {
      const double speed0 = ellipseSpeed(r1, r2, t0 + sign * uPrev);
      u = speed0 > 0 ? uPrev + need / speed0 : 0.5 * (lo + hi);
      if (!(u > lo && u < hi)) u = 0.5 * (lo + hi);
      for (int it = 0; it < 100 && evaluations > 0; ++it, --evaluations) {
        got = lengthBetween(uPrev, u);
        const double g = got - need;
        if (std::abs(g) <= 1e-13 * total) break;
        (g < 0 ? lo : hi) = u;
        if (hi - lo <= 1e-15 * uEnd) break;
        const double speed = ellipseSpeed(r1, r2, t0 + sign * u);
        double next = speed > 0 ? u - g / speed : 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        u = next;
      }
    }
    out.push_back(sampleAt(*this, u / uEnd));
    uPrev = u;
    sPrev += got;
  }
}

bool vxWireframeSegment::operator==(const vxWireframeSegment& o) const {
  if (kind_ != o.kind_) return false;
  if (kind_ == eLine) return start_ == o.start_ && end_ == o.end_;
  return arc_.ellipse() == o.arc_.ellipse() &&
         arc_.start().toDouble() == o.arc_.start().toDouble() &&
         arc_.span().toDouble() == o.arc_.span().toDouble();
}

// ---- vx2Wireframe ----

template <class E>
void vx2Wireframe::validate(const std::vector<vxWireframeSegment>& segments, bool closed) {
  if (closed && segments.empty()) throw E("vx2Wireframe: a closed wireframe needs a segment");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const vxWireframeSegment& s = segments[i];
    const std::string where = "vx2Wireframe: segment " + std::to_string(i);
    if (s.kind() == vxWireframeSegment::eLine) {
      const vxVector<2> a = s.startPoint(), b = s.endPoint();
      if (!allFinite({a.x(), a.y(), b.x(), b.y()})) throw E(where + " has a non-finite end point");
    } else {
      const vxEllipseArc& arc = s.arc();
      const vxEllipse& e = arc.ellipse();
      if (!allFinite({e.center().x(), e.center().y(), e.r1(), e.r2(), e.rotation().toDouble(),
                      arc.start().toDouble(), arc.span().toDouble()}))
        throw E(where + " has a non-finite arc parameter");
      if (std::abs(arc.span().toDouble()) > kMaxSpan) throw E(where + " spans more than 2 pi");
    }
    if (i > 0 && !joins(segments[i - 1].endPoint(), s.startPoint()))
      throw E(where + " does not start where the previous segment ends");
  }
  if (closed && !joins(segments.back().endPoint(), segments.front().startPoint()))
    throw E("vx2Wireframe: a closed wireframe must end where it starts");
}

vx2Wireframe::vx2Wireframe(std::vector<vxWireframeSegment> segments, bool closed)
    : segments_(std::move(segments)), closed_(closed) {
  validate<vxExceptionWithString>(segments_, closed_);
}

vx2Wireframe vx2Wireframe::polygon(const std::vector<vxVector<2>>& points, bool closed) {
  std::vector<vxVector<2>> distinct;
  distinct.reserve(points.size());
  for (const vxVector<2>& p : points) {
    if (!allFinite({p.x(), p.y()}))
      throw vxExceptionWithString("vx2Wireframe::polygon: a point is not finite");
    if (distinct.empty() || distinct.back() != p) distinct.push_back(p);
  }
  if (closed && distinct.size() > 1 && distinct.back() == distinct.front()) distinct.pop_back();
  if (distinct.size() < 2)
    throw vxExceptionWithString("vx2Wireframe::polygon: needs at least two distinct points");
  std::vector<vxWireframeSegment> segments;
  segments.reserve(distinct.size());
  for (std::size_t i = 0; i + 1 < distinct.size(); ++i)
    segments.emplace_back(distinct[i], distinct[i + 1]);
  if (closed) segments.emplace_back(distinct.back(), distinct.front());
  return vx2Wireframe(std::move(segments), closed);
}

vx2Wireframe vx2Wireframe::rect(const vxRect& r) {
  if (r.isEmpty()) throw vxExceptionWithString("vx2Wireframe::rect: the rectangle is empty");
  return polygon({r.ul(), r.ur(), r.lr(), r.ll()}, true);
}

vx2Wireframe vx2Wireframe::circle(const vxCircle& c) { return ellipse(vxEllipse(c)); }

vx2Wireframe vx2Wireframe::ellipse(const vxEllipse& e) {
  return arc(vxEllipseArc(e, vxRadian(0.0), vxRadian(kVxTwoPi)));
}

vx2Wireframe vx2Wireframe::arc(const vxEllipseArc& a) {
  if (std::abs(a.span().toDouble()) > kMaxSpan)
    throw vxExceptionWithString("vx2Wireframe::arc: the span exceeds 2 pi");
  return vx2Wireframe({vxWireframeSegment(a)}, a.isFull());
}

vx2Wireframe vx2Wireframe::map(const vxXform<2>& x) const {
  std::vector<vxWireframeSegment> mapped;
  mapped.reserve(segments_.size());
  for (const vxWireframeSegment& s : segments_) mapped.push_back(s.map(x));
  return vx2Wireframe(std::move(mapped), closed_);
}

vx2Wireframe vx2Wireframe::map(const vx2XformBase& x, double tolerance) const {
  if (!(tolerance > 0))
    throw vxExceptionWithString("vx2Wireframe::map: the tolerance must be positive");
  if (x.isLinear()) return map(static_cast<const vxXform<2>&>(x.linearXform(vxVector<2>())));
  if (segments_.empty()) return vx2Wireframe();
  // Up to 2^kMaxMapDepth points per piece of every segment: a long shape may need much memory.
  return vfTranslateForeignErrors("vx2Wireframe::map", [&] { return flattened_(x, tolerance); });
}

vx2Wireframe vx2Wireframe::flattened_(const vx2XformBase& x, double tolerance) const {
  // One chain of mapped points; each segment continues from the image of the previous end.
  std::vector<vxVector<2>> points{x.mapPoint(segments_.front().startPoint())};
  for (const vxWireframeSegment& s : segments_) {
    // Start from pieces of at most π/4 of an arc, so that the test points see every bend.
    const int pieces =
        s.kind() == vxWireframeSegment::eLine
            ? 4
            : std::max(4, int(std::ceil(std::abs(s.arc().span().toDouble()) / (0.5 * kHalfPi))));
    for (int i = 0; i < pieces; ++i) {
      const double f0 = double(i) / pieces, f1 = double(i + 1) / pieces;
      const vxVector<2> p0 = points.back();
      const vxVector<2> p1 = x.mapPoint(i + 1 == pieces ? s.endPoint() : s.point(f1));
      const vxVector<2> pm = x.mapPoint(s.point(0.5 * (f0 + f1)));
      flattenPiece(x, s, f0, f1, p0, pm, p1, tolerance, kMaxMapDepth, points);
    }
  }
  if (closed_) points.back() = points.front();
  std::vector<vxWireframeSegment> lines;
  lines.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) lines.emplace_back(points[i], points[i + 1]);
  return vx2Wireframe(std::move(lines), closed_);
}

vxRect vx2Wireframe::boundingBox() const {
  vxRect box;
  for (const vxWireframeSegment& s : segments_) box = box.enclose(s.boundingBox());
  return box;
}

double vx2Wireframe::length() const {
  double sum = 0.0;
  for (const vxWireframeSegment& s : segments_) sum += s.length();
  return sum;
}

std::vector<vxWireframeSample> vx2Wireframe::sample(double spacing) const {
  if (!(spacing > 0) || !std::isfinite(spacing))
    throw vxExceptionWithString("vx2Wireframe::sample: the spacing must be positive and finite");
  return vfTranslateForeignErrors("vx2Wireframe::sample", [&] { return sampled_(spacing); });
}

std::vector<vxWireframeSample> vx2Wireframe::sampled_(double spacing) const {
  std::vector<double> lengths;
  lengths.reserve(segments_.size());
  double counted = 0.0;
  for (const vxWireframeSegment& s : segments_) {
    lengths.push_back(s.length());
    counted += std::ceil(lengths.back() / spacing);
  }
  if (!(counted < double(kMaxSamples)))
    throw vxExceptionWithString("vx2Wireframe::sample: the spacing is too small for the shape");
  std::vector<vxWireframeSample> out;
  out.reserve(std::size_t(counted) + 1);
  std::size_t last = segments_.size();
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (!(lengths[i] > 0)) continue;
    segments_[i].appendSamples(std::size_t(std::ceil(lengths[i] / spacing)), 0.0, out);
    last = i;
  }
  if (!closed_ && last < segments_.size()) out.push_back(sampleAt(segments_[last], 1.0));
  return out;
}

// ---- archive form ----

vxArchive& operator||(vxArchive& ar, vx2Wireframe& w) {
  ar.version(0, "vxwireframe", __LINE__);
  bool closed = w.closed_;
  unsigned long count = w.segments_.size();
  ar || closed || count;
  if (ar.isStoring()) {
    for (const vxWireframeSegment& s : w.segments_) {
      unsigned char kind = s.kind();
      ar || kind;
      if (s.kind() == vxWireframeSegment::eLine) {
        vxVector<2> a = s.startPoint(), b = s.endPoint();
        ar || a || b;
      } else {
        const vxEllipse& e = s.arc().ellipse();
        vxVector<2> c = e.center();
        double r1 = e.r1(), r2 = e.r2(), rotation = e.rotation().toDouble();
        double start = s.arc().start().toDouble(), span = s.arc().span().toDouble();
        ar || c || r1 || r2 || rotation || start || span;
      }
    }
    return ar;
  }
  // The smallest segment is a kind byte and a line's four doubles.
  ar.checkCount(count, 1 + 4 * sizeof(double));
  std::vector<vxWireframeSegment> segments;
  segments.reserve(count);
  for (unsigned long i = 0; i < count; ++i) {
    const std::string where = "vx2Wireframe archive: segment " + std::to_string(i);
    unsigned char kind = 0;
    ar || kind;
    if (kind == vxWireframeSegment::eLine) {
      vxVector<2> a, b;
      ar || a || b;
      if (!allFinite({a.x(), a.y(), b.x(), b.y()}))
        throw vxArchive::BadData(where + " has a non-finite end point");
      segments.emplace_back(a, b);
    } else if (kind == vxWireframeSegment::eArc) {
      vxVector<2> c;
      double r1 = 0, r2 = 0, rotation = 0, start = 0, span = 0;
      ar || c || r1 || r2 || rotation || start || span;
      if (!allFinite({c.x(), c.y(), r1, r2, rotation, start, span}))
        throw vxArchive::BadData(where + " has a non-finite arc parameter");
      if (r1 < 0 || r2 < 0) throw vxArchive::BadData(where + " has a negative radius");
      segments.emplace_back(
          vxEllipseArc(vxEllipse(c, r1, r2, vxRadian(rotation)), vxRadian(start), vxRadian(span)));
    } else {
      throw vxArchive::BadData(where + " has the unknown kind " + std::to_string(kind));
    }
  }
  vx2Wireframe::validate<vxArchive::BadData>(segments, closed);
  w.segments_ = std::move(segments);
  w.closed_ = closed;
  return ar;
}
