/*
 * Builds and searches AssignmentTrie's nodes, held in one vector with parent, first-child and
 * next-sibling links. Siblings stay sorted by value, so a child lookup can stop early and an
 * insertion splices the new node in place.
 */
#include "assignmenttrie.h"

namespace rescombine {

AssignmentTrie::AssignmentTrie(std::size_t width) : width_(width) { nodes_.push_back({0, 0, 0}); }

std::uint32_t AssignmentTrie::child(std::uint32_t node, std::uint32_t value) const {
  // Stops once a sibling's value passes the one sought, relying on the increasing order that
  // insert keeps.
  for (std::uint32_t child = nodes_[node].firstChild;
       child != kNone && nodes_[child].value <= value; child = nodes_[child].nextSibling)
    if (nodes_[child].value == value) return child;
  return kNone;
}

std::uint32_t AssignmentTrie::insert(IndexRow assignment) {
  std::uint32_t node = 0;
  for (std::size_t stage = 0; stage < width_; ++stage) {
    const std::uint32_t value = assignment[stage];
    std::uint32_t before = kNone, child = nodes_[node].firstChild;
    while (child != kNone && nodes_[child].value < value) {
      before = child;
      child = nodes_[child].nextSibling;
    }
    if (child != kNone && nodes_[child].value == value) {
      node = child;
      continue;
    }
    // Depth is stage + 1, so only the root has depth 0, and branch can index by depth − 1.
    Node made{node, value, static_cast<std::uint32_t>(stage + 1)};
    made.nextSibling = child;
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(made);
    (before == kNone ? nodes_[node].firstChild : nodes_[before].nextSibling) = id;
    node = id;
  }
  return node;
}

std::uint32_t AssignmentTrie::find(IndexRow assignment) const {
  std::uint32_t node = 0;
  for (std::size_t stage = 0; stage < width_ && node != kNone; ++stage)
    node = child(node, assignment[stage]);
  return node == kNone ? kNone : nodes_[node].leaf;
}

void AssignmentTrie::branch(std::uint32_t node, std::uint32_t* nodes) const {
  // Climbs to the root, writing each node at slot depth − 1; `nodes` needs width() entries.
  for (std::uint32_t up = node; up != 0; up = nodes_[up].parent) nodes[nodes_[up].depth - 1] = up;
}

}  // namespace rescombine
