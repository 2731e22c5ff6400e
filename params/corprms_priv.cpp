/*
 * Registers two internal settings classes under their own names with the instantiator, so they can
 * be created by name when an archive is read. Each clone keeps the dynamic type. Each
 * dispatchSerialize writes its own version stamp and then hands over to the public correlation
 * parent, which writes all the fields. Because equal compares exact typeids, these objects never
 * compare equal to instances of their public parents.
 */
#include <typeinfo>

#include "vxpliasubmodelcorparams.h"

// ---- vx_SubModelCorTrainParams ----

const vx_Instantiator vx_SubModelCorTrainParams::sExemplar("vx_SubModelCorTrainParams",
                                                           typeid(vx_SubModelCorTrainParams),
                                                           &vx_SubModelCorTrainParams::make);
vxPersistent* vx_SubModelCorTrainParams::make() { return new vx_SubModelCorTrainParams(); }

vxPtrHandle<vxPliaSubModelTrainParams> vx_SubModelCorTrainParams::clone() const {
  return vxPtrHandle<vxPliaSubModelTrainParams>(new vx_SubModelCorTrainParams(*this));
}

void vx_SubModelCorTrainParams::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "corprms_priv", __LINE__);
  // The parent's haveVisited check does not stop this call, because this object is marked visited
  // only after the parent returns.
  vxPliaSubModelCorTrainParams::dispatchSerialize(ar);
  setVisited(ar, this);
}

// ---- vx_SubModelCorRunParams ----

const vx_Instantiator vx_SubModelCorRunParams::sExemplar("vx_SubModelCorRunParams",
                                                         typeid(vx_SubModelCorRunParams),
                                                         &vx_SubModelCorRunParams::make);
vxPersistent* vx_SubModelCorRunParams::make() { return new vx_SubModelCorRunParams(); }

vxPtrHandle<vxPliaSubModelRunParams> vx_SubModelCorRunParams::clone() const {
  return vxPtrHandle<vxPliaSubModelRunParams>(new vx_SubModelCorRunParams(*this));
}

void vx_SubModelCorRunParams::dispatchSerialize(vxArchive& ar) {
  if (haveVisited(ar, this)) return;
  ar.version(0, "corprms_priv", __LINE__);
  vxPliaSubModelCorRunParams::dispatchSerialize(ar);
  setVisited(ar, this);
}
