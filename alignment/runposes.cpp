// What the pattern's two run strategies share: the run's trace, the match-region overlap test,
// the trained view's instance lookups, the effective sub-model run parameters, the branches of
// the result tree and the poses they imply, the predicted sub-model poses and the search windows.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignshared.h"
#include "models/modelxform.h"
#include "patternsteps.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using Defs = vxPliaAlignDefs;
using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;

// Infinite translation uncertainty: vf_WindowedRunParams sets it so that, once the image is cut to
// the search window, the window alone bounds where the tool looks.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// One mask bit per DOF. Each bit is tested against the zoneEnable() masks and is also cast to the
// DOF enumerator, so a bit's value doubles as the DOF's enum value.
constexpr unsigned long kDofBits[] = {1, 2, 4, 8};

const char kIncompatibleModes[] = "Sub-model and arrangement DOF modes are incompatible.";

// Adds the pattern's zone of every DOF it enables to the sub-model parameters `p` (see
// vf_EffectiveRunParams). `low` and `high` read the pattern's relative zone of a DOF, `setZone`
// and `lowOf` / `highOf` write and read `p`'s.
template <class P, class Low, class High, class SetZone, class LowOf, class HighOf>
void addPatternZones(P& p, unsigned long patternEnabled, Low low, High high, SetZone setZone,
                     LowOf lowOf, HighOf highOf) {
  // Every DOF the pattern leaves disabled keeps p's own zone and enable bit unchanged.
  for (unsigned long d : kDofBits) {
    if ((patternEnabled & d) == 0) continue;
    // The sub-model has no zone of its own for d, so the pattern's relative zone becomes its zone
    // and d is enabled. Example: a pattern zone of [-0.1, 0.2] on a disabled DOF gives p [-0.1,
    // 0.2].
    if ((p.zoneEnable() & d) == 0) {
      setZone(d, low(d), high(d));
      p.zoneEnable(p.zoneEnable() | d);
    } else {
      // Both sides enable d, so the bounds add. Example: p's [-0.05, 0.05] plus the pattern's
      // [-0.1, 0.2] gives [-0.15, 0.25].
      setZone(d, lowOf(d) + low(d), highOf(d) + high(d));
    }
  }
}

// Used for both correlation and geometric parameters, since both have standard zones; the
// pattern's and the sub-model's StandardDOF enums are reached through the same bit values.
template <class P>
void addStandardZones(P& p, const vxPliaAlignRunParams& params) {
  using SD = vxPliaSubModelParamsDefs::StandardDOF;
  using AD = Defs::StandardDOF;
  // The lambdas only translate the bit into each side's enum, so addPatternZones stays free of the
  // parameter types.
  addPatternZones(
      p, params.zoneEnable(),
      [&](unsigned long d) { return params.zoneLowRelStandard(static_cast<AD>(d)); },
      [&](unsigned long d) { return params.zoneHighRelStandard(static_cast<AD>(d)); },
      [&](unsigned long d, double lo, double hi) { p.zoneRelStandard(static_cast<SD>(d), lo, hi); },
      [&](unsigned long d) { return p.zoneLowRelStandard(static_cast<SD>(d)); },
      [&](unsigned long d) { return p.zoneHighRelStandard(static_cast<SD>(d)); });
}

// Only geometric (Rdgl) parameters have advanced DOFs; vf_EffectiveRunParams reaches this only in
// advanced mode.
void addAdvancedZones(vxPliaSubModelRdglRunParams& p, const vxPliaAlignRunParams& params) {
  using SD = vxPliaSubModelParamsDefs::AdvancedDOF;
  using AD = Defs::AdvancedDOF;
  addPatternZones(
      p, params.zoneEnable(),
      [&](unsigned long d) { return params.zoneLowRelAdvanced(static_cast<AD>(d)); },
      [&](unsigned long d) { return params.zoneHighRelAdvanced(static_cast<AD>(d)); },
      [&](unsigned long d, double lo, double hi) { p.zoneRelAdvanced(static_cast<SD>(d), lo, hi); },
      [&](unsigned long d) { return p.zoneLowRelAdvanced(static_cast<SD>(d)); },
      [&](unsigned long d) { return p.zoneHighRelAdvanced(static_cast<SD>(d)); });
}

