// MST: the minimum spanning tree that orders the automatic search of a pattern's instances.
// Prim's algorithm over a complete graph, grown from a set of seed nodes that start inside the
// tree; the tree records the order in which the other nodes joined it and the node each one was
// attached to. vxPliaAlignPattern's run order is the joining order of the instances when the
// fixture points are the seeds.
//
// Persistent and registered (type name "MST"), so that an archive can hold one. A value: each
// compute() replaces the previous tree. Not synchronised: const members may be called from
// several threads at once, a change needs the caller's serialisation.
#ifndef PLIA_VX_MST_H
#define PLIA_VX_MST_H

#include <vector>

#include "foundation/vxexport.h"
#include "foundation/vxhandle.h"
#include "foundation/vxpersist.h"
#include "vxpliaerrors.h"

class PLIA_EXPORT MST : public virtual vxPersistent, public vxRepBase {
 public:
  // No nodes.
  MST() = default;
  MST(const MST&) = default;
  MST& operator=(const MST&) = default;
  ~MST() override = default;

  // Builds the tree of the n = ⌊√distances.size()⌋ nodes; entry i·n + j of `distances`
  // (row-major, further entries ignored) is the cost of attaching node i, outside the tree, to
  // node j, inside it. Nodes 0 .. seeds − 1 start inside the tree: their order entries and
  // parents are 0. Then each step attaches the outside node with the cheapest attachment: of
  // equal costs the lowest outside node, then the lowest inside one; a cost that is not a number
  // never wins, except that the first pair a step looks at (lowest outside, lowest inside node)
  // is taken when nothing is cheaper, so infinite costs still give a tree. Without seeds node 0
  // joins first, attached to itself. O(n²).
  // More seeds than nodes are all the nodes; seeds < 0 throws vxPliaAlignDefs::BadParams
  // "MST: the number of seeds must be >= 0" and leaves the tree as it was.
  void compute(const std::vector<double>& distances, int seeds);

  // The node that joined the tree at step k (0 for the seeds' steps k < seeds) and the node that
  // node i was attached to (-1 while outside the tree, which no node is after compute). An index
  // outside 0 .. size() − 1 throws vxPliaAlignDefs::BadIndex (empty message).
  int order(int k) const;
  int parent(int i) const;
  // The number of nodes of the last compute (or read from an archive).
  int size() const { return n_; }
  // No nodes.
  void erase();

  bool operator==(const MST& o) const {
    return n_ == o.n_ && order_ == o.order_ && parent_ == o.parent_;
  }
  bool operator!=(const MST& o) const { return !(*this == o); }

  // Once per object in an archive operation: a version byte (0; ignored on reading, as archives
  // of every version share the layout), n (int), then n pairs (order[k], parent[k]) of ints.
  // Reading checks the count against the bytes left before sizing anything and throws
  // vxArchive::BadData for a negative count, an order entry outside 0 .. n − 1 or a parent
  // outside -1 .. n − 1, leaving the tree as it was.
  void dispatchSerialize(vxArchive& ar) override;

 private:
  static vxPersistent* make();
  static const vx_Instantiator sExemplar;

  std::vector<int> order_;
  std::vector<int> parent_;
  int n_ = 0;
};

#endif  // PLIA_VX_MST_H
