#include "rdgl/rdglsymmetry.h"

#include <Eigen/Dense>
#include <cmath>
#include <numeric>

#include "foundation/vxexcept.h"
#include "rdgl/rdgledges.h"

namespace {

// Buckets of model points on a grid of cell = match radius, for neighbour queries: the points of
// a cell are order_[start_[slot] .. start_[slot + 1]) in index order, slot its key's slot.
class PointGrid {
 public:
  PointGrid(const std::vector<vx_RdglPoint>& pts, double cell)
      : pts_(pts), cell_(cell), cells_(pts.size()) {
    std::vector<std::size_t> slotOf;
    slotOf.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
      slotOf.push_back(cells_.insert(key(cellOf(pts[i].pos))));
    }
    vf_RdglResizeChecked(start_, cells_.size() + 1);
    vf_RdglResizeChecked(order_, pts.size());
    for (std::size_t i = 0; i < slotOf.size(); ++i) {
      if (i % kRdglChunkPixels == 0) vxTimeout::check();
      ++start_[slotOf[i] + 1];
    }
    vxTimeout::check();
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
    std::vector<std::size_t> next;
    vf_RdglResizeChecked(next, cells_.size());
    std::copy(start_.begin(), start_.end() - 1, next.begin());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (i % kRdglChunkPixels == 0) vxTimeout::check();
      order_[next[slotOf[i]]++] = i;
    }
  }

  // True when a point lies within `radius` of p with a direction agreeing with d.
  bool matches(const vxVector<2>& p, const vxVector<2>& d, double radius, bool anyPolarity) const {
    const auto [cx, cy] = cellOf(p);
    for (long dy = -1; dy <= 1; ++dy) {
      for (long dx = -1; dx <= 1; ++dx) {
        const std::size_t slot = cells_.find(key({cx + dx, cy + dy}));
        if (slot == vx_RdglKeySlots::npos) continue;
        for (std::size_t k = start_[slot]; k < start_[slot + 1]; ++k) {
          const vx_RdglPoint& q = pts_[order_[k]];
          if ((q.pos - p).len2() > radius * radius) continue;
          const double c = q.dir.dot(d);
          if (c >= kRdglSymMinCos || (anyPolarity && -c >= kRdglSymMinCos)) return true;
        }
      }
    }
    return false;
  }

 private:
  std::pair<long, long> cellOf(const vxVector<2>& p) const {
    return {static_cast<long>(std::floor(p.x() / cell_)),
            static_cast<long>(std::floor(p.y() / cell_))};
  }
  static long long key(std::pair<long, long> c) {
    return static_cast<long long>(c.first) * 1000003LL + c.second;
  }
  const std::vector<vx_RdglPoint>& pts_;
  double cell_;
  vx_RdglKeySlots cells_;
  std::vector<std::size_t> order_, start_;
};

// Share of the weight that `m` about `center` maps onto the model (0 when too little stays in
// the domain).
double selfMatch(const std::vector<vx_RdglPoint>& pts, const PointGrid& grid,
                 const vx_RdglDomain& inDomain, const vxMatrix<2>& m, const vxVector<2>& center,
                 double radius, bool anyPolarity) {
  // Directions are normals of the edge: they map by the inverse transpose.
  const vxMatrix<2> normalMap = m.inverse().transpose();
  double total = 0.0, inside = 0.0, matched = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
    const vx_RdglPoint& p = pts[i];
    total += p.weight;
    const vxVector<2> q = m * (p.pos - center) + center;
    if (!inDomain(q)) continue;
    inside += p.weight;
    if (grid.matches(q, (normalMap * p.dir).unit(), radius, anyPolarity)) matched += p.weight;
  }
  if (total <= 0.0 || inside < kRdglSymMinInDomain * total) return 0.0;
  return matched / inside;
}

// Least-squares intersection of the lines through each point along `along(point)`'s normal:
// the point c minimising sum w·(n·(c − p))², n the unit normal of the line. Returns false when
// the lines are (nearly) parallel.
template <class Direction>
bool intersectLines(const std::vector<vx_RdglPoint>& pts, Direction lineNormal, vxVector<2>& c) {
  Eigen::Matrix2d a = Eigen::Matrix2d::Zero();
  Eigen::Vector2d b = Eigen::Vector2d::Zero();
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
    const vx_RdglPoint& p = pts[i];
    const vxVector<2> n = lineNormal(p);
    const Eigen::Vector2d nv(n.x(), n.y());
    a += p.weight * nv * nv.transpose();
    b += p.weight * nv * nv.dot(Eigen::Vector2d(p.pos.x(), p.pos.y()));
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> eig(a);
  if (eig.eigenvalues()(0) <= 1e-6 * std::max(eig.eigenvalues()(1), 1e-300)) return false;
  const Eigen::Vector2d sol = a.ldlt().solve(b);
  c = vxVector<2>(sol(0), sol(1));
  return true;
}

