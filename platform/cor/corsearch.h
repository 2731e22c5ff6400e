// One correlation search, in pixel frames, as a chain of stages that can each be read, tested and
// timed alone:
//   vfCorUsableOverhang        the partial-match growth cut to what a posed template can use;
//   vfCorScalesThatFit         the scales a posed template can have and still meet the window;
//   vfCorGridNodes             the nodes of the coarse angle/scale grid the search visits;
//   vfCorReachableWindow       the positions allowed per node and the part of the window the
//                              search can reach (the pyramid is built over that crop only);
//   vfCorPrescreen             with a template that has a pre-screen level: its grid searched
//                              exhaustively, its candidates tracked down to the level above the
//                              coarse one;
//   vfCorCoarseScan            exhaustive correlation of every node's coarse template, peaks; or
//   vfCorCoarseScanNear        the same peaks, computed only near the pre-screen's candidates;
//   vfCorSuppressNodePeaks     one candidate per match seen from neighbouring grid nodes;
//   vfCorRefineAtLevel         least-squares refinement of the candidates at one pyramid level;
//   vfCorPruneAtLevel          duplicates, the per-level cap and relative pruning;
//   vfCorMeasure               the score at full resolution and the range checks.
// vfCorSearch runs them in that order.
#ifndef PLIA_COR_CORSEARCH_H
#define PLIA_COR_CORSEARCH_H

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "cor/corimage.h"
#include "cor/corscore.h"
#include "cor/cortemplate.h"
#include "cor/vxpatcor.h"
#include "foundation/vxvector.h"

// What one search looks for. Angles (radians) and scales are those of the pixel frames: a pose
// maps template pixel p to q + scale·Rot(angle)·(p − centre), q in the window's pixels (pixel
// (0, 0) of the window at (0, 0)).
struct vx_CorSearchPlan {
  // An enabled DOF ranges over [lo, hi] (angleFull: the whole circle); a disabled one stays at lo.
  bool angleEnabled = false;
  bool angleFull = false;
  double angleLo = 0.0;
  double angleHi = 0.0;
  bool scaleEnabled = false;
  double scaleLo = 1.0;
  double scaleHi = 1.0;
  // When bounded, q = base + scale·Rot(angle)·arm + M·d must hold for some d in [dlo, dhi]
  // (M = [m00 m01; m10 m11]).
  bool bounded = false;
  vxVector<2> base;
  vxVector<2> arm;
  double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0;
  vxVector<2> dlo;
  vxVector<2> dhi;
  // d in the ellipse inscribed in [dlo, dhi] rather than in the box.
  bool elliptical = false;
  // How far template pixel centres may fall outside the window (pixels; left, top, right,
  // bottom). All zero: every centre must lie in the window's pixel area.
  long grow[4] = {0, 0, 0, 0};
  bool partial = false;

  double accept = 0.5;     // least final score
  double neighbour = 0.3;  // least score on the sub-sampled levels
  // Also drop, on each sub-sampled level, candidates scoring kVxPatCorRelativeMargin below the
  // numToFind-th best.
  bool relativePruning = false;
  long rx = 2;  // peak neighbourhood of the coarse grid, coarse pixels
  long ry = 2;
  long numToFind = 1;
  int stopLevel = 0;             // refine down to this level (0 full resolution, 1 for algorithm 1)
  double angleTolerance = 1e-4;  // precision of the full-resolution refinement
  double scaleTolerance = 1e-4;
  // How far beyond the ends of the ranges a refined pose may lie and still count as in them:
  // pixels of travel of the posed template's rim (whose distance from the template centre,
  // template pixels, is `radius`; 0 leaves angle and scale without tolerance) or of its centre.
  double endTolerance = kVxPatCorEndTolerance;
  double radius = 0.0;
  // Restrict the coarse grid's search to where the pre-screen's candidates lead, when the
  // template has a pre-screen level whose grid sees a match at the accept threshold above the
  // grid threshold (vfCorUsePrescreen); false searches the coarse grid exhaustively.
  bool prescreen = true;
};

