/*
 * Implements the engine's parameter classes, the result set and the model's train and run entry
 * points. Each setter validates its argument and throws BadParams before storing, so a refused
 * value leaves the object unchanged. Training checks its inputs and memory cost, then builds the
 * prepared template into a fresh vx_CorTrained that becomes the model's shared state only once
 * everything has succeeded. A run checks its inputs against training, plans the frames and the
 * search, correlates the valid part of the image, then places the matches and removes duplicates.
 * Both public methods clear state first and run the private work through vfTranslateForeignErrors.
 */
#include "cor/vxpatcor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "cor/corrun.h"
#include "cor/cortrained.h"
#include "diag/vxdiag.h"
#include "foundation/vxcvmat.h"
#include "foundation/vxexceptdef.h"

// Each exception class is tied to its error number from the header's enum.
VX_DEFINE_STRING_EXCEPTION(vx_PatCorDefs::BadParams, vxExceptionWithString, kVxErrPatCorBadParams);
VX_DEFINE_STRING_EXCEPTION(vx_PatCorDefs::NotTrained, vxExceptionWithString,
                           kVxErrPatCorNotTrained);
VX_DEFINE_STRING_EXCEPTION(vx_PatCorDefs::BadRange, vxExceptionWithString, kVxErrPatCorBadRange);

namespace {

using BadParams = vx_PatCorDefs::BadParams;

// Maps DOF code 1 or 2 to array index 0 or 1 (eUniformScale 2 gives 1). Any other code throws
// before an array is indexed.
int dofIndex(long dof) {
  if (dof != vx_PatCorDefs::eAngle && dof != vx_PatCorDefs::eUniformScale)
    throw BadParams("Unknown DOF " + std::to_string(dof) + " (1 angle, 2 uniform scale)");
  return static_cast<int>(dof - 1);
}

// Maps algorithm 1 or 2 to index 0 or 1; any other code throws.
int algorithmIndex(long algorithm) {
  if (algorithm != vx_PatCorDefs::eCoarse && algorithm != vx_PatCorDefs::eFine)
    throw BadParams("Unknown algorithm " + std::to_string(algorithm) + " (1 coarse, 2 fine)");
  return static_cast<int>(algorithm - 1);
}

// Accepts the bit sets 0 to 3, where 0 means translation only; any higher bit is refused.
void checkDofSet(unsigned long dofs) {
  if (dofs > 3) throw BadParams("DOF set must combine 1 (angle) and 2 (uniform scale)");
}

}  // namespace

// ---- parameters ----

vx_PatCorTrainParams::vx_PatCorTrainParams() = default;

// Only 1, 2 or 3 are accepted; 0 would select no algorithm.
void vx_PatCorTrainParams::algorithms(unsigned long a) {
  if (a < 1 || a > 3) throw BadParams("algorithms must be 1 (coarse), 2 (fine) or 3");
  algorithms_ = a;
}

double vx_PatCorTrainParams::zoneNominal(long dof) const { return nominal_[dofIndex(dof)]; }

void vx_PatCorTrainParams::zoneNominal(long dof, double v) {
  const int d = dofIndex(dof);
  if (!std::isfinite(v)) throw BadParams(kVxPatCorNominalNotFinite);
  // Index 1 is the scale. Its nominal must be above 0, and finiteness has already been checked.
  if (d == 1 && !(v > 0.0)) throw BadParams(kVxPatCorNominalScale);
  nominal_[d] = v;
}

void vx_PatCorTrainParams::zoneAllowed(unsigned long dofs) {
  checkDofSet(dofs);
  zoneAllowed_ = dofs;
}

double vx_PatCorTrainParams::zoneMaxRange(long dof) const { return maxRange_[dofIndex(dof)]; }

