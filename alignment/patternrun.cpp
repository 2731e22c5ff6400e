// The pattern's run frame: validation, the effective run order, taking the ranked assignments
// of a strategy, and finishing, filtering, ordering and cutting the results.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "diag/vxdiag.h"
#include "runshared.h"

namespace {

using Defs = vxPliaAlignDefs;
using Helper = vxPliaAlignResultHelper;
using Order = std::vector<std::vector<long>>;

const char kRequiredMissing[] = "One or more required sub-models are missing";
constexpr unsigned long kRequiredMissingId = 0;

// Seconds on a monotonic clock since `since`.
double secondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The selection of the results' final order: `a` goes before `b` when it is found and `b` is
// not, or when it scores strictly more and is not unfound against a found `b`.
bool ranksBefore(const vxPliaAlignResult& a, const vxPliaAlignResult& b) {
  if (a.found() != b.found()) return a.found();
  return static_cast<float>(a.score()) > static_cast<float>(b.score());
}

}  // namespace

void vxPliaAlignPattern::run(const vxPelBuffer_const<unsigned char>& image,
                             const vxPelBuffer_const<unsigned char>& mask,
                             const vx2XformBase& startPose,
                             const std::vector<vxVector<2>>& fixtures,
                             const vxPliaAlignRunParams& params, vxPliaAlignResultSet& results,
                             vxDiagObject* diag, unsigned long flags) const {
  run_(image, mask, startPose, fixtures, params, results, true, diag, flags);
}

void vxPliaAlignPattern::run(const vxPelBuffer_const<unsigned char>& image,
                             const vx2XformBase& startPose,
                             const std::vector<vxVector<2>>& fixtures,
                             const vxPliaAlignRunParams& params, vxPliaAlignResultSet& results,
                             vxDiagObject* diag, unsigned long flags) const {
  run_(image, vxPelBuffer_const<unsigned char>(), startPose, fixtures, params, results, false, diag,
       flags);
}

void vxPliaAlignPattern::run(const vxPelBuffer_const<unsigned char>&,
                             const vxPelBuffer_const<unsigned char>&, const vx2XformBase&,
                             const vxPliaAlignRunParams&, vxPliaAlignResultSet&, vxDiagObject*,
                             unsigned long) const {
  throw Defs::NotImplemented();
}

void vxPliaAlignPattern::run(const vxPelBuffer_const<unsigned char>&, const vx2XformBase&,
                             const vxPliaAlignRunParams&, vxPliaAlignResultSet&, vxDiagObject*,
                             unsigned long) const {
  throw Defs::NotImplemented();
}

Order vxPliaAlignPattern::effectiveRunOrder_(const vx2XformBase& startPose,
                                             const std::vector<vxVector<2>>& fixtures,
                                             const vxPliaAlignRunParams& params) const {
  if (params.runOrderMode() != Defs::eAutomaticOrdering) return params.runOrder();
  std::vector<long> automatic;
  if (params.runStrategy() == Defs::eIndependentSubModels) {
    for (std::size_t i = 0; i < arrangement_.subModelIndices().size(); ++i)
      automatic.push_back(static_cast<long>(i));
  } else {
    automatic = computeOptimalSubModelRunOrder(startPose, fixtures, arrangement_);
  }
  Order order;
  for (long i : automatic) {
    const std::vector<long> group{i};
    bool listed = params.runOrder().empty();
    for (const std::vector<long>& g : params.runOrder()) listed = listed || g == group;
    if (listed) order.push_back(group);
  }
  return order;
}

void vxPliaAlignPattern::run_(const vxPelBuffer_const<unsigned char>& image,
                              const vxPelBuffer_const<unsigned char>& mask,
                              const vx2XformBase& startPose,
                              const std::vector<vxVector<2>>& fixtures,
                              const vxPliaAlignRunParams& params, vxPliaAlignResultSet& results,
                              bool useMask, vxDiagObject* diag, unsigned long flags) const {
  recordRunInputs(diag, flags, image, startPose, fixtures, params);
  vx_PliaRunTrace trace;
  const bool traced =
      vxDiagObject::shouldRecord(diag, flags, vxDiagObject::eOutputs | vxDiagObject::eIntermediate);
  try {
    runFrame_(
        {image, mask, useMask, startPose, fixtures, params, diag, flags, traced ? &trace : nullptr},
        results);
  } catch (const vxException& e) {
    recordRunThrow(diag, flags, e);
    throw;
  }
  recordRunOutputs(diag, flags, image, results);
  if (traced) recordRunDetails(diag, flags, image, params, trace, results);
}

