// Wireframes: synthetic shapes made of line segments and elliptical arcs, the outlines that
// synthetic models are trained from and drawn with.
//
// Orientation conventions for the whole library. Coordinates are image or client coordinates,
// x to the right and y down. The tangent t of a shape is its unit direction of travel; its normal
// is n = (−t.y, t.x), t turned by +90° from +x towards +y, which on screen (y down) is a
// clockwise turn: n points to the right of the direction of travel as seen on screen.
// - A closed shape traversed clockwise on screen (from +x towards +y; vxPolygon::area() > 0 for
//   its vertices; increasing parametric angle on a vxEllipse) has its normals pointing inwards.
//   Traversed counter-clockwise on screen, its normals point outwards.
// - Polarity: a shape with a positive weight has its bright side where n points and its dark side
//   at −n; a negative weight swaps the two. So a closed shape traversed counter-clockwise on
//   screen with a positive weight is dark inside and bright outside.
// The closed builders below (rect, circle, ellipse) traverse clockwise on screen: normals point
// inwards, and a positive weight means bright inside, dark outside.
#ifndef PLIA_DISPLAY_VXWIREFRAME_H
#define PLIA_DISPLAY_VXWIREFRAME_H

#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxpersist.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"

// A point on a shape with its unit tangent (direction of travel) and unit normal (tangent turned
// by +90°, see the file comment). Both are zero only on a shape that has no direction there.
struct PLIA_EXPORT vxWireframeSample {
  vxVector<2> point;
  vxVector<2> normal;
  vxVector<2> tangent;
};

// One piece of a wireframe: a line segment from start to end, or an elliptical arc traversed
// from its start parameter over its span. A value type; it may hold any numbers, and is checked
// when a vx2Wireframe is built from it.
class PLIA_EXPORT vxWireframeSegment {
 public:
  enum Kind : unsigned char { eLine = 0, eArc = 1 };

  // The degenerate line at (0, 0).
  vxWireframeSegment() = default;
  vxWireframeSegment(const vxVector<2>& start, const vxVector<2>& end)
      : kind_(eLine), start_(start), end_(end) {}
  explicit vxWireframeSegment(const vxEllipseArc& arc) : kind_(eArc), arc_(arc) {}

  Kind kind() const { return kind_; }
  // The arc of an eArc segment; a default arc for a line.
  const vxEllipseArc& arc() const { return arc_; }
  vxVector<2> startPoint() const;
  vxVector<2> endPoint() const;

  // The point at fraction f of the way (0 start, 1 end): linear along a line, linear in the
  // parametric angle along an arc.
  vxVector<2> point(double f) const;
  // Arc length; elliptical arcs by adaptive Gauss–Legendre quadrature (relative error ~1e-12).
  double length() const;
  // Exact enclosing rectangle.
  vxRect boundingBox() const;
  // The image under x, exact: lines map their end points, arcs through vxEllipseArc::map, so the
  // point at fraction f maps to the point at fraction f. A pure translation moves the segment
  // exactly, keeping radii and angles.
  vxWireframeSegment map(const vxXform<2>& x) const;
  // Appends `count` samples at arc lengths (k + phase)·length()/count, k = 0 .. count − 1, phase
  // in [0, 1). Appends nothing for a segment of zero length. On an elliptical arc so flat that
  // placing them by arc length would take more than 4·count + 64 length evaluations, the
  // remaining samples are spread evenly in the ellipse parameter instead.
  void appendSamples(std::size_t count, double phase, std::vector<vxWireframeSample>& out) const;

  // Same kind and the same numbers (line: end points; arc: ellipse, start and span).
  bool operator==(const vxWireframeSegment& o) const;
  bool operator!=(const vxWireframeSegment& o) const { return !(*this == o); }

 private:
  Kind kind_ = eLine;
  vxVector<2> start_, end_;  // eLine
  vxEllipseArc arc_;         // eArc
};

