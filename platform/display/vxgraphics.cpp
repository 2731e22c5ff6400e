/*
 * Turns graphic items into drawing primitives and derives colour strings and list bounds from
 * them. Each item's flatten appends to one shared output vector through addPolyline_ and addText_,
 * which stamp the item's own colour on every primitive. vxGraphicList::flatten walks the items in
 * order into a single vector, and boundingBox reuses that at the default tolerance. Only the
 * ellipse uses the tolerance, cutting its curve into chords; the straight shapes, axes and text
 * ignore it.
 */
#include "display/vxgraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string vxColor::hex() const {
  char buf[8];
  // Eight bytes hold '#', six hex digits and the terminator; each channel is an unsigned char, so
  // %02x writes exactly two digits.
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r_, g_, b_);
  return buf;
}

void vxGraphic::addPolyline_(std::vector<vxGraphicPrimitive>& out, std::vector<vxVector<2>> points,
                             bool closed) const {
  vxGraphicPrimitive p;
  p.kind = vxGraphicPrimitive::ePolyline;
  p.color = color_;
  p.points = std::move(points);
  p.closed = closed;
  out.push_back(std::move(p));
}

void vxGraphic::addText_(std::vector<vxGraphicPrimitive>& out, const vxVector<2>& anchor,
                         const std::string& text, double height) const {
  vxGraphicPrimitive p;
  p.kind = vxGraphicPrimitive::eText;
  p.color = color_;
  p.anchor = anchor;
  p.text = text;
  p.height = height;
  out.push_back(std::move(p));
}

vxGraphicCross::vxGraphicCross(const vxVector<2>& center, double size, const vxColor& c,
                               vxRadian angle)
    : vxGraphic(c), center_(center), size_(size), angle_(angle) {}

void vxGraphicCross::flatten(std::vector<vxGraphicPrimitive>& out, double) const {
  // u is the half-arm of length size_ along angle_; the second arm is built from u.perp(), so both
  // arms turn together with the angle.
  const vxVector<2> u(std::cos(angle_.toDouble()) * size_, std::sin(angle_.toDouble()) * size_);
  addPolyline_(out, {center_ - u, center_ + u}, false);
  addPolyline_(out, {center_ - u.perp(), center_ + u.perp()}, false);
}

vxGraphicLine::vxGraphicLine(const vxVector<2>& a, const vxVector<2>& b, const vxColor& c)
    : vxGraphic(c), a_(a), b_(b) {}

void vxGraphicLine::flatten(std::vector<vxGraphicPrimitive>& out, double) const {
  addPolyline_(out, {a_, b_}, false);
}

vxGraphicPolyline::vxGraphicPolyline(std::vector<vxVector<2>> points, bool closed, const vxColor& c)
    : vxGraphic(c), points_(std::move(points)), closed_(closed) {}

vxGraphicPolyline::vxGraphicPolyline(const vxPolygon& p, const vxColor& c)
    : vxGraphicPolyline(p.vertices(), true, c) {}

void vxGraphicPolyline::flatten(std::vector<vxGraphicPrimitive>& out, double) const {
  // An empty point list adds nothing, so renderers never get a polyline without points.
  if (!points_.empty()) addPolyline_(out, points_, closed_);
}

namespace {
// Copies whatever corner range the general and affine rectangle types return into the vector the
// rect item stores.
template <class Corners>
std::vector<vxVector<2>> cornerList(const Corners& c) {
  return std::vector<vxVector<2>>(c.begin(), c.end());
}
}  // namespace

vxGraphicRect::vxGraphicRect(const vxRect& r, const vxColor& c)
    : vxGraphic(c), corners_{r.ul(), r.ur(), r.lr(), r.ll()} {}

vxGraphicRect::vxGraphicRect(const vxGenRect& r, const vxColor& c)
    : vxGraphic(c), corners_(cornerList(r.corners())) {}

vxGraphicRect::vxGraphicRect(const vxAffineRectangle& r, const vxColor& c)
    : vxGraphic(c), corners_(cornerList(r.corners())) {}

void vxGraphicRect::flatten(std::vector<vxGraphicPrimitive>& out, double) const {
  addPolyline_(out, corners_, true);
}

vxGraphicEllipse::vxGraphicEllipse(const vxCircle& c, const vxColor& color)
    : vxGraphicEllipse(vxEllipse(c), color) {}

vxGraphicEllipse::vxGraphicEllipse(const vxEllipse& e, const vxColor& color)
    : vxGraphic(color), arc_(e, vxRadian(0.0), vxRadian(kVxTwoPi)) {}

