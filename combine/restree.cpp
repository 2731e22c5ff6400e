#include <algorithm>
#include <cmath>
#include <limits>

#include "vx_restree.h"

// ---- construction ----

vx_ResTreeElem::vx_ResTreeElem() : root_(this) {}

vx_ResTreeElem::vx_ResTreeElem(long index, const ResultHandle& result, const Handle& parent)
    : result_(result), index_(index), parent_(parent.get()) {
  root_ = parent_ ? parent_->root_ : this;
}

vx_ResTreeElem::vx_ResTreeElem(const vx_ResTreeElem& o)
    : vxPersistent(o),
      vxRepBase(o),
      deleteMe_(o.deleteMe_),
      result_(o.result_),
      index_(o.index_),
      parent_(o.parent_),
      root_(o.root_),
      children_(o.children_) {}

vx_ResTreeElem& vx_ResTreeElem::operator=(const vx_ResTreeElem& o) {
  if (this != &o) {
    deleteMe_ = o.deleteMe_;
    result_ = o.result_;
    index_ = o.index_;
    parent_ = o.parent_;
    root_ = o.root_;
    children_ = o.children_;
  }
  return *this;
}

vx_ResTreeElem::~vx_ResTreeElem() = default;

void vx_ResTreeElem::dispatchSerialize(vxArchive&) {}

// ---- building and access ----

vx_ResTreeElem::Handle vx_ResTreeElem::addChild(long index, const ResultHandle& result) {
  // Not through a handle to this node: the caller may hold the node otherwise for now.
  Handle child(new vx_ResTreeElem(index, result, Handle()));
  child->parent_ = this;
  child->root_ = root_;
  children_.push_back(child);
  return child;
}

std::vector<vx_ResTreeElem::Handle> vx_ResTreeElem::addChildren(
    long index, const std::vector<ResultHandle>& results) {
  std::vector<Handle> added;
  added.reserve(results.size());
  for (const ResultHandle& r : results) added.push_back(addChild(index, r));
  return added;
}

bool vx_ResTreeElem::addChildren(const std::vector<long>& indices,
                                 const std::vector<ResultHandle>& results) {
  if (indices.size() != results.size()) return false;
  for (std::size_t k = 0; k < indices.size(); ++k) addChild(indices[k], results[k]);
  return true;
}

vx_ResTreeElem::Handle vx_ResTreeElem::child(long i) const {
  if (i < 0 || i >= numChildren()) throw vxPliaAlignDefs::BadIndex();
  return children_[static_cast<std::size_t>(i)];
}

namespace {

// A handle sharing the ownership of `e`. A node that nothing owns yet would be deleted when the
// handle goes, so it is refused.
vx_ResTreeElem::Handle sharedHandle(const vx_ResTreeElem* e) {
  if (e && e->refCount() == 0)
    throw vxPliaAlignDefs::InternalError("vx_ResTreeElem: a node that no handle owns");
  return vx_ResTreeElem::Handle(const_cast<vx_ResTreeElem*>(e));
}

const vxPliaSubModelResult& resultOf(const vx_ResTreeElem& e) {
  if (!e.result()) throw vxBadPointer("vx_ResTreeElem: a node below the root without a result");
  return *e.result();
}

}  // namespace

vx_ResTreeElem::Handle vx_ResTreeElem::parent() const { return sharedHandle(parent_); }

vx_ResTreeElem::Handle vx_ResTreeElem::root() const { return sharedHandle(root_); }

double vx_ResTreeElem::scoreElem(long) const { return resultOf(*this).score(); }

// ---- whole tree ----

std::vector<vx_ResTreeElem::Handle> vx_ResTreeElem::listLeafs() const {
  std::vector<Handle> leaves;
  if (children_.empty()) {
    if (parent_) {
      for (const Handle& sibling : parent_->children_)
        if (sibling.get() == this) {
          leaves.push_back(sibling);
          break;
        }
    }
    return leaves;
  }
  // Depth first without recursion: a tree may be as deep as the instances are many.
  std::vector<std::pair<const vx_ResTreeElem*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->children_.size()) {
      stack.pop_back();
      continue;
    }
    const Handle& c = node->children_[next++];
    if (c->children_.empty())
      leaves.push_back(c);
    else
      stack.emplace_back(c.get(), 0);
  }
  return leaves;
}

