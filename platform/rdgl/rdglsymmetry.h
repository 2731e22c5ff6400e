// Symmetry of a trained edge model: the degrees of freedom in which the model is
// indistinguishable from itself, found by matching the model against transformed copies of
// itself about a centre estimated from the edge geometry.
#ifndef PLIA_RDGL_RDGLSYMMETRY_H
#define PLIA_RDGL_RDGLSYMMETRY_H

#include <cstddef>
#include <functional>
#include <vector>

#include "foundation/vxgeom.h"
#include "foundation/vxxform.h"
#include "rdgl/rdglmodel.h"

// Flag bits of the symmetry analysis (the engine's information record carries them).
enum : unsigned long {
  kRdglSymRotation = 0x01,  // any rotation about the centre (circles, rings)
  kRdglSymScale = 0x02,     // uniform scale about the centre (lines through the centre)
  kRdglSymXScale = 0x04,    // scale along x (lines parallel to x)
  kRdglSymYScale = 0x08,    // scale along y (lines parallel to y)
  kRdglSymAspect = 0x10,    // aspect at constant area
  kRdglSymShear = 0x80,     // shear along x or along y
};

struct vx_RdglSymmetry {
  unsigned long flags = 0;
  vxVector<2> center;  // where the symmetries act, pattern coordinates; (0, 0) without flags
};

// Whether a pattern point lies where the model could have been seen (the trained window, and
// the mask when there is one). Points moved outside the domain by a test transform neither
// count for nor against a symmetry.
using vx_RdglDomain = std::function<bool(const vxVector<2>&)>;

// A transform family counts as a symmetry when every one of its test transforms, applied about
// the centre, maps at least kRdglSymMatchFraction of the points' weight (among those that stay in
// the domain, which must be at least kRdglSymMinInDomain of it) onto model points within the
// match radius whose direction cosine is at least kRdglSymMinCos (about 25°; or its opposite when
// polarity is ignored). Fewer than kRdglSymMinPoints points have no symmetry.
constexpr double kRdglSymMatchFraction = 0.9;
constexpr double kRdglSymMinInDomain = 0.5;
constexpr double kRdglSymMinCos = 0.9;
constexpr std::size_t kRdglSymMinPoints = 8;

// The symmetries of a set of edge points (pattern coordinates), with `matchRadius` and
// `ignorePolarity` as above. Checks the time limit (vxTimeout) between chunks of points.
vx_RdglSymmetry vf_RdglFindSymmetry(const std::vector<vx_RdglPoint>& points,
                                    const vx_RdglDomain& inDomain, double matchRadius,
                                    bool ignorePolarity);

#endif  // PLIA_RDGL_RDGLSYMMETRY_H
