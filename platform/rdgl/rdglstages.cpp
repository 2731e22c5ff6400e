/*
 * Implements the run's stages around the search primitives: budget checks (size range over DOF
 * corners, choice of the coarse level, a memory estimate), coarse-scan settings, tracking down the
 * pyramid, edge indexes shared by overlapping candidates, refinement and measurement, result
 * assembly and duplicate removal. Candidates from the coarse scan go through vf_RdglTrackDown,
 * which rebuilds each finer level only around the candidates still alive and keeps them sorted
 * best-first for vf_RdglPrune. vf_RdglEdgesOnce then maps each candidate to an edge index that
 * vf_RdglMeasureCandidate refines and measures against, and vxRdglAlignResultHelper::assemble
 * turns an accepted match into client coordinates. A vx_RdglStageClock, when passed, accumulates
 * time per stage name across these calls.
 */
#include "rdgl/rdglstages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "foundation/vxbestfirst.h"
#include "foundation/vxexcept.h"
#include "foundation/vxtext.h"
#include "rdgl/vxrdgldefs.h"
#include "rdgl/vxrdglpattern.h"

namespace {

// A pixel coordinate from a real one: NaN gives 0 and the value is held within half the int
// range, so that crops of absurd poses stay defined (and are then clipped to the image).
int toPixel(double v) {
  // Half the int range leaves room for the margins and sizes added after conversion, as in
  // vf_RdglEdgeBox's 2·margin + 1.
  constexpr double kLimit = std::numeric_limits<int>::max() / 2;
  return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -kLimit, kLimit));
}

// Elasticity above kVxRdglMaxElasticity counts as that maximum in match radii, edge margins and
// the memory estimate alike.
double effectiveElasticity(double elasticity) { return std::min(elasticity, kVxRdglMaxElasticity); }

// Pixels of a level of a width × height window at `grain`, as vf_RdglRunLevel sizes it.
double levelPixels(long width, long height, double grain) {
  // Grain 1 keeps the window's size; otherwise each axis is rounded and held at least 1, e.g.
  // width 1000 at grain 3 gives 333, width 1 at grain 4 gives 1.
  if (grain == 1.0) return static_cast<double>(width) * height;
  return std::max(1.0, std::round(width / grain)) * std::max(1.0, std::round(height / grain));
}

}  // namespace

// ---- timing ----

void vx_RdglStageClock::lap(const char* stage, long count) {
  // A disabled clock neither records nor moves its start time.
  if (!enabled_) return;
  const auto t = now();
  // Laps keep the order in which stages first appear; a stage seen again adds to its entry.
  auto it =
      std::find_if(laps_.begin(), laps_.end(), [&](const Lap& l) { return l.stage == stage; });
  if (it == laps_.end()) it = laps_.insert(laps_.end(), Lap{stage, 0.0, 0});
  // Time is summed over calls, but count is replaced by the latest value.
  it->ms += std::chrono::duration<double, std::milli>(t - start_).count();
  it->count = count;
  // The next lap measures from here, so each lap times only the work since the previous one.
  start_ = t;
}

// ---- 1. budget ----

vx_RdglSizeRange vf_RdglSizeRange(const vx_RdglPoseSpace& space) {
  vx_RdglSizeRange sizes;
  // Infinity lets the first corner set the minimum.
  sizes.min = std::numeric_limits<double>::infinity();
  const std::size_t nd = space.searched().size();
  // Poses every corner of the box of searched ranges: bit k of `corner` picks DOF k's high end,
  // e.g. with two DOFs corner 2 is DOF 0 low and DOF 1 high. Only the first kRdglMaxCornerDofs
  // DOFs vary; later ones stay low, bounding the loop at 2^cap corners.
  for (std::size_t corner = 0; corner < (std::size_t{1} << std::min(nd, kRdglMaxCornerDofs));
       ++corner) {
    std::vector<double> v;
    for (std::size_t k = 0; k < nd; ++k)
      v.push_back(corner >> k & 1 ? space.searched()[k].high : space.searched()[k].low);
    const vxMatrix<2> a = space.matrix(v);
    // sqrt|det A| is the mean scale of the posed pattern; the Frobenius norm kept in maxStretch
    // bounds how far A can move a point per unit of distance from the centre.
    const double size = std::sqrt(std::abs(a.determinant()));
    sizes.min = std::min(sizes.min, size);
    sizes.max = std::max(sizes.max, size);
    sizes.maxStretch =
        std::max(sizes.maxStretch, std::hypot(std::hypot(a.element(0, 0), a.element(0, 1)),
                                              std::hypot(a.element(1, 0), a.element(1, 1))));
  }
  return sizes;
}

