// Umbrella header of the PliaAlign module: include this one header to use the library.
#ifndef PLIALIGN_H
#define PLIALIGN_H

// Platform: handles, archives, exceptions, geometry, transforms, images, text and timing;
// graphics and rendering.
#include "display/vxgraphics.h"
#include "display/vxrender.h"
#include "foundation/vxexcept.h"
#include "foundation/vxfit.h"
#include "foundation/vxgeom.h"
#include "foundation/vxhandle.h"
#include "foundation/vximage.h"
#include "foundation/vxpersist.h"
#include "foundation/vxpoly.h"
#include "foundation/vxtext.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"

// Module families.
#include "vxpliaerrors.h"

#endif  // PLIALIGN_H
