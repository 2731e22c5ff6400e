/*
 * Builds the results' message naming the limit once a spending was refused; otherwise empty.
 */
#include "examinationbudget.h"

namespace rescombine {

std::string ExaminationBudget::message() const {
  if (!stopped_) return std::string();
  return "Result combination stopped at its limit of " + std::to_string(limit_) +
         " assignments; lower-scoring assignments were not ranked";
}

}  // namespace rescombine
