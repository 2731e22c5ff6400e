// Parameter and result objects, stored as shared persistent pointers to their three bases: train
// parameters, run parameters and results of either engine. The first input byte picks the base
// (kinds.h). A loaded object is cloned, compared and printed as a caller would, and parameters
// are used as a caller would: train parameters train a sub-model tool on a small fixed
// sub-model, run parameters run a tool trained for their engine on a small fixed scene. Whatever
// the values, training and running must end in a result or a vxException, in bounded time.
#include "fuzz_common.h"
#include "kinds.h"
#include "plialign.h"

namespace {

using namespace plia_fuzz;

// A bar and a disk, bright on a dark ground, at (dx, dy) in a w × h image.
vxPelBuffer<unsigned char> partImage(long w, long h, double dx, double dy) {
  vxPelBuffer<unsigned char> img(w, h);
  for (long y = 0; y < h; ++y) {
    unsigned char* row = img.rowPointer(y);
    for (long x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) - dx, v = static_cast<double>(y) - dy;
      const bool bar = u >= 4 && u < 20 && v >= 6 && v < 12;
      const bool disk = (u - 18) * (u - 18) + (v - 20) * (v - 20) < 16;
      row[x] = bar || disk ? 200 : 40;
    }
  }
  return img;
}

const vxPliaSubModel& fixedSubModel() {
  static const vxPliaSubModel s(partImage(28, 28, 0, 0), "part");
  return s;
}

// A tool of each engine trained with default parameters, and the scene both run on: the part
// shifted by (20, 16) in an 80 × 64 image.
const vx_SubModelTool& trainedTool(bool correlation) {
  static const vx_SubModelTool tools[2] = {
      [] {
        vx_SubModelTool t;
        t.train(fixedSubModel(), vxPliaSubModelRdglTrainParams(), nullptr, 0);
        return t;
      }(),
      [] {
        vx_SubModelTool t;
        t.train(fixedSubModel(), vxPliaSubModelCorTrainParams(), nullptr, 0);
        return t;
      }()};
  return tools[correlation ? 1 : 0];
}

const vxPelBuffer<unsigned char>& fixedScene() {
  static const vxPelBuffer<unsigned char> scene = partImage(80, 64, 20, 16);
  return scene;
}

void train(const vxPliaSubModelTrainParams& p) {
  vx_SubModelTool t;
  try {
    t.train(fixedSubModel(), p, nullptr, 0);
  } catch (const vxException&) {
  }
}

void run(const vxPliaSubModelRunParams& p) {
  const bool correlation = dynamic_cast<const vxPliaSubModelCorRunParams*>(&p) != nullptr;
  vx_SubModelResultSet found;
  try {
    trainedTool(correlation)
        .run(fixedScene(), vx2XformLinear(vxMatrix<2>(), {20.0, 16.0}), p, {vxVector<2>(0.0, 0.0)},
             found, nullptr, 0);
  } catch (const vxException&) {
    return;
  }
  for (const auto& r : found.results()) r->location();
}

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
    use(*h);
  }
  static void use(const vxPliaSubModelTrainParams& p) { train(p); }
  static void use(const vxPliaSubModelRunParams& p) { run(p); }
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
