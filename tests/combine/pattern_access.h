// The tests' way to the pattern's private steps. Each step gets a static function that forwards
// to it.
#ifndef PLIA_TESTS_COMBINE_PATTERN_ACCESS_H
#define PLIA_TESTS_COMBINE_PATTERN_ACCESS_H

#include <vector>

#include "vxpliaalignpattern.h"

class vxPliaAlignPatternTestAccess {
 public:
  static std::vector<long> computeOptimalSubModelRunOrder(const vx2XformBase& startPose,
                                                          const std::vector<vxVector<2>>& points,
                                                          const vxPliaArrangement& arrangement) {
    return vxPliaAlignPattern::computeOptimalSubModelRunOrder(startPose, points, arrangement);
  }
};

#endif  // PLIA_TESTS_COMBINE_PATTERN_ACCESS_H
