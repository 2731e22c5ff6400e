// One searched instance as vx_ResultCombiner holds it (a stage): its candidates, the same under
// every assignment, or, for a blank instance, a function that makes one per assignment; each
// candidate's term in the path score; and the answers of its overlap tests, each asked once.
// Internal to combine/.
#ifndef PLIA_COMBINE_CANDIDATESTAGE_H
#define PLIA_COMBINE_CANDIDATESTAGE_H

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "overlapcomponents.h"
#include "vx_restree.h"

namespace rescombine {

using ResultHandle = vx_ResultCombiner::ResultHandle;
using BlankCandidateFn = vx_ResultCombiner::BlankCandidateFn;

// Lists up to this many candidates keep their overlaps in a table, longer ones in a map.
constexpr std::uint32_t kTableCandidates = 1024;

// Refuses a candidate the combiner cannot rank: vxBadPointer for an empty handle,
// vxPliaAlignDefs::InternalError for a score that is not finite.
void checkCandidate(const ResultHandle& candidate);

// The answers of a test on ordered pairs of items (a, b), each asked once: a table for up to
// kTableCandidates items (made at the first question), a map for more (the default: any ids).
class OverlapMemo {
 public:
  explicit OverlapMemo(std::uint64_t items = std::numeric_limits<std::uint64_t>::max())
      : items_(items) {}

  // The answer recorded for (a, b), or test() recorded now. An error of test() records nothing.
  template <class Test>
  bool answer(std::uint32_t a, std::uint32_t b, Test test) {
    std::int8_t& known = slot(a, b);
    if (known < 0) known = test() ? 1 : 0;
    return known == 1;
  }

 private:
  // -1 while (a, b) has not been answered.
  std::int8_t& slot(std::uint32_t a, std::uint32_t b) {
    if (items_ <= kTableCandidates) {
      if (table_.empty()) table_.assign(static_cast<std::size_t>(items_ * items_), -1);
      return table_[static_cast<std::size_t>(a * items_ + b)];
    }
    return map_.try_emplace((static_cast<std::uint64_t>(a) << 32) | b, std::int8_t{-1})
        .first->second;
  }

  std::uint64_t items_;
  std::vector<std::int8_t> table_;
  std::unordered_map<std::uint64_t, std::int8_t> map_;
};

struct CandidateStage {
  // Instance `instance` of `arrangement` searched with `candidates` (checked by the caller, not
  // empty), its terms candidates[c]->score() × the instance's fraction.
  static CandidateStage searched(long instance, const vxPliaArrangement& arrangement,
                                 const vxPliaAlignRunParams& params,
                                 std::vector<ResultHandle> candidates);
  // Blank instance `instance`, whose candidate under an assignment is place(its last node).
  static CandidateStage blank(long instance, const vxPliaArrangement& arrangement,
                              const vxPliaAlignRunParams& params, BlankCandidateFn place);

  // The number of candidates under one assignment: a blank stage has one.
  std::uint32_t size() const {
    return isBlank ? 1u : static_cast<std::uint32_t>(candidates.size());
  }

  // Whether candidate a overlaps candidate b (vxPliaSubModelResultHelper::isOverlapping called
  // on a, with the instance's sub-model and run parameters), each ordered pair tested once.
  // Searched stages only.
  bool overlaps(std::uint32_t a, std::uint32_t b) {
    return memo_.answer(a, b, [&] { return test(a, b); });
  }

  // Groups the candidates into the components of their overlap graph (`components`).
  void formComponents();

  long instance = -1;
  const vxPliaSubModel* subModel = nullptr;
  const vxPliaSubModelRunParams* params = nullptr;
  bool isBlank = false;
  BlankCandidateFn place;
  std::vector<ResultHandle> candidates;
  // candidates[c]->score() × the instance's fraction, the term the tree's path score adds.
  std::vector<double> terms;
  // Candidate indices by descending term (ties in candidate order).
  std::vector<std::uint32_t> byTerm;
  // After formComponents: a blank stage has one component, no clique, of its one candidate.
  OverlapComponents components;

 private:
  CandidateStage(long instance, const vxPliaArrangement& arrangement,
                 const vxPliaAlignRunParams& params);
  bool test(std::uint32_t a, std::uint32_t b) const;

  OverlapMemo memo_;
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_CANDIDATESTAGE_H
