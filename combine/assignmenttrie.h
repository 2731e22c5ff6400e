// The enumerated assignments of a vx_ResultCombiner as a trie of candidate indices, one level per
// stage, children in increasing order, so that walking it visits assignments in depth-first
// order: the order of the pruning loop. Node 0 is the root; a node at the last level may hold a
// leaf (the enumerated assignment's id). Internal to combine/.
#ifndef PLIA_COMBINE_ASSIGNMENTTRIE_H
#define PLIA_COMBINE_ASSIGNMENTTRIE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "assignmentorder.h"

namespace rescombine {

class AssignmentTrie {
 public:
  // A trie of assignments of `width` stages holding the root alone.
  explicit AssignmentTrie(std::size_t width = 0);

  std::size_t width() const { return width_; }
  // The node of the assignment's last stage, with the nodes of its branch made where missing.
  std::uint32_t insert(IndexRow assignment);
  // The leaf the assignment's node holds; kNone when it holds none or is not in the trie.
  std::uint32_t find(IndexRow assignment) const;
  // The trie nodes of the branch ending at `node` (a node of the last level), one per stage.
  void branch(std::uint32_t node, std::uint32_t* nodes) const;

  std::uint32_t leaf(std::uint32_t node) const { return nodes_[node].leaf; }
  void setLeaf(std::uint32_t node, std::uint32_t leaf) { nodes_[node].leaf = leaf; }
  std::uint32_t parent(std::uint32_t node) const { return nodes_[node].parent; }
  // The candidate index of the node's stage.
  std::uint32_t value(std::uint32_t node) const { return nodes_[node].value; }
  // 1 for the first stage, ..., width() for the last; 0 for the root.
  std::uint32_t depth(std::uint32_t node) const { return nodes_[node].depth; }

  // Calls visit(leaf, isEarlier) for the leaves other than x's own whose branch passes `edge` at
  // every stage, in depth-first order, until visit returns false. isEarlier: the leaf's
  // assignment comes before x in depth-first order. edge(stage, node, relation) is asked for each
  // child node met at that stage on the way down, relation being -1, 0 or 1 as the branch down
  // to it stands before, along or after x's; a node that fails is not descended. x need not be
  // in the trie.
  template <class Edge, class Visit>
  void forEachPartner(IndexRow x, Edge edge, Visit visit) const {
    walk(0, 0, 0, x, edge, visit);
  }

 private:
  struct Node {
    std::uint32_t parent, value, depth;
    std::uint32_t firstChild = kNone, nextSibling = kNone, leaf = kNone;
  };

  std::uint32_t child(std::uint32_t node, std::uint32_t value) const;

  template <class Edge, class Visit>
  bool walk(std::uint32_t node, std::size_t stage, int relation, IndexRow x, Edge& edge,
            Visit& visit) const {
    if (stage == width_)
      return relation == 0 || nodes_[node].leaf == kNone || visit(nodes_[node].leaf, relation < 0);
    const std::uint32_t own = x[stage];
    for (std::uint32_t child = nodes_[node].firstChild; child != kNone;
         child = nodes_[child].nextSibling) {
      const std::uint32_t value = nodes_[child].value;
      const int childRelation = relation != 0 ? relation : (value < own ? -1 : value > own ? 1 : 0);
      if (edge(stage, child, childRelation) &&
          !walk(child, stage + 1, childRelation, x, edge, visit))
        return false;
    }
    return true;
  }

  std::size_t width_;
  std::vector<Node> nodes_;
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_ASSIGNMENTTRIE_H
