// Win32 body of the file layer: share modes of CreateFileA, LockFile byte-range
// locks (they belong to the handle), positioned I/O through OVERLAPPED offsets.
#include <windows.h>

#include "platform/os/errors.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_file.h"

namespace tav::os {
namespace {

// Turns a Win32 error code into the system's text for it, falling back to "System error N" when
// FormatMessageA yields nothing.
std::string systemMessage(DWORD err) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // FormatMessageA returns the count of characters it wrote, so the string takes exactly n bytes
  // of the buffer it allocated.
  std::string msg = n && text ? std::string(text, n) : formatMessage("System error %lu", err);
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageA allocate the text, which must then be
  // released with LocalFree.
  if (text) LocalFree(text);
  // System messages end in a line break and sometimes a blank, and trimming them lets the text sit
  // inside a longer message.
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
    msg.pop_back();
  return msg;
}

// Every I/O failure here ends as an EInOutError. Its text names the operation, the quoted path and
// the system message, and its code is the Win32 error.
[[noreturn]] void raiseIo(const char* what, const std::string& path, DWORD err) {
  throw EInOutError(formatMessage("%s \"%s\": %s", what, path.c_str(), systemMessage(err).c_str()),
                    static_cast<int>(err));
}

// Splits a 64-bit offset into the halves OVERLAPPED takes: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. ReadFile and WriteFile then work at that offset without the handle's file pointer
// deciding where.
OVERLAPPED overlappedAt(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// Share modes hold among the programs of one machine only (under Wine: of
// one wineserver), so an opening for writing also locks kShareLockByte.
// False only when another opening's lock refuses ours; a file system
// without locks leaves the share modes alone to decide.
bool lockShareByte(HANDLE h, Share share) {
  OVERLAPPED ov = overlappedAt(kShareLockByte);
  // A ReadOnly-share opening takes the byte exclusively, so it conflicts with any other holder.
  // Other writers take it shared and may hold it together. LOCKFILE_FAIL_IMMEDIATELY returns a
  // conflict at once instead of waiting.
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (share == Share::ReadOnly ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(h, flags, 0, 1, 0, &ov)) return true;
  return GetLastError() != ERROR_LOCK_VIOLATION;
}

}  // namespace

// A File whose impl_ is null or whose handle is INVALID_HANDLE_VALUE counts as closed; path is
// kept only for error texts.
struct File::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string path;
};

File::File() = default;
File::~File() { close(); }
File::File(File&&) noexcept = default;
// This object's handle is closed before other's is taken, so it is not leaked. The move leaves
// other with a null impl_.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

File File::open(const std::string& path, Access access, Share share, Disposition disposition) {
  const DWORD desired = access == Access::ReadWrite ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
  // ReadOnly lets other openings read but not write; any other share lets them read and write.
  const DWORD shareMode =
      share == Share::ReadOnly ? FILE_SHARE_READ : (FILE_SHARE_READ | FILE_SHARE_WRITE);
  // Never cut before the sharing check: an existing opening's data must
  // survive a refused creation.
  const bool create = disposition == Disposition::CreateAlways;
  // OPEN_ALWAYS creates a missing file and keeps an existing one's content. Emptying waits for
  // SetEndOfFile below, after both the share modes and the lock byte have accepted this opening.
  const DWORD how = create ? OPEN_ALWAYS : OPEN_EXISTING;
  HANDLE h =
      CreateFileA(path.c_str(), desired, shareMode, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD err = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  // Only openings for writing take the lock byte. A refused lock is reported as a sharing
  // violation, so the caller gets the same EFOpenError as from a share-mode conflict.
  if (h != INVALID_HANDLE_VALUE && access == Access::ReadWrite && !lockShareByte(h, share)) {
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    err = ERROR_SHARING_VIOLATION;
  }
  if (h == INVALID_HANDLE_VALUE) {
    // A conflict with another opening or missing rights becomes EFOpenError; every other failure
    // is an EInOutError.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_LOCK_VIOLATION)
      throw EFOpenError(
          formatMessage("Cannot open file \"%s\". %s", path.c_str(), systemMessage(err).c_str()));
    raiseIo("Cannot open file", path, err);
  }
  // A fresh handle stands at offset 0, so SetEndOfFile here empties the file.
  if (create && !SetEndOfFile(h)) {
    err = GetLastError();
    CloseHandle(h);
    raiseIo("Cannot create file", path, err);
  }
  File f;
  f.impl_ = std::make_unique<Impl>();
  f.impl_->h = h;
  f.impl_->path = path;
  return f;
}

bool File::isOpen() const noexcept { return impl_ && impl_->h != INVALID_HANDLE_VALUE; }

// Resetting the handle makes a repeated close do nothing.
void File::close() noexcept {
  if (impl_ && impl_->h != INVALID_HANDLE_VALUE) {
    CloseHandle(impl_->h);
    impl_->h = INVALID_HANDLE_VALUE;
  }
}

// ReadFile may return fewer bytes than asked, so reading loops until len bytes arrive or the file
// ends, and a short r.bytes means the end was reached. A lock conflict before any byte is returned
// as lockViolation; one after some bytes throws.
ReadResult File::readAt(void* buffer, size_t len, int64_t offset, bool /*checkLocks*/) {
  ReadResult r;
  if (!isOpen() || len == 0) return r;
  auto* p = static_cast<char*>(buffer);
  while (r.bytes < len) {
    // Each pass starts past the bytes already read: a 100-byte read at 4096 that got 60 continues
    // at 4156 asking for 40.
    OVERLAPPED ov = overlappedAt(static_cast<uint64_t>(offset) + r.bytes);
    DWORD got = 0;
    if (!ReadFile(impl_->h, p + r.bytes, static_cast<DWORD>(len - r.bytes), &got, &ov)) {
      const DWORD err = GetLastError();
      // A positioned read at or past the end fails with ERROR_HANDLE_EOF, and that only ends the
      // loop.
      if (err == ERROR_HANDLE_EOF) break;
      if (err == ERROR_LOCK_VIOLATION && r.bytes == 0) {
        r.lockViolation = true;
        return r;
      }
      raiseIo("Read error on", impl_->path, err);
    }
    if (got == 0) break;
    r.bytes += got;
  }
  return r;
}

void File::writeAt(const void* buffer, size_t len, int64_t offset) {
  if (!isOpen()) throw EInOutError("File not open", ERROR_INVALID_HANDLE);
  const auto* p = static_cast<const char*>(buffer);
  size_t done = 0;
  // An injected failure puts part of the bytes, then reports a full disk.
  const size_t allowed =
      fault::active() ? fault::writeAllowance(impl_->path, len, offset, length()) : len;
  while (done < allowed) {
    OVERLAPPED ov = overlappedAt(static_cast<uint64_t>(offset) + done);
    DWORD put = 0;
    if (!WriteFile(impl_->h, p + done, static_cast<DWORD>(allowed - done), &put, &ov))
      raiseIo("Write error on", impl_->path, GetLastError());
    // A success that wrote zero bytes would repeat forever, so it is reported as
    // ERROR_WRITE_FAULT.
    if (put == 0) raiseIo("Write error on", impl_->path, ERROR_WRITE_FAULT);
    done += put;
  }
  if (allowed < len) raiseIo("Write error on", impl_->path, ERROR_DISK_FULL);
}

int64_t File::length() {
  // A closed file reports length 0 instead of throwing.
  if (!isOpen()) return 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(impl_->h, &size))
    raiseIo("Cannot query the length of", impl_->path, GetLastError());
  return size.QuadPart;
}

