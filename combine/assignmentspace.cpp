/*
 * Works out AssignmentSpace's arithmetic over rows of one candidate index per stage: path scores,
 * class lookups through each stage's components, the survivor of a group, and the bound that
 * decides whether anything can overlap a given assignment. Scores are summed from the last stage
 * up, as the tree sums them. Overlaps come from each stage's memo; at a blank stage they come from
 * placedOverlaps_, keyed by trie nodes and placed through placed_, which placedCandidates must set
 * first. The class functions need formComponents to have run.
 */
#include "assignmentspace.h"

#include <algorithm>

namespace rescombine {

std::vector<CandidateStage> AssignmentSpace::takeStages() {
  std::vector<CandidateStage> taken;
  taken.swap(stages_);
  return taken;
}

bool AssignmentSpace::hasBlank() const {
  return std::any_of(stages_.begin(), stages_.end(),
                     [](const CandidateStage& stage) { return stage.isBlank; });
}

std::vector<std::uint32_t> AssignmentSpace::sizes() const {
  std::vector<std::uint32_t> out;
  for (const CandidateStage& stage : stages_) out.push_back(stage.size());
  return out;
}

void AssignmentSpace::formComponents() {
  for (CandidateStage& stage : stages_) stage.formComponents();
}

double AssignmentSpace::score(IndexRow assignment) const {
  double sum = 0.0;
  // Counting down with the post-decrement test visits the last stage first and ends after stage 0
  // without wrapping the unsigned index; blank stages add nothing.
  for (std::size_t stage = width(); stage-- > 0;)
    if (!stages_[stage].isBlank) sum += stages_[stage].terms[assignment[stage]];
  return sum;
}

bool AssignmentSpace::placedOverlaps(std::size_t stage, std::uint32_t earlierNode,
                                     std::uint32_t laterNode) {
  // Keyed by the two branches' trie nodes, so each ordered pair is placed and tested once; the
  // earlier candidate is tested against the later, with the blank stage's sub-model and
  // parameters.
  return placedOverlaps_.answer(earlierNode, laterNode, [&] {
    const ResultHandle earlier = placed_(earlierNode);
    const ResultHandle later = placed_(laterNode);
    const CandidateStage& blank = stages_[stage];
    return vxPliaSubModelResultHelper::isOverlapping(*earlier, *blank.subModel, *later,
                                                     *blank.params);
  });
}

void AssignmentSpace::classOf(IndexRow assignment, std::uint32_t* cls) const {
  for (std::size_t stage = 0; stage < width(); ++stage)
    cls[stage] = stages_[stage].components.componentOf[assignment[stage]];
}

double AssignmentSpace::classScore(IndexRow cls) const {
  double sum = 0.0;
  for (std::size_t stage = width(); stage-- > 0;)
    if (!stages_[stage].isBlank) sum += stages_[stage].components.bestTerm[cls[stage]];
  return sum;
}

void AssignmentSpace::classMember(IndexRow cls, IndexRow ranks, std::uint32_t* assignment) const {
  for (std::size_t stage = 0; stage < width(); ++stage)
    assignment[stage] = membersByTerm(stage, cls)[ranks[stage]];
}

bool AssignmentSpace::isClassOfCliques(IndexRow cls) const {
  for (std::size_t stage = 0; stage < width(); ++stage)
    if (!isCliqueAt(stage, cls)) return false;
  return true;
}

void AssignmentSpace::survivor(IndexRow cls, IndexRow group, double best,
                               std::uint32_t* assignment) const {
  // A stage is fixed to the group's member unless there is no group or its component is a clique.
  auto fixed = [&](std::size_t stage) { return group && !isCliqueAt(stage, cls); };
  // Stage by stage the highest candidate whose best completion still reaches `best`: the
  // candidates chosen so far, then the group's members or the components' best terms.
  auto bestCompletion = [&](std::size_t chosen) {
    double sum = 0.0;
    for (std::size_t summed = width(); summed-- > 0;) {
      const CandidateStage& at = stages_[summed];
      if (at.isBlank) continue;
      if (summed <= chosen)
        sum += at.terms[assignment[summed]];
      else
        sum += fixed(summed) ? at.terms[group[summed]] : at.components.bestTerm[cls[summed]];
    }
    return sum;
  };
  for (std::size_t stage = 0; stage < width(); ++stage) {
    if (fixed(stage)) {
      assignment[stage] = group[stage];
      continue;
    }
    const std::vector<std::uint32_t>& members = stages_[stage].components.members[cls[stage]];
    // Members are tried from the back, and the first whose best completion equals best is kept,
    // which gives the last such assignment in depth-first order. The comparison is exact, so
    // bestCompletion sums from the last stage up, as score does.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      assignment[stage] = *member;
      if (bestCompletion(stage) == best) break;
    }
  }
}

bool AssignmentSpace::groupOverlaps(IndexRow cls, IndexRow g, IndexRow h) {
  for (std::size_t stage = 0; stage < width(); ++stage)
    if (!isCliqueAt(stage, cls) && !stages_[stage].overlaps(g[stage], h[stage])) return false;
  return true;
}

std::uint32_t AssignmentSpace::bestOtherOverlapping(std::size_t stage, std::uint32_t own) {
  CandidateStage& at = stages_[stage];
  // byTerm runs by descending term, so the first hit is the best one; both directions count
  // because an overlapping assignment may come before or after w.
  for (std::uint32_t candidate : at.byTerm)
    if (candidate != own && (at.overlaps(own, candidate) || at.overlaps(candidate, own)))
      return candidate;
  return kNone;
}

bool AssignmentSpace::nothingCanMark(IndexRow w, double wScore) {
  // `bound` takes, at each stage, the best candidate an overlapping assignment can hold there;
  // `other` the best one besides w's own.
  std::vector<std::uint32_t> bound(width(), 0), other(width(), kNone);
  bool allSelf = true;
  for (std::size_t stage = 0; stage < width(); ++stage) {
    CandidateStage& at = stages_[stage];
    if (at.isBlank) continue;
    const bool self = at.overlaps(w[stage], w[stage]);
    other[stage] = bestOtherOverlapping(stage, w[stage]);
    // With no self-overlap and no other overlapping candidate, no assignment overlaps w at this
    // stage, so none can mark it.
    if (!self && other[stage] == kNone) return true;
    const bool otherBetter = other[stage] != kNone && at.terms[other[stage]] > at.terms[w[stage]];
    // Takes the better of w's own candidate (only if it overlaps itself) and the best other one.
    // For example, with self true, own term 3 and other 5, it takes other.
    bound[stage] = !self || otherBetter ? other[stage] : w[stage];
    allSelf = allSelf && self;
  }
  // Some stage cannot keep w's own candidate, so any overlapping assignment already differs from
  // w, and bound covers it directly.
  if (!allSelf) return score(bound.data()) < wScore;
  // w itself meets the stage-by-stage bound: an assignment other than w takes another candidate
  // at one stage at least, so the bound is the best of `bound` with one stage's `other`.
  bool some = false;
  double best = 0.0;
  for (std::size_t stage = 0; stage < width(); ++stage) {
    if (stages_[stage].isBlank || other[stage] == kNone) continue;
    std::vector<std::uint32_t> differing = bound;
    differing[stage] = other[stage];
    const double differingScore = score(differing.data());
    best = some ? std::max(best, differingScore) : differingScore;
    some = true;
  }
  // When no stage has another candidate, only w itself fits, so nothing else can mark it.
  return !some || best < wScore;
}

}  // namespace rescombine