// Sets the translation uncertainty of correlation or geometric run parameters.
void setUncertainty(vxPliaSubModelRunParams& p, double x, double y) {
  // Parameters of neither type are left as they are; the two casts cannot both succeed, as
  // vf_EffectiveRunParams refuses such objects.
  if (auto* c = dynamic_cast<vxPliaSubModelCorRunParams*>(&p)) c->xyUncertainty(x, y);
  if (auto* r = dynamic_cast<vxPliaSubModelRdglRunParams*>(&p)) r->xyUncertainty(x, y);
}

// The pose of an instance's sub-model as one assignment places it, and where: the arrangement
// pose its candidate implies (candidate pose ∘ position⁻¹ ∘ origin) and the instance's nominal
// centre in the arrangement's origin frame.
struct ImpliedPose {
  // Linear approximation of the implied arrangement pose, taken at the anchor.
  vx2XformLinear pose;
  vxVector<2> anchor;
};

// Throws vxBadPointer when the instance's position or the arrangement's origin is null.
ImpliedPose impliedPose(const vxPliaArrangement& a, long instance, const vxPliaSubModelResult& r) {
  const vx_PliaInstance i = vf_Instance(a, instance);
  const vxPliaSubModel& s = i.subModel;
  const vxPtrHandle_const<vx2XformBase>& position = i.position;
  const vxPtrHandle_const<vx2XformBase> origin = a.origin();
  if (!position || !origin) throw vxBadPointer("vxPliaAlignPattern: a null arrangement pose");
  const vxVector<2> centre = vxPliaSubModelHelper::centerPt(s);
  // Sub-model centre → through the instance position → back through the origin's inverse, so that
  // all anchors of one branch lie in the same origin frame.
  const vxVector<2> anchor = origin->inverseBase()->mapPoint(position->mapPoint(centre));
  // The candidate pose undone by the instance's position and redone by the origin: the arrangement
  // pose that would put this sub-model exactly where the candidate was found.
  const vxPtrHandle<vx2XformBase> implied =
      *r.pose().composeBase(*position->inverseBase()) * *origin;
  return {implied->linearXform(anchor), anchor};
}

}  // namespace

// Copies only the candidate handles, so the trace shares the result objects with the run; the time
// is taken now, after the search returned.
void vx_PliaRunTrace::addSearch(long instance, int level, const vxPelRect& window,
                                const vx_SubModelResultSet& found,
                                std::chrono::steady_clock::time_point since) {
  Search s;
  s.instance = instance;
  s.level = level;
  s.window = window;
  s.candidates = found.results();
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  searches.push_back(std::move(s));
}

// Sum of the recorded search times; 0 when nothing was recorded.
double vx_PliaRunTrace::searchSeconds() const {
  double sum = 0.0;
  for (const Search& s : searches) sum += s.seconds;
  return sum;
}

bool vfMatchRegionsOverlap(const vxAffineRectangle& a, const vxAffineRectangle& b) {
  // The affine rectangle's four corners taken as a polygon in their stored order.
  const auto polygon = [](const vxAffineRectangle& r) {
    const auto c = r.corners();
    return vxPolygon({c[0], c[1], c[2], c[3]});
  };
  const vxPolygon pa = polygon(a), pb = polygon(b);
  // Absolute values, because the sign of a polygon area follows its corner orientation.
  const double areaA = std::abs(pa.area()), areaB = std::abs(pb.area());
  const double smaller = areaB < areaA ? areaB : areaA;
  // Written as a negation so that a NaN area also counts as no overlap.
  if (!(smaller > 0.0)) return false;
  // Cheap rejection: regions whose bounding boxes do not overlap in both width and height cannot
  // share area.
  const vxRect box = pa.boundingBox() & pb.boundingBox();
  if (box.isEmpty() || box.width() <= 0.0 || box.height() <= 0.0) return false;
  double intersection = 0.0;
  // b clipped to a may come back as several pieces; their areas are summed. Example: two 10×10
  // squares offset by 5 in x give 50 against a smaller area of 100, so they overlap when 50 >
  // kVxPliaMatchOverlapRatio × 100.
  for (const vxPolygon& piece : vfClipPolygon(pb, pa)) intersection += std::abs(piece.area());
  return intersection > kVxPliaMatchOverlapRatio * smaller;
}

// ---- the trained view ----

bool vx_PliaTrainedView::trained() const { return p_.trained_; }

const vxPliaSubModel& vx_PliaTrainedView::subModel(long i) const {
  // Instance i is looked up through vf_Instance on the pattern's arrangement.
  return vf_Instance(p_.arrangement_, i).subModel;
}

