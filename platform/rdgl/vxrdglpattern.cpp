/*
 * Trains the geometric pattern from an image, optionally masked, or from weighted wireframe
 * shapes, turning either into oriented edge points at a ladder of grains. Both training paths
 * untrain first, validate their input, and build a pointsAt callback for their source, which
 * makeLevels runs over the grain ladder. fillInfo then adds symmetry, tested against a domain
 * predicate, and setTrained_ installs the model and copies its frame and origin into the settable
 * fields. Each setter that affects training drops the model, so a trained model always matches the
 * current settings. Queries reach the model only through model_or_throw_, which raises NotTrained
 * when there is none.
 */
#include "rdgl/vxrdglpattern.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <opencv2/imgproc.hpp>

#include "diag/vxdiag.h"
#include "display/vxgraphics.h"
#include "foundation/vxcvmat.h"
#include "foundation/vxexcept.h"
#include "foundation/vxtext.h"
#include "rdgl/rdgledges.h"
#include "rdgl/rdglmodel.h"
#include "rdgl/rdglsymmetry.h"
#include "rdgl/vxrdgldefs.h"

namespace {

// Only the two TrainMode values pass; anything else is BadParams before any work is done.
void checkMode(int mode) {
  if (mode != 1 && mode != 2)
    throw vxRdglAlignDefs::BadParams("Train mode must be 1 or 2, not " + std::to_string(mode));
}

// A frame must be invertible and finite.
void checkFrame(const vxXform<2>& x, const char* what) {
  const vxMatrix<2>& m = x.matrix();
  // A zero determinant means the frame cannot be inverted; NaN or infinite entries show up as a
  // non-finite determinant or translation.
  const double det = m.determinant();
  if (det == 0 || !std::isfinite(det) || !std::isfinite(x.trans().x()) ||
      !std::isfinite(x.trans().y()))
    throw vxRdglAlignDefs::BadParams(std::string(what) + " must be finite and invertible");
}

// Grains of the levels to build: fine, 2·fine, 4·fine, ... up to the coarse limit, which is
// itself a level when it is not a power-of-two multiple of fine (within kRdglGrainTolerance).
std::vector<double> grainLadder(double fine, double coarse) {
  std::vector<double> g;
  // The tolerance lets a coarse limit that is a power-of-two multiple of fine be reached despite
  // rounding. With fine 1 and coarse 4 this gives 1, 2, 4. Because fine never exceeds coarse, the
  // first value always passes, so the ladder is never empty.
  for (double v = fine; v < coarse * (1.0 + kRdglGrainTolerance); v *= 2.0) g.push_back(v);
  // With fine 1 and coarse 6 (and a tolerance below 1/3), doubling stops at 4, which falls short
  // of 6, so 6 is appended: 1, 2, 4, 6. With fine equal to coarse nothing is appended.
  if (g.back() < coarse * (1.0 - kRdglGrainTolerance)) g.push_back(coarse);
  return g;
}

// Level pixel q of a level (gx, gy) times smaller sees pattern point (q + 0.5)·g − 0.5 (pixel
// centres at whole numbers), relative to the window origin.
vxVector<2> levelToPattern(const vxVector<2>& q, double gx, double gy,
                           const vxVector<2>& windowOrigin) {
  // With g 2, level pixel 0 maps to 0.5·2 − 0.5 = 0.5, midway between the two pattern pixels it
  // averages.
  return vxVector<2>((q.x() + 0.5) * gx - 0.5, (q.y() + 0.5) * gy - 0.5) + windowOrigin;
}

using LevelPoints = std::vector<vx_RdglPoint>;

// Builds the levels from per-grain point sets, picking the coarse grain when asked to.
// pointsAt(grain, spacing) gives a level's points and sets `spacing` to the outline length per
// point in pattern pixels.
std::vector<vx_RdglLevel> makeLevels(const std::vector<double>& grains,
                                     const std::function<LevelPoints(double, double&)>& pointsAt,
                                     const vxVector<2>& origin, bool autoGrain,
                                     LevelPoints& finePoints) {
  std::vector<vx_RdglLevel> levels;
  for (std::size_t k = 0; k < grains.size(); ++k) {
    vxTimeout::check();
    double spacing = grains[k];
    LevelPoints pts = pointsAt(grains[k], spacing);
    // Only the finest level may not be empty; if it is, there is nothing to train on. Shapes whose
    // weights are all zero end up here too.
    if (k == 0 && pts.empty()) throw vxRdglAlignDefs::BadParams("No edges found to train on");
    vx_RdglLevel level = vf_RdglMakeLevel(pts, origin, grains[k], kRdglMaxLevelPoints, spacing);
    // The finest points are kept unthinned for the symmetry search in fillInfo. They are moved out
    // only after vf_RdglMakeLevel has used them.
    if (k == 0) finePoints = std::move(pts);
    // Automatic limits stop before the first level that no longer looks like the model.
    if (k > 0 && autoGrain && !vf_RdglLevelIsRecognisable(level)) break;
    if (k > 0 && level.size() == 0) break;
    levels.push_back(std::move(level));
  }
  return levels;
}

void fillInfo(vx_RdglModel& m, const LevelPoints& finePoints, const vx_RdglDomain& domain,
              bool ignorePolarity) {
  // makeLevels either throws or keeps the finest level, so front() and back() are valid here. The
  // fine and coarse grains come from the levels actually kept, not from the limits.
  m.info.numLevels = static_cast<long>(m.levels.size());
  m.info.fineGrain = m.levels.front().grain;
  m.info.coarseGrain = m.levels.back().grain;
  m.info.numFinePoints = static_cast<long>(m.levels.front().size());
  vxTimeout::check();
  const vx_RdglSymmetry sym =
      vf_RdglFindSymmetry(finePoints, domain, std::max(1.0, m.info.fineGrain), ignorePolarity);
  m.info.flags = sym.flags;
  if (sym.flags != 0) {
    // The symmetry centre is found in pattern coordinates and reported in client coordinates.
    const vxVector<2> c = m.clientFromPattern.mapPoint(sym.center);
    m.info.symmetryCenterX = c.x();
    m.info.symmetryCenterY = c.y();
  }
}

vxGraphicList edgeGraphics(const vx_RdglLevel& level, const vxVector<2>& origin) {
  vxGraphicList g(vxGraphicList::eImageFrame);
  for (std::size_t i = 0; i < level.size(); ++i) {
    const vxVector<2> p = origin + vxVector<2>(level.x[i], level.y[i]);
    const vxVector<2> d(level.dx[i], level.dy[i]);
    // Each edge point is drawn as a green segment through it, perpendicular to its stored
    // direction, reaching half of that direction's length to each side.
    g.add(vxGraphicLine(p - d.perp() * 0.5, p + d.perp() * 0.5, greenColor));
  }
  return g;
}

}  // namespace

