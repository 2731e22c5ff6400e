#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alignment/fit_access.h"
#include "combine/restree_helpers.h"
#include "models/model_helpers.h"

namespace {

using model_test::translation;
using Access = vxPliaAlignPatternTestAccess;

// An arrangement of 2 × 2 image sub-models whose centres lie at (x, 0) for each given x, and
// blank sub-models where x is NaN.
vxPliaArrangement onTheXAxis(const std::vector<double>& xs) {
  const vxPliaSubModel image = restree_test::imageSubModel(2, 2, "square");  // centre (1, 1)
  std::vector<long> indices;
  std::vector<vxPtrHandle_const<vx2XformBase>> positions;
  for (double x : xs) {
    indices.push_back(std::isnan(x) ? 1 : 0);
    positions.push_back(translation(std::isnan(x) ? 0.0 : x - 1.0, -1.0));
  }
  return vxPliaArrangement({image, vxPliaSubModel("blank")}, indices, positions);
}

constexpr double kBlank = std::numeric_limits<double>::quiet_NaN();

struct OrderCase {
  const char* name;
  std::vector<vxVector<2>> points;
  std::vector<double> xs;
  std::vector<long> order;
};

TEST(RunOrder, FollowsTheSpanningTreeFromTheFixturePoints) {
  const OrderCase cases[] = {
      {"nearest first", {{0, 0}}, {3, 1, 2}, {1, 2, 0}},
      // Instances 1 and 2 are equally far from the point: the lower index first.
      {"ties", {{0, 0}}, {10, 2, -2}, {1, 2, 0}},
      // A blank instance is infinitely far from everything and comes after the others, in order.
      {"blank last", {{0, 0}}, {kBlank, 4, kBlank, 1}, {3, 1, 0, 2}},
      // Without fixture points instance 0 comes first.
      {"no points", {}, {5, 1, 2}, {0, 2, 1}},
      // Two points: each grows its own part of the tree.
      {"two points", {{0, 0}, {100, 0}}, {98, 3, 50, 101}, {3, 0, 1, 2}},
      {"no instances", {{0, 0}}, {}, {}},
  };
  for (const OrderCase& c : cases) {
    const vxPliaArrangement a = onTheXAxis(c.xs);
    EXPECT_EQ(Access::computeOptimalSubModelRunOrder(vx2XformLinear(), c.points, a), c.order)
        << c.name;
  }
}

TEST(RunOrder, PlacesInstancesByTheInverseOfTheArrangementOrigin) {
  // Centres at x = 3, 1, 2 seen through an origin at x = 10: at -7, -9, -8 from the point.
  vxPliaArrangement a = onTheXAxis({3, 1, 2});
  a.origin(*translation(10.0, 0.0));
  EXPECT_EQ(Access::computeOptimalSubModelRunOrder(vx2XformLinear(), {{0, 0}}, a),
            (std::vector<long>{0, 2, 1}));
  // The start pose plays no part.
  EXPECT_EQ(Access::computeOptimalSubModelRunOrder(*translation(50.0, 50.0), {{0, 0}}, a),
            (std::vector<long>{0, 2, 1}));
}

TEST(RunOrder, PlacesInstancesByTheirWholePosition) {
  // A rotated position moves the centre (1, 1) of the square to (-1, 1) before the translation.
  const vxPliaSubModel image = restree_test::imageSubModel(2, 2, "square");
  const vxPliaArrangement a({image, image},
                            {model_test::linear(1.0, 90.0, 0.0, 0.0), translation(4.0, -1.0)});
  // Instance 0's centre is at (-1, 1), instance 1's at (5, 0): the point at (4, 0) is nearer 1.
  EXPECT_EQ(Access::computeOptimalSubModelRunOrder(vx2XformLinear(), {{4, 0}}, a),
            (std::vector<long>{1, 0}));
  EXPECT_EQ(Access::computeOptimalSubModelRunOrder(vx2XformLinear(), {{-2, 0}}, a),
            (std::vector<long>{0, 1}));
}

}  // namespace
