/*
 * Formats printf-style arguments into a std::string in two passes: one vsnprintf to measure the
 * length, then one to write the text.
 */
#include "platform/os/errors.h"

#include <cstdio>
#include <vector>

namespace tav {

std::string formatMessageV(const char* fmt, va_list args) {
  va_list copy;
  // A copy is needed because the measuring pass consumes the argument list.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // This covers an empty result and a formatting error, which vsnprintf reports as a negative
  // value.
  if (n <= 0) return std::string();
  // One extra byte holds vsnprintf's terminator. For "%d" with 42, n is 2, the buffer is 3 and the
  // resize leaves "42".
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string formatMessage(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = formatMessageV(fmt, args);
  va_end(args);
  return out;
}

}  // namespace tav
