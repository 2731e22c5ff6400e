// What the parts of vx_ResultCombiner share (see vx_restree.h for what the combiner computes):
// rows of one index per stage, and the depth-first order of assignments. A stage is one
// searched instance, in the order the instances were added; an assignment is a row of candidate
// indices, one per stage, and names one leaf of the tree the independent strategy would build.
// Internal to combine/.
#ifndef PLIA_COMBINE_ASSIGNMENTORDER_H
#define PLIA_COMBINE_ASSIGNMENTORDER_H

#include <cstddef>
#include <cstdint>
#include <limits>

namespace rescombine {

// No index: no leaf, no node, not worked out yet.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A row of `width` indices, one per stage: the candidates of an assignment, the components of a
// class, or the ranks of an enumerated entry.
using IndexRow = const std::uint32_t*;

// The depth-first order of two assignments of `width` stages (their leaves' order in the tree,
// children in candidate order): their candidate indices compared stage by stage; -1, 0 or 1.
inline int compareDepthFirst(IndexRow first, IndexRow second, std::size_t width) {
  for (std::size_t stage = 0; stage < width; ++stage)
    if (first[stage] != second[stage]) return first[stage] < second[stage] ? -1 : 1;
  return 0;
}

}  // namespace rescombine

#endif  // PLIA_COMBINE_ASSIGNMENTORDER_H
