#include "cor/corsearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <sstream>

#include "cor/corcoarse.h"
#include "cor/correfine.h"
#include "foundation/vxexcept.h"

namespace {

// The coarse grid meets a match up to half a step and half a pixel away from it, so its
// threshold is a fraction of the one applied after refinement.
constexpr double kGridFraction = 0.75;
// With relative pruning, how far below the numToFind-th best a candidate may score on a
// sub-sampled level and still be followed.
constexpr double kRelativeMargin = 0.25;

struct Node {
  double angle = 0.0;
  double scale = 1.0;
  long i = 0;  // grid indices, for telling neighbouring nodes
  long j = 0;
  const vx_CorCoarseTemplate* t = nullptr;
};

struct Candidate {
  double score = 0.0;
  vx_CorPose pose;  // full-resolution window pixels
  long i = 0;
  long j = 0;
};

// Grid values of one DOF: an enabled range gives every node within half a step of it, a
// disabled DOF its fixed value (a node when it falls on one). The trained grid may be
// subdivided `sub` times when the run needs a finer one; every sub-th node is a trained one.
struct Axis {
  std::vector<double> values;
  std::vector<long> index;  // trained grid index (folded on a circular grid); valid when onGrid
  std::vector<bool> onGrid;
  std::vector<long> cell;  // index on the grid used (folded), for telling neighbours
  long cells = 1;          // nodes of that grid around the circle
};

Axis axisNodes(bool enabled, bool full, double lo, double hi, double origin, double step, long sub,
               bool circular, long count) {
  Axis a;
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
  if (full && circular) {
    first = 0;
    last = count * sub - 1;
  } else {
    first = static_cast<long>(std::ceil((lo - origin) / fine - 0.5 - 1e-9));
    last = static_cast<long>(std::floor((hi - origin) / fine + 0.5 + 1e-9));
    if (circular) last = std::min(last, first + count * sub - 1);
  }
  a.cells = count * sub;
  for (long i = first; i <= last; ++i) {
    const long r = ((i % sub) + sub) % sub;
    a.values.push_back(origin + static_cast<double>(i) * fine);
    a.index.push_back(fold((i - r) / sub));
    a.onGrid.push_back(r == 0);
    a.cell.push_back(circular ? ((i % a.cells) + a.cells) % a.cells : i);
  }
  return a;
}

// Level k of a pyramid whose level 0 starts at `origin` of the window, and the window.
double levelFromFull(int k, double v, double origin) {
  const double g = std::ldexp(1.0, k);
  return (v - origin - 0.5 * (g - 1.0)) / g;
}

double fullFromLevel(int k, double v, double origin) {
  const double g = std::ldexp(1.0, k);
  return g * v + 0.5 * (g - 1.0) + origin;
}

// Extent of the posed support's pixel centres about the template centre: x0, x1, y0, y1.
void posedExtent(const vx_CorTemplateModel& m, double angle, double scale, double e[4]) {
  const vxRect b = vfCorPosedBox(m, vfCorRotScale(angle, scale), false);
  e[0] = b.ul().x();
  e[1] = b.lr().x();
  e[2] = b.ul().y();
  e[3] = b.lr().y();
}

// The box of centre positions q allowed for a pose's angle and scale: x0, x1, y0, y1.
bool positionBox(const vx_CorSearchPlan& sp, const double e[4], double angle, double scale, int w,
                 int h, double q[4]) {
  q[0] = -0.5 - static_cast<double>(sp.grow[0]) - e[0];
  q[1] = w - 0.5 + static_cast<double>(sp.grow[2]) - e[1];
  q[2] = -0.5 - static_cast<double>(sp.grow[1]) - e[2];
  q[3] = h - 0.5 + static_cast<double>(sp.grow[3]) - e[3];
  if (sp.bounded) {
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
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
  return q[0] <= q[1] && q[2] <= q[3];
}

// Whether a full-resolution pose lies in the searched ranges, widened by the slacks (radians,
// scale units, pixels).
bool inRanges(const vx_CorSearchPlan& sp, const vx_CorPose& p, double angleSlack = 0.0,
              double scaleSlack = 0.0, double posSlack = 0.0) {
  if (sp.angleEnabled && !sp.angleFull) {
    const double lo = sp.angleLo - angleSlack;
    const double a = lo + std::fmod(std::fmod(p.angle - lo, 2 * kCorPi) + 2 * kCorPi, 2 * kCorPi);
    if (a > sp.angleHi + angleSlack + 1e-12) return false;
  }
  if (sp.scaleEnabled &&
      (p.scale < sp.scaleLo - scaleSlack - 1e-12 || p.scale > sp.scaleHi + scaleSlack + 1e-12))
    return false;
  if (sp.bounded) {
    const double c = std::cos(p.angle) * p.scale, s = std::sin(p.angle) * p.scale;
    const double rx = p.x - sp.base.x() - (c * sp.arm.x() - s * sp.arm.y());
    const double ry = p.y - sp.base.y() - (s * sp.arm.x() + c * sp.arm.y());
    const double det = sp.m00 * sp.m11 - sp.m01 * sp.m10;
    if (det == 0.0) return false;
    const double dx = (sp.m11 * rx - sp.m01 * ry) / det, dy = (-sp.m10 * rx + sp.m00 * ry) / det;
    const double tol = posSlack + 1e-9 * (1.0 + std::abs(dx) + std::abs(dy));
    if (dx < sp.dlo.x() - tol || dx > sp.dhi.x() + tol || dy < sp.dlo.y() - tol ||
        dy > sp.dhi.y() + tol)
      return false;
  }
  return true;
}

double angleDiff(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 2 * kCorPi);
  return std::min(d, 2 * kCorPi - d);
}

// Keeps the best of candidates that describe the same pose (within `tol` pixels of travel at
// the template's rim), at most `cap` of them.
void dedupe(std::vector<Candidate>& c, double radius, double tol, std::size_t cap) {
  std::stable_sort(c.begin(), c.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<Candidate> kept;
  for (const Candidate& x : c) {
    bool dup = false;
    for (const Candidate& k : kept) {
      const double d = std::hypot(x.pose.x - k.pose.x, x.pose.y - k.pose.y) +
                       radius * (angleDiff(x.pose.angle, k.pose.angle) * k.pose.scale +
                                 std::abs(x.pose.scale - k.pose.scale));
      if (d < tol) {
        dup = true;
        break;
      }
    }
    if (!dup) kept.push_back(x);
    if (kept.size() >= cap) break;
  }
  c.swap(kept);
}

std::string fmtCandidates(const char* what, int level, const std::vector<Candidate>& c) {
  std::ostringstream os;
  os << what << " (grain " << (1 << level) << "): " << c.size() << " candidate(s)";
  for (std::size_t k = 0; k < c.size() && k < 5; ++k)
    os << (k ? ", " : "; best ") << c[k].score << " at (" << c[k].pose.x << ", " << c[k].pose.y
       << ") " << c[k].pose.angle * 180.0 / kCorPi << " deg x" << c[k].pose.scale;
  return os.str();
}

}  // namespace

std::vector<vx_CorMatch> vfCorSearch(const vx_CorTemplateModel& m, const vx_CorView& window,
                                     const vx_CorSearchPlan& plan, std::vector<std::string>* log) {
  std::vector<vx_CorMatch> out;
  const int top = m.coarseLevel;
  const double g = std::ldexp(1.0, top);
  const vx_CorLevel& full = m.levels.front();
  if (full.flat || full.count == 0 || window.width < 1 || window.height < 1) return out;

  // A template posed larger than the window's diagonal and its allowed overhang cannot match
  // anywhere; such scales are not searched (they would also make the coarse grid unbounded).
  const double overhang =
      static_cast<double>(std::max({plan.grow[0], plan.grow[1], plan.grow[2], plan.grow[3], 0L}));
  const double reach = std::hypot(window.width, window.height) + 2.0 * overhang;
  const double fitScale = m.radius > 0.0 ? reach / m.radius : plan.scaleHi;
  if (std::min(plan.scaleLo, plan.scaleHi) > fitScale) return out;
  const double scaleHi = std::min(plan.scaleHi, fitScale);

  // The nodes of the coarse grid that the search visits.
  const vx_CorGrid& grid = m.grid;
  // The trained steps hold up to the zone's largest scale; a run at larger pixel scales (a
  // start pose or client frames that scale) subdivides them.
  const double rim = std::max(1.0, m.radius * std::max(plan.scaleLo, scaleHi) / g);
  const long angleSub = std::max(1L, static_cast<long>(std::ceil(grid.angleStep * rim - 1e-6)));
  const long scaleSub = std::max(1L, static_cast<long>(std::ceil(grid.scaleStep * rim - 1e-6)));
  const Axis angles =
      axisNodes(plan.angleEnabled, plan.angleFull, plan.angleLo, plan.angleHi, grid.angle0,
                grid.angleStep, angleSub, grid.circular, grid.angleCount);
  const Axis scales = axisNodes(plan.scaleEnabled, false, plan.scaleLo, scaleHi, grid.scale0,
                                grid.scaleStep, scaleSub, false, 1);
  std::deque<vx_CorCoarseTemplate> made;
  std::vector<Node> nodes;
  for (std::size_t a = 0; a < angles.values.size(); ++a) {
    for (std::size_t b = 0; b < scales.values.size(); ++b) {
      Node n;
      n.angle = angles.values[a];
      n.scale = scales.values[b];
      n.i = angles.cell[a];
      n.j = scales.cell[b];
      if (n.scale <= 0.0) continue;
      if (angles.onGrid[a] && scales.onGrid[b]) n.t = m.find(angles.index[a], scales.index[b]);
      if (!n.t) {
        made.push_back(vfCorMakeCoarseTemplate(m, n.angle, n.scale));
        n.t = &made.back();
      }
      nodes.push_back(n);
    }
  }

  // Positions allowed per node, and the part of the window the search can reach.
  std::vector<std::array<double, 4>> boxes(nodes.size());
  std::vector<bool> live(nodes.size(), false);
  double cx0 = 1e300, cx1 = -1e300, cy0 = 1e300, cy1 = -1e300;
  const double margin = 3.0 * g + 4.0;  // room for the refinement's travel
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    double e[4];
    posedExtent(m, nodes[k].angle, nodes[k].scale, e);
    live[k] = positionBox(plan, e, nodes[k].angle, nodes[k].scale, window.width, window.height,
                          boxes[k].data());
    if (!live[k]) continue;
    cx0 = std::min(cx0, boxes[k][0] + e[0] - margin);
    cx1 = std::max(cx1, boxes[k][1] + e[1] + margin);
    cy0 = std::min(cy0, boxes[k][2] + e[2] - margin);
    cy1 = std::max(cy1, boxes[k][3] + e[3] + margin);
  }
  if (cx0 > cx1) return out;
  const long gi = 1L << top;
  const long ox = std::max(0L, static_cast<long>(std::floor(cx0 / g)) * gi);
  const long oy = std::max(0L, static_cast<long>(std::floor(cy0 / g)) * gi);
  const long ex = std::min<long>(window.width, static_cast<long>(std::ceil(cx1 / g)) * gi);
  const long ey = std::min<long>(window.height, static_cast<long>(std::ceil(cy1 / g)) * gi);
  if (ex <= ox || ey <= oy) return out;
  vx_CorView crop = window;
  crop.px = window.px + oy * window.stride + ox;
  crop.width = static_cast<int>(ex - ox);
  crop.height = static_cast<int>(ey - oy);
  if (window.valid) crop.valid = window.valid + oy * window.validStride + ox;
  const vx_CorPyramid pyr(crop, top);
  if (pyr.numLevels() <= top) return out;
  vxTimeout::check();