void vx_PatCorTrainParams::zoneMaxRange(long dof, double r) {
  const int d = dofIndex(dof);
  // The scale range is checked against the scale nominal stored at this moment, so set that
  // nominal first. With nominal 1, r must stay below 1 so that nominal − r stays above 0. The
  // angle range only needs r >= 0.
  if (!std::isfinite(r) || r < 0.0 || (d == 1 && !(r < nominal_[1])))
    throw BadParams(kVxPatCorMaxRangeMessage);
  maxRange_[d] = r;
}

double vx_PatCorTrainParams::step(long dof, long algorithm) const {
  return step_[algorithmIndex(algorithm)][dofIndex(dof)];
}

void vx_PatCorTrainParams::step(long dof, double v, long algorithm) {
  const int a = algorithmIndex(algorithm), d = dofIndex(dof);
  // Finite values above 0 pass; the negated comparison also rejects NaN.
  if (!std::isfinite(v) || !(v > 0.0)) throw BadParams(kVxPatCorStepMessage);
  step_[a][d] = v;
}

// Compares every stored field exactly. The 2 × 2 step array is compared as four contiguous
// doubles.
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
  // The negated range test also rejects NaN.
  if (!(v >= 0.0 && v <= 1.0)) throw BadParams("accept threshold must be in [0, 1]");
  accept_[a] = v;
}

double vx_PatCorRunParams::neighborAcceptThreshold(long algorithm) const {
  return neighbor_[algorithmIndex(algorithm)];
}

void vx_PatCorRunParams::neighborAcceptThreshold(long algorithm, double v) {
  const int a = algorithmIndex(algorithm);
  // Only the upper bound is enforced, because values below −1 select the automatic threshold. NaN
  // and −infinity are refused by isfinite.
  if (!(v <= 1.0) || !std::isfinite(v)) throw BadParams("neighbour accept threshold must be <= 1");
  neighbor_[a] = v;
}

// 0 is allowed; it makes every position that reaches the grid threshold a candidate.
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
  // For the angle, low > high is accepted because it wraps round. For the scale, low must not
  // exceed high.
  if (!std::isfinite(low) || !std::isfinite(high) || (d == 1 && low > high))
    throw BadParams(kVxPatCorZoneRelMessage);
  zoneLow_[d] = low;
  zoneHigh_[d] = high;
}

double vx_PatCorRunParams::zoneOverlap(long dof) const { return zoneOverlap_[dofIndex(dof)]; }

void vx_PatCorRunParams::zoneOverlap(long dof, double v) {
  const int d = dofIndex(dof);
  // The angle overlap must be at least 0 degrees, and the scale overlap a factor of at least 1;
  // NaN fails both.
  if (!(v >= (d == 0 ? 0.0 : 1.0)))
    throw BadParams("zone overlap must be >= 0 degrees for the angle and >= 1 for the scale");
  zoneOverlap_[d] = v;
}

void vx_PatCorRunParams::xyRel(const vxVector<2>& low, const vxVector<2>& high) {
  // The negated form refuses NaN as well as low > high.
  if (!(low.x() <= high.x() && low.y() <= high.y()))
    throw BadParams("xyRel must have low <= high in both coordinates");
  xyLow_ = low;
  xyHigh_ = high;
}

void vx_PatCorRunParams::xyOverlap(double v) {
  if (!(v >= 0.0)) throw BadParams("xyOverlap must be >= 0");
  xyOverlap_ = v;
}

// Built during static initialisation from kVxPatCorMaxOverhang.
const std::string kVxPatCorOverhangMessage =
    "Illegal partial match: it may grow the window by at most " +
    std::to_string(kVxPatCorMaxOverhang) + " pixels on each side";
const char* const kVxPatCorNominalNotFinite = "Illegal range center value: center must be finite";
const char* const kVxPatCorNominalScale = "Illegal range center value: center must be > 0.0";
const char* const kVxPatCorMaxRangeMessage = "Illegal max zone range value(s)";
const char* const kVxPatCorStepMessage = "Illegal step size(s): fine must be > 0.0 and < coarse";
const char* const kVxPatCorZoneRelMessage = "Illegal relative zone value(s)";

