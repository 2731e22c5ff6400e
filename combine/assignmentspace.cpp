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
                     [](const CandidateStage& s) { return s.isBlank; });
}

std::vector<std::uint32_t> AssignmentSpace::sizes() const {
  std::vector<std::uint32_t> out;
  for (const CandidateStage& s : stages_) out.push_back(s.size());
  return out;
}

void AssignmentSpace::formComponents() {
  for (CandidateStage& s : stages_) s.formComponents();
}

double AssignmentSpace::score(IndexRow assignment) const {
  double sum = 0.0;
  for (std::size_t s = width(); s-- > 0;)
    if (!stages_[s].isBlank) sum += stages_[s].terms[assignment[s]];
  return sum;
}

bool AssignmentSpace::placedOverlaps(std::size_t s, std::uint32_t earlierNode,
                                     std::uint32_t laterNode) {
  return placedOverlaps_.answer(earlierNode, laterNode, [&] {
    const ResultHandle earlier = placed_(earlierNode);
    const ResultHandle later = placed_(laterNode);
    const CandidateStage& st = stages_[s];
    return vxPliaSubModelResultHelper::isOverlapping(*earlier, *st.subModel, *later, *st.params);
  });
}

void AssignmentSpace::classOf(IndexRow assignment, std::uint32_t* cls) const {
  for (std::size_t s = 0; s < width(); ++s)
    cls[s] = stages_[s].components.componentOf[assignment[s]];
}

double AssignmentSpace::classScore(IndexRow cls) const {
  double sum = 0.0;
  for (std::size_t s = width(); s-- > 0;)
    if (!stages_[s].isBlank) sum += stages_[s].components.bestTerm[cls[s]];
  return sum;
}

void AssignmentSpace::classMember(IndexRow cls, IndexRow ranks, std::uint32_t* assignment) const {
  for (std::size_t s = 0; s < width(); ++s) assignment[s] = membersByTerm(s, cls)[ranks[s]];
}

bool AssignmentSpace::isClassOfCliques(IndexRow cls) const {
  for (std::size_t s = 0; s < width(); ++s)
    if (!isCliqueAt(s, cls)) return false;
  return true;
}

void AssignmentSpace::survivor(IndexRow cls, IndexRow group, double best,
                               std::uint32_t* assignment) const {
  auto fixed = [&](std::size_t s) { return group && !isCliqueAt(s, cls); };
  // Stage by stage the highest candidate whose best completion still reaches `best`: the
  // candidates chosen so far, then the group's members or the components' best terms.
  auto bestCompletion = [&](std::size_t chosen) {
    double sum = 0.0;
    for (std::size_t t = width(); t-- > 0;) {
      const CandidateStage& st = stages_[t];
      if (st.isBlank) continue;
      if (t <= chosen)
        sum += st.terms[assignment[t]];
      else
        sum += fixed(t) ? st.terms[group[t]] : st.components.bestTerm[cls[t]];
    }
    return sum;
  };
  for (std::size_t s = 0; s < width(); ++s) {
    if (fixed(s)) {
      assignment[s] = group[s];
      continue;
    }
    const std::vector<std::uint32_t>& members = stages_[s].components.members[cls[s]];
    for (auto c = members.rbegin(); c != members.rend(); ++c) {
      assignment[s] = *c;
      if (bestCompletion(s) == best) break;
    }
  }
}

bool AssignmentSpace::groupOverlaps(IndexRow cls, IndexRow g, IndexRow h) {
  for (std::size_t s = 0; s < width(); ++s)
    if (!isCliqueAt(s, cls) && !stages_[s].overlaps(g[s], h[s])) return false;
  return true;
}

std::uint32_t AssignmentSpace::bestOtherOverlapping(std::size_t s, std::uint32_t own) {
  CandidateStage& st = stages_[s];
  for (std::uint32_t d : st.byTerm)
    if (d != own && (st.overlaps(own, d) || st.overlaps(d, own))) return d;
  return kNone;
}

bool AssignmentSpace::nothingCanMark(IndexRow w, double wScore) {
  // `bound` takes, at each stage, the best candidate an overlapping assignment can hold there;
  // `other` the best one besides w's own.
  std::vector<std::uint32_t> bound(width(), 0), other(width(), kNone);
  bool allSelf = true;
  for (std::size_t s = 0; s < width(); ++s) {
    CandidateStage& st = stages_[s];
    if (st.isBlank) continue;
    const bool self = st.overlaps(w[s], w[s]);
    other[s] = bestOtherOverlapping(s, w[s]);
    if (!self && other[s] == kNone) return true;
    const bool otherBetter = other[s] != kNone && st.terms[other[s]] > st.terms[w[s]];
    bound[s] = !self || otherBetter ? other[s] : w[s];
    allSelf = allSelf && self;
  }
  if (!allSelf) return score(bound.data()) < wScore;
  // w itself meets the stage-by-stage bound: an assignment other than w takes another candidate
  // at one stage at least, so the bound is the best of `bound` with one stage's `other`.
  bool some = false;
  double best = 0.0;
  for (std::size_t s = 0; s < width(); ++s) {
    if (stages_[s].isBlank || other[s] == kNone) continue;
    std::vector<std::uint32_t> y = bound;
    y[s] = other[s];
    const double yScore = score(y.data());
    best = some ? std::max(best, yScore) : yScore;
    some = true;
  }
  return !some || best < wScore;
}

}  // namespace rescombine