vxRdglAlignPattern::vxRdglAlignPattern() = default;
vxRdglAlignPattern::~vxRdglAlignPattern() = default;
// A copy shares the immutable trained model through the shared_ptr, together with the settings.
vxRdglAlignPattern::vxRdglAlignPattern(const vxRdglAlignPattern& o) = default;
vxRdglAlignPattern& vxRdglAlignPattern::operator=(const vxRdglAlignPattern& o) = default;

void vxRdglAlignPattern::ignorePolarity(bool v) {
  ignorePolarity_ = v;
  // Dropping the model keeps it from disagreeing with the new setting.
  untrain();
}

void vxRdglAlignPattern::elasticity(double v) {
  // The negated comparison also rejects NaN, which fails every comparison.
  if (!(v >= 0.0) || !std::isfinite(v))
    throw vxRdglAlignDefs::BadParams("Elasticity must be finite and >= 0");
  elasticity_ = v;
  untrain();
}

void vxRdglAlignPattern::autoSelectGrainLimits(bool v) {
  autoGrain_ = v;
  untrain();
}

void vxRdglAlignPattern::grainLimits(double coarse, double fine) {
  // The negated comparisons also reject NaN. The check comes before any assignment, so a refused
  // call leaves both limits and the model unchanged.
  if (!(fine >= 1.0) || !(coarse >= fine) || !(coarse <= kVxRdglMaxGrain))
    throw vxRdglAlignDefs::BadParams("Grain limits must satisfy 1 <= fine <= coarse <= " +
                                     vfDbl(kVxRdglMaxGrain, 0));
  coarseLimit_ = coarse;
  fineLimit_ = fine;
  untrain();
}

void vxRdglAlignPattern::untrain() { model_.reset(); }

int vxRdglAlignPattern::trainMode() const { return model_or_throw_().trainMode; }

// This only changes how results are expressed, so it does not untrain.
void vxRdglAlignPattern::trainClientFromPattern(const vxXform<2>& x) {
  checkFrame(x, "The client-from-pattern transform");
  clientFromPattern_ = x;
}

