/*
 * Lists the full tree's leaves lazily in depth-first order, a row of candidate indices each in
 * scan_, asks survives_ about each, and keeps survivorsBefore_ as a prefix sum over the leading
 * run of settled entries. rankBelow first settles what it can, binary-searches that prefix, and
 * only past it extends the scan leaf by leaf, each new leaf costing one assignment of the shared
 * budget.
 */
#include "depthfirstscan.h"

#include <algorithm>

namespace rescombine {

DepthFirstScan::DepthFirstScan(std::vector<std::uint32_t> sizes, ExaminationBudget& budget,
                               Survives survives)
    : sizes_(std::move(sizes)), budget_(&budget), survives_(std::move(survives)) {}

std::int8_t DepthFirstScan::settle(std::size_t index) {
  std::int8_t& status = status_[index];
  // Only a -1 is asked again; a 0 or 1 stays cached for good.
  if (status < 0) status = static_cast<std::int8_t>(survives_(entry(index)));
  return status;
}

void DepthFirstScan::settlePrefix() {
  while (settled_ < status_.size()) {
    const std::int8_t status = settle(settled_);
    // Stops at the first leaf still unknown, because the prefix sum can only count past settled
    // entries.
    if (status < 0) break;
    survivorsBefore_.push_back(survivorsBefore_.back() + (status > 0 ? 1 : 0));
    ++settled_;
  }
}

bool DepthFirstScan::extend() {
  if (complete_) return false;
  const std::size_t width = sizes_.size(), length = status_.size();
  std::vector<std::uint32_t> next(width, 0);
  if (length > 0) {
    // The leaf after the last one: the candidate indices counted up from the last stage.
    std::copy_n(entry(length - 1), width, next.begin());
    std::size_t stage = width;
    bool carried = true;
    // Counts up like an odometer, the last stage fastest: with sizes {2,3} and last leaf {0,2},
    // stage 1 reaches 3, resets to 0 and carries, and stage 0 becomes 1, giving {1,0}; a carry out
    // of stage 0 means the tree is exhausted.
    while (carried && stage-- > 0) {
      carried = ++next[stage] == sizes_[stage];
      if (carried) next[stage] = 0;
    }
    if (carried) {
      complete_ = true;
      return false;
    }
  }
  // Spent before appending, so a refusal leaves scan_ and status_ as they were.
  if (!budget_->spend(1)) return false;
  scan_.insert(scan_.end(), next.begin(), next.end());
  status_.push_back(-1);
  return true;
}

std::int64_t DepthFirstScan::rankBelow(IndexRow x, std::uint64_t bound) {
  if (bound == 0) return kAtLeast;
  settlePrefix();
  const std::size_t width = sizes_.size();
  // Within the settled prefix the rank is a count.
  std::size_t lo = 0, hi = settled_;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (compareDepthFirst(entry(mid), x, width) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // x lies within the settled prefix, so the survivors before it are exactly survivorsBefore_[lo].
  if (lo < settled_)
    return survivorsBefore_[lo] >= bound ? kAtLeast
                                         : static_cast<std::int64_t>(survivorsBefore_[lo]);
  std::uint64_t count = survivorsBefore_[settled_];
  if (count >= bound) return kAtLeast;
  bool unknown = false;
  for (std::size_t index = settled_;; ++index) {
    if (index == status_.size() && !extend()) {
      // Running out is the limit only when the budget says so; otherwise the tree has ended.
      if (budget_->stopped()) return kStopped;
      break;
    }
    if (compareDepthFirst(entry(index), x, width) >= 0) break;
    const std::int8_t status = settle(index);
    // Unknown leaves can only add survivors, so reaching the bound with known ones already answers
    // kAtLeast.
    if (status > 0 && ++count >= bound) return kAtLeast;
    if (status < 0) unknown = true;
  }
  return unknown ? kUnknown : static_cast<std::int64_t>(count);
}

}  // namespace rescombine
