/*
 * Implements the stages of a correlation run around the pixel-frame search, plus two training
 * checks. vfCorCheckRunAgainstTraining rejects zones that training cannot serve. vfCorRunFrames
 * splits the linear map k from template pixels to run pixels into a similarity sK·Rot(thetaK) and
 * a remainder e, and warps the template when e is not the identity. vfCorPlanSearch and
 * vfCorPlaceMatches both read those frames, so the frames must be built first and then passed
 * unchanged to both. Placed matches then go through vfCorRemoveDuplicates before vfCorRecordRun
 * writes the diagnostics.
 */
#include "cor/corrun.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "diag/vxdiag.h"
#include "foundation/vxbestfirst.h"
#include "foundation/vxvector.h"

namespace {

using BadParams = vx_PatCorDefs::BadParams;

// The angle zone's high offset, past its low one: low > high wraps round through 180 degrees.
double angleHigh(const vx_PatCorRunParams& p) {
  // The high end is moved past the low one. For example, lo = 170 and hi = −170 give 190, a
  // 20-degree span through 180.
  const double lo = p.zoneLowRel(vx_PatCorDefs::eAngle), hi = p.zoneHighRel(vx_PatCorDefs::eAngle);
  return hi < lo ? hi + 360.0 : hi;
}

// The template warped by the matrix e about its centre, for runs whose pose family is not a
// similarity of the trained template: box pixel p' holds template point c + e⁻¹(p' − c0).
vx_CorTemplateModel warpedModel(const vx_CorTemplateModel& m, const vxMatrix<2>& e,
                                const vx_CorGridPlan& plan, vxVector<2>& c0) {
  // The +2 in the size pads the posed box so the bilinear neighbours of its edge pixels stay
  // inside the new image.
  const vxRect box = vfCorPosedBox(m, e, true);
  const double x0 = box.ul().x(), x1 = box.lr().x(), y0 = box.ul().y(), y1 = box.lr().y();
  const int w = static_cast<int>(std::ceil(x1 - x0)) + 2,
            h = static_cast<int>(std::ceil(y1 - y0)) + 2;
  // Box pixel (x, y) lies at (x, y) − c0 from the centre in the posed frame, so pixel 0 sits half
  // a pixel before the box's low edge x0.
  c0 = vxVector<2>(-x0 + 0.5, -y0 + 0.5);
  const vxMatrix<2> inv = e.inverse();
  vx_CorFloatImage img(w, h), support(w, h);
  // Bilinear sampler that reads 0 for any neighbour outside the source image.
  auto sample = [](const vx_CorFloatImage& s, double u, double v) {
    // Beyond a pixel outside the image every neighbour is off it (a nearly singular e sends
    // points far away).
    if (!(u > -1.0 && v > -1.0 && u < s.width && v < s.height)) return 0.0;
    const int ix = static_cast<int>(std::floor(u)), iy = static_cast<int>(std::floor(v));
    const double fx = u - ix, fy = v - iy;
    auto at = [&](int x, int y) {
      return (x < 0 || y < 0 || x >= s.width || y >= s.height) ? 0.0 : double(s.at(x, y));
    };
    return (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
           fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Maps the box pixel back through e⁻¹ to a template point around the trained centre (m.cx,
      // m.cy).
      const vxVector<2> p = inv * (vxVector<2>(x, y) - c0) + vxVector<2>(m.cx, m.cy);
      const double s = sample(m.support, p.x(), p.y());
      // A box pixel counts as supported only when the interpolated support reaches 0.5; all other
      // box pixels stay 0 in both images.
      if (s >= 0.5) {
        support.row(y)[x] = 1.0f;
        // The masked sample is divided by the support weight s. A pixel with s = 0.5 thus gets
        // twice its interpolated masked value.
        img.row(y)[x] = static_cast<float>(sample(m.masked, p.x(), p.y()) / s);
      }
    }
    vxTimeout::check();
  }
  // Builds the warped model at the trained model's coarse level with the same grid plan.
  return vfCorMakeTemplateModel(img, support, m.coarse.level, plan, false);
}

// One line per result for the "Results" diagnostic record.
std::string fmtResult(const vx_PatCorResult& r) {
  std::ostringstream os;
  os << "score " << r.score << ", angle " << r.angle << " deg, scale " << r.scale << ", pose "
     << r.pose;
  return os.str();
}

}  // namespace

// std::fmod keeps the sign, so 725 folds to 5 and −725 to −5. Values within ±360, including 360
// itself, are left as they are.
double vfCorFoldDegrees(double a) { return std::abs(a) <= 360.0 ? a : std::fmod(a, 360.0); }

vxPelRect vfCorSupportBox(const vx_CorFloatImage& support) {
  // The bounds start past their extremes so the first supported pixel sets all four. If bx1 is
  // still −1 afterwards, no pixel was supported.
  int bx0 = support.width, by0 = support.height, bx1 = -1, by1 = -1;
  for (int y = 0; y < support.height; ++y) {
    for (int x = 0; x < support.width; ++x) {
      if (support.at(x, y) == 0.0f) continue;
      bx0 = std::min(bx0, x);
      by0 = std::min(by0, y);
      bx1 = std::max(bx1, x);
      by1 = std::max(by1, y);
    }
    vxTimeout::check();
  }
  if (bx1 < 0) return vxPelRect(0, 0, 0, 0);
  // The bounds are inclusive, hence the +1. A single supported pixel at (3, 4) gives a 1×1 box at
  // (3, 4).
  return vxPelRect(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);
}

void vfCorCheckTrainingBudget(const vx_CorTrainingCost& cost) {
  // The comparison is negated so that a NaN cost also throws.
  if (!(cost.coarseTemplates <= kVxPatCorMaxCoarseTemplates)) {
    std::ostringstream os;
    os << "Training would build " << cost.coarseTemplates << " coarse templates, more than "
       << kVxPatCorMaxCoarseTemplates
       << ": widen the coarse steps (step, algorithm 1), narrow the zones (zoneMaxRange) or "
          "raise the sample factors";
    throw BadParams(os.str());
  }
  if (!(cost.bytes <= kVxPatCorMaxTrainingBytes)) {
    std::ostringstream os;
    os << "Training would need about " << cost.bytes / (1024.0 * 1024.0) << " MiB, more than "
       << kVxPatCorMaxTrainingBytes / (1024.0 * 1024.0)
       << " MiB: use a smaller template, a smaller scale zone (zoneNominal, zoneMaxRange), "
          "wider coarse steps (step, algorithm 1) or larger sample factors";
    throw BadParams(os.str());
  }
}

vxXform<2> vfCorLinearAtCentre(const vxPelBuffer_const<unsigned char>& img) {
  const vxPelRect& w = img.window();
  // Centre of the window in pixel coordinates. A window at x = 0 of width 10 gives 4.5.
  const vxVector<2> c(w.x() + 0.5 * (w.width() - 1), w.y() + 0.5 * (w.height() - 1));
  return img.clientFromImageXform()->linearXform(c);
}

void vfCorTemplateImages(const vxPelBuffer_const<unsigned char>& image,
                         const vxPelBuffer_const<unsigned char>& mask, vx_CorFloatImage& img,
                         vx_CorFloatImage& support) {
  const int w = static_cast<int>(image.width()), h = static_cast<int>(image.height());
  img = vx_CorFloatImage(w, h);
  support = vx_CorFloatImage(w, h);
  for (int y = 0; y < h; ++y) {
    const unsigned char* src = image.rowPointer(image.window().y() + y);
    // When the mask is unbound, every pixel is supported.
    const unsigned char* m = mask.isBound() ? mask.rowPointer(mask.window().y() + y) : nullptr;
    for (int x = 0; x < w; ++x) {
      img.row(y)[x] = src[x];
      support.row(y)[x] = (!m || vfMaskCares(m[x])) ? 1.0f : 0.0f;
    }
    vxTimeout::check();
  }
}

void vfCorCheckRunAgainstTraining(const vx_PatCorTrainParams& tp,
                                  const vx_PatCorRunParams& params) {
  const unsigned long enable = params.zoneEnable();
  // Bit 1 is the angle zone and bit 2 the scale zone; a DOF the run does not enable is not
  // checked.
  for (long dof : {1L, 2L}) {
    if (!(enable & static_cast<unsigned long>(dof))) continue;
    if (!(tp.zoneAllowed() & static_cast<unsigned long>(dof)))
      throw vx_PatCorDefs::BadRange(dof == 1 ? "The angle zone was not trained"
                                             : "The scale zone was not trained");
    const double r = tp.zoneMaxRange(dof);
    // An angle trained to ±180 or more covers the whole circle. Only the span is then checked,
    // against 360, not the ends.
    const bool full = dof == 1 && r >= 180.0;
    const double lo = params.zoneLowRel(dof),
                 hi = dof == 1 ? angleHigh(params) : params.zoneHighRel(dof);
    if (!full && (lo < -r - kCorZoneCheckSlack || hi > r + kCorZoneCheckSlack))
      throw vx_PatCorDefs::BadRange(dof == 1 ? "The angle zone exceeds the trained one"
                                             : "The scale zone exceeds the trained one");
    if (full && hi - lo > 360.0 + kCorZoneCheckSlack)
      throw vx_PatCorDefs::BadRange("The angle zone exceeds the full circle");
  }
  // The absolute low scale must stay positive, and NaN also throws. For example, nominal 1 with
  // low −1 gives 0, which is rejected.
  if ((enable & 2) && !(tp.zoneNominal(2) + params.zoneLowRel(2) > 0.0))
    throw BadParams("The scale zone must stay above 0");
}

vx_CorRunFrames vfCorRunFrames(const vx_CorTrained& t, const vxXform<2>& origin,
                               const vxPelBuffer_const<unsigned char>& image,
                               const vx_PatCorRunParams& params) {
  vx_CorRunFrames f;
  f.runClient = vfCorLinearAtCentre(image);
  f.runPixel = f.runClient.inverse();
  f.start =
      params.startPoseMode() == vx_PatCorDefs::eNoStartPose ? vxXform<2>() : params.startPose();
  f.origin = origin;
  f.originInv = origin.inverse();
  f.trainPixel = t.clientFromImage.inverse();
  // Composed right to left: template pixels → training client → model → start pose → run pixels.
  const vxMatrix<2> k =
      f.runPixel.matrix() * f.start.matrix() * f.originInv.matrix() * t.clientFromImage.matrix();
  // k = (similarity sK·Rot(θK)) · e; the trained template serves when e is the identity.
  vxMatrix<2> kk = k;
  // A mirrored k is flipped in y before the similarity is extracted. The reflection therefore
  // stays in e, and e is not the identity.
  if (k.determinant() < 0.0) kk = k * vxMatrix<2>(1.0, 0.0, 0.0, -1.0);
  // sa and sb are the similarity part of kk: for kk = sK·Rot(θ), sa = sK·cos θ and sb = sK·sin θ.
  // For example, [[0, −2], [2, 0]] gives sK = 2 and θ = 90°.
  const double sa = 0.5 * (kk.element(0, 0) + kk.element(1, 1));
  const double sb = 0.5 * (kk.element(1, 0) - kk.element(0, 1));
  f.sK = std::hypot(sa, sb);
  f.thetaK = std::atan2(sb, sa);
  const auto finite = [](const vxVector<2>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y());
  };
  if (!std::isfinite(f.sK) || !std::isfinite(k.determinant()) || !finite(f.runPixel.trans()) ||
      !finite(f.start.trans()) || !finite(f.origin.trans()))
    throw BadParams("The start pose and client transforms must be finite");
  // Catches sK = 0, which happens when the similarity part of k vanishes.
  if (!(f.sK > 0.0)) throw BadParams("The start pose and client transforms are singular");
  // e is what remains of k after removing the similarity.
  const vxMatrix<2> e = vfCorRotScale(-f.thetaK, 1.0 / f.sK) * k;
  const bool identity = std::abs(e.element(0, 0) - 1.0) < kCorSimilarityTolerance &&
                        std::abs(e.element(0, 1)) < kCorSimilarityTolerance &&
                        std::abs(e.element(1, 0)) < kCorSimilarityTolerance &&
                        std::abs(e.element(1, 1) - 1.0) < kCorSimilarityTolerance;
  // c0 stays the trained centre unless warpedModel overwrites it with the warped box's centre.
  vxVector<2> c0(t.model.cx, t.model.cy);
  if (!identity) {
    f.warped = true;
    f.warpedModel = warpedModel(t.model, e, t.gridPlan, c0);
  }
  // eUsed is the identity whenever the trained template serves. This keeps the later formulas the
  // same for both cases.
  f.eUsed = identity ? vxMatrix<2>() : e;
  const vx_CorTemplateModel& model = f.model(t);
  // delta is 0 for the trained template. For a warped one, it is the offset between c0 and the
  // working model's centre.
  f.delta = c0 - vxVector<2>(model.cx, model.cy);
  f.tc = vxVector<2>(t.model.cx, t.model.cy);
  const vxPelRect& tw = t.image.window();
  const vxPelRect& rw = image.window();
  f.trainOrigin = vxVector<2>(tw.x(), tw.y());
  f.runOrigin = vxVector<2>(rw.x(), rw.y());
  return f;
}

