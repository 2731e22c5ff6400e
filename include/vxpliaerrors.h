// Exception holders of the module. Each holder scopes one area's exception classes under a
// common `Errors` base; every class carries a fixed error number, archives itself and rethrows
// itself by its own type (see vxException). Catch the exact class, the holder's Errors, or
// vxException.
#ifndef PLIA_VXPLIAERRORS_H
#define PLIA_VXPLIAERRORS_H

#include <string>

#include "foundation/vxexcept.h"

// Declares an exception class `Class` under `Base`, constructed from an optional message.
#define VX_PLIA_ERROR_CLASS(Class, Base)                               \
  class Class : public Base {                                          \
   public:                                                             \
    explicit Class(const std::string& message = "") : Base(message) {} \
    VX_EXCEPTION_MEMBERS(Class);                                       \
  }

// The members of a holder's abstract Errors base: a protected message constructor, and the level
// that writes its version byte before the message.
#define VX_PLIA_ERRORS_BASE_MEMBERS()                                             \
 public:                                                                          \
  ~Errors() override = default;                                                   \
  long errorNumber() const override = 0;                                          \
  [[noreturn]] void suicideAndRethrow() override = 0;                             \
                                                                                  \
 protected:                                                                       \
  explicit Errors(const std::string& message) : vxExceptionWithString(message) {} \
  Errors(const Errors&) = default;                                                \
  Errors& operator=(const Errors&) = default;                                     \
  void dispatchSerialize(vxArchive& ar) override

// Sub-models and arrangements. Numbers 0x10005D01 to 0x10005D05.
class vxPliaModelDefs {
 public:
  // The kind of a sub-model; the values are stored in archives.
  enum ModelType : long { eBlank = 1, eImage = 2, eSynthetic = 3 };
  // Bits of the draw mode of sub-models and arrangements; combine them with |.
  enum DrawMode : unsigned long {
    eDrawOrigin = 1,       // origin and client frames as labelled axes
    eDrawLabel = 2,        // the sub-model's name
    eDrawBoundingBox = 4,  // the enclosing rectangle
    eDrawWireframes = 8,   // a sub-model's shapes; an arrangement's instances
    eDrawAll = 15
  };

  class Errors : public vxExceptionWithString {
    VX_PLIA_ERRORS_BASE_MEMBERS();
  };
  VX_PLIA_ERROR_CLASS(BadParams, Errors);
  VX_PLIA_ERROR_CLASS(WrongModelType, Errors);
  VX_PLIA_ERROR_CLASS(InternalError, Errors);
  VX_PLIA_ERROR_CLASS(NotImplemented, Errors);
  VX_PLIA_ERROR_CLASS(BadIndex, Errors);
};

// Archive forms of the model enumerations: an unsigned long. Reading a model type outside 1..3
// or a draw mode with bits outside eDrawAll throws vxArchive::BadData.
vxArchive& operator||(vxArchive& ar, vxPliaModelDefs::ModelType& t);
vxArchive& operator||(vxArchive& ar, vxPliaModelDefs::DrawMode& m);

// The pattern, its parameters and results, the sub-model parameters and the sub-model tool.
// Numbers 0x10005D06 to 0x10005D12.
class vxPliaAlignDefs {
 public:
  class Errors : public vxExceptionWithString {
    VX_PLIA_ERRORS_BASE_MEMBERS();
  };
  VX_PLIA_ERROR_CLASS(BadParams, Errors);
  VX_PLIA_ERROR_CLASS(CanNotTrain, Errors);
  VX_PLIA_ERROR_CLASS(NotTrained, Errors);
  VX_PLIA_ERROR_CLASS(BadImage, Errors);
  VX_PLIA_ERROR_CLASS(BadIndex, Errors);
  VX_PLIA_ERROR_CLASS(WrongDOFMode, Errors);
  VX_PLIA_ERROR_CLASS(NotImplemented, Errors);
  VX_PLIA_ERROR_CLASS(InternalError, Errors);
  VX_PLIA_ERROR_CLASS(CanNotRun, Errors);
  VX_PLIA_ERROR_CLASS(CanNotFit, Errors);
  VX_PLIA_ERROR_CLASS(DistortionRateTooLarge, Errors);
  VX_PLIA_ERROR_CLASS(BadArrangement, Errors);
  VX_PLIA_ERROR_CLASS(NotComputed, Errors);
};

// Reserved for the sub-model tool: defined and registered so that archives holding them read
// back, but raised by no operation. Numbers 0x10005D21 to 0x10005D27.
class vx_SubModelToolDefs {
 public:
  class Errors : public vxExceptionWithString {
    VX_PLIA_ERRORS_BASE_MEMBERS();
  };
  VX_PLIA_ERROR_CLASS(BadImage, Errors);
  VX_PLIA_ERROR_CLASS(InternalError, Errors);
  VX_PLIA_ERROR_CLASS(CanNotTrain, Errors);
  VX_PLIA_ERROR_CLASS(CanNotRun, Errors);
  VX_PLIA_ERROR_CLASS(NotTrained, Errors);
  VX_PLIA_ERROR_CLASS(NotImplemented, Errors);
  VX_PLIA_ERROR_CLASS(UnsupportedHW, Errors);
};

#endif  // PLIA_VXPLIAERRORS_H
