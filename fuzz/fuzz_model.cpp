// Models: sub-models, arrangements, result sets, wireframes and affine rectangles. The first
// input byte picks the kind (kinds.h).
#include "diag/vxdiag.h"
#include "display/vxgraphics.h"
#include "fuzz_common.h"
#include "kinds.h"
#include "plialign.h"

namespace {

using namespace plia_fuzz;

// Draws the sub-model the way a caller would: origin, label and bounding box in green, through a
// default vx2XformLinear. The graphic list is thrown away, so only the drawing code runs.
void drawSubModel(const vxPliaSubModel& s) {
  vxGraphicList list;
  s.draw(list, vx2XformLinear(),
         vxPliaModelDefs::eDrawOrigin | vxPliaModelDefs::eDrawLabel |
             vxPliaModelDefs::eDrawBoundingBox,
         greenColor);
  // Only synthetic sub-models get a second pass that draws their wireframes in blue.
  if (s.modelType() == vxPliaModelDefs::eSynthetic)
    s.draw(list, vx2XformLinear(), vxPliaModelDefs::eDrawWireframes, blueColor);
}

// The bounding box and the mapped wireframe are both discarded. The transform has a non-diagonal
// matrix plus a translation, so mapping does more than shift points.
void useWireframe(const vx2Wireframe& w) {
  w.boundingBox();
  w.map(vxXform<2>(vxMatrix<2>(2.0, 0.5, -0.5, 1.0), vxVector<2>(3.0, 4.0)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in(data, size);
  // Taking the kind byte modulo kModelKinds makes every byte value select one of the five cases
  // below.
  switch (in.kind % kModelKinds) {
    case kSubModel:
      // Each case hands roundTrip a default object of its type, how to archive it, how to compare
      // two, and what to do with the one read back.
      roundTrip(in.archive, vxPliaSubModel("fresh"), ValueIo(), SameByEquality(), drawSubModel);
      break;
    case kArrangement:
      roundTrip(in.archive, vxPliaArrangement(std::vector<vxPliaSubModel>()), ValueIo(),
                SameByEquality(), [](const vxPliaArrangement& a) { a.encloseRect(); });
      break;
    case kResultSet:
      // A result set is compared by its archived bytes, not by an equality of its own, and is not
      // used further.
      roundTrip(in.archive, vx_SubModelResultSet(), ValueIo(), SameBytes(), NoUse());
      break;
    case kWireframe:
      roundTrip(in.archive, vx2Wireframe(), ValueIo(), SameByEquality(), useWireframe);
      break;
    case kAffineRectangle:
      // The affine rectangle is archived by calling its own dispatchSerialize rather than through
      // ValueIo.
      roundTrip(
          in.archive, vxAffineRectangle(),
          [](vxArchive& ar, vxAffineRectangle& r) { r.dispatchSerialize(ar); }, SameByEquality(),
          NoUse());
      break;
  }
  return 0;
}
