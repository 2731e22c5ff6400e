/*
 * Settles batches of one class's groups against the survivors kept so far: a group is pruned whole
 * when it and a survivor's group overlap both ways, or keeps its best assignment when nothing
 * earlier can mark it. The rows are width-long slices of flat vectors; survivorGroups_ and
 * survivorAssignments_ run in parallel, as do enumerated_ and bounds_. settle works on copies of
 * enumerated_ and bounds_ and commits them only when the whole batch is settled, so a refused
 * batch leaves the class's state unchanged.
 */
#include "groupedclass.h"

namespace rescombine {

std::size_t GroupedClass::survivorCount(std::size_t width) const {
  // survivorGroups_ holds width entries per survivor.
  return survivorGroups_.size() / width;
}

IndexRow GroupedClass::firstPruningSurvivor(AssignmentSpace& space, IndexRow cls,
                                            IndexRow group) const {
  const std::size_t width = space.width();
  IndexRow bound = nullptr;
  for (std::size_t index = 0; index < survivorCount(width); ++index) {
    const IndexRow survivorGroup = &survivorGroups_[index * width];
    const IndexRow survivor = &survivorAssignments_[index * width];
    // Of the survivors whose groups overlap `group` in both directions, keeps the one earliest in
    // depth-first order.
    if (space.groupOverlaps(cls, group, survivorGroup) &&
        space.groupOverlaps(cls, survivorGroup, group) &&
        (!bound || compareDepthFirst(survivor, bound, width) < 0))
      bound = survivor;
  }
  return bound;
}

bool GroupedClass::keepsItsBest(AssignmentSpace& space, IndexRow cls,
                                const std::vector<std::uint32_t>& groups,
                                const std::vector<std::uint8_t>& prunedWhole, std::size_t index,
                                const std::vector<std::uint32_t>& enumerated,
                                const std::vector<std::uint32_t>& bounds, double bestScore,
                                std::uint32_t* best) {
  const std::size_t width = space.width();
  const IndexRow group = &groups[index * width];
  // Only a group that overlaps itself keeps its best and prunes the rest; any other group leaves
  // the batch unsettled.
  if (!space.groupOverlaps(cls, group, group)) return false;
  space.survivor(cls, group, bestScore, best);
  // A survivor marks `best` when it overlaps it in the pair the loop makes of them.
  for (std::size_t survivor = 0; survivor < survivorCount(width); ++survivor) {
    const IndexRow survivorGroup = &survivorGroups_[survivor * width];
    // The overlap is tested in the pair's loop order, earlier member first.
    const bool survivorEarlier =
        compareDepthFirst(&survivorAssignments_[survivor * width], best, width) < 0;
    if (survivorEarlier ? space.groupOverlaps(cls, survivorGroup, group)
                        : space.groupOverlaps(cls, group, survivorGroup))
      return false;
  }
  // A group pruned whole may reach `best` unless `best` comes after the survivor pruning it.
  for (std::size_t at = 0; at < enumerated.size(); at += width)
    if (space.groupsMeet(cls, group, &enumerated[at]) &&
        compareDepthFirst(best, &bounds[at], width) <= 0)
      return false;
  // Another group of this batch, not pruned whole, that meets this one leaves it unsettled.
  for (std::size_t other = 0; other < prunedWhole.size(); ++other)
    if (other != index && !prunedWhole[other] &&
        space.groupsMeet(cls, group, &groups[other * width]))
      return false;
  return true;
}

bool GroupedClass::settle(AssignmentSpace& space, IndexRow cls,
                          const std::vector<std::uint32_t>& groups, double best,
                          SettledGroups& settled) {
  const std::size_t width = space.width();
  const std::size_t count = groups.size() / width;
  // Working copies: a false return below must leave enumerated_ and bounds_ untouched.
  std::vector<std::uint32_t> enumerated = enumerated_, bounds = bounds_;
  settled.prunedWhole.assign(count, 0);
  settled.survivors.clear();
  // First pass: the groups pruned whole, each appended with its bound so the second pass checks
  // against them.
  for (std::size_t index = 0; index < count; ++index) {
    const IndexRow group = &groups[index * width];
    const IndexRow bound = firstPruningSurvivor(space, cls, group);
    if (!bound) continue;
    settled.prunedWhole[index] = 1;
    enumerated.insert(enumerated.end(), group, group + width);
    bounds.insert(bounds.end(), bound, bound + width);
  }
  std::vector<std::uint32_t> kept(count * width);
  // Second pass: every remaining group must keep its best, written to its row of kept; the first
  // that cannot abandons the batch.
  for (std::size_t index = 0; index < count; ++index)
    if (!settled.prunedWhole[index] &&
        !keepsItsBest(space, cls, groups, settled.prunedWhole, index, enumerated, bounds, best,
                      &kept[index * width]))
      return false;
  // Every group is settled, so the copies become the class's state.
  enumerated_.swap(enumerated);
  bounds_.swap(bounds);
  // A kept group is its own bound, its survivor; survivors are appended in batch order, the order
  // addSurvivorLeaf later receives their leaves.
  for (std::size_t index = 0; index < count; ++index) {
    if (settled.prunedWhole[index]) continue;
    const IndexRow group = &groups[index * width];
    const IndexRow survivor = &kept[index * width];
    enumerated_.insert(enumerated_.end(), group, group + width);
    bounds_.insert(bounds_.end(), survivor, survivor + width);
    survivorGroups_.insert(survivorGroups_.end(), group, group + width);
    survivorAssignments_.insert(survivorAssignments_.end(), survivor, survivor + width);
    settled.survivors.insert(settled.survivors.end(), survivor, survivor + width);
  }
  return true;
}

bool GroupedClass::prunedBySurvivor(AssignmentSpace& space, IndexRow cls, IndexRow w) const {
  const std::size_t width = space.width();
  for (std::size_t at = 0; at < survivorGroups_.size(); at += width) {
    const IndexRow survivorGroup = &survivorGroups_[at];
    // The same two-way overlap test as in firstPruningSurvivor, applied to the single assignment
    // w.
    if (space.groupOverlaps(cls, w, survivorGroup) && space.groupOverlaps(cls, survivorGroup, w))
      return true;
  }
  return false;
}

}  // namespace rescombine
