/*
 * Builds CandidateStage values. A searched stage gets each candidate's term (score × the
 * instance's fraction), its indices sorted by descending term, and an overlap memo sized to its
 * candidates; a blank stage keeps only its placing function. formComponents then groups a searched
 * stage's candidates by the memoized overlap test.
 */
#include "candidatestage.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rescombine {

void checkCandidate(const ResultHandle& candidate) {
  if (!candidate) throw vxBadPointer("vx_ResultCombiner: an empty candidate handle");
  // A NaN term compares false both ways and would break the ordering of the descending sort.
  if (!std::isfinite(candidate->score()))
    throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: a candidate score that is not finite");
}

CandidateStage::CandidateStage(long instance, const vxPliaArrangement& arrangement,
                               const vxPliaAlignRunParams& params)
    : instance(instance),
      subModel(&vxPliaArrangementHelper::instanceSubModel(arrangement, instance)),
      params(&params.subModelInstanceParams(instance)) {}

CandidateStage CandidateStage::searched(long instance, const vxPliaArrangement& arrangement,
                                        const vxPliaAlignRunParams& params,
                                        std::vector<ResultHandle> candidates) {
  CandidateStage stage(instance, arrangement, params);
  const double fraction = vxPliaArrangementHelper::subModelFraction(arrangement, instance);
  stage.candidates = std::move(candidates);
  for (const ResultHandle& candidate : stage.candidates)
    stage.terms.push_back(candidate->score() * fraction);
  stage.byTerm.resize(stage.candidates.size());
  std::iota(stage.byTerm.begin(), stage.byTerm.end(), 0u);
  // stable_sort keeps equal terms in candidate order, the tie rule byTerm states.
  std::stable_sort(
      stage.byTerm.begin(), stage.byTerm.end(),
      [&stage](std::uint32_t a, std::uint32_t b) { return stage.terms[a] > stage.terms[b]; });
  // Sizing the memo to the candidates lets lists of up to kTableCandidates use the flat table.
  stage.memo_ = OverlapMemo(stage.candidates.size());
  return stage;
}

CandidateStage CandidateStage::blank(long instance, const vxPliaArrangement& arrangement,
                                     const vxPliaAlignRunParams& params, BlankCandidateFn place) {
  CandidateStage stage(instance, arrangement, params);
  stage.isBlank = true;
  stage.place = std::move(place);
  return stage;
}

bool CandidateStage::test(std::uint32_t a, std::uint32_t b) const {
  return vxPliaSubModelResultHelper::isOverlapping(*candidates[a], *subModel, *candidates[b],
                                                   *params);
}

void CandidateStage::formComponents() {
  if (isBlank) {
    // A blank stage has no candidates to test, so it takes its single non-clique component
    // directly.
    components = blankComponent();
    return;
  }
  components = findOverlapComponents(
      terms, [this](std::uint32_t a, std::uint32_t b) { return overlaps(a, b); });
}

}  // namespace rescombine
