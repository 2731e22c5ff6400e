// Transform handles as the model classes use them.
#ifndef PLIA_MODELS_MODELXFORM_H
#define PLIA_MODELS_MODELXFORM_H

#include <cmath>
#include <string>

#include "foundation/vxexcept.h"
#include "foundation/vxhandle.h"
#include "foundation/vxxform.h"
#include "vxpliaerrors.h"

// A new identity transform.
inline vxPtrHandle_const<vx2XformBase> vf_IdentityXform() {
  return vxPtrHandle_const<vx2XformBase>(new vx2XformLinear());
}

// The transform h holds; vxBadPointer naming `what` when h is null.
inline const vx2XformBase& vf_DerefXform(const vxPtrHandle_const<vx2XformBase>& h,
                                         const char* what) {
  if (!h) throw vxBadPointer(std::string("null ") + what + " transform");
  return *h;
}

// True when every entry of the linear form of x at p is finite.
inline bool vf_FiniteAt(const vx2XformBase& x, const vxVector<2>& p) {
  const vx2XformLinear l = x.linearXform(p);
  const vxMatrix<2>& m = l.matrix();
  return std::isfinite(m.element(0, 0)) && std::isfinite(m.element(0, 1)) &&
         std::isfinite(m.element(1, 0)) && std::isfinite(m.element(1, 1)) &&
         std::isfinite(l.trans().x()) && std::isfinite(l.trans().y());
}

// True when the linear form of x at p is finite and invertible: what a pose or frame read from an
// archive must be before the model classes map points with it.
inline bool vf_FiniteInvertibleAt(const vx2XformBase& x, const vxVector<2>& p) {
  if (!vf_FiniteAt(x, p)) return false;
  const double det = x.linearXform(p).matrix().determinant();
  return std::isfinite(det) && det != 0.0;
}

// Throws vxPliaModelDefs::BadParams with `message` (which names the argument) unless the linear
// form of x at (0, 0) is finite.
inline void vf_RequireFiniteXform(const vx2XformBase& x, const char* message) {
  if (!vf_FiniteAt(x, vxVector<2>())) throw vxPliaModelDefs::BadParams(message);
}

#endif  // PLIA_MODELS_MODELXFORM_H
