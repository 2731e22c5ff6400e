// Transform handles as the model classes use them.
#ifndef PLIA_MODELS_MODELXFORM_H
#define PLIA_MODELS_MODELXFORM_H

#include <string>

#include "foundation/vxexcept.h"
#include "foundation/vxhandle.h"
#include "foundation/vxxform.h"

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

#endif  // PLIA_MODELS_MODELXFORM_H
