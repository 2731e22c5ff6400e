/*
 * Defines the engine's three string exceptions, each bound to its error number from vxrdgldefs.h.
 */
#include "rdgl/vxrdgldefs.h"

#include "foundation/vxexceptdef.h"

VX_DEFINE_STRING_EXCEPTION(vxRdglAlignDefs::BadParams, vxExceptionWithString, kVxErrRdglBadParams);
VX_DEFINE_STRING_EXCEPTION(vxRdglAlignDefs::NotTrained, vxExceptionWithString,
                           kVxErrRdglNotTrained);
VX_DEFINE_STRING_EXCEPTION(vxRdglAlignDefs::BadRange, vxExceptionWithString, kVxErrRdglBadRange);
