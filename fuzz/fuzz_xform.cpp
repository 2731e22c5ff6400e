// Transforms stored as shared persistent pointers: linear, polynomial, composed, numeric
// inverse and the interpolated map. A transform read back is used as a caller would: points
// mapped, Jacobians taken, inverted, composed and cloned.
#include "fuzz_common.h"
#include "plialign.h"

namespace {

using Handle = vxPtrHandle<vx2XformBase>;

void use(const Handle& x) {
  if (x.isNull()) return;
  for (const vxVector<2> p : {vxVector<2>(0.0, 0.0), vxVector<2>(13.5, -7.25)}) {
    x->mapPoint(p);
    x->linearXform(p);
  }
  x->isLinear();
  x->clone();
  x->composeBase(*x);
  x->inverseBase()->mapPoint({1.0, 2.0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);
  plia_fuzz::roundTrip(archive, Handle(), plia_fuzz::HandleIo(), plia_fuzz::SameBytes(), use);
  return 0;
}
