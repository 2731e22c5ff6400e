/*
 * Runs one correlation search over a full-resolution window. First it trims the partial-match
 * growth, caps the scale range, picks the angle/scale grid nodes and computes each node's box of
 * allowed centres. From those boxes it takes the crop that the pyramid is built over. The coarse
 * level is then scanned, either exhaustively or only near candidates that a pre-screen tracked
 * down from a coarser level. Peaks seen from neighbouring nodes are suppressed, the survivors are
 * refined and pruned level by level down the pyramid, and what remains is scored at full
 * resolution. vfCorReachableWindow must run before cropping or scanning, because `reach.boxes` and
 * `reach.live` are indexed like the node set's nodes.
 */
#include "cor/corsearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "cor/corcoarse.h"
#include "cor/correfine.h"
#include "cor/vxpatcor.h"
#include "foundation/vxbestfirst.h"
#include "foundation/vxexcept.h"

namespace {

// max(least, perResult · n) for n >= 1, saturating at the largest long.
std::size_t candidateCap(long least, long perResult, long n) {
  // Guards the product perResult·n against overflowing long; the division needs perResult
  // positive.
  if (n > std::numeric_limits<long>::max() / perResult)
    return static_cast<std::size_t>(std::numeric_limits<long>::max());
  // E.g. least 10, perResult 4, n 5 gives max(10, 20) = 20; n 2 gives 10, since 8 is below the
  // floor.
  return static_cast<std::size_t>(std::max(least, perResult * n));
}

// Score key used by vfKeepBestDistinct and vfSortBestFirst to order candidates.
double candidateScore(const vx_CorCandidate& c) { return c.score; }

std::string fmtCandidates(const char* what, int level, const std::vector<vx_CorCandidate>& c) {
  std::ostringstream os;
  // The grain is the size of a level pixel in full-resolution pixels: level 3 gives 8. Only the
  // first five candidates are listed, with angles shown in degrees.
  os << what << " (grain " << (1 << level) << "): " << c.size() << " candidate(s)";
  for (std::size_t k = 0; k < c.size() && k < 5; ++k)
    os << (k ? ", " : "; best ") << c[k].score << " at (" << c[k].pose.x << ", " << c[k].pose.y
       << ") " << c[k].pose.angle * kVxDegPerRad << " deg x" << c[k].pose.scale;
  return os.str();
}

// A rectangle of a node's score map, in padded coarse pixels of the template box's corner.
struct MapRect {
  // Corner (x0, y0) and size w × h, in map positions; the rectangle is half-open, covering [x0, x0
  // + w) × [y0, y0 + h).
  int x0 = 0, y0 = 0, w = 0, h = 0;
};

// Merges rectangles that overlap until none do.
void mergeOverlapping(std::vector<MapRect>& r) {
  // After each merge the scan restarts from scratch, because the grown rectangle may now overlap
  // ones already passed; it stops after a pass that merges nothing.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t a = 0; a < r.size() && !merged; ++a) {
      for (std::size_t b = a + 1; b < r.size() && !merged; ++b) {
        // Half-open test: rectangles that only touch, e.g. x0 = 0, w = 4 and x0 = 4, do not
        // overlap and are kept apart.
        if (r[a].x0 >= r[b].x0 + r[b].w || r[b].x0 >= r[a].x0 + r[a].w ||
            r[a].y0 >= r[b].y0 + r[b].h || r[b].y0 >= r[a].y0 + r[a].h)
          continue;
        // The union's bounding box replaces r[a]; it may also cover positions that lie in neither
        // rectangle, which only adds positions to score.
        const int x0 = std::min(r[a].x0, r[b].x0), y0 = std::min(r[a].y0, r[b].y0);
        r[a].w = std::max(r[a].x0 + r[a].w, r[b].x0 + r[b].w) - x0;
        r[a].h = std::max(r[a].y0 + r[a].h, r[b].y0 + r[b].h) - y0;
        r[a].x0 = x0;
        r[a].y0 = y0;
        // Erasing shifts later indices, which is why `merged` ends both loops before the next
        // pass.
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(b));
        merged = true;
      }
    }
  }
}

// Half-widths of the peak neighbourhood, in coarse pixels, handed to the peak finders.
struct Neighbourhood {
  int rx = 0, ry = 0;
};

// What the coarse scans share: the padded level, where each node's score map lies, and how its
// peaks become candidates.
struct CoarseScan {
  // References: a CoarseScan must not outlive the node set, reach or plan it was built from.
  const vx_CorNodeSet& nodes;
  const vx_CorReach& reach;
  int top;
  const vx_CorSearchPlan& plan;
  // Pad must be declared before `coarse`, since members are initialised in declaration order and
  // `coarse` is built with `pad`.
  int pad;
  vx_CorCoarseImage coarse;
  float threshold;

  // pad = 1 + ceil(largest growth / 2^k): growth 10 at k = 2 gives 1 + ceil(2.5) = 4 coarse pixels
  // on every side, room for template corners that hang over the window.
  CoarseScan(const vx_CorNodeSet& n, const vx_CorReach& r, const vx_CorView& level, int k,
             const vx_CorSearchPlan& p)
      : nodes(n),
        reach(r),
        top(k),
        plan(p),
        pad(1 +
            static_cast<int>(std::ceil(static_cast<double>(*std::max_element(p.grow, p.grow + 4)) /
                                       std::ldexp(1.0, k)))),
        coarse(level, pad),
        threshold(static_cast<float>(kVxPatCorGridFraction * p.neighbour)) {}

