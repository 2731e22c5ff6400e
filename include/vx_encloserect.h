// The image rectangle a sub-model outline can cover when its pose may still rotate, scale and
// move: the axis-aligned pixel rectangle enclosing the outline under every such pose, widened
// by the position uncertainty and by a sampling margin.
//
// Common arguments of every form:
// - polygon: the outline, in a frame whose origin is the centre of rotation;
// - pose: maps the polygon frame into client coordinates of the runtime image;
// - clientFromImage: the runtime image's client-from-image transform (its inverse maps client
//   coordinates to pixels; a singular one throws vxMathError::Singular);
// - xUncertainty, yUncertainty: position uncertainty in client units;
// - margin: the minimum growth on each side, in pixels;
// - mode: the uncertainty region, 1 elliptical, 2 rectangular
//   (vxPliaSubModelParamsDefs::XYUncertaintyMode).
// The result is in pixel coordinates; an empty polygon gives the empty rectangle. Pure
// functions, safe to call from any thread.
#ifndef PLIA_VX_ENCLOSERECT_H
#define PLIA_VX_ENCLOSERECT_H

#include "foundation/vxexport.h"
#include "foundation/vxgeom.h"
#include "foundation/vxvector.h"
#include "foundation/vxxform.h"

// x/y-scale form: rotation in [angleLow, angleHigh] and the deformations
// uScale·diag(xScale, yScale) at both ends of the scale ranges. No validation.
PLIA_EXPORT vxRect vfEncloseRect(const vxPolygon& polygon, const vxXform<2>& pose,
                                 const vxXform<2>& clientFromImage, double xUncertainty,
                                 double yUncertainty, vxRadian angleLow, vxRadian angleHigh,
                                 double uScaleLow, double uScaleHigh, double xScaleLow,
                                 double xScaleHigh, double yScaleLow, double yScaleHigh,
                                 double margin, long mode);

// Aspect/skew form: rotation in [rotationLow, rotationHigh]; the upper ends s of the scale and
// t of the aspect range become the relative values s − 1 and t − 1 (0 for an end <= 0) of the
// half-range form. The lower ends and the skew range do not change the result. Throws
// vxPliaAlignDefs::BadParams "Uncertainty outside allowed range." as the core form.
PLIA_EXPORT vxRect vfEncloseRect(const vxPolygon& polygon, const vxXform<2>& pose,
                                 const vxXform<2>& clientFromImage, double xUncertainty,
                                 double yUncertainty, vxRadian rotationLow, vxRadian rotationHigh,
                                 double scaleLow, double scaleHigh, double aspectLow,
                                 double aspectHigh, vxRadian skewLow, vxRadian skewHigh,
                                 double margin, long mode);

// Half-range form: the core form with p1 = a, p2 = p3 = b; skew does not change the result.
PLIA_EXPORT vxRect vfEncloseRect(const vxPolygon& polygon, const vxXform<2>& pose,
                                 const vxXform<2>& clientFromImage, double xUncertainty,
                                 double yUncertainty, vxRadian halfRotation, double a, double b,
                                 vxRadian skew, double margin, long mode);

// Core form: rotation in [−halfAngle, +halfAngle] and the deformations
// (1 ± p1)·diag(1 ± p2, 1 ± p3). Throws vxPliaAlignDefs::BadParams "Uncertainty outside allowed
// range." unless both uncertainties are >= 0, mode is 1 or 2, halfAngle >= 0 and p1, p2, p3 lie
// in [−1, 1].
PLIA_EXPORT vxRect vfEncloseRect(const vxPolygon& polygon, const vxXform<2>& pose,
                                 const vxXform<2>& clientFromImage, double xUncertainty,
                                 double yUncertainty, vxRadian halfAngle, double p1, double p2,
                                 double p3, double margin, long mode);

// The most a rectangle is grown by an uncertainty, in pixels: far beyond any image, and finite, so
// that an unbounded uncertainty still gives a rectangle with a finite origin.
constexpr double kVxMaxUncertaintyGrowth = 1099511627776.0;  // 2^40

// r grown on each side by the half extent, in pixels, of the uncertainty region mapped by
// imageFromClient (elliptical mode 1: the ellipse with radii (xUncertainty, yUncertainty);
// rectangular mode 2: the rectangle ±uncertainty; any other mode: nothing), but by at least
// margin and at most kVxMaxUncertaintyGrowth. Used by the enclosing rectangle and by the
// sub-model tool's region of interest.
PLIA_EXPORT vxRect vfGrowByUncertainty(const vxRect& r, const vxXform<2>& imageFromClient,
                                       double xUncertainty, double yUncertainty, double margin,
                                       long mode);

#endif  // PLIA_VX_ENCLOSERECT_H
