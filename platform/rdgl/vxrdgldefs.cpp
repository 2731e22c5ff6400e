#include "rdgl/vxrdgldefs.h"

#include "foundation/vxexceptdef.h"

VX_DEFINE_EXCEPTION(vxRdglAlignDefs::BadParams, "vxRdglAlignDefs::BadParams", kVxErrRdglBadParams);
VX_DEFINE_EXCEPTION_LEVEL(vxRdglAlignDefs::BadParams, vxExceptionWithString,
                          "vxRdglAlignDefs::BadParams")
VX_DEFINE_EXCEPTION(vxRdglAlignDefs::NotTrained, "vxRdglAlignDefs::NotTrained",
                    kVxErrRdglNotTrained);
VX_DEFINE_EXCEPTION_LEVEL(vxRdglAlignDefs::NotTrained, vxExceptionWithString,
                          "vxRdglAlignDefs::NotTrained")
VX_DEFINE_EXCEPTION(vxRdglAlignDefs::BadRange, "vxRdglAlignDefs::BadRange", kVxErrRdglBadRange);
VX_DEFINE_EXCEPTION_LEVEL(vxRdglAlignDefs::BadRange, vxExceptionWithString,
                          "vxRdglAlignDefs::BadRange")