  // The template box corner, padded coarse pixels, that puts the node's centre at full-resolution
  // window point x (or y).
  double mapX(const vx_CorNode& n, double x) const {
    // Full-resolution x goes to level coordinates relative to the crop origin, then shifts by the
    // padding, then subtracts the template's centre offset `ox` to give the corner.
    return vfCorLevelFromFull(top, x, static_cast<double>(reach.x0)) + pad - n.t->ox;
  }
  double mapY(const vx_CorNode& n, double y) const {
    return vfCorLevelFromFull(top, y, static_cast<double>(reach.y0)) + pad - n.t->oy;
  }

  // The node's score map: the corners that put its centre in its box of allowed positions, a
  // pixel more on every side, within the padded level. False when the node is not searched.
  bool nodeMap(std::size_t k, MapRect& map) const {
    const vx_CorNode& node = nodes.nodes[k];
    // Nodes with an empty position box, or with a flat coarse template, have no map.
    if (!reach.live[k] || node.t->flat) return false;
    const vx_CorCoarseTemplate& t = *node.t;
    const std::array<double, 4>& box = reach.boxes[k];
    // The floor−1 and ceil+1 add the extra pixel each side, clamped to the padded level and to the
    // last corner where the template still fits; e.g. a box mapping to [3.2, 7.8] gives x0 = 2, x1
    // = 9, w = 8.
    map.x0 = std::max(0, static_cast<int>(std::floor(mapX(node, box[0]))) - 1);
    const int x1 =
        std::min(coarse.width() - t.width, static_cast<int>(std::ceil(mapX(node, box[1]))) + 1);
    map.y0 = std::max(0, static_cast<int>(std::floor(mapY(node, box[2]))) - 1);
    const int y1 =
        std::min(coarse.height() - t.height, static_cast<int>(std::ceil(mapY(node, box[3]))) + 1);
    map.w = x1 - map.x0 + 1;
    map.h = y1 - map.y0 + 1;
    // Clamping can leave nothing, e.g. when the template is wider than the padded level.
    return map.w > 0 && map.h > 0;
  }

  // The plan's peak neighbourhood; one wider than the map is the whole map.
  Neighbourhood neighbourhood(const MapRect& map) const {
    // An rx of 10 on a map 6 wide becomes 6.
    return {static_cast<int>(std::min<long>(plan.rx, map.w)),
            static_cast<int>(std::min<long>(plan.ry, map.h))};
  }

  // Appends the peaks (positions relative to the map) as candidates.
  void addPeaks(std::size_t k, const MapRect& map, const std::vector<vx_CorPeak>& peaks,
                std::vector<vx_CorCandidate>& cands) const {
    const vx_CorNode& node = nodes.nodes[k];
    for (const vx_CorPeak& p : peaks) {
      vx_CorCandidate c;
      c.score = p.score;
      c.coarseScore = p.score;
      // Inverse of mapX: map corner plus peak offset plus `ox`, less the padding, is the level
      // centre, which is then taken back to full-resolution window pixels.
      c.pose.x =
          vfCorFullFromLevel(top, map.x0 + p.x + node.t->ox - pad, static_cast<double>(reach.x0));
      c.pose.y =
          vfCorFullFromLevel(top, map.y0 + p.y + node.t->oy - pad, static_cast<double>(reach.y0));
      c.pose.angle = node.angle;
      c.pose.scale = node.scale;
      // Grid cells of the node, so that vfCorSuppressNodePeaks can tell neighbouring nodes.
      c.i = node.i;
      c.j = node.j;
      cands.push_back(c);
    }
  }
};

}  // namespace

// A disabled or empty range yields the single value lo; it counts as on the grid only when lo lies
// within 1e-9 steps of a trained node. E.g. lo 0.3, origin 0, step 0.1 gives f = 3, index 3, on
// grid.
vx_CorAxis vfCorAxisNodes(bool enabled, bool full, double lo, double hi, double origin, double step,
                          long sub, bool circular, long count) {
  vx_CorAxis a;
  // Folds negative indices too: i = −1 with count 36 gives 35.
  auto fold = [&](long i) { return circular ? ((i % count) + count) % count : i; };
  if (!enabled || hi <= lo) {
    const double f = (lo - origin) / step;
    const long r = std::lround(f);
    a.values.push_back(lo);
    a.index.push_back(fold(r));
    a.onGrid.push_back(std::abs(f - static_cast<double>(r)) < 1e-9);
    a.cell.push_back(0);
    return a;
  }
  const double fine = step / static_cast<double>(sub);
  long first, last;
  // A whole circle takes each of the count·sub fine nodes exactly once.
  if (full && circular) {
    first = 0;
    last = count * sub - 1;
  } else {
    // ceil(x − 0.5) and floor(x + 0.5) keep the nodes within half a fine step of [lo, hi], with
    // epsilons against rounding. E.g. lo 0.12, hi 0.31, fine 0.1 gives nodes 1 to 3.
    first = static_cast<long>(std::ceil((lo - origin) / fine - 0.5 - 1e-9));
    last = static_cast<long>(std::floor((hi - origin) / fine + 0.5 + 1e-9));
    // On a circle a range longer than one turn is cut to one turn, so no cell repeats.
    if (circular) last = std::min(last, first + count * sub - 1);
  }
  a.cells = count * sub;
  for (long i = first; i <= last; ++i) {
    // r is i mod sub made non-negative: sub 3, i = −4 gives r = 2, trained index (−4 − 2)/3 = −2,
    // off the grid.
    const long r = ((i % sub) + sub) % sub;
    a.values.push_back(origin + static_cast<double>(i) * fine);
    a.index.push_back(fold((i - r) / sub));
    a.onGrid.push_back(r == 0);
    // Cells fold on a circle; on a non-circular axis the raw index is kept and may be negative.
    a.cell.push_back(circular ? ((i % a.cells) + a.cells) % a.cells : i);
  }
  return a;
}