std::size_t vf_RdglCoarseLevelIndex(const std::vector<vx_RdglLevel>& levels, double minSize) {
  // Needs at least one level. Starting coarsest, it steps finer while the model's reach at its
  // smallest size, in that level's pixels, is under kRdglMinCoarseReach; level 0 is taken even
  // when still too small.
  std::size_t coarse = levels.size() - 1;
  while (coarse > 0 && levels[coarse].reach * minSize / levels[coarse].grain < kRdglMinCoarseReach)
    --coarse;
  return coarse;
}

std::size_t vf_RdglLastTrackedLevel(int algorithm, std::size_t coarse) {
  // Only algorithm 2 stops tracking at level 1, leaving the last step to refinement in
  // vf_RdglMeasureCandidate; with coarse 0 both give 0.
  return algorithm == 2 && coarse > 0 ? 1 : 0;
}

double vf_RdglSearchMemory(long width, long height, const std::vector<vx_RdglLevel>& levels,
                           std::size_t coarse, std::size_t last, std::size_t sectors,
                           const vx_RdglSizeRange& sizes, double elasticity) {
  // The estimate is the largest of three peaks, not their sum: the coarse scan with one peak map
  // per sector, tracking at the finest tracked level, and the edge index.
  double bytes = levelPixels(width, height, levels[coarse].grain) *
                 (kRdglCoarseBytesPerPixel + kRdglPeakMapBytesPerPixel * double(sectors));
  // When last equals coarse, tracking reuses the coarse level and adds nothing.
  if (last < coarse)
    bytes =
        std::max(bytes, levelPixels(width, height, levels[last].grain) * kRdglTrackBytesPerPixel);
  const vx_RdglLevel& fine = levels.front();
  // The margin of vf_RdglEdgeBox plus one pixel.
  const double margin = kRdglEdgeMargin + std::ceil(effectiveElasticity(elasticity)) + 1.0;
  // Reach times maxStretch bounds the posed model's half-width, so side bounds one candidate's
  // edge box.
  const double side = 2.0 * fine.reach * sizes.maxStretch + 2.0 * margin;
  // NaN sizes (a degenerate start pose) count as the whole window.
  const double w = side < width ? side : static_cast<double>(width);
  const double h = side < height ? side : static_cast<double>(height);
  // A merged group's index may grow up to kRdglSharedEdgeGrowth times a box (the rule of
  // vf_RdglEdgesOnce), never past the whole window.
  const double edgePixels =
      std::min(w * h * kRdglSharedEdgeGrowth, static_cast<double>(width) * height);
  return std::max(bytes, edgePixels * kRdglEdgeBytesPerPixel);
}

void vf_RdglCheckMemory(double bytes) {
  // A need exactly at the budget passes.
  if (bytes <= static_cast<double>(kVxRdglMemoryBudget)) return;
  constexpr double kMiB = 1024.0 * 1024.0;
  throw vxRdglAlignDefs::BadRange(
      "The search needs about " + vfDbl(bytes / kMiB, 0) +
      " MB of working memory, more than the memory budget kVxRdglMemoryBudget (" +
      vfDbl(static_cast<double>(kVxRdglMemoryBudget) / kMiB, 0) +
      " MB): search a smaller window, narrower DOF ranges or a coarser pattern");
}

// ---- 2. coarse scan ----

