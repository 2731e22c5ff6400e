// The first leaves of the independent strategy's full tree in depth-first order, each settled as
// surviving the pruning or not, for the order the selection sort gives to equal scores: it
// depends on the depth-first position of every remaining leaf, above the threshold or not. The
// scan walks the tree's leaves (every combination of the stages' candidates) only as far as a
// question needs, and asks the combiner whether each survives. Internal to combine/.
#ifndef PLIA_COMBINE_DEPTHFIRSTSCAN_H
#define PLIA_COMBINE_DEPTHFIRSTSCAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "assignmentorder.h"
#include "examinationbudget.h"

namespace rescombine {

// Answers of the rank questions besides a rank: at least the step asked about, not known before
// more assignments are enumerated, or the limit is reached.
constexpr std::int64_t kAtLeast = -1;
constexpr std::int64_t kUnknown = -2;
constexpr std::int64_t kStopped = -3;

class DepthFirstScan {
 public:
  // Whether a leaf of the full tree survives the pruning: 1 yes, 0 no, -1 not known until more
  // assignments are enumerated (asked again later). A leaf once answered is not asked again.
  using Survives = std::function<int(IndexRow assignment)>;

  DepthFirstScan() = default;
  // A scan over every combination of `sizes[s]` candidates at each stage s (blank stages have
  // one), spending one assignment of `budget` per leaf it looks at; the budget must outlive it.
  DepthFirstScan(std::vector<std::uint32_t> sizes, ExaminationBudget& budget, Survives survives);

  // The depth-first rank of surviving leaf x (how many survivors come before it) when it is
  // below `bound`; kAtLeast when it is `bound` or more; kUnknown when a leaf before x cannot be
  // settled yet; kStopped at the limit.
  std::int64_t rankBelow(IndexRow x, std::uint64_t bound);

 private:
  IndexRow entry(std::size_t index) const { return &scan_[index * sizes_.size()]; }
  // The answer for entry `index`, asked for while it is not known.
  std::int8_t settle(std::size_t index);
  // Settles the entries from the first unsettled one on as far as they are known.
  void settlePrefix();
  // Extends the list of leaves by the next one. False at the end of the tree or the limit.
  bool extend();

  std::vector<std::uint32_t> sizes_;
  ExaminationBudget* budget_ = nullptr;
  Survives survives_;
  std::vector<std::uint32_t> scan_;  // the first leaves in depth-first order, a row each
  std::vector<std::int8_t> status_;  // 1 survives, 0 pruned, -1 not known yet
  bool complete_ = false;
  std::size_t settled_ = 0;                        // the entries before this one are known
  std::vector<std::uint64_t> survivorsBefore_{0};  // survivors among the first k settled entries
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_DEPTHFIRSTSCAN_H