// Level pixel v covers full pixels g·v to g·v + g − 1, whose centre is g·v + (g − 1)/2; at k = 2
// level 1 maps to 5.5 past the origin. vfCorFullFromLevel is the exact inverse.
double vfCorLevelFromFull(int k, double v, double origin) {
  const double g = std::ldexp(1.0, k);
  return (v - origin - 0.5 * (g - 1.0)) / g;
}

double vfCorFullFromLevel(int k, double v, double origin) {
  const double g = std::ldexp(1.0, k);
  return g * v + 0.5 * (g - 1.0) + origin;
}

std::array<double, 4> vfCorPosedExtent(const vx_CorTemplateModel& m, double angle, double scale) {
  const vxRect b = vfCorPosedBox(m, vfCorRotScale(angle, scale), false);
  return {b.ul().x(), b.lr().x(), b.ul().y(), b.lr().y()};
}

bool vfCorPositionBox(const vx_CorSearchPlan& sp, const std::array<double, 4>& e, double angle,
                      double scale, int w, int h, std::array<double, 4>& q) {
  // Centre + extent must stay within the window's pixel area grown by the overhang. `grow` runs
  // left, top, right, bottom, so x uses indices 0 and 2 and y uses 1 and 3.
  q[0] = -0.5 - static_cast<double>(sp.grow[0]) - e[0];
  q[1] = w - 0.5 + static_cast<double>(sp.grow[2]) - e[1];
  q[2] = -0.5 - static_cast<double>(sp.grow[1]) - e[2];
  q[3] = h - 0.5 + static_cast<double>(sp.grow[3]) - e[3];
  if (sp.bounded) {
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    // The bounded centre is base + scale·Rot(angle)·arm + M·d. The four d-box corners bound the
    // parallelogram M·[dlo, dhi], and so also its inscribed ellipse.
    const double bx = sp.base.x() + c * sp.arm.x() - s * sp.arm.y();
    const double by = sp.base.y() + s * sp.arm.x() + c * sp.arm.y();
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (double dx : {sp.dlo.x(), sp.dhi.x()}) {
      for (double dy : {sp.dlo.y(), sp.dhi.y()}) {
        const double u = bx + sp.m00 * dx + sp.m01 * dy, v = by + sp.m10 * dx + sp.m11 * dy;
        x0 = std::min(x0, u);
        x1 = std::max(x1, u);
        y0 = std::min(y0, v);
        y1 = std::max(y1, v);
      }
    }
    q[0] = std::max(q[0], x0);
    q[1] = std::min(q[1], x1);
    q[2] = std::max(q[2], y0);
    q[3] = std::min(q[3], y1);
  }
  // False when the window and the bounded region do not meet.
  return q[0] <= q[1] && q[2] <= q[3];
}

bool vfCorInRanges(const vx_CorSearchPlan& sp, const vx_CorPose& p, double angleSlack,
                   double scaleSlack, double posSlack) {
  // The end tolerances as angle and scale changes that move the rim that far.
  const double scaleEnd = sp.radius > 0.0 ? sp.endTolerance / sp.radius : 0.0;
  // End tolerance as a scale change moving the rim endTolerance pixels, then as an angle change at
  // this scale. E.g. tolerance 0.5 and radius 50 give 0.01 of scale, and 0.005 rad at scale 2.
  const double angleEnd = p.scale > 0.0 ? scaleEnd / p.scale : 0.0;
  if (sp.angleEnabled && !sp.angleFull) {
    const double slack = angleSlack + angleEnd;
    const double lo = sp.angleLo - slack;
    if (vfWrapAngle(p.angle, lo, kVxTwoPi) > sp.angleHi + slack + 1e-12) return false;
  }
  const double scaleTol = scaleSlack + scaleEnd;
  // A disabled scale is not checked here.
  if (sp.scaleEnabled &&
      (p.scale < sp.scaleLo - scaleTol - 1e-12 || p.scale > sp.scaleHi + scaleTol + 1e-12))
    return false;
  if (sp.bounded) {
    const double c = std::cos(p.angle) * p.scale, s = std::sin(p.angle) * p.scale;
    const double rx = p.x - sp.base.x() - (c * sp.arm.x() - s * sp.arm.y());
    const double ry = p.y - sp.base.y() - (s * sp.arm.x() + c * sp.arm.y());
    // Solves r = M·d for d; a singular M rejects every pose.
    const double det = sp.m00 * sp.m11 - sp.m01 * sp.m10;
    if (det == 0.0) return false;
    const double dx = (sp.m11 * rx - sp.m01 * ry) / det, dy = (-sp.m10 * rx + sp.m00 * ry) / det;
    // A relative epsilon so that boundary poses are not lost to rounding in the solve.
    const double tol = posSlack + 1e-9 * (1.0 + std::abs(dx) + std::abs(dy));
    if (sp.elliptical) {
      // The end tolerance, pixels, as a length of d: at most that far along any direction.
      const double inverseStretch =
          std::sqrt(sp.m00 * sp.m00 + sp.m01 * sp.m01 + sp.m10 * sp.m10 + sp.m11 * sp.m11) /
          std::abs(det);
      const double slack = tol + sp.endTolerance * inverseStretch;
      const vxVector<2> mid = (sp.dlo + sp.dhi) * 0.5, half = (sp.dhi - sp.dlo) * 0.5;
      // Coordinates normalised by the semi-axes widened by the slack; the point is inside when
      // their squares sum to at most 1.
      const double ux = (dx - mid.x()) / (half.x() + slack);
      const double uy = (dy - mid.y()) / (half.y() + slack);
      return ux * ux + uy * uy <= 1.0 + 1e-12;
    }
    // How far d lies outside the window (0 inside), measured in pixels.
    const auto beyond = [](double v, double lo, double hi) {
      return v < lo ? v - lo : (v > hi ? v - hi : 0.0);
    };
    // The excess of d beyond the widened box is mapped back through M, so the tolerance is judged
    // in window pixels on each axis.
    const double ex = beyond(dx, sp.dlo.x() - tol, sp.dhi.x() + tol);
    const double ey = beyond(dy, sp.dlo.y() - tol, sp.dhi.y() + tol);
    if (!(std::abs(sp.m00 * ex + sp.m01 * ey) <= sp.endTolerance &&
          std::abs(sp.m10 * ex + sp.m11 * ey) <= sp.endTolerance))
      return false;
  }
  return true;
}

