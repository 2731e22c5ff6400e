// The stages of one correlation run (vx_PatCorModel::run) around the search in pixel frames:
//   vfCorCheckRunAgainstTraining  the run's zones against the trained ones;
//   vfCorRunFrames                the frames from template pixels to run-time pixels (k, its
//                                 similarity part and the rest e, the template warped by e);
//   vfCorPlanSearch               the search plan: ranges, translation window, partial-match
//                                 growth, thresholds, caps and tolerances;
//   vfCorValidityView             the run-time window with the validity of its mask;
//   vfCorSearch (corsearch.h)     the search;
//   vfCorPlaceMatches             the matches as poses in client frames with DOF values;
//   vfCorRemoveDuplicates         best first, duplicates dropped, at most numToFind;
//   vfCorRecordRun                the diagnostics.
// And the training's: vfCorTemplateImages (grey levels and support) and vfCorCheckTrainingBudget.
#ifndef PLIA_COR_CORRUN_H
#define PLIA_COR_CORRUN_H

#include <string>
#include <vector>

#include "cor/corsearch.h"
#include "cor/cortrained.h"
#include "cor/vxpatcor.h"

class vxDiagObject;

// e counts as the identity, and the trained template serves the run, when its entries differ
// from the identity's by less than kCorSimilarityTolerance.
constexpr double kCorSimilarityTolerance = 1e-9;
// Translation windows are cut to ±kCorFarTranslation client units, beyond any image.
constexpr double kCorFarTranslation = 1e15;
// Slack of the zone tests against the trained zones (degrees or scale units).
constexpr double kCorZoneCheckSlack = 1e-9;

// An angle in degrees, or for |a| > 360 its remainder by 360 (exact): the same direction without
// a magnitude that would put grid indices out of range. Zone nominals and low ends are taken so.
double vfCorFoldDegrees(double a);

// The bounding box of the support's pixels (value not 0), in pixels of `support`; empty (width
// 0) when there are none.
vxPelRect vfCorSupportBox(const vx_CorFloatImage& support);

// Throws BadParams, naming the parameters to change, when the cost exceeds
// kVxPatCorMaxCoarseTemplates or kVxPatCorMaxTrainingBytes.
void vfCorCheckTrainingBudget(const vx_CorTrainingCost& cost);

// The linear form of an image's client transform at the centre of its window.
vxXform<2> vfCorLinearAtCentre(const vxPelBuffer_const<unsigned char>& img);

// The template's grey levels and support (the mask pixels that vfMaskCares accepts, or every
// pixel) as float images of the window's size.
void vfCorTemplateImages(const vxPelBuffer_const<unsigned char>& image,
                         const vxPelBuffer_const<unsigned char>& mask, vx_CorFloatImage& img,
                         vx_CorFloatImage& support);

// Throws vx_PatCorDefs::BadRange when the run enables a DOF that training did not allow or asks
// for a zone beyond the trained one, BadParams when the scale zone reaches 0.
void vfCorCheckRunAgainstTraining(const vx_PatCorTrainParams& tp, const vx_PatCorRunParams& params);

// The frames of a run: template pixels -> client of training -> model (origin) -> client of the
// run (the searched pose) -> pixels of the run. k, the linear part from template pixels to run
// pixels, is sK·Rot(thetaK)·e; the search runs with the trained template when e is the identity
// (eUsed the identity), otherwise with the template warped by e.
struct vx_CorRunFrames {
  vxXform<2> runClient;   // run pixels -> run client (linearised)
  vxXform<2> runPixel;    // its inverse
  vxXform<2> start;       // the start pose in use (identity for eNoStartPose)
  vxXform<2> origin;      // model -> training client
  vxXform<2> originInv;   // its inverse
  vxXform<2> trainPixel;  // training client -> training pixels
  double sK = 1.0;
  double thetaK = 0.0;
  vxMatrix<2> eUsed;
  bool warped = false;
  vx_CorTemplateModel warpedModel;  // the template warped by e, when `warped`
  vxVector<2> delta;                // template centre offset in the working template
  vxVector<2> tc;                   // the trained template's centre (its pixels)
  vxVector<2> trainOrigin;          // the training window's first pixel
  vxVector<2> runOrigin;            // the run window's first pixel

  const vx_CorTemplateModel& model(const vx_CorTrained& t) const {
    return warped ? warpedModel : t.model;
  }
};
// Throws BadParams when the start pose and client transforms are singular or not finite.
vx_CorRunFrames vfCorRunFrames(const vx_CorTrained& t, const vxXform<2>& origin,
                               const vxPelBuffer_const<unsigned char>& image,
                               const vx_PatCorRunParams& params);

// The search plan of a run of `algorithm` (1 or 2) in the frames `f`.
vx_CorSearchPlan vfCorPlanSearch(const vx_PatCorTrainParams& tp, const vx_PatCorRunParams& params,
                                 const vx_CorRunFrames& f, const vx_CorTemplateModel& model,
                                 int algorithm);

// A view of the image's window; with a mask, its validity (mask value not 0) in `validity`,
// which must outlive the view. An empty window gives a view without pixels.
vx_CorView vfCorValidityView(const vxPelBuffer_const<unsigned char>& image,
                             const vxPelBuffer_const<unsigned char>* mask,
                             std::vector<unsigned char>& validity);

// A match placed in the client frames, with the centre and size of the posed template's
// enclosing box (run client units) for the duplicate test.
struct vx_CorPlaced {
  vx_PatCorResult r;
  vxVector<2> centre;
  double w = 0.0;
  double h = 0.0;
};
std::vector<vx_CorPlaced> vfCorPlaceMatches(const std::vector<vx_CorMatch>& matches,
                                            const vx_CorRunFrames& f, const vx_CorTrained& t,
                                            const vx_PatCorTrainParams& tp,
                                            const vx_PatCorRunParams& params,
                                            const vx_CorSearchPlan& plan);

// Best first; a result that overlaps a better one in position (xyOverlap) and is not distinct
// from it in angle and scale (zoneOverlap) is dropped; at most numToFind are kept.
void vfCorRemoveDuplicates(std::vector<vx_CorPlaced>& placed, const vx_PatCorRunParams& params);

// Records the candidates per level (`log`, when intermediate steps are wanted) and the results.
void vfCorRecordRun(vxDiagObject* diag, unsigned long flags, const std::vector<std::string>& log,
                    const vx_PatCorResultSet& results);

#endif  // PLIA_COR_CORRUN_H