double vf_RdglMinCoarseScore(double acceptThreshold) {
  // The coarse threshold follows the acceptance threshold but never drops below
  // kRdglMinCoarseScore.
  return std::max(kRdglMinCoarseScore, kRdglCoarseScoreRatio * acceptThreshold);
}

std::size_t vf_RdglCoarseCandidateCap(long numToFind) {
  // numToFind below 1 counts as 1.
  const auto n = static_cast<std::size_t>(std::max(numToFind, 1L));
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Saturates rather than letting the product wrap.
  if (n > kMax / kRdglCoarseCandidatesPerResult) return kMax;
  return std::max(kRdglMinCoarseCandidates, kRdglCoarseCandidatesPerResult * n);
}

double vf_RdglLevelContrast(std::size_t level, double contrast) {
  // Only level 0 uses the run contrast as given.
  return level == 0 ? contrast : kRdglLevelContrastRatio * contrast;
}

vx_RdglRunLevel vf_RdglImageLevel(const vx_RdglRunImage& run, double grain, double contrast) {
  return vf_RdglRunLevel(run.image, run.care, grain, run.origin, contrast);
}

vx_RdglRunLevel vf_RdglImageLevelAround(const vx_RdglRunImage& run, const vx_RdglLevel& model,
                                        const vx_RdglPoseSpace& space,
                                        const std::vector<vx_RdglCandidate>& cands,
                                        double contrast) {
  vxRect box;
  const double reach = model.reach;
  for (const vx_RdglCandidate& c : cands) {
    // Reach scaled by the pose's mean scale approximates the posed model's radius in run-image
    // pixels.
    const double r = reach * std::sqrt(std::abs(space.matrix(c.values).determinant()));
    box = box.enclose(vxRect(c.centre - vxVector<2>(r, r), {2 * r, 2 * r}));
  }
  // The margin is given in level pixels, so grain converts it to run-image pixels.
  const double margin = kRdglCropMargin * model.grain;
  const cv::Rect roi = cv::Rect(toPixel(std::floor(box.ul().x() - run.origin.x() - margin)),
                                toPixel(std::floor(box.ul().y() - run.origin.y() - margin)),
                                toPixel(std::ceil(box.width() + 2 * margin)),
                                toPixel(std::ceil(box.height() + 2 * margin))) &
                       cv::Rect(0, 0, run.image.cols, run.image.rows);
  // When all candidates lie off the window the crop is empty and the whole window is used instead.
  if (roi.width < 1 || roi.height < 1) return vf_RdglImageLevel(run, model.grain, contrast);
  // The mask is cropped like the image unless empty (all care); the origin moves with the crop so
  // toImage still gives run-image coordinates.
  return vf_RdglRunLevel(run.image(roi), run.care.empty() ? run.care : run.care(roi), model.grain,
                         run.origin + vxVector<2>(roi.x, roi.y), contrast);
}

void vf_RdglPrune(std::vector<vx_RdglCandidate>& cands, double ratio, double floor) {
  if (cands.empty()) return;
  // Expects cands sorted best-first. Keeps scores of at least max(ratio·best, floor) and always
  // the best one: ratio 0.5, best 0.8, floor 0.3 keeps scores from 0.4 up.
  const double keep = std::max(ratio * cands.front().score, floor);
  while (cands.size() > 1 && cands.back().score < keep) cands.pop_back();
}

// ---- 3. tracking ----

