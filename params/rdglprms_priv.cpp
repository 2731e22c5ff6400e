/*
 * Implements the custom DOF mode of vxPliaSubModelRdglRunParams and the persistent, clonable
 * vx_SubModelRdglRunParams. Each setter first runs its mode check and, for per-DOF calls, its bit
 * check and value test, then calls mutating_() before it changes dofList_ or dofData_. A check
 * that throws therefore leaves the params as they were. Zone and overlap calls address a DOF by
 * the single-bit key that customDofList assigns it.
 */
#include <cmath>
#include <limits>
#include <typeinfo>

#include "vxpliasubmodelrdglparams.h"

// ---- custom DOF mode of vxPliaSubModelRdglRunParams ----

void vxPliaSubModelRdglRunParams::customDofList(const vxBriselDOFList& list) {
  requireMode_(vxPliaSubModelRdglDefs::eCustom);
  // An empty list is reported as an internal error, not as bad parameters, and nothing has been
  // changed yet.
  if (list.empty()) throw vxPliaAlignDefs::InternalError();
  // The copy and a fresh table are built and set up first and are moved in only at the end, so a
  // throw before that keeps the old list and table.
  vxBriselDOFList copy(list);
  // Table entry i describes list entry n − 1 − i; each starts at its DOF's identity value, so
  // the list searches nothing until a zone is given.
  const std::size_t n = copy.size();
  vx_DofData table(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Bit 1 << i keys list entry n − 1 − i, so for n = 3 the last entry gets bit 1 and the first
    // gets bit 4.
    table.setAllOffset(1UL << i, copy[n - 1 - i]->identity(), false, 0.0, 0.0, 1.0,
                       vx_DofData::eAdditive);
  }
  table.setup(copy);
  mutating_();
  dofList_ = std::move(copy);
  dofData_ = std::move(table);
}

void vxPliaSubModelRdglRunParams::zone(unsigned long bit, double low, double high) {
  checkedDof_(vxPliaSubModelRdglDefs::eCustom, bit);
  // Non-finite bounds are rejected before mutating_, so a rejected call changes nothing.
  if (!std::isfinite(low) || !std::isfinite(high)) throw vxPliaAlignDefs::BadParams();
  mutating_();
  dofData_->setRange(bit, low, high);
}

double vxPliaSubModelRdglRunParams::zoneLow(unsigned long bit) const {
  // The read uses the same mode and bit check as zone.
  return checkedDof_(vxPliaSubModelRdglDefs::eCustom, bit).getMin(bit);
}

double vxPliaSubModelRdglRunParams::zoneHigh(unsigned long bit) const {
  return checkedDof_(vxPliaSubModelRdglDefs::eCustom, bit).getMax(bit);
}

void vxPliaSubModelRdglRunParams::zoneOverlapCustom(unsigned long bit, double v) {
  checkedDof_(vxPliaSubModelRdglDefs::eCustom, bit);
  // The negated form also rejects NaN, and the upper bound keeps the overlap within what a float
  // can hold.
  if (!(v >= 0.0 && v <= std::numeric_limits<float>::max())) throw vxPliaAlignDefs::BadParams();
  mutating_();
  dofData_->setOverlap(bit, v);
  // Runs only after the new overlap is stored, so it sees the updated table.
  syncOverlaps_();
}

double vxPliaSubModelRdglRunParams::zoneOverlapCustom(unsigned long bit) const {
  return checkedDof_(vxPliaSubModelRdglDefs::eCustom, bit).getOverlap(bit);
}

// ---- vx_SubModelRdglRunParams ----

const vx_Instantiator vx_SubModelRdglRunParams::sExemplar("vx_SubModelRdglRunParams",
                                                          typeid(vx_SubModelRdglRunParams),
                                                          &vx_SubModelRdglRunParams::make);
// The factory that sExemplar registers under the class name and type.
vxPersistent* vx_SubModelRdglRunParams::make() { return new vx_SubModelRdglRunParams(); }

vxPtrHandle<vxPliaSubModelRunParams> vx_SubModelRdglRunParams::clone() const {
  return vxPtrHandle<vxPliaSubModelRunParams>(new vx_SubModelRdglRunParams(*this));
}

void vx_SubModelRdglRunParams::dispatchSerialize(vxArchive& ar) {
  // Returns at once when ar already has this object marked visited; the mark is set only after the
  // base class has serialized.
  if (haveVisited(ar, this)) return;
  ar.version(0, "rdglprms_priv", __LINE__);
  vxPliaSubModelRdglRunParams::dispatchSerialize(ar);
  setVisited(ar, this);
}
