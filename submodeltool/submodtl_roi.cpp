// Engine parameters from sub-model parameters, the search region of interest, and the
// exported image warp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cor/vxpatcor.h"
#include "submodtl_internal.h"
#include "vx_dofdata.h"
#include "vx_encloserect.h"
#include "vx_submodeltool.h"

using submodtl::linear0;

namespace {

// The sub-model rectangle as a polygon about the point c that the DOF zones turn and scale it
// about, and the search pose moved back to c. Both engines apply their angle and scale DOFs in
// the sub-model's origin frame, whose (0, 0) the start pose places and the translation
// uncertainty moves: c is that point in model coordinates. (About the rectangle's centre instead,
// a sub-model whose origin lies off its centre would be swept to the wrong place: a half turn
// about a corner origin moves the part by its whole diagonal.)
struct PivotedOutline {
  vxPolygon polygon;
  vxXform<2> pose;
};

PivotedOutline pivotedOutline(const vxPliaSubModel& subModel, const vx2XformBase& searchPose) {
  if (subModel.origin().isNull()) throw vxBadPointer("vx_SubModelTool: sub-model without origin");
  const vxRect& r = subModel.encloseRect();
  const vxVector<2> c = subModel.origin()->mapPoint(vxVector<2>());
  const vxPolygon polygon({r.ul() - c, r.ur() - c, r.lr() - c, r.ll() - c});
  return {polygon, linear0(searchPose) * vxXform<2>(vxMatrix<2>(), c)};
}

// [1 + low, 1 + high] of an enabled scale-like zone, else [1, 1].
template <class Get>
std::pair<double, double> factorRange(bool enabled, Get lowHigh) {
  if (!enabled) return {1.0, 1.0};
  const auto [low, high] = lowHigh();
  return {1.0 + low, 1.0 + high};
}

// The correlation engine's offset from its trained nominal `trained` for one end of a run zone
// (`offset` in the run's DOF table `zones`, entry `dof`). The run parameters name absolute values
// through their own nominal and mode (angles as offsets from 0, scales as factors 1 + offset);
// the engine adds its offsets to the nominal it was trained with. Equal nominals pass an additive
// offset unchanged.
double engineZoneOffset(const vx_DofData& zones, unsigned long dof, double offset, double trained) {
  const double nominal = zones.getNominal(dof);
  double fromNominal = 0.0;  // other modes hold the nominal value itself
  if (zones.getMode(dof) == vx_DofData::eAdditive) fromNominal = offset;
  if (zones.getMode(dof) == vx_DofData::eRelative) fromNominal = nominal * offset;
  return fromNominal + (nominal - trained);
}

}  // namespace

vx_PatCorTrainParams vx_SubModelTool::convertParams(const vxPliaSubModelCorTrainParams& params) {
  using D = vxPliaSubModelParamsDefs;
  vx_PatCorTrainParams t;
  const unsigned long accuracies = params.accuracies();
  t.algorithms(accuracies & 3);
  t.zoneNominal(1, params.privData().zoneNominal(D::eAngle));
  t.zoneNominal(2, params.privData().zoneNominal(D::eUniformScale));
  t.zoneAllowed(params.zoneAllowed() & 3);
  t.zoneMaxRange(1, params.zoneMaxRangeStandard(D::eAngle));
  t.zoneMaxRange(2, params.zoneMaxRangeStandard(D::eUniformScale));
  if ((accuracies & 3) != 0) {
    t.step(1, params.privData().coarseStep(D::eAngle), 1);
    t.step(2, params.privData().coarseStep(D::eUniformScale), 1);
  }
  if ((accuracies & 2) != 0) {
    t.step(1, params.privData().fineStep(D::eAngle), 2);
    t.step(2, params.privData().fineStep(D::eUniformScale), 2);
  }
  return t;
}

