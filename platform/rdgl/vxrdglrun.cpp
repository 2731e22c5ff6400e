// The geometric engine's run parameters and results, and the run itself: the stages of
// rdglstages.h called in order.
#include <cmath>
#include <string>

#include "diag/vxdiag.h"
#include "foundation/vxcvmat.h"
#include "foundation/vxexcept.h"
#include "foundation/vxtext.h"
#include "rdgl/rdglmodel.h"
#include "rdgl/rdglsearch.h"
#include "rdgl/rdglstages.h"
#include "rdgl/vxrdgldefs.h"
#include "rdgl/vxrdglpattern.h"

namespace {

// The test is written negated because every comparison with NaN is false, so NaN fails it just as
// 1.0000001 or -0.1 do, while 0 and 1 themselves pass.
void checkUnit(double v, const char* what) {
  if (!(v >= 0.0 && v <= 1.0))
    throw vxRdglAlignDefs::BadParams(std::string(what) + " must lie in [0, 1]");
}

}  // namespace

// Only 1 and 2 are accepted. As in each setter here, the field is written after the check, so a
// throw leaves the previous value in place.
void vxRdglAlignRunParams::algorithm(int a) {
  if (a != 1 && a != 2) throw vxRdglAlignDefs::BadParams("Algorithm must be 1 or 2");
  algorithm_ = a;
}
void vxRdglAlignRunParams::acceptThreshold(double t) {
  checkUnit(t, "Accept threshold");
  acceptThreshold_ = t;
}
void vxRdglAlignRunParams::contrastThreshold(double c) {
  // !(c >= 0.0) rejects NaN as well as negatives, and std::isfinite also rejects +infinity, which
  // would otherwise pass the first test.
  if (!(c >= 0.0) || !std::isfinite(c))
    throw vxRdglAlignDefs::BadParams("Contrast threshold must be finite and >= 0");
  contrastThreshold_ = c;
}
void vxRdglAlignRunParams::numToFind(long n) {
  // Zero and negative counts throw; there is no upper limit here.
  if (n < 1) throw vxRdglAlignDefs::BadParams("Number to find must be at least 1");
  numToFind_ = n;
}
void vxRdglAlignRunParams::xyOverlap(double f) {
  checkUnit(f, "XY overlap");
  xyOverlap_ = f;
}

void vxRdglAlignRunParams::translationBound(const vxRdglTranslationBound& b) {
  const auto finite = [](const vxVector<2>& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y());
  };
  // A half-size of +infinity passes `>= 0.0`, so an unbounded axis is allowed, but NaN or a
  // negative half-size is not. bounded_ is set only after the whole bound has passed.
  if (!finite(b.point) || !finite(b.centre) || !(b.halfSize.x() >= 0.0) || !(b.halfSize.y() >= 0.0))
    throw vxRdglAlignDefs::BadParams(
        "A translation bound needs a finite point and centre and half-sizes >= 0");
  bound_ = b;
  bounded_ = true;
}

// With halfSize (10, 5), slack 0 and elliptical, an offset of (6, 4) passes the box test, then
// 0.6² + 0.8² = 1.0 holds; the 1e-12 keeps such boundary points from failing through rounding.
bool vxRdglTranslationBound::holds(const vxVector<2>& p, double slack) const {
  const double dx = std::abs(p.x() - centre.x()), dy = std::abs(p.y() - centre.y());
  const double hx = halfSize.x() + slack, hy = halfSize.y() + slack;
  if (!elliptical) return dx <= hx && dy <= hy;
  if (!(dx <= hx && dy <= hy)) return false;
  // An axis of half-size 0 can only reach here with a zero offset, so it contributes 0 instead of
  // dividing by zero; an infinite half-size also gives 0.
  const double ux = hx > 0.0 ? dx / hx : 0.0, uy = hy > 0.0 ? dy / hy : 0.0;
  return ux * ux + uy * uy <= 1.0 + 1e-12;
}

// Negative and too-large indices both throw BadParams, which reports the index and the set's size.
const vxRdglAlignResult& vxRdglAlignResultSet::operator[](long i) const {
  if (i < 0 || i >= numFound())
    throw vxRdglAlignDefs::BadParams("Result " + std::to_string(i) + " of a set of " +
                                     std::to_string(numFound()));
  return results_[static_cast<std::size_t>(i)];
}

