// Pieces the pattern parameter and result units share. Internal to alignment/.
#ifndef PLIA_ALIGNMENT_ALIGNSHARED_H
#define PLIA_ALIGNMENT_ALIGNSHARED_H

#include <cstdint>
#include <limits>

#include "vxpliaarrangement.h"
#include "vxpliaerrors.h"

// Instance indices are signed 32-bit: archives hold them in four bytes.
constexpr long kVxPliaMaxInstanceIndex = std::numeric_limits<std::int32_t>::max();

// vxPliaAlignDefs::BadIndex (empty message) unless 0 <= i <= kVxPliaMaxInstanceIndex.
inline void vfCheckInstanceIndex(long i) {
  if (i < 0 || i > kVxPliaMaxInstanceIndex) throw vxPliaAlignDefs::BadIndex();
}

// Instance i of an arrangement: its sub-model and its nominal pose (the handle, possibly null).
struct vx_PliaInstance {
  const vxPliaSubModel& subModel;
  const vxPtrHandle_const<vx2XformBase>& position;
};
// vxPliaAlignDefs::BadIndex (empty message) for an instance the arrangement does not have.
inline vx_PliaInstance vf_Instance(const vxPliaArrangement& a, long i) {
  if (i < 0 || i >= static_cast<long>(a.subModelIndices().size()))
    throw vxPliaAlignDefs::BadIndex();
  return {vxPliaArrangementHelper::instanceSubModel(a, i),
          a.positions()[static_cast<std::size_t>(i)]};
}

// A clone of the object a handle holds (through its clone()); an empty handle stays empty.
template <class H>
H vfCloneHeld(const H& h) {
  return h ? H(h->clone()) : H();
}

// Source name that an unknown version of a pattern parameter or result record names.
constexpr const char* kVxPliaArchiveSource = "plialign";

#endif  // PLIA_ALIGNMENT_ALIGNSHARED_H