void File::setLength(int64_t length) {
  if (!isOpen()) throw EInOutError("File not open", ERROR_INVALID_HANDLE);
  // An injected failure throws before the file is touched.
  if (fault::active() && fault::truncateFails(impl_->path))
    raiseIo("Cannot set the length of", impl_->path, ERROR_DISK_FULL);
  LARGE_INTEGER pos;
  pos.QuadPart = length;
  // SetEndOfFile cuts or extends the file at the file pointer, so the pointer is moved to length
  // first.
  if (!SetFilePointerEx(impl_->h, pos, nullptr, FILE_BEGIN) || !SetEndOfFile(impl_->h))
    raiseIo("Cannot set the length of", impl_->path, GetLastError());
}

void File::sync() {
  if (!isOpen()) throw EInOutError("File not open", ERROR_INVALID_HANDLE);
  if (fault::active() && fault::syncFails(impl_->path))
    raiseIo("Cannot flush", impl_->path, ERROR_WRITE_FAULT);
  if (!FlushFileBuffers(impl_->h)) raiseIo("Cannot flush", impl_->path, GetLastError());
}

// LockFile takes offset and length each as low and high 32-bit halves and fails at once on a
// conflict. A conflict gives Violation; a closed file or any other error gives Failed.
LockResult File::lock(uint64_t offset, uint64_t len) {
  if (!isOpen()) return LockResult::Failed;
  if (LockFile(impl_->h, static_cast<DWORD>(offset & 0xFFFFFFFFu), static_cast<DWORD>(offset >> 32),
               static_cast<DWORD>(len & 0xFFFFFFFFu), static_cast<DWORD>(len >> 32)))
    return LockResult::Ok;
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockResult::Violation : LockResult::Failed;
}

void File::unlock(uint64_t offset, uint64_t len) noexcept {
  // UnlockFile releases only a range that matches an earlier lock exactly; its result is ignored.
  if (isOpen())
    UnlockFile(impl_->h, static_cast<DWORD>(offset & 0xFFFFFFFFu), static_cast<DWORD>(offset >> 32),
               static_cast<DWORD>(len & 0xFFFFFFFFu), static_cast<DWORD>(len >> 32));
}

bool fileExists(const std::string& path) {
  const DWORD attr = GetFileAttributesA(path.c_str());
  // False for a missing path and for a directory.
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool isWritable(const std::string& path) {
  const DWORD attr = GetFileAttributesA(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_READONLY)) return false;
  // A write opening that succeeds shows the file accepts writes. Failing only because another
  // opening refuses sharing also counts as writable.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

int64_t lastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // The FILETIME halves are joined into one 64-bit count of 100-nanosecond units; 0 means the
  // attributes could not be read.
  return (int64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

bool deleteFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool renameFile(const std::string& from, const std::string& to) {
  // MoveFileA fails when the target exists. replaceFile instead overwrites it and, through
  // MOVEFILE_WRITE_THROUGH, returns only once the move is done on disk.
  return MoveFileA(from.c_str(), to.c_str()) != 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace tav::os
