#include "rdgl/rdglmodel.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <unordered_map>

std::uint8_t vf_RdglDirectionBin(const vxVector<2>& dir) {
  const double a = std::atan2(dir.y(), dir.x());  // (−π, π]
  int bin = static_cast<int>(std::lround(a / kVxTwoPi * kRdglDirectionBins));
  bin %= kRdglDirectionBins;
  if (bin < 0) bin += kRdglDirectionBins;
  return static_cast<std::uint8_t>(bin);
}

vx_RdglLevel vf_RdglMakeLevel(const std::vector<vx_RdglPoint>& points, const vxVector<2>& origin,
                              double grain, std::size_t maxPoints, double spacing) {
  // Thin to a grid when there are too many points: cells grow until the kept count fits.
  std::vector<std::size_t> kept(points.size());
  std::iota(kept.begin(), kept.end(), 0);
  for (double cell = grain; kept.size() > maxPoints; cell *= kRdglThinningGrowth) {
    std::unordered_map<std::int64_t, std::size_t> best;
    for (std::size_t i : kept) {
      const auto cx = static_cast<std::int64_t>(std::floor(points[i].pos.x() / cell));
      const auto cy = static_cast<std::int64_t>(std::floor(points[i].pos.y() / cell));
      const std::int64_t key = cx * 73856093 ^ cy * 19349663;
      auto [it, fresh] = best.emplace(key, i);
      const vx_RdglPoint& held = points[it->second];
      if (!fresh &&
          points[i].weight * (1.0f + points[i].contrast) > held.weight * (1.0f + held.contrast))
        it->second = i;
    }
    kept.clear();
    for (const auto& entry : best) kept.push_back(entry.second);
    std::sort(kept.begin(), kept.end());
  }
  // A fixed seed keeps training deterministic.
  std::mt19937 rng(0x5eed);
  std::shuffle(kept.begin(), kept.end(), rng);

  vx_RdglLevel level;
  level.grain = grain;
  // Thinning keeps one point per cell: the outline per point grows with it.
  level.spacing =
      points.empty() ? spacing : spacing * points.size() / std::max<std::size_t>(kept.size(), 1);
  const std::size_t n = kept.size();
  for (auto* v : {&level.x, &level.y, &level.dx, &level.dy, &level.weight, &level.contrast})
    v->reserve(n);
  level.dirBin.reserve(n);
  for (std::size_t i : kept) {
    const vx_RdglPoint& p = points[i];
    const vxVector<2> rel = p.pos - origin;
    level.x.push_back(static_cast<float>(rel.x()));
    level.y.push_back(static_cast<float>(rel.y()));
    level.dx.push_back(static_cast<float>(p.dir.x()));
    level.dy.push_back(static_cast<float>(p.dir.y()));
    level.weight.push_back(p.weight);
    level.contrast.push_back(p.contrast);
    level.dirBin.push_back(vf_RdglDirectionBin(p.dir));
    level.totalWeight += p.weight;
    level.bounds = level.bounds.enclose(vxRect(rel, {0.0, 0.0}));
    level.reach = std::max(level.reach, rel.len());
  }
  return level;
}

bool vf_RdglLevelIsRecognisable(const vx_RdglLevel& level) {
  const std::size_t n = level.size();
  if (n < kRdglMinLevelPoints) return false;
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += level.x[i];
    my += level.y[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double ex = level.x[i] - mx, ey = level.y[i] - my;
    sxx += ex * ex;
    syy += ey * ey;
    sxy += ex * ey;
  }
  sxx /= n;
  syy /= n;
  sxy /= n;
  // Smaller eigenvalue of the covariance, in level pixels squared.
  const double tr = sxx + syy, det = sxx * syy - sxy * sxy;
  const double minEig = 0.5 * tr - std::sqrt(std::max(0.0, 0.25 * tr * tr - det));
  return std::sqrt(std::max(0.0, minEig)) / level.grain >= kRdglMinLevelSpread;
}
