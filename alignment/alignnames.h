// Names of the pattern's enumerations (vxPliaAlignDefs), one table per enumeration, shared by the
// file formats' JSON, the Python enumerations and the run parameters' debug text
// (vxPliaAlignRunParams::toDebugString). The table form and how it is checked: models/modelnames.h.
// Internal and header-only, like it.
#ifndef PLIA_ALIGNMENT_ALIGNNAMES_H
#define PLIA_ALIGNMENT_ALIGNNAMES_H

#include "models/modelnames.h"
#include "vxpliaerrors.h"

// The Python enumeration offers the two built-in DOF modes only.
inline constexpr vx_EnumName<vxPliaAlignDefs::DOFMode> kVxDofModeNames[] = {
    {vxPliaAlignDefs::eStandard, nullptr, "STANDARD", "eStandard",
     "angle, uniform scale, x scale, y scale"},
    {vxPliaAlignDefs::eAdvanced, nullptr, "ADVANCED", "eAdvanced", "rotation, scale, skew, aspect"},
    {vxPliaAlignDefs::eCustom, nullptr, nullptr, "eCustom", nullptr},
};
// Checked at compile time, so a table that vf_EnumTableIsWellFormed rejects stops the build.
// eCustom has no Python name, and none of the three DOF modes has a JSON name.
static_assert(vf_EnumTableIsWellFormed(kVxDofModeNames, vxPliaAlignDefs::eStandard));

// Of the enumerations here, only run strategies and final fit modes carry JSON names.
inline constexpr vx_EnumName<vxPliaAlignDefs::RunStrategy> kVxRunStrategyNames[] = {
    {vxPliaAlignDefs::eIndependentSubModels, "independent", "INDEPENDENT", "eIndependentSubModels",
     "each instance on its own, around where the start pose puts it"},
    {vxPliaAlignDefs::eLocallyFixturedSubModels, "fixtured", "LOCALLY_FIXTURED",
     "eLocallyFixturedSubModels",
     "each later instance around where the instances already found put it"},
};
static_assert(vf_EnumTableIsWellFormed(kVxRunStrategyNames,
                                       vxPliaAlignDefs::eIndependentSubModels));

// No JSON names; enumName in alignprms.cpp prints the fourth column under the vxPliaAlignDefs
// scope, e.g. vxPliaAlignDefs::eAutomaticOrdering.
inline constexpr vx_EnumName<vxPliaAlignDefs::RunOrderMode> kVxRunOrderModeNames[] = {
    {vxPliaAlignDefs::eExplicitOrdering, nullptr, "EXPLICIT", "eExplicitOrdering",
     "the run order as given"},
    {vxPliaAlignDefs::eAutomaticOrdering, nullptr, "AUTOMATIC", "eAutomaticOrdering",
     "an automatic order; a given run order only selects the instances that run"},
};
static_assert(vf_EnumTableIsWellFormed(kVxRunOrderModeNames, vxPliaAlignDefs::eExplicitOrdering));

// Neither uncertainty mode has a description; vxPliaAlignRunParams::xyUncertaintyMode accepts
// exactly these two values.
inline constexpr vx_EnumName<vxPliaAlignDefs::XYUncertaintyMode> kVxXYUncertaintyModeNames[] = {
    {vxPliaAlignDefs::eElliptical, nullptr, "ELLIPTICAL", "eElliptical", nullptr},
    {vxPliaAlignDefs::eRectangular, nullptr, "RECTANGULAR", "eRectangular", nullptr},
};
static_assert(vf_EnumTableIsWellFormed(kVxXYUncertaintyModeNames, vxPliaAlignDefs::eElliptical));

// The JSON names say the fitted transform's kind; the Python names spell out its DOFs.
inline constexpr vx_EnumName<vxPliaAlignDefs::FinalFitMode> kVxFinalFitModeNames[] = {
    {vxPliaAlignDefs::eNone, "none", "NONE", "eNone", nullptr},
    {vxPliaAlignDefs::eAutomatic, "automatic", "AUTOMATIC", "eAutomatic", nullptr},
    {vxPliaAlignDefs::eLinearTranslation, "translation", "TRANSLATION", "eLinearTranslation",
     nullptr},
    {vxPliaAlignDefs::eLinearTranslationRotation, "rigid", "TRANSLATION_ROTATION",
     "eLinearTranslationRotation", nullptr},
    {vxPliaAlignDefs::eLinearTranslationScale, "translationScale", "TRANSLATION_SCALE",
     "eLinearTranslationScale", nullptr},
    {vxPliaAlignDefs::eLinearTranslationRotationScale, "similarity", "TRANSLATION_ROTATION_SCALE",
     "eLinearTranslationRotationScale", nullptr},
    {vxPliaAlignDefs::eLinearTranslationRotationScaleAspect, "similarityAspect",
     "TRANSLATION_ROTATION_SCALE_ASPECT", "eLinearTranslationRotationScaleAspect", nullptr},
    {vxPliaAlignDefs::eLinearTranslationRotationScaleAspectSkew, "affine",
     "TRANSLATION_ROTATION_SCALE_ASPECT_SKEW", "eLinearTranslationRotationScaleAspectSkew",
     nullptr},
    {vxPliaAlignDefs::ePolynomialOrder1, "polynomial1", "POLYNOMIAL_ORDER_1", "ePolynomialOrder1",
     nullptr},
    {vxPliaAlignDefs::ePolynomialOrder2, "polynomial2", "POLYNOMIAL_ORDER_2", "ePolynomialOrder2",
     nullptr},
    {vxPliaAlignDefs::ePolynomialOrder3, "polynomial3", "POLYNOMIAL_ORDER_3", "ePolynomialOrder3",
     nullptr},
};
// vxPliaAlignRunParams::finalFitMode accepts the range from eNone to ePolynomialOrder3, the first
// and last entries here; enumName prints a value this table does not list as its bare number.
static_assert(vf_EnumTableIsWellFormed(kVxFinalFitModeNames, vxPliaAlignDefs::eNone));

#endif  // PLIA_ALIGNMENT_ALIGNNAMES_H
