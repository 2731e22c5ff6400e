// A class of assignments that is no class of cliques, enumerated by vx_ResultCombiner group by
// group while it can be (see AssignmentSpace for classes and groups). Internal to combine/.
//
// Groups are enumerated best first. A group that overlaps, both ways, a group holding a survivor
// is pruned whole (that survivor stands to the end and overlaps every one of its assignments),
// and a group that overlaps itself, meets no surviving assignment in the loop's order and meets
// no other group enumerated before except pruned ones that cannot reach its best assignment
// keeps its best assignment and prunes the rest. Any other group ends the enumeration by group:
// the class's assignments are then enumerated one by one from its best, the ones above the group
// again, as the pruning of the ones below needs them.
//
// Why a group's best assignment x survives: take the leaves in descending score, equal scores
// last in depth-first order first. Each leaf p so taken stands in the pruning loop up to a pair
// that marks it, so its pairs with the leaves before some position reach(p) (the whole list for
// a survivor, the partner of the pair that marked it otherwise). A leaf taken later is marked
// exactly when it overlaps, in the pair the loop makes of them, a leaf taken before whose reach
// passes it; then its reach is the first such leaf before it, or else the first after it. So a
// leaf p pruned by a survivor t (overlapping it either way round) has reach(p) <= t: the leaves
// of a group pruned whole cannot mark x when x comes after every survivor that pruned that
// group; survivors mark x when they overlap it in the loop's order; and nothing else of the
// class has been taken before x.
#ifndef PLIA_COMBINE_GROUPEDCLASS_H
#define PLIA_COMBINE_GROUPEDCLASS_H

#include <cstdint>
#include <vector>

#include "assignmentorder.h"
#include "assignmentspace.h"

namespace rescombine {

// How a batch of groups was settled.
struct SettledGroups {
  // Per group of the batch: 1 pruned whole, 0 keeping its best assignment.
  std::vector<std::uint8_t> prunedWhole;
  // The best assignment of each group that keeps it, in the batch's order (a row each).
  std::vector<std::uint32_t> survivors;
};

class GroupedClass {
 public:
  // While true the class is enumerated group by group; false once that has ended.
  bool byGroup = false;

  // Settles `groups` (a row each: an assignment naming the group), the next groups of class
  // `cls`, whose best assignments score `best`: each pruned whole, or keeping its best
  // assignment. False, changing nothing of the class, when one of them is neither for sure;
  // `settled` is meaningful only when true.
  bool settle(AssignmentSpace& space, IndexRow cls, const std::vector<std::uint32_t>& groups,
              double best, SettledGroups& settled);
  // The leaf made for the next survivor of the last settle, in order.
  void addSurvivorLeaf(std::uint32_t leaf) { survivorLeaves_.push_back(leaf); }
  const std::vector<std::uint32_t>& survivorLeaves() const { return survivorLeaves_; }
  // Whether assignment w of the class, not one of the survivors, is pruned with its group: it
  // and a group holding a survivor overlap each other.
  bool prunedBySurvivor(AssignmentSpace& space, IndexRow cls, IndexRow w) const;

 private:
  std::size_t survivorCount(std::size_t width) const;
  // The first survivor, in depth-first order, of the groups that overlap `group` both ways, or
  // null.
  IndexRow firstPruningSurvivor(AssignmentSpace& space, IndexRow cls, IndexRow group) const;
  // Whether group `index` of the batch surely keeps its best assignment, written to `best`.
  bool keepsItsBest(AssignmentSpace& space, IndexRow cls, const std::vector<std::uint32_t>& groups,
                    const std::vector<std::uint8_t>& prunedWhole, std::size_t index,
                    const std::vector<std::uint32_t>& enumerated,
                    const std::vector<std::uint32_t>& bounds, double bestScore,
                    std::uint32_t* best);

  std::vector<std::uint32_t> enumerated_;  // groups enumerated (a row each)
  // For each, the first survivor pruning it (its own survivor for a group that keeps one).
  std::vector<std::uint32_t> bounds_;
  std::vector<std::uint32_t> survivorGroups_;       // groups holding a survivor (a row each)
  std::vector<std::uint32_t> survivorAssignments_;  // their survivors (a row each)
  std::vector<std::uint32_t> survivorLeaves_;       // their survivors' leaves
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_GROUPEDCLASS_H
