// Best-first enumeration of a product of lists, each sorted by descending value (the components
// of each stage by best term, or the members of a class's components by term): the entries are
// rows of ranks, one per list, taken from a heap by score. Row r has one parent, r with its last
// raised position lowered by one, and an entry queues as successors only the rows that raise a
// position at or after its own last raised one; so each row is queued once, after its parent,
// and with lists sorted by descending value the rows come off the heap best first. Internal to
// combine/.
#ifndef PLIA_COMBINE_BESTFIRSTPRODUCT_H
#define PLIA_COMBINE_BESTFIRSTPRODUCT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "assignmentorder.h"

namespace rescombine {

// The rows of the entries taken from the heap so far, `width` ranks each.
class RankRows {
 public:
  explicit RankRows(std::size_t width = 0) : width_(width) {}

  // Stores the row of an entry taken from the heap: row `parent` with position `raised` one
  // higher (parent kNone: the first entry, all ranks 0). Returns its id.
  std::uint32_t add(std::uint32_t parent, std::uint32_t raised);
  IndexRow row(std::uint32_t id) const { return &ranks_[static_cast<std::size_t>(id) * width_]; }

  // Calls queue(position, ranks) for each successor of row `id`, whose last raised position is
  // `raised`: for each position from `raised` on whose rank + 1 stays below units(position),
  // ranks is the row with that position one higher (valid during the call).
  template <class Units, class Queue>
  void forEachSuccessor(std::uint32_t id, std::uint32_t raised, Units units, Queue queue) const {
    std::vector<std::uint32_t> ranks(row(id), row(id) + width_);
    for (std::uint32_t position = raised; position < width_; ++position) {
      if (ranks[position] + 1 >= units(position)) continue;
      ++ranks[position];
      queue(position, static_cast<IndexRow>(ranks.data()));
      --ranks[position];
    }
  }

 private:
  std::size_t width_;
  std::vector<std::uint32_t> ranks_;
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_BESTFIRSTPRODUCT_H