vx_CorSearchPlan vfCorPlanSearch(const vx_PatCorTrainParams& tp, const vx_PatCorRunParams& params,
                                 const vx_CorRunFrames& f, const vx_CorTemplateModel& model,
                                 int algorithm) {
  const unsigned long enable = params.zoneEnable();
  vx_CorSearchPlan sp;
  // The nominal angle is folded and converted to radians. thetaK then turns it into run-pixel
  // terms.
  const double nomA = vfCorFoldDegrees(tp.zoneNominal(1)) * kVxRadPerDeg;
  const double nomS = tp.zoneNominal(2);
  double lowDeg = params.zoneLowRel(1), highDeg = angleHigh(params);
  // The 1e-9 allows a zone entered as exactly one turn to count as full despite rounding.
  sp.angleFull = highDeg - lowDeg >= 360.0 - 1e-9;
  if (std::abs(lowDeg) > 360.0) {
    // Only a zone over a trained full circle gets that far round; the span, checked against
    // the circle, is what counts.
    const double span = std::clamp(highDeg - lowDeg, 0.0, 360.0);
    lowDeg = vfCorFoldDegrees(lowDeg);
    highDeg = lowDeg + span;
  }
  sp.angleEnabled = (enable & 1) != 0;
  // When the angle zone is disabled, the range collapses to the single angle nomA + thetaK.
  sp.angleLo = nomA + f.thetaK + (sp.angleEnabled ? lowDeg * kVxRadPerDeg : 0.0);
  sp.angleHi = nomA + f.thetaK + (sp.angleEnabled ? highDeg * kVxRadPerDeg : 0.0);
  sp.angleFull = sp.angleEnabled && sp.angleFull;
  sp.scaleEnabled = (enable & 2) != 0;
  // Scale bounds are in run pixels. Nominal 1, zone [−0.1, 0.2] and sK = 2 give [1.8, 2.4].
  sp.scaleLo = f.sK * (nomS + (sp.scaleEnabled ? params.zoneLowRel(2) : 0.0));
  sp.scaleHi = f.sK * (nomS + (sp.scaleEnabled ? params.zoneHighRel(2) : 0.0));
  // The translation window applies only in eStartPose mode; otherwise sp.bounded keeps its
  // default.
  if (params.startPoseMode() == vx_PatCorDefs::eStartPose) {
    // q = runPixel(S(0)) − window origin + Lrun·d − A·(e·(pOrigin − c) + delta).
    const vxVector<2> pOrigin =
        f.trainPixel.mapPoint(f.origin.mapPoint(vxVector<2>())) - f.trainOrigin;
    sp.bounded = true;
    sp.base = f.runPixel.mapPoint(f.start.mapPoint(vxVector<2>())) - f.runOrigin;
    sp.arm = -(f.eUsed * (pOrigin - f.tc) + f.delta);
    // These are the entries of Lrun in the formula above, so the search can map client-unit
    // offsets d into run pixels.
    sp.m00 = f.runPixel.matrix().element(0, 0);
    sp.m01 = f.runPixel.matrix().element(0, 1);
    sp.m10 = f.runPixel.matrix().element(1, 0);
    sp.m11 = f.runPixel.matrix().element(1, 1);
    // An infinite window reaches no further than a far finite one, whose corners stay finite.
    const auto reach = [](const vxVector<2>& v) {
      return vxVector<2>(std::clamp(v.x(), -kCorFarTranslation, kCorFarTranslation),
                         std::clamp(v.y(), -kCorFarTranslation, kCorFarTranslation));
    };
    sp.dlo = reach(params.xyRelLow());
    sp.dhi = reach(params.xyRelHigh());
    sp.elliptical = params.xyElliptical();
  }
  const vxPelRect& pm = params.partialMatch();
  // grow[0] and grow[1] are how far the partial-match rectangle reaches before 0; grow[2] and
  // grow[3] are its last column and row, or 0. For example, x = −5 with width 20 gives grow[0] = 5
  // and grow[2] = 14.
  sp.grow[0] = std::max(0L, -pm.x());
  sp.grow[1] = std::max(0L, -pm.y());
  sp.grow[2] = std::max(0L, pm.x() + pm.width() - 1);
  sp.grow[3] = std::max(0L, pm.y() + pm.height() - 1);
  sp.partial = sp.grow[0] + sp.grow[1] + sp.grow[2] + sp.grow[3] > 0;
  sp.accept = params.acceptThreshold(algorithm);
  const double nb = params.neighborAcceptThreshold(algorithm);
  // A neighbour threshold below −1 selects the automatic one, kVxPatCorAutoNeighbour times the
  // accept threshold, together with relative pruning.
  sp.neighbour = nb < -1.0 ? kVxPatCorAutoNeighbour * sp.accept : nb;
  sp.relativePruning = nb < -1.0;
  sp.rx = params.uncertaintyX();
  sp.ry = params.uncertaintyY();
  sp.numToFind = params.numToFind();
  // Algorithm 2 searches down to level 0; any other algorithm stops at level 1.
  sp.stopLevel = algorithm == 2 ? 0 : 1;
  sp.angleTolerance = kVxPatCorFineToleranceFraction * tp.step(1, 2) * kVxRadPerDeg;
  sp.scaleTolerance = kVxPatCorFineToleranceFraction * tp.step(2, 2);
  // The end tolerance is a constant at level 0. At coarser levels it is grains scaled by 2^last,
  // so last = 2 gives four times the grains.
  const int last = std::min(sp.stopLevel, model.coarse.level);
  sp.endTolerance =
      last == 0 ? kVxPatCorEndTolerance : kVxPatCorEndToleranceGrains * std::ldexp(1.0, last);
  sp.radius = model.radius;
  return sp;
}

