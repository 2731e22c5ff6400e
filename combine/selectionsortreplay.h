// The selection sort of vx_ResTreeElem::topScoringLeafs replayed for the leaves a
// vx_ResultCombiner returns: step r of the sort swaps the leaf standing at position r to where
// the pick of step r stood, so the order it gives to equal scores depends on where every
// remaining leaf stood, not only the ones that are returned. The replay works out where a leaf
// stands before a step from the picks made so far and the leaves' depth-first ranks. Internal to
// combine/.
//
// Positions are named by the surviving leaf that stood there first (whose depth-first rank the
// position is); a leaf at position p is moved on at step p.
#ifndef PLIA_COMBINE_SELECTIONSORTREPLAY_H
#define PLIA_COMBINE_SELECTIONSORTREPLAY_H

#include <cstdint>
#include <functional>
#include <vector>

#include "depthfirstscan.h"

namespace rescombine {

class SelectionSortReplay {
 public:
  // The depth-first rank of surviving leaf `leaf` when it is below `bound`; kAtLeast when it is
  // `bound` or more; kUnknown or kStopped (see DepthFirstScan::rankBelow).
  using RankBelow = std::function<std::int64_t(std::uint32_t leaf, std::uint64_t bound)>;

  SelectionSortReplay() = default;
  explicit SelectionSortReplay(RankBelow rankBelow) : rankBelow_(std::move(rankBelow)) {}

  // The steps made so far: the next step's index.
  std::uint64_t steps() const { return picks_.size(); }
  // Step steps() picked `leaf`.
  void record(std::uint32_t leaf) {
    picks_.push_back(leaf);
    pickPlaces_.push_back(kNone);
  }
  // Where surviving leaf `leaf`, not picked yet, stands before step `step` (the leaf naming the
  // position): its own position, moved on at each step that reached it; kUnknown or kStopped.
  std::int64_t placeBefore(std::uint32_t leaf, std::uint64_t step);

 private:
  // Where step `step`'s pick stood at that step; kUnknown or kStopped.
  std::int64_t pickPlace(std::uint64_t step);

  RankBelow rankBelow_;
  std::vector<std::uint32_t> picks_;       // the leaf picked at each step
  std::vector<std::uint32_t> pickPlaces_;  // where it stood then (kNone: not worked out)
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_SELECTIONSORTREPLAY_H
