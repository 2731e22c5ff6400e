// vx_ResultCombiner: the independent strategy's result tree ranked without being built. See
// vx_restree.h for what it computes and why enumerating best first gives the same answer.
//
// The enumeration goes by class, then by assignment:
// - Each instance's candidates are grouped into the connected components of their overlap graph
//   (a and b joined when either overlaps the other). Two assignments can only overlap when they
//   take the same component at every instance, so the assignments fall into classes (a component
//   per instance) that never mark each other, and the pruning of the whole tree is the pruning of
//   each class on its own, its leaves in depth-first order. Classes are enumerated best first by
//   their best score (the sum of their components' best terms).
// - A class whose every component is a clique (every member overlaps every member, itself
//   included: near-duplicates) has any two of its assignments overlapping, so the pruning keeps
//   exactly one: the best, the last in depth-first order among equal scores (the literal loop
//   marks the lower and, of equals, the earlier). It costs one step whatever its size.
// - Any other class is enumerated group by group (see ClassInfo) as long as each group is pruned
//   whole or keeps only its best assignment for sure; after that its assignments are enumerated
//   one by one in descending score, their pruning settled from the assignments of the class
//   scoring at least as much (found in a trie, in depth-first order, stopping at the first pair
//   that marks it). Assignments of other classes in the trie never overlap them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <numeric>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vx_restree.h"

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Answers of the rank queries besides a rank: at least the step asked about, not known before more
// assignments are enumerated, or the limit is reached.
constexpr std::int64_t kAtLeast = -1;
constexpr std::int64_t kUnknown = -2;
constexpr std::int64_t kStopped = -3;
constexpr auto kClassCandidates = static_cast<std::uint32_t>(kVxResultCombinerClassCandidates);
// Lists up to this many candidates keep their overlaps in a table, longer ones in a map.
constexpr std::uint32_t kTableCandidates = 1024;

using Tuple = const std::uint32_t*;

// Depth-first order of two assignments: their candidate indices compared stage by stage.
int lexCompare(Tuple a, Tuple b, std::size_t m) {
  for (std::size_t s = 0; s < m; ++s)
    if (a[s] != b[s]) return a[s] < b[s] ? -1 : 1;
  return 0;
}

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

}  // namespace

struct vx_ResultCombiner::Impl {
  using Handle = vxPtrHandle<vx_ResTreeElem>;

  // One searched instance: its candidates, the same under every assignment (or, for a blank
  // instance, one per assignment, made by `place`).
  struct Stage {
    long instance = -1;
    const vxPliaSubModel* subModel = nullptr;
    const vxPliaSubModelRunParams* params = nullptr;
    bool blank = false;
    BlankCandidateFn place;
    std::vector<ResultHandle> candidates;
    // candidates[c]->score() × the instance's fraction, the term the tree's path score adds.
    std::vector<double> terms;
    // Candidate indices by descending term (ties in candidate order), and each one's place there.
    std::vector<std::uint32_t> byTerm, rankOf;
    // The components of the overlap graph by descending best term (ties in order of their first
    // candidate): each one's members in candidate order and by descending term (ties in
    // candidate order), its best term and whether it is a clique; and each candidate's component.
    // A blank stage has one component, no clique, of its one candidate per assignment.
    std::vector<std::vector<std::uint32_t>> components, componentByTerm;
    std::vector<double> componentTerm;
    std::vector<std::uint8_t> componentClique;
    std::vector<std::uint32_t> componentOf;
    // Whether candidate a overlaps candidate b (-1: not tested yet); a table for short lists, a
    // map for long ones.
    std::vector<std::int8_t> table;
    std::unordered_map<std::uint64_t, bool> map;

    std::uint32_t size() const {
      return blank ? 1u : static_cast<std::uint32_t>(candidates.size());
    }
  };

  // An enumerated assignment.
  struct Leaf {
    double score;
    bool alone = false;  // the one survivor of a class of cliques, which nothing else overlaps
    std::uint32_t markA = kNone, markB = kNone;  // the pair, earlier leaf first, that marked it
    std::uint32_t node = kNone;                  // its node in the trie
    bool marked() const { return markA != kNone; }
  };

  // The enumerated assignments as a trie of candidate indices, one level per stage, children in
  // increasing order so that walking it visits assignments in depth-first order.
  struct TrieNode {
    std::uint32_t parent, value, depth;
    std::uint32_t firstChild = kNone, nextSibling = kNone, leaf = kNone;
  };

  // What the heap enumerates: classes (units: the components of each stage), the groups of a
  // class (units: the members of its components that are no cliques, by descending term; its
  // cliques at their best) or the assignments of a class (units: the members of its components
  // by descending term).
  enum class Kind : std::uint8_t { kClass, kGroup, kAssignment };

  // An entry still to enumerate: the one of its kind popped as `parent` (kNone for the first)
  // with stage `stage` raised to its next unit; `cls` is the popped class of a group or an
  // assignment.
  struct Entry {
    double score;
    std::uint32_t parent, stage, cls;
    Kind kind;
    bool operator<(const Entry& o) const { return score < o.score; }
  };
  using Heap = std::priority_queue<Entry>;

  // A popped class that is no class of cliques. Its assignments overlap according to their
  // members at its components that are no cliques (the cliques overlap whatever they take), so
  // they fall into groups by those members. While `lazy`, the class is enumerated group by group:
  // a group that overlaps, both ways, a group holding a survivor is pruned whole (that survivor
  // stands to the end and overlaps every one of its assignments), and a group that overlaps
  // itself, meets no surviving assignment in the loop's order and meets no other group
  // enumerated before except pruned ones that cannot reach its best assignment (settleGroups)
  // keeps its best assignment and prunes the rest. Any other group ends the lazy enumeration: the
  // class's assignments are enumerated one by one from its best, the ones above the group again, as
  // the pruning of the ones below needs them.
  struct ClassInfo {
    bool lazy = false;
    std::vector<std::uint32_t> done;       // groups enumerated (candidate tuples, m each)
    std::vector<std::uint32_t> bounds;     // for each, the first survivor pruning it (tuples)
    std::vector<std::uint32_t> survivors;  // groups holding a survivor (candidate tuples)
    std::vector<std::uint32_t> made;       // the survivors' leaves, in that order
  };

