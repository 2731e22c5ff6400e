// The geometric engine's run: coarse search on the coarsest level, tracking down the pyramid,
// optional least-squares refinement, measurement and result assembly.
#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "diag/vxdiag.h"
#include "foundation/vxcvmat.h"
#include "foundation/vxexcept.h"
#include "rdgl/rdglmodel.h"
#include "rdgl/rdglsearch.h"
#include "rdgl/vxrdglpattern.h"

namespace {

void checkUnit(double v, const char* what) {
  if (!(v >= 0.0 && v <= 1.0))
    throw vxExceptionWithString(std::string(what) + " must lie in [0, 1]");
}

// Area of the intersection of two convex quadrilaterals over the smaller area.
double overlapFraction(const vxAffineRectangle& a, const vxAffineRectangle& b) {
  auto poly = [](const vxAffineRectangle& r) {
    const auto c = r.corners();
    return vxPolygon(std::vector<vxVector<2>>(c.begin(), c.end()));
  };
  double inter = 0.0;
  for (const vxPolygon& piece : vfClipPolygon(poly(a), poly(b))) inter += std::abs(piece.area());
  const double smaller = std::min(a.area(), b.area());
  return smaller > 0.0 ? inter / smaller : 0.0;
}

// Smallest radius, in level pixels, of a model posed for the coarse search.
constexpr double kMinCoarseReach = 6.0;

}  // namespace

void vxRdglAlignRunParams::algorithm(int a) {
  if (a != 1 && a != 2) throw vxExceptionWithString("Algorithm must be 1 or 2");
  algorithm_ = a;
}
void vxRdglAlignRunParams::acceptThreshold(double t) {
  checkUnit(t, "Accept threshold");
  acceptThreshold_ = t;
}
void vxRdglAlignRunParams::contrastThreshold(double c) {
  if (!(c >= 0.0) || !std::isfinite(c))
    throw vxExceptionWithString("Contrast threshold must be finite and >= 0");
  contrastThreshold_ = c;
}
void vxRdglAlignRunParams::numToFind(long n) {
  if (n < 1) throw vxExceptionWithString("Number to find must be at least 1");
  numToFind_ = n;
}
void vxRdglAlignRunParams::xyOverlap(double f) {
  checkUnit(f, "XY overlap");
  xyOverlap_ = f;
}

void vxRdglAlignResult::drawMatch(vxGraphicList& list) const {
  list.add(vxGraphicRect(matchRegion_, cyanColor));
  for (const vxVector<2>& p : matched_) list.add(vxGraphicCross(p, 0.5, greenColor));
  for (const vxVector<2>& p : missing_) list.add(vxGraphicCross(p, 0.5, redColor));
}

void vxRdglAlignPattern::run(const vxPelBuffer_const<unsigned char>& image,
                             const vxRdglAlignRunParams& params, vxRdglAlignResultSet& results,
                             vxDiagObject* diag, unsigned long flags) const {
  run(image, vxPelBuffer_const<unsigned char>(), params, results, diag, flags);
}