vx_CorView vfCorValidityView(const vxPelBuffer_const<unsigned char>& image,
                             const vxPelBuffer_const<unsigned char>* mask,
                             std::vector<unsigned char>& validity) {
  vx_CorView view;
  // A null window returns a view with no pixels and no validity.
  if (image.window().isNull()) return view;
  view.px = image.rowPointer(image.window().y());
  view.stride = image.rowStride();
  view.width = static_cast<int>(image.width());
  view.height = static_cast<int>(image.height());
  if (mask) {
    // Validity is packed with stride equal to the width, and each nonzero mask value becomes 255.
    validity.resize(static_cast<std::size_t>(view.width) * view.height);
    for (int y = 0; y < view.height; ++y) {
      const unsigned char* m = mask->rowPointer(image.window().y() + y);
      for (int x = 0; x < view.width; ++x)
        validity[static_cast<std::size_t>(y) * view.width + x] = m[x] ? 255 : 0;
    }
    // The view points into the caller's vector, so resizing that vector afterwards leaves the view
    // dangling.
    view.valid = validity.data();
    view.validStride = view.width;
  }
  return view;
}

std::vector<vx_CorPlaced> vfCorPlaceMatches(const std::vector<vx_CorMatch>& matches,
                                            const vx_CorRunFrames& f, const vx_CorTrained& t,
                                            const vx_PatCorTrainParams& tp,
                                            const vx_PatCorRunParams& params,
                                            const vx_CorSearchPlan& plan) {
  const vxXform<2> clientToModel = f.originInv * t.clientFromImage;
  const vxPelRect& tw = t.image.window();
  // Template pixel centres lie at integers, so the area's edges are half a pixel outside them.
  const vxRect templArea(tw.x() - 0.5, tw.y() - 0.5, tw.width(), tw.height());
  std::vector<vx_CorPlaced> placed;
  for (const vx_CorMatch& mt : matches) {
    // Template image pixel p -> run image pixel: runOrigin + q + A·(e·(p − trainOrigin − c) +
    // delta).
    const vxMatrix<2> a = vfCorRotScale(mt.pose.angle, mt.pose.scale);
    // pix maps p to lin·p + tr, which is the commented formula expanded.
    const vxMatrix<2> lin = a * f.eUsed;
    const vxVector<2> tr = f.runOrigin + vxVector<2>(mt.pose.x, mt.pose.y) + a * f.delta -
                           lin * (f.trainOrigin + f.tc);
    const vxXform<2> pix(lin, tr);
    vx_CorPlaced p;
    p.r.score = mt.score;
    // Model → training client → training pixels → run pixels → run client.
    p.r.pose = f.runClient * pix * f.trainPixel * f.origin;
    // Subtracting thetaK returns the angle to client terms, in degrees.
    double ang = (mt.pose.angle - f.thetaK) / kVxRadPerDeg;
    if (plan.angleEnabled) {
      // The reported angle is wrapped into one turn starting at the zone's low end (nominal plus
      // low, both folded).
      ang = vfWrapAngle(
          ang, vfCorFoldDegrees(tp.zoneNominal(1)) + vfCorFoldDegrees(params.zoneLowRel(1)), 360.0);
    } else {
      // When the angle zone is disabled, the unfolded nominal is reported as given.
      ang = tp.zoneNominal(1);
    }
    p.r.angle = ang;
    // The scale is divided by sK to undo the run's similarity, or the nominal is reported when the
    // scale zone is disabled.
    p.r.scale = plan.scaleEnabled ? mt.pose.scale / f.sK : tp.zoneNominal(2);
    const vxXform<2> toRun = p.r.pose * clientToModel;  // template image pixels -> run client
    // The box encloses the posed template area; its size and centre feed the duplicate test.
    const vxRect box = templArea.map(toRun).encloseRect();
    p.centre = toRun.mapPoint(f.trainOrigin + f.tc);
    p.w = box.width();
    p.h = box.height();
    placed.push_back(p);
  }
  return placed;
}

