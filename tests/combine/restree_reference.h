// The result tree's pruning and ranking done literally, one pair of leaves at a time, with the
// tree's own node operations: the reference the library's faster forms are compared with. Also
// the literal tree the independent strategy builds (every instance's candidates under every
// leaf). Used by the tests and by bench_combine.
#ifndef PLIA_TESTS_COMBINE_RESTREE_REFERENCE_H
#define PLIA_TESTS_COMBINE_RESTREE_REFERENCE_H

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "vx_restree.h"

namespace restree_reference {

using Handle = vxPtrHandle<vx_ResTreeElem>;
using ResultHandle = vxPtrHandle<vxPliaSubModelResult>;

// Leaf i's path overlaps leaf j's: every node of i's path, visited all, finds the node of its
// instance on j's path with searchLeafPath and overlaps its candidate.
inline bool pairOverlaps(vx_ResTreeElem& i, const vx_ResTreeElem& j, const vxPliaArrangement& a,
                         const vxPliaAlignRunParams& p) {
  bool all = true;
  for (vx_ResTreeElem* e = &i; e->parent(); e = e->parent()) {
    const vx_ResTreeElem* o = j.searchLeafPath(e->subModelIndex());
    const auto instance = static_cast<std::size_t>(e->subModelIndex());
    if (!o) {
      all = false;
      continue;
    }
    const vxPliaSubModel& s =
        a.subModels()[static_cast<std::size_t>(a.subModelIndices()[instance])];
    if (!vxPliaSubModelResultHelper::isOverlapping(*e->result(), s, *o->result(),
                                                   p.subModelInstanceParams(e->subModelIndex())))
      all = false;
  }
  return all;
}

inline void pruneTree(vx_ResTreeElem& root, const vxPliaArrangement& a,
                      const vxPliaAlignRunParams& p) {
  const std::vector<Handle> leaves = root.listLeafs();
  const std::size_t n = leaves.size();
  std::vector<bool> del(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (del[i] || del[j]) continue;
      if (!pairOverlaps(*leaves[i], *leaves[j], a, p)) continue;
      const double si = leaves[i]->scoreLeafPath(a), sj = leaves[j]->scoreLeafPath(a);
      if (sj >= si)
        del[i] = true;
      else
        del[j] = true;
    }
  }
  for (std::size_t k = 0; k < n; ++k)
    if (del[k]) leaves[k]->deleteLeafPath();
}

inline std::vector<Handle> topScoringLeafs(vx_ResTreeElem& root, const vxPliaArrangement& a,
                                           const vxPliaAlignRunParams& p) {
  pruneTree(root, a, p);
  std::vector<Handle> leaves = root.listLeafs();
  const std::size_t n = leaves.size();
  std::vector<double> scores(n);
  for (std::size_t k = 0; k < n; ++k) scores[k] = leaves[k]->scoreLeafPath(a);
  for (std::size_t i = 0; i < n; ++i) {
    double best = -1.0;
    std::size_t at = i;
    for (std::size_t k = i; k < n; ++k) {
      if (scores[k] > best) {
        best = scores[k];
        at = k;
      }
    }
    std::swap(scores[i], scores[at]);
    std::swap(leaves[i], leaves[at]);
  }
  std::size_t count = 0;
  for (double s : scores)
    if (s > p.acceptThreshold()) ++count;
  leaves.resize(count);
  return leaves;
}

// One searched instance as the independent strategy adds it: a candidate list under every leaf,
// or (place set) one placed candidate under every leaf.
struct Stage {
  long instance;
  std::vector<ResultHandle> candidates;
  std::function<ResultHandle(const vx_ResTreeElem&)> place;
};

// The literal tree of `stages` under `root`, built as the independent strategy builds it.
inline void buildTree(vx_ResTreeElem& root, const std::vector<Stage>& stages) {
  std::vector<Handle> leaves;
  for (const Stage& st : stages) {
    if (st.place) {
      std::vector<Handle> grown;
      for (const Handle& leaf : leaves)
        grown.push_back(leaf->addChild(st.instance, st.place(*leaf)));
      leaves.swap(grown);
    } else if (!st.candidates.empty()) {
      if (leaves.empty()) {
        leaves = root.addChildren(st.instance, st.candidates);
        continue;
      }
      std::vector<Handle> grown;
      for (const Handle& leaf : leaves)
        for (const Handle& c : leaf->addChildren(st.instance, st.candidates)) grown.push_back(c);
      leaves.swap(grown);
    }
  }
}

// The same stages fed to a combiner.
inline void feed(vx_ResultCombiner& combiner, const std::vector<Stage>& stages) {
  for (const Stage& st : stages) {
    if (st.place)
      combiner.addBlank(st.instance, st.place);
    else
      combiner.addCandidates(st.instance, st.candidates);
  }
}

}  // namespace restree_reference

#endif  // PLIA_TESTS_COMBINE_RESTREE_REFERENCE_H