  // Coarse grid search.
  const long maxGrow = *std::max_element(plan.grow, plan.grow + 4);
  const int pad = 1 + static_cast<int>(std::ceil(static_cast<double>(maxGrow) / g));
  const vx_CorCoarseImage coarse(pyr.level(top), pad);
  const double originX = static_cast<double>(ox), originY = static_cast<double>(oy);
  const float gridThreshold = static_cast<float>(kGridFraction * plan.neighbour);
  std::vector<Candidate> cands;
  std::vector<float> scores;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (!live[k] || nodes[k].t->flat) continue;
    const vx_CorCoarseTemplate& t = *nodes[k].t;
    const double qx0 = levelFromFull(top, boxes[k][0], originX) + pad - t.ox;
    const double qx1 = levelFromFull(top, boxes[k][1], originX) + pad - t.ox;
    const double qy0 = levelFromFull(top, boxes[k][2], originY) + pad - t.oy;
    const double qy1 = levelFromFull(top, boxes[k][3], originY) + pad - t.oy;
    const int x0 = std::max(0, static_cast<int>(std::floor(qx0)) - 1);
    const int x1 = std::min(coarse.width() - t.width, static_cast<int>(std::ceil(qx1)) + 1);
    const int y0 = std::max(0, static_cast<int>(std::floor(qy0)) - 1);
    const int y1 = std::min(coarse.height() - t.height, static_cast<int>(std::ceil(qy1)) + 1);
    if (x1 < x0 || y1 < y0) continue;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    vfCorCoarseScores(coarse, t, x0, y0, w, h, scores);
    for (const vx_CorPeak& p : vfCorPeaks(scores, w, h, gridThreshold, static_cast<int>(plan.rx),
                                          static_cast<int>(plan.ry))) {
      Candidate c;
      c.score = p.score;
      c.pose.x = fullFromLevel(top, x0 + p.x + t.ox - pad, originX);
      c.pose.y = fullFromLevel(top, y0 + p.y + t.oy - pad, originY);
      c.pose.angle = nodes[k].angle;
      c.pose.scale = nodes[k].scale;
      c.i = nodes[k].i;
      c.j = nodes[k].j;
      cands.push_back(c);
    }
    vxTimeout::check();
  }
  // The same match seen from neighbouring nodes.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  {
    const std::size_t cap = static_cast<std::size_t>(std::max<long>(24, 6 * plan.numToFind));
    std::vector<Candidate> kept;
    for (const Candidate& c : cands) {
      bool dup = false;
      for (const Candidate& q : kept) {
        const bool otherNode = c.i != q.i || c.j != q.j;
        const bool nearNode =
            std::abs(c.i - q.i) <= 1 || (grid.circular && std::abs(c.i - q.i) == angles.cells - 1);
        if (otherNode && nearNode && std::abs(c.j - q.j) <= 1 &&
            std::abs(c.pose.x - q.pose.x) <= g && std::abs(c.pose.y - q.pose.y) <= g) {
          dup = true;
          break;
        }
      }
      if (!dup) kept.push_back(c);
      if (kept.size() >= cap) break;
    }
    cands.swap(kept);
  }
  if (log) log->push_back(fmtCandidates("coarse grid", top, cands));

  // Tracking down the pyramid.
  unsigned dofs = 0;
  if (plan.angleEnabled) dofs |= kCorRefineAngle;
  if (plan.scaleEnabled) dofs |= kCorRefineScale;
  const std::size_t levelCap = static_cast<std::size_t>(std::max<long>(8, 3 * plan.numToFind));
  const int stop = std::min(plan.stopLevel, top);
  for (int k = top; k >= stop; --k) {
    const vx_CorLevel& lvl = m.inner[static_cast<std::size_t>(k)];
    // Full resolution refines on the whole window, the other levels on the pyramid.
    const vx_CorView& view = k == 0 ? window : pyr.level(k);
    const double lx = k == 0 ? 0.0 : originX, ly = k == 0 ? 0.0 : originY;
    vx_CorRefineOptions o;
    o.dofs = dofs;
    if (k == 0) {
      o.maxIterations = 20;
      o.tolerance = 0.001;
      o.angleTolerance = plan.angleTolerance;
      o.scaleTolerance = plan.scaleTolerance;
    } else {
      o.maxIterations = 8;
      o.tolerance = 0.02;
    }
    o.maxTravel = 3.0;
    std::vector<Candidate> next;
    for (const Candidate& c : cands) {
      vx_CorPose p = c.pose;
      p.x = levelFromFull(k, c.pose.x, lx);
      p.y = levelFromFull(k, c.pose.y, ly);
      const vx_CorRefined r = vfCorRefine(lvl, view, p, o);
      if (!r.ok || (k > 0 && r.score < plan.neighbour)) continue;
      Candidate n = c;
      n.score = r.score;
      n.pose = r.pose;
      n.pose.x = fullFromLevel(k, r.pose.x, lx);
      n.pose.y = fullFromLevel(k, r.pose.y, ly);
      // Candidates that wandered well out of the searched ranges cannot come back.
      if (k > 0 &&
          !inRanges(plan, n.pose, grid.angleStep, grid.scaleStep, 2.0 * std::ldexp(1.0, k)))
        continue;
      next.push_back(n);
      vxTimeout::check();
    }
    dedupe(next, full.radius, 0.5 * std::ldexp(1.0, k), k > 0 ? levelCap : next.size());
    if (k > 0 && plan.relativePruning && next.size() >= static_cast<std::size_t>(plan.numToFind)) {
      const double floor =
          next[static_cast<std::size_t>(plan.numToFind) - 1].score - kRelativeMargin;
      next.erase(std::remove_if(next.begin(), next.end(),
                                [&](const Candidate& c) { return c.score < floor; }),
                 next.end());
    }
    cands.swap(next);
    if (log) log->push_back(fmtCandidates("refined", k, cands));
  }

  // Final score at full resolution and the range checks.
  for (const Candidate& c : cands) {
    const vx_CorScore s = vfCorScore(full, window, c.pose);
    if (!plan.partial && !s.inside) continue;
    if (plan.partial) {
      double e[4];
      posedExtent(m, c.pose.angle, c.pose.scale, e);
      if (c.pose.x + e[0] < -0.5 - plan.grow[0] ||
          c.pose.x + e[1] >= window.width - 0.5 + plan.grow[2] ||
          c.pose.y + e[2] < -0.5 - plan.grow[1] ||
          c.pose.y + e[3] >= window.height - 0.5 + plan.grow[3])
        continue;
    }
    if (!(s.score > 0.0) || s.score < plan.accept || !inRanges(plan, c.pose)) continue;
    out.push_back({s.score, c.pose});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const vx_CorMatch& a, const vx_CorMatch& b) { return a.score > b.score; });
  return out;
}