vx_CorSearchPlan vfCorUsableOverhang(const vx_CorTemplateModel& m, const vx_CorView& window,
                                     const vx_CorSearchPlan& plan) {
  vx_CorSearchPlan p = plan;
  // The posed radius at the larger scale, capped by the window's diagonal. E.g. radius 20 at scale
  // 1.5 gives 30, so usable = 62 and a growth of 100 becomes 62.
  const double posedRadius = std::min(m.radius * std::max(plan.scaleLo, plan.scaleHi),
                                      std::hypot(window.width, window.height));
  const double usable = std::ceil(2.0 * posedRadius) + 2.0;
  for (long& g : p.grow)
    if (!(static_cast<double>(g) <= usable)) g = static_cast<long>(usable);
  return p;
}

bool vfCorScalesThatFit(const vx_CorTemplateModel& m, const vx_CorView& window,
                        const vx_CorSearchPlan& plan, double& scaleHi) {
  const double overhang =
      static_cast<double>(std::max({plan.grow[0], plan.grow[1], plan.grow[2], plan.grow[3], 0L}));
  const double reach = std::hypot(window.width, window.height) + 2.0 * overhang;
  // E.g. a 300 × 400 window has diagonal 500; with overhang 10 that is 520, and radius 26 gives
  // fitScale 20. A zero radius leaves the plan's scaleHi.
  const double fitScale = m.radius > 0.0 ? reach / m.radius : plan.scaleHi;
  // Such scales would also make the coarse grid unbounded.
  if (std::min(plan.scaleLo, plan.scaleHi) > fitScale) return false;
  scaleHi = std::min(plan.scaleHi, fitScale);
  return true;
}

vx_CorNodeSet vfCorGridNodes(const vx_CorTemplateModel& m, const vx_CorBank& bank,
                             const vx_CorSearchPlan& plan, double scaleHi) {
  const vx_CorGrid& grid = bank.grid;
  const double g = std::ldexp(1.0, bank.level);
  // The posed rim in level pixels at the largest scale searched, at least 1.
  const double rim = std::max(1.0, m.radius * std::max(plan.scaleLo, scaleHi) / g);
  // Subdivides until one fine step moves the rim by at most about a level pixel: angle step 0.05
  // with rim 40 gives sub 2. The epsilon stops 2.0000001 becoming 3.
  const long angleSub = std::max(1L, static_cast<long>(std::ceil(grid.angleStep * rim - 1e-6)));
  const long scaleSub = std::max(1L, static_cast<long>(std::ceil(grid.scaleStep * rim - 1e-6)));
  const vx_CorAxis angles =
      vfCorAxisNodes(plan.angleEnabled, plan.angleFull, plan.angleLo, plan.angleHi, grid.angle0,
                     grid.angleStep, angleSub, grid.circular, grid.angleCount);
  // Scale is a non-circular axis of one cell count.
  const vx_CorAxis scales = vfCorAxisNodes(plan.scaleEnabled, false, plan.scaleLo, scaleHi,
                                           grid.scale0, grid.scaleStep, scaleSub, false, 1);
  vx_CorNodeSet set;
  set.circular = grid.circular;
  set.angleCells = angles.cells;
  set.angleStep = grid.angleStep / static_cast<double>(angleSub);
  set.scaleStep = grid.scaleStep / static_cast<double>(scaleSub);
  for (std::size_t a = 0; a < angles.values.size(); ++a) {
    for (std::size_t b = 0; b < scales.values.size(); ++b) {
      vx_CorNode n;
      n.angle = angles.values[a];
      n.scale = scales.values[b];
      n.i = angles.cell[a];
      n.j = scales.cell[b];
      // The negated test also drops a NaN scale.
      if (!(n.scale * m.radius >= kCorMinPosedRadius)) continue;
      // Only nodes on both trained axes can reuse a bank template; when find returns none, a
      // template is made.
      if (angles.onGrid[a] && scales.onGrid[b]) n.t = bank.find(angles.index[a], scales.index[b]);
      if (!n.t) {
        // Pushing onto a deque keeps earlier elements in place, so pointers taken into `made` stay
        // valid as more are added.
        set.made.push_back(vfCorMakeCoarseTemplate(m, n.angle, n.scale, bank.level));
        n.t = &set.made.back();
      }
      set.nodes.push_back(n);
    }
  }
  return set;
}

