/*
 * Table-driven check of ExaminationBudget. Each case spends amounts in turn, then compares each
 * grant, the total examined, the stopped flag, the limit and the message. The message must be
 * empty unless the budget stopped, and must name the limit when it did.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../combine/examinationbudget.h"

namespace {

using rescombine::ExaminationBudget;

TEST(ExaminationBudget, GrantsWhatFitsTheLimitAndStaysStoppedAfterARefusal) {
  struct Case {
    std::size_t limit;
    std::vector<std::size_t> spends;
    std::vector<bool> granted;
    std::size_t examined;
    bool stopped;
  };
  // A spend is granted while examined plus spend stays within the limit. A refused spend adds
  // nothing: with limit 5, spending 2 then 4 refuses the 4, since 6 > 5, and examined stays 2.
  const Case cases[] = {
      {0, {}, {}, 0, false},
      {0, {0}, {true}, 0, false},
      {0, {1}, {false}, 0, true},
      {5, {2, 3}, {true, true}, 5, false},
      {5, {5, 0}, {true, true}, 5, false},
      {5, {2, 4}, {true, false}, 2, true},
      // A smaller spending after a refused one still fits; the budget stays stopped.
      {5, {2, 4, 1}, {true, false, true}, 3, true},
      {10, {11, 10}, {false, true}, 10, true},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE("limit " + std::to_string(entry.limit));
    ExaminationBudget budget(entry.limit);
    for (std::size_t k = 0; k < entry.spends.size(); ++k)
      EXPECT_EQ(budget.spend(entry.spends[k]), entry.granted[k]) << "spending " << k;
    EXPECT_EQ(budget.examined(), entry.examined);
    EXPECT_EQ(budget.stopped(), entry.stopped);
    EXPECT_EQ(budget.limit(), entry.limit);
    EXPECT_EQ(budget.message().empty(), !entry.stopped);
    // The stop message must include the limit written as a number.
    EXPECT_EQ(budget.message().find(std::to_string(entry.limit)) != std::string::npos,
              entry.stopped);
  }
}

}  // namespace
