// After the final fit: the arrangement pose clamped to the run's translation uncertainty and DOF
// zones, and the sub-model poses re-expressed through it.
#include <algorithm>
#include <cmath>

#include "alignshared.h"
#include "models/modelxform.h"
#include "posesteps.h"
#include "vxpliaalignpattern.h"

namespace {

using XformHandle = vxPtrHandle_const<vx2XformBase>;
using Defs = vxPliaAlignDefs;

// Symmetry bits of a sub-model (vxPliaSubModel::symmetry).
constexpr unsigned long kSymRotation = 1;
constexpr unsigned long kSymScale = 2;
constexpr unsigned long kSymAspect = 4;
constexpr unsigned long kSymShear = 8;

// v raised to lo, then lowered to hi: bounds that cross give hi.
double clampInto(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// An angle in degrees clamped into start + [lo, hi]. The angle is measured from start the short
// way round, so that a pose just past 180 degrees is not taken a full turn away from a start
// just below it.
double clampAngle(double v, double start, double lo, double hi) {
  return start + clampInto(vfWrapAngle(v - start, -180.0, 360.0), lo, hi);
}

// A scale-like value clamped into the zone's factors of the start's value.
double clampFactor(double v, double start, double lo, double hi) {
  return clampInto(v, (1.0 + lo) * start, (1.0 + hi) * start);
}

double degrees(vxRadian r) { return vxDegree(r).toDouble(); }
vxRadian radians(double degrees) { return vxRadian(vxDegree(degrees)); }

// The standard DOFs of m (angle, uniform scale, xScale / scale, yScale / scale), each clamped
// into its zone around the start matrix's value when enabled, else the start's value.
vxMatrix<2> clampedStandard(const vxMatrix<2>& m, const vxMatrix<2>& start,
                            const vxPliaAlignRunParams& p) {
  const unsigned long on = p.zoneEnable();
  const auto lo = [&p](Defs::StandardDOF d) { return p.zoneLowRelStandard(d); };
  const auto hi = [&p](Defs::StandardDOF d) { return p.zoneHighRelStandard(d); };
  const double k0 = start.scale();
  double angle = degrees(start.rotation());
  double k = k0;
  double x = start.xScale() / k0;
  double y = start.yScale() / k0;
  if (on & Defs::eAngle)
    angle = clampAngle(degrees(m.rotation()), angle, lo(Defs::eAngle), hi(Defs::eAngle));
  if (on & Defs::eUniformScale)
    k = clampFactor(m.scale(), k, lo(Defs::eUniformScale), hi(Defs::eUniformScale));
  if (on & Defs::eXScale)
    x = clampFactor(m.xScale() / m.scale(), x, lo(Defs::eXScale), hi(Defs::eXScale));
  if (on & Defs::eYScale)
    y = clampFactor(m.yScale() / m.scale(), y, lo(Defs::eYScale), hi(Defs::eYScale));
  return vxMatrix<2>(k, 1.0, vxRadian(0.0), radians(angle)) *
         vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), x, y);
}

// The advanced DOFs of m (rotation, scale, shear, aspect), clamped as in clampedStandard.
vxMatrix<2> clampedAdvanced(const vxMatrix<2>& m, const vxMatrix<2>& start,
                            const vxPliaAlignRunParams& p) {
  const unsigned long on = p.zoneEnable();
  const auto lo = [&p](Defs::AdvancedDOF d) { return p.zoneLowRelAdvanced(d); };
  const auto hi = [&p](Defs::AdvancedDOF d) { return p.zoneHighRelAdvanced(d); };
  double angle = degrees(start.rotation());
  double k = start.scale();
  double aspect = start.aspect();
  double shear = degrees(start.shear());
  if (on & Defs::eRotation)
    angle = clampAngle(degrees(m.rotation()), angle, lo(Defs::eRotation), hi(Defs::eRotation));
  if (on & Defs::eScale) k = clampFactor(m.scale(), k, lo(Defs::eScale), hi(Defs::eScale));
  if (on & Defs::eAspect)
    aspect = clampFactor(m.aspect(), aspect, lo(Defs::eAspect), hi(Defs::eAspect));
  if (on & Defs::eSkew)
    shear = clampAngle(degrees(m.shear()), shear, lo(Defs::eSkew), hi(Defs::eSkew));
  return vxMatrix<2>(k, aspect, radians(shear), radians(angle));
}

// m with the DOFs named by the symmetry bits taken from `nominal`.
vxMatrix<2> withNominalSymmetricDofs(const vxMatrix<2>& m, const vxMatrix<2>& nominal,
                                     unsigned long symmetry) {
  const auto pick = [symmetry](unsigned long bit, auto own, auto nom) {
    return (symmetry & bit) ? nom : own;
  };
  return vxMatrix<2>(pick(kSymScale, m.scale(), nominal.scale()),
                     pick(kSymAspect, m.aspect(), nominal.aspect()),
                     pick(kSymShear, m.shear(), nominal.shear()),
                     pick(kSymRotation, m.rotation(), nominal.rotation()));
}

