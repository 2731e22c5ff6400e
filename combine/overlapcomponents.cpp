/*
 * Groups one instance's candidates into the connected components of their overlap graph and ranks
 * them. joinOverlapping gives each candidate the root of its union-find set, and membersInOrder
 * turns those roots into member lists. findOverlapComponents then orders the components by best
 * term and records, per component, its members by term and whether it is a clique. Lists longer
 * than kClassCandidates are never tested: they form one component that is no clique.
 */
#include "overlapcomponents.h"

#include <algorithm>
#include <numeric>

namespace rescombine {

namespace {

// The candidates' components (a component index per candidate, in no particular order): a
// union-find over the pairs that overlap either way, or all in one for a long list.
std::vector<std::uint32_t> joinOverlapping(std::uint32_t count, const OverlapTest& overlaps) {
  std::vector<std::uint32_t> parent(count);
  std::iota(parent.begin(), parent.end(), 0u);
  // Above the limit every candidate gets root 0, so no pair is tested.
  if (count > kClassCandidates) {
    std::fill(parent.begin(), parent.end(), 0u);
    return parent;
  }
  auto root = [&parent](std::uint32_t candidate) {
    while (parent[candidate] != candidate)
      candidate = parent[candidate] = parent[parent[candidate]];
    return candidate;
  };
  for (std::uint32_t a = 0; a < count; ++a)
    for (std::uint32_t b = a + 1; b < count; ++b)
      if (root(a) != root(b) && (overlaps(a, b) || overlaps(b, a))) parent[root(b)] = root(a);
  // Flattens the sets so each entry holds its root, which membersInOrder indexes by directly.
  for (std::uint32_t candidate = 0; candidate < count; ++candidate)
    parent[candidate] = root(candidate);
  return parent;
}

// The members of each component in candidate order, the components in order of their first
// member.
std::vector<std::vector<std::uint32_t>> membersInOrder(const std::vector<std::uint32_t>& root) {
  std::vector<std::vector<std::uint32_t>> found;
  // Roots are candidate indices, so one slot per candidate is enough; kNone marks a root not yet
  // seen.
  std::vector<std::uint32_t> foundAt(root.size(), kNone);
  for (std::uint32_t candidate = 0; candidate < root.size(); ++candidate) {
    if (foundAt[root[candidate]] == kNone) {
      foundAt[root[candidate]] = static_cast<std::uint32_t>(found.size());
      found.emplace_back();
    }
    found[foundAt[root[candidate]]].push_back(candidate);
  }
  return found;
}

std::vector<std::uint32_t> byDescendingTerm(std::vector<std::uint32_t> members,
                                            const std::vector<double>& terms) {
  std::stable_sort(members.begin(), members.end(),
                   [&terms](std::uint32_t a, std::uint32_t b) { return terms[a] > terms[b]; });
  return members;
}

// Every ordered pair is tested, including a with itself, so a candidate that does not overlap
// itself makes the component no clique.
bool isClique(const std::vector<std::uint32_t>& members, const OverlapTest& overlaps) {
  for (std::uint32_t a : members)
    for (std::uint32_t b : members)
      if (!overlaps(a, b)) return false;
  return true;
}

}  // namespace

OverlapComponents findOverlapComponents(const std::vector<double>& terms,
                                        const OverlapTest& overlaps) {
  const auto count = static_cast<std::uint32_t>(terms.size());
  std::vector<std::vector<std::uint32_t>> found = membersInOrder(joinOverlapping(count, overlaps));
  std::vector<double> bestOf;
  for (const auto& members : found) {
    // Each component has at least one member; with no terms, found is empty and the loop never
    // runs.
    double best = terms[members[0]];
    for (std::uint32_t candidate : members) best = std::max(best, terms[candidate]);
    bestOf.push_back(best);
  }
  std::vector<std::uint32_t> order(found.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&bestOf](std::uint32_t a, std::uint32_t b) { return bestOf[a] > bestOf[b]; });
  OverlapComponents out;
  out.componentOf.assign(count, 0);
  for (std::uint32_t rank = 0; rank < order.size(); ++rank) {
    std::vector<std::uint32_t>& members = found[order[rank]];
    const bool clique = count <= kClassCandidates && isClique(members, overlaps);
    for (std::uint32_t candidate : members) out.componentOf[candidate] = rank;
    out.membersByTerm.push_back(byDescendingTerm(members, terms));
    // Moved only after byDescendingTerm has taken its copy on the line above.
    out.members.push_back(std::move(members));
    out.bestTerm.push_back(bestOf[order[rank]]);
    out.clique.push_back(clique ? 1 : 0);
  }
  return out;
}

OverlapComponents blankComponent() {
  OverlapComponents out;
  out.members = out.membersByTerm = {{0}};
  out.bestTerm = {0.0};
  out.clique = {0};
  out.componentOf = {0};
  return out;
}

}  // namespace rescombine
