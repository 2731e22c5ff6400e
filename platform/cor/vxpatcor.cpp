#include "cor/vxpatcor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "cor/corsearch.h"
#include "cor/cortrained.h"
#include "diag/vxdiag.h"
#include "foundation/vxexceptdef.h"

VX_DEFINE_EXCEPTION(vx_PatCorDefs::BadParams, "vx_PatCorDefs::BadParams", kVxErrPatCorBadParams);
VX_DEFINE_EXCEPTION_LEVEL(vx_PatCorDefs::BadParams, vxExceptionWithString,
                          "vx_PatCorDefs::BadParams")
VX_DEFINE_EXCEPTION(vx_PatCorDefs::NotTrained, "vx_PatCorDefs::NotTrained", kVxErrPatCorNotTrained);
VX_DEFINE_EXCEPTION_LEVEL(vx_PatCorDefs::NotTrained, vxExceptionWithString,
                          "vx_PatCorDefs::NotTrained")
VX_DEFINE_EXCEPTION(vx_PatCorDefs::BadRange, "vx_PatCorDefs::BadRange", kVxErrPatCorBadRange);
VX_DEFINE_EXCEPTION_LEVEL(vx_PatCorDefs::BadRange, vxExceptionWithString, "vx_PatCorDefs::BadRange")

namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kAutoNeighbour = 0.6;  // automatic neighbour threshold, × accept threshold

using BadParams = vx_PatCorDefs::BadParams;

int dofIndex(long dof) {
  if (dof != vx_PatCorDefs::eAngle && dof != vx_PatCorDefs::eUniformScale)
    throw BadParams("Unknown DOF " + std::to_string(dof) + " (1 angle, 2 uniform scale)");
  return static_cast<int>(dof - 1);
}

int algorithmIndex(long algorithm) {
  if (algorithm != vx_PatCorDefs::eCoarse && algorithm != vx_PatCorDefs::eFine)
    throw BadParams("Unknown algorithm " + std::to_string(algorithm) + " (1 coarse, 2 fine)");
  return static_cast<int>(algorithm - 1);
}

void checkDofSet(unsigned long dofs) {
  if (dofs > 3) throw BadParams("DOF set must combine 1 (angle) and 2 (uniform scale)");
}

// The linear form of a client transform at the centre of a window.
vxXform<2> linearAtCentre(const vxPelBuffer_const<unsigned char>& img) {
  const vxPelRect& w = img.window();
  const vxVector<2> c(w.x() + 0.5 * (w.width() - 1), w.y() + 0.5 * (w.height() - 1));
  return img.clientFromImageXform()->linearXform(c);
}

vx_CorView viewOf(const vxPelBuffer_const<unsigned char>& img) {
  vx_CorView v;
  v.px = img.rowPointer(img.window().y());
  v.stride = img.rowStride();
  v.width = static_cast<int>(img.width());
  v.height = static_cast<int>(img.height());
  return v;
}

// The template's grey levels and support (mask >= 128, or everything) as float images.
void templateImages(const vxPelBuffer_const<unsigned char>& image,
                    const vxPelBuffer_const<unsigned char>& mask, vx_CorFloatImage& img,
                    vx_CorFloatImage& support) {
  const int w = static_cast<int>(image.width()), h = static_cast<int>(image.height());
  img = vx_CorFloatImage(w, h);
  support = vx_CorFloatImage(w, h);
  for (int y = 0; y < h; ++y) {
    const unsigned char* src = image.rowPointer(image.window().y() + y);
    const unsigned char* m = mask.isBound() ? mask.rowPointer(mask.window().y() + y) : nullptr;
    for (int x = 0; x < w; ++x) {
      img.row(y)[x] = src[x];
      support.row(y)[x] = (!m || m[x] >= 128) ? 1.0f : 0.0f;
    }
  }
}