void vxPliaAlignPattern::runFrame_(const vx_PliaRunInputs& in,
                                   vxPliaAlignResultSet& results) const {
  const auto start = std::chrono::steady_clock::now();
  const vxPliaAlignRunParams& params = in.params;
  const vx2XformBase& startPose = in.startPose;
  if (!trained_) throw Defs::NotTrained();
  if (!in.image.isBound()) throw Defs::BadImage("The runtime image is unbound");
  if (in.useMask) {
    if (!in.mask.isBound()) throw Defs::BadImage("Mask image has to be bound");
    if (in.mask.window() != in.image.window())
      throw Defs::BadImage("Mask image size does not match runtime image");
  }
  if (params.runOrderMode() == Defs::eExplicitOrdering && params.runOrder().empty())
    throw Defs::CanNotRun("Run order list is empty");
  const Order order = effectiveRunOrder_(startPose, in.fixtures, params);

  const auto rankStart = std::chrono::steady_clock::now();
  const std::unique_ptr<vx_PliaRankedLeaves> ranked = rankAssignments_(in, order);
  double ranking = secondsSince(rankStart);

  const vxPtrHandle_const<vx2XformBase> origin = arrangement_.origin();
  if (!origin) throw vxBadPointer("vxPliaAlignPattern::run: the arrangement has no origin");
  const vx2XformLinear startLinear = startPose.linearXform(origin->mapPoint(vxVector<2>()));

  // Assignments are taken best first and finished one by one (see run_ in the header).
  std::vector<vxPliaAlignResult> kept;
  std::vector<vxPliaAlignResult> survivors;
  double finishing = 0.0;
  const auto enoughFound = [&] {
    if (kept.size() < static_cast<std::size_t>(params.numToFind())) return false;
    survivors = kept;
    removeOverlapsAndMarkRequired_(survivors, order, params);
    long found = 0;
    for (const vxPliaAlignResult& r : survivors) found += r.found() ? 1 : 0;
    return found >= params.numToFind();
  };
  // The next ranked assignment; the combination's time counts as ranking.
  const auto nextLeaf = [&] {
    const auto since = std::chrono::steady_clock::now();
    vxPtrHandle<vx_ResTreeElem> next = ranked->next();
    ranking += secondsSince(since);
    return next;
  };
  vxPtrHandle<vx_ResTreeElem> leaf = nextLeaf();
  // Each assignment's result is built once: the look-ahead below builds the next one.
  vxPliaAlignResult result = leaf ? resultFromLeaf_(*leaf, params) : vxPliaAlignResult();
  bool settled = false;
  while (leaf) {
    vxTimeout::check();
    const float score = static_cast<float>(result.score());
    const char* fate = "below the accept threshold";
    const bool traceIt =
        in.trace && in.trace->assignments.size() < vx_PliaRunTrace::kVxPliaTracedAssignments;
    const vxPliaAlignResult asCombined = traceIt ? result : vxPliaAlignResult();
    if (result.score() >= params.acceptThreshold()) {
      const auto fitStart = std::chrono::steady_clock::now();
      fate = "outside the DOF uncertainty";
      if (finishResult_(result, startPose, startLinear, params)) {
        kept.push_back(std::move(result));
        fate = "kept";
      }
      finishing += secondsSince(fitStart);
    }
    if (in.trace) {
      ++in.trace->assignmentsTaken;
      if (traceIt) in.trace->assignments.push_back({asCombined, fate});
    }
    leaf = nextLeaf();
    if (!leaf) break;
    vxPliaAlignResult next = resultFromLeaf_(*leaf, params);
    if (static_cast<float>(next.score()) < score && enoughFound()) {
      // The next assignment is the runner-up a reader compares the winner with.
      if (in.trace && in.trace->assignments.size() < vx_PliaRunTrace::kVxPliaTracedAssignments) {
        in.trace->assignments.push_back({std::move(next), "not needed: the results were settled"});
      }
      settled = true;
      break;
    }
    result = std::move(next);
  }
  const auto orderStart = std::chrono::steady_clock::now();
  if (!settled) {
    survivors = std::move(kept);
    removeOverlapsAndMarkRequired_(survivors, order, params);
  }

  const std::size_t m = std::min(survivors.size(), static_cast<std::size_t>(params.numToFind()));
  for (std::size_t k = 0; k < m; ++k) {
    std::size_t best = k;
    for (std::size_t j = k + 1; j < survivors.size(); ++j) {
      if (ranksBefore(survivors[j], survivors[best])) best = j;
    }
    if (best != k) std::swap(survivors[k], survivors[best]);
  }
  survivors.resize(m);
  if (!ranked->message().empty()) {
    for (vxPliaAlignResult& r : survivors)
      Helper::addInfo(r, ranked->message(), kVxPliaSearchLimitInfoId);
  }

  vxPliaAlignResultSet filled;
  Helper::startPose(filled, vxPtrHandle_const<vx2XformBase>(startPose.clone()));
  Helper::time(filled, std::max(0.0, secondsSince(start) - finishing));
  Helper::results(filled) = std::move(survivors);
  results = std::move(filled);
  if (in.trace) {
    in.trace->order = order;
    in.trace->validationSeconds = std::chrono::duration<double>(rankStart - start).count();
    in.trace->rankingSeconds = ranking;
    in.trace->finishingSeconds = finishing;
    in.trace->orderingSeconds = secondsSince(orderStart);
  }
}

