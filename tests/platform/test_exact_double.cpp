#include "platform/os/exact_double.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t p53 = int64_t{1} << 53;

// Each integer against the double it must round to (nearest, ties to even).
// Held as the two halves of the double's exact value so that no conversion
// in the test itself can carry excess precision.
TEST(ExactDouble, RoundsToNearestEvenLikeAStoredDouble) {
  struct Case {
    int64_t value;
    double expected;
  } cases[] = {
      {0, 0.0},
      {-1, -1.0},
      {p53, 9007199254740992.0},
      {p53 + 1, 9007199254740992.0},  // tie: down to the even neighbour
      {p53 + 2, 9007199254740994.0},
      {p53 + 3, 9007199254740996.0},  // tie: up to the even neighbour
      {-(p53 + 1), -9007199254740992.0},
      {-(p53 + 3), -9007199254740996.0},
      {(int64_t{1} << 62) + 511, 4611686018427387904.0},
      {(int64_t{1} << 62) + 513, 4611686018427388928.0},
      {std::numeric_limits<int64_t>::max(), 9223372036854775808.0},
      {std::numeric_limits<int64_t>::min(), -9223372036854775808.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tav::os::exactDouble(c.value), c.expected) << c.value;
  }
}

// The rounding must agree with a correctly rounded hardware conversion for
// every 64-bit pattern shape: walk a spread of magnitudes and offsets.
TEST(ExactDouble, AgreesWithCorrectlyRoundedConversion) {
  for (int bits = 0; bits < 63; ++bits) {
    for (int64_t offset : {-3, -2, -1, 0, 1, 2, 3, 1023, 1024, 1025}) {
      const int64_t v = (int64_t{1} << bits) + offset;
      volatile double stored = static_cast<double>(v);  // SSE2: one rounding
      EXPECT_EQ(tav::os::exactDouble(v), stored) << v;
      EXPECT_EQ(tav::os::exactDouble(-v), -stored) << -v;
    }
  }
}

}  // namespace