vx_PatCorRunParams vx_SubModelTool::convertParams(const vxPliaSubModelCorRunParams& params,
                                                  const vx2XformBase& startPose) const {
  using D = vxPliaSubModelParamsDefs;
  if (!corModel_) {
    throw vxPliaAlignDefs::CanNotRun("Runtime params are not the same type as runtime params");
  }
  vx_PatCorRunParams r;
  r.numToFind(params.candidateLimit());
  r.acceptThreshold(1, params.acceptThreshold());
  r.acceptThreshold(2, params.acceptThreshold());
  r.neighborAcceptThreshold(1, params.privData().neighborAcceptThreshold());
  r.neighborAcceptThreshold(2, params.privData().neighborAcceptThreshold());
  r.uncertainty(2, 2);
  r.zoneEnable(params.zoneEnable() & 3);
  const vx_DofData& zones = params.privData().dofData();
  const vx_PatCorTrainParams& trained = corModel_->trainParams();
  for (const D::StandardDOF d : {D::eAngle, D::eUniformScale}) {
    r.zoneRel(d, engineZoneOffset(zones, d, params.zoneLowRelStandard(d), trained.zoneNominal(d)),
              engineZoneOffset(zones, d, params.zoneHighRelStandard(d), trained.zoneNominal(d)));
  }
  for (const D::StandardDOF d : {D::eAngle, D::eUniformScale}) {
    r.zoneOverlap(d, params.zoneOverlapStandard(d));
  }
  r.xyRel(vxVector<2>(-params.xUncertainty(), -params.yUncertainty()),
          vxVector<2>(params.xUncertainty(), params.yUncertainty()));
  r.xyElliptical(params.xyUncertaintyMode() != D::eRectangular);
  r.xyOverlap(params.xyOverlap());
  r.startPose(linear0(startPose), 2);
  r.partialMatch(params.partialMatch());
  return r;
}

void vx_SubModelTool::narrowToRect_(const vxPelBuffer_const<unsigned char>& image, const vxRect& r,
                                    vxPelBuffer_const<unsigned char>& roi, vxDiagObject* diag,
                                    unsigned long diagFlags) const {
  roi = image;
  if (!r.isEmpty()) roi.window(submodtl::pixelCover(r).intersect(image.window()), false);
  recordRunIntermediateROI(diag, diagFlags, image, r, roi.window());
}

void vx_SubModelTool::setupROI(const vxPelBuffer_const<unsigned char>& image,
                               const vxPliaSubModelCorTrainParams& trainParams,
                               const vxPliaSubModelCorRunParams& runParams,
                               const vxPliaSubModel& subModel, const vx2XformBase& searchPose,
                               vxPelBuffer_const<unsigned char>& roi, vxDiagObject* diag,
                               unsigned long diagFlags) const {
  using D = vxPliaSubModelParamsDefs;
  roi = image;
  if (subModel.modelType() == vxPliaModelDefs::eBlank) return;
  const double xu = runParams.xUncertainty(), yu = runParams.yUncertainty();
  const double coarse = trainParams.coarseGrainLimit();
  const long mode = runParams.xyUncertaintyMode();
  const unsigned long zones = runParams.zoneEnable();
  vxRect r;
  if (zones == 0) {
    const vxXform<2> imageFromClient = linear0(*image.imageFromClientXform());
    r = subModel.encloseRect().map(imageFromClient * linear0(searchPose)).encloseRect();
    if (coarse > 1.0) {
      r = vfGrowByUncertainty(r, imageFromClient, xu, yu, 2.0 * coarse, mode);
    } else if (xu > 0.0 || yu > 0.0) {
      r = vfGrowByUncertainty(r, imageFromClient, xu, yu, 0.0, mode);
    }
  } else {
    const PivotedOutline outline = pivotedOutline(subModel, searchPose);
    double aLow = 0.0, aHigh = 0.0;
    if (zones & D::eAngle) {
      aLow = runParams.zoneLowRelStandard(D::eAngle) * kVxRadPerDeg;
      aHigh = runParams.zoneHighRelStandard(D::eAngle) * kVxRadPerDeg;
    }
    const auto us = factorRange((zones & D::eUniformScale) != 0, [&] {
      return std::make_pair(runParams.zoneLowRelStandard(D::eUniformScale),
                            runParams.zoneHighRelStandard(D::eUniformScale));
    });
    r = vfEncloseRect(outline.polygon, outline.pose, linear0(*image.clientFromImageXform()), xu, yu,
                      vxRadian(aLow), vxRadian(aHigh), us.first, us.second, 1.0, 1.0, 1.0, 1.0,
                      2.0 * coarse, mode);
  }
  narrowToRect_(image, r, roi, diag, diagFlags);
}