bool vfCorReachableWindow(const vx_CorTemplateModel& m, const vx_CorNodeSet& nodes,
                          const vx_CorSearchPlan& plan, const vx_CorView& window,
                          vx_CorReach& reach) {
  const std::size_t n = nodes.nodes.size();
  reach.boxes.assign(n, {});
  reach.live.assign(n, false);
  const double g = std::ldexp(1.0, m.coarse.level);
  double cx0 = 1e300, cx1 = -1e300, cy0 = 1e300, cy1 = -1e300;
  // Room for refinement travel beyond each node's posed support.
  const double margin = kCorCropMarginGrains * g + kCorCropMarginPixels;
  for (std::size_t k = 0; k < n; ++k) {
    const vx_CorNode& node = nodes.nodes[k];
    const std::array<double, 4> e = vfCorPosedExtent(m, node.angle, node.scale);
    std::array<double, 4>& box = reach.boxes[k];
    reach.live[k] =
        vfCorPositionBox(plan, e, node.angle, node.scale, window.width, window.height, box);
    if (!reach.live[k]) continue;
    // The crop must hold the posed support at every allowed centre: box plus extent, widened by
    // the margin.
    cx0 = std::min(cx0, box[0] + e[0] - margin);
    cx1 = std::max(cx1, box[1] + e[1] + margin);
    cy0 = std::min(cy0, box[2] + e[2] - margin);
    cy1 = std::max(cy1, box[3] + e[3] + margin);
  }
  // No node can be placed.
  if (cx0 > cx1) return false;
  const long gi = 1L << m.coarse.level;
  // Corners are snapped outward to multiples of the coarse grain so that the crop's pyramid pixels
  // align with the window's. E.g. g 4, cx0 13.7 gives 12 and cx1 101.2 gives 104; both are then
  // clamped to the window.
  reach.x0 = std::max(0L, static_cast<long>(std::floor(cx0 / g)) * gi);
  reach.y0 = std::max(0L, static_cast<long>(std::floor(cy0 / g)) * gi);
  reach.x1 = std::min<long>(window.width, static_cast<long>(std::ceil(cx1 / g)) * gi);
  reach.y1 = std::min<long>(window.height, static_cast<long>(std::ceil(cy1 / g)) * gi);
  return reach.x1 > reach.x0 && reach.y1 > reach.y0;
}

vx_CorView vfCorCrop(const vx_CorView& window, const vx_CorReach& reach) {
  vx_CorView crop = window;
  // The view shares the window's pixels; the validity mask is offset with its own stride.
  crop.px = window.px + reach.y0 * window.stride + reach.x0;
  crop.width = static_cast<int>(reach.x1 - reach.x0);
  crop.height = static_cast<int>(reach.y1 - reach.y0);
  if (window.valid) crop.valid = window.valid + reach.y0 * window.validStride + reach.x0;
  return crop;
}

std::vector<vx_CorCandidate> vfCorCoarseScan(const vx_CorNodeSet& nodes, const vx_CorReach& reach,
                                             const vx_CorView& coarseLevel, int top,
                                             const vx_CorSearchPlan& plan) {
  // Computes the padded coarse level once, for every node.
  const CoarseScan scan(nodes, reach, coarseLevel, top, plan);
  std::vector<vx_CorCandidate> cands;
  // One buffer reused by each node's score map.
  std::vector<float> scores;
  for (std::size_t k = 0; k < nodes.nodes.size(); ++k) {
    MapRect map;
    if (!scan.nodeMap(k, map)) continue;
    const Neighbourhood nb = scan.neighbourhood(map);
    vfCorCoarseScores(scan.coarse, *nodes.nodes[k].t, map.x0, map.y0, map.w, map.h, scores);
    // Peaks are relative to the map, taken with the grid threshold and the clamped neighbourhood.
    scan.addPeaks(k, map, vfCorPeaks(scores, map.w, map.h, scan.threshold, nb.rx, nb.ry), cands);
    vxTimeout::check();
  }
  return cands;
}