// A connected chain of segments, open or closed. Every segment is finite, arcs have
// |span| <= 2π, each segment starts where the previous one ends and a closed shape ends where it
// starts, each within 1e-6 relative to the coordinates involved (absolute 1e-6 below 1).
// Segments of zero length are allowed; they carry no samples. The default wireframe is empty
// (no segments, open). A value type; const members may be called from several threads at once.
class PLIA_EXPORT vx2Wireframe {
 public:
  vx2Wireframe() = default;
  // Throws vxExceptionWithString when the segments break the rules above, or when `closed` is
  // asked of an empty list.
  vx2Wireframe(std::vector<vxWireframeSegment> segments, bool closed);

  // Line segments through `points` in order, back to the first when `closed`. Repeated
  // consecutive points (and a last point equal to the first of a closed shape) are dropped.
  // Throws vxExceptionWithString for fewer than two distinct points or a non-finite point.
  static vx2Wireframe polygon(const std::vector<vxVector<2>>& points, bool closed);
  // Closed: ul, ur, lr, ll (clockwise on screen). Throws vxExceptionWithString for an empty
  // rectangle or one of zero width and height.
  static vx2Wireframe rect(const vxRect& r);
  // Closed, one full arc from parametric angle 0 with span +2π (clockwise on screen).
  static vx2Wireframe circle(const vxCircle& c);
  static vx2Wireframe ellipse(const vxEllipse& e);
  // One arc; closed when it is full (|span| >= 2π). Throws vxExceptionWithString when
  // |span| > 2π.
  static vx2Wireframe arc(const vxEllipseArc& a);

  const std::vector<vxWireframeSegment>& segments() const { return segments_; }
  bool closed() const { return closed_; }
  bool empty() const { return segments_.empty(); }

  // The image under x, exact (see vxWireframeSegment::map). Throws vxExceptionWithString when
  // the result is not finite.
  vx2Wireframe map(const vxXform<2>& x) const;
  vx2Wireframe map(const vx2XformLinear& x) const { return map(static_cast<const vxXform<2>&>(x)); }
  // The image under any transform. Exact through its linearXform when x.isLinear(); otherwise
  // each segment is flattened into line segments between mapped points of the segment, by
  // recursive subdivision until no chord strays more than `tolerance` (in x's range units) from
  // the mapped curve at the quarter points of its piece. Joints and closure are kept exact.
  // Throws vxExceptionWithString unless tolerance > 0, or when the result is not finite or does
  // not fit in memory.
  vx2Wireframe map(const vx2XformBase& x, double tolerance = kMapTolerance) const;
  static constexpr double kMapTolerance = 0.05;

  // Exact enclosing rectangle; empty for an empty wireframe.
  vxRect boundingBox() const;
  // Total arc length.
  double length() const;
  // Points along the shape at arc-length spacing spacing' <= `spacing`, spread evenly over each
  // segment (every segment's start is a sample); an open shape also gets its end point, a closed
  // one repeats no point. Empty for an empty wireframe or one of zero length. Throws
  // vxExceptionWithString unless spacing > 0 and finite, or when more than 2^26 samples would be
  // needed.
  std::vector<vxWireframeSample> sample(double spacing) const;

  bool operator==(const vx2Wireframe& o) const {
    return closed_ == o.closed_ && segments_ == o.segments_;
  }
  bool operator!=(const vx2Wireframe& o) const { return !(*this == o); }

 private:
  // Throws E naming the first rule that `segments` and `closed` break.
  template <class E>
  static void validate(const std::vector<vxWireframeSegment>& segments, bool closed);
  // The bodies of map(vx2XformBase) for a non-linear x, and of sample(), after their checks.
  vx2Wireframe flattened_(const vx2XformBase& x, double tolerance) const;
  std::vector<vxWireframeSample> sampled_(double spacing) const;
  friend vxArchive& operator||(vxArchive& ar, vx2Wireframe& w);

  std::vector<vxWireframeSegment> segments_;
  bool closed_ = false;
};

// Archive form: a version byte (0), the closed flag, the segment count (unsigned long), then per
// segment a kind byte and its doubles: line start and end (x, y each); arc centre (x, y), r1, r2,
// rotation, start and span. Reading checks everything the constructor checks and throws
// vxArchive::BadData for an unknown kind, a non-finite number, a negative radius, a span beyond
// 2π or a broken chain; the wireframe is changed only when the whole record is good.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vx2Wireframe& w);

#endif  // PLIA_DISPLAY_VXWIREFRAME_H
