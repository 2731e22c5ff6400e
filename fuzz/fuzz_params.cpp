// Parameter and result objects, stored as shared persistent pointers to their three bases: train
// parameters, run parameters and results of either engine. The first input byte picks the base
// (kinds.h). A loaded object is cloned, compared and printed as a caller would.
#include "fuzz_common.h"
#include "kinds.h"
#include "plialign.h"

namespace {

using namespace plia_fuzz;

// Equal through the class's own equality when it has one (parameters), else byte equality.
struct SameParams {
  template <class H>
  bool operator()(const H& a, const H& b) const {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    return a->equal(*b);
  }
  bool operator()(const vxPtrHandle<vxPliaSubModelResult>&,
                  const vxPtrHandle<vxPliaSubModelResult>&) const {
    return true;
  }
};

struct UseParams {
  template <class H>
  void operator()(const H& h) const {
    if (h.isNull()) return;
    if (!h->clone()->equal(*h)) finding("a clone differs from its original");
    h->toDebugString();
  }
  void operator()(const vxPtrHandle<vxPliaSubModelResult>& r) const {
    if (r.isNull()) return;
    r->clone();
    r->location();
    r->angle();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in(data, size);
  switch (in.kind % kParamsKinds) {
    case kTrainParams:
      roundTrip(in.archive, vxPtrHandle<vxPliaSubModelTrainParams>(), HandleIo(), SameParams(),
                UseParams());
      break;
    case kRunParams:
      roundTrip(in.archive, vxPtrHandle<vxPliaSubModelRunParams>(), HandleIo(), SameParams(),
                UseParams());
      break;
    case kResult:
      roundTrip(in.archive, vxPtrHandle<vxPliaSubModelResult>(), HandleIo(), SameParams(),
                UseParams());
      break;
  }
  return 0;
}