vxVector<2> centroid(const std::vector<vx_RdglPoint>& pts) {
  vxVector<2> s;
  double w = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
    const vx_RdglPoint& p = pts[i];
    s += p.pos * p.weight;
    w += p.weight;
  }
  return w > 0.0 ? s / w : s;
}

vxMatrix<2> rotation(double deg) {
  const double c = std::cos(deg * kVxRadPerDeg), s = std::sin(deg * kVxRadPerDeg);
  return {c, -s, s, c};
}

}  // namespace

vx_RdglSymmetry vf_RdglFindSymmetry(const std::vector<vx_RdglPoint>& points,
                                    const vx_RdglDomain& inDomain, double matchRadius,
                                    bool ignorePolarity) {
  vx_RdglSymmetry result;
  if (points.size() < kRdglSymMinPoints) return result;
  const PointGrid grid(points, matchRadius);
  const vxVector<2> mean = centroid(points);
  // Rotations act about the point where the edge normals meet (the centre of circles); scalings
  // about the point where the edge lines meet (the common point of lines through one point).
  vxVector<2> rotCenter = mean, scaleCenter = mean;
  intersectLines(
      points, [](const vx_RdglPoint& p) { return p.dir.perp(); }, rotCenter);
  intersectLines(
      points, [](const vx_RdglPoint& p) { return p.dir; }, scaleCenter);

  auto symmetricUnder = [&](const std::vector<vxMatrix<2>>& family, const vxVector<2>& c) {
    for (const vxMatrix<2>& m : family)
      if (selfMatch(points, grid, inDomain, m, c, matchRadius, ignorePolarity) <
          kRdglSymMatchFraction)
        return false;
    return true;
  };
  auto diag = [](double a, double b) { return vxMatrix<2>(a, 0.0, 0.0, b); };
  // Test values avoid the rotations and ratios under which ordinary shapes (squares, regular
  // polygons, repeated features) map onto themselves.
  const std::vector<vxMatrix<2>> rotations = {rotation(13),  rotation(47),  rotation(101),
                                              rotation(163), rotation(229), rotation(307)};
  const std::vector<vxMatrix<2>> scales = {diag(0.75, 0.75), diag(1.33, 1.33)};
  const std::vector<vxMatrix<2>> xScales = {diag(0.75, 1.0), diag(1.33, 1.0)};
  const std::vector<vxMatrix<2>> yScales = {diag(1.0, 0.75), diag(1.0, 1.33)};
  const std::vector<vxMatrix<2>> aspects = {diag(std::sqrt(1.6), 1.0 / std::sqrt(1.6)),
                                            diag(1.0 / std::sqrt(1.6), std::sqrt(1.6))};
  const std::vector<vxMatrix<2>> xShears = {{1.0, 0.4, 0.0, 1.0}, {1.0, -0.4, 0.0, 1.0}};
  const std::vector<vxMatrix<2>> yShears = {{1.0, 0.0, 0.4, 1.0}, {1.0, 0.0, -0.4, 1.0}};

  if (symmetricUnder(rotations, rotCenter)) result.flags |= kRdglSymRotation;
  if (symmetricUnder(scales, scaleCenter)) result.flags |= kRdglSymScale;
  if (symmetricUnder(xScales, mean)) result.flags |= kRdglSymXScale;
  if (symmetricUnder(yScales, mean)) result.flags |= kRdglSymYScale;
  if (symmetricUnder(aspects, scaleCenter)) result.flags |= kRdglSymAspect;
  if (symmetricUnder(xShears, mean) || symmetricUnder(yShears, mean)) result.flags |= kRdglSymShear;

  if (result.flags & kRdglSymRotation)
    result.center = rotCenter;
  else if (result.flags & (kRdglSymScale | kRdglSymAspect))
    result.center = scaleCenter;
  else if (result.flags != 0)
    result.center = mean;
  return result;
}
