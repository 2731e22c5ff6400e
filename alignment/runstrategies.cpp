// The pattern's two run strategies (independent sub-models, locally fixtured sub-models), the
// effective sub-model run parameters, the predicted sub-model poses and the search windows.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vxbestfirst.h"
#include "runshared.h"
#include "vx2xforminterpmap.h"
#include "vxpliasubmodelcorparams.h"
#include "vxpliasubmodelrdglparams.h"

namespace {

using Defs = vxPliaAlignDefs;
using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;
using Leaf = vxPtrHandle<vx_ResTreeElem>;
using Order = std::vector<std::vector<long>>;

// Infinite translation uncertainty: once the image is cut to the search window, the search is
// bounded by the window rather than by the parameters.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// One mask bit per DOF. Each bit is tested against the zoneEnable() masks and also cast to the DOF
// enumerator.
constexpr unsigned long kDofBits[] = {1, 2, 4, 8};

const char kIncompatibleModes[] = "Sub-model and arrangement DOF modes are incompatible.";

// Adds the pattern's zone of every DOF it enables to the sub-model parameters `p` (see
// effectiveRunParams_). `low` and `high` read the pattern's relative zone of a DOF, `setZone`
// and `lowOf` / `highOf` write and read `p`'s.
template <class P, class Low, class High, class SetZone, class LowOf, class HighOf>
void addPatternZones(P& p, unsigned long patternEnabled, Low low, High high, SetZone setZone,
                     LowOf lowOf, HighOf highOf) {
  // The pattern's disabled DOFs leave p's zone and enable bit as they are.
  for (unsigned long d : kDofBits) {
    if ((patternEnabled & d) == 0) continue;
    // The sub-model has no zone for d, so it takes the pattern's relative zone and d becomes
    // enabled. Example: pattern [-0.1, 0.2] → p [-0.1, 0.2].
    if ((p.zoneEnable() & d) == 0) {
      setZone(d, low(d), high(d));
      p.zoneEnable(p.zoneEnable() | d);
    } else {
      // Both enable d: lows add and highs add. Example: p [-0.05, 0.05] with pattern [-0.1, 0.2] →
      // [-0.15, 0.25].
      setZone(d, lowOf(d) + low(d), highOf(d) + high(d));
    }
  }
}

// Serves correlation and geometric parameters alike; the lambdas translate the bit to each side's
// StandardDOF enum.
template <class P>
void addStandardZones(P& p, const vxPliaAlignRunParams& params) {
  using SD = vxPliaSubModelParamsDefs::StandardDOF;
  using AD = Defs::StandardDOF;
  addPatternZones(
      p, params.zoneEnable(),
      [&](unsigned long d) { return params.zoneLowRelStandard(static_cast<AD>(d)); },
      [&](unsigned long d) { return params.zoneHighRelStandard(static_cast<AD>(d)); },
      [&](unsigned long d, double lo, double hi) { p.zoneRelStandard(static_cast<SD>(d), lo, hi); },
      [&](unsigned long d) { return p.zoneLowRelStandard(static_cast<SD>(d)); },
      [&](unsigned long d) { return p.zoneHighRelStandard(static_cast<SD>(d)); });
}

// Advanced DOFs exist only on geometric (Rdgl) parameters.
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
  // Parameters of neither type are left unchanged.
  if (auto* c = dynamic_cast<vxPliaSubModelCorRunParams*>(&p)) c->xyUncertainty(x, y);
  if (auto* r = dynamic_cast<vxPliaSubModelRdglRunParams*>(&p)) r->xyUncertainty(x, y);
}

// A copy of `image` viewing only `window` (empty when the window misses the image).
vxPelBuffer_const<unsigned char> restricted(const vxPelBuffer_const<unsigned char>& image,
                                            const vxPelRect& window) {
  // A copy of the buffer object with its window narrowed to the part of `window` inside the image.
  vxPelBuffer_const<unsigned char> view = image;
  view.window(window.intersect(image.window()), false);
  return view;
}