// The template warped by the matrix e about its centre, for runs whose pose family is not a
// similarity of the trained template: box pixel p' holds template point c + e⁻¹(p' − c0).
vx_CorTemplateModel warpedModel(const vx_CorTemplateModel& m, const vxMatrix<2>& e,
                                const vx_CorGridPlan& plan, vxVector<2>& c0) {
  const vxRect box = vfCorPosedBox(m, e, true);
  const double x0 = box.ul().x(), x1 = box.lr().x(), y0 = box.ul().y(), y1 = box.lr().y();
  const int w = static_cast<int>(std::ceil(x1 - x0)) + 2,
            h = static_cast<int>(std::ceil(y1 - y0)) + 2;
  c0 = vxVector<2>(-x0 + 0.5, -y0 + 0.5);
  const vxMatrix<2> inv = e.inverse();
  vx_CorFloatImage img(w, h), support(w, h);
  auto sample = [](const vx_CorFloatImage& s, double u, double v) {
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
      const vxVector<2> p = inv * (vxVector<2>(x, y) - c0) + vxVector<2>(m.cx, m.cy);
      const double s = sample(m.support, p.x(), p.y());
      if (s >= 0.5) {
        support.row(y)[x] = 1.0f;
        img.row(y)[x] = static_cast<float>(sample(m.masked, p.x(), p.y()) / s);
      }
    }
  }
  return vfCorMakeTemplateModel(img, support, m.coarseLevel, plan, false);
}

std::string fmtResult(const vx_PatCorResult& r) {
  std::ostringstream os;
  os << "score " << r.score << ", angle " << r.angle << " deg, scale " << r.scale << ", pose "
     << r.pose;
  return os.str();
}

// The angle zone's high offset, past its low one: low > high wraps round through 180 degrees.
double angleHigh(const vx_PatCorRunParams& p) {
  const double lo = p.zoneLowRel(vx_PatCorDefs::eAngle), hi = p.zoneHighRel(vx_PatCorDefs::eAngle);
  return hi < lo ? hi + 360.0 : hi;
}

}  // namespace

// ---- parameters ----

vx_PatCorTrainParams::vx_PatCorTrainParams() = default;

void vx_PatCorTrainParams::algorithms(unsigned long a) {
  if (a < 1 || a > 3) throw BadParams("algorithms must be 1 (coarse), 2 (fine) or 3");
  algorithms_ = a;
}

double vx_PatCorTrainParams::zoneNominal(long dof) const { return nominal_[dofIndex(dof)]; }

void vx_PatCorTrainParams::zoneNominal(long dof, double v) {
  const int d = dofIndex(dof);
  if (!std::isfinite(v) || (d == 1 && !(v > 0.0)))
    throw BadParams("zone nominal must be finite (and > 0 for the scale)");
  nominal_[d] = v;
}

void vx_PatCorTrainParams::zoneAllowed(unsigned long dofs) {
  checkDofSet(dofs);
  zoneAllowed_ = dofs;
}

double vx_PatCorTrainParams::zoneMaxRange(long dof) const { return maxRange_[dofIndex(dof)]; }

void vx_PatCorTrainParams::zoneMaxRange(long dof, double r) {
  const int d = dofIndex(dof);
  if (!std::isfinite(r) || r < 0.0 || (d == 1 && !(r < nominal_[1])))
    throw BadParams("zone max range must be >= 0 (and below the nominal scale)");
  maxRange_[d] = r;
}

double vx_PatCorTrainParams::step(long dof, long algorithm) const {
  return step_[algorithmIndex(algorithm)][dofIndex(dof)];
}

void vx_PatCorTrainParams::step(long dof, double v, long algorithm) {
  const int a = algorithmIndex(algorithm), d = dofIndex(dof);
  if (!std::isfinite(v) || !(v > 0.0)) throw BadParams("step must be > 0");
  step_[a][d] = v;
}

bool vx_PatCorTrainParams::operator==(const vx_PatCorTrainParams& o) const {
  return algorithms_ == o.algorithms_ && zoneAllowed_ == o.zoneAllowed_ &&
         std::equal(nominal_, nominal_ + 2, o.nominal_) &&
         std::equal(maxRange_, maxRange_ + 2, o.maxRange_) &&
         std::equal(&step_[0][0], &step_[0][0] + 4, &o.step_[0][0]);
}

vx_PatCorRunParams::vx_PatCorRunParams() = default;

void vx_PatCorRunParams::numToFind(long n) {
  if (n < 1) throw BadParams("numToFind must be >= 1");
  numToFind_ = n;
}

double vx_PatCorRunParams::acceptThreshold(long algorithm) const {
  return accept_[algorithmIndex(algorithm)];
}

