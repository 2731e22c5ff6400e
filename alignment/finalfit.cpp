// The final fit of a pattern result: the arrangement pose fitted to where the result's
// sub-models were found, with its fallbacks, and the fit residuals.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "alignshared.h"
#include "foundation/vxfit.h"
#include "foundation/vxpoly.h"
#include "models/modelxform.h"
#include "posesteps.h"
#include "vxpliaalignpattern.h"

namespace {

using XformHandle = vxPtrHandle_const<vx2XformBase>;
using Defs = vxPliaAlignDefs;

const char kNoSubModelsText[] = "No sub-models are present to do a final fit.  Using start pose.";
const char kFitFailedText[] = "Final fit failed and no DOF can be dropped.  Using start pose.";

// The fitter's DOF codes (vxLSGeneralFitter::fit).
constexpr int kFitTranslation = 2;
constexpr int kFitRigid = 3;
constexpr int kFitSimilarity = 4;
constexpr int kFitAffine = 6;

// One non-blank sub-model result of the result: its instance's nominal centre in the domain of
// the arrangement pose, and where its pose as found puts that centre.
struct FitPair {
  long instance;
  vxVector<2> centre;      // the sub-model's centre in its origin frame
  vxVector<2> model;       // origin⁻¹ ∘ position (centre)
  vxVector<2> found;       // the sub-model pose (centre), run-image client coordinates
  vxVector<2> foundStart;  // startPose⁻¹ (found)
  XformHandle position;
  XformHandle subModelPose;
};

// What every stage of one final fit shares. The stages re-express the sub-model poses, so the
// poses as found are kept here and put back before each re-expression.
struct FinalFit {
  vxPliaAlignResult& result;
  const vx2XformBase& startPose;
  const vxPliaAlignRunParams& params;
  const vxPliaArrangement& arrangement;
  XformHandle origin;
  std::vector<XformHandle> foundPoses;  // per sub-model result
  std::vector<FitPair> pairs;
};

vxPtrHandle<vx2XformBase> leastSquaresFit(const std::vector<vxVector<2>>& model,
                                          const std::vector<vxVector<2>>& found,
                                          Defs::DOFMode dofMode, unsigned long flags);
XformHandle fitByMode(const FinalFit& fit, Defs::FinalFitMode mode, Defs::DOFMode dofMode,
                      unsigned long& flags, const vx2XformBase& modelXform);

// ---- least squares ----

// The fitter's DOF code for the DOFs in flags: the most general transform any of them needs.
int fitterCode(Defs::DOFMode dofMode, unsigned long flags) {
  if (dofMode == Defs::eCustom) throw Defs::NotImplemented();
  if (dofMode != Defs::eStandard && dofMode != Defs::eAdvanced) throw Defs::InternalError();
  // Bit values agree between the modes: 1 angle or rotation, 2 scale, 4 and 8 the affine DOFs.
  if (flags & (Defs::eXScale | Defs::eYScale)) return kFitAffine;
  if (flags & Defs::eUniformScale) return kFitSimilarity;
  if (flags & Defs::eAngle) return kFitRigid;
  return kFitTranslation;
}

// m with the DOFs that flags does not hold reset to their nominal values, one after the other.
vxMatrix<2> resetDisabledDofs(vxMatrix<2> m, Defs::DOFMode dofMode, unsigned long flags) {
  const auto rebuild = [](double scale, double aspect, vxRadian shear, vxRadian rotation) {
    return vxMatrix<2>(scale, aspect, shear, rotation);
  };
  if (!(flags & Defs::eAngle)) m = rebuild(m.scale(), m.aspect(), m.shear(), vxRadian(0.0));
  if (!(flags & Defs::eUniformScale)) m = rebuild(1.0, m.aspect(), m.shear(), m.rotation());
  if (dofMode == Defs::eStandard) {
    if (!(flags & Defs::eXScale)) m = vxMatrix<2>(m.xRot(), m.yRot(), m.scale(), m.yScale());
    if (!(flags & Defs::eYScale)) m = vxMatrix<2>(m.xRot(), m.yRot(), m.xScale(), m.scale());
  } else {
    if (!(flags & Defs::eAspect)) m = rebuild(m.scale(), 1.0, m.shear(), m.rotation());
    if (!(flags & Defs::eSkew)) m = rebuild(m.scale(), m.aspect(), vxRadian(0.0), m.rotation());
  }
  return m;
}

vxPtrHandle<vx2XformBase> leastSquaresFit(const std::vector<vxVector<2>>& model,
                                          const std::vector<vxVector<2>>& found,
                                          Defs::DOFMode dofMode, unsigned long flags) {
  if (model.size() != found.size()) throw Defs::InternalError();
  const int code = fitterCode(dofMode, flags);
  const std::size_t n = model.size();
  if ((n < 2 && code > kFitTranslation) || (n < 3 && code > kFitSimilarity))
    throw Defs::BadParams();
  vxLSGeneralFitter fitter;
  fitter.update(model, found, {}, 1.0);
  double residual = 0.0;
  vxXform<2> t = fitter.fit(code, residual, kVxPliaFinalFitConditionLimit);
  // A translation-only fit has nothing to reset.
  if (flags != 0) t.matrix(resetDisabledDofs(t.matrix(), dofMode, flags));
  return vxPtrHandle<vx2XformBase>(new vx2XformLinear(t));
}

// ---- pairs, residuals and the end of a fit ----

FinalFit startFit(vxPliaAlignResult& result, const vx2XformBase& startPose,
                  const vxPliaAlignRunParams& params, const vxPliaArrangement& arrangement) {
  FinalFit fit{result, startPose, params, arrangement, arrangement.origin(), {}, {}};
  const vx2XformBase& origin = vf_DerefXform(fit.origin, "arrangement origin");
  const XformHandle originInverse(origin.inverseBase());
  XformHandle startInverse;
  const std::vector<long>& instances = result.positionIndices();
  for (std::size_t k = 0; k < instances.size(); ++k) {
    const vxPliaSubModelResult& sr = *result.subModelResults()[k];
    fit.foundPoses.push_back(XformHandle(&sr.pose()));
    const long i = instances[k];
    const vx_PliaInstance instance = vf_Instance(arrangement, i);
    const vxPliaSubModel& sub = instance.subModel;
    if (sub.modelType() == vxPliaModelDefs::eBlank) continue;
    FitPair pair;
    pair.instance = i;
    pair.centre = vxPliaSubModelHelper::centerPt(sub);
    pair.position = instance.position;
    pair.subModelPose = fit.foundPoses.back();
    pair.model = originInverse->mapPoint(
        vf_DerefXform(pair.position, "instance position").mapPoint(pair.centre));
    pair.found = sr.pose().mapPoint(pair.centre);
    if (!startInverse) startInverse = XformHandle(startPose.inverseBase());
    pair.foundStart = startInverse->mapPoint(pair.found);
    fit.pairs.push_back(pair);
  }
  return fit;
}

void reexpressSubModels(FinalFit& fit) {
  for (std::size_t k = 0; k < fit.foundPoses.size(); ++k)
    vxPliaSubModelResultHelper::pose(*fit.result.subModelResults()[k], fit.foundPoses[k]);
  vf_SubModelPosesFromArrangementPose(fit.result, fit.arrangement);
}

void setResiduals(FinalFit& fit) {
  std::map<long, double> residuals;
  const vx2XformBase& pose = fit.result.pose();
  for (const FitPair& pair : fit.pairs) {
    const double d = pose.mapPoint(pair.model).distance(pair.found);
    if (std::isfinite(d)) residuals.emplace(pair.instance, d);
  }
  vxPliaAlignResultHelper::fitResiduals(fit.result, std::move(residuals));
}

void setPose(FinalFit& fit, XformHandle pose) { vxPliaAlignResultHelper::pose(fit.result, pose); }

// The start pose as it is, with the sub-model poses through it.
void setStartPose(FinalFit& fit) {
  setPose(fit, XformHandle(fit.startPose.clone()));
  reexpressSubModels(fit);
}

// The fit could not be made: the start pose stays, with a message saying why.
void keepStartPose(FinalFit& fit, const char* text, unsigned long id) {
  setStartPose(fit);
  vxPliaAlignResultHelper::addInfo(fit.result, text, id);
  setResiduals(fit);
}

// A fitted pose is final: clamped, then the sub-model poses through it.
void finish(FinalFit& fit, XformHandle pose) {
  setPose(fit, pose);
  vf_ClampArrangementPose(fit.result, fit.startPose, fit.params,
                          vxPliaArrangementHelper::centerPt(fit.arrangement));
  reexpressSubModels(fit);
  setResiduals(fit);
}

std::vector<vxVector<2>> modelPoints(const FinalFit& fit, const vx2XformBase& modelXform) {
  std::vector<vxVector<2>> points;
  for (const FitPair& pair : fit.pairs) points.push_back(modelXform.mapPoint(pair.model));
  return points;
}

std::vector<vxVector<2>> foundPoints(const FinalFit& fit) {
  std::vector<vxVector<2>> points;
  for (const FitPair& pair : fit.pairs) points.push_back(pair.foundStart);
  return points;
}

// ---- eAutomatic and its fallback ----

// Removes from flags the DOF the fallback gives up first and returns its bit; 0 when none of
// the mode's DOFs is set, or the mode has no order to drop them in.
unsigned long dropOneDof(Defs::DOFMode dofMode, unsigned long& flags) {
  static const unsigned long kStandardOrder[] = {Defs::eYScale, Defs::eXScale, Defs::eUniformScale,
                                                 Defs::eAngle};
  static const unsigned long kAdvancedOrder[] = {Defs::eSkew, Defs::eAspect, Defs::eScale,
                                                 Defs::eRotation};
  const unsigned long* order = dofMode == Defs::eStandard   ? kStandardOrder
                               : dofMode == Defs::eAdvanced ? kAdvancedOrder
                                                            : nullptr;
  if (!order) return 0;
  for (int j = 0; j < 4; ++j) {
    if (flags & order[j]) {
      flags &= ~order[j];
      return order[j];
    }
  }
  return 0;
}

// The matrix each sub-model's own pose gives the arrangement pose relative to the start pose:
// the linear part, at the instance's nominal centre, of startPose⁻¹ ∘ pose ∘ position⁻¹ ∘ origin.
vxMatrix<2> relativeMatrix(const FinalFit& fit, const FitPair& pair) {
  const vx2XformLinear startInverse = fit.startPose.linearXform(pair.foundStart).inverse();
  const vx2XformLinear pose = pair.subModelPose->linearXform(pair.centre);
  const vx2XformLinear position = pair.position->linearXform(pair.centre);
  const vx2XformLinear origin = fit.origin->linearXform(pair.model);
  return (startInverse * pose * position.inverse() * origin).matrix();
}

// exp of the mean of log(value(m)) over the sub-models; the nominal 1 when that is not a
// positive finite number (a sub-model collapsed to a point).
template <class Value>
double geometricMean(const std::vector<vxMatrix<2>>& ms, Value value) {
  double sum = 0.0;
  for (const vxMatrix<2>& m : ms) sum += std::log(value(m));
  const double mean = std::exp(sum / static_cast<double>(ms.size()));
  return std::isfinite(mean) && mean > 0.0 ? mean : 1.0;
}

// The value of the dropped standard DOF the sub-models' own poses agree on, as a linear
// transform without translation: the circular mean of the angle, the geometric mean of the
// uniform scale, of xScale / scale or of yScale / scale.
vx2XformLinear estimateStandardDof(const FinalFit& fit, unsigned long dropped) {
  std::vector<vxMatrix<2>> ms;
  for (const FitPair& pair : fit.pairs) ms.push_back(relativeMatrix(fit, pair));
  vxMatrix<2> m;
  if (dropped == Defs::eAngle) {
    double s = 0.0, c = 0.0;
    for (const vxMatrix<2>& r : ms) {
      s += std::sin(r.rotation().toDouble());
      c += std::cos(r.rotation().toDouble());
    }
    m = vxMatrix<2>(1.0, 1.0, vxRadian(0.0), vxRadian(std::atan2(s, c)));
  } else if (dropped == Defs::eUniformScale) {
    const double k = geometricMean(ms, [](const vxMatrix<2>& r) { return r.scale(); });
    m = vxMatrix<2>(k, 1.0, vxRadian(0.0), vxRadian(0.0));
  } else if (dropped == Defs::eXScale) {
    const double x = geometricMean(ms, [](const vxMatrix<2>& r) { return r.xScale() / r.scale(); });
    m = vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), x, 1.0);
  } else {
    const double y = geometricMean(ms, [](const vxMatrix<2>& r) { return r.yScale() / r.scale(); });
    m = vxMatrix<2>(vxRadian(0.0), vxRadian(0.0), 1.0, y);
  }
  return vx2XformLinear(m, vxVector<2>());
}

