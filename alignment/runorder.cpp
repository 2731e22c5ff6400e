// The automatic run order of the locally fixtured strategy: the instances in the order in which
// they join a minimum spanning tree grown from the fixture points.
#include <cstddef>
#include <limits>
#include <vector>

#include "alignshared.h"
#include "vx_mst.h"
#include "vxpliaalignpattern.h"

namespace {

constexpr double kFar = std::numeric_limits<double>::infinity();

// The instances' centres in the frame of the fixture points (the arrangement's origin frame),
// and which instances are blank (they have no centre).
struct InstanceCentres {
  std::vector<vxVector<2>> centre;
  std::vector<bool> blank;
};

InstanceCentres instanceCentres(const vxPliaArrangement& arrangement) {
  const vxPtrHandle_const<vx2XformBase> origin = arrangement.origin();
  if (!origin) throw vxBadPointer("computeOptimalSubModelRunOrder: the arrangement has no origin");
  const vxPtrHandle<vx2XformBase> originInverse = origin->inverseBase();
  const std::size_t m = arrangement.subModelIndices().size();
  InstanceCentres c{std::vector<vxVector<2>>(m), std::vector<bool>(m)};
  for (std::size_t i = 0; i < m; ++i) {
    const vx_PliaInstance instance = vf_Instance(arrangement, static_cast<long>(i));
    const vxPliaSubModel& s = instance.subModel;
    c.blank[i] = s.modelType() == vxPliaModelDefs::eBlank;
    if (!instance.position)
      throw vxBadPointer("computeOptimalSubModelRunOrder: an instance has no position");
    if (!c.blank[i])
      c.centre[i] = originInverse->composeBase(*instance.position)
                        ->mapPoint(vxPliaSubModelHelper::centerPt(s));
  }
  return c;
}

// The distances of the complete graph over the fixture points (nodes 0 .. p − 1) and the
// instances (nodes p .. p + m − 1), row by row; a blank instance is infinitely far from all.
std::vector<double> distanceMatrix(const std::vector<vxVector<2>>& points,
                                   const vxPliaArrangement& arrangement) {
  const InstanceCentres c = instanceCentres(arrangement);
  const std::size_t p = points.size();
  const std::size_t n = p + c.centre.size();
  const vx2XformLinear identity;
  std::vector<double> distances(n * n);
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      double& d = distances[a * n + b];
      if (a < p && b < p) {
        d = points[a].distance(points[b]);
      } else if (a >= p && b >= p) {
        const std::size_t i = a - p, j = b - p;
        d = c.blank[i] || c.blank[j]
                ? kFar
                : vxPliaArrangementHelper::distance(arrangement, static_cast<long>(i),
                                                    static_cast<long>(j), identity);
      } else {
        const std::size_t i = (a < p ? b : a) - p;
        d = c.blank[i] ? kFar : points[a < p ? a : b].distance(c.centre[i]);
      }
    }
  }
  return distances;
}

}  // namespace

std::vector<long> vxPliaAlignPattern::computeOptimalSubModelRunOrder(
    const vx2XformBase& /*startPose*/, const std::vector<vxVector<2>>& points,
    const vxPliaArrangement& arrangement) {
  const std::size_t p = points.size();
  const std::size_t m = arrangement.subModelIndices().size();
  const std::size_t n = p + m;
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw vxPliaAlignDefs::BadParams("Too many fixture points and instances to order");
  MST tree;
  tree.compute(distanceMatrix(points, arrangement), static_cast<int>(p));
  std::vector<long> order;
  order.reserve(m);
  for (std::size_t k = p; k < n; ++k)
    order.push_back(tree.order(static_cast<int>(k)) - static_cast<long>(p));
  return order;
}