void vx_PatCorRunParams::acceptThreshold(long algorithm, double v) {
  const int a = algorithmIndex(algorithm);
  if (!(v >= 0.0 && v <= 1.0)) throw BadParams("accept threshold must be in [0, 1]");
  accept_[a] = v;
}

double vx_PatCorRunParams::neighborAcceptThreshold(long algorithm) const {
  return neighbor_[algorithmIndex(algorithm)];
}

void vx_PatCorRunParams::neighborAcceptThreshold(long algorithm, double v) {
  const int a = algorithmIndex(algorithm);
  if (!(v <= 1.0) || !std::isfinite(v)) throw BadParams("neighbour accept threshold must be <= 1");
  neighbor_[a] = v;
}

void vx_PatCorRunParams::uncertainty(long x, long y) {
  if (x < 0 || y < 0) throw BadParams("uncertainty must be >= 0");
  uncertainty_[0] = x;
  uncertainty_[1] = y;
}

void vx_PatCorRunParams::zoneEnable(unsigned long dofs) {
  checkDofSet(dofs);
  zoneEnable_ = dofs;
}

double vx_PatCorRunParams::zoneLowRel(long dof) const { return zoneLow_[dofIndex(dof)]; }
double vx_PatCorRunParams::zoneHighRel(long dof) const { return zoneHigh_[dofIndex(dof)]; }

void vx_PatCorRunParams::zoneRel(long dof, double low, double high) {
  const int d = dofIndex(dof);
  if (!std::isfinite(low) || !std::isfinite(high) || (d == 1 && low > high))
    throw BadParams("zone must be finite, with low <= high for the scale");
  zoneLow_[d] = low;
  zoneHigh_[d] = high;
}

double vx_PatCorRunParams::zoneOverlap(long dof) const { return zoneOverlap_[dofIndex(dof)]; }

void vx_PatCorRunParams::zoneOverlap(long dof, double v) {
  const int d = dofIndex(dof);
  if (!(v >= (d == 0 ? 0.0 : 1.0)))
    throw BadParams("zone overlap must be >= 0 degrees for the angle and >= 1 for the scale");
  zoneOverlap_[d] = v;
}

void vx_PatCorRunParams::xyRel(const vxVector<2>& low, const vxVector<2>& high) {
  if (!(low.x() <= high.x() && low.y() <= high.y()))
    throw BadParams("xyRel must have low <= high in both coordinates");
  xyLow_ = low;
  xyHigh_ = high;
}

void vx_PatCorRunParams::xyOverlap(double v) {
  if (!(v >= 0.0)) throw BadParams("xyOverlap must be >= 0");
  xyOverlap_ = v;
}

void vx_PatCorRunParams::partialMatch(const vxPelRect& r) {
  if (r.x() > 0 || r.y() > 0 || r.width() < 0 || r.height() < 0)
    throw BadParams("partialMatch must have x, y <= 0 and width, height >= 0");
  partialMatch_ = r;
}

void vx_PatCorRunParams::startPose(const vxXform<2>& pose, long mode) {
  if (mode < vx_PatCorDefs::eNoStartPose || mode > vx_PatCorDefs::eStartPose)
    throw BadParams("start pose mode must be 0, 1 or 2");
  startPose_ = pose;
  startPoseMode_ = mode;
}

const vx_PatCorResult& vx_PatCorResultSet::result(long i) const {
  if (i < 0 || i >= numFound()) throw BadParams("result index out of range");
  return results_[static_cast<std::size_t>(i)];
}

void vx_PatCorResultSet::reset(bool valid) {
  valid_ = valid;
  results_.clear();
}

// ---- model ----

vx_PatCorModel<unsigned char>::vx_PatCorModel() = default;
vx_PatCorModel<unsigned char>::~vx_PatCorModel() = default;
vx_PatCorModel<unsigned char>::vx_PatCorModel(const vx_PatCorModel& o) = default;
vx_PatCorModel<unsigned char>& vx_PatCorModel<unsigned char>::operator=(const vx_PatCorModel& o) =
    default;

