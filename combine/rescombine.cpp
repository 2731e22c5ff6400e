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
// - Any other class is enumerated group by group (see GroupedClass) as long as each group is
//   pruned whole or keeps only its best assignment for sure; after that its assignments are
//   enumerated one by one in descending score, their pruning settled from the assignments of the
//   class scoring at least as much (found in a trie, in depth-first order, stopping at the first
//   pair that marks it). Assignments of other classes in the trie never overlap them.
//
// The parts, each in its own file under combine/: CandidateStage (one instance's candidates,
// terms and overlap tests) and OverlapComponents; AssignmentSpace (path scores, overlaps, classes
// and groups); RankRows (the best-first enumeration of a product of sorted lists); GroupedClass
// (a class enumerated group by group); AssignmentTrie and EnumeratedLeaves (the enumerated
// assignments and the pruning loop's marks among them); DepthFirstScan and SelectionSortReplay
// (the order of equal scores); LiteralTree (arrangements without feature area);
// ExaminationBudget. This file feeds them, runs the enumeration that ties them together and
// builds the returned branches.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assignmentorder.h"
#include "assignmentspace.h"
#include "bestfirstproduct.h"
#include "candidatestage.h"
#include "depthfirstscan.h"
#include "enumeratedleaves.h"
#include "examinationbudget.h"
#include "groupedclass.h"
#include "literaltree.h"
#include "selectionsortreplay.h"
#include "vx_restree.h"

namespace {

using rescombine::AssignmentSpace;
using rescombine::CandidateStage;
using rescombine::compareDepthFirst;
using rescombine::DepthFirstScan;
using rescombine::EnumeratedLeaves;
using rescombine::ExaminationBudget;
using rescombine::GroupedClass;
using rescombine::IndexRow;
using rescombine::kNone;
using rescombine::LiteralTree;
using rescombine::RankRows;
using rescombine::SelectionSortReplay;

// What the heap enumerates: classes (units: the components of each stage), the groups of a
// class (units: the members of its components that are no cliques, by descending term; its
// cliques at their best) or the assignments of a class (units: the members of its components
// by descending term).
enum class Kind : std::uint8_t { kClass, kGroup, kAssignment };

// An entry still to enumerate: the one of its kind taken as `parent` (kNone for the first) with
// stage `raised` raised to its next unit (see RankRows); `cls` is the row of the class of a group
// or an assignment.
struct Entry {
  double score;
  std::uint32_t parent, raised, cls;
  Kind kind;
  bool operator<(const Entry& other) const { return score < other.score; }
};
using Heap = std::priority_queue<Entry>;

// Survivors of equal score not yet returned, in depth-first order.
struct EqualScoreSurvivors {
  double score;
  std::vector<std::uint32_t> leaves;
};

}  // namespace

struct vx_ResultCombiner::Impl {
  using Handle = vxPtrHandle<vx_ResTreeElem>;

  Impl(const vxPliaArrangement& arrangement, const vxPliaAlignRunParams& params, std::size_t limit)
      : arrangement(arrangement),
        params(params),
        budget(limit),
        root(new vx_ResTreeElem()),
        literal(root, budget) {}

  // ---- feeding ----

