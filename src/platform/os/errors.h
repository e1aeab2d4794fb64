// Error classes shared by every layer. Messages are fixed texts; placeholders
// are filled printf-style with formatMessage.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

namespace tav {

// printf-style formatting into a std::string.
std::string formatMessage(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string formatMessageV(const char* fmt, va_list args);

// Base of every error the system raises.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The operating system refused to open a file, typically because another
// opening does not share the access asked for. Kept apart from other
// failures so that a shared opening can try an exclusive switch and fall back.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// Any other input/output failure reported by the operating system.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int code) : Exception(std::move(message)), code_(code) {}
  int ErrorCode() const noexcept { return code_; }

 private:
  int code_;
};

// A text that should be a number (or date) does not convert.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace tav
