#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/os/errors.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"
#include "tests/support/temp_dir.h"

namespace tav::os {
namespace {

using test::TempDir;

File openRW(const std::string& p, Share s, Disposition d = Disposition::OpenExisting) {
  return File::open(p, Access::ReadWrite, s, d);
}

TEST(OsFile, CreateWriteReadLength) {
  TempDir dir;
  const auto p = dir.file("a.bin");
  File f = openRW(p, Share::ReadWrite, Disposition::CreateAlways);
  EXPECT_EQ(f.length(), 0);
  f.writeAt("hello", 5, 10);
  EXPECT_EQ(f.length(), 15);
  char buf[8] = {};
  ReadResult r = f.readAt(buf, 8, 10);
  EXPECT_EQ(r.bytes, 5u);  // stops at the end of the file
  EXPECT_FALSE(r.lockViolation);
  EXPECT_EQ(std::string(buf, 5), "hello");
  f.setLength(3);
  EXPECT_EQ(f.length(), 3);
  f.setLength(100);
  EXPECT_EQ(f.length(), 100);
}

TEST(OsFile, MissingFileIsNotASharingRefusal) {
  TempDir dir;
  EXPECT_THROW(
      File::open(dir.file("none"), Access::Read, Share::ReadWrite, Disposition::OpenExisting),
      EInOutError);
}

TEST(OsFile, SharingRules) {
  TempDir dir;
  const auto p = dir.file("s.bin");
  { openRW(p, Share::ReadWrite, Disposition::CreateAlways).writeAt("data", 4, 0); }

  struct Case {
    const char* name;
    Access firstAccess;
    Share firstShare;
    Access secondAccess;
    Share secondShare;
    bool refused;
  } cases[] = {
      {"shared+shared", Access::ReadWrite, Share::ReadWrite, Access::ReadWrite, Share::ReadWrite,
       false},
      {"shared then exclusive", Access::ReadWrite, Share::ReadWrite, Access::ReadWrite,
       Share::ReadOnly, true},
      {"exclusive then shared", Access::ReadWrite, Share::ReadOnly, Access::ReadWrite,
       Share::ReadWrite, true},
      {"exclusive then exclusive", Access::ReadWrite, Share::ReadOnly, Access::ReadWrite,
       Share::ReadOnly, true},
      {"exclusive then reader", Access::ReadWrite, Share::ReadOnly, Access::Read, Share::ReadWrite,
       false},
      {"reader then exclusive", Access::Read, Share::ReadWrite, Access::ReadWrite, Share::ReadOnly,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File a = File::open(p, c.firstAccess, c.firstShare, Disposition::OpenExisting);
    if (c.refused) {
      EXPECT_THROW(File::open(p, c.secondAccess, c.secondShare, Disposition::OpenExisting),
                   EFOpenError);
    } else {
      EXPECT_NO_THROW(File::open(p, c.secondAccess, c.secondShare, Disposition::OpenExisting));
    }
  }
  // A refused creation must not cut the data of the existing opening.
  File a = openRW(p, Share::ReadOnly);
  EXPECT_THROW(openRW(p, Share::ReadOnly, Disposition::CreateAlways), EFOpenError);
  EXPECT_EQ(a.length(), 4);
}

// An opening made on another machine: its share modes never reach this one
// (two wineservers under Wine behave so), only its lock on the share byte.
class OtherMachine {
 public:
  OtherMachine(const std::string& path, bool exclusive) {
#ifdef _WIN32
    h_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED ov{};
    ov.OffsetHigh = static_cast<DWORD>(kShareLockByte >> 32);
    locked_ = h_ != INVALID_HANDLE_VALUE &&
              LockFileEx(h_, LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0),
                         0, 1, 0, &ov);
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kShareLockByte);
    fl.l_len = 1;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
#endif
  }
  ~OtherMachine() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  OtherMachine(const OtherMachine&) = delete;
  OtherMachine& operator=(const OtherMachine&) = delete;
  bool locked() const { return locked_; }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool locked_ = false;
};

TEST(OsFile, SharingHoldsBetweenMachines) {
  TempDir dir;
  const auto p = dir.file("m.dbf");
  { openRW(p, Share::ReadWrite, Disposition::CreateAlways).writeAt("data", 4, 0); }
  {
    OtherMachine shared(p, false);
    ASSERT_TRUE(shared.locked());
    EXPECT_THROW(openRW(p, Share::ReadOnly), EFOpenError);
    EXPECT_THROW(openRW(p, Share::ReadOnly, Disposition::CreateAlways), EFOpenError);
    EXPECT_NO_THROW(openRW(p, Share::ReadWrite));
    EXPECT_EQ(File::open(p, Access::Read, Share::ReadWrite, Disposition::OpenExisting).length(), 4);
  }
  {
    OtherMachine exclusive(p, true);
    ASSERT_TRUE(exclusive.locked());
    EXPECT_THROW(openRW(p, Share::ReadWrite), EFOpenError);
    EXPECT_NO_THROW(File::open(p, Access::Read, Share::ReadWrite, Disposition::OpenExisting));
  }
  // Our openings hold the byte for the other machine too.
  File mine = openRW(p, Share::ReadWrite);
  EXPECT_FALSE(OtherMachine(p, true).locked());
  EXPECT_TRUE(OtherMachine(p, false).locked());
}

TEST(OsFile, LocksBelongToTheOpening) {
  TempDir dir;
  const auto p = dir.file("l.bin");
  File a = openRW(p, Share::ReadWrite, Disposition::CreateAlways);
  File b = openRW(p, Share::ReadWrite);
  const uint64_t marker = 0xEFFFFFFEu;  // near 4 GiB, beyond any data
  EXPECT_EQ(a.lock(marker, 1), LockResult::Ok);
  EXPECT_EQ(b.lock(marker, 1), LockResult::Violation);
  EXPECT_EQ(b.lock(marker - 1, 1), LockResult::Ok);
  a.unlock(marker, 1);
  EXPECT_EQ(b.lock(marker, 1), LockResult::Ok);
  // Closing an opening releases its locks.
  b.close();
  EXPECT_EQ(a.lock(marker, 1), LockResult::Ok);
}

TEST(OsFile, ReadOfBytesLockedElsewhereReportsViolation) {
  if (tav::os::runningUnderWine()) GTEST_SKIP() << "Wine's locks do not make reads fail";
  TempDir dir;
  const auto p = dir.file("r.bin");
  File a = openRW(p, Share::ReadWrite, Disposition::CreateAlways);
  a.writeAt("0123456789", 10, 0);
  File b = openRW(p, Share::ReadWrite);
  ASSERT_EQ(a.lock(2, 4), LockResult::Ok);
  char buf[4];
  EXPECT_TRUE(b.readAt(buf, 4, 3, true).lockViolation);
  EXPECT_FALSE(b.readAt(buf, 2, 6, true).lockViolation);  // outside the locked range
  EXPECT_FALSE(a.readAt(buf, 4, 3, true).lockViolation);  // the owner reads its own lock
  a.unlock(2, 4);
  EXPECT_EQ(b.readAt(buf, 4, 3, true).bytes, 4u);
}

TEST(OsFile, DeleteAndRename) {
  TempDir dir;
  const auto p = dir.file("x.dbf"), q = dir.file("x.obf");
  { openRW(p, Share::ReadWrite, Disposition::CreateAlways); }
  EXPECT_TRUE(fileExists(p));
  EXPECT_TRUE(renameFile(p, q));
  EXPECT_FALSE(fileExists(p));
  EXPECT_TRUE(fileExists(q));
  EXPECT_TRUE(deleteFile(q));
  EXPECT_FALSE(deleteFile(q));
}

// GCC 12 at -O3 takes the strings inside the designated initializers of the
// case table below for uninitialized (a false positive of its inliner).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Each plan fails one operation of the same sequence: write 4 bytes at 0 and
// 6 at 4, cut to 6 bytes, sync. The file shows what reached it.
TEST(OsFault, PlansFailTheChosenOperation) {
  // The plan's settings: fail the Nth write (torn after some bytes), a disk
  // with room for some bytes, the Nth length change or sync, and the path part.
  struct Case {
    const char* name;
    int failWrite;
    size_t tornBytes;
    int64_t diskSpace;
    int failTruncate, failSync;
    const char* pathPart;
    const char* failing;  // "write2", "truncate", "sync" or "" (nothing fails)
    std::string content;  // the file afterwards
  } cases[] = {
      {"second write torn", 2, 2, -1, 0, 0, "", "write2", "abcdef"},
      {"second write lost", 2, 0, -1, 0, 0, "", "write2", std::string("abcd\0\0", 6)},
      {"disk full after 5 bytes", 0, 0, 5, 0, 0, "", "write2", std::string("abcde\0", 6)},
      {"length change", 0, 0, -1, 1, 0, "", "truncate", "abcdefghij"},
      {"sync", 0, 0, -1, 0, 1, "", "sync", "abcdef"},
      {"other file only", 1, 0, -1, 0, 0, "other", "", "abcdef"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto p = dir.file("f.bin");
    File f = openRW(p, Share::ReadWrite, Disposition::CreateAlways);
    std::string failed;
    FaultPlan plan;
    plan.pathPart = c.pathPart;
    plan.failWrite = c.failWrite;
    plan.tornBytes = c.tornBytes;
    plan.diskSpace = c.diskSpace;
    plan.failTruncate = c.failTruncate;
    plan.failSync = c.failSync;
    {
      ScopedFaultPlan guard(plan);
      auto attempt = [&](const char* what, auto&& op) {
        try {
          op();
        } catch (const EInOutError&) {
          failed += what;
        }
      };
      attempt("write1", [&] { f.writeAt("abcd", 4, 0); });
      attempt("write2", [&] { f.writeAt("efghij", 6, 4); });
      attempt("truncate", [&] { f.setLength(6); });
      attempt("sync", [&] { f.sync(); });
    }
    EXPECT_EQ(failed, c.failing);
    EXPECT_EQ(plan.failures, failed.empty() ? 0 : 1);
    const auto bytes = test::readAll(p);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
  }
  // Without a plan nothing is counted or failed.
  TempDir dir;
  File f = openRW(dir.file("g.bin"), Share::ReadWrite, Disposition::CreateAlways);
  EXPECT_FALSE(fault::active());
  f.writeAt("x", 1, 0);
  f.sync();
}

TEST(OsSystem, LocalTimeAndName) {
  const LocalTime t = localTime();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_FALSE(computerName().empty());
}

}  // namespace
}  // namespace tav::os
