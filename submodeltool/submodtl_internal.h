// Small shared steps of the sub-model tool's source files.
#ifndef PLIA_SUBMODELTOOL_SUBMODTL_INTERNAL_H
#define PLIA_SUBMODELTOOL_SUBMODTL_INTERNAL_H

#include <algorithm>
#include <cmath>

#include "foundation/vxexcept.h"
#include "foundation/vxgeom.h"
#include "foundation/vxxform.h"

namespace submodtl {

// Where the tool called an engine: the tool's error for an engine error depends on it.
enum class EngineStep { kTrain, kCorrelationRun, kRdglRun };

// The one place where the engines' errors become the tool's (vxPliaAlignDefs), each carrying the
// engine's message unless a text is given here:
// - training, either engine: CanNotTrain;
// - a correlation run: vx_PatCorDefs::BadRange is CanNotRun "Correlation runtime range outside
//   of the trained range.";
// - a geometric run: vxRdglAlignDefs::BadRange is CanNotRun, NotTrained is NotTrained and
//   BadParams is BadParams;
// - any other error of a run: InternalError.
// A deadline's expiry (vxTimeout::Expired) is the caller's, not the engine's: callEngine passes
// it on unchanged and never hands it to this function.
[[noreturn]] void throwToolError(EngineStep step, const vxException& e);

// Calls `call` (an engine's training or search) with its errors translated by throwToolError.
template <class Call>
void callEngine(EngineStep step, Call call) {
  try {
    call();
  } catch (const vxTimeout::Expired&) {
    throw;
  } catch (const vxException& e) {
    throwToolError(step, e);
  }
}

// The affine form of x at (0, 0).
inline vxXform<2> linear0(const vx2XformBase& x) { return x.linearXform(vxVector<2>()); }

// Pixel coordinates are clamped to ±kPixelCoordinateLimit before they become integers: no image
// window reaches that far, so a far or unbounded rectangle still gives an integer rectangle
// that misses or covers the image, and its width still fits a 32-bit long.
inline constexpr double kPixelCoordinateLimit = 1073741824.0;  // 2^30

// The smallest pixel rectangle with whole-number corners covering r, its bounds clamped as
// above (empty for an empty r, and for one with a NaN bound, which lies nowhere).
inline vxPelRect pixelCover(const vxRect& r) {
  if (r.isEmpty()) return vxPelRect();
  const vxVector<2> o = r.origin(), size = r.size();
  if (std::isnan(o.x()) || std::isnan(o.y()) || std::isnan(size.x()) || std::isnan(size.y()))
    return vxPelRect();
  // An infinite size reaches +infinity even from an origin at -infinity.
  const auto far = [](double origin, double extent) {
    return std::isinf(extent) ? extent : origin + extent;
  };
  const auto toPixel = [](double v) {
    return static_cast<long>(std::clamp(v, -kPixelCoordinateLimit, kPixelCoordinateLimit));
  };
  const long x0 = toPixel(std::floor(o.x())), y0 = toPixel(std::floor(o.y()));
  const long x1 = toPixel(std::ceil(far(o.x(), size.x())));
  const long y1 = toPixel(std::ceil(far(o.y(), size.y())));
  return vxPelRect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace submodtl

#endif  // PLIA_SUBMODELTOOL_SUBMODTL_INTERNAL_H
