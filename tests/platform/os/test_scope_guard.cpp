// ScopeExit and applyAllOrUndo: what runs, and which failure is reported.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/scope_guard.h"

namespace tav::os {
namespace {

TEST(ScopeGuard, CleanUpFailureIsReportedOnlyOnANormalExit) {
  auto failingCleanUp = [] { throw std::runtime_error("clean-up"); };
  // Left normally: the clean-up's failure is the scope's.
  std::string reported;
  try {
    ScopeExit guard(failingCleanUp);
  } catch (const std::runtime_error& e) {
    reported = e.what();
  }
  EXPECT_EQ(reported, "clean-up");
  // Left by an exception: that exception is the one that arrives.
  try {
    ScopeExit guard(failingCleanUp);
    throw std::runtime_error("work");
  } catch (const std::runtime_error& e) {
    reported = e.what();
  }
  EXPECT_EQ(reported, "work");
  // Dismissed: nothing runs.
  int runs = 0;
  {
    ScopeExit guard([&] { ++runs; });
    guard.dismiss();
  }
  EXPECT_EQ(runs, 0);
}

TEST(ScopeGuard, ApplyAllOrUndoTakesBackTheStepsDoneBeforeAFailure) {
  struct Case {
    int failAt;  // -1: no step fails
    std::string log;
  };
  const Case cases[] = {
      {-1, "+0+1+2"},
      {0, "+0!"},
      {2, "+0+1+2-1-0!"},
  };
  for (const Case& c : cases) {
    std::string log;
    auto run = [&] {
      applyAllOrUndo(
          3,
          [&](size_t i) {
            log += "+" + std::to_string(i);
            if (static_cast<int>(i) == c.failAt) throw std::runtime_error("step");
          },
          [&](size_t i) {
            log += "-" + std::to_string(i);
            throw std::runtime_error("undo");  // swallowed: the step's failure goes on
          });
    };
    if (c.failAt < 0) {
      run();
    } else {
      try {
        run();
        ADD_FAILURE() << "no failure for step " << c.failAt;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "step");
        log += "!";
      }
    }
    EXPECT_EQ(log, c.log) << "failing step " << c.failAt;
  }
}

}  // namespace
}  // namespace tav::os
