// The progress line of long-running commands: its text, how often it is
// redrawn, and that it ends on a line of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/progress.h"

namespace tav::cli {
namespace {

TEST(Progress, Text) {
  struct Case {
    int64_t rows;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 0, "dump: 0 rows"},
      {999, 0.5, "dump: 999 rows, 1,998 rows/s"},
      {1234567, 2, "dump: 1,234,567 rows, 617,284 rows/s"},
      {1000000, 4, "dump: 1,000,000 rows, 250,000 rows/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText("dump", c.rows, c.seconds), c.text);
}

// A million rows over ten seconds of a made-up clock: the line is redrawn
// in place at most five times a second and finishes with the final figures.
TEST(Progress, RedrawnAFewTimesASecondInPlace) {
  double now = 100;
  std::ostringstream out;
  {
    TProgressLine line(&out, "import", [&] { return now; });
    for (int i = 0; i < 1000000; ++i) {
      now += 10.0 / 1000000;
      line.Add();
    }
  }
  const std::string s = out.str();
  const auto redraws = std::count(s.begin(), s.end(), '\r');
  EXPECT_GE(redraws, 40);
  EXPECT_LE(redraws, 51);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), '\n');
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
  const std::string last = s.substr(s.rfind('\r') + 1);
  EXPECT_EQ(last.substr(0, last.find_last_not_of(" \n") + 1),
            "import: 1,000,000 rows, 100,000 rows/s");
}

}  // namespace
}  // namespace tav::cli