void vf_RdglTrackDown(const vx_RdglRunImage& run, const std::vector<vx_RdglLevel>& levels,
                      const vx_RdglPoseSpace& space, bool ignorePolarity, std::size_t coarse,
                      std::size_t last, double acceptThreshold, vx_RdglRunLevel coarseLevel,
                      std::vector<vx_RdglCandidate>& cands, vx_RdglStageClock* clock) {
  // At the coarse index the level already scanned is reused rather than rebuilt.
  vx_RdglRunLevel level = std::move(coarseLevel);
  // k runs coarse, coarse − 1, …, last; testing k-- > last avoids wrapping below 0. E.g. coarse 3,
  // last 1 gives 3, 2, 1.
  for (std::size_t k = coarse + 1; k-- > last;) {
    if (cands.empty()) break;
    if (k != coarse) {
      // Built only around survivors, so finer levels cost memory in proportion to the candidates'
      // area.
      level = vf_RdglImageLevelAround(run, levels[k], space, cands,
                                      vf_RdglLevelContrast(k, run.contrast));
      if (clock) clock->lap("track levels", static_cast<long>(level.mag.total()));
    }
    // Intermediate levels only need to bring a candidate within the next level's reach.
    const int halvings = k == last ? kRdglFinalTrackHalvings : kRdglTrackHalvings;
    for (vx_RdglCandidate& c : cands)
      vf_RdglTrack(level, levels[k], space, ignorePolarity, halvings, c);
    // Sorting must come first: vf_RdglPrune reads the best score at the front and drops from the
    // back.
    vfSortBestFirst(cands, [](const vx_RdglCandidate& c) { return c.score; });
    vf_RdglPrune(cands, k == coarse ? kRdglFirstTrackKeepRatio : kRdglTrackKeepRatio,
                 kRdglTrackScoreFloor * acceptThreshold);
    if (clock) clock->lap("tracking", static_cast<long>(cands.size()));
  }
}

// ---- 4. refinement and measurement ----

double vf_RdglMatchRadius(const vx_RdglLevel& fine, double elasticity) {
  // At least one pixel, or the grain when coarser, plus elasticity: grain 2 with elasticity 0.5
  // gives 2.5.
  return std::max(1.0, fine.grain) + effectiveElasticity(elasticity);
}

cv::Rect vf_RdglEdgeBox(const vx_RdglRunImage& run, const vx_RdglLevel& fine,
                        const vx_RdglPoseSpace& space, const vx_RdglCandidate& cand,
                        double elasticity) {
  const vxMatrix<2> a = space.matrix(cand.values);
  vxRect posedBox(cand.centre, {0.0, 0.0});
  // Empty bounds leave a point box at the centre, so the box is the margin alone.
  if (!fine.bounds.isEmpty())
    for (const vxVector<2>& corner :
         {fine.bounds.ul(), fine.bounds.ur(), fine.bounds.lr(), fine.bounds.ll()})
      posedBox = posedBox.enclose(vxRect(cand.centre + a * corner, {0.0, 0.0}));
  const cv::Rect2d box(posedBox.ul().x(), posedBox.ul().y(), posedBox.width(), posedBox.height());
  const int margin = kRdglEdgeMargin + static_cast<int>(std::ceil(effectiveElasticity(elasticity)));
  // Window coordinates, a margin on each side and one more pixel so the rounded-up size covers the
  // last pixel; not clipped here.
  return cv::Rect(toPixel(std::floor(box.x - run.origin.x())) - margin,
                  toPixel(std::floor(box.y - run.origin.y())) - margin,
                  toPixel(std::ceil(box.width)) + 2 * margin + 1,
                  toPixel(std::ceil(box.height)) + 2 * margin + 1);
}

vx_RdglEdgeIndex vf_RdglEdgesAround(const vx_RdglRunImage& run, const vx_RdglLevel& fine,
                                    const vx_RdglPoseSpace& space, const vx_RdglCandidate& cand,
                                    double elasticity) {
  return vx_RdglEdgeIndex(run.image, run.care, vf_RdglEdgeBox(run, fine, space, cand, elasticity),
                          run.origin, run.contrast);
}