void vx_SubModelTool::setupROI(const vxPelBuffer_const<unsigned char>& image,
                               const vxPliaSubModelRdglTrainParams& trainParams,
                               const vxPliaSubModelRdglRunParams& runParams,
                               const vxPliaSubModel& subModel, const vx2XformBase& searchPose,
                               vxPelBuffer_const<unsigned char>& roi, vxDiagObject* diag,
                               unsigned long diagFlags) const {
  using D = vxPliaSubModelParamsDefs;
  using R = vxPliaSubModelRdglDefs;
  roi = image;
  if (subModel.modelType() == vxPliaModelDefs::eBlank) return;
  const double xu = runParams.xUncertainty(), yu = runParams.yUncertainty();
  const double margin = 2.0 * trainParams.coarseGrainLimit();
  const long mode = runParams.xyUncertaintyMode();
  const PivotedOutline outline = pivotedOutline(subModel, searchPose);
  const vxXform<2> clientFromImage = linear0(*image.clientFromImageXform());
  vxRect r;
  if (runParams.dofMode() == R::eStandard) {
    const unsigned long zones = runParams.zoneEnable();
    double aLow = 0.0, aHigh = 0.0;
    if (zones & D::eAngle) {
      aLow = runParams.zoneLowRelStandard(D::eAngle) * kVxRadPerDeg;
      aHigh = runParams.zoneHighRelStandard(D::eAngle) * kVxRadPerDeg;
    }
    const auto scale = [&](D::StandardDOF d) {
      return factorRange((zones & d) != 0, [&] {
        return std::make_pair(runParams.zoneLowRelStandard(d), runParams.zoneHighRelStandard(d));
      });
    };
    const auto us = scale(D::eUniformScale), xs = scale(D::eXScale), ys = scale(D::eYScale);
    r = vfEncloseRect(outline.polygon, outline.pose, clientFromImage, xu, yu, vxRadian(aLow),
                      vxRadian(aHigh), us.first, us.second, xs.first, xs.second, ys.first,
                      ys.second, margin, mode);
  } else if (runParams.dofMode() == R::eAdvanced) {
    const unsigned long zones = runParams.zoneEnable();
    const auto relative = [&](D::AdvancedDOF d, double scale) {
      if ((zones & d) == 0) return std::make_pair(0.0, 0.0);
      return std::make_pair(runParams.zoneLowRelAdvanced(d) * scale,
                            runParams.zoneHighRelAdvanced(d) * scale);
    };
    const auto rot = relative(D::eRotation, kVxRadPerDeg);
    const auto skew = relative(D::eSkew, kVxRadPerDeg);
    const auto scale = relative(D::eScale, 1.0);
    const auto aspect = relative(D::eAspect, 1.0);
    r = vfEncloseRect(outline.polygon, outline.pose, clientFromImage, xu, yu, vxRadian(rot.first),
                      vxRadian(rot.second), 1.0 + scale.first, 1.0 + scale.second,
                      1.0 + aspect.first, 1.0 + aspect.second, vxRadian(skew.first),
                      vxRadian(skew.second), margin, mode);
  }
  if (r.isEmpty()) {
    recordRunIntermediateROI(diag, diagFlags, image, r, roi.window());
    return;
  }
  narrowToRect_(image, r, roi, diag, diagFlags);
}

vxPelBuffer<unsigned char> vfAffineTransformImage(
    const vxPelBuffer_const<unsigned char>& source, const vxMatrix<2>& m, unsigned char fill,
    vxAffineSamplingParams::Interpolation interpolation) {
  if (!source.isBound()) throw vxBadPointer("vfAffineTransformImage: unbound source");
  const auto notFinite = [] {
    return vxPliaAlignDefs::BadParams("vfAffineTransformImage: the matrix is not finite");
  };
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(m.element(i / 2, i % 2))) throw notFinite();
  }
  const vxPelRect& w = source.window();
  const vxVector<2> centre(w.x() + w.width() / 2.0, w.y() + w.height() / 2.0);
  // The output covers m's image of the source window about its centre; the sampled source
  // rectangle is the inverse image of that cover.
  const vxGenRect window(vxVector<2>(w.x(), w.y()) - centre, vxVector<2>(w.width(), 0.0),
                         vxVector<2>(0.0, w.height()));
  const vxRect cover = window.map(vxXform<2>(m, vxVector<2>())).encloseRect();
  if (!std::isfinite(cover.width()) || !std::isfinite(cover.height())) throw notFinite();
  constexpr double kMaxSide = 32767.0;
  const long outW = static_cast<long>(std::clamp(std::floor(cover.width() + 0.5), 1.0, kMaxSide));
  const long outH = static_cast<long>(std::clamp(std::floor(cover.height() + 0.5), 1.0, kMaxSide));
  // Rescale the cover so that output pixels stay square in the exact geometry.
  const double sx = outW / std::max(cover.width(), 1e-12);
  const double sy = outH / std::max(cover.height(), 1e-12);
  const vxMatrix<2> inv = m.inverse();
  const vxVector<2> o = cover.origin();
  const vxGenRect sampled(inv * o + centre, inv * vxVector<2>(cover.width() * sx, 0.0),
                          inv * vxVector<2>(0.0, cover.height() * sy));
  return vfAffineSampleImage(
      source, vxAffineSamplingParams(vxAffineRectangle(sampled), outW, outH, interpolation), fill);
}
