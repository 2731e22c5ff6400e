// Persistence with its errors: the archive, persistent objects and the factory registry
// (vxarchive.h) together with every exception class, among them vxArchive::UnknownVersion and
// vxArchive::BadData (vxexcept.h). Code that reads or writes archives includes this header.
#ifndef PLIA_FOUNDATION_VXPERSIST_H
#define PLIA_FOUNDATION_VXPERSIST_H

#include "foundation/vxarchive.h"
#include "foundation/vxexcept.h"

#endif  // PLIA_FOUNDATION_VXPERSIST_H
