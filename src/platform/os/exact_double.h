// Integer-to-double conversion that does not depend on how the compiler
// evaluates floating point. The engine compares 64-bit integers with floats
// "as doubles": the integer is rounded to the nearest double (ties to even)
// first. On x87 a plain conversion can stay in an 80-bit register and compare
// with more precision than a double has; here the rounding happens in integer
// arithmetic, so the result is a true double on every target.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

// Doubles must be evaluated as doubles (SSE2 on i686: -msse2 -mfpmath=sse).
// Excess precision would make stored values compare unequal to themselves.
static_assert(FLT_EVAL_METHOD == 0, "build with SSE2 floating point (-msse2 -mfpmath=sse)");

namespace tav::os {

constexpr double exactDouble(int64_t v) {
  const bool negative = v < 0;
  uint64_t m = negative ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const int width = std::bit_width(m);
  int shift = width > 53 ? width - 53 : 0;
  if (shift > 0) {
    const uint64_t low = m & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    m >>= shift;
    if (low > half || (low == half && (m & 1) != 0)) ++m;
  }
  // m has at most 54 significant bits and is exactly representable.
  double d = static_cast<double>(m);
  for (; shift > 0; --shift) d *= 2.0;
  return negative ? -d : d;
}

}  // namespace tav::os
