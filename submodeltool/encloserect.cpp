// Enclosing rectangle of an outline swept by a range of rotations and two extreme deformations.
#include "vx_encloserect.h"

#include <algorithm>
#include <cmath>

#include "vxpliaerrors.h"

namespace {

constexpr long kElliptical = 1;
constexpr long kRectangular = 2;

// Pure rotation by alpha (both column angles alpha, unit scales).
vxMatrix<2> turn(double alpha) { return vxMatrix<2>(vxRadian(alpha), vxRadian(alpha), 1.0, 1.0); }

// uScale · diag(xScale, yScale): the deformation at one end of the scale ranges.
vxMatrix<2> deformation(double uScale, double xScale, double yScale) {
  return vxMatrix<2>(uScale * xScale, 0.0, 0.0, uScale * yScale);
}

// Steps shared by all forms once the polygon is turned to the centre angle: sweep every vertex
// over ±halfAngle under both deformations, then grow by the uncertainty and the margin.
vxRect sweep(const vxPolygon& polygon, const vxXform<2>& pose, const vxXform<2>& clientFromImage,
             double xUncertainty, double yUncertainty, double halfAngle, const vxMatrix<2>& dPlus,
             const vxMatrix<2>& dMinus, double margin, long mode) {
  const vxXform<2> imageFromClient = clientFromImage.inverse();
  const vxXform<2> toPixels[2] = {imageFromClient * pose * vxXform<2>(dPlus, vxVector<2>()),
                                  imageFromClient * pose * vxXform<2>(dMinus, vxVector<2>())};
  vxRect swept;
  for (const vxVector<2>& v : polygon.vertices()) {
    const double r = v.len();
    for (const vxXform<2>& t : toPixels) {
      if (std::abs(halfAngle) > 1e-15 && r > 0.0) {
        const double start = std::atan2(v.y(), v.x()) - halfAngle;
        const vxEllipseArc arc(vxCircle(vxVector<2>(), r), vxRadian(start),
                               vxRadian(2.0 * halfAngle));
        swept = swept.enclose(arc.map(t).encloseRect());
      } else {
        swept = swept.enclose(vxRect(t.mapPoint(v), vxVector<2>()));
      }
    }
  }
  if (swept.isEmpty()) return swept;
  return vfGrowByUncertainty(swept, imageFromClient, xUncertainty, yUncertainty, margin, mode);
}

}  // namespace

vxRect vfGrowByUncertainty(const vxRect& r, const vxXform<2>& imageFromClient, double xUncertainty,
                           double yUncertainty, double margin, long mode) {
  // Half extents of the region mapped by the linear part M of imageFromClient: the ellipse's
  // are hypot(M00·xu, M01·yu) and hypot(M10·xu, M11·yu), the rectangle's the sums of the
  // magnitudes. A zero entry contributes nothing even against an infinite uncertainty, so an
  // unbounded uncertainty along one axis stays out of the other.
  const vxMatrix<2>& m = imageFromClient.matrix();
  const auto part = [](double entry, double uncertainty) {
    return entry == 0.0 ? 0.0 : std::abs(entry * uncertainty);
  };
  const double a = part(m.element(0, 0), xUncertainty), b = part(m.element(0, 1), yUncertainty);
  const double c = part(m.element(1, 0), xUncertainty), d = part(m.element(1, 1), yUncertainty);
  double ex = 0.0, ey = 0.0;
  if (mode == kElliptical) {
    ex = std::hypot(a, b);
    ey = std::hypot(c, d);
  } else if (mode == kRectangular) {
    ex = a + b;
    ey = c + d;
  }
  const double hx = std::min(std::max(ex, margin), kVxMaxUncertaintyGrowth);
  const double hy = std::min(std::max(ey, margin), kVxMaxUncertaintyGrowth);
  return vxRect(r.origin() - vxVector<2>(hx, hy), r.size() + vxVector<2>(2.0 * hx, 2.0 * hy));
}

vxRect vfEncloseRect(const vxPolygon& polygon, const vxXform<2>& pose,
                     const vxXform<2>& clientFromImage, double xUncertainty, double yUncertainty,
                     vxRadian angleLow, vxRadian angleHigh, double uScaleLow, double uScaleHigh,
                     double xScaleLow, double xScaleHigh, double yScaleLow, double yScaleHigh,
                     double margin, long mode) {
  const double alpha = (angleLow.toDouble() + angleHigh.toDouble()) / 2.0;
  const double theta = angleHigh.toDouble() - alpha;
  return sweep(polygon.map(vxXform<2>(turn(alpha), vxVector<2>())), pose, clientFromImage,
               xUncertainty, yUncertainty, theta, deformation(uScaleHigh, xScaleHigh, yScaleHigh),
               deformation(uScaleLow, xScaleLow, yScaleLow), margin, mode);
}

vxRect vfEncloseRect(const vxPolygon& polygon, const vxXform<2>& pose,
                     const vxXform<2>& clientFromImage, double xUncertainty, double yUncertainty,
                     vxRadian rotationLow, vxRadian rotationHigh, double /*scaleLow*/,
                     double scaleHigh, double /*aspectLow*/, double aspectHigh, vxRadian skewLow,
                     vxRadian /*skewHigh*/, double margin, long mode) {
  const double alpha = (rotationLow.toDouble() + rotationHigh.toDouble()) / 2.0;
  const double theta = rotationHigh.toDouble() - alpha;
  const double a = scaleHigh > 0.0 ? scaleHigh - 1.0 : 0.0;
  const double b = aspectHigh > 0.0 ? aspectHigh - 1.0 : 0.0;
  return vfEncloseRect(polygon.map(vxXform<2>(turn(alpha), vxVector<2>())), pose, clientFromImage,
                       xUncertainty, yUncertainty, vxRadian(theta), a, b, skewLow, margin, mode);
}

vxRect vfEncloseRect(const vxPolygon& polygon, const vxXform<2>& pose,
                     const vxXform<2>& clientFromImage, double xUncertainty, double yUncertainty,
                     vxRadian halfRotation, double a, double b, vxRadian /*skew*/, double margin,
                     long mode) {
  return vfEncloseRect(polygon, pose, clientFromImage, xUncertainty, yUncertainty, halfRotation, a,
                       b, b, margin, mode);
}

vxRect vfEncloseRect(const vxPolygon& polygon, const vxXform<2>& pose,
                     const vxXform<2>& clientFromImage, double xUncertainty, double yUncertainty,
                     vxRadian halfAngle, double p1, double p2, double p3, double margin,
                     long mode) {
  const auto unit = [](double p) { return p >= -1.0 && p <= 1.0; };
  if (!(xUncertainty >= 0.0 && yUncertainty >= 0.0) ||
      (mode != kElliptical && mode != kRectangular) || !(halfAngle.toDouble() >= 0.0) ||
      !unit(p1) || !unit(p2) || !unit(p3)) {
    throw vxPliaAlignDefs::BadParams("Uncertainty outside allowed range.");
  }
  return sweep(polygon, pose, clientFromImage, xUncertainty, yUncertainty, halfAngle.toDouble(),
               deformation(1.0 + p1, 1.0 + p2, 1.0 + p3), deformation(1.0 - p1, 1.0 - p2, 1.0 - p3),
               margin, mode);
}