// The growths are −x on the left, −y at the top, and x + width − 1 on the right and y + height − 1
// at the bottom. The right and bottom tests are rearranged so x and width are never added. M − x
// is evaluated only after x >= −M holds, so it is at most 2M. Example: (−10, 0, 30, 1) grows 10
// left and 19 right, so it passes.
bool vfPatCorOverhangBounded(const vxPelRect& r) {
  return r.x() >= -kVxPatCorMaxOverhang && r.y() >= -kVxPatCorMaxOverhang &&
         r.width() - 1 <= kVxPatCorMaxOverhang - r.x() &&
         r.height() - 1 <= kVxPatCorMaxOverhang - r.y();
}

// The sign rules are checked before the bound. The default (0, 0, 1, 1) grows no side.
void vx_PatCorRunParams::partialMatch(const vxPelRect& r) {
  if (r.x() > 0 || r.y() > 0 || r.width() < 0 || r.height() < 0)
    throw BadParams("partialMatch must have x, y <= 0 and width, height >= 0");
  if (!vfPatCorOverhangBounded(r)) throw BadParams(kVxPatCorOverhangMessage);
  partialMatch_ = r;
}

void vx_PatCorRunParams::startPose(const vxXform<2>& pose, long mode) {
  // Only modes 0, 1 and 2 (eNoStartPose to eStartPose) are accepted.
  if (mode < vx_PatCorDefs::eNoStartPose || mode > vx_PatCorDefs::eStartPose)
    throw BadParams("start pose mode must be 0, 1 or 2");
  startPose_ = pose;
  startPoseMode_ = mode;
}

const vx_PatCorResult& vx_PatCorResultSet::result(long i) const {
  if (i < 0 || i >= numFound()) throw BadParams("result index out of range");
  return results_[static_cast<std::size_t>(i)];
}

// Empties the list; run() calls this with false first, so a throwing run leaves the set invalid
// and empty.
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

// Copies share trained_, so equal pointers decide without comparing pixels. Otherwise the samples,
// training parameters, pixels, masks and client transforms decide. The grid plan and prepared
// model are derived from these, so they are not compared.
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
  // The negated range test also rejects NaN and infinities. The model untrains because the coarse
  // level depends on the sample factors.
  if (!(x >= 1.0 && x <= 256.0 && y >= 1.0 && y <= 256.0))
    throw BadParams("sample factors must be in [1, 256]");
  sample_[0] = x;
  sample_[1] = y;
  untrain();
}

long vx_PatCorModel<unsigned char>::coarseGrain() const {
  // The grain is 2^level, so coarse level 2 gives 4.
  return trained_ ? 1L << trained_->model.coarse.level : 1L;
}

void vx_PatCorModel<unsigned char>::untrain() { trained_.reset(); }

// If inverse() throws, the assignment never happens and the previous inverse stays.
void vx_PatCorModel<unsigned char>::computeOriginInverse_() { originInverse_ = origin_.inverse(); }

void vx_PatCorModel<unsigned char>::train(const vxPelBuffer_const<unsigned char>& image,
                                          const vxPelBuffer_const<unsigned char>& mask,
                                          const vx_PatCorTrainParams& params, vxDiagObject* diag,
                                          unsigned long flags) {
  // Untrains first, so any failure below leaves the model untrained; trainParams_ keeps its
  // previous value.
  untrain();
  vfTranslateForeignErrors("vx_PatCorModel::train",
                           [&] { train_(image, mask, params, diag, flags); });
}

