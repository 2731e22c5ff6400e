// The template as the correlation engine searches it: its pyramid levels (support, grey levels,
// gradients and the matrices of the least-squares refinement) and the coarse templates turned
// and scaled on the coarse grid of angles and scales.
//
// Frames: template pixel coordinates are those of the template box (pixel (0, 0) at its first
// pixel); a pose at a level maps template point p to q + s·Rot(a)·(p − c), c the template's
// centre at that level, q where the centre lands, a and s the angle (radians, turning +x
// towards +y) and scale in the pixel frames.
#ifndef PLIA_COR_CORTEMPLATE_H
#define PLIA_COR_CORTEMPLATE_H

#include <vector>

#include "cor/corimage.h"
#include "cor/vxpatcor.h"
#include "foundation/vxgeom.h"

// Support pixels [x0, x1) of row `row`; their values start at `offset` in per-pixel arrays.
struct vx_CorSpan {
  int row = 0;
  int x0 = 0;
  int x1 = 0;
  int offset = 0;
};

// The template at one pyramid level.
struct vx_CorLevel {
  int level = 0;  // grain 2^level
  int width = 0;  // template box at this level
  int height = 0;
  double cx = 0.0;  // template centre, this level's pixels
  double cy = 0.0;
  double radius = 0.0;  // largest distance of a support pixel centre from the centre
  std::vector<vx_CorSpan> spans;
  std::vector<float> t;   // grey levels of the support pixels, span by span
  std::vector<float> gx;  // their central-difference gradients
  std::vector<float> gy;
  long count = 0;
  double mean = 0.0;
  double norm = 0.0;  // sqrt Σ (t − mean)²
  bool flat = true;   // standard deviation below 0.25
  // Steepest-descent images of the warp parameters (x, y, angle, scale), with the constant and
  // the centred template projected out: parameter p of pixel k at sd[p·count + k]. And their
  // Gram matrix.
  std::vector<float> sd;
  double hessian[4][4] = {};
};

// Builds a level from grey levels and support weights (0..1): pixels of weight 1 form the
// support; when they are fewer than half of those of weight >= 0.5, the latter do. With `inner`
// the support loses its rim (pixels with a neighbour outside it or off the box), unless that
// would leave fewer than half of its pixels.
vx_CorLevel vfCorMakeLevel(const vx_CorFloatImage& img, const vx_CorFloatImage& weight, int level,
                           double cx, double cy, bool inner);

// A template turned and scaled at the coarse level, placed in its own box: box pixel (i, j)
// lies over run-time coarse pixel (x + i, y + j) when the template's centre is at coarse point
// (x + ox, y + oy).
struct vx_CorCoarseTemplate {
  double angle = 0.0;  // radians, pixel frame
  double scale = 1.0;
  int width = 0;
  int height = 0;
  double ox = 0.0;
  double oy = 0.0;
  std::vector<vx_CorSpan> spans;  // rows of the box
  std::vector<float> t;           // centred and scaled to unit norm over the support
  long count = 0;
  bool flat = true;
};

// Nodes of the coarse grid: angles angle0 + i·angleStep for i0 <= i <= i1 (or, when circular,
// the angleCount nodes that divide the circle), scales scale0 + j·scaleStep for j0 <= j <= j1.
struct vx_CorGrid {
  double angle0 = 0.0;
  double angleStep = 1.0;
  bool circular = false;
  long angleCount = 1;  // nodes of the circle when circular
  long i0 = 0;
  long i1 = 0;
  double scale0 = 1.0;
  double scaleStep = 1.0;
  long j0 = 0;
  long j1 = 0;
};

// A coarse grid and its templates at one pyramid level.
struct vx_CorBank {
  int level = 0;  // grain 2^level
  vx_CorGrid grid;
  std::vector<vx_CorCoarseTemplate> templates;  // every grid node, angle-major (may be empty)

  // The template at grid node (i, j) (i already folded for a circular grid), or null.
  const vx_CorCoarseTemplate* find(long i, long j) const;
};

// What sets the grid: the zones (radians and scale units) and the largest steps allowed.
struct vx_CorGridPlan {
  bool angleAllowed = false;
  double angleNominal = 0.0;
  double angleRange = 0.0;
  double angleStep = 0.1;
  bool scaleAllowed = false;
  double scaleNominal = 1.0;
  double scaleRange = 0.0;
  double scaleStep = 0.05;
};

// The template prepared for searching.
struct vx_CorTemplateModel {
  vx_CorFloatImage image;                  // full-resolution grey levels of the template box
  vx_CorFloatImage support;                // 1 on the support, 0 elsewhere
  vx_CorFloatImage masked;                 // image × support
  int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;  // support's bounding box, inclusive pixel indices
  double cx = 0.0;                         // template centre: the bounding box's centre
  double cy = 0.0;
  double radius = 0.0;
  // Levels 0 (full resolution) up to the coarse level, or up to the pre-screen level when that
  // is coarser.
  std::vector<vx_CorLevel> levels;
  // The same levels without their rim, for refinement: a rim pixel's bilinear sample in the
  // image reads pixels beyond the template, whose content the template does not know.
  std::vector<vx_CorLevel> inner;
  // The grid searched exhaustively, at the coarse level the sampling limit allows.
  vx_CorBank coarse;
  // The pre-screen: a coarser level whose grid's candidates may restrict the coarse grid's search
  // (vfCorPrescreenLevel); its level is 0 when the template has none.
  vx_CorBank prescreen;
  double prescreenSelfScore = 0.0;  // the measure that chose it (vfCorGridSelfScore)