const vx2XformBase& vx_PliaTrainedView::position(long i) const {
  // The null check and the message are left to vf_DerefXform with the label "instance position".
  return vf_DerefXform(vf_Instance(p_.arrangement_, i).position, "instance position");
}

const vx_SubModelTool& vx_PliaTrainedView::tool(long i) const {
  // Runs vf_Instance's lookup of i before i indexes instanceTools_; the entry found there selects
  // the tool in tools_, so instances can share one tool.
  subModel(i);
  return p_.tools_[static_cast<std::size_t>(p_.instanceTools_[static_cast<std::size_t>(i)])];
}

const vxPliaSubModelTrainParams& vx_PliaTrainedView::trainParams(long i) const {
  // Training parameters are kept per instance, not per sub-model.
  return p_.trainParams_.subModelInstanceParams(i);
}

// ---- parameters, images and branches ----

vxPtrHandle<vxPliaSubModelRunParams> vf_EffectiveRunParams(const vxPliaAlignRunParams& params,
                                                           long i) {
  // A clone, so the zones and uncertainties added below never reach the caller's parameters.
  const vxPtrHandle<vxPliaSubModelRunParams> p = params.subModelInstanceParams(i).clone();
  auto* cor = dynamic_cast<vxPliaSubModelCorRunParams*>(p.ptr());
  auto* rdgl = dynamic_cast<vxPliaSubModelRdglRunParams*>(p.ptr());
  // Only correlation or geometric run parameters can be combined with the pattern's zones.
  if (!cor && !rdgl)
    throw Defs::CanNotRun("Sub-model runtime parameters are not of the allowed type.");
  if (cor && rdgl) throw Defs::InternalError();
  const long mode = params.dofMode();
  if (rdgl) {
    // A geometric sub-model must be in the same DOF mode as the pattern, because its zones are
    // indexed by that mode's DOFs.
    if (static_cast<long>(rdgl->dofMode()) != mode) throw Defs::BadParams(kIncompatibleModes);
    // Custom mode passes the match above but has no zone merge.
    if (mode == Defs::eCustom) throw Defs::NotImplemented();
    if (mode == Defs::eStandard) addStandardZones(*rdgl, params);
    if (mode == Defs::eAdvanced) addAdvancedZones(*rdgl, params);
    // The pattern's translation uncertainty adds to the sub-model's. Example: x 2 + 3 = 5.
    rdgl->xyUncertainty(rdgl->xUncertainty() + params.xUncertainty(),
                        rdgl->yUncertainty() + params.yUncertainty());
  } else {
    // Correlation parameters have only standard zones, so any other pattern mode is refused.
    if (mode != Defs::eStandard) throw Defs::BadParams(kIncompatibleModes);
    addStandardZones(*cor, params);
    cor->xyUncertainty(cor->xUncertainty() + params.xUncertainty(),
                       cor->yUncertainty() + params.yUncertainty());
  }
  return p;
}

vxPtrHandle<vxPliaSubModelRunParams> vf_WindowedRunParams(const vxPliaAlignRunParams& params,
                                                          long i) {
  // Same as the effective parameters but with unbounded translation uncertainty; the caller must
  // restrict the image to a window first.
  const vxPtrHandle<vxPliaSubModelRunParams> p = vf_EffectiveRunParams(params, i);
  setUncertainty(*p, kUnbounded, kUnbounded);
  return p;
}

vxPelBuffer_const<unsigned char> vf_Restricted(const vxPelBuffer_const<unsigned char>& image,
                                               const vxPelRect& window) {
  // Copies the buffer object and narrows only its window; the window is clipped to the image, so
  // it is empty when it misses the image.
  vxPelBuffer_const<unsigned char> view = image;
  view.window(window.intersect(image.window()), false);
  return view;
}

vx_PliaBranch vf_BranchOf(const vx_ResTreeElem& leaf) {
  vx_PliaBranch branch;
  // Walks from the leaf through its parents and stops at a null node or a node whose sub-model
  // index is negative, so the pairs come leaf first.
  for (const vx_ResTreeElem* n = &leaf; n && n->subModelIndex() >= 0;
       n = const_cast<vx_ResTreeElem*>(n)->parent()) {
    branch.instances.push_back(n->subModelIndex());
    branch.candidates.push_back(n->result());
  }
  return branch;
}