// The pose of an instance's sub-model as one assignment places it, and where: the arrangement
// pose its candidate implies (candidate pose ∘ position⁻¹ ∘ origin) and the instance's nominal
// centre in the arrangement's origin frame.
struct ImpliedPose {
  vx2XformLinear pose;
  vxVector<2> anchor;
};

// Unlike the trained-view lookups, this reads the arrangement's vectors directly, after its own
// bounds check.
ImpliedPose impliedPose(const vxPliaArrangement& a, long instance, const vxPliaSubModelResult& r) {
  const std::size_t i = static_cast<std::size_t>(instance);
  // instance indexes positions and subModelIndices alike; only positions' size is checked here.
  if (i >= a.positions().size()) throw Defs::BadIndex();
  const vxPliaSubModel& s = a.subModels()[static_cast<std::size_t>(a.subModelIndices()[i])];
  const vxPtrHandle_const<vx2XformBase>& position = a.positions()[i];
  const vxPtrHandle_const<vx2XformBase> origin = a.origin();
  if (!position || !origin) throw vxBadPointer("vxPliaAlignPattern: a null arrangement pose");
  const vxVector<2> centre = vxPliaSubModelHelper::centerPt(s);
  // The centre goes through the instance position and back through the origin, into the frame that
  // all anchors of a branch share.
  const vxVector<2> anchor = origin->inverseBase()->mapPoint(position->mapPoint(centre));
  // Candidate pose ∘ position⁻¹ ∘ origin: the arrangement pose that puts this sub-model where the
  // candidate was found.
  const vxPtrHandle<vx2XformBase> implied =
      *r.pose().composeBase(*position->inverseBase()) * *origin;
  return {implied->linearXform(anchor), anchor};
}

// The interpolated map through the poses a list of (instance, candidate) pairs imply.
vx2XformInterpMap interpolatedPose(const vxPliaArrangement& a, const std::vector<long>& instances,
                                   const std::vector<ResultHandle>& candidates) {
  // Empty lists give a default map; candidates must hold at least as many entries as instances.
  vx2XformInterpMap map;
  for (std::size_t k = 0; k < instances.size(); ++k) {
    if (!candidates[k]) throw vxBadPointer("vxPliaAlignPattern: a null sub-model result");
    const ImpliedPose p = impliedPose(a, instances[k], *candidates[k]);
    // The first pair constructs the map, and later pairs add key transforms at their anchors.
    if (k == 0) {
      map = vx2XformInterpMap(p.pose, p.anchor);
    } else {
      map.addKeyXform(p.pose, p.anchor);
    }
  }
  return map;
}

// The (instance, candidate) pairs on the path from `leaf` up to the root, leaf first.
void branchOf(const vx_ResTreeElem& leaf, std::vector<long>& instances,
              std::vector<ResultHandle>& candidates) {
  // Appends to the given vectors without clearing them; stops at a null parent or at a node with a
  // negative sub-model index, so the pairs come leaf first.
  for (const vx_ResTreeElem* n = &leaf; n && n->subModelIndex() >= 0;
       n = const_cast<vx_ResTreeElem*>(n)->parent()) {
    instances.push_back(n->subModelIndex());
    candidates.push_back(n->result());
  }
}

// A partial result holding the branch of `leaf` (the candidates shared, not cloned: the partial
// result is only read).
vxPliaAlignResult partialResult(const vx_ResTreeElem& leaf) {
  // Built per call from the leaf's branch, so every blank placement sees only the assignment it is
  // placed for.
  std::vector<long> instances;
  std::vector<ResultHandle> candidates;
  branchOf(leaf, instances, candidates);
  vxPliaAlignResult partial;
  for (std::size_t k = 0; k < instances.size(); ++k)
    vxPliaAlignResultHelper::addSubModelResult(partial, instances[k], candidates[k]);
  return partial;
}

