#include "assignmenttrie.h"

namespace rescombine {

AssignmentTrie::AssignmentTrie(std::size_t width) : width_(width) { nodes_.push_back({0, 0, 0}); }

std::uint32_t AssignmentTrie::child(std::uint32_t node, std::uint32_t value) const {
  for (std::uint32_t c = nodes_[node].firstChild; c != kNone && nodes_[c].value <= value;
       c = nodes_[c].nextSibling)
    if (nodes_[c].value == value) return c;
  return kNone;
}

std::uint32_t AssignmentTrie::insert(IndexRow assignment) {
  std::uint32_t node = 0;
  for (std::size_t stage = 0; stage < width_; ++stage) {
    const std::uint32_t value = assignment[stage];
    std::uint32_t before = kNone, c = nodes_[node].firstChild;
    while (c != kNone && nodes_[c].value < value) {
      before = c;
      c = nodes_[c].nextSibling;
    }
    if (c != kNone && nodes_[c].value == value) {
      node = c;
      continue;
    }
    Node made{node, value, static_cast<std::uint32_t>(stage + 1)};
    made.nextSibling = c;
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
  for (std::uint32_t n = node; n != 0; n = nodes_[n].parent) nodes[nodes_[n].depth - 1] = n;
}

}  // namespace rescombine
