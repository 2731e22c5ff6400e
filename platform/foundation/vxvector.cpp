/*
 * Archives a plane vector as two doubles, and prints it as (x, y).
 */
#include "foundation/vxvector.h"

#include <ostream>

#include "foundation/vxpersist.h"

vxArchive& operator||(vxArchive& ar, vxVector<2>& v) {
  double x = v.x(), y = v.y();
  ar || x || y;
  v = vxVector<2>(x, y);
  return ar;
}

std::ostream& operator<<(std::ostream& os, const vxVector<2>& v) {
  return os << '(' << v.x() << ", " << v.y() << ')';
}
