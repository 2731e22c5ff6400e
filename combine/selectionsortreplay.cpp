#include "selectionsortreplay.h"

namespace rescombine {

// A leaf at the position of rank k < step was moved on at step k, to where step k's pick stood:
// the place of a pick may need the places of earlier picks, worked out on a stack, each once.
std::int64_t SelectionSortReplay::pickPlace(std::uint64_t step) {
  std::vector<std::uint64_t> pending{step};
  while (!pending.empty()) {
    const std::uint64_t current = pending.back();
    if (pickPlaces_[current] != kNone) {
      pending.pop_back();
      continue;
    }
    std::uint32_t at = picks_[current];
    bool waiting = false;
    for (;;) {
      const std::int64_t rank = rankBelow_(at, current);
      if (rank == kAtLeast) break;
      if (rank < 0) return rank;
      const auto mover = static_cast<std::size_t>(rank);
      if (pickPlaces_[mover] == kNone) {
        pending.push_back(mover);
        waiting = true;
        break;
      }
      at = pickPlaces_[mover];
    }
    if (!waiting) {
      pickPlaces_[current] = at;
      pending.pop_back();
    }
  }
  return pickPlaces_[step];
}

std::int64_t SelectionSortReplay::placeBefore(std::uint32_t leaf, std::uint64_t step) {
  std::uint32_t at = leaf;
  for (;;) {
    const std::int64_t rank = rankBelow_(at, step);
    if (rank == kAtLeast) return at;
    if (rank < 0) return rank;
    const std::int64_t place = pickPlace(static_cast<std::uint64_t>(rank));
    if (place < 0) return place;
    at = static_cast<std::uint32_t>(place);
  }
}

}  // namespace rescombine