void vfCorRemoveDuplicates(std::vector<vx_CorPlaced>& placed, const vx_PatCorRunParams& params) {
  const auto duplicate = [&](const vx_CorPlaced& q, const vx_CorPlaced& p) {
    // fx is the overlap fraction along x: 1 − |dx| divided by the mean width. Widths 10 and 10
    // with dx = 5 give 0.5.
    const double fx =
        std::max(0.0, 1.0 - 2.0 * std::abs(p.centre.x() - q.centre.x()) / (p.w + q.w));
    const double fy =
        std::max(0.0, 1.0 - 2.0 * std::abs(p.centre.y() - q.centre.y()) / (p.h + q.h));
    // The comparison is negated so that a NaN overlap is not treated as a duplicate.
    if (!(fx * fy > params.xyOverlap())) return false;
    const double da = vfAngleDistance(p.r.angle, q.r.angle, 360.0);
    // The ratio is at least 1, so it compares the same way whichever scale is larger.
    const double ratio = std::max(p.r.scale, q.r.scale) / std::min(p.r.scale, q.r.scale);
    // Two results are distinct only when angle or scale differs beyond its overlap limit; a NaN
    // difference counts as not distinct.
    return !(da > params.zoneOverlap(1) || ratio > params.zoneOverlap(2));
  };
  // The score decides which is better, the predicate decides what counts as a duplicate, and
  // numToFind caps how many are kept.
  vfKeepBestDistinct(
      placed, [](const vx_CorPlaced& p) { return p.r.score; }, duplicate,
      static_cast<std::size_t>(params.numToFind()));
}

void vfCorRecordRun(vxDiagObject* diag, unsigned long flags, const std::vector<std::string>& log,
                    const vx_PatCorResultSet& results) {
  // Without a diagnostic object, nothing is recorded.
  if (!diag) return;
  if (vxDiagObject::shouldRecord(flags, vxDiagObject::eIntermediate)) {
    vxDiagRecord& rec = diag->newDiagRecord();
    rec.recordAnnotation("Correlation search");
    std::string text;
    for (const std::string& l : log) text += l + "\n";
    rec.text(text, "Candidates per level");
  }
  if (vxDiagObject::shouldRecord(flags, vxDiagObject::eOutputs)) {
    vxDiagRecord& rec = diag->newDiagRecord();
    rec.recordAnnotation("Correlation results");
    std::string text;
    for (const vx_PatCorResult& r : results.results()) text += fmtResult(r) + "\n";
    // An empty result set is recorded as "no match".
    rec.text(text.empty() ? "no match" : text, "Results");
  }
}
