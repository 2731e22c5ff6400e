// The two steps that finish a pattern result after its final fit, as functions of the
// arrangement alone, so that the final fit's stages can call them as well as the pattern's
// members (see vxPliaAlignPattern::clampArrangementPoseToRuntimeDOFRanges and
// computeSubModelFromArrangementPose for the contracts). Internal to combine/.
#ifndef PLIA_COMBINE_POSESTEPS_H
#define PLIA_COMBINE_POSESTEPS_H

#include "foundation/vxxform.h"
#include "vxpliaalignparams.h"
#include "vxpliaalignresult.h"
#include "vxpliaarrangement.h"

void vf_ClampArrangementPose(vxPliaAlignResult& result, const vx2XformBase& startPose,
                             const vxPliaAlignRunParams& params);
void vf_SubModelPosesFromArrangementPose(vxPliaAlignResult& result,
                                         const vxPliaArrangement& arrangement);

#endif  // PLIA_COMBINE_POSESTEPS_H