  // Survivors of equal score not yet returned, in depth-first order.
  struct Group {
    double score;
    std::vector<std::uint32_t> members;
  };

  Impl(const vxPliaArrangement& a, const vxPliaAlignRunParams& p, std::size_t l)
      : arrangement(a), params(p), limit(l), root(new vx_ResTreeElem()) {
    trie.push_back({0, 0, 0});
  }

  // ---- feeding ----

  void checkNewInstance(long index) {
    if (started)
      throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: an instance added after next()");
    if (index < 0 || index >= static_cast<long>(arrangement.subModelIndices().size()))
      throw vxPliaModelDefs::BadIndex();
    if (used.count(index))
      throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: instance " + std::to_string(index) +
                                           " added twice");
  }

  static void checkCandidate(const ResultHandle& c) {
    if (!c) throw vxBadPointer("vx_ResultCombiner: an empty candidate handle");
    if (!std::isfinite(c->score()))
      throw vxPliaAlignDefs::InternalError(
          "vx_ResultCombiner: a candidate score that is not finite");
  }

  Stage stageFor(long index) const {
    Stage st;
    st.instance = index;
    st.subModel = &arrangement.subModels()[static_cast<std::size_t>(
        arrangement.subModelIndices()[static_cast<std::size_t>(index)])];
    st.params = &params.subModelInstanceParams(index);
    return st;
  }

  void addCandidates(long index, const std::vector<ResultHandle>& candidates) {
    checkNewInstance(index);
    for (const ResultHandle& c : candidates) checkCandidate(c);
    used.insert(index);
    if (candidates.empty()) return;
    if (literal) return addLiteral(index, candidates, nullptr);
    Stage st = stageFor(index);
    const double fraction = vxPliaArrangementHelper::subModelFraction(arrangement, index);
    st.candidates = candidates;
    for (const ResultHandle& c : candidates) st.terms.push_back(c->score() * fraction);
    st.byTerm.resize(candidates.size());
    std::iota(st.byTerm.begin(), st.byTerm.end(), 0u);
    std::stable_sort(st.byTerm.begin(), st.byTerm.end(),
                     [&st](std::uint32_t a, std::uint32_t b) { return st.terms[a] > st.terms[b]; });
    st.rankOf.resize(candidates.size());
    for (std::uint32_t r = 0; r < st.byTerm.size(); ++r) st.rankOf[st.byTerm[r]] = r;
    stages.push_back(std::move(st));
  }

  void addBlank(long index, BlankCandidateFn place) {
    checkNewInstance(index);
    if (!place) throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: no placement function");
    used.insert(index);
    if (literal) return addLiteral(index, {}, &place);
    // A blank instance listed before any searched one has no assignment to join.
    if (stages.empty()) return;
    // A blank candidate adds score × fraction to the path score; with a fraction of zero that is
    // nothing, whatever the candidate. Only when no instance has a feature area does a blank one
    // weigh in, and then the scores depend on candidates made per assignment.
    if (vxPliaArrangementHelper::subModelFraction(arrangement, index) != 0.0) {
      buildLiteral();
      return addLiteral(index, {}, &place);
    }
    Stage st = stageFor(index);
    st.blank = true;
    st.place = std::move(place);
    stages.push_back(std::move(st));
  }

  // ---- the literal tree, for arrangements without feature area ----

  void buildLiteral() {
    literal = true;
    std::vector<Stage> built;
    built.swap(stages);
    for (Stage& st : built) addLiteral(st.instance, st.candidates, st.blank ? &st.place : nullptr);
  }

  void addLiteral(long index, const std::vector<ResultHandle>& candidates,
                  const BlankCandidateFn* place) {
    if (stopped) return;
    if (literalLeaves.empty()) {
      if (place || !spend(candidates.size())) return;
      literalLeaves = root->addChildren(index, candidates);
      return;
    }
    std::vector<Handle> grown;
    for (const Handle& leaf : literalLeaves) {
      if (!spend(place ? 1 : candidates.size())) return;
      if (place) {
        ResultHandle r = (*place)(*leaf);
        checkCandidate(r);
        grown.push_back(leaf->addChild(index, r));
      } else {
        for (const ResultHandle& c : candidates) grown.push_back(leaf->addChild(index, c));
      }
    }
    literalLeaves.swap(grown);
  }

  Handle nextLiteral() {
    if (!literalRanked) {
      literalRanking = root->topScoringLeafs(arrangement, params);
      literalRanked = true;
    }
    return literalNext < literalRanking.size() ? literalRanking[literalNext++] : Handle();
  }

  // ---- budget ----

  bool spend(std::size_t n) {
    if (examinedCount + n > limit) {
      stopped = true;
      return false;
    }
    examinedCount += n;
    return true;
  }

  // ---- candidates, their terms and their overlaps ----

  std::size_t m() const { return stages.size(); }
  Tuple cand(std::uint32_t leaf) const { return &cands[static_cast<std::size_t>(leaf) * m()]; }

  // The path score of an assignment, summed from the last stage up as the tree sums it. A blank
  // stage adds score × 0, which leaves a finite sum as it is.
  double scoreOf(Tuple c) const {
    double sum = 0.0;
    for (std::size_t s = m(); s-- > 0;)
      if (!stages[s].blank) sum += stages[s].terms[c[s]];
    return sum;
  }

  bool overlap(std::size_t s, std::uint32_t a, std::uint32_t b) {
    Stage& st = stages[s];
    const std::uint32_t k = st.size();
    auto test = [&] {
      return vxPliaSubModelResultHelper::isOverlapping(*st.candidates[a], *st.subModel,
                                                       *st.candidates[b], *st.params);
    };
    if (k <= kTableCandidates) {
      if (st.table.empty()) st.table.assign(static_cast<std::size_t>(k) * k, -1);
      std::int8_t& v = st.table[static_cast<std::size_t>(a) * k + b];
      if (v < 0) v = test() ? 1 : 0;
      return v == 1;
    }
    auto it = st.map.find(pairKey(a, b));
    if (it == st.map.end()) it = st.map.emplace(pairKey(a, b), test()).first;
    return it->second;
  }

  // Whether the blank candidate of trie node a (the assignment through it) overlaps that of b.
  bool blankOverlap(std::size_t s, std::uint32_t a, std::uint32_t b) {
    auto it = blankOverlaps.find(pairKey(a, b));
    if (it != blankOverlaps.end()) return it->second;
    const Stage& st = stages[s];
    const ResultHandle ra = materialize(a)->result();
    const ResultHandle rb = materialize(b)->result();
    const bool v = vxPliaSubModelResultHelper::isOverlapping(*ra, *st.subModel, *rb, *st.params);
    blankOverlaps.emplace(pairKey(a, b), v);
    return v;
  }

  // Groups stage s's candidates into the components of their overlap graph and tells the
  // cliques among them.
  void formComponents(std::size_t s) {
    Stage& st = stages[s];
    const std::uint32_t k = st.size();
    if (st.blank) {
      st.components = st.componentByTerm = {{0}};
      st.componentTerm = {0.0};
      st.componentClique = {0};
      st.componentOf = {0};
      return;
    }
    std::vector<std::uint32_t> head(k);
    std::iota(head.begin(), head.end(), 0u);
    auto find = [&head](std::uint32_t c) {
      while (head[c] != c) c = head[c] = head[head[c]];
      return c;
    };
    if (k > kClassCandidates) {
      std::fill(head.begin(), head.end(), 0u);
    } else {
      for (std::uint32_t a = 0; a < k; ++a)
        for (std::uint32_t b = a + 1; b < k; ++b)
          if (find(a) != find(b) && (overlap(s, a, b) || overlap(s, b, a))) head[find(b)] = find(a);
    }
    std::vector<std::vector<std::uint32_t>> found;
    std::vector<std::uint32_t> firstOf(k, kNone);
    for (std::uint32_t c = 0; c < k; ++c) {
      const std::uint32_t h = find(c);
      if (firstOf[h] == kNone) {
        firstOf[h] = static_cast<std::uint32_t>(found.size());
        found.emplace_back();
      }
      found[firstOf[h]].push_back(c);
    }
    std::vector<double> best;
    for (const auto& members : found) {
      double b = st.terms[members[0]];
      for (std::uint32_t c : members) b = std::max(b, st.terms[c]);
      best.push_back(b);
    }
    std::vector<std::uint32_t> order(found.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&best](std::uint32_t a, std::uint32_t b) { return best[a] > best[b]; });
    st.componentOf.assign(k, 0);
    for (std::uint32_t r = 0; r < order.size(); ++r) {
      std::vector<std::uint32_t>& members = found[order[r]];
      bool clique = k <= kClassCandidates;
      for (std::size_t i = 0; i < members.size() && clique; ++i)
        for (std::size_t j = 0; j < members.size() && clique; ++j)
          clique = overlap(s, members[i], members[j]);
      std::vector<std::uint32_t> byTerm = members;
      std::stable_sort(byTerm.begin(), byTerm.end(), [&st](std::uint32_t a, std::uint32_t b) {
        return st.terms[a] > st.terms[b];
      });
      for (std::uint32_t c : members) st.componentOf[c] = r;
      st.components.push_back(std::move(members));
      st.componentByTerm.push_back(std::move(byTerm));
      st.componentTerm.push_back(best[order[r]]);
      st.componentClique.push_back(clique ? 1 : 0);
    }
  }

  // ---- the trie and the returned branches ----

  std::uint32_t trieChild(std::uint32_t node, std::uint32_t value) const {
    for (std::uint32_t c = trie[node].firstChild; c != kNone && trie[c].value <= value;
         c = trie[c].nextSibling)
      if (trie[c].value == value) return c;
    return kNone;
  }

  std::uint32_t trieInsert(Tuple c) {
    std::uint32_t node = 0;
    for (std::size_t s = 0; s < m(); ++s) {
      std::uint32_t before = kNone, c2 = trie[node].firstChild;
      while (c2 != kNone && trie[c2].value < c[s]) {
        before = c2;
        c2 = trie[c2].nextSibling;
      }
      if (c2 != kNone && trie[c2].value == c[s]) {
        node = c2;
        continue;
      }
      TrieNode n{node, c[s], static_cast<std::uint32_t>(s + 1)};
      n.nextSibling = c2;
      const auto id = static_cast<std::uint32_t>(trie.size());
      trie.push_back(n);
      (before == kNone ? trie[node].firstChild : trie[before].nextSibling) = id;
      node = id;
    }
    return node;
  }

  std::uint32_t trieFind(Tuple c) const {
    std::uint32_t node = 0;
    for (std::size_t s = 0; s < m() && node != kNone; ++s) node = trieChild(node, c[s]);
    return node == kNone ? kNone : trie[node].leaf;
  }

  // The tree node of trie node `node`, made (not yet attached to its parent) when first asked
  // for; making a blank stage's node places its candidate.
  Handle materialize(std::uint32_t node) {
    if (node == 0) return root;
    auto it = elems.find(node);
    if (it != elems.end()) return it->second;
    const Handle parent = materialize(trie[node].parent);
    const Stage& st = stages[trie[node].depth - 1];
    ResultHandle r;
    if (st.blank) {
      r = st.place(*parent);
      checkCandidate(r);
    } else {
      r = st.candidates[trie[node].value];
    }
    Handle e(new vx_ResTreeElem(st.instance, r, parent));
    elems.emplace(node, e);
    nodeOf.emplace(e.get(), node);
    return e;
  }

  // Hangs the branch of trie node `node` under the root, each node among its siblings in
  // candidate order.
  void attach(std::uint32_t node) {
    for (std::uint32_t n = node; n != 0 && !attached.count(n); n = trie[n].parent) {
      const Handle e = materialize(n);
      const Handle parent = materialize(trie[n].parent);
      const auto& kids = children_(*parent);
      const std::uint32_t value = trie[n].value;
      const auto at = std::upper_bound(
          kids.begin(), kids.end(), value,
          [this](std::uint32_t v, const Handle& k) { return v < trie[nodeOf.at(k.get())].value; });
      insertChild_(*parent, e, static_cast<std::size_t>(at - kids.begin()));
      attached.insert(n);
    }
  }

  // ---- enumeration, best first ----

  void start() {
    started = true;
    hasBlank = std::any_of(stages.begin(), stages.end(), [](const Stage& s) { return s.blank; });
    if (stages.empty()) return;
    for (std::size_t s = 0; s < m(); ++s) formComponents(s);
    std::vector<std::uint32_t> zeros(m(), 0);
    heap.push({classScore(zeros.data()), kNone, 0, kNone, Kind::kClass});
  }

  // The component of stage s that class `u` takes.
  const std::vector<std::uint32_t>& componentByTerm(std::size_t s, Tuple u) const {
    return stages[s].componentByTerm[u[s]];
  }

  // The best score of the class `u`, summed as the tree sums.
  double classScore(Tuple u) const {
    double sum = 0.0;
    for (std::size_t s = m(); s-- > 0;)
      if (!stages[s].blank) sum += stages[s].componentTerm[u[s]];
    return sum;
  }

  // The assignment of class `u` taking, at each stage, member r[s] of its component by term.
  void classAssignment(Tuple u, Tuple r, std::uint32_t* out) const {
    for (std::size_t s = 0; s < m(); ++s) out[s] = componentByTerm(s, u)[r[s]];
  }

  bool classOfCliques(Tuple u) const {
    for (std::size_t s = 0; s < m(); ++s)
      if (!stages[s].componentClique[u[s]]) return false;
    return true;
  }

  Tuple classOf(std::uint32_t cls) const {
    return &classRanks[static_cast<std::size_t>(cls) * m()];
  }

  // Stores the units of popped entry `e` in `ranks` (m each) and queues its successors in `into`:
  // each tuple has one parent, itself with its last raised stage lowered, so each is queued once.
  // Returns the entry's row in `ranks`.
  std::uint32_t pop(const Entry& e, std::vector<std::uint32_t>& ranks, Heap& into) {
    const auto id = static_cast<std::uint32_t>(ranks.size() / m());
    const std::size_t at = ranks.size();
    ranks.resize(at + m(), 0);
    if (e.parent != kNone) {
      std::copy_n(&ranks[static_cast<std::size_t>(e.parent) * m()], m(), &ranks[at]);
      ++ranks[at + e.stage];
    }
    std::vector<std::uint32_t> r(&ranks[at], &ranks[at] + m());
    const Tuple u = e.kind == Kind::kClass ? nullptr : classOf(e.cls);
    std::vector<std::uint32_t> a(m());
    for (std::uint32_t q = e.stage; q < m(); ++q) {
      std::size_t units = stages[q].components.size();
      if (e.kind == Kind::kGroup)
        units = stages[q].componentClique[u[q]] ? 1 : componentByTerm(q, u).size();
      else if (e.kind == Kind::kAssignment)
        units = componentByTerm(q, u).size();
      if (r[q] + 1 >= units) continue;
      ++r[q];
      if (u) {
        classAssignment(u, r.data(), a.data());
        into.push({scoreOf(a.data()), id, q, e.cls, e.kind});
      } else {
        into.push({classScore(r.data()), id, q, kNone, Kind::kClass});
      }
      --r[q];
    }
    return id;
  }

  // Of the assignments of class `u` scoring `best` that take, at each stage whose component is no
  // clique, the member `g` names (g null: a class of cliques), the last in depth-first order: the
  // one the pruning keeps when they all overlap. Stage by stage the highest candidate whose best
  // completion still reaches `best`.
  void survivor(Tuple u, Tuple g, double best, std::uint32_t* out) const {
    auto fixed = [&](std::size_t s) { return g && !stages[s].componentClique[u[s]]; };
    for (std::size_t s = 0; s < m(); ++s) {
      if (fixed(s)) {
        out[s] = g[s];
        continue;
      }
      const auto& members = stages[s].components[u[s]];
      for (auto c = members.rbegin(); c != members.rend(); ++c) {
        out[s] = *c;
        double sum = 0.0;
        for (std::size_t t = m(); t-- > 0;) {
          if (stages[t].blank) continue;
          if (t <= s)
            sum += stages[t].terms[out[t]];
          else
            sum += fixed(t) ? stages[t].terms[g[t]] : stages[t].componentTerm[u[t]];
        }
        if (sum == best) break;
      }
    }
  }

  // Whether every assignment of group g of class u overlaps (in the pruning's sense, g's
  // assignment the earlier) every one of group h.
  bool groupOverlaps(Tuple u, Tuple g, Tuple h) {
    for (std::size_t s = 0; s < m(); ++s)
      if (!stages[s].componentClique[u[s]] && !overlap(s, g[s], h[s])) return false;
    return true;
  }

  bool groupsMeet(Tuple u, Tuple g, Tuple h) {
    return groupOverlaps(u, g, h) || groupOverlaps(u, h, g);
  }

  std::uint32_t newLeaf(double score) {
    const auto id = static_cast<std::uint32_t>(leaves.size());
    leaves.push_back({score});
    return id;
  }

  // Places leaf `id` in the trie.
  void link(std::uint32_t id) {
    leaves[id].node = trieInsert(cand(id));
    trie[leaves[id].node].leaf = id;
  }

  // Pops every entry of the next score: a class of cliques gives its survivor, any other class
  // queues its best group (or, with blank stages, its best assignment) of the same score, groups
  // are settled by their class, an assignment becomes a leaf. Places the leaves in the trie and
  // settles which the pruning keeps. False at the limit.
  bool processGroup() {
    if (heap.empty()) {
      exhausted = true;
      return true;
    }
    const double v = heap.top().score;
    std::vector<std::uint32_t> made;
    while (!heap.empty() && heap.top().score == v) {
      std::map<std::uint32_t, std::vector<std::uint32_t>> groupsOf;  // class: group tuples
      while (!heap.empty() && heap.top().score == v) {
        if (!spend(1)) return false;
        const Entry e = heap.top();
        heap.pop();
        std::vector<std::uint32_t> a(m());
        if (e.kind == Kind::kClass) {
          const std::uint32_t id = pop(e, classRanks, heap);
          const Tuple u = classOf(id);
          classInfos.emplace_back();
          if (!classOfCliques(u)) {
            classIds.emplace(std::vector<std::uint32_t>(u, u + m()), id);
            classInfos.back().lazy = !hasBlank;
            heap.push({v, kNone, 0, id, hasBlank ? Kind::kAssignment : Kind::kGroup});
            continue;
          }
          survivor(u, nullptr, v, a.data());
          leaves[newLeaf(v)].alone = true;
        } else if (e.kind == Kind::kGroup) {
          // A class enumerated by assignment since has no more use for its groups.
          if (!classInfos[e.cls].lazy) continue;
          const std::uint32_t id = pop(e, groupRanks, heap);
          classAssignment(classOf(e.cls), &groupRanks[static_cast<std::size_t>(id) * m()],
                          a.data());
          auto& g = groupsOf[e.cls];
          g.insert(g.end(), a.begin(), a.end());
          continue;
        } else {
          const std::uint32_t id = pop(e, assignmentRanks, heap);
          classAssignment(classOf(e.cls), &assignmentRanks[static_cast<std::size_t>(id) * m()],
                          a.data());
          newLeaf(v);
        }
        made.push_back(static_cast<std::uint32_t>(leaves.size() - 1));
        cands.insert(cands.end(), a.begin(), a.end());
      }
      for (const auto& [cls, groups] : groupsOf)
        if (!settleGroups(cls, groups, v, made) && !enumerateClass(cls, v)) return false;
    }
    std::sort(made.begin(), made.end(), [this](std::uint32_t a, std::uint32_t b) {
      return lexCompare(cand(a), cand(b), m()) < 0;
    });
    std::vector<std::uint32_t> toPrune;
    for (std::uint32_t id : made) {
      link(id);
      if (!leaves[id].alone) toPrune.push_back(id);
    }
    prune(toPrune, v);
    exhausted = heap.empty();
    Group g{v, {}};
    for (std::uint32_t id : made)
      if (!leaves[id].marked()) g.members.push_back(id);
    if (!g.members.empty()) groups.push_back(std::move(g));
    return true;
  }

  // The groups `groups` (candidate tuples, m each) of lazy class `cls`, whose best assignments
  // score `v`: each pruned whole, or its best assignment a survivor (its leaf added to `made`).
  // False, changing nothing, when one of them is neither for sure.
  //
  // Why a group's best assignment x survives: take the leaves in descending score, equal scores
  // last in depth-first order first. Each leaf p so taken stands in the pruning loop up to a pair
  // that marks it, so its pairs with the leaves before some position reach(p) (the whole list for
  // a survivor, the partner of the pair that marked it otherwise). A leaf taken later is marked
  // exactly when it overlaps, in the pair the loop makes of them, a leaf taken before whose
  // reach passes it; then its reach is the first such leaf before it, or else the first after
  // it. So a leaf p pruned by a survivor t (overlapping it either way round) has reach(p) <= t:
  // the leaves of a group pruned whole cannot mark x when x comes after every survivor that
  // pruned that group; survivors mark x when they overlap it in the loop's order; and nothing
  // else of the class has been taken before x.
  bool settleGroups(std::uint32_t cls, const std::vector<std::uint32_t>& groups, double v,
                    std::vector<std::uint32_t>& made) {
    ClassInfo& info = classInfos[cls];
    const Tuple u = classOf(cls);
    const std::size_t n = groups.size() / m();
    std::vector<std::uint32_t> done = info.done, bounds = info.bounds;
    std::vector<bool> covered(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      const Tuple g = &groups[i * m()];
      Tuple bound = nullptr;
      for (std::size_t k = 0; k < info.made.size(); ++k) {
        const Tuple h = &info.survivors[k * m()];
        const Tuple t = cand(info.made[k]);
        if (groupOverlaps(u, g, h) && groupOverlaps(u, h, g) &&
            (!bound || lexCompare(t, bound, m()) < 0))
          bound = t;
      }
      if (!bound) continue;
      covered[i] = true;
      done.insert(done.end(), g, g + m());
      bounds.insert(bounds.end(), bound, bound + m());
    }
    std::vector<std::uint32_t> best(n * m());
    for (std::size_t i = 0; i < n; ++i) {
      if (covered[i]) continue;
      const Tuple g = &groups[i * m()];
      if (!groupOverlaps(u, g, g)) return false;
      std::uint32_t* x = &best[i * m()];
      survivor(u, g, v, x);
      for (std::size_t k = 0; k < info.made.size(); ++k) {
        const Tuple h = &info.survivors[k * m()];
        const int order = lexCompare(cand(info.made[k]), x, m());
        if (order < 0 ? groupOverlaps(u, h, g) : groupOverlaps(u, g, h)) return false;
      }
      for (std::size_t k = 0; k < done.size(); k += m())
        if (groupsMeet(u, g, &done[k]) && lexCompare(x, &bounds[k], m()) <= 0) return false;
      for (std::size_t j = 0; j < n; ++j)
        if (j != i && !covered[j] && groupsMeet(u, g, &groups[j * m()])) return false;
    }
    info.done.swap(done);
    info.bounds.swap(bounds);
    for (std::size_t i = 0; i < n; ++i) {
      if (covered[i]) continue;
      const Tuple g = &groups[i * m()];
      const Tuple x = &best[i * m()];
      info.done.insert(info.done.end(), g, g + m());
      info.bounds.insert(info.bounds.end(), x, x + m());
      info.survivors.insert(info.survivors.end(), g, g + m());
      const std::uint32_t id = newLeaf(v);
      leaves[id].alone = true;
      cands.insert(cands.end(), x, x + m());
      made.push_back(id);
      info.made.push_back(id);
    }
    return true;
  }

  // Ends the lazy enumeration of class `cls` at score `v`: prunes its assignments scoring more
  // than v one by one (their survivors are the ones found already) and queues the rest. False at
  // the limit.
  bool enumerateClass(std::uint32_t cls, double v) {
    ClassInfo& info = classInfos[cls];
    info.lazy = false;
    std::unordered_map<std::uint32_t, std::uint32_t> found;  // trie node: leaf
    for (std::uint32_t id : info.made) {
      found.emplace(leaves[id].node, id);
      trie[leaves[id].node].leaf = kNone;
      leaves[id].alone = false;
    }
    std::vector<std::uint32_t> a(m());
    classAssignment(classOf(cls), std::vector<std::uint32_t>(m(), 0).data(), a.data());
    Heap own;
    own.push({scoreOf(a.data()), kNone, 0, cls, Kind::kAssignment});
    while (!own.empty() && own.top().score > v) {
      const double w = own.top().score;
      std::vector<std::uint32_t> batch;
      while (!own.empty() && own.top().score == w) {
        if (!spend(1)) return false;
        const Entry e = own.top();
        own.pop();
        const std::uint32_t id = pop(e, assignmentRanks, own);
        classAssignment(classOf(cls), &assignmentRanks[static_cast<std::size_t>(id) * m()],
                        a.data());
        const std::uint32_t node = trieInsert(a.data());
        auto it = found.find(node);
        if (it != found.end()) {
          batch.push_back(it->second);
          continue;
        }
        batch.push_back(newLeaf(w));
        cands.insert(cands.end(), a.begin(), a.end());
      }
      for (std::uint32_t id : batch) link(id);
      prune(batch, w);
      for (std::uint32_t id : info.made)
        if (leaves[id].marked())
          throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: a survivor pruned again");
    }
    for (; !own.empty(); own.pop()) heap.push(own.top());
    return true;
  }

  // The pair (a, b), a earlier, comes before the pair (c, d) in the pruning's loop.
  bool pairBefore(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) const {
    const int first = lexCompare(cand(a), cand(c), m());
    return first != 0 ? first < 0 : lexCompare(cand(b), cand(d), m()) < 0;
  }

  // Marks the members of a new group of equal score as the pruning loop would. A member is marked
  // at the first pair, in the loop's order, with an overlapping leaf that still stands then: a
  // higher one (whose own mark is final: only leaves scoring at least as much mark it), or an
  // equal one later in depth-first order. The pairs of a member come in the loop's order as the
  // trie is walked depth first, so its walk stops at the first higher leaf standing then; pairs
  // with equal leaves beyond that come too late to matter.
  void prune(const std::vector<std::uint32_t>& group, double score) {
    struct Event {
      std::uint32_t a, b, victim;
    };
    std::vector<Event> events;
    for (std::uint32_t x : group) {
      searchPartners(cand(x), pathNodes(x), [&](std::uint32_t y, bool yEarlier) {
        const std::uint32_t a = yEarlier ? y : x, b = yEarlier ? x : y;
        if (leaves[y].score == score) {
          // Of two equal scores the earlier goes; each such pair is kept from its earlier leaf.
          if (!yEarlier) events.push_back({a, b, a});
          return true;
        }
        if (leaves[y].marked() && !pairBefore(a, b, leaves[y].markA, leaves[y].markB)) return true;
        events.push_back({a, b, x});
        return false;
      });
    }
    std::sort(events.begin(), events.end(),
              [this](const Event& e, const Event& f) { return pairBefore(e.a, e.b, f.a, f.b); });
    for (const Event& e : events) {
      const std::uint32_t other = e.victim == e.a ? e.b : e.a;
      if (leaves[e.victim].marked() || (leaves[other].score == score && leaves[other].marked()))
        continue;
      leaves[e.victim].markA = e.a;
      leaves[e.victim].markB = e.b;
    }
  }

  // The trie nodes of leaf x's branch, one per stage.
  const std::uint32_t* pathNodes(std::uint32_t x) {
    pathScratch.assign(m(), 0);
    for (std::uint32_t n = leaves[x].node; n != 0; n = trie[n].parent)
      pathScratch[trie[n].depth - 1] = n;
    return pathScratch.data();
  }

  // Calls visit(y, y is the earlier) for every enumerated leaf y ≠ x whose pair with x overlaps
  // (walked from the earlier of the two), in depth-first order, until it returns false. `xNodes`
  // (x's trie nodes) is needed only with blank stages.
  template <class Visit>
  void searchPartners(Tuple x, const std::uint32_t* xNodes, Visit visit) {
    search(0, 0, 0, x, xNodes, visit);
  }

  template <class Visit>
  bool search(std::uint32_t node, std::size_t depth, int rel, Tuple x, const std::uint32_t* xNodes,
              Visit& visit) {
    // A leaf taken out of the trie while its class is enumerated again is skipped.
    if (depth == m())
      return rel == 0 || trie[node].leaf == kNone || visit(trie[node].leaf, rel < 0);
    const bool blank = stages[depth].blank;
    const std::uint32_t xv = x[depth];
    for (std::uint32_t c = trie[node].firstChild; c != kNone; c = trie[c].nextSibling) {
      const std::uint32_t d = trie[c].value;
      const int r = rel != 0 ? rel : (d < xv ? -1 : d > xv ? 1 : 0);
      // While the branches agree both directions test a candidate against itself.
      bool ok;
      if (blank) {
        const std::uint32_t xn = xNodes[depth];
        ok = r == 0  ? blankOverlap(depth, xn, xn)
             : r < 0 ? blankOverlap(depth, c, xn)
                     : blankOverlap(depth, xn, c);
      } else {
        ok = r == 0 ? overlap(depth, d, d) : r < 0 ? overlap(depth, d, xv) : overlap(depth, xv, d);
      }
      if (ok && !search(c, depth + 1, r, x, xNodes, visit)) return false;
    }
    return true;
  }

  // ---- depth-first positions, for the order of equal scores ----

  // Whether leaf w of the full tree survives the pruning: 1 yes, 0 no, -1 not known until more
  // assignments are enumerated.
  int resolve(Tuple w) {
    std::vector<std::uint32_t> u(m());
    for (std::size_t s = 0; s < m(); ++s) u[s] = stages[s].componentOf[w[s]];
    if (classOfCliques(u.data())) {
      std::vector<std::uint32_t> keep(m());
      survivor(u.data(), nullptr, classScore(u.data()), keep.data());
      return lexCompare(keep.data(), w, m()) == 0 ? 1 : 0;
    }
    const std::uint32_t id = trieFind(w);
    if (id != kNone) return leaves[id].marked() ? 0 : 1;
    // In a class enumerated by group: pruned with its group, or its group not enumerated yet.
    const auto cls = classIds.find(u);
    if (cls != classIds.end() && classInfos[cls->second].lazy) {
      const ClassInfo& info = classInfos[cls->second];
      for (std::size_t k = 0; k < info.survivors.size(); k += m()) {
        const Tuple h = &info.survivors[k];
        if (groupOverlaps(u.data(), w, h) && groupOverlaps(u.data(), h, w)) return 0;
      }
    }
    if (exhausted) throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: an assignment missed");
    // Not enumerated: w scores below every enumerated leaf.
    const double sw = scoreOf(w);
    if (nothingCanMark(w, sw)) return 1;
    if (!hasBlank && survivorMarks(w, sw)) return 0;
    return -1;
  }

  // True when no assignment that could overlap w scores at least as much: every stage of an
  // overlapping one holds a candidate overlapping w's (either way round) or w's own when that
  // overlaps itself; the best such assignment other than w is bounded stage by stage.
  bool nothingCanMark(Tuple w, double sw) {
    std::vector<std::uint32_t> any(m(), 0), other(m(), kNone);
    bool allSelf = true;
    for (std::size_t s = 0; s < m(); ++s) {
      if (stages[s].blank) continue;
      const Stage& st = stages[s];
      const bool self = overlap(s, w[s], w[s]);
      for (std::uint32_t d : st.byTerm) {
        if (d != w[s] && (overlap(s, w[s], d) || overlap(s, d, w[s]))) {
          other[s] = d;
          break;
        }
      }
      if (!self && other[s] == kNone) return true;
      any[s] =
          !self || (other[s] != kNone && st.terms[other[s]] > st.terms[w[s]]) ? other[s] : w[s];
      allSelf = allSelf && self;
    }
    if (!allSelf) return scoreOf(any.data()) < sw;
    bool some = false;
    double best = 0.0;
    for (std::size_t s = 0; s < m(); ++s) {
      if (stages[s].blank || other[s] == kNone) continue;
      std::vector<std::uint32_t> y = any;
      y[s] = other[s];
      const double sy = scoreOf(y.data());
      best = some ? std::max(best, sy) : sy;
      some = true;
    }
    return !some || best < sw;
  }

  // True when a surviving enumerated leaf scoring more than w overlaps it: that pair marks w.
  bool survivorMarks(Tuple w, double sw) {
    bool marks = false;
    // Without blank stages the search reads no trie nodes of w.
    const std::vector<std::uint32_t> noNodes(m(), 0);
    searchPartners(w, noNodes.data(), [&](std::uint32_t y, bool) {
      marks = !leaves[y].marked() && leaves[y].score > sw;
      return !marks;
    });
    return marks;
  }

  // Extends the depth-first list of leaves by one. False at the end of the tree or the limit.
  bool extendScan() {
    if (scanComplete) return false;
    const std::size_t len = scanStatus.size();
    std::vector<std::uint32_t> t(m(), 0);
    if (len > 0) {
      std::copy_n(&scan[(len - 1) * m()], m(), t.begin());
      std::size_t s = m();
      bool carried = true;
      while (carried && s-- > 0) {
        if (stages[s].blank) continue;
        carried = ++t[s] == stages[s].size();
        if (carried) t[s] = 0;
      }
      if (carried) {
        scanComplete = true;
        return false;
      }
    }
    if (!spend(1)) return false;
    scan.insert(scan.end(), t.begin(), t.end());
    scanStatus.push_back(-1);
    return true;
  }

  // The depth-first rank of surviving leaf `leaf` (how many survivors come before it) when it is
  // below `i`; kAtLeast when it is i or more; kUnknown or kStopped.
  std::int64_t rankBelow(std::uint32_t leaf, std::uint64_t i) {
    if (i == 0) return kAtLeast;
    // Settle what the enumeration so far allows, from the first unsettled entry on.
    while (settled < scanStatus.size()) {
      std::int8_t& st = scanStatus[settled];
      if (st < 0) st = static_cast<std::int8_t>(resolve(&scan[settled * m()]));
      if (st < 0) break;
      survivorsBefore.push_back(survivorsBefore.back() + (st > 0 ? 1 : 0));
      ++settled;
    }
    const Tuple x = cand(leaf);
    // Within the settled prefix the rank is a count.
    std::size_t lo = 0, hi = settled;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (lexCompare(&scan[mid * m()], x, m()) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < settled)
      return survivorsBefore[lo] >= i ? kAtLeast : static_cast<std::int64_t>(survivorsBefore[lo]);
    std::uint64_t count = survivorsBefore[settled];
    if (count >= i) return kAtLeast;
    bool unknown = false;
    for (std::size_t k = settled;; ++k) {
      if (k == scanStatus.size() && !extendScan()) {
        if (stopped) return kStopped;
        break;
      }
      if (lexCompare(&scan[k * m()], x, m()) >= 0) break;
      std::int8_t& st = scanStatus[k];
      if (st < 0) st = static_cast<std::int8_t>(resolve(&scan[k * m()]));
      if (st > 0 && ++count >= i) return kAtLeast;
      if (st < 0) unknown = true;
    }
    return unknown ? kUnknown : static_cast<std::int64_t>(count);
  }

  // ---- the selection sort ----

  // Step r of the selection sort swapped the leaf standing at position r to where the pick of
  // step r stood. Positions are named by the surviving leaf that stood there first (whose
  // depth-first rank the position is); a leaf at position p is moved on at step p. The place of
  // step r's pick at that step; kUnknown or kStopped.
  std::int64_t pickPlace(std::uint64_t r0) {
    std::vector<std::uint64_t> pending{r0};
    while (!pending.empty()) {
      const std::uint64_t r = pending.back();
      if (pickPlaces[r] != kNone) {
        pending.pop_back();
        continue;
      }
      std::uint32_t at = picks[r];
      bool waiting = false;
      for (;;) {
        const std::int64_t k = rankBelow(at, r);
        if (k == kAtLeast) break;
        if (k < 0) return k;
        if (pickPlaces[static_cast<std::size_t>(k)] == kNone) {
          pending.push_back(static_cast<std::uint64_t>(k));
          waiting = true;
          break;
        }
        at = pickPlaces[static_cast<std::size_t>(k)];
      }
      if (!waiting) {
        pickPlaces[r] = at;
        pending.pop_back();
      }
    }
    return pickPlaces[r0];
  }

  // Where survivor z stands before step i: its own position, moved on at each step that reached
  // it; kUnknown or kStopped.
  std::int64_t placeBefore(std::uint32_t z, std::uint64_t i) {
    std::uint32_t at = z;
    for (;;) {
      const std::int64_t k = rankBelow(at, i);
      if (k == kAtLeast) return at;
      if (k < 0) return k;
      const std::int64_t p = pickPlace(static_cast<std::uint64_t>(k));
      if (p < 0) return p;
      at = static_cast<std::uint32_t>(p);
    }
  }

  Handle next() {
    if (stopped) return Handle();
    if (literal) return nextLiteral();
    if (!started) start();
    const double threshold = params.acceptThreshold();
    for (;;) {
      if (groups.empty()) {
        if (heap.empty() || !(heap.top().score > threshold)) return Handle();
        if (!processGroup()) return Handle();
        continue;
      }
      Group& g = groups.front();
      if (!(g.score > threshold)) return Handle();
      std::size_t pick = 0;
      if (g.members.size() > 1) {
        // Equal scores: the one standing first goes first.
        const std::uint64_t i = picks.size();
        std::int64_t best = -1;
        bool known = true;
        for (std::size_t k = 0; k < g.members.size() && known; ++k) {
          const std::int64_t at = placeBefore(g.members[k], i);
          if (at == kStopped) return Handle();
          if (at == kUnknown) {
            known = false;
          } else if (best < 0 || lexCompare(cand(static_cast<std::uint32_t>(at)),
                                            cand(static_cast<std::uint32_t>(best)), m()) < 0) {
            best = at;
            pick = k;
          }
        }
        if (!known) {
          if (exhausted)
            throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: a position left unknown");
          if (!processGroup()) return Handle();
          continue;
        }
      }
      const std::uint32_t z = g.members[pick];
      g.members.erase(g.members.begin() + static_cast<std::ptrdiff_t>(pick));
      if (g.members.empty()) groups.pop_front();
      picks.push_back(z);
      pickPlaces.push_back(kNone);
      attach(leaves[z].node);
      return materialize(leaves[z].node);
    }
  }

  const vxPliaArrangement& arrangement;
  const vxPliaAlignRunParams& params;
  const std::size_t limit;
  const Handle root;
  std::size_t examinedCount = 0;
  bool started = false, stopped = false, exhausted = false, hasBlank = false;
  std::unordered_set<long> used;
  std::vector<Stage> stages;

  bool literal = false, literalRanked = false;
  std::vector<Handle> literalLeaves, literalRanking;
  std::size_t literalNext = 0;

  std::priority_queue<Entry> heap;
  std::vector<std::uint32_t> classRanks;       // popped classes, a component rank per stage
  std::vector<std::uint32_t> groupRanks;       // popped groups, a member rank per stage
  std::vector<std::uint32_t> assignmentRanks;  // popped assignments, a member rank per stage
  std::vector<ClassInfo> classInfos;           // per popped class
  std::map<std::vector<std::uint32_t>, std::uint32_t> classIds;  // classes not of cliques: row
  std::vector<Leaf> leaves;
  std::vector<std::uint32_t> cands;  // leaves.size() × m candidate indices
  std::vector<TrieNode> trie;
  std::deque<Group> groups;
  std::vector<std::uint32_t> pathScratch;

  std::unordered_map<std::uint64_t, bool> blankOverlaps;
  std::unordered_map<std::uint32_t, Handle> elems;
  std::unordered_map<const vx_ResTreeElem*, std::uint32_t> nodeOf;
  std::unordered_set<std::uint32_t> attached;

  std::vector<std::uint32_t> scan;      // the first leaves in depth-first order, m indices each
  std::vector<std::int8_t> scanStatus;  // 1 survives, 0 pruned, -1 not known yet
  bool scanComplete = false;
  std::size_t settled = 0;                        // the entries before this one are known
  std::vector<std::uint64_t> survivorsBefore{0};  // survivors among the first k settled entries

  std::vector<std::uint32_t> picks;       // the leaf picked at each step
  std::vector<std::uint32_t> pickPlaces;  // where it stood then (kNone: not worked out)
};

vx_ResultCombiner::vx_ResultCombiner(const vxPliaArrangement& arrangement,
                                     const vxPliaAlignRunParams& params, std::size_t limit)
    : impl_(new Impl(arrangement, params, limit)) {}

vx_ResultCombiner::~vx_ResultCombiner() = default;

void vx_ResultCombiner::addCandidates(long index, const std::vector<ResultHandle>& candidates) {
  impl_->addCandidates(index, candidates);
}

void vx_ResultCombiner::addBlank(long index, BlankCandidateFn candidate) {
  impl_->addBlank(index, std::move(candidate));
}

vxPtrHandle<vx_ResTreeElem> vx_ResultCombiner::next() { return impl_->next(); }

bool vx_ResultCombiner::limitReached() const { return impl_->stopped; }

std::string vx_ResultCombiner::limitMessage() const {
  if (!impl_->stopped) return std::string();
  return "Result combination stopped at its limit of " + std::to_string(impl_->limit) +
         " assignments; lower-scoring assignments were not ranked";
}

std::size_t vx_ResultCombiner::examined() const { return impl_->examinedCount; }

const vxPtrHandle<vx_ResTreeElem>& vx_ResultCombiner::root() const { return impl_->root; }