// The least-squares fit failed: drop one DOF and fit again, holding the dropped DOF at the value
// the sub-models agree on while other DOFs remain to be fitted. Empty when there is nothing to
// drop: the fit cannot progress.
XformHandle fallBackToFewerDofs(const FinalFit& fit, Defs::DOFMode dofMode, unsigned long& flags,
                                const vx2XformBase& modelXform) {
  const unsigned long dropped = dropOneDof(dofMode, flags);
  if (dropped == 0) return XformHandle();
  // With no DOF left the fit is a translation, which has no use for the dropped value.
  vx2XformLinear held;
  if (dofMode == Defs::eStandard && flags != 0) held = estimateStandardDof(fit, dropped);
  const XformHandle inner(flags != 0 ? held.composeBase(modelXform)
                                     : vxPtrHandle<vx2XformBase>(new vx2XformLinear()));
  const XformHandle pose = fitByMode(fit, Defs::eAutomatic, dofMode, flags, *inner);
  if (!pose || flags == 0) return pose;
  return XformHandle(pose->composeBase(held));
}

XformHandle fitAutomatic(const FinalFit& fit, Defs::DOFMode dofMode, unsigned long& flags,
                         const vx2XformBase& modelXform) {
  XformHandle pose;
  try {
    const vxPtrHandle<vx2XformBase> f =
        leastSquaresFit(modelPoints(fit, modelXform), foundPoints(fit), dofMode, flags);
    // Without DOFs the fit places the arrangement's origin only; the clamp then gives the
    // matrix the start pose's DOFs that are not enabled.
    pose = flags != 0 ? XformHandle(fit.startPose.composeBase(*f))
                      : XformHandle(new vx2XformLinear(
                            vxMatrix<2>(), fit.startPose.mapPoint(f->mapPoint(vxVector<2>()))));
  } catch (const vxException&) {
    // Handled below, outside the handler: the fallback fits again, possibly several times.
  }
  return pose ? pose : fallBackToFewerDofs(fit, dofMode, flags, modelXform);
}

