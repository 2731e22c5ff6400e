// Exception holders of the module. Each holder scopes one area's exception classes under a
// common `Errors` base; every class carries a fixed error number, archives itself and rethrows
// itself by its own type (see vxException). Catch the exact class, the holder's Errors, or
// vxException.
#ifndef PLIA_VXPLIAERRORS_H
#define PLIA_VXPLIAERRORS_H

#include <string>

#include "foundation/vxexcept.h"
#include "foundation/vxexport.h"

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
class PLIA_EXPORT vxPliaModelDefs {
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
  VX_STRING_EXCEPTION_CLASS(BadParams, Errors);
  VX_STRING_EXCEPTION_CLASS(WrongModelType, Errors);
  VX_STRING_EXCEPTION_CLASS(InternalError, Errors);
  VX_STRING_EXCEPTION_CLASS(NotImplemented, Errors);
  VX_STRING_EXCEPTION_CLASS(BadIndex, Errors);
};

// Archive forms of the model enumerations: an unsigned long. Reading a model type outside 1..3
// or a draw mode with bits outside eDrawAll throws vxArchive::BadData.
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaModelDefs::ModelType& t);
PLIA_EXPORT vxArchive& operator||(vxArchive& ar, vxPliaModelDefs::DrawMode& m);

// The pattern, its parameters and results, the sub-model parameters and the sub-model tool.
// Numbers 0x10005D06 to 0x10005D12. The enumerations are those of the pattern's run parameters
// (vxpliaalignparams.h); their values are stored in archives.
class PLIA_EXPORT vxPliaAlignDefs {
 public:
  // Which set of degrees of freedom (DOFs) the pattern's zones describe: StandardDOF,
  // AdvancedDOF, or the entries of a caller's engine DOF list (bit 1 << k for entry k).
  enum DOFMode : long { eStandard = 1, eAdvanced = 2, eCustom = 3 };
  // How the instances are searched: each on its own around the start pose, or each later one
  // fixtured on the instances already found.
  enum RunStrategy : long { eIndependentSubModels = 1, eLocallyFixturedSubModels = 2 };
  // Whether the run order is the caller's list of groups, or an automatic order that the
  // caller's list, when given, only filters.
  enum RunOrderMode : long { eExplicitOrdering = 1, eAutomaticOrdering = 2 };
  // Shape of the region in which the pattern may lie around its start position.
  enum XYUncertaintyMode : long { eElliptical = 1, eRectangular = 2 };
  // The transform fitted from the arrangement to the image after the instances are found.
  enum FinalFitMode : long {
    eNone = 1,
    eAutomatic = 2,
    eLinearTranslation = 3,
    eLinearTranslationRotation = 4,
    eLinearTranslationScale = 5,
    eLinearTranslationRotationScale = 6,
    eLinearTranslationRotationScaleAspect = 7,
    eLinearTranslationRotationScaleAspectSkew = 8,
    ePolynomialOrder1 = 9,
    ePolynomialOrder2 = 10,
    ePolynomialOrder3 = 11
  };
  // DOF bits of the two built-in DOF modes; a set of DOFs is a bit mask.
  enum StandardDOF : long { eAngle = 1, eUniformScale = 2, eXScale = 4, eYScale = 8 };
  enum AdvancedDOF : long { eRotation = 1, eScale = 2, eSkew = 4, eAspect = 8 };

  class Errors : public vxExceptionWithString {
    VX_PLIA_ERRORS_BASE_MEMBERS();
  };
  VX_STRING_EXCEPTION_CLASS(BadParams, Errors);
  VX_STRING_EXCEPTION_CLASS(CanNotTrain, Errors);
  VX_STRING_EXCEPTION_CLASS(NotTrained, Errors);
  VX_STRING_EXCEPTION_CLASS(BadImage, Errors);
  VX_STRING_EXCEPTION_CLASS(BadIndex, Errors);
  VX_STRING_EXCEPTION_CLASS(WrongDOFMode, Errors);
  VX_STRING_EXCEPTION_CLASS(NotImplemented, Errors);
  VX_STRING_EXCEPTION_CLASS(InternalError, Errors);
  VX_STRING_EXCEPTION_CLASS(CanNotRun, Errors);
  VX_STRING_EXCEPTION_CLASS(CanNotFit, Errors);
  VX_STRING_EXCEPTION_CLASS(DistortionRateTooLarge, Errors);
  VX_STRING_EXCEPTION_CLASS(BadArrangement, Errors);
  VX_STRING_EXCEPTION_CLASS(NotComputed, Errors);
};

// Reserved for the sub-model tool: defined and registered so that archives holding them read
// back, but raised by no operation. Numbers 0x10005D21 to 0x10005D27.
class PLIA_EXPORT vx_SubModelToolDefs {
 public:
  class Errors : public vxExceptionWithString {
    VX_PLIA_ERRORS_BASE_MEMBERS();
  };
  VX_STRING_EXCEPTION_CLASS(BadImage, Errors);
  VX_STRING_EXCEPTION_CLASS(InternalError, Errors);
  VX_STRING_EXCEPTION_CLASS(CanNotTrain, Errors);
  VX_STRING_EXCEPTION_CLASS(CanNotRun, Errors);
  VX_STRING_EXCEPTION_CLASS(NotTrained, Errors);
  VX_STRING_EXCEPTION_CLASS(NotImplemented, Errors);
  VX_STRING_EXCEPTION_CLASS(UnsupportedHW, Errors);
};

#endif  // PLIA_VXPLIAERRORS_H
