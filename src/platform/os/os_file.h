// Files as the table engine needs them: sharing between openings, byte-range
// locks that belong to the opening (not the process), positioned reads and
// writes, length changes. One interface; a Win32 and a POSIX body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tav::os {

enum class Access { Read, ReadWrite };

// What this opening lets other openings of the same file do.
enum class Share {
  ReadOnly,   // others may only read: refused while another read-write opening exists
  ReadWrite,  // others may read and write
};

// The byte every read-write opening also locks, far above every data and
// marker offset: shared openings with a shared lock, exclusive ones with an
// exclusive lock. Share modes hold among the programs of one machine only;
// the lock makes machines on one shared file refuse each other's exclusive
// opening as well. Every program that opens the files must use this byte.
constexpr uint64_t kShareLockByte = uint64_t(1) << 40;

enum class Disposition {
  OpenExisting,  // the file must exist
  CreateAlways,  // create it, or cut an existing file to length 0
};

enum class LockResult { Ok, Violation, Failed };

struct ReadResult {
  size_t bytes = 0;
  bool lockViolation = false;  // nothing read: the range is locked by another opening
};

// One opening of a file. Move-only; closing happens in the destructor.
class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path. A refusal because of another opening's sharing raises
  // EFOpenError; a missing file (OpenExisting) or any other failure raises
  // EInOutError.
  static File open(const std::string& path, Access access, Share share, Disposition disposition);

  bool isOpen() const noexcept;
  void close() noexcept;

  // Reads up to len bytes at offset. Stops early at the end of the file.
  // When checkLocks is set, a read that overlaps a range locked by another
  // opening reports lockViolation and transfers nothing (Windows does this by
  // itself; elsewhere it costs one extra query, so callers only ask for it when
  // real bytes may be locked).
  ReadResult readAt(void* buffer, size_t len, int64_t offset, bool checkLocks = false);
  // Writes len bytes at offset; raises EInOutError on failure.
  void writeAt(const void* buffer, size_t len, int64_t offset);

  int64_t length();
  void setLength(int64_t length);
  // Puts what was written on the device (fsync, FlushFileBuffers); raises
  // EInOutError on failure.
  void sync();

  // Exclusive byte-range lock, never waiting. Offsets up to 2^32 are valid.
  LockResult lock(uint64_t offset, uint64_t len);
  void unlock(uint64_t offset, uint64_t len) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

bool fileExists(const std::string& path);
// Whether the existing file may be opened for writing at all: false for a
// read-only file or share (a file without write permission counts as
// read-only also where the user could override it); another opening's
// sharing does not count.
bool isWritable(const std::string& path);
// The file's last-write time in the platform's units (a change tells that
// someone wrote it); 0 when it cannot be read.
int64_t lastWriteTime(const std::string& path);
// Both return false on failure (callers decide whether that matters).
bool deleteFile(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step (an existing `to` is replaced:
// a crash leaves one file or the other, never neither).
bool replaceFile(const std::string& from, const std::string& to);

}  // namespace tav::os