bool vx_PatCorModel<unsigned char>::operator==(const vx_PatCorModel& o) const {
  if (origin_ != o.origin_ || isTrained() != o.isTrained()) return false;
  if (!isTrained()) return true;
  if (trained_ == o.trained_) return true;
  return sample_[0] == o.sample_[0] && sample_[1] == o.sample_[1] &&
         trainParams_ == o.trainParams_ && vfPelEqual(trained_->image, o.trained_->image) &&
         vfPelEqual(trained_->mask, o.trained_->mask) &&
         trained_->clientFromImage == o.trained_->clientFromImage;
}

void vx_PatCorModel<unsigned char>::sample(double x, double y) {
  if (!(x >= 1.0 && x <= 256.0 && y >= 1.0 && y <= 256.0))
    throw BadParams("sample factors must be in [1, 256]");
  sample_[0] = x;
  sample_[1] = y;
  untrain();
}

long vx_PatCorModel<unsigned char>::coarseGrain() const {
  return trained_ ? 1L << trained_->model.coarseLevel : 1L;
}

void vx_PatCorModel<unsigned char>::untrain() { trained_.reset(); }

void vx_PatCorModel<unsigned char>::computeOriginInverse_() { originInverse_ = origin_.inverse(); }

void vx_PatCorModel<unsigned char>::train(const vxPelBuffer_const<unsigned char>& image,
                                          const vxPelBuffer_const<unsigned char>& mask,
                                          const vx_PatCorTrainParams& params, vxDiagObject* diag,
                                          unsigned long flags) {
  untrain();
  if (!image.isBound() || image.window().isNull())
    throw BadParams("The training image is unbound or empty");
  if (mask.isBound() && mask.window() != image.window())
    throw BadParams("The training mask's window differs from the image's");
  auto t = std::make_shared<vx_CorTrained>();
  vfPelCopy(image, t->image);
  if (mask.isBound()) vfPelCopy(mask, t->mask);
  t->clientFromImage = linearAtCentre(image);

  vx_CorFloatImage img, support;
  templateImages(image, mask, img, support);
  int bx0 = img.width, by0 = img.height, bx1 = -1, by1 = -1;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      if (support.at(x, y) == 0.0f) continue;
      bx0 = std::min(bx0, x);
      by0 = std::min(by0, y);
      bx1 = std::max(bx1, x);
      by1 = std::max(by1, y);
    }
  }
  if (bx1 < 0) throw BadParams("The training mask selects no pixel");
  if (bx1 - bx0 + 1 < 4 || by1 - by0 + 1 < 4)
    throw BadParams("The template must be at least 4 × 4 pixels");

  vx_CorGridPlan& g = t->gridPlan;
  g.angleAllowed = (params.zoneAllowed() & vx_PatCorDefs::eAngle) != 0;
  g.angleNominal = params.zoneNominal(vx_PatCorDefs::eAngle) * kDegree;
  g.angleRange = params.zoneMaxRange(vx_PatCorDefs::eAngle) * kDegree;
  g.angleStep = params.step(vx_PatCorDefs::eAngle, vx_PatCorDefs::eCoarse) * kDegree;
  g.scaleAllowed = (params.zoneAllowed() & vx_PatCorDefs::eUniformScale) != 0;
  g.scaleNominal = params.zoneNominal(vx_PatCorDefs::eUniformScale);
  g.scaleRange = params.zoneMaxRange(vx_PatCorDefs::eUniformScale);
  g.scaleStep = params.step(vx_PatCorDefs::eUniformScale, vx_PatCorDefs::eCoarse);
  const int level =
      vfCorCoarseLevel(bx1 - bx0 + 1, by1 - by0 + 1, std::min(sample_[0], sample_[1]));
  t->model = vfCorMakeTemplateModel(img, support, level, g, true);
  trainParams_ = params;
  trained_ = std::move(t);

  if (vxDiagObject::shouldRecord(flags, vxDiagObject::eOutputs) &&
      vxDiagObject::getRecordingDestination(diag, flags)) {
    const vx_CorTemplateModel& m = trained_->model;
    vxDiagRecord& rec = diag->newDiagRecord();
    rec.recordAnnotation("Correlation model trained");
    std::ostringstream os;
    os << "template " << image.width() << " x " << image.height() << ", support "
       << m.levels.front().count << " pixels, coarse grain " << (1 << m.coarseLevel) << ", grid "
       << (m.grid.i1 - m.grid.i0 + 1) << " angle(s) of " << m.grid.angleStep / kDegree << " deg x "
       << (m.grid.j1 - m.grid.j0 + 1) << " scale(s) of " << m.grid.scaleStep
       << (m.levels.front().flat ? "; the template is flat and cannot be found" : "");
    rec.text(os.str(), "Training");
    rec.image(image);
  }
}

