// The whole pattern's parameters and results, stored by value: train parameters, run parameters
// (versions 0 and 1), results and result sets; the run order's spanning tree (MST), stored
// as a shared persistent pointer; and whole patterns, whose tools retrain as they are read. The
// first input byte picks which (kinds.h). A loaded object is copied, compared, printed and tested
// as the pattern's run would.
#include <vector>

#include "fuzz_common.h"
#include "kinds.h"
#include "plialign.h"

namespace {

using namespace plia_fuzz;
using Helper = vxPliaAlignResultHelper;

// One blank sub-model instance at the identity: what the results' tests are run against.
const vxPliaArrangement& arrangement() {
  static const vxPliaArrangement a({vxPliaSubModel("blank")});
  return a;
}

void useTrain(const vxPliaAlignTrainParams& t) {
  if (!(vxPliaAlignTrainParams(t) == t)) finding("a copy differs from its original");
  t.toDebugString();
  for (long i : t.customSubModelInstanceIndices()) t.subModelInstanceParams(i).toDebugString();
}

void useRun(const vxPliaAlignRunParams& r) {
  vx_PliaAlignRunParams copy(r);
  if (!(copy == r)) finding("a copy differs from its original");
  r.toDebugString();
  r.standard().toDebugString();
  for (long i : r.customSubModelInstanceIndices()) r.subModelInstanceParams(i).toDebugString();
  // The results' tests with these parameters.
  vxPliaAlignResult a, b;
  const vx2XformLinear start;
  Helper::poseToDofValue(a, vxPliaAlignDefs::eStandard, start);
  Helper::poseToDofValue(b, vxPliaAlignDefs::eStandard, start);
  try {
    Helper::isOverlapping(a, arrangement(), b, r);
  } catch (const vxException&) {
  }
  Helper::isWithinDofUncertainty(a, arrangement(), start, r, true);
}

void useResult(const vxPliaAlignResult& r) {
  const vxPliaAlignResult copy(r);
  r.toDebugString();
  r.location();
  vxPtrHandle_const<vxPliaSubModelResult> out;
  r.getSubModelResult(r.positionIndices(), out);
  try {
    vxPliaAlignResult tested(r);
    Helper::isWithinDofUncertainty(tested, arrangement(), vx2XformLinear(), vxPliaAlignRunParams(),
                                   true);
  } catch (const vxException&) {
  }
}

void useSet(const vxPliaAlignResultSet& s) {
  const vxPliaAlignResultSet copy(s);
  if (copy.numFound() != s.numFound()) finding("a copy finds another number of results");
  s.toDebugString();
}

using TreeHandle = vxPtrHandle<MST>;

struct SameTree {
  bool operator()(const TreeHandle& a, const TreeHandle& b) const {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    return *a == *b;
  }
};

// A tree read back is walked as the run order reads it, copied, and recomputed.
void useTree(const TreeHandle& t) {
  if (t.isNull()) return;
  for (int k = 0; k < t->size(); ++k) {
    const int node = t->order(k);
    t->parent(node);
  }
  MST copy(*t);
  if (copy != *t) finding("a copy differs from its original");
  copy.compute(std::vector<double>(static_cast<std::size_t>(t->size()) * t->size(), 1.0), 1);
}

// A pattern read back is copied and, when trained, run on a small blank scene.
void usePattern(const vxPliaAlignPattern& p) {
  const vxPliaAlignPattern copy(p);
  if (!(copy == p)) finding("a copy differs from its original");
  if (!p.isTrained()) return;
  vxPelBuffer<unsigned char> image(32, 32);
  vfPelSet_U8(image, 40);
  vxPliaAlignResultSet results;
  p.run(image, vx2XformLinear(), {}, vxPliaAlignRunParams(), results);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in(data, size);
  switch (in.kind % kAlignKinds) {
    case kAlignTrainParams:
      roundTrip(in.archive, vxPliaAlignTrainParams(), ValueIo(), SameByEquality(), useTrain);
      break;
    case kAlignRunParams:
      roundTrip(in.archive, vxPliaAlignRunParams(), ValueIo(), SameByEquality(), useRun);
      break;
    case kAlignResult:
      roundTrip(in.archive, vxPliaAlignResult(), ValueIo(), SameBytes(), useResult);
      break;
    case kAlignResultSet:
      roundTrip(in.archive, vxPliaAlignResultSet(), ValueIo(), SameBytes(), useSet);
      break;
    case kAlignRunOrderTree:
      roundTrip(in.archive, TreeHandle(), HandleIo(), SameTree(), useTree);
      break;
    case kAlignPattern:
      roundTrip(in.archive, vxPliaAlignPattern(), ValueIo(), SameByEquality(), usePattern);
      break;
  }
  return 0;
}
