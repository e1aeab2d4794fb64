// Fault injection for tests: makes chosen writes, length changes or syncs of
// os::File fail, as a full disk or a failing device would. Off unless a test
// installs a plan; then every File operation of the process consults it (one
// relaxed atomic load per operation when off).
//
// A plan counts the operations it sees (only on files whose path contains
// `pathPart`, when set) and fails:
//   - the Nth write (failWrite = N, counted from 1), putting `tornBytes` of it
//     (never all of it) on disk first (a torn write);
//   - every write that would grow the files by more than `diskSpace` bytes
//     in all (a full disk: writes inside a file's length still succeed, the
//     write that crosses the limit puts what still fits, then fails);
//   - the Nth length change (failTruncate) or sync (failSync).
// A failure raises EInOutError with the code of a full disk, so callers see
// exactly what the operating system would report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tav::os {

struct FaultPlan {
  std::string pathPart{};  // only files whose path contains this; empty: all
  int failWrite = 0;       // 1-based index of the write that fails; 0: none
  size_t tornBytes = 0;    // bytes of the failing write that reach the file
  int64_t diskSpace = -1;  // bytes by which writes may still grow files; -1: no limit
  int failTruncate = 0;    // 1-based index of the length change that fails
  int failSync = 0;        // 1-based index of the sync that fails
  // What the plan has seen so far.
  int writes = 0;
  int truncates = 0;
  int syncs = 0;
  int failures = 0;
};

// Installs `plan` for the whole process until the guard ends (plans do not
// nest). Tests only.
class ScopedFaultPlan {
 public:
  explicit ScopedFaultPlan(FaultPlan& plan);
  ~ScopedFaultPlan();
  ScopedFaultPlan(const ScopedFaultPlan&) = delete;
  ScopedFaultPlan& operator=(const ScopedFaultPlan&) = delete;
};

namespace fault {

// Whether a plan is installed (the cheap test the file bodies make first).
bool active() noexcept;
// How many of the len bytes of a write at offset to path (now `length`
// bytes long) may reach the file; len when the write succeeds, fewer when it
// must fail after putting them.
size_t writeAllowance(const std::string& path, size_t len, int64_t offset, int64_t length);
// Whether the length change, or the sync, of path must fail.
bool truncateFails(const std::string& path);
bool syncFails(const std::string& path);

}  // namespace fault
}  // namespace tav::os