vxGraphicEllipse::vxGraphicEllipse(const vxEllipseArc& a, const vxColor& color)
    : vxGraphic(color), arc_(a) {}

void vxGraphicEllipse::flatten(std::vector<vxGraphicPrimitive>& out, double tolerance) const {
  const vxEllipse& e = arc_.ellipse();
  const double r = std::max(e.r1(), e.r2());
  const bool full = arc_.isFull();
  const double span = full ? kVxTwoPi : arc_.span().toDouble();
  // Chord sagitta r·(1 − cos(step/2)) stays within the tolerance.
  const double tol = std::max(tolerance, 1e-3);
  // Example: r = 100 and tol = 0.25 give step = 2·acos(0.9975) ≈ 0.1414 rad, so a full circle
  // needs ceil(2π / 0.1414) = 45 pieces. When r is no larger than tol, the step is π/2.
  const double step = r > tol ? 2.0 * std::acos(1.0 - tol / r) : 0.5 * kVxPi;
  // Clamped before the conversion: a huge radius or span (or a NaN) must not reach the cast.
  const double pieces = std::ceil(std::abs(span) / step);
  // At least 4 pieces keep a tiny ellipse visible as a quadrilateral, and the 100000 cap bounds
  // memory.
  const int n = std::isnan(pieces) ? 4 : static_cast<int>(std::clamp(pieces, 4.0, 100000.0));
  std::vector<vxVector<2>> pts;
  pts.reserve(n + 1);
  // A full ellipse stops at k = n − 1 and is drawn closed, so its start point is not repeated (45
  // points for n = 45); an open arc also takes k = n to reach its end point.
  const int last = full ? n - 1 : n;
  for (int k = 0; k <= last; ++k)
    pts.push_back(e.point(vxRadian(arc_.start().toDouble() + span * k / n)));
  addPolyline_(out, std::move(pts), full);
}

vxGraphicAxes::vxGraphicAxes(const vxXform<2>& frame, double length, const std::string& label,
                             const vxColor& c, double textHeight)
    : vxGraphic(c), frame_(frame), length_(length), label_(label), textHeight_(textHeight) {}

void vxGraphicAxes::flatten(std::vector<vxGraphicPrimitive>& out, double) const {
  // Arrow heads are built in the frame's own coordinates, so a mirrored or sheared frame shows.
  const double l = length_, h = 0.2 * length_;
  auto m = [this](double x, double y) { return frame_.mapPoint(vxVector<2>(x, y)); };
  addPolyline_(out, {m(0, 0), m(l, 0)}, false);
  addPolyline_(out, {m(l - h, -0.5 * h), m(l, 0), m(l - h, 0.5 * h)}, false);
  addPolyline_(out, {m(0, 0), m(0, l)}, false);
  addPolyline_(out, {m(-0.5 * h, l - h), m(0, l), m(0.5 * h, l - h)}, false);
  // The label anchor is mapped through the frame like the arrows, so it stays at the same place
  // relative to the drawn axes.
  if (!label_.empty()) addText_(out, m(0.15 * l, -0.15 * l), label_, textHeight_);
}

vxGraphicText::vxGraphicText(const vxVector<2>& anchor, const std::string& text, const vxColor& c,
                             double height)
    : vxGraphic(c), anchor_(anchor), text_(text), height_(height) {}

void vxGraphicText::flatten(std::vector<vxGraphicPrimitive>& out, double) const {
  addText_(out, anchor_, text_, height_);
}

void vxGraphicList::append(const vxGraphicList& other) {
  // Copies only the shared pointers, so both lists then refer to the same immutable items; the
  // other list's frame is not taken over.
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

std::vector<vxGraphicPrimitive> vxGraphicList::flatten(double tolerance) const {
  std::vector<vxGraphicPrimitive> out;
  for (const auto& item : items_) item->flatten(out, tolerance);
  return out;
}

vxRect vxGraphicList::boundingBox() const {
  vxRect box;
  auto add = [&box](const vxVector<2>& p) {
    // Non-finite points are skipped so one NaN or infinite coordinate cannot spread into the box;
    // each kept point is enclosed as a zero-size rect.
    if (std::isfinite(p.x()) && std::isfinite(p.y())) box = box.enclose(vxRect(p, {0.0, 0.0}));
  };
  for (const vxGraphicPrimitive& p : flatten()) {
    // Only a text's anchor counts; the width and height of the text itself do not widen the box.
    if (p.kind == vxGraphicPrimitive::eText) add(p.anchor);
    for (const vxVector<2>& q : p.points) add(q);
  }
  return box;
}