vxRdglPatternInfo vxRdglAlignPattern::getInfo() const { return model_or_throw_().info; }

const std::vector<vx_RdglLevel>& vxRdglAlignPattern::levels() const {
  return model_or_throw_().levels;
}

const vx_RdglModel& vxRdglAlignPattern::model_or_throw_() const {
  if (!model_) throw vxRdglAlignDefs::NotTrained("The geometric pattern is not trained");
  return *model_;
}

void vxRdglAlignPattern::train(const vxPelBuffer_const<unsigned char>& image, int mode,
                               vxDiagObject* diag, unsigned long flags) {
  // An unbound mask means every pixel counts.
  train(image, vxPelBuffer_const<unsigned char>(), mode, diag, flags);
}

void vxRdglAlignPattern::train(const vxPelBuffer_const<unsigned char>& image,
                               const vxPelBuffer_const<unsigned char>& mask, int mode,
                               vxDiagObject* diag, unsigned long flags) {
  // Untraining first means a failed training leaves the pattern untrained rather than still
  // holding the previous model.
  untrain();
  vfTranslateForeignErrors("vxRdglAlignPattern::train",
                           [&] { trainImage_(image, mask, mode, diag, flags); });
}

void vxRdglAlignPattern::trainImage_(const vxPelBuffer_const<unsigned char>& image,
                                     const vxPelBuffer_const<unsigned char>& mask, int mode,
                                     vxDiagObject* diag, unsigned long flags) {
  checkMode(mode);
  if (!image.isBound()) throw vxRdglAlignDefs::BadParams("The training image is unbound");
  if (image.width() < 3 || image.height() < 3)
    throw vxRdglAlignDefs::BadParams("The training image must be at least 3x3 pixels");
  const bool useMask = mask.isBound();
  cv::Mat maskMat;
  if (useMask) {
    if (!(mask.window() == image.window()))
      throw vxRdglAlignDefs::BadParams("The training mask's window differs from the image's");
    maskMat = vfCvView(mask);
    // An all-don't-care mask would leave nothing to learn.
    if (cv::countNonZero(maskMat >= kVxMaskCare) == 0)
      throw vxRdglAlignDefs::BadParams("The training mask selects no pixels");
  }
  const cv::Mat img = vfCvView(image);
  const vxVector<2> winOrigin(image.window().x(), image.window().y());

  auto model = std::make_unique<vx_RdglModel>();
  model->trainMode = mode;
  model->clientFromPattern = image.clientFromImageXform()->linearXform(vxVector<2>());
  // The origin is the window's centre in pixel-centre coordinates; for example a window at x 10
  // with width 5 gives 10 + 2 = 12.
  model->origin = winOrigin + vxVector<2>((image.width() - 1) * 0.5, (image.height() - 1) * 0.5);

  double high = 0.0, low = 0.0;
  // An edge pixel stands for one level pixel of outline.
  auto pointsAt = [&](double g, double& spacing) {
    spacing = g;
    cv::Mat levelImg = img, levelMask = maskMat;
    // Grain 1 uses the image as it is. Other grains shrink it by area averaging to at least 1×1,
    // and the mask is shrunk alike so that the two stay aligned.
    if (g != 1.0) {
      const cv::Size size(std::max(1, static_cast<int>(std::lround(img.cols / g))),
                          std::max(1, static_cast<int>(std::lround(img.rows / g))));
      cv::resize(img, levelImg, size, 0, 0, cv::INTER_AREA);
      if (useMask) cv::resize(maskMat, levelMask, size, 0, 0, cv::INTER_AREA);
    }
    const vx_RdglEdgeResult edges = vf_RdglExtractEdges(levelImg, levelMask, vx_RdglEdgeParams());
    // The first grain of the ladder is always fineLimit_, so the reported thresholds are those of
    // the finest level.
    if (g == fineLimit_) {
      high = edges.highThreshold;
      low = edges.lowThreshold;
    }
    // Actual scale of this level (sizes are rounded), per axis.
    const double gx = static_cast<double>(img.cols) / levelImg.cols;
    // The rounded size makes the real scale differ from g. For example, 101 columns at g 2 become
    // lround(50.5) = 51, so gx = 101/51 ≈ 1.98.
    const double gy = static_cast<double>(img.rows) / levelImg.rows;
    LevelPoints pts;
    pts.reserve(edges.points.size());
    for (std::size_t i = 0; i < edges.points.size(); ++i) {
      // The time limit is checked once every kRdglPointsPerTimeCheck points, not on every point.
      if (i % kRdglPointsPerTimeCheck == 0) vxTimeout::check();
      const vx_RdglEdgePoint& e = edges.points[i];
      // A level squeezed differently along x and y turns directions too.
      const vxVector<2> dir = vxVector<2>(e.dir.x() / gx, e.dir.y() / gy).unit();
      pts.push_back({levelToPattern(e.pos, gx, gy, winOrigin), dir, 1.0f, e.magnitude});
    }
    return pts;
  };
  LevelPoints finePoints;
  // With automatic grains, the ladder runs up to kVxRdglMaxGrain, and makeLevels cuts it at the
  // first unrecognisable level.
  model->levels = makeLevels(grainLadder(fineLimit_, autoGrain_ ? kVxRdglMaxGrain : coarseLimit_),
                             pointsAt, model->origin, autoGrain_, finePoints);
  model->region =
      vxRect(winOrigin - vxVector<2>(0.5, 0.5), vxVector<2>(image.width(), image.height()));
  model->info.highThreshold = high;
  model->info.lowThreshold = low;
  const vxPelRect win = image.window();
  auto inDomain = [&](const vxVector<2>& p) {
    // Symmetry candidates are rounded to the nearest pixel. They count only inside the window and,
    // when a mask is given, where it cares.
    const long x = std::lround(p.x()), y = std::lround(p.y());
    if (x < win.x() || y < win.y() || x >= win.x() + win.width() || y >= win.y() + win.height())
      return false;
    return !useMask || vfMaskCares(mask.pixel(x, y));
  };
  fillInfo(*model, finePoints, inDomain, ignorePolarity_);
  setTrained_(std::move(model), diag, flags, &image);
}