const vx_ResTreeElem* vx_ResTreeElem::searchLeafPath(long index) const {
  for (const vx_ResTreeElem* n = this; n; n = n->parent_)
    if (n->index_ == index) return n;
  return nullptr;
}

double vx_ResTreeElem::scoreLeafPath(const vxPliaArrangement& arrangement) const {
  double sum = 0.0;
  for (const vx_ResTreeElem* n = this; n->parent_; n = n->parent_)
    sum += resultOf(*n).score() * vxPliaArrangementHelper::subModelFraction(arrangement, n->index_);
  return sum;
}

void vx_ResTreeElem::deleteLeafPath() {
  // Erasing a child may release it, this node included: only `n` is used from here on.
  vx_ResTreeElem* n = this;
  for (;;) {
    if (n->children_.empty()) {
      n->deleteMe_ = true;
    } else {
      auto& c = n->children_;
      c.erase(std::remove_if(c.begin(), c.end(), [](const Handle& h) { return h->deleteMe_; }),
              c.end());
      n->deleteMe_ = c.empty();
    }
    if (!n->deleteMe_ || !n->parent_) return;
    n = n->parent_;
  }
}

namespace {

// One leaf of a tree being pruned: its path from the leaf up (root excluded), the deepest node
// of each instance on it, sorted by instance, and its score.
struct PathLeaf {
  std::vector<const vx_ResTreeElem*> path;
  std::vector<std::pair<long, const vx_ResTreeElem*>> byInstance;
  double score = 0.0;

  const vx_ResTreeElem* find(long instance) const {
    auto it = std::lower_bound(
        byInstance.begin(), byInstance.end(), instance,
        [](const std::pair<long, const vx_ResTreeElem*>& p, long i) { return p.first < i; });
    return it != byInstance.end() && it->first == instance ? it->second : nullptr;
  }
};

// The sub-model and run parameters of each instance, looked up once.
class InstanceTable {
 public:
  InstanceTable(const vxPliaArrangement& a, const vxPliaAlignRunParams& p) : a_(a), p_(p) {}

  // Throws vxPliaModelDefs::BadIndex for an instance the arrangement does not have.
  void check(long instance) const {
    if (instance < 0 || instance >= static_cast<long>(a_.subModelIndices().size()))
      throw vxPliaModelDefs::BadIndex();
  }
  bool overlaps(long instance, const vxPliaSubModelResult& a, const vxPliaSubModelResult& b) const {
    const vxPliaSubModel& s = vxPliaArrangementHelper::instanceSubModel(a_, instance);
    return vxPliaSubModelResultHelper::isOverlapping(a, s, b, p_.subModelInstanceParams(instance));
  }

