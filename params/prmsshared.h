// Pieces shared by the correlation and geometric sub-model parameter and result classes:
// validation with the common messages, the initial DOF tables, debug text and the geometry of
// the overlap and uncertainty tests. Internal to params/.
#ifndef PLIA_PARAMS_PRMSSHARED_H
#define PLIA_PARAMS_PRMSSHARED_H

#include <string>
#include <vector>

#include "foundation/vxpersist.h"
#include "foundation/vxxform.h"
#include "vx_dofdata.h"
#include "vxpliasubmodelparams.h"

// Reads or writes a vector of doubles: its count (unsigned long), then the values.
void vfArchiveDoubles(vxArchive& ar, std::vector<double>& v);

// When `ar` is loading, runs `check` (setter calls that validate the values just read) and turns
// its refusal into vxArchive::BadData naming `what`, so that an archive cannot give an object
// values its setters would refuse.
template <class Check>
void vfCheckLoaded(vxArchive& ar, const char* what, Check check) {
  if (!ar.isLoading()) return;
  try {
    check();
  } catch (const vxException& e) {
    throw vxArchive::BadData(std::string(what) + ": invalid value in archive: " + e.message());
  }
}

// BadParams "Illegal x-translation uncertainty" / "Illegal y-translation uncertainty" unless
// x >= 0 and y >= 0.
void vfCheckXyUncertainty(double x, double y);
// BadParams "Illegal xy-uncertainty mode" unless m is eElliptical or eRectangular.
void vfCheckXyUncertaintyMode(vxPliaSubModelParamsDefs::XYUncertaintyMode m);

// Initial tables, every DOF disabled. Standard: angle 0 in (-45, 45) degrees with overlap 360,
// additive; uniform, x and y scale 1 in (0.8, 1.2), relative, overlap 1.4 for the uniform scale
// and `xyScaleOverlap` for the other two. Advanced: rotation as the angle; scale and aspect as
// the uniform scale; skew 0 in (-5, 5) degrees with overlap 30, additive.
vx_DofData vfStandardDofTable(double xyScaleOverlap);
vx_DofData vfAdvancedDofTable();

// "true" or "false".
std::string vfBoolText(bool v);
// The qualified name of a standard or advanced DOF, e.g. "vxPliaSubModelParamsDefs::eAngle".
std::string vfStandardDofName(unsigned long code);
std::string vfAdvancedDofName(unsigned long code);
// "vxPliaSubModelParamsDefs::eElliptical" or "vxPliaSubModelParamsDefs::eRectangular" (else the
// number).
std::string vfXyUncertaintyModeName(long m);
// The matrix of the linear form at (0, 0) of x, as one line "  [a00, a01; a10, a11]".
std::string vfXformText(const vx2XformBase& x);
// The names `name` gives the DOF codes in `flags`, each followed by " \n"; "None\n" for none.
std::string vfDofNamesText(unsigned long flags, std::string (*name)(unsigned long code));
// For every DOF of `table` whose bit is in `which`: "<label> (relative to nominal): (low, high)"
// with the offsets, and "<label> overlap: <overlap>", labels[i] naming entry i; "None\n" when
// no DOF is listed.
std::string vfDofZonesText(const vx_DofData& table, const std::vector<std::string>& labels,
                           unsigned long which);

// The linear form at (0, 0) of arrangementFromSubModel ∘ startPose⁻¹: how far a candidate's
// arrangement frame turned, scaled and skewed from the start pose.
vx2XformLinear vfPoseRelativeToStart(const vx2XformBase& arrangementFromSubModel,
                                     const vx2XformBase& startPose);
// |s.x − a.x| <= xUncertainty + 4 and |s.y − a.y| <= yUncertainty + 4, with s and a the images
// of `at` under startPose and arrangementFromSubModel. Callers pass the sub-model's centre
// (vxPliaSubModelHelper::centerPt): under a bent arrangement pose the two transforms differ by a
// small shear, which compared at a far point (an image sub-model's client origin can lie hundreds
// of pixels from its part) grows into a translation the part never made.
bool vfWithinTranslationUncertainty(const vx2XformBase& startPose,
                                    const vx2XformBase& arrangementFromSubModel,
                                    const vxVector<2>& at, double xUncertainty,
                                    double yUncertainty);

// Where one candidate places a sub-model, for the overlap test: the sub-model's centre mapped by
// the candidate, and the linear form at (0, 0) of pose ∘ originInverse.
struct vxPliaCandidatePlacement {
  vxVector<2> centre;
  vx2XformLinear linear;
};
// `centreByLinearPart`: map the centre by the pose's linear form at (0, 0) instead of the pose.
vxPliaCandidatePlacement vfCandidatePlacement(const vxPliaSubModel& subModel,
                                              const vx2XformBase& pose, bool centreByLinearPart);
// fx·fy of two placements: per axis 1 − 2·|centre distance| / (sum of the widths, or heights, of
// the sub-model's enclosing rectangle under each linear part), each clamped to 0 when negative
// or not a number.
double vfOverlapFraction(const vxPliaSubModel& subModel, const vxPliaCandidatePlacement& a,
                         const vxPliaCandidatePlacement& b);

#endif  // PLIA_PARAMS_PRMSSHARED_H