void vxRdglAlignPattern::train(const std::vector<vx2Wireframe>& shapes,
                               const vxXform<2>& clientFromImage, int mode, vxDiagObject* diag,
                               unsigned long flags) {
  train(shapes, std::vector<double>(), clientFromImage, mode, diag, flags);
}

void vxRdglAlignPattern::train(const std::vector<vx2Wireframe>& shapes,
                               const std::vector<double>& weights,
                               const vxXform<2>& clientFromImage, int mode, vxDiagObject* diag,
                               unsigned long flags) {
  untrain();
  vfTranslateForeignErrors("vxRdglAlignPattern::train", [&] {
    trainShapes_(shapes, weights, clientFromImage, mode, diag, flags);
  });
}

void vxRdglAlignPattern::trainShapes_(const std::vector<vx2Wireframe>& shapes,
                                      const std::vector<double>& weights,
                                      const vxXform<2>& clientFromImage, int mode,
                                      vxDiagObject* diag, unsigned long flags) {
  checkMode(mode);
  if (shapes.empty()) throw vxRdglAlignDefs::BadParams("No shapes to train on");
  if (!weights.empty() && weights.size() != shapes.size())
    throw vxRdglAlignDefs::BadParams("The number of weights differs from the number of shapes");
  for (double w : weights)
    if (!(std::abs(w) <= 1.0))
      throw vxRdglAlignDefs::BadParams("Shape weights must lie in [-1, 1]");
  checkFrame(clientFromImage, "The client-from-image transform of the shapes");
  // The shapes are mapped into image pixels, so lengths, bounds and spacing below are all in
  // pattern units.
  const vxXform<2> imageFromClient = clientFromImage.inverse();
  // A mirroring frame swaps the sides of every shape; the normals must follow the physical side.
  const double side = imageFromClient.matrix().determinant() < 0 ? -1.0 : 1.0;

  std::vector<vx2Wireframe> inPattern;
  vxRect bounds;
  double length = 0.0;
  for (const vx2Wireframe& s : shapes) {
    inPattern.push_back(s.map(imageFromClient));
    // Empty shapes add no bounds but may still be listed. They are skipped again when points are
    // sampled.
    if (!inPattern.back().empty()) bounds = bounds.enclose(inPattern.back().boundingBox());
    length += inPattern.back().length();
  }
  if (bounds.isEmpty()) throw vxRdglAlignDefs::BadParams("The shapes are empty");
  const double maxSide = static_cast<double>(vxImageLimits::maxSide);
  // The negated form also refuses NaN sizes.
  if (!(bounds.size().x() <= maxSide && bounds.size().y() <= maxSide))
    throw vxRdglAlignDefs::BadParams("The shapes span more than " +
                                     std::to_string(vxImageLimits::maxSide) + " pixels");
  if (!(length <= kVxRdglMaxShapeLength))
    throw vxRdglAlignDefs::BadParams("The shapes measure more than kVxRdglMaxShapeLength (" +
                                     vfDbl(kVxRdglMaxShapeLength, 0) + ") pixels of edge");

  auto model = std::make_unique<vx_RdglModel>();
  model->trainMode = mode;
  model->clientFromPattern = clientFromImage;
  model->origin = bounds.center();

  // Long outlines are sampled no finer than a level keeps after thinning anyway, so that the
  // time to train does not grow with the outline's length.
  const double coarsestSpacing =
      length / (kRdglShapeOversampling * static_cast<double>(kRdglMaxLevelPoints));
  auto pointsAt = [&](double g, double& spacing) {
    // The spacing reported back is the one actually used, so vf_RdglMakeLevel knows how much
    // outline each point stands for.
    spacing = std::max(g / kRdglShapeSamplesPerPixel, coarsestSpacing);
    LevelPoints pts;
    for (std::size_t k = 0; k < inPattern.size(); ++k) {
      const double w = weights.empty() ? 1.0 : weights[k];
      // A zero weight removes the shape from the model entirely.
      if (w == 0.0 || inPattern[k].empty()) continue;
      for (const vxWireframeSample& s : inPattern[k].sample(spacing)) {
        // Samples without a defined normal carry no edge direction and are dropped.
        if (s.normal == vxVector<2>()) continue;
        // Gradients point from dark to bright: along the normal for a positive weight.
        const vxVector<2> dir = s.normal * (w > 0 ? side : -side);
        // The third field carries |w|, the slot image training fills with 1. The magnitude is 0,
        // as shapes have no measured contrast.
        pts.push_back({s.point, dir, static_cast<float>(std::abs(w)), 0.0f});
      }
    }
    return pts;
  };
  LevelPoints finePoints;
  model->levels = makeLevels(grainLadder(fineLimit_, autoGrain_ ? kVxRdglMaxGrain : coarseLimit_),
                             pointsAt, model->origin, autoGrain_, finePoints);
  model->region = bounds;
  // Shapes have no window: a copy counts wherever it stays near the shapes' extent.
  const double margin = kRdglShapeDomainMargin * fineLimit_;
  const vxRect domain(bounds.ul() - vxVector<2>(margin, margin),
                      bounds.size() + vxVector<2>(2 * margin, 2 * margin));
  fillInfo(
      *model, finePoints,
      [&](const vxVector<2>& p) {
        return p.x() >= domain.ul().x() && p.y() >= domain.ul().y() && p.x() <= domain.lr().x() &&
               p.y() <= domain.lr().y();
      },
      ignorePolarity_);
  // There is no training image to record for shapes.
  setTrained_(std::move(model), diag, flags, nullptr);
}