void vx_PatCorModel<unsigned char>::run(const vxPelBuffer_const<unsigned char>& image,
                                        const vx_PatCorRunParams& params,
                                        vx_PatCorResultSet& results, vxDiagObject* diag,
                                        unsigned long flags) const {
  run_(image, nullptr, params, results, diag, flags);
}

void vx_PatCorModel<unsigned char>::run(const vxPelBuffer_const<unsigned char>& image,
                                        const vxPelBuffer_const<unsigned char>& mask,
                                        const vx_PatCorRunParams& params,
                                        vx_PatCorResultSet& results, vxDiagObject* diag,
                                        unsigned long flags) const {
  run_(image, &mask, params, results, diag, flags);
}

void vx_PatCorModel<unsigned char>::run_(const vxPelBuffer_const<unsigned char>& image,
                                         const vxPelBuffer_const<unsigned char>* mask,
                                         const vx_PatCorRunParams& params,
                                         vx_PatCorResultSet& results, vxDiagObject* diag,
                                         unsigned long flags) const {
  results.reset(false);
  if (!trained_) throw vx_PatCorDefs::NotTrained("The correlation model is not trained");
  if (!image.isBound()) throw BadParams("The run-time image is unbound");
  if (mask && (!mask->isBound() || mask->window() != image.window()))
    throw BadParams("The run-time mask must be bound with the image's window");
  const vx_PatCorTrainParams& tp = trainParams_;
  const unsigned long enable = params.zoneEnable();
  for (long dof : {1L, 2L}) {
    if (!(enable & static_cast<unsigned long>(dof))) continue;
    if (!(tp.zoneAllowed() & static_cast<unsigned long>(dof)))
      throw vx_PatCorDefs::BadRange(dof == 1 ? "The angle zone was not trained"
                                             : "The scale zone was not trained");
    const double r = tp.zoneMaxRange(dof);
    const bool full = dof == 1 && r >= 180.0;
    const double lo = params.zoneLowRel(dof),
                 hi = dof == 1 ? angleHigh(params) : params.zoneHighRel(dof);
    if (!full && (lo < -r - 1e-9 || hi > r + 1e-9))
      throw vx_PatCorDefs::BadRange(dof == 1 ? "The angle zone exceeds the trained one"
                                             : "The scale zone exceeds the trained one");
    if (full && hi - lo > 360.0 + 1e-9)
      throw vx_PatCorDefs::BadRange("The angle zone exceeds the full circle");
  }
  if ((enable & 2) && !(tp.zoneNominal(2) + params.zoneLowRel(2) > 0.0))
    throw BadParams("The scale zone must stay above 0");
  const long mode = params.startPoseMode();
  const int algorithm = (tp.algorithms() & vx_PatCorDefs::eFine) ? 2 : 1;
  diag = vxDiagObject::getRecordingDestination(diag, flags);

  // Frames: pixels of the template -> client of training -> model (origin) -> client of the
  // run (the searched pose) -> pixels of the run.
  const vxXform<2> runClient = linearAtCentre(image);
  const vxXform<2> runPixel = runClient.inverse();
  const vxXform<2> start = mode == vx_PatCorDefs::eNoStartPose ? vxXform<2>() : params.startPose();
  const vxXform<2> originInv = origin_.inverse();
  const vxXform<2> trainPixel = trained_->clientFromImage.inverse();
  const vxMatrix<2> k =
      runPixel.matrix() * start.matrix() * originInv.matrix() * trained_->clientFromImage.matrix();
  // k = (similarity sK·Rot(θK)) · e; the trained template serves when e is the identity.
  vxMatrix<2> kk = k;
  if (k.determinant() < 0.0) kk = k * vxMatrix<2>(1.0, 0.0, 0.0, -1.0);
  const double sa = 0.5 * (kk.element(0, 0) + kk.element(1, 1));
  const double sb = 0.5 * (kk.element(1, 0) - kk.element(0, 1));
  const double sK = std::hypot(sa, sb), thetaK = std::atan2(sb, sa);
  if (!(sK > 0.0)) throw BadParams("The start pose and client transforms are singular");
  const vxMatrix<2> e = vfCorRotScale(-thetaK, 1.0 / sK) * k;
  const bool identity = std::abs(e.element(0, 0) - 1.0) < 1e-9 &&
                        std::abs(e.element(0, 1)) < 1e-9 && std::abs(e.element(1, 0)) < 1e-9 &&
                        std::abs(e.element(1, 1) - 1.0) < 1e-9;
  const vx_CorTemplateModel* model = &trained_->model;
  vx_CorTemplateModel warped;
  vxVector<2> c0(model->cx, model->cy);
  if (!identity) {
    warped = warpedModel(trained_->model, e, trained_->gridPlan, c0);
    model = &warped;
  }
  const vxMatrix<2> eUsed = identity ? vxMatrix<2>() : e;
  // Template centre offset in the working template: c0 − its own centre.
  const vxVector<2> delta = c0 - vxVector<2>(model->cx, model->cy);
  const vxVector<2> tc(trained_->model.cx, trained_->model.cy);
  const vxPelRect& tw = trained_->image.window();
  const vxPelRect& rw = image.window();
  const vxVector<2> trainOrigin(tw.x(), tw.y()), runOrigin(rw.x(), rw.y());

  vx_CorSearchPlan sp;
  const double nomA = tp.zoneNominal(1) * kDegree, nomS = tp.zoneNominal(2);
  sp.angleEnabled = (enable & 1) != 0;
  sp.angleLo = nomA + thetaK + (sp.angleEnabled ? params.zoneLowRel(1) * kDegree : 0.0);
  sp.angleHi = nomA + thetaK + (sp.angleEnabled ? angleHigh(params) * kDegree : 0.0);
  sp.angleFull = sp.angleEnabled && angleHigh(params) - params.zoneLowRel(1) >= 360.0 - 1e-9;
  sp.scaleEnabled = (enable & 2) != 0;
  sp.scaleLo = sK * (nomS + (sp.scaleEnabled ? params.zoneLowRel(2) : 0.0));
  sp.scaleHi = sK * (nomS + (sp.scaleEnabled ? params.zoneHighRel(2) : 0.0));
  if (mode == vx_PatCorDefs::eStartPose) {
    // q = runPixel(S(0)) − window origin + Lrun·d − A·(e·(pOrigin − c) + delta).
    const vxVector<2> pOrigin = trainPixel.mapPoint(origin_.mapPoint(vxVector<2>())) - trainOrigin;
    sp.bounded = true;
    sp.base = runPixel.mapPoint(start.mapPoint(vxVector<2>())) - runOrigin;
    sp.arm = -(eUsed * (pOrigin - tc) + delta);
    sp.m00 = runPixel.matrix().element(0, 0);
    sp.m01 = runPixel.matrix().element(0, 1);
    sp.m10 = runPixel.matrix().element(1, 0);
    sp.m11 = runPixel.matrix().element(1, 1);
    sp.dlo = params.xyRelLow();
    sp.dhi = params.xyRelHigh();
  }
  const vxPelRect& pm = params.partialMatch();
  sp.grow[0] = std::max(0L, -pm.x());
  sp.grow[1] = std::max(0L, -pm.y());
  sp.grow[2] = std::max(0L, pm.x() + pm.width() - 1);
  sp.grow[3] = std::max(0L, pm.y() + pm.height() - 1);
  sp.partial = sp.grow[0] + sp.grow[1] + sp.grow[2] + sp.grow[3] > 0;
  sp.accept = params.acceptThreshold(algorithm);
  const double nb = params.neighborAcceptThreshold(algorithm);
  sp.neighbour = nb < -1.0 ? kAutoNeighbour * sp.accept : nb;
  sp.relativePruning = nb < -1.0;
  sp.rx = params.uncertaintyX();
  sp.ry = params.uncertaintyY();
  sp.numToFind = params.numToFind();
  sp.stopLevel = algorithm == 2 ? 0 : 1;
  sp.angleTolerance = 0.01 * tp.step(1, 2) * kDegree;
  sp.scaleTolerance = 0.01 * tp.step(2, 2);

  vx_CorView view;
  std::vector<unsigned char> validity;
  if (!image.window().isNull()) {
    view = viewOf(image);
    if (mask) {
      validity.resize(static_cast<std::size_t>(view.width) * view.height);
      for (int y = 0; y < view.height; ++y) {
        const unsigned char* m = mask->rowPointer(rw.y() + y);
        for (int x = 0; x < view.width; ++x)
          validity[static_cast<std::size_t>(y) * view.width + x] = m[x] ? 255 : 0;
      }
      view.valid = validity.data();
      view.validStride = view.width;
    }
  }
  std::vector<std::string> log;
  const bool logging = vxDiagObject::shouldRecord(flags, vxDiagObject::eIntermediate);
  const std::vector<vx_CorMatch> matches =
      view.px ? vfCorSearch(*model, view, sp, logging ? &log : nullptr)
              : std::vector<vx_CorMatch>();

  // Poses in client frames, then the duplicates removed.
  const vxXform<2> clientToModel = originInv * trained_->clientFromImage;
  struct Placed {
    vx_PatCorResult r;
    vxVector<2> centre;
    double w = 0.0, h = 0.0;
  };
  std::vector<Placed> kept;
  const vxRect templArea(tw.x() - 0.5, tw.y() - 0.5, tw.width(), tw.height());
  for (const vx_CorMatch& mt : matches) {
    // Template image pixel p -> run image pixel: runOrigin + q + A·(e·(p − trainOrigin − c) +
    // delta).
    const vxMatrix<2> a = vfCorRotScale(mt.pose.angle, mt.pose.scale);
    const vxMatrix<2> lin = a * eUsed;
    const vxVector<2> tr =
        runOrigin + vxVector<2>(mt.pose.x, mt.pose.y) + a * delta - lin * (trainOrigin + tc);
    const vxXform<2> pix(lin, tr);
    Placed p;
    p.r.score = mt.score;
    p.r.pose = runClient * pix * trainPixel * origin_;
    double ang = (mt.pose.angle - thetaK) / kDegree;
    if (sp.angleEnabled) {
      const double lo = tp.zoneNominal(1) + params.zoneLowRel(1);
      ang = lo + std::fmod(std::fmod(ang - lo, 360.0) + 360.0, 360.0);
    } else {
      ang = tp.zoneNominal(1);
    }
    p.r.angle = ang;
    p.r.scale = sp.scaleEnabled ? mt.pose.scale / sK : nomS;
    const vxXform<2> toRun = p.r.pose * clientToModel;  // template image pixels -> run client
    const vxRect box = templArea.map(toRun).encloseRect();
    p.centre = toRun.mapPoint(trainOrigin + tc);
    p.w = box.width();
    p.h = box.height();
    bool dup = false;
    for (const Placed& q : kept) {
      const double fx =
          std::max(0.0, 1.0 - 2.0 * std::abs(p.centre.x() - q.centre.x()) / (p.w + q.w));
      const double fy =
          std::max(0.0, 1.0 - 2.0 * std::abs(p.centre.y() - q.centre.y()) / (p.h + q.h));
      if (!(fx * fy > params.xyOverlap())) continue;
      double da = std::fmod(std::abs(p.r.angle - q.r.angle), 360.0);
      da = std::min(da, 360.0 - da);
      const double ratio = std::max(p.r.scale, q.r.scale) / std::min(p.r.scale, q.r.scale);
      if (da > params.zoneOverlap(1) || ratio > params.zoneOverlap(2)) continue;
      dup = true;
      break;
    }
    if (!dup) kept.push_back(p);
    if (static_cast<long>(kept.size()) >= params.numToFind()) break;
  }
  results.reset(true);
  for (const Placed& p : kept) results.add(p.r);

  if (diag && logging) {
    vxDiagRecord& rec = diag->newDiagRecord();
    rec.recordAnnotation("Correlation search");
    std::string text;
    for (const std::string& l : log) text += l + "\n";
    rec.text(text, "Candidates per level");
  }
  if (diag && vxDiagObject::shouldRecord(flags, vxDiagObject::eOutputs)) {
    vxDiagRecord& rec = diag->newDiagRecord();
    rec.recordAnnotation("Correlation results");
    std::string text;
    for (const vx_PatCorResult& r : results.results()) text += fmtResult(r) + "\n";
    rec.text(text.empty() ? "no match" : text, "Results");
  }
}