vx2XformInterpMap vf_InterpolatedPose(const vxPliaArrangement& a,
                                      const std::vector<long>& instances,
                                      const std::vector<ResultHandle>& candidates) {
  // Empty lists give the default-constructed map. candidates must be at least as long as
  // instances.
  vx2XformInterpMap map;
  for (std::size_t k = 0; k < instances.size(); ++k) {
    if (!candidates[k]) throw vxBadPointer("vxPliaAlignPattern: a null sub-model result");
    const ImpliedPose p = impliedPose(a, instances[k], *candidates[k]);
    // The first pair builds the map and each later pair adds a key transform at its own anchor.
    if (k == 0) {
      map = vx2XformInterpMap(p.pose, p.anchor);
    } else {
      map.addKeyXform(p.pose, p.anchor);
    }
  }
  return map;
}

// ---- poses and windows ----

vxPtrHandle<vx2XformBase> vxPliaAlignPattern::subModelStartPose(
    const vx2XformBase& startPose, const vxPliaSubModel& subModel, const vx2XformBase& position,
    const vxPliaAlignResult& partial) const {
  const vxPtrHandle_const<vx2XformBase> origin = arrangement_.origin();
  if (!origin) throw vxBadPointer("subModelStartPose: the arrangement has no origin");
  // The instance's nominal pose in the origin frame: origin⁻¹ ∘ position.
  const vxPtrHandle<vx2XformBase> nominal = *origin->inverseBase() * position;
  // With no assignment known yet, the start pose alone places the sub-model.
  if (partial.subModelResults().empty()) return startPose * *nominal;
  // With found instances, their implied poses are interpolated and evaluated at this sub-model's
  // nominal centre, so that nearby found instances weigh on the prediction.
  const vx2XformInterpMap map =
      vf_InterpolatedPose(arrangement_, partial.positionIndices(), partial.subModelResults());
  const vxVector<2> centre = nominal->mapPoint(vxPliaSubModelHelper::centerPt(subModel));
  return map.linearXform(centre).composeBase(*nominal);
}

vxPelRect vxPliaAlignPattern::windowFromUnc(const vxPliaAlignRunParams& params,
                                            const vxPelBuffer_const<unsigned char>& image,
                                            const vx2XformBase& startPose, long i) const {
  const vx_PliaTrainedView pattern(*this);
  const vxPliaSubModel& subModel = pattern.subModel(i);
  // Blank sub-models are not searched, so they get an empty window.
  if (subModel.modelType() == vxPliaModelDefs::eBlank) return vxPelRect();
  if (!image.clientFromImageXform()) throw vxBadPointer("windowFromUnc: no client transform");
  // Effective parameters keep their finite uncertainty here, so the window grows with the
  // pattern's and the sub-model's uncertainty.
  const vxPtrHandle<vxPliaSubModelRunParams> effective = vf_EffectiveRunParams(params, i);
  const vxPtrHandle<vx2XformBase> predicted =
      subModelStartPose(startPose, subModel, pattern.position(i), vxPliaAlignResult());
  // The tool's ROI works in the sub-model's own frame, so the sub-model's origin is undone.
  const vxPtrHandle<vx2XformBase> searchPose = *predicted * *subModel.originInverse();
  const vx_SubModelTool& tool = pattern.tool(i);
  const vxPliaSubModelTrainParams& train = pattern.trainParams(i);
  vxPelBuffer_const<unsigned char> roi;
  const auto* corTrain = dynamic_cast<const vxPliaSubModelCorTrainParams*>(&train);
  const auto* rdglTrain = dynamic_cast<const vxPliaSubModelRdglTrainParams*>(&train);
  const auto* corRun = dynamic_cast<const vxPliaSubModelCorRunParams*>(effective.ptr());
  const auto* rdglRun = dynamic_cast<const vxPliaSubModelRdglRunParams*>(effective.ptr());
  // The training and the run parameters must be of the same kind; the tool sets up its ROI from
  // that pair.
  if (corTrain && corRun) {
    tool.setupROI(image, *corTrain, *corRun, subModel, *searchPose, roi, nullptr, 0);
  } else if (rdglTrain && rdglRun) {
    tool.setupROI(image, *rdglTrain, *rdglRun, subModel, *searchPose, roi, nullptr, 0);
  } else {
    throw Defs::CanNotRun("Training/Runtime parameter mismatch.");
  }
  // The ROI is clipped to the image, so an ROI outside the image yields an empty window.
  return roi.window().intersect(image.window());
}