void vx_PatCorModel<unsigned char>::train_(const vxPelBuffer_const<unsigned char>& image,
                                           const vxPelBuffer_const<unsigned char>& mask,
                                           const vx_PatCorTrainParams& params, vxDiagObject* diag,
                                           unsigned long flags) {
  if (!image.isBound() || image.window().isNull())
    throw BadParams("The training image is unbound or empty");
  if (mask.isBound() && mask.window() != image.window())
    throw BadParams("The training mask's window differs from the image's");
  // The pyramid alone, from the window's size, before the float images are made.
  vx_CorTrainingCost pyramid;
  // The pyramid alone is costed first, from the window's size, before the float images are
  // allocated. At 160 bytes per pixel, a 1000 × 1000 window estimates 1.6e8 bytes.
  pyramid.bytes = kCorTrainingBytesPerPixel * static_cast<double>(image.width()) *
                  static_cast<double>(image.height());
  vfCorCheckTrainingBudget(pyramid);
  vx_CorFloatImage img, support;
  vfCorTemplateImages(image, mask, img, support);
  const vxPelRect box = vfCorSupportBox(support);
  // A zero-width support box means the mask selected no pixel.
  if (box.width() == 0) throw BadParams("The training mask selects no pixel");
  if (box.width() < 4 || box.height() < 4)
    throw BadParams("The template must be at least 4 × 4 pixels");

  auto t = std::make_shared<vx_CorTrained>();
  vx_CorGridPlan& g = t->gridPlan;
  // Converts the degree-based training parameters to radians for the grid plan; the nominal angle
  // is folded first.
  g.angleAllowed = (params.zoneAllowed() & vx_PatCorDefs::eAngle) != 0;
  g.angleNominal = vfCorFoldDegrees(params.zoneNominal(vx_PatCorDefs::eAngle)) * kVxRadPerDeg;
  g.angleRange = params.zoneMaxRange(vx_PatCorDefs::eAngle) * kVxRadPerDeg;
  g.angleStep = params.step(vx_PatCorDefs::eAngle, vx_PatCorDefs::eCoarse) * kVxRadPerDeg;
  g.scaleAllowed = (params.zoneAllowed() & vx_PatCorDefs::eUniformScale) != 0;
  g.scaleNominal = params.zoneNominal(vx_PatCorDefs::eUniformScale);
  g.scaleRange = params.zoneMaxRange(vx_PatCorDefs::eUniformScale);
  g.scaleStep = params.step(vx_PatCorDefs::eUniformScale, vx_PatCorDefs::eCoarse);
  // The smaller sample factor limits the coarse grain on both axes.
  const int level = vfCorCoarseLevel(static_cast<int>(box.width()), static_cast<int>(box.height()),
                                     std::min(sample_[0], sample_[1]));
  // The full cost (grid nodes, pyramid, banks and warp) is checked before copying the inputs or
  // building anything.
  vfCorCheckTrainingBudget(vfCorTrainingCost(g, img.width, img.height,
                                             static_cast<int>(box.width()),
                                             static_cast<int>(box.height()), level));

  // Deep copies of the inputs are kept, for operator== and for runs that must re-prepare the
  // template.
  vfPelCopy(image, t->image);
  if (mask.isBound()) vfPelCopy(mask, t->mask);
  t->clientFromImage = vfCorLinearAtCentre(image);
  t->model = vfCorMakeTemplateModel(img, support, level, g, true);
  // The parameters and trained data are assigned only after the model is built, so an exception
  // above never publishes half-built state.
  trainParams_ = params;
  trained_ = std::move(t);

  // Records only when outputs are requested and a destination exists. The grid counts are i1 − i0
  // + 1, so i0 = −9 and i1 = 9 report 19 angles.
  if (vxDiagObject::shouldRecord(flags, vxDiagObject::eOutputs) &&
      vxDiagObject::getRecordingDestination(diag, flags)) {
    const vx_CorTemplateModel& m = trained_->model;
    vxDiagRecord& rec = diag->newDiagRecord();
    rec.recordAnnotation("Correlation model trained");
    std::ostringstream os;
    os << "template " << image.width() << " x " << image.height() << ", support "
       << m.levels.front().count << " pixels, coarse grain " << (1 << m.coarse.level) << ", grid "
       << (m.coarse.grid.i1 - m.coarse.grid.i0 + 1) << " angle(s) of "
       << m.coarse.grid.angleStep / kVxRadPerDeg << " deg x "
       << (m.coarse.grid.j1 - m.coarse.grid.j0 + 1) << " scale(s) of " << m.coarse.grid.scaleStep;
    if (m.hasPrescreen())
      os << ", pre-screen at grain " << (1 << m.prescreen.level) << " (grid self-score "
         << m.prescreenSelfScore << ")";
    os << (m.levels.front().flat ? "; the template is flat and cannot be found" : "");
    rec.text(os.str(), "Training");
    rec.image(image);
  }
}

