// A result several coroutines wait on: each waiter gets the whole value.
#include "data/shared_outcome.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

TEST(SharedOutcome, EveryWaiterGetsTheWholeValue) {
  SharedOutcome<QStringList> outcome;
  auto first = outcome.wait();
  auto second = outcome.wait();
  outcome.setValue({"a", "b"});
  outcome.setValue({"ignored"});
  EXPECT_EQ(runTask(std::move(first)), (QStringList{"a", "b"}));
  EXPECT_EQ(runTask(std::move(second)), (QStringList{"a", "b"}));
  // A waiter that comes after the settlement, too.
  EXPECT_EQ(runTask(outcome.wait()), (QStringList{"a", "b"}));
}

}  // namespace
}  // namespace cartolan
