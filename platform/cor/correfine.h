// Least-squares refinement of a pose at one pyramid level: an inverse-compositional
// Lucas–Kanade iteration over translation and the enabled angle and scale, with the grey-level
// gain and offset projected out, so that it climbs the normalized correlation of the template
// with the image.
#ifndef PLIA_COR_CORREFINE_H
#define PLIA_COR_CORREFINE_H

#include "cor/corscore.h"

enum : unsigned { kCorRefineAngle = 1, kCorRefineScale = 2 };

struct vx_CorRefineOptions {
  unsigned dofs = 0;  // kCorRefineAngle | kCorRefineScale; translation is always refined
  int maxIterations = 10;
  // Converged when the last update moves no template pixel by more than `tolerance` (level
  // pixels) and changes the angle (radians) and scale by less than their tolerances.
  double tolerance = 0.01;
  double angleTolerance = 1.0;
  double scaleTolerance = 1.0;
  // Lost when the centre moves further than this from its start (level pixels).
  double maxTravel = 3.0;
};

struct vx_CorRefined {
  bool ok = false;  // false: lost (moved too far, anti-correlated, too few pixels, flat)
  vx_CorPose pose;
  double score = 0.0;  // correlation at the last pose sampled (before the last small update)
  int iterations = 0;
  bool converged = false;
};

// Refines `start` (pixels of this level's `img`) for template level `t`.
vx_CorRefined vfCorRefine(const vx_CorLevel& t, const vx_CorView& img, const vx_CorPose& start,
                          const vx_CorRefineOptions& o);

#endif  // PLIA_COR_CORREFINE_H