void vx_PatCorModel<unsigned char>::run(const vxPelBuffer_const<unsigned char>& image,
                                        const vx_PatCorRunParams& params,
                                        vx_PatCorResultSet& results, vxDiagObject* diag,
                                        unsigned long flags) const {
  // Results are marked invalid before the work, so a throw leaves them invalid and empty.
  results.reset(false);
  vfTranslateForeignErrors("vx_PatCorModel::run",
                           [&] { run_(image, nullptr, params, results, diag, flags); });
}

void vx_PatCorModel<unsigned char>::run(const vxPelBuffer_const<unsigned char>& image,
                                        const vxPelBuffer_const<unsigned char>& mask,
                                        const vx_PatCorRunParams& params,
                                        vx_PatCorResultSet& results, vxDiagObject* diag,
                                        unsigned long flags) const {
  results.reset(false);
  vfTranslateForeignErrors("vx_PatCorModel::run",
                           [&] { run_(image, &mask, params, results, diag, flags); });
}

void vx_PatCorModel<unsigned char>::run_(const vxPelBuffer_const<unsigned char>& image,
                                         const vxPelBuffer_const<unsigned char>* mask,
                                         const vx_PatCorRunParams& params,
                                         vx_PatCorResultSet& results, vxDiagObject* diag,
                                         unsigned long flags) const {
  results.reset(false);
  // Checks the model is trained, the image is bound and any mask is bound with the image's window,
  // before anything is planned.
  if (!trained_) throw vx_PatCorDefs::NotTrained("The correlation model is not trained");
  if (!image.isBound()) throw BadParams("The run-time image is unbound");
  if (mask && (!mask->isBound() || mask->window() != image.window()))
    throw BadParams("The run-time mask must be bound with the image's window");
  vfCorCheckRunAgainstTraining(trainParams_, params);
  // Bit 2 of the trained algorithms selects the fine refinement, so algorithms 3 runs as 2.
  const int algorithm = (trainParams_.algorithms() & vx_PatCorDefs::eFine) ? 2 : 1;
  // diag becomes the recording destination, or null when nothing records.
  diag = vxDiagObject::getRecordingDestination(diag, flags);

  // The frames may supply a template re-prepared for the run's shape; model refers to whichever
  // one applies.
  const vx_CorRunFrames frames = vfCorRunFrames(*trained_, origin_, image, params);
  const vx_CorTemplateModel& model = frames.model(*trained_);
  const vx_CorSearchPlan plan = vfCorPlanSearch(trainParams_, params, frames, model, algorithm);
  std::vector<unsigned char> validity;
  const vx_CorView view = vfCorValidityView(image, mask, validity);
  std::vector<std::string> log;
  const bool logging = vxDiagObject::shouldRecord(flags, vxDiagObject::eIntermediate);
  // The search runs only when the validity view has pixels. Otherwise no matches are found, yet
  // the run still completes with a valid, empty result set.
  const std::vector<vx_CorMatch> matches =
      view.px ? vfCorSearch(model, view, plan, logging ? &log : nullptr)
              : std::vector<vx_CorMatch>();
  std::vector<vx_CorPlaced> placed =
      vfCorPlaceMatches(matches, frames, *trained_, trainParams_, params, plan);
  // Duplicates are removed before the set is marked valid and filled in the placed order.
  vfCorRemoveDuplicates(placed, params);
  results.reset(true);
  for (const vx_CorPlaced& p : placed) results.add(p.r);
  vfCorRecordRun(diag, flags, log, results);
}
