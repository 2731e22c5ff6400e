#include "rdgl/rdglmodel.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "foundation/vxexcept.h"
#include "rdgl/rdgledges.h"

std::uint8_t vf_RdglDirectionBin(const vxVector<2>& dir) {
  const double a = std::atan2(dir.y(), dir.x());  // (−π, π]
  int bin = static_cast<int>(std::lround(a / kVxTwoPi * kRdglDirectionBins));
  bin %= kRdglDirectionBins;
  if (bin < 0) bin += kRdglDirectionBins;
  return static_cast<std::uint8_t>(bin);
}

vx_RdglKeySlots::vx_RdglKeySlots(std::size_t keys) {
  // At most half full, so that probes stay short.
  std::size_t capacity = 16;
  while (capacity < 2 * keys) capacity *= 2;
  mask_ = capacity - 1;
  keys_.reset(new std::int64_t[capacity]);
  slots_.reset(new std::size_t[capacity]);
  for (std::size_t at = 0; at < capacity; at += kRdglChunkPixels) {
    vxTimeout::check();
    std::fill(slots_.get() + at, slots_.get() + std::min(capacity, at + kRdglChunkPixels), npos);
  }
}

std::size_t vx_RdglKeySlots::home(std::int64_t key) const {
  // The finaliser of splitmix64: nearby keys land far apart.
  auto z = static_cast<std::uint64_t>(key);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return static_cast<std::size_t>(z ^ (z >> 31)) & mask_;
}

std::size_t vx_RdglKeySlots::insert(std::int64_t key) {
  std::size_t at = home(key);
  while (slots_[at] != npos && keys_[at] != key) at = (at + 1) & mask_;
  if (slots_[at] == npos) {
    keys_[at] = key;
    slots_[at] = size_++;
  }
  return slots_[at];
}

std::size_t vx_RdglKeySlots::find(std::int64_t key) const {
  for (std::size_t at = home(key); slots_[at] != npos; at = (at + 1) & mask_)
    if (keys_[at] == key) return slots_[at];
  return npos;
}

vx_RdglLevel vf_RdglMakeLevel(const std::vector<vx_RdglPoint>& points, const vxVector<2>& origin,
                              double grain, std::size_t maxPoints, double spacing) {
  std::vector<std::size_t> kept;
  kept.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i % kRdglChunkPixels == 0) vxTimeout::check();
    kept.push_back(i);
  }
  auto strength = [&](std::size_t i) { return points[i].weight * (1.0f + points[i].contrast); };
  // Thin to a grid when there are too many points: cells grow until the kept count fits. Of the
  // points of a cell the first strongest in index order stays.
  for (double cell = grain; kept.size() > maxPoints; cell *= kRdglThinningGrowth) {
    vx_RdglKeySlots cells(kept.size());
    std::vector<std::size_t> slotOf, best;
    slotOf.reserve(kept.size());
    for (std::size_t j = 0; j < kept.size(); ++j) {
      if (j % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
      const std::size_t i = kept[j];
      const auto cx = static_cast<std::int64_t>(std::floor(points[i].pos.x() / cell));
      const auto cy = static_cast<std::int64_t>(std::floor(points[i].pos.y() / cell));
      // Cells whose keys collide count as one.
      slotOf.push_back(cells.insert(cx * 73856093 ^ cy * 19349663));
      if (slotOf[j] == best.size())
        best.push_back(i);
      else if (strength(i) > strength(best[slotOf[j]]))
        best[slotOf[j]] = i;
    }
    // `kept` is in index order, and so stay the cells' points that it keeps.
    std::vector<std::size_t> next;
    next.reserve(best.size());
    for (std::size_t j = 0; j < kept.size(); ++j) {
      if (j % kRdglChunkPixels == 0) vxTimeout::check();
      if (best[slotOf[j]] == kept[j]) next.push_back(kept[j]);
    }
    kept.swap(next);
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
