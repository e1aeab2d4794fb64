// A run of appends taken back beside other shared openings: their edits stay,
// their appends wait for the run and land where the table ends after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os/scope_guard.h"
#include "table/append_run.h"
#include "tests/index/index_test_util.h"

namespace tav {
namespace {

std::string nameOf(TDbfFile& t, int32_t n) {
  std::vector<uint8_t> rec(static_cast<size_t>(t.GetRecordSize()));
  EXPECT_EQ(t.ReadRecord(n, rec.data()), t.GetRecordSize());
  std::string name;
  t.ReadFieldValue(1, ftString, &name, rec.data());
  return name;
}

// Whether another opening holds the lock of slot n (looked at through probe).
bool heldElsewhere(TDbfFile& probe, int32_t n) {
  if (!probe.LockSlot(n, false)) return true;
  probe.UnlockSlot(n);
  return false;
}

TEST(AppendRun, RollbackBesideOtherOpeningsKeepsTheirEditsAndAppends) {
  test::TempDir dir;
  const std::string path = dir.file("t.dbf");
  {
    auto t = test::createTable(path, test::bookmarkFields());
    t->AttachIndex("NAME", "NAME", ixExpression, true);
    for (int i = 1; i <= 3; ++i)
      test::append(*t, {{"NG", std::to_string(i)}, {"NAME", "row" + std::to_string(i)}});
  }
  auto run = test::openTable(path), editor = test::openTable(path), waiter = test::openTable(path),
       late = test::openTable(path);
  std::atomic<bool> lateDone = false;
  std::thread lateAppend;
  // A failed assertion leaves the block early: the run is taken back and the
  // late append finishes; it is waited for before the test ends.
  os::ScopeExit joinLate([&] {
    if (lateAppend.joinable()) lateAppend.join();
  });
  {
    TDbfAppendRun appends(*run, false);
    // An appender that took slot 4 for a while: the run writes past it.
    ASSERT_TRUE(waiter->LockSlot(4, false));
    auto rec = test::makeRecord(*run, {{"NG", "5"}, {"NAME", "run5"}});
    EXPECT_EQ(appends.Append(rec.data()), 5);
    rec = test::makeRecord(*run, {{"NG", "6"}, {"NAME", "run6"}});
    EXPECT_EQ(appends.Append(rec.data()), 6);
    // Edits of other openings go on during the run.
    test::edit(*editor, 2, "NAME", "edited");
    // An append of another opening chooses slot 7 (a later one when the
    // look below held it at that moment) and waits for the run. The look
    // goes down the slots while the appender goes up, so they cross once.
    lateAppend = std::thread([&] {
      test::append(*late, {{"NG", "7"}, {"NAME", "late"}});
      lateDone = true;
    });
    auto lateHoldsASlot = [&] {
      for (int32_t n = 16; n >= 7; --n)
        if (heldElsewhere(*editor, n)) return true;
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!lateHoldsASlot()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rec = test::makeRecord(*run, {{"NG", "8"}, {"NAME", "run8"}});
    appends.Append(rec.data());
    // The slot's appender gives up; the waiting one then takes the first
    // slot free after the rollback, not the one it chose before it.
    waiter->UnlockSlot(4);
    EXPECT_EQ(appends.Rollback(), "");
    EXPECT_FALSE(lateDone);
  }
  lateAppend.join();
  run.reset();
  editor.reset();
  waiter.reset();
  late.reset();

  auto t = test::openTable(path, amExclusiveOpen);
  ASSERT_EQ(t->PageCount(), 4);
  EXPECT_EQ(getLE32(t->GetHeader() + 4), 4u);
  EXPECT_EQ(nameOf(*t, 2), "edited");
  EXPECT_EQ(nameOf(*t, 4), "late");
  TIndexFile* f = t->FindIndex("NAME");
  ASSERT_NE(f, nullptr);
  f->SelectTag("NAME");
  EXPECT_EQ(f->CheckTag(), std::vector<std::string>{});
  EXPECT_EQ(test::walk(*t, "NAME"), (std::vector<int32_t>{2, 4, 1, 3}));
}

}  // namespace
}  // namespace tav