// ---- the other modes ----

XformHandle fitTranslation(const FinalFit& fit, Defs::DOFMode dofMode,
                           const vx2XformBase& modelXform) {
  const vxPtrHandle<vx2XformBase> f =
      leastSquaresFit(modelPoints(fit, modelXform), foundPoints(fit), dofMode, 0);
  return XformHandle(fit.startPose.composeBase(*f));
}

// The DOFs the linear modes keep of the run's: the mask of mode 4 .. 8.
unsigned long restrictedDofs(Defs::FinalFitMode mode, Defs::DOFMode dofMode, unsigned long flags) {
  if (dofMode != Defs::eStandard && dofMode != Defs::eAdvanced) return flags;
  switch (mode) {
    case Defs::eLinearTranslationRotation:
      return flags & Defs::eAngle;
    case Defs::eLinearTranslationScale:
      return flags & Defs::eUniformScale;
    case Defs::eLinearTranslationRotationScale:
      return flags & (Defs::eAngle | Defs::eUniformScale);
    case Defs::eLinearTranslationRotationScaleAspect:
      return dofMode == Defs::eAdvanced ? flags & ~static_cast<unsigned long>(Defs::eSkew) : flags;
    default:
      return flags;
  }
}

// The ratio of the largest to the smallest singular value of m; infinite when m is singular
// or not finite.
double conditionNumber(const vxMatrix<2>& m) {
  double frobenius = 0.0;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) frobenius += m.element(r, c) * m.element(r, c);
  }
  const double det = std::abs(m.determinant());
  // σmax² + σmin² is the squared Frobenius norm and σmax·σmin = |det|.
  const double largestSquared =
      0.5 * (frobenius + std::sqrt(std::max(0.0, frobenius * frobenius - 4.0 * det * det)));
  const double ratio = largestSquared / det;
  return std::isfinite(ratio) ? ratio : std::numeric_limits<double>::infinity();
}

