// Partial-match rectangles at and beyond the correlation engine's overhang bound, for the tests of
// the engine and of the sub-model parameters that hand it on. Every value fits the archive's
// 32-bit longs.
#ifndef PLIA_TESTS_COR_PARTIAL_CASES_H
#define PLIA_TESTS_COR_PARTIAL_CASES_H

#include <vector>

#include "cor/vxpatcor.h"
#include "foundation/vxgeom.h"

namespace cortest {

struct PartialMatchCase {
  const char* name;
  vxPelRect rect;
  bool accepted;  // within the bound
};

inline std::vector<PartialMatchCase> partialMatchCases() {
  const long m = kVxPatCorMaxOverhang;
  return {
      {"(-2147483647, 0, 1, 1)", vxPelRect(-2147483647L, 0, 1, 1), false},
      {"(-2147483648, 0, 1, 1)", vxPelRect(-2147483647L - 1, 0, 1, 1), false},
      {"(-100000, 0, 1, 1)", vxPelRect(-100000, 0, 1, 1), false},
      {"(-20000, -20000, 40001, 40001)", vxPelRect(-20000, -20000, 40001, 40001), false},
      {"(0, 0, 2147483647, 1)", vxPelRect(0, 0, 2147483647L, 1), false},
      {"one pixel past the bound on the right", vxPelRect(0, 0, m + 2, 1), false},
      {"one pixel past the bound at the top", vxPelRect(0, -m - 1, 1, 1), false},
      {"the bound on every side", vxPelRect(-m, -m, 2 * m + 1, 2 * m + 1), true},
      {"the bound on the left", vxPelRect(-m, 0, 1, 1), true},
      {"30 pixels on the left", vxPelRect(-30, 0, 31, 1), true},
  };
}

}  // namespace cortest

#endif  // PLIA_TESTS_COR_PARTIAL_CASES_H