void vxRdglAlignPattern::setTrained_(std::unique_ptr<vx_RdglModel> model, vxDiagObject* diag,
                                     unsigned long flags,
                                     const vxPelBuffer_const<unsigned char>* image) {
  model_ = std::move(model);
  // Training overwrites any frame or origin set earlier by the setters with the model's own.
  clientFromPattern_ = model_->clientFromPattern;
  origin_ = model_->origin;
  // Diagnostics are recorded only when diag is given and flags request outputs. The model is
  // already installed either way.
  if (!diag || !vxDiagObject::shouldRecord(flags, vxDiagObject::eOutputs)) return;
  vxDiagRecord& rec = diag->newDiagRecord();
  rec.recordAnnotation("Geometric Pattern Train Outputs");
  if (image) rec.image(*image);
  // Only the finest level's edges are drawn, placed around the model origin.
  rec.graphics(edgeGraphics(model_->levels.front(), model_->origin), vxGraphicList::eImageFrame,
               "Fine Edges");
  const vxRdglPatternInfo& i = model_->info;
  rec.text("Levels: " + std::to_string(i.numLevels) + ", grains " + vfDbl(i.fineGrain, 2) + " to " +
               vfDbl(i.coarseGrain, 2) + ", fine points " + std::to_string(i.numFinePoints) +
               ", symmetry flags " + std::to_string(i.flags),
           "Model");
}
