// The two steps that finish a pattern result after its final fit, as functions of the
// arrangement alone, so that the final fit's stages can call them as well as the pattern's
// members (see vxPliaAlignPattern::clampArrangementPoseToRuntimeDOFRanges and
// computeSubModelFromArrangementPose for the contracts). Internal to alignment/.
#ifndef PLIA_ALIGNMENT_POSESTEPS_H
#define PLIA_ALIGNMENT_POSESTEPS_H

#include "foundation/vxxform.h"
#include "vxpliaalignparams.h"
#include "vxpliaalignresult.h"
#include "vxpliaarrangement.h"

// `at`: the point of the pose's domain (the arrangement's origin frame) where a non-linear pose is
// measured, the arrangement's centre (vxPliaArrangementHelper::centerPt); a linear pose is
// measured at (0, 0) whatever `at` is.
void vf_ClampArrangementPose(vxPliaAlignResult& result, const vx2XformBase& startPose,
                             const vxPliaAlignRunParams& params, const vxVector<2>& at);
void vf_SubModelPosesFromArrangementPose(vxPliaAlignResult& result,
                                         const vxPliaArrangement& arrangement);
// Instance i's nominal centre in the domain of the arrangement pose: the arrangement origin's
// inverse (its linear form) ∘ position(i) applied to the sub-model's centre. The point at which
// vf_SubModelPosesFromArrangementPose linearises the arrangement pose for that instance.
// vxBadPointer for a null origin or position; the index is not checked.
vxVector<2> vf_InstanceCentre(const vxPliaArrangement& arrangement, long i);

#endif  // PLIA_ALIGNMENT_POSESTEPS_H
