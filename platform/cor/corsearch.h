// One correlation search, in pixel frames: the coarse grid search, the tracking of its
// candidates down the pyramid with least-squares refinement and pruning, and the final scoring
// and range checks at full resolution.
#ifndef PLIA_COR_CORSEARCH_H
#define PLIA_COR_CORSEARCH_H

#include <string>
#include <vector>

#include "cor/corimage.h"
#include "cor/corscore.h"
#include "cor/cortemplate.h"
#include "foundation/vxvector.h"

// What one search looks for. Angles (radians) and scales are those of the pixel frames: a pose
// maps template pixel p to q + scale·Rot(angle)·(p − centre), q in the window's pixels (pixel
// (0, 0) of the window at (0, 0)).
struct vx_CorSearchPlan {
  // An enabled DOF ranges over [lo, hi] (angleFull: the whole circle); a disabled one stays at lo.
  bool angleEnabled = false;
  bool angleFull = false;
  double angleLo = 0.0;
  double angleHi = 0.0;
  bool scaleEnabled = false;
  double scaleLo = 1.0;
  double scaleHi = 1.0;
  // When bounded, q = base + scale·Rot(angle)·arm + M·d must hold for some d in [dlo, dhi]
  // (M = [m00 m01; m10 m11]).
  bool bounded = false;
  vxVector<2> base;
  vxVector<2> arm;
  double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0;
  vxVector<2> dlo;
  vxVector<2> dhi;
  // How far template pixel centres may fall outside the window (pixels; left, top, right,
  // bottom). All zero: every centre must lie in the window's pixel area.
  long grow[4] = {0, 0, 0, 0};
  bool partial = false;

  double accept = 0.5;     // least final score
  double neighbour = 0.3;  // least score on the sub-sampled levels
  // Also drop, on each sub-sampled level, candidates scoring 0.25 below the numToFind-th best.
  bool relativePruning = false;
  long rx = 2;  // peak neighbourhood of the coarse grid, coarse pixels
  long ry = 2;
  long numToFind = 1;
  int stopLevel = 0;             // refine down to this level (0 full resolution, 1 for algorithm 1)
  double angleTolerance = 1e-4;  // precision of the full-resolution refinement
  double scaleTolerance = 1e-4;
};

// A match: score and pose at full resolution.
struct vx_CorMatch {
  double score = 0.0;
  vx_CorPose pose;
};

// `window` is the run-time image's window at full resolution (with validity when masked); the
// pyramid is built over the part the search can reach. Returns the matches whose score reaches
// the accept threshold and whose pose lies in the searched ranges, best first; candidates that
// converged to the same pose appear once. Lines describing each stage are appended to `log`
// when it is not null. Calls vxTimeout::check() between steps.
std::vector<vx_CorMatch> vfCorSearch(const vx_CorTemplateModel& m, const vx_CorView& window,
                                     const vx_CorSearchPlan& plan, std::vector<std::string>* log);

#endif  // PLIA_COR_CORSEARCH_H