// The run-order index of instance i, refused when the arrangement has no such instance.
std::size_t instanceIndex(const vxPliaArrangement& a, long i) {
  // Indices run over subModelIndices(), one per instance; negative or past-the-end indices throw
  // BadIndex.
  if (i < 0 || i >= static_cast<long>(a.subModelIndices().size())) throw Defs::BadIndex();
  return static_cast<std::size_t>(i);
}

}  // namespace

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

double vx_PliaRunTrace::searchSeconds() const {
  double sum = 0.0;
  for (const Search& s : searches) sum += s.seconds;
  return sum;
}

bool vfMatchRegionsOverlap(const vxAffineRectangle& a, const vxAffineRectangle& b) {
  const auto polygon = [](const vxAffineRectangle& r) {
    const auto c = r.corners();
    return vxPolygon({c[0], c[1], c[2], c[3]});
  };
  const vxPolygon pa = polygon(a), pb = polygon(b);
  const double areaA = std::abs(pa.area()), areaB = std::abs(pb.area());
  const double smaller = areaB < areaA ? areaB : areaA;
  if (!(smaller > 0.0)) return false;
  const vxRect box = pa.boundingBox() & pb.boundingBox();
  if (box.isEmpty() || box.width() <= 0.0 || box.height() <= 0.0) return false;
  double intersection = 0.0;
  for (const vxPolygon& piece : vfClipPolygon(pb, pa)) intersection += std::abs(piece.area());
  return intersection > kVxPliaMatchOverlapRatio * smaller;
}

// ---- parameters, poses and windows ----

vxPtrHandle<vxPliaSubModelRunParams> vxPliaAlignPattern::effectiveRunParams_(
    const vxPliaAlignRunParams& params, long i) const {
  // A clone, so the caller's parameters never receive the pattern's zones or uncertainty.
  const vxPtrHandle<vxPliaSubModelRunParams> p = params.subModelInstanceParams(i).clone();
  auto* cor = dynamic_cast<vxPliaSubModelCorRunParams*>(p.ptr());
  auto* rdgl = dynamic_cast<vxPliaSubModelRdglRunParams*>(p.ptr());
  if (!cor && !rdgl)
    throw Defs::CanNotRun("Sub-model runtime parameters are not of the allowed type.");
  // Both casts succeeding would mean a type that derives from both kinds; it is treated as an
  // internal error.
  if (cor && rdgl) throw Defs::InternalError();
  const long mode = params.dofMode();
  if (rdgl) {
    // A geometric sub-model's DOF mode must equal the pattern's, because its zones are indexed by
    // that mode.
    if (static_cast<long>(rdgl->dofMode()) != mode) throw Defs::BadParams(kIncompatibleModes);
    if (mode == Defs::eCustom) throw Defs::NotImplemented();
    if (mode == Defs::eStandard) addStandardZones(*rdgl, params);
    if (mode == Defs::eAdvanced) addAdvancedZones(*rdgl, params);
    // Uncertainties add. Example: the sub-model's x 2 with the pattern's x 3 gives 5.
    rdgl->xyUncertainty(rdgl->xUncertainty() + params.xUncertainty(),
                        rdgl->yUncertainty() + params.yUncertainty());
  } else {
    // Correlation parameters accept standard mode only.
    if (mode != Defs::eStandard) throw Defs::BadParams(kIncompatibleModes);
    addStandardZones(*cor, params);
    cor->xyUncertainty(cor->xUncertainty() + params.xUncertainty(),
                       cor->yUncertainty() + params.yUncertainty());
  }
  return p;
}

