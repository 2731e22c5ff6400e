#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "vx_mst.h"

const vx_Instantiator MST::sExemplar("MST", typeid(MST), &MST::make);
vxPersistent* MST::make() { return new MST(); }

namespace {

// ⌊√length⌋, exact for every length (the floating-point root is only a first guess).
std::size_t nodeCount(std::size_t length) {
  auto n = static_cast<std::size_t>(std::sqrt(static_cast<double>(length)));
  while (n > 0 && n * n > length) --n;
  while ((n + 1) * (n + 1) <= length) ++n;
  return n;
}

}  // namespace

void MST::compute(const std::vector<double>& distances, int seeds) {
  if (seeds < 0) throw vxPliaAlignDefs::BadParams("MST: the number of seeds must be >= 0");
  const std::size_t n = nodeCount(distances.size());
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw vxPliaAlignDefs::BadParams("MST: more nodes than an int can count");
  const std::size_t s = std::min(static_cast<std::size_t>(seeds), n);
  std::vector<int> order(n, 0), parent(n, -1);
  for (std::size_t i = 0; i < s; ++i) parent[i] = 0;
  auto d = [&](std::size_t i, std::size_t j) { return distances[i * n + j]; };

  // Prim's algorithm with, for every outside node, its cheapest attachment so far. The literal
  // search scans outside nodes i and inside nodes j in increasing order, keeps the first pair and
  // replaces it only by a strictly cheaper one. So the pair taken is the cheapest one, lowest i
  // then lowest j among equals; a NaN cost is never taken unless it is the very first pair, which
  // stands when nothing is cheaper.
  std::vector<double> best(n, 0.0);
  std::vector<std::size_t> bestInside(n, n);  // n: no attachment that is a number yet
  auto offer = [&](std::size_t i, std::size_t j) {
    const double c = d(i, j);
    if (std::isnan(c)) return;
    if (bestInside[i] == n || c < best[i] || (c == best[i] && j < bestInside[i])) {
      best[i] = c;
      bestInside[i] = j;
    }
  };
  for (std::size_t i = s; i < n; ++i)
    for (std::size_t j = 0; j < s; ++j) offer(i, j);

  std::size_t lowestInside = s > 0 ? 0 : n;
  for (std::size_t k = s; k < n; ++k) {
    // The first pair scanned: the lowest outside node with the lowest inside node.
    std::size_t firstI = s;
    while (parent[firstI] >= 0) ++firstI;
    std::size_t bi = 0, bj = 0;  // with no node inside yet, node 0 joins attached to itself
    if (lowestInside < n) {
      bi = firstI;
      bj = lowestInside;
      double bd = d(bi, bj);
      // The first pair's own outside node has its cheapest attachment at the lowest inside node
      // when that costs as little; any strictly cheaper pair, lowest outside node first, wins.
      if (!std::isnan(bd)) {
        for (std::size_t i = firstI; i < n; ++i) {
          if (parent[i] >= 0 || bestInside[i] == n || !(best[i] < bd)) continue;
          bi = i;
          bj = bestInside[i];
          bd = best[i];
        }
      }
    }
    parent[bi] = static_cast<int>(bj);
    order[k] = static_cast<int>(bi);
    lowestInside = std::min(lowestInside, bi);
    for (std::size_t i = 0; i < n; ++i)
      if (parent[i] < 0) offer(i, bi);
  }
  order_.swap(order);
  parent_.swap(parent);
  n_ = static_cast<int>(n);
}

int MST::order(int k) const {
  if (k < 0 || k >= n_) throw vxPliaAlignDefs::BadIndex();
  return order_[static_cast<std::size_t>(k)];
}

int MST::parent(int i) const {
  if (i < 0 || i >= n_) throw vxPliaAlignDefs::BadIndex();
  return parent_[static_cast<std::size_t>(i)];
}

void MST::erase() {
  n_ = 0;
  order_.clear();
  parent_.clear();
}

void MST::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  unsigned char version = 0;
  ar || version;
  int n = n_;
  ar || n;
  if (ar.isStoring()) {
    for (std::size_t k = 0; k < order_.size(); ++k) ar || order_[k] || parent_[k];
    setVisited(ar, this);
    return;
  }
  if (n < 0) throw vxArchive::BadData("MST: a negative node count in archive");
  ar.checkCount(static_cast<unsigned long>(n), 8);
  std::vector<int> order(static_cast<std::size_t>(n)), parent(static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < order.size(); ++k) {
    ar || order[k] || parent[k];
    if (order[k] < 0 || order[k] >= n || parent[k] < -1 || parent[k] >= n)
      throw vxArchive::BadData("MST: a node outside the tree in archive");
  }
  order_.swap(order);
  parent_.swap(parent);
  n_ = n;
  setVisited(ar, this);
}