void vxRdglAlignPattern::run(const vxPelBuffer_const<unsigned char>& image,
                             const vxPelBuffer_const<unsigned char>& mask,
                             const vxRdglAlignRunParams& params, vxRdglAlignResultSet& results,
                             vxDiagObject* diag, unsigned long flags) const {
  results.clear();
  const vx_RdglModel& model = model_or_throw_();
  if (!image.isBound()) throw vxExceptionWithString("The run image is unbound");
  if (mask.isBound() && !(mask.window() == image.window()))
    throw vxExceptionWithString("The run mask's window differs from the image's");
  if (params.algorithm() == 2 && model.trainMode != 2)
    throw vxExceptionWithString("Fine refinement needs a pattern trained in mode 2");
  if (image.width() < 1 || image.height() < 1) return;

  const cv::Mat img = vfCvView(image);
  const cv::Mat care = mask.isBound() ? vfCvView(mask) : cv::Mat();
  const vxVector<2> winOrigin(image.window().x(), image.window().y());
  const vxPtrHandle_const<vx2XformBase> imageFromClientX = image.imageFromClientXform();
  const vxVector<2> winCentre = winOrigin + vxVector<2>(image.width() * 0.5, image.height() * 0.5);
  const vxXform<2> clientFromImage = image.clientFromImageXform()->linearXform(winCentre);
  const vxXform<2> imageFromClient = clientFromImage.inverse();
  const vx_RdglPoseSpace space(params.dofList(), imageFromClient.matrix(),
                               clientFromPattern_.matrix());

  // Coarse search on the coarsest level, then down the pyramid.
  const double contrast = params.contrastThreshold();
  const std::vector<vx_RdglLevel>& levels = model.levels;
  auto runLevel = [&](std::size_t k) {
    return vf_RdglRunLevel(img, care, levels[k].grain, winOrigin,
                           k == 0 ? contrast : 0.5 * contrast);
  };
  // The coarse search starts at the coarsest level at which the model, at the smallest size the
  // DOF ranges allow, still spans enough level pixels to be told from texture.
  double minSize = std::numeric_limits<double>::infinity();
  const std::size_t nd = space.searched().size();
  for (std::size_t corner = 0; corner < (std::size_t{1} << std::min<std::size_t>(nd, 12));
       ++corner) {
    std::vector<double> v;
    for (std::size_t k = 0; k < nd; ++k)
      v.push_back(corner >> k & 1 ? space.searched()[k].high : space.searched()[k].low);
    minSize = std::min(minSize, std::sqrt(std::abs(space.matrix(v).determinant())));
  }
  std::size_t coarse = levels.size() - 1;
  while (coarse > 0 && levels[coarse].reach * minSize / levels[coarse].grain < kMinCoarseReach)
    --coarse;
  // A level of the image cropped to where the candidates' models lie (with a margin for the
  // search steps and the gradient kernels).
  auto runLevelAround = [&](std::size_t k, const std::vector<vx_RdglCandidate>& cs) {
    vxRect box;
    const double reach = levels[k].reach;
    for (const vx_RdglCandidate& c : cs) {
      const double r = reach * std::sqrt(std::abs(space.matrix(c.values).determinant()));
      box = box.enclose(vxRect(c.centre - vxVector<2>(r, r), {2 * r, 2 * r}));
    }
    const double margin = 8.0 * levels[k].grain;
    const cv::Rect roi =
        cv::Rect(static_cast<int>(std::floor(box.ul().x() - winOrigin.x() - margin)),
                 static_cast<int>(std::floor(box.ul().y() - winOrigin.y() - margin)),
                 static_cast<int>(std::ceil(box.width() + 2 * margin)),
                 static_cast<int>(std::ceil(box.height() + 2 * margin))) &
        cv::Rect(0, 0, img.cols, img.rows);
    if (roi.width < 1 || roi.height < 1) return runLevel(k);
    return vf_RdglRunLevel(img(roi), care.empty() ? care : care(roi), levels[k].grain,
                           winOrigin + vxVector<2>(roi.x, roi.y),
                           k == 0 ? contrast : 0.5 * contrast);
  };
  const double minCoarse = std::max(0.25, 0.6 * params.acceptThreshold());
  const std::size_t maxCands = static_cast<std::size_t>(std::max<long>(8, 3 * params.numToFind()));
  vx_RdglRunLevel level = runLevel(coarse);
  std::vector<vx_RdglCandidate> cands =
      vf_RdglCoarseSearch(level, levels[coarse], space, ignorePolarity_, minCoarse, maxCands);
  // Coarse scores rank roughly: those far behind the best are not worth tracking.
  while (cands.size() > 1 && cands.back().score < 0.6 * cands.front().score) cands.pop_back();
  // Track down the pyramid. The finest level is left to the least-squares refinement when it
  // follows. Only the image around the candidates is looked at below the coarse level, and
  // candidates far behind the best are dropped after each level.
  const std::size_t last = params.algorithm() == 2 && coarse > 0 ? 1 : 0;
  for (std::size_t k = coarse + 1; k-- > last;) {
    if (cands.empty()) break;
    if (k != coarse) level = runLevelAround(k, cands);
    // Intermediate levels only need to bring a candidate within the next level's reach.
    const int halvings = k == last ? 2 : 1;
    for (vx_RdglCandidate& c : cands)
      vf_RdglTrack(level, levels[k], space, ignorePolarity_, halvings, c);
    std::sort(cands.begin(), cands.end(), [](const vx_RdglCandidate& a, const vx_RdglCandidate& b) {
      return a.score > b.score;
    });
    // Scores sharpen as the levels get finer: below the coarsest tracked level a candidate far
    // behind the best is very unlikely to overtake it.
    const double ratio = k == coarse ? 0.5 : 0.75;
    const double keep = std::max(ratio * cands.front().score, 0.5 * params.acceptThreshold());
    while (cands.size() > 1 && cands.back().score < keep) cands.pop_back();
  }

  // Measure (and refine) each candidate against the run image's sub-pixel edges.
  const vx_RdglLevel& fine = levels.front();
  const double matchRadius = std::max(1.0, levels.front().grain) + elasticity_;
  std::vector<vxRdglAlignResult> found;
  for (vx_RdglCandidate& c : cands) {
    vxTimeout::check();
    if (c.score < 0.5 * params.acceptThreshold()) continue;
    const vxMatrix<2> a = space.matrix(c.values);
    vxRect posedBox(c.centre, {0.0, 0.0});
    if (!fine.bounds.isEmpty())
      for (const vxVector<2>& corner :
           {fine.bounds.ul(), fine.bounds.ur(), fine.bounds.lr(), fine.bounds.ll()})
        posedBox = posedBox.enclose(vxRect(c.centre + a * corner, {0.0, 0.0}));
    const cv::Rect2d box(posedBox.ul().x(), posedBox.ul().y(), posedBox.width(), posedBox.height());
    const int margin = 8 + static_cast<int>(std::ceil(elasticity_));
    const cv::Rect roi(static_cast<int>(std::floor(box.x - winOrigin.x())) - margin,
                       static_cast<int>(std::floor(box.y - winOrigin.y())) - margin,
                       static_cast<int>(std::ceil(box.width)) + 2 * margin + 1,
                       static_cast<int>(std::ceil(box.height)) + 2 * margin + 1);
    const vx_RdglEdgeIndex edges(img, care, roi, winOrigin, contrast);
    if (params.algorithm() == 2)
      vf_RdglRefine(edges, fine, space, ignorePolarity_, matchRadius + 1.0, care, winOrigin, c);
    const vx_RdglMeasure m = vf_RdglMeasure(edges, fine, space, ignorePolarity_, matchRadius, care,
                                            winOrigin, c, params.saveMatchInfo());
    const double score = params.scoreUsingClutter() ? m.coverage * (1.0 - m.clutter) : m.coverage;
    if (score < params.acceptThreshold()) continue;

    vxRdglAlignResult r;
    // pose(x) = clientFromImage(c + A·(patternFromClient(x) − centre of the model levels)).
    const vxXform<2> patternFromClient = clientFromPattern_.inverse();
    const vxXform<2> imageFromPattern(space.matrix(c.values),
                                      c.centre - space.matrix(c.values) * model.origin);
    r.pose_ = clientFromImage * imageFromPattern * patternFromClient;
    r.score_ = static_cast<float>(score);
    r.coverage_ = static_cast<float>(m.coverage);
    r.clutter_ = static_cast<float>(m.clutter);
    r.fitError_ = static_cast<float>(m.fitError);
    r.contrast_ = static_cast<float>(m.contrast);
    r.accepted_ = true;
    r.dofValues_ = space.listValues(c.values);
    r.dofValues_.insert(r.dofValues_.begin(), 0.0);
    const vxRect& reg = model.region;
    const vxXform<2> unitToRegion(vxMatrix<2>(reg.width(), 0, 0, reg.height()), reg.ul());
    r.matchRegion_ = affRectFromUnitSq(clientFromImage * imageFromPattern * unitToRegion);
    const vxRect px = affRectFromUnitSq(imageFromPattern * unitToRegion).encloseRect();
    const long x0 = static_cast<long>(std::floor(px.ul().x() + 0.5)),
               y0 = static_cast<long>(std::floor(px.ul().y() + 0.5));
    const long x1 = static_cast<long>(std::ceil(px.lr().x() + 0.5)),
               y1 = static_cast<long>(std::ceil(px.lr().y() + 0.5));
    r.pixelRect_ = vxPelRect(x0, y0, x1 - x0, y1 - y0).intersect(image.window());
    for (const vxVector<2>& p : m.matched) r.matched_.push_back(clientFromImage.mapPoint(p));
    for (const vxVector<2>& p : m.missing) r.missing_.push_back(clientFromImage.mapPoint(p));
    found.push_back(std::move(r));
  }

  // Best first; a result overlapping a better one is the same instance.
  std::stable_sort(
      found.begin(), found.end(),
      [](const vxRdglAlignResult& a, const vxRdglAlignResult& b) { return a.score_ > b.score_; });
  for (vxRdglAlignResult& r : found) {
    bool dup = false;
    for (const vxRdglAlignResult& k : results.results_)
      if (overlapFraction(k.matchRegion_, r.matchRegion_) > params.xyOverlap()) dup = true;
    if (!dup) results.results_.push_back(std::move(r));
    if (results.numFound() >= params.numToFind()) break;
  }

  if (diag && vxDiagObject::shouldRecord(flags, vxDiagObject::eOutputs)) {
    vxDiagRecord& rec = diag->newDiagRecord();
    rec.recordAnnotation("Geometric Pattern Run Outputs");
    rec.image(image);
    vxGraphicList g(vxGraphicList::eClientFrame);
    for (const vxRdglAlignResult& r : results.results()) r.drawMatch(g);
    rec.graphics(g, vxGraphicList::eClientFrame, "Matches");
    rec.text(std::to_string(results.numFound()) + " found", "Status");
  }
}