// A match: score and pose at full resolution.
struct vx_CorMatch {
  double score = 0.0;
  vx_CorPose pose;
};

// `window` is the run-time image's window at full resolution (with validity when masked); the
// pyramid is built over the part the search can reach. Returns the matches whose score reaches
// the accept threshold and whose pose lies in the searched ranges, best first; candidates that
// converged to the same pose appear once. Lines describing each stage are appended to `log`
// when it is not null. Calls vxTimeout::check() between steps.
std::vector<vx_CorMatch> vfCorSearch(const vx_CorTemplateModel& m, const vx_CorView& window,
                                     const vx_CorSearchPlan& plan, std::vector<std::string>* log);

// ---- the stages ----

// Tuning of the tracking down the pyramid. Sub-sampled levels refine with at most
// kCorLevelIterations iterations to kCorLevelTolerance level pixels; full resolution with at most
// kCorFullIterations to kVxPatCorFullTolerance pixel and the plan's angle and scale tolerances. A
// candidate is lost when its centre travels more than kCorMaxTravel level pixels. On a
// sub-sampled level a candidate is dropped when it lies further than kCorLevelRangeSlack level
// pixels (and a grid step) outside the searched ranges; two candidates are the same pose when
// their poses differ by less than kCorSamePoseTravel level pixels of travel at the template's rim.
constexpr int kCorLevelIterations = 8;
constexpr double kCorLevelTolerance = 0.02;
constexpr int kCorFullIterations = 20;
constexpr double kCorMaxTravel = 3.0;
constexpr double kCorLevelRangeSlack = 2.0;
constexpr double kCorSamePoseTravel = 0.5;
// The crop the pyramid is built over extends kCorCropMarginGrains coarse pixels plus
// kCorCropMarginPixels pixels beyond the positions the nodes allow: room for the refinement's
// travel.
constexpr double kCorCropMarginGrains = 3.0;
constexpr double kCorCropMarginPixels = 4.0;

// A candidate: score and full-resolution pose, with the grid node it came from and the score it
// had there.
struct vx_CorCandidate {
  double score = 0.0;
  vx_CorPose pose;  // full-resolution window pixels
  long i = 0;       // grid indices, for telling neighbouring nodes
  long j = 0;
  double coarseScore = 0.0;
};

// Grid values of one DOF: an enabled range gives every node within half a step of it, a
// disabled DOF its fixed value (a node when it falls on one). The trained grid may be
// subdivided `sub` times when the run needs a finer one; every sub-th node is a trained one.
struct vx_CorAxis {
  std::vector<double> values;
  std::vector<long> index;  // trained grid index (folded on a circular grid); valid when onGrid
  std::vector<bool> onGrid;
  std::vector<long> cell;  // index on the grid used (folded), for telling neighbours
  long cells = 1;          // nodes of that grid around the circle
};
vx_CorAxis vfCorAxisNodes(bool enabled, bool full, double lo, double hi, double origin, double step,
                          long sub, bool circular, long count);

// One node of the grid the search visits, with its coarse template.
struct vx_CorNode {
  double angle = 0.0;
  double scale = 1.0;
  long i = 0;  // grid cells, for telling neighbouring nodes
  long j = 0;
  const vx_CorCoarseTemplate* t = nullptr;
};

// The nodes, and the coarse templates made for nodes off the trained grid (owned here; moving
// the set keeps the nodes' pointers valid).
struct vx_CorNodeSet {
  std::vector<vx_CorNode> nodes;
  std::deque<vx_CorCoarseTemplate> made;
  int level = 0;           // the pyramid level of the templates
  bool circular = false;   // the angle cells wrap round
  long angleCells = 1;     // angle cells around the circle
  double angleStep = 0.0;  // spacing of the nodes (radians, scale units)
  double scaleStep = 0.0;
};

