// Plane geometry: integer and real rectangles, general (affine) rectangles, polygons, circles,
// ellipses and elliptical arcs, each mappable by an affine transform and able to report its
// axis-aligned enclosing rectangle.
//
// Unless a class says otherwise, coordinates are image or client coordinates (doubles) with y
// pointing down the image; "upper" and "lower" refer to smaller and larger y. Every class here is
// a value type; const members are safe to call from several threads at once.
#ifndef PLIA_FOUNDATION_VXGEOM_H
#define PLIA_FOUNDATION_VXGEOM_H

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <type_traits>
#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxpersist.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"

// ---- integer rectangles ----

namespace vx_detail {
// A type that holds the sum or difference of any two T values exactly: a 128-bit integer for the
// integer types (at most 64 bits wide), T itself for floating-point types.
__extension__ typedef __int128 vxWideInt;
template <class T>
using Wide = std::conditional_t<std::is_integral_v<T>, vxWideInt, T>;
static_assert(sizeof(long) <= 8, "vxRectangle arithmetic assumes at most 64-bit integers");

// v saturated to T's range.
template <class T>
T saturated(Wide<T> v) {
  if constexpr (std::is_integral_v<T>) {
    if (v > Wide<T>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (v < Wide<T>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  }
  return static_cast<T>(v);
}
}  // namespace vx_detail

// An axis-aligned rectangle of whole pixels: columns x .. x + width - 1 and rows
// y .. y + height - 1. Negative sizes are legal values, stored as given; such a rectangle, like
// one of zero width or height, contains no pixels.
//
// Every value of T is a legal coordinate and size, even where x + width goes beyond T's range:
// containment and intersection compute such sums exactly (in a wider integer), so a rectangle
// whose far edge does not fit T is still compared correctly. The corner accessors saturate such
// a sum to T's range, and translated() refuses a move that does not fit.
template <class T>
class PLIA_EXPORT vxRectangle {
  using W = vx_detail::Wide<T>;

 public:
  struct Point {
    T x = 0;
    T y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
  };

  // The null rectangle (0, 0, 0, 0).
  vxRectangle() = default;
  vxRectangle(T x, T y, T width, T height) : x_(x), y_(y), w_(width), h_(height) {}

  T x() const { return x_; }
  T y() const { return y_; }
  T width() const { return w_; }
  T height() const { return h_; }
  // Corners: ul is (x, y); lr is (x + width, y + height), one past the last column and row. A
  // coordinate beyond T's range is saturated to it.
  Point ul() const { return {x_, y_}; }
  Point ur() const { return {right_(), y_}; }
  Point ll() const { return {x_, bottom_()}; }
  Point lr() const { return {right_(), bottom_()}; }

  // True when the rectangle contains no pixels (width or height <= 0).
  bool isNull() const { return w_ <= 0 || h_ <= 0; }

  // True when pixel (px, py) is inside.
  bool contains(T px, T py) const {
    return !isNull() && px >= x_ && py >= y_ && W(px) - x_ < w_ && W(py) - y_ < h_;
  }
  // True when every pixel of r is inside. A null r with non-negative sizes is contained when its
  // corner lies inside or on the border; an r with a negative size never is.
  bool contains(const vxRectangle& r) const {
    return r.w_ >= 0 && r.h_ >= 0 && w_ >= 0 && h_ >= 0 && r.x_ >= x_ && r.y_ >= y_ &&
           W(r.x_) + r.w_ <= W(x_) + w_ && W(r.y_) + r.h_ <= W(y_) + h_;
  }

  // The pixels in both rectangles; the null rectangle (0, 0, 0, 0) when there are none.
  vxRectangle intersect(const vxRectangle& r) const {
    if (isNull() || r.isNull()) return vxRectangle();
    const T x0 = std::max(x_, r.x_), y0 = std::max(y_, r.y_);
    const W x1 = std::min(W(x_) + w_, W(r.x_) + r.w_), y1 = std::min(W(y_) + h_, W(r.y_) + r.h_);
    if (x1 <= x0 || y1 <= y0) return vxRectangle();
    // No wider than either operand, so the sizes fit T.
    return vxRectangle(x0, y0, static_cast<T>(x1 - x0), static_cast<T>(y1 - y0));
  }
  // Clips this rectangle to r in place (this = intersect(r)).
  vxRectangle& trim(const vxRectangle& r) { return *this = intersect(r); }

  // True when the rectangle moved by (dx, dy) has its corner (x + dx, y + dy) within T's range.
  bool canTranslate(T dx, T dy) const {
    return vx_detail::saturated<T>(W(x_) + dx) == W(x_) + dx &&
           vx_detail::saturated<T>(W(y_) + dy) == W(y_) + dy;
  }
  // The same rectangle moved by (dx, dy). Throws vxExceptionWithString unless canTranslate.
  vxRectangle translated(T dx, T dy) const {
    if (!canTranslate(dx, dy))
      throw vxExceptionWithString("vxRectangle::translated: the moved corner is out of range");
    return vxRectangle(static_cast<T>(W(x_) + dx), static_cast<T>(W(y_) + dy), w_, h_);
  }

  bool operator==(const vxRectangle& o) const {
    return x_ == o.x_ && y_ == o.y_ && w_ == o.w_ && h_ == o.h_;
  }
  bool operator!=(const vxRectangle& o) const { return !(*this == o); }

 private:
  T right_() const { return vx_detail::saturated<T>(W(x_) + w_); }
  T bottom_() const { return vx_detail::saturated<T>(W(y_) + h_); }

  T x_ = 0;
  T y_ = 0;
  T w_ = 0;
  T h_ = 0;
};

using vxPelRect = vxRectangle<long>;

template <class T>
std::ostream& operator<<(std::ostream& os, const vxRectangle<T>& r) {
  return os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

// ---- real rectangles ----

class vxGenRect;

// An axis-aligned rectangle: origin corner (ul, the smallest x and y) and a size >= 0. A
// rectangle of zero size is a point or a segment and still has a place. The empty rectangle,
// made by the default constructor and by a disjoint intersection, holds no points at all: its
// origin and size read as zero, it equals only another empty rectangle and enclose() ignores it.
//
// The origin is always finite; a size may be +infinity, and a far corner (origin + size) that
// overflows the doubles is +infinity too. Intersection, enclosure and containment stay exact
// and never give NaN: an enclosing rectangle too wide for a double gets an infinite size.
class PLIA_EXPORT vxRect {
 public:
  // The empty rectangle.
  vxRect() = default;
  // Throws vxExceptionWithString when the origin is not finite or a size is negative or NaN.
  vxRect(const vxVector<2>& origin, const vxVector<2>& size);
  vxRect(double x, double y, double width, double height)
      : vxRect(vxVector<2>(x, y), vxVector<2>(width, height)) {}

  bool isEmpty() const { return empty_; }
  const vxVector<2>& origin() const { return origin_; }
  const vxVector<2>& size() const { return size_; }
  double width() const { return size_.x(); }
  double height() const { return size_.y(); }
  vxVector<2> ul() const { return origin_; }
  vxVector<2> ur() const { return origin_ + vxVector<2>(size_.x(), 0.0); }
  vxVector<2> ll() const { return origin_ + vxVector<2>(0.0, size_.y()); }
  vxVector<2> lr() const { return origin_ + size_; }
  vxVector<2> center() const { return origin_ + size_ * 0.5; }

  // True when p lies inside or on the border.
  bool contains(const vxVector<2>& p) const;
  // The points in both rectangles; the empty rectangle when they are disjoint. Rectangles that
  // only touch give a rectangle of zero width or height.
  vxRect operator&(const vxRect& r) const;
  // The smallest rectangle containing both; an empty operand contributes nothing.
  vxRect enclose(const vxRect& r) const;
  // The rectangle as a general rectangle mapped by x. An empty rectangle maps to the degenerate
  // general rectangle at x's image of (0, 0).
  vxGenRect map(const vxXform<2>& x) const;
  const vxRect& encloseRect() const { return *this; }

  bool operator==(const vxRect& o) const;
  bool operator!=(const vxRect& o) const { return !(*this == o); }

 private:
  vxVector<2> origin_;
  vxVector<2> size_;
  bool empty_ = true;
};

PLIA_EXPORT std::ostream& operator<<(std::ostream& os, const vxRect& r);

// A parallelogram given by one corner and its two side vectors; the corners are origin,
// origin + xSide, origin + xSide + ySide and origin + ySide. Sides may be zero or parallel.
class PLIA_EXPORT vxGenRect {
 public:
  // The degenerate rectangle at (0, 0) with zero sides.
  vxGenRect() = default;
  vxGenRect(const vxVector<2>& origin, const vxVector<2>& xSide, const vxVector<2>& ySide)
      : origin_(origin), xSide_(xSide), ySide_(ySide) {}

  const vxVector<2>& origin() const { return origin_; }
  const vxVector<2>& xSide() const { return xSide_; }
  const vxVector<2>& ySide() const { return ySide_; }

  // The four corners in the order given in the class comment.
  std::array<vxVector<2>, 4> corners() const;
  // The affine map that takes the unit square's corners (0,0), (1,0), (1,1), (0,1) to corners().
  vxXform<2> toXform() const;
  // Area enclosed (>= 0).
  double area() const { return std::abs(xSide_.cross(ySide_)); }
  vxGenRect map(const vxXform<2>& x) const;
  vxRect encloseRect() const;

  bool operator==(const vxGenRect& o) const {
    return origin_ == o.origin_ && xSide_ == o.xSide_ && ySide_ == o.ySide_;
  }
  bool operator!=(const vxGenRect& o) const { return !(*this == o); }

 private:
  vxVector<2> origin_;
  vxVector<2> xSide_;
  vxVector<2> ySide_;
};

// The image of the unit square under an affine map, kept as origin corner and side vectors (the
// same parallelogram as a vxGenRect), and persistent. Registered as "vxAffineRectangle"; its
// archive level is a version byte (0), then origin, x side and y side as vxVector<2>; reading a
// value that is not finite throws vxArchive::BadData.
class PLIA_EXPORT vxAffineRectangle : public vxPersistent {
 public:
  // The degenerate rectangle at (0, 0) with zero sides.
  vxAffineRectangle() = default;
  vxAffineRectangle(const vxVector<2>& origin, const vxVector<2>& xSide, const vxVector<2>& ySide)
      : g_(origin, xSide, ySide) {}
  explicit vxAffineRectangle(const vxGenRect& g) : g_(g) {}

  const vxVector<2>& origin() const { return g_.origin(); }
  const vxVector<2>& xSide() const { return g_.xSide(); }
  const vxVector<2>& ySide() const { return g_.ySide(); }
  void origin(const vxVector<2>& v);
  void xSide(const vxVector<2>& v);
  void ySide(const vxVector<2>& v);
  const vxGenRect& genRect() const { return g_; }

  // The affine map that takes the unit square to this rectangle (inverse of affRectFromUnitSq).
  vxXform<2> toXform() const { return g_.toXform(); }
  std::array<vxVector<2>, 4> corners() const { return g_.corners(); }
  double area() const { return g_.area(); }
  vxAffineRectangle map(const vxXform<2>& x) const { return vxAffineRectangle(g_.map(x)); }
  vxRect encloseRect() const { return g_.encloseRect(); }

  bool operator==(const vxAffineRectangle& o) const { return g_ == o.g_; }
  bool operator!=(const vxAffineRectangle& o) const { return !(*this == o); }

  void dispatchSerialize(vxArchive& ar) override;

 private:
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;
  vxGenRect g_;
};

// The image of the unit square under t: origin t(0, 0), sides t's matrix columns.
PLIA_EXPORT vxAffineRectangle affRectFromUnitSq(const vxXform<2>& t);

// ---- polygons ----

// A closed polygon given by its vertices in order (the last joins the first).
class PLIA_EXPORT vxPolygon {
 public:
  vxPolygon() = default;
  explicit vxPolygon(std::vector<vxVector<2>> vertices) : v_(std::move(vertices)) {}

  const std::vector<vxVector<2>>& vertices() const { return v_; }
  std::size_t size() const { return v_.size(); }

  // Signed area by the shoelace formula: positive when the vertices turn from the +x axis
  // towards the +y axis (clockwise on screen, where y points down); 0 below three vertices.
  double area() const;
  // Enclosing rectangle of the vertices; empty for no vertices.
  vxRect boundingBox() const;
  vxRect encloseRect() const { return boundingBox(); }
  vxPolygon map(const vxXform<2>& x) const;

  bool operator==(const vxPolygon& o) const { return v_ == o.v_; }
  bool operator!=(const vxPolygon& o) const { return !(*this == o); }

 private:
  std::vector<vxVector<2>> v_;
};

// A chain of segments through its vertices, closed (last joined to first) or open.
class PLIA_EXPORT vxPolyline {
 public:
  vxPolyline() = default;
  explicit vxPolyline(std::vector<vxVector<2>> vertices, bool closed = false)
      : v_(std::move(vertices)), closed_(closed) {}

  const std::vector<vxVector<2>>& vertices() const { return v_; }
  std::size_t size() const { return v_.size(); }
  bool closed() const { return closed_; }

  // Enclosed area: for a closed polyline the absolute shoelace area; an open one encloses
  // nothing and gives 0.
  double area() const;
  vxRect boundingBox() const;
  vxRect encloseRect() const { return boundingBox(); }
  vxPolyline map(const vxXform<2>& x) const;

  bool operator==(const vxPolyline& o) const { return v_ == o.v_ && closed_ == o.closed_; }
  bool operator!=(const vxPolyline& o) const { return !(*this == o); }

 private:
  std::vector<vxVector<2>> v_;
  bool closed_ = false;
};

// Clips `subject` to the inside of `clip` (Sutherland–Hodgman). Exact for a convex clip polygon
// of either orientation, which is all the library uses; a concave clip polygon gives a wrong
// result. The subject may be concave: the area of the result is then still right, but where the
// true intersection falls apart the single piece joins its parts along zero-width bridges.
// Returns the pieces: none when the polygons do not overlap (or either has fewer than three
// vertices or zero area), else one polygon in the subject's orientation.
PLIA_EXPORT std::vector<vxPolygon> vfClipPolygon(const vxPolygon& subject, const vxPolygon& clip);

// ---- conics ----

class vxEllipse;

class PLIA_EXPORT vxCircle {
 public:
  vxCircle() = default;
  // Throws vxExceptionWithString for a negative or NaN radius.
  vxCircle(const vxVector<2>& center, double radius);

  const vxVector<2>& center() const { return center_; }
  double radius() const { return radius_; }

  // An affine map takes a circle to an ellipse.
  vxEllipse map(const vxXform<2>& x) const;
  vxRect encloseRect() const;

  bool operator==(const vxCircle& o) const { return center_ == o.center_ && radius_ == o.radius_; }

 private:
  vxVector<2> center_;
  double radius_ = 0.0;
};

// The ellipse centre + R(rotation)·(r1 cos t, r2 sin t) over the parametric angle t; r1 lies
// along the direction `rotation` from the +x axis (towards +y), r2 perpendicular to it.
class PLIA_EXPORT vxEllipse {
 public:
  vxEllipse() = default;
  // Throws vxExceptionWithString for a negative or NaN radius.
  vxEllipse(const vxVector<2>& center, double r1, double r2, vxRadian rotation);
  // The circle as an ellipse (equal radii, rotation 0).
  vxEllipse(const vxCircle& c);  // NOLINT: implicit, a circle is an ellipse

  const vxVector<2>& center() const { return center_; }
  double r1() const { return r1_; }
  double r2() const { return r2_; }
  vxRadian rotation() const { return rotation_; }

  // The point at parametric angle t.
  vxVector<2> point(vxRadian t) const;
  // The image under x, exact: centre x(centre), radii the singular values of
  // M·R(rotation)·diag(r1, r2) with r1 >= r2, rotation in (−π, π].
  vxEllipse map(const vxXform<2>& x) const;
  // Exact enclosing rectangle: half extents sqrt(r1²cos²θ + r2²sin²θ) in x and
  // sqrt(r1²sin²θ + r2²cos²θ) in y.
  vxRect encloseRect() const;

  bool operator==(const vxEllipse& o) const;

 private:
  vxVector<2> center_;
  double r1_ = 0.0;
  double r2_ = 0.0;
  vxRadian rotation_;
};

// The part of an ellipse swept by its parametric angle from `start` over `span` (negative spans
// run backwards). A span of 2π or more in size covers the whole ellipse.
class PLIA_EXPORT vxEllipseArc {
 public:
  vxEllipseArc() = default;
  vxEllipseArc(const vxEllipse& e, vxRadian start, vxRadian span)
      : e_(e), start_(start), span_(span) {}

  const vxEllipse& ellipse() const { return e_; }
  vxRadian start() const { return start_; }
  vxRadian span() const { return span_; }
  bool isFull() const;
  vxVector<2> startPoint() const { return e_.point(start_); }
  vxVector<2> endPoint() const;

  // The arc of the mapped ellipse covering the mapped points: the point at fraction f of this
  // arc's span maps to the point at fraction f of the result's span (a mirroring map flips the
  // sign of the span).
  vxEllipseArc map(const vxXform<2>& x) const;
  // Exact enclosing rectangle: the end points and those of the four axis-extreme parameters
  // that lie within the span.
  vxRect encloseRect() const;

 private:
  vxEllipse e_;
  vxRadian start_;
  vxRadian span_;
};

// ---- ranges ----

// A closed interval [low, high] of reals; empty when low > high.
class PLIA_EXPORT vxRange {
 public:
  // The empty range.
  vxRange() = default;
  vxRange(double low, double high) : low_(low), high_(high) {}

  double low() const { return low_; }
  double high() const { return high_; }
  bool isEmpty() const { return low_ > high_; }
  // high − low; 0 for an empty range.
  double width() const { return isEmpty() ? 0.0 : high_ - low_; }
  bool contains(double v) const { return v >= low_ && v <= high_; }
  // The smallest range containing both; an empty operand contributes nothing.
  vxRange enclose(const vxRange& r) const;

  bool operator==(const vxRange& o) const { return low_ == o.low_ && high_ == o.high_; }
  bool operator!=(const vxRange& o) const { return !(*this == o); }

 private:
  double low_ = 1.0;
  double high_ = 0.0;
};

// ---- archive forms ----

// x, y, width, height as four longs.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPelRect& r);
// x, y, width, height as four doubles; the empty rectangle is written as (0, 0, -1, -1) and a
// negative size reads back as the empty rectangle. Reading a NaN or a non-finite origin throws
// vxArchive::BadData.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxRect& r);

#endif  // PLIA_FOUNDATION_VXGEOM_H