vxPtrHandle<vx2XformBase> vxPliaAlignPattern::subModelStartPose(
    const vx2XformBase& startPose, const vxPliaSubModel& subModel, const vx2XformBase& position,
    const vxPliaAlignResult& partial) const {
  const vxPtrHandle_const<vx2XformBase> origin = arrangement_.origin();
  if (!origin) throw vxBadPointer("subModelStartPose: the arrangement has no origin");
  // Nominal pose of the instance in the origin frame: origin⁻¹ ∘ position.
  const vxPtrHandle<vx2XformBase> nominal = *origin->inverseBase() * position;
  // With no partial result, the start pose alone predicts the sub-model.
  if (partial.subModelResults().empty()) return startPose * *nominal;
  const vx2XformInterpMap map =
      interpolatedPose(arrangement_, partial.positionIndices(), partial.subModelResults());
  // The interpolation is evaluated at the sub-model's nominal centre, in the same frame as the
  // anchors of the found instances.
  const vxVector<2> centre = nominal->mapPoint(vxPliaSubModelHelper::centerPt(subModel));
  return map.linearXform(centre).composeBase(*nominal);
}

vxPelRect vxPliaAlignPattern::windowFromUnc(const vxPliaAlignRunParams& params,
                                            const vxPelBuffer_const<unsigned char>& image,
                                            const vx2XformBase& startPose, long i) const {
  // Checked first, since k then indexes subModelIndices, positions and instanceTools_.
  const std::size_t k = instanceIndex(arrangement_, i);
  const std::size_t s = static_cast<std::size_t>(arrangement_.subModelIndices()[k]);
  const vxPliaSubModel& subModel = arrangement_.subModels()[s];
  // Blank sub-models are never searched, so they get an empty window.
  if (subModel.modelType() == vxPliaModelDefs::eBlank) return vxPelRect();
  if (!image.clientFromImageXform()) throw vxBadPointer("windowFromUnc: no client transform");
  // The effective parameters keep finite uncertainty here, so the ROI reflects it; callers make
  // the uncertainty unbounded only afterwards.
  const vxPtrHandle<vxPliaSubModelRunParams> effective = effectiveRunParams_(params, i);
  const vxPtrHandle<vx2XformBase> predicted =
      subModelStartPose(startPose, subModel, *arrangement_.positions()[k], vxPliaAlignResult());
  // The prediction is moved into the sub-model's own frame, which the tool's ROI setup expects.
  const vxPtrHandle<vx2XformBase> searchPose = *predicted * *subModel.originInverse();
  const vx_SubModelTool& tool = tools_[static_cast<std::size_t>(instanceTools_[k])];
  const vxPliaSubModelTrainParams& train = trainParams_.subModelInstanceParams(i);
  vxPelBuffer_const<unsigned char> roi;
  const auto* corTrain = dynamic_cast<const vxPliaSubModelCorTrainParams*>(&train);
  const auto* rdglTrain = dynamic_cast<const vxPliaSubModelRdglTrainParams*>(&train);
  const auto* corRun = dynamic_cast<const vxPliaSubModelCorRunParams*>(effective.ptr());
  const auto* rdglRun = dynamic_cast<const vxPliaSubModelRdglRunParams*>(effective.ptr());
  // The training and run parameters must be of the same kind, or no ROI can be set up.
  if (corTrain && corRun) {
    tool.setupROI(image, *corTrain, *corRun, subModel, *searchPose, roi, nullptr, 0);
  } else if (rdglTrain && rdglRun) {
    tool.setupROI(image, *rdglTrain, *rdglRun, subModel, *searchPose, roi, nullptr, 0);
  } else {
    throw Defs::CanNotRun("Training/Runtime parameter mismatch.");
  }
  // Clipped to the image, so an ROI entirely outside it gives an empty window.
  return roi.window().intersect(image.window());
}

// ---- ranking ----

std::unique_ptr<vx_PliaRankedLeaves> vxPliaAlignPattern::rankAssignments_(
    const vx_PliaRunInputs& in, const Order& order) const {
  // Every instance of every group is validated before any search, so a bad order fails before any
  // work or trace is produced.
  for (const std::vector<long>& group : order) {
    for (long i : group) instanceIndex(arrangement_, i);
  }
  // Any strategy value other than locally fixtured runs the independent strategy.
  if (in.params.runStrategy() == Defs::eLocallyFixturedSubModels)
    return runLocallyFixturedSubModelMode_(in, order);
  return runIndependentSubModelMode_(in, order);
}

