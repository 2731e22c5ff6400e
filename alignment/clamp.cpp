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

// The standard DOFs of a matrix: angle (degrees), uniform scale, xScale / scale, yScale / scale.
struct StandardDofs {
  double angle, scale, x, y;
};

StandardDofs standardDofs(const vxMatrix<2>& m) {
  return {degrees(m.rotation()), m.scale(), m.xScale() / m.scale(), m.yScale() / m.scale()};
}

// scale·rotation·diag(x, y): no shear.
vxMatrix<2> standardMatrix(const StandardDofs& d) {
  return vxMatrix<2>(d.scale, 1.0, vxRadian(0.0), radians(d.angle)) *
         vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), d.x, d.y);
}

// Each enabled DOF of `fitted` clamped into its zone around `start`'s value; each disabled DOF
// `otherwise`'s value.
StandardDofs clampStandard(const StandardDofs& fitted, const StandardDofs& start,
                           const StandardDofs& otherwise, const vxPliaAlignRunParams& p) {
  const unsigned long on = p.zoneEnable();
  const auto lo = [&p](Defs::StandardDOF d) { return p.zoneLowRelStandard(d); };
  const auto hi = [&p](Defs::StandardDOF d) { return p.zoneHighRelStandard(d); };
  StandardDofs d = otherwise;
  if (on & Defs::eAngle)
    d.angle = clampAngle(fitted.angle, start.angle, lo(Defs::eAngle), hi(Defs::eAngle));
  if (on & Defs::eUniformScale)
    d.scale =
        clampFactor(fitted.scale, start.scale, lo(Defs::eUniformScale), hi(Defs::eUniformScale));
  if (on & Defs::eXScale)
    d.x = clampFactor(fitted.x, start.x, lo(Defs::eXScale), hi(Defs::eXScale));
  if (on & Defs::eYScale)
    d.y = clampFactor(fitted.y, start.y, lo(Defs::eYScale), hi(Defs::eYScale));
  return d;
}

// The advanced DOFs of a matrix: rotation and shear (degrees), scale, aspect.
struct AdvancedDofs {
  double angle, scale, aspect, shear;
};

AdvancedDofs advancedDofs(const vxMatrix<2>& m) {
  return {degrees(m.rotation()), m.scale(), m.aspect(), degrees(m.shear())};
}

vxMatrix<2> advancedMatrix(const AdvancedDofs& d) {
  return vxMatrix<2>(d.scale, d.aspect, radians(d.shear), radians(d.angle));
}

// As clampStandard, for the advanced DOFs.
AdvancedDofs clampAdvanced(const AdvancedDofs& fitted, const AdvancedDofs& start,
                           const AdvancedDofs& otherwise, const vxPliaAlignRunParams& p) {
  const unsigned long on = p.zoneEnable();
  const auto lo = [&p](Defs::AdvancedDOF d) { return p.zoneLowRelAdvanced(d); };
  const auto hi = [&p](Defs::AdvancedDOF d) { return p.zoneHighRelAdvanced(d); };
  AdvancedDofs d = otherwise;
  if (on & Defs::eRotation)
    d.angle = clampAngle(fitted.angle, start.angle, lo(Defs::eRotation), hi(Defs::eRotation));
  if (on & Defs::eScale)
    d.scale = clampFactor(fitted.scale, start.scale, lo(Defs::eScale), hi(Defs::eScale));
  if (on & Defs::eAspect)
    d.aspect = clampFactor(fitted.aspect, start.aspect, lo(Defs::eAspect), hi(Defs::eAspect));
  if (on & Defs::eSkew)
    d.shear = clampAngle(fitted.shear, start.shear, lo(Defs::eSkew), hi(Defs::eSkew));
  return d;
}

bool operator==(const StandardDofs& a, const StandardDofs& b) {
  return a.angle == b.angle && a.scale == b.scale && a.x == b.x && a.y == b.y;
}
bool operator==(const AdvancedDofs& a, const AdvancedDofs& b) {
  return a.angle == b.angle && a.scale == b.scale && a.aspect == b.aspect && a.shear == b.shear;
}

// The matrix of m's DOFs, each clamped into its zone around the start matrix's value when
// enabled, else the start's value (the clamp of a linear pose).
vxMatrix<2> clampedMatrix(const vxMatrix<2>& m, const vxMatrix<2>& start,
                          const vxPliaAlignRunParams& p) {
  if (p.dofMode() == Defs::eStandard) {
    const StandardDofs s = standardDofs(start);
    return standardMatrix(clampStandard(standardDofs(m), s, s, p));
  }
  if (p.dofMode() == Defs::eAdvanced) {
    const AdvancedDofs s = advancedDofs(start);
    return advancedMatrix(clampAdvanced(advancedDofs(m), s, s, p));
  }
  return vxMatrix<2>();
}

