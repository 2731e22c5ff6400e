// Umbrella header of the PliaAlign module: include this one header to use the library.
#ifndef PLIALIGN_H
#define PLIALIGN_H

// Platform: handles, archives, exceptions, geometry, transforms, images, text and timing;
// graphics, wireframes and rendering; diagnostics records and reports; the geometric search
// engine.
#include "diag/vxdiag.h"
#include "diag/vxdiagreport.h"
#include "display/vxgraphics.h"
#include "display/vxrender.h"
#include "display/vxsmdgd.h"
#include "display/vxwireframe.h"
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
#include "rdgl/vxbrisel.h"
#include "rdgl/vxrdglpattern.h"

// Module families.
#include "cor/vxpatcor.h"
#include "vx2xforminterpmap.h"
#include "vx_dofdata.h"
#include "vx_encloserect.h"
#include "vx_mst.h"
#include "vx_restree.h"
#include "vx_submodeltool.h"
#include "vxpliaalignparams.h"
#include "vxpliaalignpattern.h"
#include "vxpliaalignresult.h"
#include "vxpliaarrangement.h"
#include "vxpliaerrors.h"
#include "vxpliasubmodel.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelparams.h"
#include "vxpliasubmodelrdglparams.h"

#endif  // PLIALIGN_H
