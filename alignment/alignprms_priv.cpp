/*
 * Implements the custom DOF mode of vxPliaAlignRunParams; each member except the overlap accessors
 * throws WrongDOFMode unless eCustom is the mode. constructCustomDOFList stores a list alone and
 * drops the table, which initializeCustomDOFRanges later builds; customDofList does both at once.
 * The zone accessors go through table_(), which throws until a table exists.
 */
#include <cmath>

#include "vxpliaalignparams.h"

// ---- custom DOF mode of vxPliaAlignRunParams ----

namespace {

void requireCustom(vxPliaAlignDefs::DOFMode m) {
  if (m != vxPliaAlignDefs::eCustom) throw vxPliaAlignDefs::WrongDOFMode();
}

}  // namespace

void vxPliaAlignRunParams::constructCustomDOFList(const vxBriselDOFList& list) {
  requireCustom(dofMode_);
  vxBriselDOFList copy(list);
  dofList_ = std::move(copy);
  dofData_.reset();
}

void vxPliaAlignRunParams::initializeCustomDOFRanges() {
  requireCustom(dofMode_);
  setCustomDefaults_(dofList_);
}

void vxPliaAlignRunParams::customDofList(const vxBriselDOFList& list) {
  requireCustom(dofMode_);
  setCustomDefaults_(list);
}

void vxPliaAlignRunParams::setCustomDefaults_(const vxBriselDOFList& source) {
  if (source.empty()) throw vxPliaAlignDefs::InternalError();
  // Working on a copy means a throwing setup leaves list and table as they were, and lets
  // initializeCustomDOFRanges pass dofList_ itself.
  vxBriselDOFList list(source);
  // Each entry starts disabled at its DOF's identity value, so that the range written into the
  // list, (nominal, nominal), is one every DOF accepts (a factor DOF refuses 0).
  const std::size_t n = list.size();
  // Table entry i describes list entry n − 1 − i, e.g. with three DOFs bit 1 is list[2] and bit 4
  // is list[0].
  vx_DofData table(n);
  for (std::size_t i = 0; i < n; ++i)
    table.setAllOffset(1UL << i, list[n - 1 - i]->identity(), false, 0.0, 0.0, 1.0,
                       vx_DofData::eAdditive);
  table.setup(list);
  dofList_ = std::move(list);
  dofData_ = std::move(table);
}

void vxPliaAlignRunParams::zoneRelCustom(unsigned long bit, double low, double high) {
  requireCustom(dofMode_);
  table_().requireValidDof(bit, true);
  // Only finiteness is checked; custom DOFs have no scale-like bounds.
  if (!std::isfinite(low) || !std::isfinite(high)) throw vxPliaAlignDefs::BadParams();
  dofData_->setRangeOffsets(bit, low, high);
}

double vxPliaAlignRunParams::zoneLowRelCustom(unsigned long bit) const {
  requireCustom(dofMode_);
  table_().requireValidDof(bit, true);
  return dofData_->getMinOffset(bit);
}

double vxPliaAlignRunParams::zoneHighRelCustom(unsigned long bit) const {
  requireCustom(dofMode_);
  table_().requireValidDof(bit, true);
  return dofData_->getMaxOffset(bit);
}

void vxPliaAlignRunParams::zoneOverlapCustom(unsigned long, double) {
  throw vxPliaAlignDefs::NotImplemented();
}

double vxPliaAlignRunParams::zoneOverlapCustom(unsigned long) const {
  throw vxPliaAlignDefs::NotImplemented();
}