  void checkNewInstance(long index) const {
    if (started)
      throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: an instance added after next()");
    if (index < 0 || index >= static_cast<long>(arrangement.subModelIndices().size()))
      throw vxPliaModelDefs::BadIndex();
    if (used.count(index))
      throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: instance " + std::to_string(index) +
                                           " added twice");
  }

  void addCandidates(long index, const std::vector<ResultHandle>& candidates) {
    checkNewInstance(index);
    for (const ResultHandle& candidate : candidates) rescombine::checkCandidate(candidate);
    used.insert(index);
    if (candidates.empty()) return;
    if (literal.active()) return literal.add(index, candidates, nullptr);
    space.add(CandidateStage::searched(index, arrangement, params, candidates));
  }

  void addBlank(long index, BlankCandidateFn place) {
    checkNewInstance(index);
    if (!place) throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: no placement function");
    used.insert(index);
    if (literal.active()) return literal.add(index, {}, &place);
    // A blank instance listed before any searched one has no assignment to join.
    if (space.width() == 0) return;
    // A blank candidate adds score × fraction to the path score; with a fraction of zero that is
    // nothing, whatever the candidate. Only when no instance has a feature area does a blank one
    // weigh in, and then the scores depend on candidates made per assignment.
    if (vxPliaArrangementHelper::subModelFraction(arrangement, index) != 0.0) {
      literal.begin(space.takeStages());
      return literal.add(index, {}, &place);
    }
    space.add(CandidateStage::blank(index, arrangement, params, std::move(place)));
  }

  // ---- the enumeration, best first ----

  void start() {
    started = true;
    hasBlank = space.hasBlank();
    if (space.width() == 0) return;
    space.formComponents();
    classRanks = groupRanks = assignmentRanks = RankRows(space.width());
    leaves = EnumeratedLeaves(space);
    space.placedCandidates([this](std::uint32_t node) { return branchNode(node)->result(); });
    scan = DepthFirstScan(space.sizes(), budget, [this](IndexRow w) { return survives(w); });
    replay = SelectionSortReplay([this](std::uint32_t leaf, std::uint64_t bound) {
      return scan.rankBelow(leaves.assignment(leaf), bound);
    });
    const std::vector<std::uint32_t> best(space.width(), 0);
    heap.push({space.classScore(best.data()), kNone, 0, kNone, Kind::kClass});
  }

  // Stores the row of `entry`, taken from a heap, in `rows` and queues its successors in
  // `into`. Returns the entry's row.
  std::uint32_t expand(const Entry& entry, RankRows& rows, Heap& into) {
    const std::uint32_t id = rows.add(entry.parent, entry.raised);
    if (entry.kind == Kind::kClass) {
      rows.forEachSuccessor(
          id, entry.raised,
          [&](std::uint32_t stage) { return space.stage(stage).components.count(); },
          [&](std::uint32_t stage, IndexRow ranks) {
            into.push({space.classScore(ranks), id, stage, kNone, Kind::kClass});
          });
      return id;
    }
    const IndexRow cls = classRanks.row(entry.cls);
    std::vector<std::uint32_t> assignment(space.width());
    auto units = [&](std::uint32_t stage) -> std::size_t {
      if (entry.kind == Kind::kGroup && space.isCliqueAt(stage, cls)) return 1;
      return space.membersByTerm(stage, cls).size();
    };
    rows.forEachSuccessor(id, entry.raised, units, [&](std::uint32_t stage, IndexRow ranks) {
      space.classMember(cls, ranks, assignment.data());
      into.push({space.score(assignment.data()), id, stage, entry.cls, entry.kind});
    });
    return id;
  }

  // Takes every entry of the next score from the heap: a class of cliques gives its survivor, any
  // other class queues its best group (or, with blank stages, its best assignment) of the same
  // score, groups are settled by their class, an assignment becomes a leaf. Places the leaves in
  // the trie and settles which the pruning keeps. False at the limit.
  bool enumerateNextScore() {
    if (heap.empty()) {
      exhausted = true;
      return true;
    }
    const double score = heap.top().score;
    std::vector<std::uint32_t> made;
    while (!heap.empty() && heap.top().score == score) {
      std::map<std::uint32_t, std::vector<std::uint32_t>> groupsOf;  // class: group rows
      if (!takeEntries(score, made, groupsOf)) return false;
      for (const auto& [cls, groups] : groupsOf)
        if (!settleGroups(cls, groups, score, made) && !enumerateClass(cls, score)) return false;
    }
    pruneBatch(made, score);
    return true;
  }

  // Takes the entries scoring `score` from the heap, the leaves they make added to `made` and
  // the groups to `groupsOf`. False at the limit.
  bool takeEntries(double score, std::vector<std::uint32_t>& made,
                   std::map<std::uint32_t, std::vector<std::uint32_t>>& groupsOf) {
    std::vector<std::uint32_t> assignment(space.width());
    while (!heap.empty() && heap.top().score == score) {
      if (!budget.spend(1)) return false;
      const Entry entry = heap.top();
      heap.pop();
      if (entry.kind == Kind::kClass) {
        takeClass(entry, made);
      } else if (entry.kind == Kind::kGroup) {
        // A class enumerated by assignment since has no more use for its groups.
        if (!classes[entry.cls].byGroup) continue;
        const std::uint32_t id = expand(entry, groupRanks, heap);
        space.classMember(classRanks.row(entry.cls), groupRanks.row(id), assignment.data());
        std::vector<std::uint32_t>& groups = groupsOf[entry.cls];
        groups.insert(groups.end(), assignment.begin(), assignment.end());
      } else {
        const std::uint32_t id = expand(entry, assignmentRanks, heap);
        space.classMember(classRanks.row(entry.cls), assignmentRanks.row(id), assignment.data());
        made.push_back(leaves.add(entry.score, assignment.data(), false));
      }
    }
    return true;
  }

  // A class taken from the heap: a class of cliques gives its survivor; any other queues its
  // best group or assignment, which scores as much.
  void takeClass(const Entry& entry, std::vector<std::uint32_t>& made) {
    const std::uint32_t id = expand(entry, classRanks, heap);
    const IndexRow cls = classRanks.row(id);
    classes.emplace_back();
    if (!space.isClassOfCliques(cls)) {
      classIds.emplace(std::vector<std::uint32_t>(cls, cls + space.width()), id);
      classes.back().byGroup = !hasBlank;
      heap.push({entry.score, kNone, 0, id, hasBlank ? Kind::kAssignment : Kind::kGroup});
      return;
    }
    std::vector<std::uint32_t> survivor(space.width());
    space.survivor(cls, nullptr, entry.score, survivor.data());
    made.push_back(leaves.add(entry.score, survivor.data(), true));
  }

  // The groups `groups` (a row each) of class `cls`, enumerated by group, whose best assignments
  // score `score`: each pruned whole, or its best assignment a survivor (its leaf added to
  // `made`). False, changing nothing, when one of them is neither for sure.
  bool settleGroups(std::uint32_t cls, const std::vector<std::uint32_t>& groups, double score,
                    std::vector<std::uint32_t>& made) {
    rescombine::SettledGroups settled;
    GroupedClass& grouped = classes[cls];
    if (!grouped.settle(space, classRanks.row(cls), groups, score, settled)) return false;
    for (std::size_t at = 0; at < settled.survivors.size(); at += space.width()) {
      const std::uint32_t id = leaves.add(score, &settled.survivors[at], true);
      grouped.addSurvivorLeaf(id);
      made.push_back(id);
    }
    return true;
  }

  // Ends the enumeration by group of class `cls` at score `score`: prunes its assignments
  // scoring more one by one (their survivors are the ones found already) and queues the rest.
  // False at the limit.
  bool enumerateClass(std::uint32_t cls, double score) {
    GroupedClass& grouped = classes[cls];
    grouped.byGroup = false;
    std::unordered_map<std::uint32_t, std::uint32_t> found;  // trie node: leaf
    for (std::uint32_t id : grouped.survivorLeaves()) found.emplace(leaves.withdraw(id), id);
    std::vector<std::uint32_t> best(space.width());
    space.classMember(classRanks.row(cls), std::vector<std::uint32_t>(space.width(), 0).data(),
                      best.data());
    Heap own;
    own.push({space.score(best.data()), kNone, 0, cls, Kind::kAssignment});
    while (!own.empty() && own.top().score > score) {
      const double batchScore = own.top().score;
      std::vector<std::uint32_t> batch;
      if (!takeAssignments(cls, own, found, batch)) return false;
      for (std::uint32_t id : batch) leaves.link(id);
      leaves.prune(batch, batchScore);
      for (std::uint32_t id : grouped.survivorLeaves())
        if (leaves[id].marked())
          throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: a survivor pruned again");
    }
    for (; !own.empty(); own.pop()) heap.push(own.top());
    return true;
  }

  // Takes the assignments of class `cls` of the next score from `own` into `batch`, the ones
  // found already as survivors by their leaves. False at the limit.
  bool takeAssignments(std::uint32_t cls, Heap& own,
                       const std::unordered_map<std::uint32_t, std::uint32_t>& found,
                       std::vector<std::uint32_t>& batch) {
    const double score = own.top().score;
    std::vector<std::uint32_t> assignment(space.width());
    while (!own.empty() && own.top().score == score) {
      if (!budget.spend(1)) return false;
      const Entry entry = own.top();
      own.pop();
      const std::uint32_t id = expand(entry, assignmentRanks, own);
      space.classMember(classRanks.row(cls), assignmentRanks.row(id), assignment.data());
      const auto it = found.find(leaves.insertBranch(assignment.data()));
      batch.push_back(it != found.end() ? it->second : leaves.add(score, assignment.data(), false));
    }
    return true;
  }

  // Places the leaves of equal score `score` in the trie in depth-first order, prunes the ones
  // not settled yet and queues the survivors for next().
  void pruneBatch(std::vector<std::uint32_t>& made, double score) {
    const std::size_t width = space.width();
    std::sort(made.begin(), made.end(), [&](std::uint32_t first, std::uint32_t second) {
      return compareDepthFirst(leaves.assignment(first), leaves.assignment(second), width) < 0;
    });
    std::vector<std::uint32_t> toPrune;
    for (std::uint32_t id : made) {
      leaves.link(id);
      if (!leaves[id].settled) toPrune.push_back(id);
    }
    leaves.prune(toPrune, score);
    exhausted = heap.empty();
    EqualScoreSurvivors survivors{score, {}};
    for (std::uint32_t id : made)
      if (!leaves[id].marked()) survivors.leaves.push_back(id);
    if (!survivors.leaves.empty()) ties.push_back(std::move(survivors));
  }

  // ---- depth-first positions, for the order of equal scores ----

  // Whether leaf w of the full tree survives the pruning: 1 yes, 0 no, -1 not known until more
  // assignments are enumerated.
  int survives(IndexRow w) {
    std::vector<std::uint32_t> cls(space.width());
    space.classOf(w, cls.data());
    if (space.isClassOfCliques(cls.data())) {
      std::vector<std::uint32_t> keep(space.width());
      space.survivor(cls.data(), nullptr, space.classScore(cls.data()), keep.data());
      return compareDepthFirst(keep.data(), w, space.width()) == 0 ? 1 : 0;
    }
    const std::uint32_t id = leaves.find(w);
    if (id != kNone) return leaves[id].marked() ? 0 : 1;
    // In a class enumerated by group: pruned with its group, or its group not enumerated yet.
    const auto found = classIds.find(cls);
    if (found != classIds.end() && classes[found->second].byGroup &&
        classes[found->second].prunedBySurvivor(space, cls.data(), w))
      return 0;
    if (exhausted) throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: an assignment missed");
    // Not enumerated: w scores below every enumerated leaf.
    const double wScore = space.score(w);
    if (space.nothingCanMark(w, wScore)) return 1;
    if (!hasBlank && leaves.survivorMarks(w, wScore)) return 0;
    return -1;
  }

  // ---- the returned branches ----

  // The tree node of trie node `node`, made (not yet attached to its parent) when first asked
  // for; making a blank stage's node places its candidate.
  Handle branchNode(std::uint32_t node) {
    if (node == 0) return root;
    const auto it = treeNodes.find(node);
    if (it != treeNodes.end()) return it->second;
    const rescombine::AssignmentTrie& trie = leaves.trie();
    const Handle parent = branchNode(trie.parent(node));
    const CandidateStage& stage = space.stage(trie.depth(node) - 1);
    ResultHandle candidate;
    if (stage.isBlank) {
      candidate = stage.place(*parent);
      rescombine::checkCandidate(candidate);
    } else {
      candidate = stage.candidates[trie.value(node)];
    }
    Handle made(new vx_ResTreeElem(stage.instance, candidate, parent));
    treeNodes.emplace(node, made);
    trieNodeOf.emplace(made.get(), node);
    return made;
  }

  // Hangs the branch of trie node `node` under the root, each node among its siblings in
  // candidate order.
  void attach(std::uint32_t node) {
    const rescombine::AssignmentTrie& trie = leaves.trie();
    for (std::uint32_t up = node; up != 0 && !attached.count(up); up = trie.parent(up)) {
      const Handle made = branchNode(up);
      const Handle parent = branchNode(trie.parent(up));
      const auto& siblings = children_(*parent);
      const std::uint32_t value = trie.value(up);
      const auto at = std::upper_bound(siblings.begin(), siblings.end(), value,
                                       [&](std::uint32_t own, const Handle& sibling) {
                                         return own < trie.value(trieNodeOf.at(sibling.get()));
                                       });
      insertChild_(*parent, made, static_cast<std::size_t>(at - siblings.begin()));
      attached.insert(up);
    }
  }

  // ---- the ranking ----

  // Of survivors of equal score, the one standing first before the next step of the selection
  // sort (its index in `survivors`); kUnknown or kStopped.
  std::int64_t firstStanding(const std::vector<std::uint32_t>& survivors) {
    const std::uint64_t step = replay.steps();
    std::int64_t first = -1, pick = 0;
    for (std::size_t index = 0; index < survivors.size(); ++index) {
      const std::int64_t at = replay.placeBefore(survivors[index], step);
      if (at < 0) return at;
      if (first < 0 || compareDepthFirst(leaves.assignment(static_cast<std::uint32_t>(at)),
                                         leaves.assignment(static_cast<std::uint32_t>(first)),
                                         space.width()) < 0) {
        first = at;
        pick = static_cast<std::int64_t>(index);
      }
    }
    return pick;
  }

  Handle next() {
    if (budget.stopped()) return Handle();
    if (literal.active()) return literal.next(arrangement, params);
    if (!started) start();
    const double threshold = params.acceptThreshold();
    for (;;) {
      if (ties.empty()) {
        if (heap.empty() || !(heap.top().score > threshold)) return Handle();
        if (!enumerateNextScore()) return Handle();
        continue;
      }
      EqualScoreSurvivors& equal = ties.front();
      if (!(equal.score > threshold)) return Handle();
      std::int64_t pick = 0;
      // Equal scores: the one standing first goes first.
      if (equal.leaves.size() > 1) pick = firstStanding(equal.leaves);
      if (pick == rescombine::kStopped) return Handle();
      if (pick == rescombine::kUnknown) {
        if (exhausted)
          throw vxPliaAlignDefs::InternalError("vx_ResultCombiner: a position left unknown");
        if (!enumerateNextScore()) return Handle();
        continue;
      }
      const std::uint32_t leaf = equal.leaves[static_cast<std::size_t>(pick)];
      equal.leaves.erase(equal.leaves.begin() + pick);
      if (equal.leaves.empty()) ties.pop_front();
      replay.record(leaf);
      attach(leaves[leaf].node);
      return branchNode(leaves[leaf].node);
    }
  }

  const vxPliaArrangement& arrangement;
  const vxPliaAlignRunParams& params;
  ExaminationBudget budget;
  const Handle root;
  bool started = false, exhausted = false, hasBlank = false;
  std::unordered_set<long> used;
  AssignmentSpace space;
  LiteralTree literal;

  Heap heap;
  RankRows classRanks;                // classes taken, a component rank per stage
  RankRows groupRanks;                // groups taken, a member rank per stage
  RankRows assignmentRanks;           // assignments taken, a member rank per stage
  std::vector<GroupedClass> classes;  // per class taken
  std::map<std::vector<std::uint32_t>, std::uint32_t> classIds;  // classes not of cliques: row
  EnumeratedLeaves leaves;
  std::deque<EqualScoreSurvivors> ties;

  std::unordered_map<std::uint32_t, Handle> treeNodes;  // trie node: its tree node, once made
  std::unordered_map<const vx_ResTreeElem*, std::uint32_t> trieNodeOf;
  std::unordered_set<std::uint32_t> attached;

  DepthFirstScan scan;
  SelectionSortReplay replay;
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

bool vx_ResultCombiner::limitReached() const { return impl_->budget.stopped(); }

std::string vx_ResultCombiner::limitMessage() const { return impl_->budget.message(); }

std::size_t vx_ResultCombiner::examined() const { return impl_->budget.examined(); }

const vxPtrHandle<vx_ResTreeElem>& vx_ResultCombiner::root() const { return impl_->root; }