// Level k of a pyramid whose level 0 starts at `origin` of the window, and the window.
double vfCorLevelFromFull(int k, double v, double origin);
double vfCorFullFromLevel(int k, double v, double origin);

// Extent of the posed support's pixel centres about the template centre: x0, x1, y0, y1.
std::array<double, 4> vfCorPosedExtent(const vx_CorTemplateModel& m, double angle, double scale);

// The box of centre positions q allowed for a pose's angle and scale (x0, x1, y0, y1) in a
// window of w × h pixels; false when it is empty.
bool vfCorPositionBox(const vx_CorSearchPlan& plan, const std::array<double, 4>& extent,
                      double angle, double scale, int w, int h, std::array<double, 4>& box);

// Whether a full-resolution pose lies in the searched ranges, widened by the slacks (radians,
// scale units, pixels) and by the plan's end tolerances; the ends are inclusive.
bool vfCorInRanges(const vx_CorSearchPlan& plan, const vx_CorPose& p, double angleSlack = 0.0,
                   double scaleSlack = 0.0, double posSlack = 0.0);

// The plan with its partial-match growth cut to what a posed template can use: twice its radius
// at the plan's largest scale (at most the window's diagonal), and a pixel or two. Growing the
// window further changes no result, only the work.
vx_CorSearchPlan vfCorUsableOverhang(const vx_CorTemplateModel& m, const vx_CorView& window,
                                     const vx_CorSearchPlan& plan);

// A node whose posed template's radius is below kCorMinPosedRadius pixels samples fewer pixels
// than it has: it is not searched.
constexpr double kCorMinPosedRadius = 0.5;

// The largest scale worth searching: a template posed larger than the window's diagonal and its
// allowed overhang cannot match anywhere. False when no scale of the plan's zone is below it.
bool vfCorScalesThatFit(const vx_CorTemplateModel& m, const vx_CorView& window,
                        const vx_CorSearchPlan& plan, double& scaleHi);

// The nodes of `bank`'s grid (the model's coarse or pre-screen bank) the search visits for
// scales up to scaleHi. The trained steps hold up to the zone's largest scale; a run at larger
// pixel scales (a start pose or client frames that scale) subdivides them.
vx_CorNodeSet vfCorGridNodes(const vx_CorTemplateModel& m, const vx_CorBank& bank,
                             const vx_CorSearchPlan& plan, double scaleHi);

