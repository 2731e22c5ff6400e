/*
 * Tests for 2-D wireframes, which are chains of line and elliptical-arc segments, and for weighted
 * models built from them. Helpers build a fixed set of shapes, linear transforms and one quadratic
 * transform. Each test checks the wireframe's own results (mapping, bounding box, length,
 * sampling, normals, archiving) against brute-force references: points spread densely over each
 * segment by parameter, chord distances and an even–odd inside test. The archive tests write
 * records field by field in the order the loader reads them, so single fields can be broken on
 * purpose. The SMDGD tests read arrows back out of a graphic list and map them into model space
 * with the inverse transform.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive_helpers.h"
#include "display/vxsmdgd.h"
#include "display/vxwireframe.h"
#include "foundation/vxpoly.h"

namespace {

// Used for arc spans and start angles in radians.
constexpr double kPi = 3.14159265358979323846;
// Each segment contributes kDense + 1 points, at fractions 0, 1/2000, …, 1.
constexpr int kDense = 2000;  // reference points per segment

struct NamedShape {
  std::string name;
  vx2Wireframe shape;
};

// Open and closed shapes of every segment kind, each orientation, within [-10, 130]².
std::vector<NamedShape> testShapes() {
  // An elliptical arc starting at 1.0 rad and spanning 2.5 rad; lines join its ends in the last
  // shape.
  const vxEllipseArc tail(vxEllipse({80, 50}, 15, 6, vxRadian(0.3)), vxRadian(1.0), vxRadian(2.5));
  // A circular half-turn from -π/2; lines close it into a D shape.
  const vxEllipseArc bend(vxEllipse({40, 20}, 20, 20, vxRadian(0.0)), vxRadian(-kPi / 2),
                          vxRadian(kPi));
  // Tests index this list by position: [0] is the open polyline, [1] the rect, [2] the circle, and
  // back() the open shape that mixes lines and an elliptical arc.
  return {
      {"open polyline", vx2Wireframe::polygon({{0, 0}, {40, 10}, {55, 60}, {20, 45}}, false)},
      {"rect", vx2Wireframe::rect(vxRect(10, 20, 80, 50))},
      {"circle", vx2Wireframe::circle(vxCircle({50, 40}, 25))},
      {"ellipse", vx2Wireframe::ellipse(vxEllipse({30, 60}, 35, 12, vxRadian(0.4)))},
      {"backward elliptical arc",
       vx2Wireframe::arc(vxEllipseArc(vxEllipse({60, 30}, 20, 8, vxRadian(-0.9)), vxRadian(0.3),
                                      vxRadian(-2.0)))},
      {"closed lines and arc", vx2Wireframe({{{0, 0}, bend.startPoint()},
                                             vxWireframeSegment(bend),
                                             {bend.endPoint(), {0, 40}},
                                             {{0, 40}, {0, 0}}},
                                            true)},
      {"open lines and elliptical arc",
       vx2Wireframe(
           {{{50, 20}, tail.startPoint()}, vxWireframeSegment(tail), {tail.endPoint(), {110, 90}}},
           false)},
  };
}

struct NamedXform {
  std::string name;
  vxXform<2> x;
};

std::vector<NamedXform> linearXforms() {
  return {
      {"identity", vxXform<2>()},
      {"translation", vxXform<2>(vxMatrix<2>(), {3.5, -7.25})},
      {"rotation and scale",
       vxXform<2>(vxMatrix<2>(1.7, 1.0, vxRadian(0.0), vxRadian(0.8)), {12, -4})},
      {"mirrored", vxXform<2>(vxMatrix<2>(-1.0, 0.0, 0.0, 1.0), {200, 0})},
      {"mirrored rotated", vxXform<2>(vxMatrix<2>(0.3, 1.2, 1.1, -0.4), {0.25, 7})},
      {"shear and aspect",
       vxXform<2>(vxMatrix<2>(0.9, 2.2, vxRadian(0.5), vxRadian(-0.3)), {-5, 5})},
  };
}

// A quadratic, non-linear transform, one-to-one over [-60, 160]².
vx2XformPoly quadraticXform() {
  // The source points form a 6 × 6 grid from -50 to 150 in steps of 40.
  std::vector<vxVector<2>> from, to;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      const vxVector<2> p(-50 + 40 * i, -50 + 40 * j);
      from.push_back(p);
      // Target offsets are x·y and x² terms plus a shift. For example, (30, 30) goes to (30 + 1.8
      // + 3, 30 + 1.35 − 2) = (34.8, 29.35).
      to.emplace_back(p.x() + 0.002 * p.x() * p.y() + 3, p.y() + 0.0015 * p.x() * p.x() - 2);
    }
  }
  return vx2XformPoly(to, from, 2);
}

// Images under `map` of points finely spread (by parameter) over every segment.
std::vector<vxVector<2>> densePoints(const vx2Wireframe& w,
                                     const std::function<vxVector<2>(vxVector<2>)>& map) {
  // Joints appear twice, once as the end of one segment and once as the start of the next.
  std::vector<vxVector<2>> out;
  for (const vxWireframeSegment& s : w.segments())
    for (int i = 0; i <= kDense; ++i) out.push_back(map(s.point(double(i) / kDense)));
  return out;
}

// Checks that `box` holds every point and that its edges touch their extremes within `slack`.
void expectTightBox(const vxRect& box, const std::vector<vxVector<2>>& pts, double slack) {
  ASSERT_FALSE(box.isEmpty());
  // Starts from the first point, so pts must not be empty.
  double x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
  // The rounding allowance grows with the box's size and its distance from the origin.
  const double eps = 1e-9 * (1 + box.width() + box.height() + box.origin().len());
  for (const vxVector<2>& p : pts) {
    x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x());
    y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
    EXPECT_GE(p.x(), box.ul().x() - eps) << p;
    EXPECT_LE(p.x(), box.lr().x() + eps) << p;
    EXPECT_GE(p.y(), box.ul().y() - eps) << p;
    EXPECT_LE(p.y(), box.lr().y() + eps) << p;
  }
  // Dense points can fall slightly short of the true extremes, so each box edge may lie at most
  // `slack` beyond the nearest point.
  EXPECT_LE(x0 - box.ul().x(), slack);
  EXPECT_LE(box.lr().x() - x1, slack);
  EXPECT_LE(y0 - box.ul().y(), slack);
  EXPECT_LE(box.lr().y() - y1, slack);
}

double distanceToSegment(const vxVector<2>& p, const vxVector<2>& a, const vxVector<2>& b) {
  const vxVector<2> ab = b - a;
  // f is the projection of p onto ab, clamped to the segment; a zero-length segment measures to a.
  // For example, p = (1, 1), a = (0, 0), b = (2, 0) gives f = 0.5 and distance 1.
  const double f = ab.len2() > 0 ? std::clamp((p - a).dot(ab) / ab.len2(), 0.0, 1.0) : 0.0;
  return p.distance(a + ab * f);
}

// Even–odd ray casting.
bool insidePolygon(const vxVector<2>& p, const std::vector<vxVector<2>>& poly) {
  bool in = false;
  // j trails i and starts at the last vertex, so the closing edge is also tested; poly must not be
  // empty.
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const vxVector<2>& a = poly[i];
    const vxVector<2>& b = poly[j];
    // Toggles when the edge straddles the horizontal line through p and crosses it to the right of
    // p.
    if ((a.y() > p.y()) != (b.y() > p.y()) &&
        p.x() < a.x() + (p.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y()))
      in = !in;
  }
  return in;
}

// store and load route a wireframe through the archive helpers; load reads into a copy of `into`.
std::string store(const vx2Wireframe& w) { return archiveBytes(w); }
vx2Wireframe load(const std::string& bytes, vx2Wireframe into = vx2Wireframe()) {
  return fromArchive(bytes, into);
}

// ---- wireframes ----

TEST(Wireframe, LinearMapAndBoundingBoxMatchDensePoints) {
  // Every shape is checked under every linear transform.
  for (const NamedShape& s : testShapes()) {
    for (const NamedXform& x : linearXforms()) {
      SCOPED_TRACE(s.name + " under " + x.name);
      const vx2Wireframe mapped = s.shape.map(x.x);
      // An affine map sends lines to lines and elliptical arcs to elliptical arcs, so the count
      // and kind of each segment survive.
      ASSERT_EQ(mapped.segments().size(), s.shape.segments().size());
      EXPECT_EQ(mapped.closed(), s.shape.closed());
      // The point at fraction f maps to the point at fraction f.
      for (std::size_t k = 0; k < mapped.segments().size(); ++k) {
        EXPECT_EQ(mapped.segments()[k].kind(), s.shape.segments()[k].kind());
        for (double f : {0.0, 0.2, 0.5, 0.9, 1.0}) {
          const vxVector<2> want = x.x.mapPoint(s.shape.segments()[k].point(f));
          EXPECT_LT(mapped.segments()[k].point(f).distance(want), 1e-9) << k << " at " << f;
        }
      }
      const std::vector<vxVector<2>> dense =
          densePoints(s.shape, [&](vxVector<2> p) { return x.x.mapPoint(p); });
      expectTightBox(mapped.boundingBox(), dense, 1e-3);
      // Length against the chords of the dense points, segment by segment.
      double chords = 0.0;
      // Indices that are multiples of kDense + 1 start a new segment; skipping them avoids chords
      // across joints. For example, i = 2001 would pair segment 1's first point with segment 0's
      // last.
      for (std::size_t i = 1; i < dense.size(); ++i)
        if (i % (kDense + 1) != 0) chords += dense[i].distance(dense[i - 1]);
      // The tolerance is relative to the total length.
      EXPECT_NEAR(mapped.length(), chords, 1e-5 * chords);
      // Through the polymorphic interface a linear transform maps exactly the same way.
      EXPECT_EQ(s.shape.map(static_cast<const vx2XformBase&>(vx2XformLinear(x.x))), mapped);
    }
  }
}

TEST(Wireframe, NonLinearMapStaysWithinToleranceOfTheMappedCurve) {
  const vx2XformPoly q = quadraticXform();
  for (const NamedShape& s : testShapes()) {
    for (double tol : {0.05, 0.5}) {
      SCOPED_TRACE(s.name + " tolerance " + std::to_string(tol));
      // Under a non-linear map every segment is flattened into lines, with tol as the largest
      // allowed deviation.
      const vx2Wireframe mapped = s.shape.map(q, tol);
      EXPECT_EQ(mapped.closed(), s.shape.closed());
      const std::vector<vxWireframeSegment>& lines = mapped.segments();
      for (std::size_t k = 0; k < lines.size(); ++k) {
        // Every piece is a line, and each line starts exactly where the previous one ends.
        ASSERT_EQ(lines[k].kind(), vxWireframeSegment::eLine);
        if (k > 0) {
          EXPECT_EQ(lines[k].startPoint(), lines[k - 1].endPoint());
        }
      }
      if (mapped.closed()) {
        EXPECT_EQ(lines.back().endPoint(), lines.front().startPoint());
      }
      // Flattening starts at the exact image of the first point.
      EXPECT_LT(
          lines.front().startPoint().distance(q.mapPoint(s.shape.segments().front().startPoint())),
          1e-9);
      // Every point of the true image lies within the tolerance of the chords.
      double worst = 0.0;
      for (const vxVector<2>& p :
           densePoints(s.shape, [&](vxVector<2> v) { return q.mapPoint(v); })) {
        double best = std::numeric_limits<double>::infinity();
        for (const vxWireframeSegment& l : lines)
          best = std::min(best, distanceToSegment(p, l.startPoint(), l.endPoint()));
        worst = std::max(worst, best);
      }
      // 1% covers the gaps between the dense reference points.
      EXPECT_LE(worst, tol * 1.01);
    }
  }
  // A zero tolerance is refused.
  EXPECT_THROW(testShapes()[0].shape.map(q, 0.0), vxExceptionWithString);
}

TEST(Wireframe, SamplesAreUnitEvenAndNeverRepeated) {
  for (const NamedShape& s : testShapes()) {
    for (double spacing : {0.5, 3.0, 40.0}) {
      SCOPED_TRACE(s.name + " spacing " + std::to_string(spacing));
      const std::vector<vxWireframeSample> v = s.shape.sample(spacing);
      // Each segment gives ceil(length / spacing) equal steps. An open shape adds its end point; a
      // closed one does not repeat its start. For example, a line of length 10 at spacing 3 gives
      // 4 steps and 5 samples.
      std::size_t expected = s.shape.closed() ? 0 : 1;
      for (const vxWireframeSegment& seg : s.shape.segments())
        expected += std::size_t(std::ceil(seg.length() / spacing));
      ASSERT_EQ(v.size(), expected);
      for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i].tangent.len(), 1.0, 1e-12);
        EXPECT_EQ(v[i].normal, v[i].tangent.perp());
        // For a closed shape, next wraps to 0, so the gap from the last sample back to the first
        // is also checked.
        const std::size_t next = i + 1 < v.size() ? i + 1 : 0;
        if (next == 0 && !s.shape.closed()) continue;
        const double gap = v[i].point.distance(v[next].point);
        // No two consecutive samples coincide, even at joints.
        EXPECT_GT(gap, 1e-6) << i;
        EXPECT_LE(gap, spacing * (1 + 1e-9)) << i;
        // The tangent follows the travel to the next sample while the steps are short against
        // the curvature (the smallest radius of curvature here is 2.4).
        if (spacing <= 3.0) {
          EXPECT_GT(v[i].tangent.dot((v[next].point - v[i].point).unit()), 0.5) << i;
        }
      }
      EXPECT_EQ(v.front().point, s.shape.segments().front().startPoint());
      if (!s.shape.closed()) {
        EXPECT_LT(v.back().point.distance(s.shape.segments().back().endPoint()), 1e-9);
      }
      // Single-segment shapes: equal arc-length steps, seen as nearly equal chords.
      if (s.shape.segments().size() == 1 && spacing < 1.0) {
        // step is the arc length between samples: the length divided by the number of steps.
        const double step = s.shape.length() / double(v.size() - (s.shape.closed() ? 0 : 1));
        for (std::size_t i = 0; i + 1 < v.size(); ++i) {
          const double chord = v[i].point.distance(v[i + 1].point);
          // A chord is shorter than its arc, but only slightly at these spacings.
          EXPECT_GT(chord, 0.995 * step) << i;
          EXPECT_LT(chord, step * (1 + 1e-9)) << i;
        }
      }
    }
  }
  // [1] is the rect; zero, negative and NaN spacings are refused.
  const vx2Wireframe w = testShapes()[1].shape;
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(w.sample(bad), vxExceptionWithString) << bad;
}

TEST(Wireframe, NormalsPointInwardsWhenTraversedClockwiseOnScreen) {
  const vxEllipse e({50, 40}, 30, 14, vxRadian(0.6));
  const vxRect r(10, 20, 80, 50);
  struct Case {
    std::string name;
    vx2Wireframe shape;
    bool inward;
  };
  // Running the circle by decreasing angle reverses it, so its normals point outwards.
  const std::vector<Case> cases = {
      {"circle, increasing angle", vx2Wireframe::circle(vxCircle({50, 40}, 25)), true},
      {"circle, decreasing angle",
       vx2Wireframe::arc(vxEllipseArc(vxCircle({50, 40}, 25), vxRadian(1.0), vxRadian(-2 * kPi))),
       false},
      {"ellipse", vx2Wireframe::ellipse(e), true},
      {"rect ul ur lr ll", vx2Wireframe::rect(r), true},
      {"rect ul ll lr ur", vx2Wireframe::polygon({r.ul(), r.ll(), r.lr(), r.ur()}, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Samples one unit apart trace the outline as a polygon for the area and inside tests.
    const std::vector<vxWireframeSample> v = c.shape.sample(1.0);
    std::vector<vxVector<2>> outline;
    for (const vxWireframeSample& s : v) outline.push_back(s.point);
    // Clockwise on screen is a positive shoelace area in the y-down frame.
    EXPECT_EQ(vxPolygon(outline).area() > 0, c.inward);
    // A little along the tangent too, so that points at corners do not land on an edge.
    for (const vxWireframeSample& s : v)
      EXPECT_EQ(insidePolygon(s.point + s.normal * 0.5 + s.tangent * 0.05, outline), c.inward)
          << s.point;
  }
}

TEST(Wireframe, ArchiveRoundTripsExactly) {
  // The determinant is 0.3·(−0.4) − 1.2·1.1 = −1.44, so this map also reverses orientation.
  const vxXform<2> mirror(vxMatrix<2>(0.3, 1.2, 1.1, -0.4), {0.25, 7});
  for (const NamedShape& s : testShapes()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(load(store(s.shape)), s.shape);
    EXPECT_EQ(load(store(s.shape.map(mirror))), s.shape.map(mirror));
  }
  // An empty wireframe round-trips too.
  EXPECT_EQ(load(store(vx2Wireframe())), vx2Wireframe());
  EXPECT_NE(testShapes()[1].shape, testShapes()[2].shape);
  // The closed flag is part of equality.
  EXPECT_NE(vx2Wireframe::polygon({{0, 0}, {1, 0}, {1, 1}}, false),
            vx2Wireframe::polygon({{0, 0}, {1, 0}, {1, 1}}, true));
}

TEST(Wireframe, TruncatedArchivesThrowAndCorruptOnesLoadOnlyUsableShapes) {
  // back() holds both segment kinds, so every field type appears in the bytes.
  const std::string bytes = store(testShapes().back().shape);
  // Every proper prefix, including the empty one, must throw.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_THROW(load(bytes.substr(0, n)), vxException) << n << " of " << bytes.size() << " bytes";
  // Whatever a corrupt record loads as must be usable: every query ends or throws a vxException.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 3000; ++trial) {
    std::string bad = bytes;
    // Corrupts one to three bytes per trial. Each XOR uses a nonzero value, so it changes its
    // byte.
    for (int k = 0; k <= trial % 3; ++k) bad[rng() % bad.size()] ^= char(1 + rng() % 255);
    try {
      const vx2Wireframe w = load(bad);
      (void)w.boundingBox();
      (void)w.sample(w.length() / 50 + 1e-3);
      (void)w.map(quadraticXform());
    } catch (const vxException&) {
    }
  }
}

// An archive written field by field: version 0, closed flag, count, then `body`.
std::string record(bool closed, unsigned long count, const std::function<void(vxArchive&)>& body) {
  // The fields are written in the order the loader reads them: a version byte, the closed flag,
  // the segment count, then the segments.
  std::stringstream ss;
  vxArchive ar(ss, vxArchive::eStore);
  unsigned char version = 0;
  ar || version || closed || count;
  body(ar);
  return ss.str();
}

void line(vxArchive& ar, double x0, double y0, double x1, double y1) {
  // The kind byte comes first, then the two end points.
  unsigned char kind = vxWireframeSegment::eLine;
  ar || kind || x0 || y0 || x1 || y1;
}

void arc(vxArchive& ar, double cx, double cy, double r1, double r2, double span) {
  unsigned char kind = vxWireframeSegment::eArc;
  // Rotation and start are always zero; the cases below vary only centre, radii and span.
  double rotation = 0.0, start = 0.0;
  ar || kind || cx || cy || r1 || r2 || rotation || start || span;
}

TEST(Wireframe, HostileArchivesThrowBadDataAndLeaveTheTargetAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"unknown kind", record(false, 1,
                              [](vxArchive& ar) {
                                // An unknown kind byte, followed by otherwise well-formed line
                                // fields.
                                unsigned char kind = 7;
                                ar || kind;
                                line(ar, 0, 0, 1, 1);
                              })},
      {"NaN end point", record(false, 1, [&](vxArchive& ar) { line(ar, 0, nan, 1, 1); })},
      {"infinite centre", record(false, 1, [&](vxArchive& ar) { arc(ar, inf, 0, 1, 1, 1); })},
      {"NaN span", record(false, 1, [&](vxArchive& ar) { arc(ar, 0, 0, 1, 1, nan); })},
      {"negative radius", record(false, 1, [](vxArchive& ar) { arc(ar, 0, 0, -1, 1, 1); })},
      {"span beyond a turn", record(false, 1, [](vxArchive& ar) { arc(ar, 0, 0, 2, 1, 7.0); })},
      {"broken chain", record(false, 2,
                              [](vxArchive& ar) {
                                line(ar, 0, 0, 1, 0);
                                // The second line starts 0.01 away from the first one's end.
                                line(ar, 1, 0.01, 2, 0);
                              })},
      {"closed but open", record(true, 2,
                                 [](vxArchive& ar) {
                                   line(ar, 0, 0, 1, 0);
                                   // Flagged closed, yet the last end (2, 1) is not the first
                                   // start (0, 0).
                                   line(ar, 1, 0, 2, 1);
                                 })},
      {"closed without segments", record(true, 0, [](vxArchive&) {})},
      {"count beyond the stream",
       record(false, 100000000, [](vxArchive& ar) { line(ar, 0, 0, 1, 0); })},
  };
  // Each failed load must leave this circle exactly as it was.
  const vx2Wireframe before = vx2Wireframe::circle(vxCircle({1, 2}, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stringstream ss(c.bytes);
    vxArchive ar(ss, vxArchive::eLoad);
    vx2Wireframe target = before;
    // BadData comes from the archive operator itself, not from a later check.
    EXPECT_THROW(ar || target, vxArchive::BadData);
    EXPECT_EQ(target, before);
  }
  // The same writer makes a good record, so the cases above fail only for what they break.
  EXPECT_EQ(load(record(false, 2,
                        [](vxArchive& ar) {
                          // Same writer, well-formed data: two lines that meet.
                          line(ar, 0, 0, 1, 0);
                          line(ar, 1, 0, 2, 1);
                        })),
            vx2Wireframe::polygon({{0, 0}, {1, 0}, {2, 1}}, false));
}

TEST(Wireframe, ConstructionRefusesBrokenShapes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const vxEllipse e({0, 0}, 5, 3, vxRadian(0.2));
  const vxEllipseArc a(e, vxRadian(0.0), vxRadian(1.0));
  using Segs = std::vector<vxWireframeSegment>;
  const std::vector<std::pair<std::string, std::function<void()>>> bad = {
      {"gap",
       [] {
         // A joint gap of 1e-3 is refused, while 1e-9 is accepted further down.
         vx2Wireframe(Segs{{{0, 0}, {1, 0}}, {{1, 1e-3}, {2, 0}}}, false);
       }},
      {"arc off the line end",
       [&] {
         // The line ends at (5, 0.1), away from the arc's start point.
         vx2Wireframe(Segs{{{0, 0}, {5, 0.1}}, vxWireframeSegment(a)}, false);
       }},
      {"closed but open",
       [] {
         vx2Wireframe(Segs{{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}}, true);
       }},
      {"closed and empty", [] { vx2Wireframe(Segs{}, true); }},
      {"NaN point",
       [&] {
         vx2Wireframe(Segs{{{0, nan}, {1, 0}}}, false);
       }},
      {"span beyond a turn",
       [&] { vx2Wireframe::arc(vxEllipseArc(e, vxRadian(0.0), vxRadian(7.0))); }},
      {"one distinct point",
       [] {
         // Only one distinct point remains, so no segment can be formed; a repeated closing
         // vertex, by contrast, is dropped (see the 3-segment check below).
         vx2Wireframe::polygon({{1, 1}, {1, 1}}, true);
       }},
      {"empty rect", [] { vx2Wireframe::rect(vxRect()); }},
  };
  // Each builder is run inside the check, so the exception comes from construction.
  for (const auto& [name, make] : bad) EXPECT_THROW(make(), vxExceptionWithString) << name;
  // Joints off by rounding are accepted, and an arc may follow a line that ends on it.
  EXPECT_NO_THROW(vx2Wireframe(Segs{{{0, 0}, {1, 0}}, {{1, 1e-9}, {2, 0}}}, false));
  EXPECT_NO_THROW(vx2Wireframe(Segs{{{0, 0}, a.startPoint()}, vxWireframeSegment(a)}, false));
  EXPECT_TRUE(vx2Wireframe::polygon({{0, 0}, {1, 0}, {1, 1}, {0, 0}}, true).segments().size() == 3);
}

// ---- weighted models ----

struct NamedBase {
  std::string name;
  vxPtrHandle<vx2XformBase> x;
};

// Each linear transform is wrapped as a base-class handle, and the quadratic one is added, so the
// SMDGD tests also cover a non-linear map.
std::vector<NamedBase> baseXforms() {
  std::vector<NamedBase> out;
  for (const NamedXform& x : linearXforms())
    out.push_back({x.name, vxPtrHandle<vx2XformBase>(new vx2XformLinear(x.x))});
  out.push_back({"quadratic", vxPtrHandle<vx2XformBase>(new vx2XformPoly(quadraticXform()))});
  return out;
}

// The shaft (base, tip) of every arrow drawn into `list`.
std::vector<std::pair<vxVector<2>, vxVector<2>>> arrowShafts(const vxGraphicList& list) {
  std::vector<std::pair<vxVector<2>, vxVector<2>>> out;
  // Each arrow is three consecutive items; the first primitive of the first item is the shaft,
  // running from base to tip.
  for (std::size_t i = 0; i < list.size(); i += 3) {
    std::vector<vxGraphicPrimitive> prims;
    list.item(i).flatten(prims, 0.25);
    out.emplace_back(prims.front().points.front(), prims.front().points.back());
  }
  return out;
}

// An ellipse a billion times longer than wide cannot be sampled by arc length to full precision
// in bounded time; its samples still lie on it, in order, and come back promptly.
TEST(Wireframe, SamplingAVeryFlatEllipseStaysBounded) {
  // The radii are 1e6 and 1e-3, with a 6 rad arc starting at 0.1.
  const vxEllipseArc flat(vxEllipse({0.0, 0.0}, 1e6, 1e-3, vxRadian(0.0)), vxRadian(0.1),
                          vxRadian(6.0));
  const vx2Wireframe w = vx2Wireframe::arc(flat);
  // Asks for about 4000 steps along the arc.
  const std::vector<vxWireframeSample> samples = w.sample(w.length() / 4000.0);
  ASSERT_GE(samples.size(), 4000u);
  for (const vxWireframeSample& s : samples) {
    // In coordinates scaled by the radii, points on the ellipse satisfy u² + v² = 1.
    const double u = s.point.x() / 1e6, v = s.point.y() / 1e-3;
    EXPECT_NEAR(u * u + v * v, 1.0, 1e-6);
  }
}

TEST(SMDGD, DirectionArrowsPointToTheDarkSide) {
  // Both shapes run clockwise on screen: normals inwards, so a positive weight is dark outside.
  struct Shape {
    std::string name;
    vx2Wireframe w;
    std::function<bool(vxVector<2>)> inside;
    std::function<double(vxVector<2>)> distanceToOutline;
  };
  const std::vector<Shape> shapes = {
      {"square", vx2Wireframe::rect(vxRect(0, 0, 100, 100)),
       [](vxVector<2> p) { return p.x() > 0 && p.x() < 100 && p.y() > 0 && p.y() < 100; },
       [](vxVector<2> p) {
         return std::min(
             {std::abs(p.x()), std::abs(p.x() - 100), std::abs(p.y()), std::abs(p.y() - 100)});
       }},
      {"circle", vx2Wireframe::circle(vxCircle({50, 50}, 40)),
       [](vxVector<2> p) {
         return p.distance({50, 50}) < 40;
       },
       [](vxVector<2> p) {
         return std::abs(p.distance({50, 50}) - 40);
       }},
  };
  const double spacing = 15.0;
  for (const Shape& s : shapes) {
    for (const NamedBase& x : baseXforms()) {
      // The inverse maps arrow points back to model space for the side checks.
      const vxPtrHandle<vx2XformBase> inverse = x.x->inverseBase();
      for (double weight : {2.0, -0.5}) {
        SCOPED_TRACE(s.name + " under " + x.name + " weight " + std::to_string(weight));
        vxGraphicList list;
        vxSMDGDPoly::drawDirectionArrows(list, s.w, weight, *x.x, redColor, spacing);
        ASSERT_EQ(list.size() % 3, 0u);
        const auto shafts = arrowShafts(list);
        // About one arrow per `spacing` of the mapped outline, at least one per segment.
        const double mappedLength = s.w.map(*x.x).length();
        EXPECT_GE(shafts.size(),
                  std::max(s.w.segments().size(), std::size_t(mappedLength / spacing)));
        // The upper bound allows one extra arrow per segment above the length / spacing count.
        EXPECT_LE(double(shafts.size()), mappedLength / spacing + double(s.w.segments().size()));
        for (const auto& [base, tip] : shafts) {
          // The shaft length is 0.3 · spacing = 4.5 here.
          EXPECT_NEAR(base.distance(tip), 0.3 * spacing, 1e-9);
          const vxVector<2> modelBase = inverse->mapPoint(base);
          EXPECT_LT(s.distanceToOutline(modelBase), 1e-6) << modelBase;
          // A positive weight is dark outside and the arrow points to the dark side, so the tip
          // lands inside only when the weight is negative.
          EXPECT_EQ(s.inside(inverse->mapPoint(tip)), weight < 0) << base << " -> " << tip;
        }
      }
    }
  }
  vxGraphicList list;
  // A zero weight draws nothing.
  vxSMDGDPoly::drawDirectionArrows(list, shapes[0].w, 0.0, vx2XformLinear(), redColor);
  EXPECT_TRUE(list.empty());
  EXPECT_THROW(
      vxSMDGDPoly::drawDirectionArrows(list, shapes[0].w, 1.0, vx2XformLinear(), redColor, 0.0),
      vxExceptionWithString);
  // A shape a million spacings long gets at most 4096 arrows of three lines each.
  const vx2Wireframe longLine = vx2Wireframe::polygon({{0.0, 0.0}, {1e7, 0.0}}, false);
  // 1e7 / 10 = 1e6 arrows would be due, but the count is capped.
  vxSMDGDPoly::drawDirectionArrows(list, longLine, 1.0, vx2XformLinear(), redColor, 10.0);
  // 4096 arrows of three items each gives 12288 items.
  EXPECT_EQ(list.size(), 3u * 4096u);
}

std::vector<vx2Wireframe> modelShapes() {
  std::vector<vx2Wireframe> out;
  for (const NamedShape& s : testShapes()) out.push_back(s.shape);
  return out;
}

TEST(SMDGD, ModelKeepsShapesInLocalFramesCentredOnTheirBoxes) {
  const std::vector<vx2Wireframe> shapes = modelShapes();
  // One weight per shape, seven in all.
  const std::vector<double> weights = {1.0, -2.0, 0.5, 3.0, -1.0, 0.25, 4.0};
  const vxSMDGDModel model = vxSMDGDModelPrivate::weightedWireframesToModel(shapes, weights);
  const std::vector<vx2XformLinear> xforms = vxSMDGDModelPrivate::wireframeXforms(shapes, weights);
  ASSERT_EQ(model.size(), shapes.size());
  ASSERT_EQ(xforms.size(), shapes.size());
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(model.polys()[k].weight(), weights[k]);
    // Each model shape is recentred so that its bounding box is centred on the origin.
    EXPECT_LT(model.polys()[k].shape().boundingBox().center().len(), 1e-9);
    // xforms[k] carries the local shape back onto the original.
    const vx2Wireframe back = model.polys()[k].shape().map(xforms[k]);
    ASSERT_EQ(back.segments().size(), shapes[k].segments().size());
    for (std::size_t i = 0; i < back.segments().size(); ++i)
      for (double f : {0.0, 0.3, 1.0})
        EXPECT_LT(back.segments()[i].point(f).distance(shapes[k].segments()[i].point(f)), 1e-9);
  }
  // An empty weight list gives every shape weight 1.
  const vxSMDGDModel unweighted = vxSMDGDModelPrivate::weightedWireframesToModel(shapes, {});
  for (const vxSMDGDPoly& p : unweighted.polys()) EXPECT_EQ(p.weight(), 1.0);
  const std::vector<std::vector<double>> badWeights = {
      {1.0, 2.0}, {1, 1, 1, std::numeric_limits<double>::quiet_NaN(), 1, 1, 1}};
  for (const std::vector<double>& w : badWeights) {
    EXPECT_THROW(vxSMDGDModelPrivate::weightedWireframesToModel(shapes, w), vxExceptionWithString);
    EXPECT_THROW(vxSMDGDModelPrivate::wireframeXforms(shapes, w), vxExceptionWithString);
  }
}

TEST(SMDGD, ModelBoundingBoxBoundsTheMappedShapes) {
  const std::vector<vx2Wireframe> shapes = modelShapes();
  const vxSMDGDModel model = vxSMDGDModelPrivate::weightedWireframesToModel(shapes, {});
  const std::vector<vx2XformLinear> xforms = vxSMDGDModelPrivate::wireframeXforms(shapes, {});
  for (const NamedBase& t : baseXforms()) {
    SCOPED_TRACE(t.name);
    std::vector<vxVector<2>> dense;
    for (const vx2Wireframe& s : shapes) {
      const std::vector<vxVector<2>> d =
          densePoints(s, [&](vxVector<2> p) { return t.x->mapPoint(p); });
      dense.insert(dense.end(), d.begin(), d.end());
    }
    // Exact for linear maps; grown by the flattening tolerance for the quadratic one.
    const double slack = t.x->isLinear() ? 1e-3 : vx2Wireframe::kMapTolerance + 1e-3;
    expectTightBox(vxSMDGDModelPrivate::boundingBox(model, xforms, *t.x), dense, slack);
  }
  // An empty model has an empty box.
  EXPECT_TRUE(vxSMDGDModelPrivate::boundingBox(vxSMDGDModel(), {}, vx2XformLinear()).isEmpty());
  // A non-empty model given no per-shape transforms is refused.
  EXPECT_THROW(vxSMDGDModelPrivate::boundingBox(model, {}, vx2XformLinear()),
               vxExceptionWithString);
}

}  // namespace