 private:
  const vxPliaArrangement& a_;
  const vxPliaAlignRunParams& p_;
};

// `pathOf(leaf)` lists the nodes from the leaf up to the root, root excluded.
template <class PathOf>
std::vector<PathLeaf> pathLeaves(const std::vector<vx_ResTreeElem::Handle>& leaves,
                                 const vxPliaArrangement& arrangement,
                                 const InstanceTable& instances, PathOf pathOf) {
  std::vector<PathLeaf> out(leaves.size());
  for (std::size_t k = 0; k < leaves.size(); ++k) {
    PathLeaf& p = out[k];
    p.path = pathOf(*leaves[k]);
    for (const vx_ResTreeElem* n : p.path) {
      instances.check(n->subModelIndex());
      resultOf(*n);
      p.byInstance.emplace_back(n->subModelIndex(), n);
    }
    // The deepest node of an instance is the one searchLeafPath finds: keep the first of each.
    std::stable_sort(p.byInstance.begin(), p.byInstance.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    p.byInstance.erase(std::unique(p.byInstance.begin(), p.byInstance.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       p.byInstance.end());
    p.score = leaves[k]->scoreLeafPath(arrangement);
  }
  return out;
}

// Leaf i's path overlaps leaf j's, walked from leaf i.
bool pathsOverlap(const PathLeaf& i, const PathLeaf& j, const InstanceTable& instances) {
  for (const vx_ResTreeElem* e : i.path) {
    const vx_ResTreeElem* o = j.find(e->subModelIndex());
    if (!o || !instances.overlaps(e->subModelIndex(), *e->result(), *o->result())) return false;
  }
  return true;
}

// The positions of the first `count` picks of a selection sort that, for i = 0, 1, ..., swaps
// the first highest score at or after i into position i, applied to `order` (the permutation
// of the scores' indices). A tournament tree finds each pick in O(log n).
void selectionSortPrefix(const std::vector<double>& scores, std::size_t count,
                         std::vector<std::size_t>& order) {
  const std::size_t n = scores.size();
  if (n == 0 || count == 0) return;
  // A score that is not a number is never picked before the numbers; the literal scan skips it.
  auto key = [&](std::size_t pos) {
    const double s = scores[order[pos]];
    return std::isnan(s) ? -std::numeric_limits<double>::infinity() : s;
  };
  std::size_t size = 1;
  while (size < n) size <<= 1;
  constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> tree(2 * size, kEmpty);
  auto better = [&](std::size_t a, std::size_t b) {
    if (a == kEmpty) return b;
    if (b == kEmpty) return a;
    return key(b) > key(a) ? b : a;  // equal keys: the lower position
  };
  auto update = [&](std::size_t pos, bool present) {
    std::size_t t = size + pos;
    tree[t] = present ? pos : kEmpty;
    for (t >>= 1; t; t >>= 1) tree[t] = better(tree[2 * t], tree[2 * t + 1]);
  };
  for (std::size_t p = 0; p < n; ++p) tree[size + p] = p;
  for (std::size_t t = size - 1; t; --t) tree[t] = better(tree[2 * t], tree[2 * t + 1]);
  for (std::size_t i = 0; i < count && i < n; ++i) {
    const std::size_t best = tree[1];
    std::swap(order[i], order[best]);
    update(best, true);
    update(i, false);
  }
}

}  // namespace

void vx_ResTreeElem::pruneTree(const vxPliaArrangement& arrangement,
                               const vxPliaAlignRunParams& params) {
  const std::vector<Handle> leaves = listLeafs();
  const InstanceTable instances(arrangement, params);
  const std::vector<PathLeaf> paths =
      pathLeaves(leaves, arrangement, instances, [](const vx_ResTreeElem& leaf) {
        std::vector<const vx_ResTreeElem*> path;
        for (const vx_ResTreeElem* n = &leaf; n->parent_; n = n->parent_) path.push_back(n);
        return path;
      });
  const std::size_t n = leaves.size();
  std::vector<bool> marked(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n && !marked[i]; ++j) {
      if (marked[j] || !pathsOverlap(paths[i], paths[j], instances)) continue;
      if (paths[j].score >= paths[i].score)
        marked[i] = true;
      else
        marked[j] = true;
    }
  }
  // `leaves` keeps every leaf alive while the marked ones are cut off.
  for (std::size_t k = 0; k < n; ++k)
    if (marked[k]) leaves[k]->deleteLeafPath();
}

std::vector<vx_ResTreeElem::Handle> vx_ResTreeElem::topScoringLeafs(
    const vxPliaArrangement& arrangement, const vxPliaAlignRunParams& params) {
  pruneTree(arrangement, params);
  const std::vector<Handle> leaves = listLeafs();
  std::vector<double> scores(leaves.size());
  std::size_t count = 0;
  for (std::size_t k = 0; k < leaves.size(); ++k) {
    scores[k] = leaves[k]->scoreLeafPath(arrangement);
    if (scores[k] > params.acceptThreshold()) ++count;
  }
  std::vector<std::size_t> order(leaves.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  selectionSortPrefix(scores, count, order);
  std::vector<Handle> ranked;
  ranked.reserve(count);
  for (std::size_t k = 0; k < count; ++k) ranked.push_back(leaves[order[k]]);
  return ranked;
}

// ---- the parts the combiner uses ----

void vx_ResultCombiner::insertChild_(vx_ResTreeElem& parent,
                                     const vxPtrHandle<vx_ResTreeElem>& child,
                                     std::size_t position) {
  parent.children_.insert(parent.children_.begin() + static_cast<std::ptrdiff_t>(position), child);
}
