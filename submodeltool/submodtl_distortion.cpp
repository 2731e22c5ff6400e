// Distortion allowed at a sub-model and the DOF ranges it opens: how far each DOF may move the
// posed sub-model rectangle's corners by at most the distortion distance.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "vx_submodeltool.h"

namespace {

// The posed rectangle corners P1..P4 and the posed centre C.
struct PosedRect {
  // Corners in the order origin, upper-right, lower-right, lower-left of the enclosing rectangle,
  // each mapped by the pose; isDistortionValid treats indices i and (i + 1) % 4 as the two ends of
  // one side.
  std::array<vxVector<2>, 4> corners;
  vxVector<2> centre;
};

PosedRect posedRect(const vxPliaSubModel& subModel, const vx2XformBase& pose) {
  const vxRect& r = subModel.encloseRect();
  return {{pose.mapPoint(r.origin()), pose.mapPoint(r.ur()), pose.mapPoint(r.lr()),
           pose.mapPoint(r.ll())},
          pose.mapPoint(vxPliaSubModelHelper::centerPt(subModel))};
}

// The scale range that moves no corner by more than d along the measure `extent` of its offset
// from the centre (the whole offset, its x part or its y part).
template <class Extent>
vxRange scaleRange(const PosedRect& p, double d, Extent extent) {
  // Scaling by s about the centre moves a corner of extent r by |s − 1|·r, so each corner allows s
  // in [1 − d/r, 1 + d/r] and the loop intersects these. Example: d = 2 with extents 10 and 5
  // gives [0.8, 1.2] and [0.6, 1.4], hence [0.8, 1.2]. Zero-extent corners are skipped, and low
  // never drops below 0.
  double low = 0.0;
  double high = std::numeric_limits<double>::max();
  for (const vxVector<2>& c : p.corners) {
    const double r = extent(c - p.centre);
    if (r == 0.0) continue;
    low = std::max(low, (r - d) / r);
    high = std::min(high, (r + d) / r);
  }
  return vxRange(low, high);
}

}  // namespace

double vx_SubModelTool::computeDistortion(const vx2XformBase& pose,
                                          const vxPliaSubModelRunParams& params,
                                          const std::vector<vxVector<2>>& fixtures) const {
  const double rate = params.distortionRate();
  // A rate within 1e-15 of zero or an empty fixture list yields no distortion at all.
  if (std::abs(rate) <= 1e-15 || fixtures.empty()) return 0.0;
  const vxVector<2> centre = pose.mapPoint(vxPliaSubModelHelper::centerPt(subModel_));
  // Centre and fixtures are both mapped by the pose; the result is the rate times the nearest
  // distance, e.g. rate 0.1 with the nearest fixture 50 away gives 5.
  double nearest = std::numeric_limits<double>::max();
  for (const vxVector<2>& f : fixtures)
    nearest = std::min(nearest, pose.mapPoint(f).distance(centre));
  return rate * nearest;
}

bool vx_SubModelTool::isDistortionValid(double d, const vxPliaSubModel& subModel,
                                        const vx2XformBase& pose) const {
  const PosedRect p = posedRect(subModel, pose);
  for (std::size_t i = 0; i < 4; ++i) {
    // Each side must be at least 2d long and each corner at least d from the centre; the negated
    // form makes a comparison with NaN fail the test.
    if (!(p.corners[i].distance(p.corners[(i + 1) % 4]) >= 2.0 * d)) return false;
    if (!(p.centre.distance(p.corners[i]) >= d)) return false;
  }
  return true;
}

vxRange vx_SubModelTool::rotationRange(double d, const vxPliaSubModel& subModel,
                                       const vx2XformBase& pose) const {
  if (!isDistortionValid(d, subModel, pose)) throw vxPliaAlignDefs::DistortionRateTooLarge();
  const PosedRect p = posedRect(subModel, pose);
  double theta = std::numeric_limits<double>::max();
  for (const vxVector<2>& c : p.corners) {
    const double r = (c - p.centre).len();
    if (r == 0.0) continue;
    // The chord of length d on the circle of radius r about the centre.
    const double a = (2.0 * r * r - d * d) / (2.0 * r);
    // a = r·cos θ and h = r·sin θ for the angle θ that moves a corner at radius r a straight
    // distance d, since d² = 2r²(1 − cos θ); validity gives r ≥ d, so a ≥ r/2 > 0 and atan(h/a) is
    // θ itself. Example: r = 10, d = 2 give a = 9.8, h ≈ 1.99, θ ≈ 11.48°.
    const double h = std::sqrt(std::max(r * r - a * a, 0.0));
    // The farthest corner gives the smallest θ and so sets the symmetric range.
    theta = std::min(theta, std::abs(std::atan(h / a)) * kVxDegPerRad);
  }
  return vxRange(-theta, theta);
}