vxPliaAlignResult vxPliaAlignPattern::resultFromLeaf_(const vx_ResTreeElem& leaf,
                                                      const vxPliaAlignRunParams& params) const {
  vxPliaAlignResult r;
  double score = 0.0;
  for (const vx_ResTreeElem* n = &leaf; n && n->subModelIndex() >= 0;
       n = const_cast<vx_ResTreeElem*>(n)->parent()) {
    const vxPtrHandle<vxPliaSubModelResult> candidate = n->result();
    if (!candidate) throw vxBadPointer("vxPliaAlignPattern: a null sub-model result");
    // The final fit rewrites the sub-model poses: each result gets candidates of its own.
    Helper::addSubModelResult(r, n->subModelIndex(), candidate->clone());
    score += vxPliaArrangementHelper::subModelFraction(arrangement_, n->subModelIndex()) *
             candidate->score();
  }
  const vxPtrHandle_const<vx2XformBase> origin = arrangement_.origin();
  if (!origin) throw vxBadPointer("vxPliaAlignPattern::run: the arrangement has no origin");
  Helper::pose(r, vxPtrHandle_const<vx2XformBase>(origin->clone()));
  Helper::dofKind(r, params.dofMode());
  Helper::score(r, score);
  return r;
}

bool vxPliaAlignPattern::finishResult_(vxPliaAlignResult& result, const vx2XformBase& startPose,
                                       const vx2XformBase& startLinear,
                                       const vxPliaAlignRunParams& params) const {
  // The fit sees only the sub-models that take part in it; the others keep their own poses.
  vxPliaAlignResult working = result;
  for (long k = static_cast<long>(working.positionIndices().size()) - 1; k >= 0; --k) {
    const long instance = working.positionIndices()[static_cast<std::size_t>(k)];
    if (!params.subModelInstanceParams(instance).useForFinalFit())
      Helper::removeSubModelResult(working, k);
  }
  unsigned long dofFlags = params.privData().getEnableFlags();
  doFinalFit(working, startPose, params, params.finalFitMode(), params.dofMode(), dofFlags,
             vx2XformLinear());

  Helper::pose(result, vxPtrHandle_const<vx2XformBase>(working.pose().clone()));
  result.poseToDofValue(params.dofMode(), startLinear);
  const std::vector<long>& instances = result.positionIndices();
  for (std::size_t k = 0; k < working.positionIndices().size(); ++k) {
    const long instance = working.positionIndices()[k];
    for (std::size_t at = k; at < instances.size(); ++at) {
      if (instances[at] != instance) continue;
      const vxPliaSubModelResult& fitted = *working.subModelResults()[k];
      vxPliaSubModelResult& target = *result.subModelResults()[at];
      vxPliaSubModelResultHelper::pose(target,
                                       vxPtrHandle_const<vx2XformBase>(fitted.pose().clone()));
      vxPliaSubModelResultHelper::arrangementFromSubModel(
          target, vxPtrHandle_const<vx2XformBase>(fitted.arrangementFromSubModel().clone()));
      break;
    }
  }
  computeSubModelFromArrangementPose(result);
  Helper::fitResiduals(result, working.fitResiduals());
  for (std::size_t k = 0; k < working.infoStrings().size(); ++k)
    Helper::addInfo(result, working.infoStrings()[k], working.infoIds()[k]);
  return result.isWithinDofUncertainty(arrangement_, startLinear, params,
                                       params.runStrategy() == Defs::eIndependentSubModels);
}

void vxPliaAlignPattern::removeOverlapsAndMarkRequired_(std::vector<vxPliaAlignResult>& results,
                                                        const Order& order,
                                                        const vxPliaAlignRunParams& params) const {
  for (std::size_t i = 0; i < results.size(); ++i) {
    for (std::size_t j = i + 1; j < results.size();) {
      if (!results[i].isOverlapping(arrangement_, results[j], params)) {
        ++j;
      } else if (static_cast<float>(results[j].score()) < static_cast<float>(results[i].score())) {
        results.erase(results.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        results.erase(results.begin() + static_cast<std::ptrdiff_t>(i));
        j = i + 1;
      }
    }
  }
  for (vxPliaAlignResult& r : results) {
    for (const std::vector<long>& group : order) {
      if (group.empty()) continue;
      bool present = false;
      for (long i : group) {
        for (long p : r.positionIndices()) present = present || p == i;
      }
      if (!present && params.subModelInstanceParams(group.front()).required()) {
        Helper::found(r, false);
        Helper::addInfo(r, kRequiredMissing, kRequiredMissingId);
      }
    }
  }
}