vx_RdglCandidateEdges vf_RdglEdgesOnce(const vx_RdglRunImage& run, const vx_RdglLevel& fine,
                                       const vx_RdglPoseSpace& space,
                                       const std::vector<vx_RdglCandidate>& cands,
                                       double elasticity, double minScore) {
  const cv::Rect window(0, 0, run.image.cols, run.image.rows);
  // Groups of candidates: a box each, merged while two overlap so much that their enclosing box
  // holds no more pixels than the two apart, and stays within kRdglSharedEdgeGrowth times the
  // largest box of a member (which bounds the memory an index takes).
  std::vector<cv::Rect> boxes;
  std::vector<double> largest;
  vx_RdglCandidateEdges out;
  // −1 marks candidates under minScore; it first holds a box index and is rewritten to an index
  // into out.indexes.
  out.of.assign(cands.size(), -1);
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (cands[i].score < minScore) continue;
    out.of[i] = static_cast<int>(boxes.size());
    boxes.push_back(vf_RdglEdgeBox(run, fine, space, cands[i], elasticity) & window);
    largest.push_back(boxes.back().area());
  }
  std::vector<int> group(boxes.size());
  std::iota(group.begin(), group.end(), 0);
  // Full passes repeat until none merges, since a grown box may now overlap one passed earlier.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      vxTimeout::check();
      // Only group roots merge; absorbed boxes are skipped.
      if (group[i] != static_cast<int>(i)) continue;
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        if (group[j] != static_cast<int>(j)) continue;
        const cv::Rect both = boxes[i] | boxes[j];
        const double area = both.area();
        // Merging needs overlap, a union no larger than the two areas summed, and the growth cap.
        // Two 10×10 boxes 5 apart in x give 150 ≤ 200 and may merge; 5 apart in both axes give 225
        // and stay apart.
        if ((boxes[i] & boxes[j]).area() <= 0 ||
            area > static_cast<double>(boxes[i].area()) + boxes[j].area() ||
            area > kRdglSharedEdgeGrowth * std::max(largest[i], largest[j]))
          continue;
        boxes[i] = both;
        largest[i] = std::max(largest[i], largest[j]);
        // Relabelling every member of j keeps each entry pointing straight at its root.
        for (int& g : group)
          if (g == static_cast<int>(j)) g = static_cast<int>(i);
        merged = true;
      }
    }
  }
  std::vector<int> indexOfGroup(boxes.size(), -1);
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (out.of[i] < 0) continue;
    const int g = group[static_cast<std::size_t>(out.of[i])];
    // One index per group, built when its first candidate comes up, so indexes follow candidate
    // order.
    if (indexOfGroup[g] < 0) {
      indexOfGroup[g] = static_cast<int>(out.indexes.size());
      out.indexes.emplace_back(run.image, run.care, boxes[g], run.origin, run.contrast);
    }
    out.of[i] = indexOfGroup[g];
  }
  return out;
}

bool vf_RdglMeasureCandidate(const vx_RdglRunImage& run, const vx_RdglEdgeIndex& edges,
                             const vx_RdglLevel& fine, const vx_RdglPoseSpace& space,
                             bool ignorePolarity, double elasticity,
                             const vxRdglAlignRunParams& params, const vx_RdglCandidate& cand,
                             vx_RdglMatch& match) {
  // Candidates under the tracking floor are rejected without measuring.
  if (cand.score < kRdglTrackScoreFloor * params.acceptThreshold()) return false;
  match.cand = cand;
  const double radius = vf_RdglMatchRadius(fine, elasticity);
  // Only algorithm 2 refines, associating a little farther than the measurement radius.
  if (params.algorithm() == 2)
    vf_RdglRefine(edges, fine, space, ignorePolarity, radius + kRdglRefineExtraReach, run.care,
                  run.origin, match.cand);
  match.measure = vf_RdglMeasure(edges, fine, space, ignorePolarity, radius, run.care, run.origin,
                                 match.cand, params.saveMatchInfo());
  const vx_RdglMeasure& m = match.measure;
  // With clutter, coverage 0.9 and clutter 0.2 score 0.72.
  match.score = params.scoreUsingClutter() ? m.coverage * (1.0 - m.clutter) : m.coverage;
  return match.score >= params.acceptThreshold();
}

// ---- 5. result assembly ----