// The region outline is always added; matched_ and missing_ only add crosses when they are
// non-empty.
void vxRdglAlignResult::drawMatch(vxGraphicList& list) const {
  list.add(vxGraphicRect(matchRegion_, cyanColor));
  for (const vxVector<2>& p : matched_) list.add(vxGraphicCross(p, 0.5, greenColor));
  for (const vxVector<2>& p : missing_) list.add(vxGraphicCross(p, 0.5, redColor));
}

void vxRdglAlignPattern::run(const vxPelBuffer_const<unsigned char>& image,
                             const vxRdglAlignRunParams& params, vxRdglAlignResultSet& results,
                             vxDiagObject* diag, unsigned long flags) const {
  // An unbound buffer is passed as the mask, which run_ treats as having no mask at all.
  run(image, vxPelBuffer_const<unsigned char>(), params, results, diag, flags);
}

void vxRdglAlignPattern::run(const vxPelBuffer_const<unsigned char>& image,
                             const vxPelBuffer_const<unsigned char>& mask,
                             const vxRdglAlignRunParams& params, vxRdglAlignResultSet& results,
                             vxDiagObject* diag, unsigned long flags) const {
  vfTranslateForeignErrors("vxRdglAlignPattern::run",
                           [&] { run_(image, mask, params, results, diag, flags); });
}

