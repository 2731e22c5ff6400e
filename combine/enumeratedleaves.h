// The assignments a vx_ResultCombiner has enumerated (its leaves), kept in a trie in depth-first
// order, and the pruning loop's marks among them. Leaves come in batches of equal score, best
// first; a leaf can only be marked by an overlapping leaf that scores at least as much, so each
// batch's marks are final once it is pruned (see vx_restree.h). Internal to combine/.
#ifndef PLIA_COMBINE_ENUMERATEDLEAVES_H
#define PLIA_COMBINE_ENUMERATEDLEAVES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "assignmentorder.h"
#include "assignmentspace.h"
#include "assignmenttrie.h"

namespace rescombine {

struct Leaf {
  double score;
  // Its survival is settled already (the survivor of a class of cliques or of a group): the
  // pruning of its batch leaves it out.
  bool settled = false;
  // The pair of leaves (earlier first) that marked it in the loop.
  std::uint32_t markEarlier = kNone, markLater = kNone;
  std::uint32_t node = kNone;  // its node in the trie, once linked
  bool marked() const { return markEarlier != kNone; }
};

class EnumeratedLeaves {
 public:
  EnumeratedLeaves() = default;
  // Leaves of the assignments of `space`, whose stages are final; the space must outlive this.
  explicit EnumeratedLeaves(AssignmentSpace& space);

  // A new leaf for `assignment` scoring `score`, not yet in the trie; its id.
  std::uint32_t add(double score, IndexRow assignment, bool settled);
  std::size_t size() const { return leaves_.size(); }
  const Leaf& operator[](std::uint32_t id) const { return leaves_[id]; }
  IndexRow assignment(std::uint32_t id) const {
    return &assignments_[static_cast<std::size_t>(id) * width_];
  }
  const AssignmentTrie& trie() const { return trie_; }

  // Places leaf `id` in the trie.
  void link(std::uint32_t id);
  // The trie node of an assignment, made where missing, without a leaf.
  std::uint32_t insertBranch(IndexRow assignment) { return trie_.insert(assignment); }
  // Takes leaf `id` out of the trie (its node stays) and unsettles it, for its class to be
  // enumerated again; returns its node.
  std::uint32_t withdraw(std::uint32_t id);
  // The leaf of an assignment in the trie, or kNone.
  std::uint32_t find(IndexRow assignment) const { return trie_.find(assignment); }

  // Marks the leaves of `batch` (linked, all scoring `score`, the best not yet pruned) as the
  // pruning loop would.
  void prune(const std::vector<std::uint32_t>& batch, double score);
  // True when a surviving leaf scoring more than `wScore` overlaps w (an assignment not in the
  // trie, scoring wScore): that pair marks w. Without blank stages only.
  bool survivorMarks(IndexRow w, double wScore);

 private:
  // The pair (a, b), a earlier, comes before the pair (c, d) in the pruning's loop.
  bool pairBefore(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const;
  // Calls visit(y, y is the earlier) for every leaf y ≠ x whose pair with x overlaps (walked
  // from the earlier of the two), in depth-first order, until it returns false. `xNodes` (x's
  // trie nodes) is read only at blank stages.
  template <class Visit>
  void forEachPartner(IndexRow x, const std::uint32_t* xNodes, Visit visit);

  AssignmentSpace* space_ = nullptr;
  std::size_t width_ = 0;
  AssignmentTrie trie_;
  std::vector<Leaf> leaves_;
  std::vector<std::uint32_t> assignments_;  // width_ candidate indices per leaf
  std::vector<std::uint32_t> branch_;       // scratch: a leaf's trie nodes
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_ENUMERATEDLEAVES_H