// Per node, the allowed centre positions (`boxes`, `live` when not empty), and the part of the
// window [x0, x1) × [y0, y1) that the search can reach, its corners on the coarse grain.
struct vx_CorReach {
  std::vector<std::array<double, 4>> boxes;
  std::vector<bool> live;
  long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// False when no node can be placed or the reachable part is empty.
bool vfCorReachableWindow(const vx_CorTemplateModel& m, const vx_CorNodeSet& nodes,
                          const vx_CorSearchPlan& plan, const vx_CorView& window,
                          vx_CorReach& reach);

// The reachable part of the window (sharing its pixels).
vx_CorView vfCorCrop(const vx_CorView& window, const vx_CorReach& reach);

// Correlates every live node's coarse template over the level `top` of the crop's pyramid and
// returns the peaks (within the plan's rx, ry) that reach kVxPatCorGridFraction of the neighbour
// threshold, as full-resolution window poses, node by node and in row order. Calls
// vxTimeout::check() per node.
std::vector<vx_CorCandidate> vfCorCoarseScan(const vx_CorNodeSet& nodes, const vx_CorReach& reach,
                                             const vx_CorView& coarseLevel, int top,
                                             const vx_CorSearchPlan& plan);

// Whether the search restricts the coarse grid with the pre-screen: the plan asks for it, the
// template has a pre-screen level, and a match at the accept threshold keeps there (its grid
// self-score times the accept threshold) at least the grid threshold, kVxPatCorGridFraction of
// the neighbour threshold.
bool vfCorUsePrescreen(const vx_CorTemplateModel& m, const vx_CorSearchPlan& plan);

// The pre-screen: the pre-screen bank's grid searched exhaustively (vfCorCoarseScan) on level
// m.prescreen.level of `pyr`, its peaks suppressed and capped as the coarse grid's are, then
// refined and pruned on each level down to the one above the coarse level. `window` is the
// search's, `reach` the coarse grid's (its crop is the pyramid's). Returns false, without
// candidates, when the pyramid has no pre-screen level (a crop too small for it). Lines for `log`
// as vfCorSearch's.
bool vfCorPrescreen(const vx_CorTemplateModel& m, const vx_CorView& window,
                    const vx_CorReach& reach, const vx_CorPyramid& pyr,
                    const vx_CorSearchPlan& plan, double scaleHi,
                    std::vector<vx_CorCandidate>& tracked, std::vector<std::string>* log);

// What vfCorCoarseScan returns, restricted to nodes within kCorNearCells node spacings in angle
// and scale of a pose in `near`, and to positions within kCorNearPixels pixels of level `top` of
// its position: the same peaks with the same scores, in the same order. Only those parts of each
// node's score map are computed, with the neighbourhoods that decide whether they are peaks.
constexpr double kCorNearCells = 1.5;
constexpr double kCorNearPixels = 2.0;
std::vector<vx_CorCandidate> vfCorCoarseScanNear(const vx_CorNodeSet& nodes,
                                                 const vx_CorReach& reach,
                                                 const vx_CorView& coarseLevel, int top,
                                                 const vx_CorSearchPlan& plan,
                                                 const std::vector<vx_CorCandidate>& near);

// Keeps the best candidates, best first, dropping one that lies within a coarse pixel (`grain`
// full-resolution pixels) of a better one found at a neighbouring grid node; at most `cap`.
void vfCorSuppressNodePeaks(std::vector<vx_CorCandidate>& c, const vx_CorNodeSet& nodes,
                            double grain, std::size_t cap);

// The coarse-grid and per-level candidate caps of vxpatcor.h for numToFind, saturating.
std::size_t vfCorCoarseCap(long numToFind);
std::size_t vfCorLevelCap(long numToFind);

// Refines every candidate at level k: on `view` (the crop's pyramid level, whose pixel (0, 0)
// lies at (originX, originY) of the window; level 0 is the window itself, origin (0, 0)).
// Keeps those that stay found, score at least the neighbour threshold on sub-sampled levels and
// stay near the searched ranges. Calls vxTimeout::check() per candidate.
std::vector<vx_CorCandidate> vfCorRefineAtLevel(const vx_CorTemplateModel& m, int k,
                                                const vx_CorView& view, double originX,
                                                double originY,
                                                const std::vector<vx_CorCandidate>& cands,
                                                const vx_CorSearchPlan& plan);

// After refinement at level k: best first, one candidate per pose; on sub-sampled levels at most
// vfCorLevelCap and, with relative pruning, none more than kVxPatCorRelativeMargin below the
// numToFind-th best. Of candidates that reached the same pose, the one that started from the best
// coarse-grid score (coarseScore) stays, so that the pose followed does not depend on which
// weaker starts the coarse grid produced for the same match.
void vfCorPruneAtLevel(std::vector<vx_CorCandidate>& c, const vx_CorTemplateModel& m, int k,
                       const vx_CorSearchPlan& plan);

// The matches among the candidates: scored at full resolution, inside the window (or its
// partial-match growth), at least the accept threshold and in the searched ranges; best first.
std::vector<vx_CorMatch> vfCorMeasure(const vx_CorTemplateModel& m, const vx_CorView& window,
                                      const std::vector<vx_CorCandidate>& cands,
                                      const vx_CorSearchPlan& plan);

#endif  // PLIA_COR_CORSEARCH_H
