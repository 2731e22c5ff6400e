#include "enumeratedleaves.h"

#include <algorithm>

namespace rescombine {

EnumeratedLeaves::EnumeratedLeaves(AssignmentSpace& space)
    : space_(&space), width_(space.width()), trie_(space.width()) {}

std::uint32_t EnumeratedLeaves::add(double score, IndexRow assignment, bool settled) {
  const auto id = static_cast<std::uint32_t>(leaves_.size());
  leaves_.push_back({score});
  leaves_.back().settled = settled;
  assignments_.insert(assignments_.end(), assignment, assignment + width_);
  return id;
}

void EnumeratedLeaves::link(std::uint32_t id) {
  leaves_[id].node = trie_.insert(assignment(id));
  trie_.setLeaf(leaves_[id].node, id);
}

std::uint32_t EnumeratedLeaves::withdraw(std::uint32_t id) {
  trie_.setLeaf(leaves_[id].node, kNone);
  leaves_[id].settled = false;
  return leaves_[id].node;
}

bool EnumeratedLeaves::pairBefore(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                  std::uint32_t d) const {
  const int first = compareDepthFirst(assignment(a), assignment(c), width_);
  return first != 0 ? first < 0 : compareDepthFirst(assignment(b), assignment(d), width_) < 0;
}

template <class Visit>
void EnumeratedLeaves::forEachPartner(IndexRow x, const std::uint32_t* xNodes, Visit visit) {
  AssignmentSpace& space = *space_;
  const AssignmentTrie& trie = trie_;
  // While the branches agree both directions test a candidate against itself.
  auto edge = [&](std::size_t stage, std::uint32_t node, int relation) {
    const bool blank = space.stage(stage).isBlank;
    const std::uint32_t own = blank ? xNodes[stage] : x[stage];
    const std::uint32_t theirs = blank ? node : trie.value(node);
    if (relation == 0) return space.overlapsAt(stage, own, own);
    return relation < 0 ? space.overlapsAt(stage, theirs, own)
                        : space.overlapsAt(stage, own, theirs);
  };
  trie.forEachPartner(x, edge, visit);
}

// A member is marked at the first pair, in the loop's order, with an overlapping leaf that still
// stands then: a higher one (whose own mark is final: only leaves scoring at least as much mark
// it), or an equal one later in depth-first order. The pairs of a member come in the loop's order
// as the trie is walked depth first, so its walk stops at the first higher leaf standing then;
// pairs with equal leaves beyond that come too late to matter.
void EnumeratedLeaves::prune(const std::vector<std::uint32_t>& batch, double score) {
  struct Event {
    std::uint32_t earlier, later, victim;
  };
  std::vector<Event> events;
  for (std::uint32_t x : batch) {
    branch_.assign(width_, 0);
    trie_.branch(leaves_[x].node, branch_.data());
    forEachPartner(assignment(x), branch_.data(), [&](std::uint32_t y, bool yEarlier) {
      const std::uint32_t a = yEarlier ? y : x, b = yEarlier ? x : y;
      if (leaves_[y].score == score) {
        // Of two equal scores the earlier goes; each such pair is kept from its earlier leaf.
        if (!yEarlier) events.push_back({a, b, a});
        return true;
      }
      if (leaves_[y].marked() && !pairBefore(a, b, leaves_[y].markEarlier, leaves_[y].markLater))
        return true;
      events.push_back({a, b, x});
      return false;
    });
  }
  std::sort(events.begin(), events.end(), [this](const Event& first, const Event& second) {
    return pairBefore(first.earlier, first.later, second.earlier, second.later);
  });
  for (const Event& event : events) {
    const std::uint32_t other = event.victim == event.earlier ? event.later : event.earlier;
    if (leaves_[event.victim].marked() ||
        (leaves_[other].score == score && leaves_[other].marked()))
      continue;
    leaves_[event.victim].markEarlier = event.earlier;
    leaves_[event.victim].markLater = event.later;
  }
}

bool EnumeratedLeaves::survivorMarks(IndexRow w, double wScore) {
  bool marks = false;
  // Without blank stages the walk reads no trie nodes of w.
  const std::vector<std::uint32_t> noNodes(width_, 0);
  forEachPartner(w, noNodes.data(), [&](std::uint32_t y, bool) {
    marks = !leaves_[y].marked() && leaves_[y].score > wScore;
    return !marks;
  });
  return marks;
}

}  // namespace rescombine
