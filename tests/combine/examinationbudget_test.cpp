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
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    ExaminationBudget budget(c.limit);
    for (std::size_t k = 0; k < c.spends.size(); ++k)
      EXPECT_EQ(budget.spend(c.spends[k]), c.granted[k]) << "spending " << k;
    EXPECT_EQ(budget.examined(), c.examined);
    EXPECT_EQ(budget.stopped(), c.stopped);
    EXPECT_EQ(budget.limit(), c.limit);
    EXPECT_EQ(budget.message().empty(), !c.stopped);
    EXPECT_EQ(budget.message().find(std::to_string(c.limit)) != std::string::npos, c.stopped);
  }
}

}  // namespace