vx2XformLinear translationBy(const vxVector<2>& t) { return vx2XformLinear(vxMatrix<2>(), t); }

}  // namespace

void vf_ClampArrangementPose(vxPliaAlignResult& result, const vx2XformBase& startPose,
                             const vxPliaAlignRunParams& params) {
  const vx2XformBase& pose = result.pose();
  const vx2XformLinear l = pose.linearXform(vxVector<2>());
  const vxVector<2> s = startPose.mapPoint(vxVector<2>());
  const double xu = params.xUncertainty();
  const double yu = params.yUncertainty();
  const vxVector<2> t(clampInto(l.trans().x(), s.x() - xu, s.x() + xu),
                      clampInto(l.trans().y(), s.y() - yu, s.y() + yu));

  const vxMatrix<2> start = startPose.linearXform(vxVector<2>()).matrix();
  vxMatrix<2> m;
  if (params.dofMode() == Defs::eStandard)
    m = clampedStandard(l.matrix(), start, params);
  else if (params.dofMode() == Defs::eAdvanced)
    m = clampedAdvanced(l.matrix(), start, params);
  const vx2XformLinear r(m, t);

  // Only the linear part at (0, 0) is replaced: a non-linear pose keeps the rest of its shape.
  const XformHandle clamped = pose.isLinear() ? XformHandle(new vx2XformLinear(r))
                                              : XformHandle((r * l.inverse()).composeBase(pose));
  vxPliaAlignResultHelper::pose(result, clamped);
}

vxVector<2> vf_InstanceCentre(const vxPliaArrangement& arrangement, long i) {
  const vx_PliaInstance instance = vf_Instance(arrangement, i);
  const vxPliaSubModel& sub = instance.subModel;
  const vx2XformBase& position = vf_DerefXform(instance.position, "instance position");
  const vx2XformLinear o =
      vf_DerefXform(arrangement.origin(), "arrangement origin").linearXform(vxVector<2>());
  return o.inverse().mapPoint(position.mapPoint(vxPliaSubModelHelper::centerPt(sub)));
}

void vf_SubModelPosesFromArrangementPose(vxPliaAlignResult& result,
                                         const vxPliaArrangement& arrangement) {
  const vx2XformLinear o =
      vf_DerefXform(arrangement.origin(), "arrangement origin").linearXform(vxVector<2>());
  const vx2XformLinear oInv = o.inverse();
  const vx2XformBase& pose = result.pose();
  const std::vector<long>& instances = result.positionIndices();
  for (std::size_t k = 0; k < instances.size(); ++k) {
    const long i = instances[k];
    const vx_PliaInstance instance = vf_Instance(arrangement, i);
    const vxPliaSubModel& sub = instance.subModel;
    const vx2XformBase& position = vf_DerefXform(instance.position, "instance position");
    const vx2XformLinear om =
        vf_DerefXform(sub.origin(), "sub-model origin").linearXform(vxVector<2>());
    const vx2XformLinear omInv =
        vf_DerefXform(sub.originInverse(), "sub-model origin inverse").linearXform(vxVector<2>());
    const vxVector<2> z = sub.symmetryCenter();
    const vxVector<2> zInOrigin = omInv.mapPoint(z);
    vxPliaSubModelResult& sr = *result.subModelResults()[k];

    // The found placement, in arrangement client coordinates, through the arrangement pose.
    // Both poses are linearised at the instance's nominal centre, where the sub-model was found:
    // the symmetry centre and the position's origin may lie far from it, and there a non-linear
    // arrangement pose (or a sub-model pose already re-expressed through one) turns and scales
    // differently from where the sub-model lies.
    const vxVector<2> centre = vxPliaSubModelHelper::centerPt(sub);
    const vx2XformLinear lq = pose.linearXform(vf_InstanceCentre(arrangement, i));
    vx2XformLinear kl = o * lq.inverse() * sr.pose().linearXform(centre) * omInv * translationBy(z);
    if (sub.symmetry() != 0) {
      const vxMatrix<2> nominal =
          (position.linearXform(zInOrigin) * omInv * translationBy(z)).matrix();
      kl = vx2XformLinear(withNominalSymmetricDofs(kl.matrix(), nominal, sub.symmetry()),
                          kl.trans());
    }
    const vx2XformLinear fromSubModel = kl * translationBy(-z) * om;
    const XformHandle subPose(pose.composeBase(oInv * fromSubModel));
    vxPliaSubModelResultHelper::arrangementFromSubModel(
        sr, XformHandle(new vx2XformLinear(fromSubModel)));
    vxPliaSubModelResultHelper::pose(sr, subPose);
  }
}

void vxPliaAlignPattern::clampArrangementPoseToRuntimeDOFRanges(
    vxPliaAlignResult& result, const vx2XformBase& startPose,
    const vxPliaAlignRunParams& params) const {
  vf_ClampArrangementPose(result, startPose, params);
}

void vxPliaAlignPattern::computeSubModelFromArrangementPose(vxPliaAlignResult& result) const {
  vf_SubModelPosesFromArrangementPose(result, arrangement_);
}
