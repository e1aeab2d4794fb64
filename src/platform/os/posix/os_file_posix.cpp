// POSIX body of the file layer. Linux has no share modes, so sharing is
// emulated with an open-file-description lock on one reserved byte far above
// every data and marker offset: read-write shared openings hold a read lock
// on it, exclusive openings a write lock; a conflict is the refusal. Byte-range
// locks are OFD locks too, so they belong to the opening like Windows' locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/os/errors.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_file.h"

namespace tav::os {
namespace {

std::string errorText(int err) { return std::strerror(err); }

[[noreturn]] void raiseIo(const std::string& what, const std::string& path, int err) {
  throw EInOutError(
      formatMessage("%s \"%s\": %s", what.c_str(), path.c_str(), errorText(err).c_str()), err);
}

bool setOfdLock(int fd, short type, off_t start, off_t len) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

struct File::Impl {
  int fd = -1;
  std::string path;
};

File::File() = default;
File::~File() { close(); }
File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

File File::open(const std::string& path, Access access, Share share, Disposition disposition) {
  int flags = O_CLOEXEC | (access == Access::ReadWrite ? O_RDWR : O_RDONLY);
  // Never truncate before the sharing check: an existing opening's data must
  // survive a refused creation.
  if (disposition == Disposition::CreateAlways) flags |= O_CREAT;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) raiseIo("Cannot open file", path, err);
    if (err == EACCES || err == EROFS || err == EBUSY || err == ETXTBSY)
      throw EFOpenError(
          formatMessage("Cannot open file \"%s\". %s", path.c_str(), errorText(err).c_str()));
    raiseIo("Cannot open file", path, err);
  }
  // Sharing: read-only openings let everyone in and need no marker.
  if (access == Access::ReadWrite) {
    const short type = share == Share::ReadOnly ? F_WRLCK : F_RDLCK;
    if (!setOfdLock(fd, type, static_cast<off_t>(kShareLockByte), 1)) {
      const int err = errno;
      ::close(fd);
      if (err == EAGAIN || err == EACCES)
        throw EFOpenError(formatMessage(
            "Cannot open file \"%s\". The process cannot access the file because it is being "
            "used by another process.",
            path.c_str()));
      raiseIo("Cannot open file", path, err);
    }
  }
  if (disposition == Disposition::CreateAlways && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    raiseIo("Cannot create file", path, err);
  }
  File f;
  f.impl_ = std::make_unique<Impl>();
  f.impl_->fd = fd;
  f.impl_->path = path;
  return f;
}

bool File::isOpen() const noexcept { return impl_ && impl_->fd >= 0; }

void File::close() noexcept {
  if (impl_ && impl_->fd >= 0) {
    ::close(impl_->fd);  // releases every OFD lock of this opening
    impl_->fd = -1;
  }
}

ReadResult File::readAt(void* buffer, size_t len, int64_t offset, bool checkLocks) {
  ReadResult r;
  if (!isOpen() || len == 0) return r;
  if (checkLocks) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = static_cast<off_t>(len);
    if (::fcntl(impl_->fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
      r.lockViolation = true;
      return r;
    }
  }
  auto* p = static_cast<char*>(buffer);
  while (r.bytes < len) {
    const ssize_t n = ::pread(impl_->fd, p + r.bytes, len - r.bytes,
                              static_cast<off_t>(offset + static_cast<int64_t>(r.bytes)));
    if (n < 0) {
      if (errno == EINTR) continue;
      raiseIo("Read error on", impl_->path, errno);
    }
    if (n == 0) break;
    r.bytes += static_cast<size_t>(n);
  }
  return r;
}

void File::writeAt(const void* buffer, size_t len, int64_t offset) {
  if (!isOpen()) throw EInOutError("File not open", EBADF);
  const auto* p = static_cast<const char*>(buffer);
  size_t done = 0;
  // An injected failure puts part of the bytes, then reports a full disk.
  const size_t allowed =
      fault::active() ? fault::writeAllowance(impl_->path, len, offset, length()) : len;
  while (done < allowed) {
    const ssize_t n = ::pwrite(impl_->fd, p + done, allowed - done,
                               static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      raiseIo("Write error on", impl_->path, errno);
    }
    done += static_cast<size_t>(n);
  }
  if (allowed < len) raiseIo("Write error on", impl_->path, ENOSPC);
}

int64_t File::length() {
  if (!isOpen()) return 0;
  // Every transfer names its offset, so the file position is free to use:
  // seeking to the end is the cheapest way to ask the length (a shared scan
  // asks it for every record).
  const off_t end = ::lseek(impl_->fd, 0, SEEK_END);
  if (end < 0) raiseIo("Cannot query the length of", impl_->path, errno);
  return end;
}

void File::setLength(int64_t length) {
  if (!isOpen()) throw EInOutError("File not open", EBADF);
  if (fault::active() && fault::truncateFails(impl_->path))
    raiseIo("Cannot set the length of", impl_->path, ENOSPC);
  if (::ftruncate(impl_->fd, static_cast<off_t>(length)) != 0)
    raiseIo("Cannot set the length of", impl_->path, errno);
}

void File::sync() {
  if (!isOpen()) throw EInOutError("File not open", EBADF);
  if (fault::active() && fault::syncFails(impl_->path)) raiseIo("Cannot flush", impl_->path, EIO);
  if (::fsync(impl_->fd) != 0) raiseIo("Cannot flush", impl_->path, errno);
}

LockResult File::lock(uint64_t offset, uint64_t len) {
  if (!isOpen()) return LockResult::Failed;
  if (setOfdLock(impl_->fd, F_WRLCK, static_cast<off_t>(offset), static_cast<off_t>(len)))
    return LockResult::Ok;
  return (errno == EAGAIN || errno == EACCES) ? LockResult::Violation : LockResult::Failed;
}

void File::unlock(uint64_t offset, uint64_t len) noexcept {
  if (isOpen()) setOfdLock(impl_->fd, F_UNLCK, static_cast<off_t>(offset), static_cast<off_t>(len));
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isWritable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

int64_t lastWriteTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool renameFile(const std::string& from, const std::string& to) {
  // Windows' MoveFile refuses an existing target; keep that behaviour.
  if (fileExists(to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tav::os
