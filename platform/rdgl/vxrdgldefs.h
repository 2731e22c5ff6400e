// The geometric engine's error holder: the exception classes its training, parameters, DOF lists
// and runs throw, with their error numbers (0x10000401 to 0x10000403), registered for archives
// under their qualified names ("vxRdglAlignDefs::BadParams", ...). Every error the engine raises
// is one of them, except vxTimeout::Expired, which passes through a time limit's expiry, and
// vxArchive::BadData from reading an archive of a DOF list. Each carries a message saying what
// was refused; callers that translate them (the sub-model tool) can tell the three apart by class
// or by errorNumber().
#ifndef PLIA_RDGL_VXRDGLDEFS_H
#define PLIA_RDGL_VXRDGLDEFS_H

#include <string>

#include "foundation/vxexcept.h"
#include "foundation/vxexport.h"

class PLIA_EXPORT vxRdglAlignDefs {
 public:
  // An illegal parameter value or argument (a setter's value, a DOF range or chain, an unbound
  // run image), or input that cannot be trained on (no edges, empty shapes, an unbound image).
  VX_STRING_EXCEPTION_CLASS(BadParams, vxExceptionWithString);
  // A query or run of a pattern that is not trained, or not trained for what the run asks
  // (fine refinement of a pattern trained for the coarse search only).
  VX_STRING_EXCEPTION_CLASS(NotTrained, vxExceptionWithString);
  // The run's DOF ranges cannot be searched: a DOF that would need more steps, or ranges more
  // poses, than a search may visit, or a search that would need more working memory than its
  // budget (vxrdglpattern.h names the bounds).
  VX_STRING_EXCEPTION_CLASS(BadRange, vxExceptionWithString);
};

// Error numbers of the geometric engine's exception classes.
enum : long {
  kVxErrRdglBadParams = 0x10000401,
  kVxErrRdglNotTrained = 0x10000402,
  kVxErrRdglBadRange = 0x10000403,
};

#endif  // PLIA_RDGL_VXRDGLDEFS_H
