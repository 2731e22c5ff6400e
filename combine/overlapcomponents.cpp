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
  if (count > kClassCandidates) {
    std::fill(parent.begin(), parent.end(), 0u);
    return parent;
  }
  auto root = [&parent](std::uint32_t c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  for (std::uint32_t a = 0; a < count; ++a)
    for (std::uint32_t b = a + 1; b < count; ++b)
      if (root(a) != root(b) && (overlaps(a, b) || overlaps(b, a))) parent[root(b)] = root(a);
  for (std::uint32_t c = 0; c < count; ++c) parent[c] = root(c);
  return parent;
}

// The members of each component in candidate order, the components in order of their first
// member.
std::vector<std::vector<std::uint32_t>> membersInOrder(const std::vector<std::uint32_t>& root) {
  std::vector<std::vector<std::uint32_t>> found;
  std::vector<std::uint32_t> foundAt(root.size(), kNone);
  for (std::uint32_t c = 0; c < root.size(); ++c) {
    if (foundAt[root[c]] == kNone) {
      foundAt[root[c]] = static_cast<std::uint32_t>(found.size());
      found.emplace_back();
    }
    found[foundAt[root[c]]].push_back(c);
  }
  return found;
}

std::vector<std::uint32_t> byDescendingTerm(std::vector<std::uint32_t> members,
                                            const std::vector<double>& terms) {
  std::stable_sort(members.begin(), members.end(),
                   [&terms](std::uint32_t a, std::uint32_t b) { return terms[a] > terms[b]; });
  return members;
}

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
  std::vector<double> best;
  for (const auto& members : found) {
    double b = terms[members[0]];
    for (std::uint32_t c : members) b = std::max(b, terms[c]);
    best.push_back(b);
  }
  std::vector<std::uint32_t> order(found.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&best](std::uint32_t a, std::uint32_t b) { return best[a] > best[b]; });
  OverlapComponents out;
  out.componentOf.assign(count, 0);
  for (std::uint32_t rank = 0; rank < order.size(); ++rank) {
    std::vector<std::uint32_t>& members = found[order[rank]];
    const bool clique = count <= kClassCandidates && isClique(members, overlaps);
    for (std::uint32_t c : members) out.componentOf[c] = rank;
    out.membersByTerm.push_back(byDescendingTerm(members, terms));
    out.members.push_back(std::move(members));
    out.bestTerm.push_back(best[order[rank]]);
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