std::vector<vx_CorCandidate> vfCorCoarseScanNear(const vx_CorNodeSet& nodes,
                                                 const vx_CorReach& reach,
                                                 const vx_CorView& coarseLevel, int top,
                                                 const vx_CorSearchPlan& plan,
                                                 const std::vector<vx_CorCandidate>& near) {
  // With nothing to look near, no node is scanned.
  if (near.empty()) return {};
  const CoarseScan scan(nodes, reach, coarseLevel, top, plan);
  std::vector<vx_CorCandidate> cands;
  std::vector<float> scores;
  // Nodes within kCorNearCells node spacings of a candidate are searched; epsilons absorb rounding
  // at exact multiples.
  const double angleReach = kCorNearCells * nodes.angleStep + 1e-9;
  const double scaleReach = kCorNearCells * nodes.scaleStep + 1e-12;
  for (std::size_t k = 0; k < nodes.nodes.size(); ++k) {
    const vx_CorNode& node = nodes.nodes[k];
    MapRect map;
    if (!scan.nodeMap(k, map)) continue;
    // The map positions near each candidate of this node's angle and scale, merged where they
    // meet so that every position is tested once.
    std::vector<MapRect> cores;
    for (const vx_CorCandidate& c : near) {
      if (vfAngleDistance(c.pose.angle, node.angle, kVxTwoPi) > angleReach ||
          std::abs(c.pose.scale - node.scale) > scaleReach)
        continue;
      // Map position of the candidate's centre for this node; the core spans kCorNearPixels level
      // pixels each side, clipped to the map, with x1 and y1 exclusive.
      const double qx = scan.mapX(node, c.pose.x), qy = scan.mapY(node, c.pose.y);
      MapRect r;
      r.x0 = std::max(map.x0, static_cast<int>(std::floor(qx - kCorNearPixels)));
      r.y0 = std::max(map.y0, static_cast<int>(std::floor(qy - kCorNearPixels)));
      const int x1 = std::min(map.x0 + map.w, static_cast<int>(std::ceil(qx + kCorNearPixels)) + 1);
      const int y1 = std::min(map.y0 + map.h, static_cast<int>(std::ceil(qy + kCorNearPixels)) + 1);
      if (x1 <= r.x0 || y1 <= r.y0) continue;
      r.w = x1 - r.x0;
      r.h = y1 - r.y0;
      cores.push_back(r);
    }
    // Merged cores do not overlap, so no peak is reported twice.
    mergeOverlapping(cores);
    const Neighbourhood nb = scan.neighbourhood(map);
    std::vector<vx_CorPeak> peaks;
    for (const MapRect& core : cores) {
      // The core and the neighbourhoods of its positions, within the node's map.
      MapRect part;
      // The core is widened by the neighbourhood so that a position on its border is compared with
      // the same neighbours as in the whole map, and keeps the same peak status.
      part.x0 = std::max(map.x0, core.x0 - nb.rx);
      part.y0 = std::max(map.y0, core.y0 - nb.ry);
      part.w = std::min(map.x0 + map.w, core.x0 + core.w + nb.rx) - part.x0;
      part.h = std::min(map.y0 + map.h, core.y0 + core.h + nb.ry) - part.y0;
      vfCorCoarseScores(scan.coarse, *node.t, part.x0, part.y0, part.w, part.h, scores);
      // Only peaks inside the core are reported; the core's offset within the part is passed to
      // say where that is.
      for (vx_CorPeak p : vfCorPeaksIn(scores, part.w, part.h, scan.threshold, nb.rx, nb.ry,
                                       core.x0 - part.x0, core.y0 - part.y0, core.w, core.h)) {
        // Part-relative positions become map-relative, as addPeaks expects.
        p.x += part.x0 - map.x0;
        p.y += part.y0 - map.y0;
        peaks.push_back(p);
      }
    }
    // Row order, as the whole map gives them.
    std::sort(peaks.begin(), peaks.end(), [](const vx_CorPeak& a, const vx_CorPeak& b) {
      return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    scan.addPeaks(k, map, peaks, cands);
    vxTimeout::check();
  }
  return cands;
}

bool vfCorUsePrescreen(const vx_CorTemplateModel& m, const vx_CorSearchPlan& plan) {
  // E.g. fraction 0.5, neighbour 0.3 and accept 0.5 need a pre-screen self-score of at least 0.3.
  return plan.prescreen && m.hasPrescreen() &&
         kVxPatCorGridFraction * plan.neighbour <= m.prescreenSelfScore * plan.accept;
}

bool vfCorPrescreen(const vx_CorTemplateModel& m, const vx_CorView& window,
                    const vx_CorReach& reach, const vx_CorPyramid& pyr,
                    const vx_CorSearchPlan& plan, double scaleHi,
                    std::vector<vx_CorCandidate>& tracked, std::vector<std::string>* log) {
  tracked.clear();
  const int level = m.prescreen.level;
  // A crop too small for the pre-screen level leaves the caller to scan exhaustively.
  if (pyr.numLevels() <= level) return false;
  const vx_CorNodeSet nodes = vfCorGridNodes(m, m.prescreen, plan, scaleHi);
  // The pre-screen nodes' allowed positions, on the coarse grid's crop.
  vx_CorReach own = reach;
  // Only the boxes and live flags are used. The crop origin stays the coarse grid's because the
  // pyramid was built over that crop, and the return value is not needed since live flags carry
  // emptiness.
  vx_CorReach boxes;
  vfCorReachableWindow(m, nodes, plan, window, boxes);
  own.boxes = std::move(boxes.boxes);
  own.live = std::move(boxes.live);
  tracked = vfCorCoarseScan(nodes, own, pyr.level(level), level, plan);
  // Suppressed with the pre-screen level's grain and the coarse-grid cap.
  vfCorSuppressNodePeaks(tracked, nodes, std::ldexp(1.0, level), vfCorCoarseCap(plan.numToFind));
  if (log) log->push_back(fmtCandidates("pre-screen grid", level, tracked));
  const double originX = static_cast<double>(reach.x0), originY = static_cast<double>(reach.y0);
  // Tracks down to the level just above the coarse one, which vfCorCoarseScanNear then scans.
  for (int k = level; k > m.coarse.level; --k) {
    tracked = vfCorRefineAtLevel(m, k, pyr.level(k), originX, originY, tracked, plan);
    vfCorPruneAtLevel(tracked, m, k, plan);
    if (log) log->push_back(fmtCandidates("pre-screen refined", k, tracked));
  }
  return true;
}

void vfCorSuppressNodePeaks(std::vector<vx_CorCandidate>& c, const vx_CorNodeSet& nodes,
                            double grain, std::size_t cap) {
  const auto sameMatch = [&](const vx_CorCandidate& q, const vx_CorCandidate& x) {
    // A candidate absorbs only ones from a different node that lie in the adjacent angle and scale
    // cells and within a grain on both axes. On a circle, cells 0 and angleCells − 1 are adjacent,
    // e.g. 0 and 71 of 72.
    const bool otherNode = x.i != q.i || x.j != q.j;
    const bool nearNode =
        std::abs(x.i - q.i) <= 1 || (nodes.circular && std::abs(x.i - q.i) == nodes.angleCells - 1);
    return otherNode && nearNode && std::abs(x.j - q.j) <= 1 &&
           std::abs(x.pose.x - q.pose.x) <= grain && std::abs(x.pose.y - q.pose.y) <= grain;
  };
  vfKeepBestDistinct(c, candidateScore, sameMatch, cap);
}

std::size_t vfCorCoarseCap(long numToFind) {
  return candidateCap(kVxPatCorCoarseCandidatesMin, kVxPatCorCoarseCandidatesPerResult, numToFind);
}

std::size_t vfCorLevelCap(long numToFind) {
  return candidateCap(kVxPatCorLevelCandidatesMin, kVxPatCorLevelCandidatesPerResult, numToFind);
}

std::vector<vx_CorCandidate> vfCorRefineAtLevel(const vx_CorTemplateModel& m, int k,
                                                const vx_CorView& view, double originX,
                                                double originY,
                                                const std::vector<vx_CorCandidate>& cands,
                                                const vx_CorSearchPlan& plan) {
  // Level k's template data; k must have a level in m.inner.
  const vx_CorLevel& lvl = m.inner[static_cast<std::size_t>(k)];
  vx_CorRefineOptions o;
  if (plan.angleEnabled) o.dofs |= kCorRefineAngle;
  if (plan.scaleEnabled) o.dofs |= kCorRefineScale;
  // Full resolution refines to the final tolerances; sub-sampled levels refine coarsely.
  if (k == 0) {
    o.maxIterations = kCorFullIterations;
    o.tolerance = kVxPatCorFullTolerance;
    o.angleTolerance = plan.angleTolerance;
    o.scaleTolerance = plan.scaleTolerance;
  } else {
    o.maxIterations = kCorLevelIterations;
    o.tolerance = kCorLevelTolerance;
  }
  o.maxTravel = kCorMaxTravel;
  // Level pixel size in full-resolution pixels, used to scale the range slack.
  const double grain = std::ldexp(1.0, k);
  // Candidates on the pre-screen's levels came from its coarser grid.
  const vx_CorGrid& grid = k > m.coarse.level ? m.prescreen.grid : m.coarse.grid;
  std::vector<vx_CorCandidate> next;
  for (const vx_CorCandidate& c : cands) {
    vx_CorPose p = c.pose;
    // Refinement runs in level coordinates and its result is taken back to the window's.
    p.x = vfCorLevelFromFull(k, c.pose.x, originX);
    p.y = vfCorLevelFromFull(k, c.pose.y, originY);
    const vx_CorRefined r = vfCorRefine(lvl, view, p, o);
    // Sub-sampled levels also drop scores below the neighbour threshold; at full resolution only a
    // failed refinement drops a candidate.
    if (!r.ok || (k > 0 && r.score < plan.neighbour)) continue;
    vx_CorCandidate n = c;
    n.score = r.score;
    n.pose = r.pose;
    n.pose.x = vfCorFullFromLevel(k, r.pose.x, originX);
    n.pose.y = vfCorFullFromLevel(k, r.pose.y, originY);
    // Candidates that wandered well out of the searched ranges cannot come back.
    if (k > 0 &&
        !vfCorInRanges(plan, n.pose, grid.angleStep, grid.scaleStep, kCorLevelRangeSlack * grain))
      continue;
    next.push_back(n);
    vxTimeout::check();
  }
  return next;
}

void vfCorPruneAtLevel(std::vector<vx_CorCandidate>& c, const vx_CorTemplateModel& m, int k,
                       const vx_CorSearchPlan& plan) {
  // Rim radius at full resolution, turning angle and scale differences into rim travel.
  const double radius = m.levels.front().radius;
  // E.g. k = 1 gives a tolerance of 1 pixel of combined travel.
  const double tol = kCorSamePoseTravel * std::ldexp(1.0, k);
  const auto samePose = [&](const vx_CorCandidate& q, const vx_CorCandidate& x) {
    const double d =
        std::hypot(x.pose.x - q.pose.x, x.pose.y - q.pose.y) +
        radius * (vfAngleDistance(x.pose.angle, q.pose.angle, kVxTwoPi) * q.pose.scale +
                  std::abs(x.pose.scale - q.pose.scale));
    return d < tol;
  };
  // Among candidates of one pose, the best coarse-grid start is kept; the list is then resorted by
  // refined score.
  vfKeepBestDistinct(
      c, [](const vx_CorCandidate& x) { return x.coarseScore; }, samePose);
  vfSortBestFirst(c, candidateScore);
  if (k > 0 && c.size() > vfCorLevelCap(plan.numToFind)) c.resize(vfCorLevelCap(plan.numToFind));
  // Relative pruning applies only once numToFind candidates exist; the floor is the numToFind-th
  // best's score minus the margin.
  if (k > 0 && plan.relativePruning && c.size() >= static_cast<std::size_t>(plan.numToFind)) {
    const double floor =
        c[static_cast<std::size_t>(plan.numToFind) - 1].score - kVxPatCorRelativeMargin;
    c.erase(std::remove_if(c.begin(), c.end(),
                           [&](const vx_CorCandidate& x) { return x.score < floor; }),
            c.end());
  }
}

std::vector<vx_CorMatch> vfCorMeasure(const vx_CorTemplateModel& m, const vx_CorView& window,
                                      const std::vector<vx_CorCandidate>& cands,
                                      const vx_CorSearchPlan& plan) {
  std::vector<vx_CorMatch> out;
  const vx_CorLevel& full = m.levels.front();
  for (const vx_CorCandidate& c : cands) {
    // Every candidate is rescored on the full-resolution level.
    const vx_CorScore s = vfCorScore(full, window, c.pose);
    if (!plan.partial && !s.inside) continue;
    if (plan.partial) {
      const std::array<double, 4> e = vfCorPosedExtent(m, c.pose.angle, c.pose.scale);
      // With partial matches the posed support must lie within the grown window; the right and
      // bottom ends here are exclusive.
      if (c.pose.x + e[0] < -0.5 - plan.grow[0] ||
          c.pose.x + e[1] >= window.width - 0.5 + plan.grow[2] ||
          c.pose.y + e[2] < -0.5 - plan.grow[1] ||
          c.pose.y + e[3] >= window.height - 0.5 + plan.grow[3])
        continue;
    }
    // Positive score, the accept threshold, and the ranges with only their end tolerances.
    if (!(s.score > 0.0) || s.score < plan.accept || !vfCorInRanges(plan, c.pose)) continue;
    out.push_back({s.score, c.pose});
  }
  vfSortBestFirst(out, [](const vx_CorMatch& x) { return x.score; });
  return out;
}

std::vector<vx_CorMatch> vfCorSearch(const vx_CorTemplateModel& m, const vx_CorView& window,
                                     const vx_CorSearchPlan& wanted,
                                     std::vector<std::string>* log) {
  const vx_CorLevel& full = m.levels.front();
  // A flat or empty template, or an empty window, cannot match.
  if (full.flat || full.count == 0 || window.width < 1 || window.height < 1) return {};
  const vx_CorSearchPlan plan = vfCorUsableOverhang(m, window, wanted);
  double scaleHi = plan.scaleHi;
  if (!vfCorScalesThatFit(m, window, plan, scaleHi)) return {};
  const vx_CorNodeSet nodes = vfCorGridNodes(m, m.coarse, plan, scaleHi);
  vx_CorReach reach;
  if (!vfCorReachableWindow(m, nodes, plan, window, reach)) return {};
  const int top = m.coarse.level;
  const bool prescreen = vfCorUsePrescreen(m, plan);
  const vx_CorView crop = vfCorCrop(window, reach);
  // The pyramid goes down to the pre-screen level when that is used, otherwise to the coarse one.
  const vx_CorPyramid pyr(crop, prescreen ? m.prescreen.level : top);
  // A crop too small for the coarse level yields no matches.
  if (pyr.numLevels() <= top) return {};
  vxTimeout::check();

  std::vector<vx_CorCandidate> cands, tracked;
  // Falls back to the exhaustive scan when the pre-screen could not run.
  if (prescreen && vfCorPrescreen(m, window, reach, pyr, plan, scaleHi, tracked, log))
    cands = vfCorCoarseScanNear(nodes, reach, pyr.level(top), top, plan, tracked);
  else
    cands = vfCorCoarseScan(nodes, reach, pyr.level(top), top, plan);
  vfCorSuppressNodePeaks(cands, nodes, std::ldexp(1.0, top), vfCorCoarseCap(plan.numToFind));
  if (log) log->push_back(fmtCandidates("coarse grid", top, cands));

  const double originX = static_cast<double>(reach.x0), originY = static_cast<double>(reach.y0);
  // From the coarse level down to stopLevel: top 3 and stopLevel 1 give k = 3, 2, 1; a stopLevel
  // above top still refines once at top.
  for (int k = top; k >= std::min(plan.stopLevel, top); --k) {
    // Full resolution refines on the whole window, the other levels on the crop's pyramid.
    cands = k == 0 ? vfCorRefineAtLevel(m, k, window, 0.0, 0.0, cands, plan)
                   : vfCorRefineAtLevel(m, k, pyr.level(k), originX, originY, cands, plan);
    vfCorPruneAtLevel(cands, m, k, plan);
    if (log) log->push_back(fmtCandidates("refined", k, cands));
  }
  // Final scoring and range checks at full resolution.
  return vfCorMeasure(m, window, cands, plan);
}