// True when `pose` can finish the fit: the clamp inverts its linear form at (0, 0), the
// re-expression of the sub-models the clamped pose's at every instance's nominal centre. A
// polynomial fitted through badly placed candidates can fold there or nearly so; its inverse
// then fails, or the clamp blows the rest of the polynomial up through it. Either form worse
// conditioned than kVxPliaFinalFitConditionLimit is taken as folded.
bool carriesSubModels(const FinalFit& fit, const XformHandle& pose) {
  const auto conditioned = [](const vx2XformBase& x, const vxVector<2>& at) {
    return conditionNumber(x.linearXform(at).matrix()) <= kVxPliaFinalFitConditionLimit;
  };
  if (!conditioned(*pose, vxVector<2>())) return false;
  vxPliaAlignResult trial;
  vxPliaAlignResultHelper::pose(trial, pose);
  vf_ClampArrangementPose(trial, fit.startPose, fit.params,
                          vxPliaArrangementHelper::centerPt(fit.arrangement));
  for (long i : fit.result.positionIndices()) {
    if (!conditioned(trial.pose(), vf_InstanceCentre(fit.arrangement, i))) return false;
  }
  return true;
}

XformHandle fitPolynomial(const FinalFit& fit, int order, Defs::DOFMode dofMode,
                          unsigned long& flags, const vx2XformBase& modelXform) {
  XformHandle pose;
  try {
    const vx2XformPoly q(foundPoints(fit), modelPoints(fit, modelXform), order);
    const XformHandle composed(fit.startPose.composeBase(q));
    if (carriesSubModels(fit, composed)) pose = composed;
  } catch (const vxException&) {
    // Handled below: the next lower order is fitted instead.
  }
  if (pose) return pose;
  static const Defs::FinalFitMode kLower[] = {Defs::eAutomatic, Defs::ePolynomialOrder1,
                                              Defs::ePolynomialOrder2};
  return fitByMode(fit, kLower[order - 1], dofMode, flags, vx2XformLinear());
}