vxRdglAlignResult vxRdglAlignResultHelper::assemble(const vx_RdglMatch& match,
                                                    const vx_RdglModel& model,
                                                    const vx_RdglPoseSpace& space,
                                                    const vxXform<2>& clientFromPattern,
                                                    const vxXform<2>& clientFromImage,
                                                    const vxPelRect& window) {
  const vx_RdglCandidate& c = match.cand;
  const vx_RdglMeasure& m = match.measure;
  vxRdglAlignResult r;
  const vxXform<2> patternFromClient = clientFromPattern.inverse();
  // The translation puts the model origin at the candidate centre: c − A·origin.
  const vxXform<2> imageFromPattern(space.matrix(c.values),
                                    c.centre - space.matrix(c.values) * model.origin);
  // Composed so the pose maps client pattern coordinates to client image coordinates.
  r.pose_ = clientFromImage * imageFromPattern * patternFromClient;
  r.score_ = static_cast<float>(match.score);
  r.coverage_ = static_cast<float>(m.coverage);
  r.clutter_ = static_cast<float>(m.clutter);
  r.fitError_ = static_cast<float>(m.fitError);
  r.contrast_ = static_cast<float>(m.contrast);
  r.accepted_ = true;
  r.dofValues_ = space.listValues(c.values);
  // listValues gives one value per list entry; the result holds one more, ahead of them.
  r.dofValues_.insert(r.dofValues_.begin(), 0.0);
  const vxRect& reg = model.region;
  // Maps the unit square onto the model region, so the compositions below map that region.
  const vxXform<2> unitToRegion(vxMatrix<2>(reg.width(), 0, 0, reg.height()), reg.ul());
  r.matchRegion_ = affRectFromUnitSq(clientFromImage * imageFromPattern * unitToRegion);
  // Adding 0.5 turns pixel-centred coordinates into pixel edges; floor and ceil widen outward
  // before clipping to the window.
  const vxRect px = affRectFromUnitSq(imageFromPattern * unitToRegion).encloseRect();
  const long x0 = toPixel(std::floor(px.ul().x() + 0.5)),
             y0 = toPixel(std::floor(px.ul().y() + 0.5));
  const long x1 = toPixel(std::ceil(px.lr().x() + 0.5)), y1 = toPixel(std::ceil(px.lr().y() + 0.5));
  r.pixelRect_ = vxPelRect(x0, y0, x1 - x0, y1 - y0).intersect(window);
  for (const vxVector<2>& p : m.matched) r.matched_.push_back(clientFromImage.mapPoint(p));
  for (const vxVector<2>& p : m.missing) r.missing_.push_back(clientFromImage.mapPoint(p));
  return r;
}

// ---- 6. duplicate removal ----

double vf_RdglOverlapFraction(const vxAffineRectangle& a, const vxAffineRectangle& b) {
  auto poly = [](const vxAffineRectangle& r) {
    const auto c = r.corners();
    return vxPolygon(std::vector<vxVector<2>>(c.begin(), c.end()));
  };
  double inter = 0.0;
  // Absolute areas make the sum independent of corner order.
  for (const vxPolygon& piece : vfClipPolygon(poly(a), poly(b))) inter += std::abs(piece.area());
  const double smaller = std::min(a.area(), b.area());
  // Relative to the smaller rectangle, so one wholly inside another gives 1; a zero-area pair
  // gives 0 and is never dropped.
  return smaller > 0.0 ? inter / smaller : 0.0;
}

void vf_RdglRemoveOverlapping(std::vector<vxRdglAlignResult>& results, double xyOverlap,
                              long numToFind) {
  // Keeps at most max(numToFind, 1) results best-first, dropping one whose overlap with a kept
  // result exceeds xyOverlap.
  vfKeepBestDistinct(
      results, [](const vxRdglAlignResult& r) { return r.score(); },
      [&](const vxRdglAlignResult& kept, const vxRdglAlignResult& r) {
        // Each test clips two polygons; many results make this quadratic.
        vxTimeout::check();
        return vf_RdglOverlapFraction(kept.matchRegion(), r.matchRegion()) > xyOverlap;
      },
      static_cast<std::size_t>(std::max(numToFind, 1L)));
}