  bool hasPrescreen() const { return prescreen.level > coarse.level; }
};

// The largest pyramid level whose grain is at most `sampleLimit` and at which the support's
// bounding box stays at least kCorCoarseMinPixels pixels wide and high.
constexpr int kCorCoarseMinPixels = 8;
int vfCorCoarseLevel(int boxWidth, int boxHeight, double sampleLimit);

// The coarse grid for a template of the given radius (full-resolution pixels) at the coarse
// level: steps no larger than the plan's, nor than one coarse pixel of travel at the template's
// rim (at the zone's largest scale). A scale zone has no node below kCorLowestScaleFraction of
// its nominal scale.
constexpr double kCorLowestScaleFraction = 0.1;
vx_CorGrid vfCorMakeGrid(const vx_CorGridPlan& plan, double radius, int coarseLevel);

// Prepares the template in steps. vfCorMakeLevels: from `img` (grey levels) and `support` (1 / 0,
// same size) the support box, centre, radius and the levels up to coarseLevel. Then the grid
// (vfCorMakeGrid, into m.coarse.grid). vfCorMakePrescreen: the pre-screen level, its levels and
// grid. vfCorMakeBank: the coarse templates of every node of a grid. vfCorMakeTemplateModel does
// them all (the banks when `withBank`). Each calls vxTimeout::check() at least once a row or a
// coarse template.
vx_CorTemplateModel vfCorMakeLevels(const vx_CorFloatImage& img, const vx_CorFloatImage& support,
                                    int coarseLevel);
void vfCorMakePrescreen(vx_CorTemplateModel& m, const vx_CorGridPlan& plan);
void vfCorMakeBank(const vx_CorTemplateModel& m, vx_CorBank& bank);
vx_CorTemplateModel vfCorMakeTemplateModel(const vx_CorFloatImage& img,
                                           const vx_CorFloatImage& support, int coarseLevel,
                                           const vx_CorGridPlan& plan, bool withBank);

// The pre-screen. A perfect match seen on a grid at `level` lies up to half a grid step and half
// a pixel of that level from the nearest node; vfCorGridSelfScore measures, on the template
// itself, the least score such a match keeps there: the template posed half a pixel off in both
// axes and half a step off in each DOF the grid steps through, against the node's coarse
// template (four such offsets, the least score; pixels the posed template leaves uncovered take
// its mean grey level). A match that reaches the accept threshold a is then seen there with at
// least that score times a. vfCorPrescreenLevel is the coarsest level, coarser than the coarse
// level, at which the template keeps kCorCoarseMinPixels pixels across and that score reaches
// kCorPrescreenSelfScore, the automatic grid threshold's share of the accept threshold: at
// automatic thresholds the pre-screen's grid then sees every match that the coarse grid's
// threshold lets through. 0 when there is none. The pre-screen's grid (vfCorPrescreenGrid) has the
// steps its level needs (vfCorMakeGrid without the plan's steps): the coarse grid that follows it
// keeps the plan's.
constexpr double kCorPrescreenSelfScore = kVxPatCorGridFraction * kVxPatCorAutoNeighbour;
vx_CorGrid vfCorPrescreenGrid(const vx_CorGridPlan& plan, double radius, int level);
double vfCorGridSelfScore(const vx_CorTemplateModel& m, int level, const vx_CorGrid& grid);
int vfCorPrescreenLevel(const vx_CorTemplateModel& m, const vx_CorGridPlan& plan,
                        double* selfScore = nullptr);

// What training a template costs, estimated before anything is built: the coarse templates of
// the grid and the bytes of the pyramid (kCorTrainingBytesPerPixel per pixel of the training
// window, an upper bound of the levels and their working copies), the banks (the coarse grid's
// and the pre-screen's) and the largest coarse template's transient warp. Upper bounds, in floating
// point so that no count overflows.
constexpr double kCorTrainingBytesPerPixel = 160.0;
struct vx_CorTrainingCost {
  double coarseTemplates = 0.0;
  double bytes = 0.0;
};
vx_CorTrainingCost vfCorTrainingCost(const vx_CorGridPlan& plan, int imageW, int imageH, int boxW,
                                     int boxH, int coarseLevel);

// scale·Rot(angle).
vxMatrix<2> vfCorRotScale(double angle, double scale);

// The support's bounding box (its pixel centres, or with `areas` the pixels' whole areas) mapped
// by `a` about the template centre: the enclosing rectangle, relative to where the centre lands.
vxRect vfCorPosedBox(const vx_CorTemplateModel& m, const vxMatrix<2>& a, bool areas);

// The coarse template for a pixel-frame angle (radians) and scale at pyramid level `level`. The
// template is warped at full resolution and reduced to that level; a warp of more than
// kCorWarpBandPixels pixels is made in bands, with vxTimeout::check() between them.
constexpr double kCorWarpBandPixels = 1 << 18;
vx_CorCoarseTemplate vfCorMakeCoarseTemplate(const vx_CorTemplateModel& m, double angle,
                                             double scale, int level);

#endif  // PLIA_COR_CORTEMPLATE_H