// ---- independent strategy ----

std::unique_ptr<vx_PliaRankedLeaves> vxPliaAlignPattern::runIndependentSubModelMode_(
    const vx_PliaRunInputs& in, const Order& order) const {
  // The combiner receives one candidate list or blank per non-empty group and later yields
  // assignments best first through vx_PliaRankedLeaves.
  auto combiner = std::make_unique<vx_ResultCombiner>(arrangement_, in.params);
  // Sub-model runs are recorded only when the caller's flags ask for it; blank placements pass the
  // caller's flags unchanged.
  const unsigned long toolFlags =
      (in.flags & kVxPliaRecordSubModelRuns) ? kVxPliaSubModelRunRecordFlags : 0;
  for (const std::vector<long>& group : order) {
    // Only a group's first instance is searched by this strategy; the other members of a group are
    // ignored.
    if (group.empty()) continue;
    vxTimeout::check();
    const long i = group.front();
    const std::size_t k = static_cast<std::size_t>(i);
    const vxPliaSubModel& subModel =
        arrangement_.subModels()[static_cast<std::size_t>(arrangement_.subModelIndices()[k])];
    const vx2XformBase& position = *arrangement_.positions()[k];
    const vx_SubModelTool& tool = tools_[static_cast<std::size_t>(instanceTools_[k])];
    // Computed before the blank branch because the blank's placement lambda keeps this handle.
    const vxPtrHandle<vxPliaSubModelRunParams> effective = effectiveRunParams_(in.params, i);

    if (subModel.modelType() == vxPliaModelDefs::eBlank) {
      // Placed where each assignment predicts it; the combiner asks only for the assignments
      // its ranking reaches.
      combiner->addBlank(
          i, [this, &in, &subModel, &position, &tool, effective](const vx_ResTreeElem& prefix) {
            // Placement happens while leaves are drawn, after this method returned, so the timeout
            // is checked again there.
            vxTimeout::check();
            const vxPtrHandle<vx2XformBase> pose =
                subModelStartPose(in.startPose, subModel, position, partialResult(prefix));
            vx_SubModelResultSet found;
            tool.run(in.image, *pose, *effective, {}, found, in.diag, in.flags);
            // A blank tool is expected to always place its sub-model; an empty result is treated
            // as an internal error.
            if (found.numFound() == 0)
              throw Defs::InternalError("A blank sub-model was not placed");
            return found.results().front();
          });
      continue;
    }

    const vxPtrHandle<vx2XformBase> pose =
        subModelStartPose(in.startPose, subModel, position, vxPliaAlignResult());
    const vxPelRect window = windowFromUnc(in.params, in.image, in.startPose, i);
    // From here on the restricted image, not the uncertainty, bounds the search.
    setUncertainty(*effective, kUnbounded, kUnbounded);
    vx_SubModelResultSet found;
    const auto searchStart = std::chrono::steady_clock::now();
    if (in.useMask) {
      // With a mask, the mask is cut to the same window so that image and mask stay aligned.
      tool.run(restricted(in.image, window), restricted(in.mask, window), *pose, *effective, {},
               found, in.diag, toolFlags);
    } else {
      tool.run(restricted(in.image, window), *pose, *effective, {}, found, in.diag, toolFlags);
    }
    if (in.trace) in.trace->addSearch(i, 0, window, found, searchStart);
    // A required instance with no candidate yields no assignment at all; an optional one is left
    // out of the combination.
    if (found.numFound() == 0) {
      if (effective->required()) return std::make_unique<vx_PliaRankedLeaves>();
      continue;
    }
    combiner->addCandidates(i, found.results());
  }
  // The combiner moves into the result; its assignments are produced lazily by next().
  return std::make_unique<vx_PliaRankedLeaves>(std::move(combiner));
}

// ---- locally fixtured strategy ----

