// How many assignments a vx_ResultCombiner may examine (see kVxResultCombinerLimit in
// vx_restree.h): every part that enumerates or scans assignments spends from one budget, and the
// combiner stops once a spending would pass the limit. Internal to combine/.
#ifndef PLIA_COMBINE_EXAMINATIONBUDGET_H
#define PLIA_COMBINE_EXAMINATIONBUDGET_H

#include <cstddef>
#include <string>

namespace rescombine {

class ExaminationBudget {
 public:
  explicit ExaminationBudget(std::size_t limit) : limit_(limit) {}

  // Counts n more assignments examined and returns true when that stays within the limit;
  // otherwise counts nothing, marks the budget stopped (for good) and returns false. A smaller
  // spending after a refused one may still fit: the callers stop at the first refusal.
  bool spend(std::size_t count) {
    if (examined_ + count > limit_) {
      stopped_ = true;
      return false;
    }
    examined_ += count;
    return true;
  }

  bool stopped() const { return stopped_; }
  std::size_t examined() const { return examined_; }
  std::size_t limit() const { return limit_; }
  // Why the ranking stopped early, for the results' messages; empty unless stopped().
  std::string message() const;

 private:
  std::size_t limit_;
  std::size_t examined_ = 0;
  bool stopped_ = false;
};

}  // namespace rescombine

#endif  // PLIA_COMBINE_EXAMINATIONBUDGET_H
