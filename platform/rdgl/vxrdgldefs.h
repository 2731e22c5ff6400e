// The geometric engine's error holder: the exception classes its training, parameters and runs
// throw, with their error numbers (0x10000401 to 0x10000403).
#ifndef PLIA_RDGL_VXRDGLDEFS_H
#define PLIA_RDGL_VXRDGLDEFS_H

#include <string>

#include "foundation/vxexcept.h"

class vxRdglAlignDefs {
 public:
  // An illegal parameter value or argument, or input that cannot be trained on (no edges, empty
  // shapes, an unbound image).
  class BadParams : public vxExceptionWithString {
   public:
    explicit BadParams(const std::string& message = "") : vxExceptionWithString(message) {}
    VX_EXCEPTION_MEMBERS(BadParams);
  };
  // A query or run of a pattern that is not trained.
  class NotTrained : public vxExceptionWithString {
   public:
    explicit NotTrained(const std::string& message = "") : vxExceptionWithString(message) {}
    VX_EXCEPTION_MEMBERS(NotTrained);
  };
  // The run's DOF ranges cannot be searched: a range the DOF does not allow, or ranges that
  // would need more poses than a search may visit.
  class BadRange : public vxExceptionWithString {
   public:
    explicit BadRange(const std::string& message = "") : vxExceptionWithString(message) {}
    VX_EXCEPTION_MEMBERS(BadRange);
  };
};

// Error numbers of the geometric engine's exception classes.
enum : long {
  kVxErrRdglBadParams = 0x10000401,
  kVxErrRdglNotTrained = 0x10000402,
  kVxErrRdglBadRange = 0x10000403,
};

#endif  // PLIA_RDGL_VXRDGLDEFS_H