void vxRdglAlignPattern::run_(const vxPelBuffer_const<unsigned char>& image,
                              const vxPelBuffer_const<unsigned char>& mask,
                              const vxRdglAlignRunParams& params, vxRdglAlignResultSet& results,
                              vxDiagObject* diag, unsigned long flags) const {
  // The set is emptied first, so a throw below or an empty image leaves no results from an earlier
  // run.
  results.clear();
  const vx_RdglModel& model = model_or_throw_();
  if (!image.isBound()) throw vxRdglAlignDefs::BadParams("The run image is unbound");
  if (mask.isBound() && !(mask.window() == image.window()))
    throw vxRdglAlignDefs::BadParams("The run mask's window differs from the image's");
  if (params.algorithm() == 2 && model.trainMode != 2)
    throw vxRdglAlignDefs::NotTrained(
        "Fine refinement (algorithm 2) needs a pattern trained in mode 2");
  // A zero-size image still has to pass the checks above, then returns with an empty set before
  // any pyramid or memory work.
  if (image.width() < 1 || image.height() < 1) return;

  vx_RdglRunImage run;
  run.image = vfCvView(image);
  // An empty care matrix stands for "every pixel counts".
  run.care = mask.isBound() ? vfCvView(mask) : cv::Mat();
  run.origin = vxVector<2>(image.window().x(), image.window().y());
  run.contrast = params.contrastThreshold();
  // Window centre in image coordinates. For a window at (100, 50) of size 640×480 it is (420,
  // 290); the client transform is linearized about this point.
  const vxVector<2> winCentre = run.origin + vxVector<2>(image.width() * 0.5, image.height() * 0.5);
  const vxXform<2> clientFromImage = image.clientFromImageXform()->linearXform(winCentre);
  const vx_RdglPoseSpace space(params.dofList(), clientFromImage.inverse().matrix(),
                               clientFromPattern_.matrix());
  const std::vector<vx_RdglLevel>& levels = model.levels;

  vx_RdglStageClock clock(vxDiagObject::shouldRecord(diag, flags, vxDiagObject::eIntermediate));
  const vx_RdglSizeRange sizes = vf_RdglSizeRange(space);
  // The coarse level is chosen from the smallest size the pose space allows. The memory estimate
  // is checked before any level is built, so an oversized search fails before allocating.
  const std::size_t coarse = vf_RdglCoarseLevelIndex(levels, sizes.min);
  const std::size_t last = vf_RdglLastTrackedLevel(params.algorithm(), coarse);
  vf_RdglCheckMemory(vf_RdglSearchMemory(image.width(), image.height(), levels, coarse, last,
                                         space.sectorCount(), sizes, elasticity_));

  // The bound's point relative to the model centre, pattern pixels; a candidate puts it at
  // centre + A·arm (run image pixels).
  const vxRdglTranslationBound* bound = params.translationBound();
  // Without a bound, arm is zero and boundPoint is just the candidate's centre mapped to client
  // coordinates.
  const vxVector<2> arm =
      bound ? clientFromPattern_.inverse().mapPoint(bound->point) - model.origin : vxVector<2>();
  const auto boundPoint = [&](const vx_RdglCandidate& c) {
    return clientFromImage.mapPoint(c.centre + space.matrix(c.values) * arm);
  };
  vf_RdglCandidateFilter coarseKeep;
  if (bound) {
    const vxMatrix<2> m = clientFromImage.matrix();
    // Frobenius norm of the linear part, an upper bound on how much it stretches a length. It
    // turns the coarse slack, measured in image pixels, into client units; for the identity it is
    // √2 ≈ 1.414.
    const double stretch =
        std::sqrt(m.element(0, 0) * m.element(0, 0) + m.element(0, 1) * m.element(0, 1) +
                  m.element(1, 0) * m.element(1, 0) + m.element(1, 1) * m.element(1, 1));
    // The filter captures bound and boundPoint by reference, so it is valid only while run_ is
    // executing.
    coarseKeep = [&, stretch](const vx_RdglCandidate& c) {
      return bound->holds(boundPoint(c),
                          stretch * vf_RdglCoarseBoundSlack(levels[coarse], space, c.values, arm));
    };
  }
  clock.lap("budget", static_cast<long>(coarse));
  vx_RdglRunLevel coarseLevel =
      vf_RdglImageLevel(run, levels[coarse].grain, vf_RdglLevelContrast(coarse, run.contrast));
  clock.lap("coarse level", static_cast<long>(coarseLevel.mag.total()));
  std::vector<vx_RdglCandidate> cands =
      vf_RdglCoarseSearch(coarseLevel, levels[coarse], space, ignorePolarity_,
                          vf_RdglMinCoarseScore(params.acceptThreshold()),
                          vf_RdglCoarseCandidateCap(params.numToFind()), coarseKeep);
  vf_RdglPrune(cands, kRdglCoarseKeepRatio, 0.0);
  clock.lap("coarse scan", static_cast<long>(cands.size()));
  // Candidates are refined in place from the coarse level down to `last`. coarseLevel is moved in
  // and must not be used afterwards.
  vf_RdglTrackDown(run, levels, space, ignorePolarity_, coarse, last, params.acceptThreshold(),
                   std::move(coarseLevel), cands, &clock);

  // Edges are extracted once, at the finest level, for all candidates. edges.of[i] is negative
  // when candidate i has no edge set; otherwise it indexes edges.indexes.
  const vx_RdglCandidateEdges edges =
      vf_RdglEdgesOnce(run, levels.front(), space, cands, elasticity_,
                       kRdglTrackScoreFloor * params.acceptThreshold());
  clock.lap("edges", static_cast<long>(edges.indexes.size()));
  std::vector<vxRdglAlignResult> found;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    vxTimeout::check();
    vx_RdglMatch match;
    if (edges.of[i] < 0 ||
        !vf_RdglMeasureCandidate(run, edges.indexes[static_cast<std::size_t>(edges.of[i])],
                                 levels.front(), space, ignorePolarity_, elasticity_, params,
                                 cands[i], match))
      continue;
    // The bound is tested again on the refined pose, this time with only the small tolerance. The
    // coarse filter let through candidates that might still move inside the bound.
    if (bound && !bound->holds(boundPoint(match.cand), kVxRdglTranslationTolerance)) continue;
    found.push_back(vxRdglAlignResultHelper::assemble(match, model, space, clientFromPattern_,
                                                      clientFromImage, image.window()));
  }
  clock.lap("measurement", static_cast<long>(found.size()));
  // Overlapping results are removed and the list is cut to numToFind before it replaces the set's
  // contents.
  vf_RdglRemoveOverlapping(found, params.xyOverlap(), params.numToFind());
  results.results_ = std::move(found);
  clock.lap("duplicates", static_cast<long>(results.results_.size()));

  if (clock.enabled()) {
    std::vector<std::vector<std::string>> rows = {{"stage", "ms", "left"}};
    for (const vx_RdglStageClock::Lap& l : clock.laps())
      rows.push_back({l.stage, vfDbl(l.ms, 3), std::to_string(l.count)});
    vxDiagRecord& rec = diag->newDiagRecord();
    rec.recordAnnotation("Geometric Pattern Run Stages");
    rec.table(rows, "Stage times");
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