// The fitted arrangement pose, not yet clamped; empty when no fit could be made.
XformHandle fitByMode(const FinalFit& fit, Defs::FinalFitMode mode, Defs::DOFMode dofMode,
                      unsigned long& flags, const vx2XformBase& modelXform) {
  switch (mode) {
    case Defs::eNone:
      return XformHandle(fit.startPose.clone());
    case Defs::eAutomatic:
      return fitAutomatic(fit, dofMode, flags, modelXform);
    case Defs::eLinearTranslation:
      return fitTranslation(fit, dofMode, modelXform);
    case Defs::eLinearTranslationRotation:
    case Defs::eLinearTranslationScale:
    case Defs::eLinearTranslationRotationScale:
    case Defs::eLinearTranslationRotationScaleAspect:
    case Defs::eLinearTranslationRotationScaleAspectSkew:
      flags = restrictedDofs(mode, dofMode, flags);
      return fitByMode(fit, Defs::eAutomatic, dofMode, flags, vx2XformLinear());
    case Defs::ePolynomialOrder1:
    case Defs::ePolynomialOrder2:
    case Defs::ePolynomialOrder3:
      return fitPolynomial(fit, static_cast<int>(mode - Defs::ePolynomialOrder1) + 1, dofMode,
                           flags, modelXform);
  }
  throw Defs::BadParams("Illegal final fit mode.");
}

}  // namespace

vxPtrHandle<vx2XformBase> vxPliaAlignPattern::doLeastSqrsFinalFit(
    const std::vector<vxVector<2>>& modelPoints, const std::vector<vxVector<2>>& foundPoints,
    vxPliaAlignDefs::DOFMode dofMode, unsigned long dofFlags) const {
  return leastSquaresFit(modelPoints, foundPoints, dofMode, dofFlags);
}

void vxPliaAlignPattern::doFinalFit(vxPliaAlignResult& result, const vx2XformBase& startPose,
                                    const vxPliaAlignRunParams& params,
                                    vxPliaAlignDefs::FinalFitMode mode,
                                    vxPliaAlignDefs::DOFMode dofMode, unsigned long& dofFlags,
                                    const vx2XformBase& modelXform) const {
  if (mode < Defs::eNone || mode > Defs::ePolynomialOrder3)
    throw Defs::BadParams("Illegal final fit mode.");
  FinalFit fit = startFit(result, startPose, params, arrangement_);
  if (fit.pairs.empty()) {
    keepStartPose(fit, kNoSubModelsText, kVxPliaNoSubModelsInfoId);
    return;
  }
  // While the fit runs (and should it throw) the result shows the start pose.
  setStartPose(fit);
  const XformHandle pose = fitByMode(fit, mode, dofMode, dofFlags, modelXform);
  if (pose)
    finish(fit, pose);
  else
    keepStartPose(fit, kFitFailedText, kVxPliaFinalFitFailedInfoId);
}
