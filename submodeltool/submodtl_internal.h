// Small shared steps of the sub-model tool's source files.
#ifndef PLIA_SUBMODELTOOL_SUBMODTL_INTERNAL_H
#define PLIA_SUBMODELTOOL_SUBMODTL_INTERNAL_H

#include <cmath>

#include "foundation/vxgeom.h"
#include "foundation/vxxform.h"

namespace submodtl {

// The affine form of x at (0, 0).
inline vxXform<2> linear0(const vx2XformBase& x) { return x.linearXform(vxVector<2>()); }

// The smallest pixel rectangle with whole-number corners covering r (empty for an empty r).
inline vxPelRect pixelCover(const vxRect& r) {
  if (r.isEmpty()) return vxPelRect();
  const long x0 = static_cast<long>(std::floor(r.origin().x()));
  const long y0 = static_cast<long>(std::floor(r.origin().y()));
  const long x1 = static_cast<long>(std::ceil(r.lr().x()));
  const long y1 = static_cast<long>(std::ceil(r.lr().y()));
  return vxPelRect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace submodtl

#endif  // PLIA_SUBMODELTOOL_SUBMODTL_INTERNAL_H
