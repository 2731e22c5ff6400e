/*
 * Defines the archive form of each holder's Errors level and, for each listed error, a string
 * exception class with its own number. PLIA_DEFINE_ERRORS_BASE stores or loads a version byte,
 * refuses any version other than 0 by throwing vxArchive::UnknownVersion with the holder's name,
 * and then passes the message to vxExceptionWithString. The haveVisited check means an object met
 * again in the same archive is skipped; setVisited is called only after the message level has been
 * handled.
 */
#include "vxpliaerrors.h"

#include "foundation/vxexceptdef.h"

// The Errors level of a holder: version byte, then the message level.
#define PLIA_DEFINE_ERRORS_BASE(Holder)                                       \
  void Holder::Errors::dispatchSerialize(vxArchive& ar) {                     \
    if (haveVisited(ar, this)) return;                                        \
    unsigned char version = 0;                                                \
    ar || version;                                                            \
    if (version != 0) throw vxArchive::UnknownVersion(#Holder "::Errors", 0); \
    vxExceptionWithString::dispatchSerialize(ar);                             \
    setVisited(ar, this);                                                     \
  }

// Gives Holder::Class the number Number, with Holder::Errors as the level it is defined against.
// No two errors in this file share a number, so comparing errorNumber() picks out one class.
#define PLIA_DEFINE_ERROR(Holder, Class, Number) \
  VX_DEFINE_STRING_EXCEPTION(Holder::Class, Holder::Errors, Number)

// Each holder gets its Errors level once, followed by its own errors.
PLIA_DEFINE_ERRORS_BASE(vxPliaModelDefs)
PLIA_DEFINE_ERROR(vxPliaModelDefs, BadParams, 0x10005D01)
PLIA_DEFINE_ERROR(vxPliaModelDefs, WrongModelType, 0x10005D02)
PLIA_DEFINE_ERROR(vxPliaModelDefs, InternalError, 0x10005D03)
PLIA_DEFINE_ERROR(vxPliaModelDefs, NotImplemented, 0x10005D04)
PLIA_DEFINE_ERROR(vxPliaModelDefs, BadIndex, 0x10005D05)

PLIA_DEFINE_ERRORS_BASE(vxPliaAlignDefs)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, BadParams, 0x10005D06)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, CanNotTrain, 0x10005D07)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, NotTrained, 0x10005D08)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, BadImage, 0x10005D09)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, BadIndex, 0x10005D0A)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, WrongDOFMode, 0x10005D0B)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, NotImplemented, 0x10005D0C)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, InternalError, 0x10005D0D)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, CanNotRun, 0x10005D0E)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, CanNotFit, 0x10005D0F)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, DistortionRateTooLarge, 0x10005D10)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, BadArrangement, 0x10005D11)
PLIA_DEFINE_ERROR(vxPliaAlignDefs, NotComputed, 0x10005D12)

PLIA_DEFINE_ERRORS_BASE(vx_SubModelToolDefs)
PLIA_DEFINE_ERROR(vx_SubModelToolDefs, BadImage, 0x10005D21)
PLIA_DEFINE_ERROR(vx_SubModelToolDefs, InternalError, 0x10005D22)
PLIA_DEFINE_ERROR(vx_SubModelToolDefs, CanNotTrain, 0x10005D23)
PLIA_DEFINE_ERROR(vx_SubModelToolDefs, CanNotRun, 0x10005D24)
PLIA_DEFINE_ERROR(vx_SubModelToolDefs, NotTrained, 0x10005D25)
PLIA_DEFINE_ERROR(vx_SubModelToolDefs, NotImplemented, 0x10005D26)
PLIA_DEFINE_ERROR(vx_SubModelToolDefs, UnsupportedHW, 0x10005D27)