std::unique_ptr<vx_PliaRankedLeaves> vxPliaAlignPattern::runLocallyFixturedSubModelMode_(
    const vx_PliaRunInputs& in, const Order& order) const {
  // Search and node counts are shared by the whole recursion, so the limits cover the run as a
  // whole, not each branch.
  vx_PliaFixturedRun run{in};
  // The root carries no result; branch walks stop below it.
  const Leaf root(new vx_ResTreeElem());
  // Level 0 with topLevel true: only this call cuts the image to the search windows and adds the
  // pattern's zones.
  runLocallyFixturedSubModelMode_(run, in.startPose, in.fixtures, order, 0, true, {}, root);
  vxTimeout::check();
  std::vector<Leaf> leaves = root->topScoringLeafs(arrangement_, in.params);
  // The tree is built in full before ranking, and the message reports whether a limit cut it
  // short.
  return std::make_unique<vx_PliaRankedLeaves>(root, std::move(leaves),
                                               run.limitReached ? kVxPliaFixturedLimitText : "");
}

// Each call works through `order` until one group yields candidates. It adds those candidates as
// children of `node` and recurses into each child with the remaining groups, placing them from the
// poses that the child's branch implies.
void vxPliaAlignPattern::runLocallyFixturedSubModelMode_(vx_PliaFixturedRun& run,
                                                         const vx2XformBase& startPose,
                                                         const std::vector<vxVector<2>>& fixtures,
                                                         const Order& order, int level,
                                                         bool topLevel, const Order& groupsNotFound,
                                                         const Leaf& node) const {
  const vx_PliaRunInputs& in = run.in;
  // A copy, so groups missed on one branch are not passed to sibling branches.
  Order notFound = groupsNotFound;
  struct Candidate {
    long instance;
    ResultHandle result;
  };
  for (std::size_t g = 0; g < order.size(); ++g) {
    const std::vector<long>& group = order[g];
    if (group.empty()) continue;
    const long i = group.front();
    const std::size_t k = static_cast<std::size_t>(i);
    const vxPliaSubModel& subModel =
        arrangement_.subModels()[static_cast<std::size_t>(arrangement_.subModelIndices()[k])];

    vxPtrHandle<vxPliaSubModelRunParams> params;
    vxPelBuffer_const<unsigned char> image = in.image, mask = in.mask;
    // At the top level the search is windowed and uses effective parameters. Deeper levels search
    // the whole image with the instance's own parameters, guided by the branch's pose and
    // fixtures.
    if (topLevel) {
      const vxPelRect window = windowFromUnc(in.params, in.image, startPose, i);
      if (subModel.modelType() != vxPliaModelDefs::eBlank) {
        image = restricted(in.image, window);
        if (in.useMask) mask = restricted(in.mask, window);
      }
      params = effectiveRunParams_(in.params, i);
      setUncertainty(*params, kUnbounded, kUnbounded);
    } else {
      params = in.params.subModelInstanceParams(i).clone();
    }
    // At deeper levels startPose is the branch's interpolated map, so the prediction follows the
    // instances already found.
    const vxPtrHandle<vx2XformBase> pose =
        subModelStartPose(startPose, subModel, *arrangement_.positions()[k], vxPliaAlignResult());

    std::vector<Candidate> candidates;
    // Every instance of the group is tried with the first instance's image, parameters and pose,
    // but each with its own tool.
    for (long j : group) {
      // Once the search limit is reached, no further searches run anywhere in the recursion.
      if (run.searches >= kVxPliaFixturedSearchLimit) {
        run.limitReached = true;
        break;
      }
      vxTimeout::check();
      ++run.searches;
      const vx_SubModelTool& tool =
          tools_[static_cast<std::size_t>(instanceTools_[static_cast<std::size_t>(j)])];
      vx_SubModelResultSet found;
      const auto searchStart = std::chrono::steady_clock::now();
      if (in.useMask) {
        tool.run(image, mask, *pose, *params, fixtures, found, in.diag, in.flags);
      } else {
        tool.run(image, *pose, *params, fixtures, found, in.diag, in.flags);
      }
      if (in.trace) in.trace->addSearch(j, level, image.window(), found, searchStart);
      // A candidate that overlaps any match region already on the branch is dropped, so one image
      // area is not assigned twice on a path.
      for (const ResultHandle& c : found.results()) {
        bool onBranch = false;
        for (const vx_ResTreeElem* n = node.ptr(); n && n->subModelIndex() >= 0 && !onBranch;
             n = const_cast<vx_ResTreeElem*>(n)->parent()) {
          onBranch = vfMatchRegionsOverlap(c->matchRegion(), n->result()->matchRegion());
        }
        if (!onBranch) candidates.push_back({j, c});
      }
    }
    // Candidates are reduced by score, with match-region overlap as the test that two candidates
    // are not distinct.
    vfKeepBestDistinct(
        candidates, [](const Candidate& c) { return c.result->score(); },
        [](const Candidate& kept, const Candidate& c) {
          return vfMatchRegionsOverlap(kept.result->matchRegion(), c.result->matchRegion());
        });
    // The group is recorded as missed and the next group is tried at this same node.
    if (candidates.empty()) {
      notFound.push_back(group);
      if (run.limitReached) return;
      continue;
    }

    // Nodes left under kVxPliaFixturedNodeLimit. Example: a limit of 100 with 97 nodes used keeps
    // 3 of 5 candidates.
    std::size_t room = kVxPliaFixturedNodeLimit - run.nodes;
    if (candidates.size() > room) {
      candidates.resize(room);
      run.limitReached = true;
    }
    std::vector<long> instances;
    std::vector<ResultHandle> results;
    for (const Candidate& c : candidates) {
      instances.push_back(c.instance);
      results.push_back(c.result);
    }
    // Only the children added by this call are recursed into.
    const long first = node->numChildren();
    node->addChildren(instances, results);
    run.nodes += candidates.size();
    // The remaining groups, handed to every child; this call will not visit them itself.
    const Order later(order.begin() + static_cast<std::ptrdiff_t>(g) + 1, order.end());
    for (long c = first; c < node->numChildren(); ++c) {
      // Checked before each child, so a limit reached deep in one child's subtree stops its later
      // siblings too.
      if (run.nodes >= kVxPliaFixturedNodeLimit || run.searches >= kVxPliaFixturedSearchLimit) {
        run.limitReached = true;
        break;
      }
      const Leaf child = node->child(c);
      std::vector<long> branchInstances;
      std::vector<ResultHandle> branchCandidates;
      branchOf(*child, branchInstances, branchCandidates);
      const vx2XformInterpMap map =
          interpolatedPose(arrangement_, branchInstances, branchCandidates);
      // The branch's interpolated map becomes the start pose, and its key points become the
      // fixtures of the next searches.
      runLocallyFixturedSubModelMode_(run, map, map.keyPoints(), later, level + 1, false, notFound,
                                      child);
    }
    // The groups after g are handled only inside the children's recursions.
    return;
  }

  // A retry happens only at the end of a branch: no groups are left, some were missed, the depth
  // limit is not reached, and no limit was hit.
  if (!order.empty() || notFound.empty() || level >= maxRecursionDepth_ || run.limitReached) return;
  Order again;
  // The missed groups are re-ordered by the spanning tree over the current fixtures; only
  // single-instance groups can match an entry here, so groups of several instances are not
  // retried.
  for (long i : computeOptimalSubModelRunOrder(startPose, fixtures, arrangement_)) {
    for (const std::vector<long>& group : notFound) {
      if (group == std::vector<long>{i}) {
        again.push_back(group);
        break;
      }
    }
  }
  // Retries under the same node with an empty missed list, so a group missed again is not carried
  // further; level + 1 bounds the retries by maxRecursionDepth_.
  runLocallyFixturedSubModelMode_(run, startPose, fixtures, again, level + 1, false, {}, node);
}