// The linear correction that pulls the enabled DOFs of m that leave their zones back into them
// and changes nothing else (the DOFs the mode does not name, the disabled ones): target ·
// measured⁻¹, both built from the same decomposition of m, the target with those DOFs clamped.
// False (and `c` untouched) when no DOF leaves its zone.
bool zoneCorrection(const vxMatrix<2>& m, const vxMatrix<2>& start, const vxPliaAlignRunParams& p,
                    vxMatrix<2>& c) {
  if (p.dofMode() == Defs::eStandard) {
    const StandardDofs fitted = standardDofs(m);
    const StandardDofs target = clampStandard(fitted, standardDofs(start), fitted, p);
    if (target == fitted) return false;
    c = standardMatrix(target) * standardMatrix(fitted).inverse();
    return true;
  }
  if (p.dofMode() == Defs::eAdvanced) {
    const AdvancedDofs fitted = advancedDofs(m);
    const AdvancedDofs target = clampAdvanced(fitted, advancedDofs(start), fitted, p);
    if (target == fitted) return false;
    c = advancedMatrix(target) * advancedMatrix(fitted).inverse();
    return true;
  }
  return false;
}

// `t` clamped into the translation uncertainty box around `s`: each axis on its own.
vxVector<2> clampTranslation(const vxVector<2>& t, const vxVector<2>& s,
                             const vxPliaAlignRunParams& p) {
  return {clampInto(t.x(), s.x() - p.xUncertainty(), s.x() + p.xUncertainty()),
          clampInto(t.y(), s.y() - p.yUncertainty(), s.y() + p.yUncertainty())};
}

// A linear pose: its DOFs and translation replaced by the clamped ones.
XformHandle clampLinear(const vx2XformBase& pose, const vx2XformBase& startPose,
                        const vxPliaAlignRunParams& params) {
  const vx2XformLinear l = pose.linearXform(vxVector<2>());
  const vxMatrix<2> start = startPose.linearXform(vxVector<2>()).matrix();
  return XformHandle(
      new vx2XformLinear(clampedMatrix(l.matrix(), start, params),
                         clampTranslation(l.trans(), startPose.mapPoint(vxVector<2>()), params)));
}

// A non-linear pose P, measured by its linear form Lc at `at`, where the pattern lies: when an
// enabled DOF of Lc leaves its zone, P is corrected by the linear map C that pulls it back, about
// P(at); then shifted by what Lc's translation, as corrected, lies outside the uncertainty box.
// Nothing else of P changes: within its zones the pose stays exactly as fitted.
XformHandle clampNonLinear(const vx2XformBase& pose, const vx2XformBase& startPose,
                           const vxPliaAlignRunParams& params, const vxVector<2>& at) {
  const vx2XformLinear lc = pose.linearXform(at);
  const vxMatrix<2> start = startPose.linearXform(vxVector<2>()).matrix();
  vxMatrix<2> c;
  const bool turned = zoneCorrection(lc.matrix(), start, params, c);
  const vxVector<2> pivot = lc.mapPoint(at);
  const vxVector<2> origin = pivot + (c * lc.matrix()) * (vxVector<2>() - at);
  const vxVector<2> shift =
      clampTranslation(origin, startPose.mapPoint(vxVector<2>()), params) - origin;
  if (!turned && shift == vxVector<2>()) return XformHandle(pose.clone());
  // x ↦ pivot + shift + C·(P(x) − pivot)
  const vx2XformLinear correction(c, pivot + shift - c * pivot);
  return XformHandle(correction.composeBase(pose));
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
                             const vxPliaAlignRunParams& params, const vxVector<2>& at) {
  const vx2XformBase& pose = result.pose();
  vxPliaAlignResultHelper::pose(result, pose.isLinear()
                                            ? clampLinear(pose, startPose, params)
                                            : clampNonLinear(pose, startPose, params, at));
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
  vf_ClampArrangementPose(result, startPose, params,
                          vxPliaArrangementHelper::centerPt(arrangement_));
}

void vxPliaAlignPattern::computeSubModelFromArrangementPose(vxPliaAlignResult& result) const {
  vf_SubModelPosesFromArrangementPose(result, arrangement_);
}
