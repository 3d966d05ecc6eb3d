// The worker switch as both entry points read it.
#include <gtest/gtest.h>

#include "runner/program_arguments.h"

namespace cartolan {
namespace {

TEST(SelectsWorkerMode, OnlyTheExactSwitchAnywhereInTheList) {
  struct Case {
    std::vector<std::string> arguments;
    bool worker;
  };
  // The explicit length of 14 keeps the zero byte and the x behind the 12 characters of the
  // switch; taken as a plain C string, that entry would end at the zero and equal the switch.
  const std::vector<Case> cases = {
      {{}, false},
      {{"--pdf-worker"}, true},
      {{"a b", "x", "--pdf-worker"}, true},
      {{"--PDF-WORKER"}, false},
      {{"--pdf-worker=1"}, false},
      {{"x--pdf-worker"}, false},
      {{"--pdf-worker "}, false},
      {{std::string("--pdf-worker\0x", 14)}, false},
      {{""}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make an empty entry visible in the failure text.
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(selectsWorkerMode(c.arguments), c.worker) << shown;
  }
}

}  // namespace
}  // namespace cartolan