vxRange vx_SubModelTool::uScaleRange(double d, const vxPliaSubModel& subModel,
                                     const vx2XformBase& pose) const {
  if (!isDistortionValid(d, subModel, pose)) throw vxPliaAlignDefs::DistortionRateTooLarge();
  return scaleRange(posedRect(subModel, pose), d, [](const vxVector<2>& v) { return v.len(); });
}

vxRange vx_SubModelTool::xScaleRange(double d, const vxPliaSubModel& subModel,
                                     const vx2XformBase& pose) const {
  if (!isDistortionValid(d, subModel, pose)) throw vxPliaAlignDefs::DistortionRateTooLarge();
  return scaleRange(posedRect(subModel, pose), d,
                    [](const vxVector<2>& v) { return std::abs(v.x()); });
}

vxRange vx_SubModelTool::yScaleRange(double d, const vxPliaSubModel& subModel,
                                     const vx2XformBase& pose) const {
  if (!isDistortionValid(d, subModel, pose)) throw vxPliaAlignDefs::DistortionRateTooLarge();
  return scaleRange(posedRect(subModel, pose), d,
                    [](const vxVector<2>& v) { return std::abs(v.y()); });
}

vxRange vx_SubModelTool::aspectRange(double d, const vxPliaSubModel& subModel,
                                     const vx2XformBase& pose) const {
  return yScaleRange(d, subModel, pose);
}

vxRange vx_SubModelTool::skewRange(double d, const vxPliaSubModel& subModel,
                                   const vx2XformBase& pose) const {
  if (!isDistortionValid(d, subModel, pose)) throw vxPliaAlignDefs::DistortionRateTooLarge();
  const PosedRect p = posedRect(subModel, pose);
  double s = -360.0;
  for (const vxVector<2>& c : p.corners) {
    // atan(|y|/d) − 90° equals −atan(d/|y|), the angle whose tangent times |y| is d; the maximum
    // picks the corner with the largest |y|. Example: d = 2 and |y| = 10 give −11.31°, so the
    // range is ±11.31°.
    s = std::max(s, std::atan(std::abs((c - p.centre).y()) / d) * kVxDegPerRad - 90.0);
  }
  return vxRange(s, -s);
}

void vx_SubModelTool::applyDistortionToDOFs(
    double d, const vx2XformBase& pose, const vxPliaSubModelRunParams& /*params*/,
    const vxPtrHandle<vxPliaSubModelRunParams>& widened) const {
  // The rate is cleared first, before any range is computed or any exception is thrown.
  widened->distortionRate(0.0);
  if (auto* cor = dynamic_cast<vxPliaSubModelCorRunParams*>(widened.get())) {
    // Both ranges are computed, and may throw DistortionRateTooLarge, whether or not their zone
    // bits are enabled.
    const vxRange rot = rotationRange(d, subModel_, pose);
    const vxRange us = uScaleRange(d, subModel_, pose);
    const unsigned long zones = cor->zoneEnable();
    vx_DofData& table = cor->privData().mutableDofData();
    if (zones & 1) table.expandRelRange(1, rot.low(), rot.high());
    // Scale zones are offsets from a factor of 1: a range [0.8, 1.2] widens bit 2 by [−0.2, 0.2];
    // the angle range is used as is.
    if (zones & 2) table.expandRelRange(2, us.low() - 1.0, us.high() - 1.0);
    return;
  }
  auto* rdgl = dynamic_cast<vxPliaSubModelRdglRunParams*>(widened.get());
  if (rdgl == nullptr) return;
  const auto mode = rdgl->dofMode();
  if (mode == vxPliaSubModelRdglDefs::eCustom) throw vxPliaAlignDefs::WrongDOFMode();
  const vxRange rot = rotationRange(d, subModel_, pose);
  const vxRange us = uScaleRange(d, subModel_, pose);
  const unsigned long zones = rdgl->zoneEnable();
  vx_DofData* table = rdgl->privData().mutableDofData();
  if (table == nullptr) throw vxPliaAlignDefs::WrongDOFMode();
  if (zones & 1) table->expandRelRange(1, rot.low(), rot.high());
  if (zones & 2) table->expandRelRange(2, us.low() - 1.0, us.high() - 1.0);
  // Standard mode widens bits 4 and 8 by the x and y scale ranges; any other mode reaching here
  // widens bit 4 by the skew angles and bit 8 by the aspect range taken as an offset from 1.
  if (mode == vxPliaSubModelRdglDefs::eStandard) {
    const vxRange xs = xScaleRange(d, subModel_, pose);
    const vxRange ys = yScaleRange(d, subModel_, pose);
    if (zones & 4) table->expandRelRange(4, xs.low() - 1.0, xs.high() - 1.0);
    if (zones & 8) table->expandRelRange(8, ys.low() - 1.0, ys.high() - 1.0);
  } else {
    const vxRange aspect = aspectRange(d, subModel_, pose);
    const vxRange skew = skewRange(d, subModel_, pose);
    if (zones & 4) table->expandRelRange(4, skew.low(), skew.high());
    if (zones & 8) table->expandRelRange(8, aspect.low() - 1.0, aspect.high() - 1.0);
  }
}
