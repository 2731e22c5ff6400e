// The pattern's run frame: validation, the effective run order, taking the ranked assignments
// of the run's strategy, and finishing, filtering, ordering and cutting the results.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "diag/vxdiag.h"
#include "models/modelxform.h"
#include "patternsteps.h"

namespace {

using Defs = vxPliaAlignDefs;
using Helper = vxPliaAlignResultHelper;
using Clock = std::chrono::steady_clock;
using Leaf = vxPtrHandle<vx_ResTreeElem>;

// Info text attached to a result that is marked not found because a required group of the run
// order has none of its sub-models in that result; it is always paired with kRequiredMissingId.
const char kRequiredMissing[] = "One or more required sub-models are missing";
constexpr unsigned long kRequiredMissingId = 0;

// Seconds on a monotonic clock since `since`.
double secondsSince(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The selection of the results' final order: `a` goes before `b` when it is found and `b` is
// not, or when it scores strictly more and is not unfound against a found `b`.
bool ranksBefore(const vxPliaAlignResult& a, const vxPliaAlignResult& b) {
  // Found beats unfound whatever the scores. Scores are compared as floats, so two doubles that
  // differ only beyond float precision count as equal and neither ranks before the other.
  if (a.found() != b.found()) return a.found();
  return static_cast<float>(a.score()) > static_cast<float>(b.score());
}

// Step 1's checks of the inputs (see vxPliaAlignPattern::run for the errors).
void validateInputs(const vx_PliaTrainedView& pattern, const vx_PliaRunInputs& in) {
  // The checks run in this order and the first failure throws. The mask is only inspected when the
  // caller asked for it, and then it must cover exactly the runtime image's window.
  if (!pattern.trained()) throw Defs::NotTrained();
  if (!in.image.isBound()) throw Defs::BadImage("The runtime image is unbound");
  if (in.useMask) {
    if (!in.mask.isBound()) throw Defs::BadImage("Mask image has to be bound");
    if (in.mask.window() != in.image.window())
      throw Defs::BadImage("Mask image size does not match runtime image");
  }
  // Only explicit ordering needs a non-empty list. Under automatic ordering an empty list means no
  // filtering (see vf_EffectiveRunOrder).
  if (in.params.runOrderMode() == Defs::eExplicitOrdering && in.params.runOrder().empty())
    throw Defs::CanNotRun("Run order list is empty");
}

// Final fit, DOF values, sub-model poses and residuals of `result` (step 3 of the frame); false
// when the result lies outside the DOF uncertainty. `startLinear` is the start pose's linear form
// at the image of the arrangement origin.
bool finishResult(const vx_PliaTrainedView& pattern, const vx_PliaRunStrategy& strategy,
                  vxPliaAlignResult& result, const vx2XformBase& startPose,
                  const vx2XformBase& startLinear, const vxPliaAlignRunParams& params) {
  // The fit sees only the sub-models that take part in it; the others keep their own poses.
  vxPliaAlignResult working = result;
  // Walks backwards so that removing entry k does not shift entries not yet visited. With indices
  // [3,5,7] and 5 excluded, k=2 keeps 7, k=1 removes 5, k=0 keeps 3, leaving [3,7] in the original
  // order.
  for (long k = static_cast<long>(working.positionIndices().size()) - 1; k >= 0; --k) {
    const long instance = working.positionIndices()[static_cast<std::size_t>(k)];
    if (!params.subModelInstanceParams(instance).useForFinalFit())
      Helper::removeSubModelResult(working, k);
  }
  unsigned long dofFlags = params.privData().getEnableFlags();
  pattern.doFinalFit(working, startPose, params, params.finalFitMode(), params.dofMode(), dofFlags,
                     vx2XformLinear());

  // The result takes the fitted arrangement pose from the working copy, and its DOF values are
  // then expressed against the start pose's linear form.
  Helper::pose(result, vxPtrHandle_const<vx2XformBase>(working.pose().clone()));
  Helper::poseToDofValue(result, params.dofMode(), startLinear);
  const std::vector<long>& instances = result.positionIndices();
  // Removal kept the order, so working's k-th instance sits at position k or later in result, and
  // the search starts there. With result [3,5,7] and working [3,7], k=1 looks for 7 from position
  // 1 and finds it at position 2.
  for (std::size_t k = 0; k < working.positionIndices().size(); ++k) {
    const auto at = std::find(instances.begin() + static_cast<std::ptrdiff_t>(k), instances.end(),
                              working.positionIndices()[k]);
    if (at == instances.end()) continue;
    const vxPliaSubModelResult& fitted = *working.subModelResults()[k];
    vxPliaSubModelResult& target =
        *result.subModelResults()[static_cast<std::size_t>(at - instances.begin())];
    vxPliaSubModelResultHelper::pose(target,
                                     vxPtrHandle_const<vx2XformBase>(fitted.pose().clone()));
    vxPliaSubModelResultHelper::arrangementFromSubModel(
        target, vxPtrHandle_const<vx2XformBase>(fitted.arrangementFromSubModel().clone()));
  }
  // Runs on the full result, which now carries the fitted arrangement pose and the fitted
  // sub-model poses.
  pattern.computeSubModelFromArrangementPose(result);
  Helper::fitResiduals(result, working.fitResiduals());
  // Info strings and ids are parallel vectors, indexed together.
  for (std::size_t k = 0; k < working.infoStrings().size(); ++k)
    Helper::addInfo(result, working.infoStrings()[k], working.infoIds()[k]);
  return Helper::isWithinDofUncertainty(result, pattern.arrangement(), startLinear, params,
                                        strategy.testsSubModelUncertainty());
}

// Step 3 of the frame: takes a strategy's ranked assignments best first and finishes each, until
// the results are settled (see vf_PliaRunFrame), timing the ranking and the finishing apart.
class AssignmentTaker {
 public:
  // startLinear_ is computed once per run: the arrangement origin maps the zero vector, and the
  // start pose is linearised at that image point for every result.
  AssignmentTaker(const vx_PliaTrainedView& pattern, const vx_PliaRunStrategy& strategy,
                  const vx_PliaRunInputs& in, const vx_PliaRunOrder& order)
      : pattern_(pattern),
        strategy_(strategy),
        in_(in),
        order_(order),
        startLinear_(in.startPose.linearXform(
            vf_DerefXform(pattern.arrangement().origin(), "arrangement origin")
                .mapPoint(vxVector<2>()))) {}

  // The results that survive step 4 (overlaps removed, required groups marked), not yet sorted.
  std::vector<vxPliaAlignResult> take(vx_PliaRankedLeaves& ranked) {
    // Each iteration finishes the current result, then builds the next one and compares scores.
    // Stopping needs the next score to be strictly lower and enough found results. With numToFind
    // 2 and scores 0.9, 0.8, 0.8, 0.7, the first 0.8 is never below itself, so both 0.8s are
    // finished before the check at 0.7 can stop the run.
    Leaf leaf = next(ranked);
    // Each assignment's result is built once: the look-ahead below builds the next one.
    vxPliaAlignResult result = leaf ? resultOf(*leaf) : vxPliaAlignResult();
    while (leaf) {
      vxTimeout::check();
      const float score = static_cast<float>(result.score());
      finish(std::move(result));
      leaf = next(ranked);
      if (!leaf) break;
      vxPliaAlignResult following = resultOf(*leaf);
      // The score test comes first, so the overlap filtering inside enoughFound only runs at a
      // drop in score.
      if (static_cast<float>(following.score()) < score && enoughFound()) {
        // The next assignment is the runner-up a reader compares the winner with.
        traceAssignment(std::move(following), "not needed: the results were settled");
        // survivors_ was filtered by the enoughFound call just made, so it is returned without
        // filtering again.
        return std::move(survivors_);
      }
      result = std::move(following);
    }
    // Reached only when the ranking ran out, so kept_ still has to go through step 4 here.
    std::vector<vxPliaAlignResult> survivors = std::move(kept_);
    vf_RemoveOverlapsAndMarkRequired(pattern_.arrangement(), survivors, order_, in_.params);
    return survivors;
  }

  double rankingSeconds() const { return ranking_; }
  double finishingSeconds() const { return finishing_; }

 private:
  // The next ranked assignment; the combination's time counts as ranking.
  Leaf next(vx_PliaRankedLeaves& ranked) {
    // Ranking may be produced lazily, so the time spent fetching each leaf is added to the ranking
    // total.
    const auto since = Clock::now();
    Leaf leaf = ranked.next();
    ranking_ += secondsSince(since);
    return leaf;
  }
  vxPliaAlignResult resultOf(const vx_ResTreeElem& leaf) const {
    return vf_ResultFromLeaf(pattern_, leaf, in_.params);
  }
  // Keeps `result` when it reaches the accept threshold and its finished pose lies within the
  // DOF uncertainty.
  void finish(vxPliaAlignResult result) {
    // The combined result is copied before the final fit changes it, and only while there is room
    // in the trace.
    const bool traced = tracing();
    const vxPliaAlignResult asCombined = traced ? result : vxPliaAlignResult();
    // fate is overwritten as the result passes each test, so it names the first test the result
    // failed, or "kept".
    const char* fate = "below the accept threshold";
    if (result.score() >= in_.params.acceptThreshold()) {
      const auto since = Clock::now();
      fate = "outside the DOF uncertainty";
      // Only the final fit and DOF check are timed as finishing; results below the threshold cost
      // no finishing time.
      if (finishResult(pattern_, strategy_, result, in_.startPose, startLinear_, in_.params)) {
        kept_.push_back(std::move(result));
        fate = "kept";
      }
      finishing_ += secondsSince(since);
    }
    // Counts every assignment handed to finish, including those below the threshold and those no
    // longer recorded once the trace is full.
    if (in_.trace) ++in_.trace->assignmentsTaken;
    if (traced) traceAssignment(asCombined, fate);
  }
  // True once numToFind found results survive step 4 of the results kept so far.
  bool enoughFound() {
    // Cheap size check first: fewer kept results than numToFind can never yield enough found ones.
    if (kept_.size() < static_cast<std::size_t>(in_.params.numToFind())) return false;
    // Filters a copy so kept_ keeps every finished result for later calls; the filtered copy is
    // what take returns on an early stop.
    survivors_ = kept_;
    vf_RemoveOverlapsAndMarkRequired(pattern_.arrangement(), survivors_, order_, in_.params);
    const auto found = std::count_if(survivors_.begin(), survivors_.end(),
                                     [](const vxPliaAlignResult& r) { return r.found(); });
    return found >= in_.params.numToFind();
  }
  bool tracing() const {
    // The trace holds at most kVxPliaTracedAssignments entries; assignments after that are counted
    // but not recorded.
    return in_.trace && in_.trace->assignments.size() < vx_PliaRunTrace::kVxPliaTracedAssignments;
  }
  void traceAssignment(vxPliaAlignResult result, const char* fate) {
    if (tracing()) in_.trace->assignments.push_back({std::move(result), fate});
  }

  const vx_PliaTrainedView& pattern_;
  const vx_PliaRunStrategy& strategy_;
  const vx_PliaRunInputs& in_;
  const vx_PliaRunOrder& order_;
  const vx2XformLinear startLinear_;
  // kept_ holds the results that passed finish, in the order taken; survivors_ holds the latest
  // step-4 filtering of kept_.
  std::vector<vxPliaAlignResult> kept_, survivors_;
  double ranking_ = 0.0, finishing_ = 0.0;
};

// Step 4's order and cut: found results first, each part by descending score (equal ones keep
// their order), at most numToFind; each carries the ranking's early-stop message if any.
void orderAndCut(std::vector<vxPliaAlignResult>& results, long numToFind,
                 const std::string& message) {
  // Selects only the first m positions, each by a scan of the remaining tail. With numToFind 2 and
  // [unfound 0.9, found 0.5, found 0.7], k=0 picks found 0.7 and k=1 keeps found 0.5, giving [0.7,
  // 0.5]. A numToFind of zero empties the results.
  const std::size_t m = std::min(results.size(), static_cast<std::size_t>(numToFind));
  for (std::size_t k = 0; k < m; ++k) {
    std::size_t best = k;
    for (std::size_t j = k + 1; j < results.size(); ++j) {
      if (ranksBefore(results[j], results[best])) best = j;
    }
    if (best != k) std::swap(results[k], results[best]);
  }
  results.resize(m);
  // An empty message means the ranking gave no early-stop notice, so no info is added.
  if (message.empty()) return;
  for (vxPliaAlignResult& r : results) Helper::addInfo(r, message, kVxPliaSearchLimitInfoId);
}

}  // namespace

void vxPliaAlignPattern::run(const vxPelBuffer_const<unsigned char>& image,
                             const vxPelBuffer_const<unsigned char>& mask,
                             const vx2XformBase& startPose,
                             const std::vector<vxVector<2>>& fixtures,
                             const vxPliaAlignRunParams& params, vxPliaAlignResultSet& results,
                             vxDiagObject* diag, unsigned long flags) const {
  // The mask overload passes useMask true, so validateInputs requires the mask to be bound and
  // sized like the image.
  run_(image, mask, startPose, fixtures, params, results, true, diag, flags);
}

void vxPliaAlignPattern::run(const vxPelBuffer_const<unsigned char>& image,
                             const vx2XformBase& startPose,
                             const std::vector<vxVector<2>>& fixtures,
                             const vxPliaAlignRunParams& params, vxPliaAlignResultSet& results,
                             vxDiagObject* diag, unsigned long flags) const {
  // Passes a default buffer with useMask false, so the mask checks are skipped.
  run_(image, vxPelBuffer_const<unsigned char>(), startPose, fixtures, params, results, false, diag,
       flags);
}

void vxPliaAlignPattern::run(const vxPelBuffer_const<unsigned char>&,
                             const vxPelBuffer_const<unsigned char>&, const vx2XformBase&,
                             const vxPliaAlignRunParams&, vxPliaAlignResultSet&, vxDiagObject*,
                             unsigned long) const {
  // The overloads without fixtures always throw.
  throw Defs::NotImplemented();
}

void vxPliaAlignPattern::run(const vxPelBuffer_const<unsigned char>&, const vx2XformBase&,
                             const vxPliaAlignRunParams&, vxPliaAlignResultSet&, vxDiagObject*,
                             unsigned long) const {
  throw Defs::NotImplemented();
}

void vxPliaAlignPattern::run_(const vxPelBuffer_const<unsigned char>& image,
                              const vxPelBuffer_const<unsigned char>& mask,
                              const vx2XformBase& startPose,
                              const std::vector<vxVector<2>>& fixtures,
                              const vxPliaAlignRunParams& params, vxPliaAlignResultSet& results,
                              bool useMask, vxDiagObject* diag, unsigned long flags) const {
  // Inputs are recorded before any validation, so they are kept even when the run throws.
  recordRunInputs(diag, flags, image, startPose, fixtures, params);
  vx_PliaRunTrace trace;
  // The run trace is only filled when the diagnostics record outputs or intermediate data;
  // otherwise the frame gets a null trace and skips all tracing.
  const bool traced =
      vxDiagObject::shouldRecord(diag, flags, vxDiagObject::eOutputs | vxDiagObject::eIntermediate);
  const vx_PliaTrainedView pattern(*this);
  try {
    vf_PliaRunFrame(
        pattern,
        {image, mask, useMask, startPose, fixtures, params, diag, flags, traced ? &trace : nullptr},
        results);
  } catch (const vxException& e) {
    // A thrown run records the exception and rethrows, so no outputs or run details are recorded
    // for it.
    recordRunThrow(diag, flags, e);
    throw;
  }
  recordRunOutputs(diag, flags, image, results);
  if (traced) vf_RecordRunDetails(pattern, diag, flags, image, params, trace, results);
}

std::unique_ptr<const vx_PliaRunStrategy> vx_PliaRunStrategy::create(
    vxPliaAlignDefs::RunStrategy s) {
  // Only the two listed strategies are built; any other value reaches the BadParams throw.
  switch (s) {
    case Defs::eIndependentSubModels:
      return vf_IndependentStrategy();
    case Defs::eLocallyFixturedSubModels:
      return vf_LocallyFixturedStrategy();
  }
  throw Defs::BadParams("Illegal run strategy.");
}

void vf_PliaRunFrame(const vx_PliaTrainedView& pattern, const vx_PliaRunInputs& in,
                     vxPliaAlignResultSet& results) {
  const auto start = Clock::now();
  // Validation comes before strategy creation, so a bad input is reported even when the strategy
  // value is also illegal.
  validateInputs(pattern, in);
  const std::unique_ptr<const vx_PliaRunStrategy> strategy =
      vx_PliaRunStrategy::create(in.params.runStrategy());
  const vx_PliaRunOrder order =
      vf_EffectiveRunOrder(pattern, *strategy, in.startPose, in.fixtures, in.params);
  // Every index the order names is passed to pattern.subModel before any ranking work starts.
  for (const std::vector<long>& group : order) {
    for (long i : group) pattern.subModel(i);
  }

  const auto rankStart = Clock::now();
  const std::unique_ptr<vx_PliaRankedLeaves> ranked = strategy->rank(pattern, in, order);
  const double searching = secondsSince(rankStart);
  AssignmentTaker taker(pattern, *strategy, in, order);
  std::vector<vxPliaAlignResult> survivors = taker.take(*ranked);
  const auto orderStart = Clock::now();
  orderAndCut(survivors, in.params.numToFind(), ranked->message());

  vxPliaAlignResultSet filled;
  Helper::startPose(filled, vxPtrHandle_const<vx2XformBase>(in.startPose.clone()));
  // The reported time leaves out finishing time and is clamped at zero. A run of 0.05 s with 0.03
  // s of finishing reports 0.02 s.
  Helper::time(filled, std::max(0.0, secondsSince(start) - taker.finishingSeconds()));
  Helper::results(filled) = std::move(survivors);
  // results is replaced only here, so any throw earlier in the frame leaves the caller's set
  // untouched.
  results = std::move(filled);
  if (in.trace) {
    in.trace->order = order;
    // Validation time also covers strategy creation, working out the run order and the sub-model
    // pass.
    in.trace->validationSeconds = std::chrono::duration<double>(rankStart - start).count();
    // Ranking time is the strategy's rank call plus the leaves fetched lazily while assignments
    // were taken.
    in.trace->rankingSeconds = searching + taker.rankingSeconds();
    in.trace->finishingSeconds = taker.finishingSeconds();
    in.trace->orderingSeconds = secondsSince(orderStart);
  }
}

vx_PliaRunOrder vf_EffectiveRunOrder(const vx_PliaTrainedView& pattern,
                                     const vx_PliaRunStrategy& strategy,
                                     const vx2XformBase& startPose,
                                     const std::vector<vxVector<2>>& fixtures,
                                     const vxPliaAlignRunParams& params) {
  // Explicit ordering returns the listed groups unchanged.
  if (params.runOrderMode() != Defs::eAutomaticOrdering) return params.runOrder();
  vx_PliaRunOrder order;
  // Under automatic ordering each index becomes a one-member group, and a non-empty list acts as a
  // filter. With automatic order [2,0,1] and list [[1],[0,3]], only [1] is kept, because [0]
  // differs from the group [0,3].
  for (long i : strategy.automaticOrder(pattern, startPose, fixtures)) {
    const std::vector<long> group{i};
    const vx_PliaRunOrder& listed = params.runOrder();
    if (listed.empty() || std::find(listed.begin(), listed.end(), group) != listed.end())
      order.push_back(group);
  }
  return order;
}

vxPliaAlignResult vf_ResultFromLeaf(const vx_PliaTrainedView& pattern, const vx_ResTreeElem& leaf,
                                    const vxPliaAlignRunParams& params) {
  vxPliaAlignResult r;
  double score = 0.0;
  // Climbs from the leaf towards the root and stops at a node with a negative sub-model index or
  // at a null parent. parent() is called through a non-const pointer, hence the cast.
  for (const vx_ResTreeElem* n = &leaf; n && n->subModelIndex() >= 0;
       n = const_cast<vx_ResTreeElem*>(n)->parent()) {
    const vxPtrHandle<vxPliaSubModelResult> candidate = n->result();
    if (!candidate) throw vxBadPointer("vxPliaAlignPattern: a null sub-model result");
    // The final fit rewrites the sub-model poses: each result gets candidates of its own.
    Helper::addSubModelResult(r, n->subModelIndex(), candidate->clone());
    // The score is the sum of each sub-model's fraction times its candidate score. Fractions 0.6
    // and 0.4 with scores 0.9 and 0.5 give 0.54 + 0.2 = 0.74.
    score += vxPliaArrangementHelper::subModelFraction(pattern.arrangement(), n->subModelIndex()) *
             candidate->score();
  }
  // The pose starts as the arrangement origin; finishResult replaces it with the fitted pose.
  Helper::pose(r, vxPtrHandle_const<vx2XformBase>(
                      vf_DerefXform(pattern.arrangement().origin(), "arrangement origin").clone()));
  Helper::dofKind(r, params.dofMode());
  Helper::score(r, score);
  return r;
}

void vf_RemoveOverlapsAndMarkRequired(const vxPliaArrangement& arrangement,
                                      std::vector<vxPliaAlignResult>& results,
                                      const vx_PliaRunOrder& order,
                                      const vxPliaAlignRunParams& params) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    for (std::size_t j = i + 1; j < results.size();) {
      // Of two overlapping results the lower scorer is dropped. On a float tie, or when j scores
      // higher, the earlier result i is dropped instead.
      if (!Helper::isOverlapping(results[i], arrangement, results[j], params)) {
        ++j;
      } else if (static_cast<float>(results[j].score()) < static_cast<float>(results[i].score())) {
        results.erase(results.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        results.erase(results.begin() + static_cast<std::ptrdiff_t>(i));
        // After erasing i, the element that followed it now sits at i and is compared again from
        // i+1.
        j = i + 1;
      }
    }
  }
  for (vxPliaAlignResult& r : results) {
    for (const std::vector<long>& group : order) {
      if (group.empty()) continue;
      const std::vector<long>& present = r.positionIndices();
      const bool any = std::any_of(group.begin(), group.end(), [&](long i) {
        return std::find(present.begin(), present.end(), i) != present.end();
      });
      // Only the first instance of a group decides whether the group is required. A result lacking
      // several required groups is marked not found once but gets the info once per missing group.
      if (!any && params.subModelInstanceParams(group.front()).required()) {
        Helper::found(r, false);
        Helper::addInfo(r, kRequiredMissing, kRequiredMissingId);
      }
    }
  }
}
