// The candidates of one searched instance grouped into the connected components of their overlap
// graph (a and b joined when either overlaps the other), and which components are cliques (every
// member overlaps every member, itself included: near-duplicates). Two assignments can only
// overlap when they take the same component at every instance: vx_ResultCombiner enumerates
// their classes (a component per instance) instead of the assignments themselves. Internal to
// combine/.
#ifndef PLIA_COMBINE_OVERLAPCOMPONENTS_H
#define PLIA_COMBINE_OVERLAPCOMPONENTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "assignmentorder.h"
#include "vx_restree.h"

namespace rescombine {

// The most candidates whose components are found by testing each pair (kVxResultCombinerClass-
// Candidates); a longer list is taken as one component that is no clique.
constexpr auto kClassCandidates = static_cast<std::uint32_t>(kVxResultCombinerClassCandidates);

// Components by descending best term (ties in order of their first candidate).
struct OverlapComponents {
  // Each component's members in candidate order, and by descending term (ties in candidate order).
  std::vector<std::vector<std::uint32_t>> members, membersByTerm;
  // Each component's best term, and whether it is a clique (1) or not (0).
  std::vector<double> bestTerm;
  std::vector<std::uint8_t> clique;
  // Each candidate's component.
  std::vector<std::uint32_t> componentOf;

  std::size_t count() const { return members.size(); }
};

// Whether candidate a overlaps candidate b (the test called on a).
using OverlapTest = std::function<bool(std::uint32_t a, std::uint32_t b)>;

// The components of candidates whose terms (score × the instance's fraction) are `terms`. For up
// to kClassCandidates candidates every pair a < b is tested, overlaps(a, b) then overlaps(b, a),
// until they are joined, then every ordered pair of each component (in the order of the result)
// until one fails; a longer list is one component, no clique, and nothing is tested. Errors of
// `overlaps` pass through.
OverlapComponents findOverlapComponents(const std::vector<double>& terms,
                                        const OverlapTest& overlaps);

// The one component of a blank instance, whose one candidate per assignment is made for each:
// candidate 0, term 0, no clique.
OverlapComponents blankComponent();

}  // namespace rescombine

#endif  // PLIA_COMBINE_OVERLAPCOMPONENTS_H
