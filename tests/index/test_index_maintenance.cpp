// Keeping trees in step with the data file: splits, equal keys across pages,
// unique and distinct tags, removals, the cursor's positions and searches,
// and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>

#include "index/page_cache.h"
#include "index/tree_hints.h"
#include "index_test_util.h"

namespace tav {
namespace {

using test::TempDir;

std::string name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "n%03d", i);
  return buf;
}

// The page `page` of the selected tag as stored.
struct PageView {
  std::vector<uint8_t> bytes;
  uint32_t count() const { return getLE32(bytes.data()); }
  uint32_t pointer(int i) const { return getLE32(bytes.data() + 8 + 56 * i); }
  std::string key(int i) const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + 8 + 56 * i + 4), 4);
  }
};

PageView readPage(TIndexFile& f, int32_t page) {
  f.FlushIndex();
  PageView v;
  v.bytes.resize(1024);
  f.ReadRecord(page, v.bytes.data());
  return v;
}

TEST(IndexMaintenance, NineteenthKeySplitsTheRootLeaf) {
  // The new key lands left or right of the split point.
  for (int newKey : {0, 100}) {
    TempDir dir;
    auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
    table->AttachIndex("NAME", "NAME", ixExpression, true);
    TIndexFile& f = *table->MdxFile;
    for (int i = 1; i <= 18; ++i) test::append(*table, {{"NAME", name(i * 2)}});
    const int32_t leafRoot = static_cast<int32_t>(getLE32(f.Tag().TagHeader.data()));
    EXPECT_EQ(readPage(f, leafRoot).count(), 18u);
    test::append(*table, {{"NAME", name(newKey)}});
    const int32_t root = static_cast<int32_t>(getLE32(f.Tag().TagHeader.data()));
    ASSERT_NE(root, leafRoot);
    const PageView r = readPage(f, root);
    EXPECT_EQ(r.count(), 1u);
    const PageView left = readPage(f, static_cast<int32_t>(r.pointer(0)));
    const PageView right = readPage(f, static_cast<int32_t>(r.pointer(1)));
    EXPECT_EQ(left.count() + right.count(), 19u);
    EXPECT_TRUE(left.count() == 9 || left.count() == 10) << left.count();
    EXPECT_EQ(r.key(0), left.key(static_cast<int>(left.count()) - 1));
    EXPECT_EQ(test::check(*table, "NAME"), std::vector<std::string>{});
    EXPECT_EQ(test::walk(*table, "NAME").size(), 19u);
  }
}

TEST(IndexMaintenance, EqualKeysAcrossPagesAreFoundByRecordNumber) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("NAME", "NAME", ixExpression, true);
  for (int i = 1; i <= 80; ++i) test::append(*table, {{"NAME", i % 7 ? "same" : name(i)}});
  TIndexFile& f = *table->MdxFile;
  TIndexCursor cur(f);
  for (int32_t r = 1; r <= 80; ++r) {
    EXPECT_EQ(cur.SetRecordNumberCompare(r), 0) << r;
    EXPECT_EQ(cur.RecordNumber(), r);
  }
  // Equal keys keep the order of their appends.
  std::vector<int32_t> same;
  for (int32_t r : test::walk(*table, "NAME"))
    if (test::fieldText(*table, r, "NAME") == "same") same.push_back(r);
  EXPECT_TRUE(std::is_sorted(same.begin(), same.end()));
  EXPECT_EQ(same.size(), 69u);
  // A deleted record keeps its entry in an ordinary tag.
  test::markDeleted(*table, 40);
  EXPECT_EQ(test::walk(*table, "NAME").size(), 80u);
  EXPECT_EQ(cur.SetRecordNumberCompare(40), 0);
  EXPECT_EQ(test::check(*table, "NAME"), std::vector<std::string>{});
}

TEST(IndexMaintenance, UniqueSkipsAndDistinctRefusesDuplicates) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("PLAIN", "NAME", ixExpression, true);
  table->AttachIndex("UNIQ", "NAME", ixExpression | ixUnique, true);
  table->AttachIndex("DIST", "NG", ixExpression | ixPrimary, true);
  table->AttachIndex(dir.file("name.ndx"), "NAME", ixExpression, true);
  EXPECT_EQ(test::append(*table, {{"NAME", "alpha"}, {"NG", "1"}}), 1);
  EXPECT_EQ(test::append(*table, {{"NAME", "alpha"}, {"NG", "2"}}), 2);
  EXPECT_EQ(test::walk(*table, "PLAIN"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(test::walk(*table, "UNIQ"), (std::vector<int32_t>{1}));
  const auto mdxBefore = [&] {
    table->MdxFile->FlushIndex();
    return test::readAll(dir.file("t.mdx"));
  }();
  try {
    test::append(*table, {{"NAME", "beta  \x01"}, {"NG", "2"}});
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(),
                 "Key violation. (Key already present in file).\r\nIndex: DIST\r\n"
                 "Record=2 Key='2'.");
  }
  // Nothing was written: no record, no key in any tag or file.
  EXPECT_EQ(table->PageCount(), 2);
  table->MdxFile->FlushIndex();
  for (const char* tag : {"PLAIN", "UNIQ", "DIST"})
    EXPECT_EQ(test::check(*table, tag), std::vector<std::string>{}) << tag;
  EXPECT_EQ(test::walk(*table, dir.file("name.ndx")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(test::readAll(dir.file("t.mdx")).size(), mdxBefore.size());
  // The next append takes the slot the refused one would have had.
  EXPECT_EQ(test::append(*table, {{"NAME", "beta"}, {"NG", "3"}}), 3);

  // An edit to a taken key is refused and leaves every tag as it was.
  std::vector<uint8_t> rec(static_cast<size_t>(table->GetRecordSize()));
  table->LockRecord(3, rec.data());
  const double one = 1;
  const std::string gamma = "gamma";
  table->WriteFieldValue(table->FieldIndex("NG"), ftFloat, rec.data(), &one);
  table->WriteFieldValue(table->FieldIndex("NAME"), ftString, rec.data(), &gamma);
  EXPECT_THROW(table->UpdateRecord(3, rec.data()), EDbfError);
  table->UnlockRecord(3);
  for (const char* tag : {"PLAIN", "UNIQ", "DIST"})
    EXPECT_EQ(test::check(*table, tag), std::vector<std::string>{}) << tag;
  EXPECT_EQ(test::check(*table, dir.file("name.ndx")), std::vector<std::string>{});

  // A deleted record frees its key in a distinct tag only.
  test::markDeleted(*table, 1);
  EXPECT_EQ(test::walk(*table, "DIST"), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(test::walk(*table, "PLAIN").size(), 3u);
  EXPECT_EQ(test::append(*table, {{"NAME", "delta"}, {"NG", "1"}}), 4);
  EXPECT_EQ(test::check(*table, "DIST"), std::vector<std::string>{});
  // Rebuilding keeps deleted records out of the distinct tag.
  table->RegenerateIndex(*table->MdxFile, "DIST");
  EXPECT_EQ(test::walk(*table, "DIST"), (std::vector<int32_t>{4, 2, 3}));
}

TEST(IndexMaintenance, RemovingLastAndOnlyKeysKeepsInnerKeys) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("DIST", "NAME", ixExpression | ixPrimary, true);
  for (int i = 1; i <= 25; ++i) test::append(*table, {{"NAME", name(i)}});
  TIndexFile& f = *table->MdxFile;
  auto rootPage = [&] {
    return readPage(f, static_cast<int32_t>(getLE32(f.Tag().TagHeader.data())));
  };
  PageView root = rootPage();
  ASSERT_EQ(root.count(), 1u);
  const PageView left = readPage(f, static_cast<int32_t>(root.pointer(0)));
  const int leftCount = static_cast<int>(left.count());
  // The last key of the left leaf goes: the root's key follows.
  test::markDeleted(*table, leftCount);
  root = rootPage();
  EXPECT_EQ(root.key(0), name(leftCount - 1));
  EXPECT_EQ(test::check(*table, "DIST"), std::vector<std::string>{});
  // Empty the left leaf: the root loses its entry for it.
  for (int r = 1; r < leftCount; ++r) test::markDeleted(*table, r);
  root = rootPage();
  EXPECT_EQ(root.count(), 0u);
  EXPECT_EQ(test::check(*table, "DIST"), std::vector<std::string>{});
  EXPECT_EQ(test::walk(*table, "DIST").front(), leftCount + 1);
  // And then everything: an empty tree that takes keys again.
  for (int r = leftCount + 1; r <= 25; ++r) test::markDeleted(*table, r);
  EXPECT_TRUE(test::walk(*table, "DIST").empty());
  EXPECT_EQ(test::append(*table, {{"NAME", "again"}}), 26);
  EXPECT_EQ(test::walk(*table, "DIST"), (std::vector<int32_t>{26}));
  EXPECT_EQ(test::check(*table, "DIST"), std::vector<std::string>{});
}

TEST(IndexMaintenance, EditOutsideTheKeyChangesNothing) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("NAME", "NAME", ixExpression, true);
  for (int i = 1; i <= 40; ++i) test::append(*table, {{"NAME", name(i % 9)}});
  table->MdxFile->FlushIndex();
  const auto before = test::readAll(dir.file("t.mdx"));
  test::edit(*table, 7, "URL", "http://example/");
  table->MdxFile->FlushIndex();
  EXPECT_EQ(test::readAll(dir.file("t.mdx")), before);
  test::edit(*table, 7, "NAME", "zzz");
  EXPECT_EQ(test::walk(*table, "NAME").back(), 7);
  EXPECT_EQ(test::check(*table, "NAME"), std::vector<std::string>{});
}

TEST(IndexMaintenance, OutOfStepIndexIsReportedNotDamaged) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("NAME", "NAME", ixExpression, true);
  test::append(*table, {{"NAME", "a"}});
  table->CloseTable();
  const auto stale = test::readAll(dir.file("t.mdx"));
  table = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
  test::append(*table, {{"NAME", "b"}});
  table->CloseTable();
  test::writeAll(dir.file("t.mdx"), stale);  // record 2 has no entry now
  table = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
  EXPECT_FALSE(test::check(*table, "NAME").empty());
  try {
    test::edit(*table, 2, "NAME", "c");
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("out of step"), std::string::npos) << e.what();
  }
  table->UnlockRecord(2);
  EXPECT_EQ(test::walk(*table, "NAME"), (std::vector<int32_t>{1}));
  EXPECT_EQ(test::fieldText(*table, 2, "NAME"), "b");
  // A rebuild puts it right.
  table->RegenerateIndex(*table->MdxFile, "NAME");
  EXPECT_EQ(test::check(*table, "NAME"), std::vector<std::string>{});
}

TEST(IndexCursor, PositionsBookmarksAndSeeks) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("NAME", "NAME", ixExpression, true);
  table->AttachIndex("NG", "NG", ixExpression | ixDescending, true);
  for (int i = 1; i <= 10; ++i)
    test::append(*table, {{"NAME", name(11 - i)}, {"NG", std::to_string(i)}});
  TIndexFile& f = *table->MdxFile;
  f.SelectTag("NAME");
  TIndexCursor cur(f);
  cur.MoveBeforeFirst();
  EXPECT_EQ(cur.Position(), 0);
  EXPECT_EQ(cur.RecordNumber(), -1);
  EXPECT_FALSE(cur.MovePrior());
  cur.MoveAfterLast();
  EXPECT_EQ(cur.Position(), INT32_MAX);
  EXPECT_FALSE(cur.MoveNext());
  EXPECT_TRUE(cur.MovePrior());
  EXPECT_EQ(cur.RecordNumber(), 1);  // n010, the greatest name
  EXPECT_EQ(cur.PositionCount(), 10);
  cur.SetPosition(3);
  EXPECT_EQ(cur.Position(), 3);
  EXPECT_EQ(cur.RecordNumber(), 8);
  cur.GotoBookmark(4);
  EXPECT_EQ(cur.RecordNumber(), 4);
  EXPECT_EQ(cur.Position(), 7);
  // Searches.
  EXPECT_TRUE(cur.SeekKey(cur.KeyFromValue("n005").data(), stEqual));
  EXPECT_EQ(cur.RecordNumber(), 6);
  EXPECT_FALSE(cur.SeekKey(cur.KeyFromValue("n0055").data(), stEqual));
  EXPECT_EQ(cur.RecordNumber(), 6);  // unchanged
  EXPECT_TRUE(cur.SeekKey(cur.KeyFromValue("n0055").data(), stNearest));
  EXPECT_EQ(cur.RecordNumber(), 5);
  EXPECT_TRUE(cur.SeekKey(cur.KeyFromValue("n005").data(), stAfter));
  EXPECT_EQ(cur.RecordNumber(), 5);
  EXPECT_FALSE(cur.SeekKey(cur.KeyFromValue("n010").data(), stAfter));
  EXPECT_FALSE(cur.SeekKey(cur.KeyFromValue("zzz").data(), stNearest));
  EXPECT_EQ(cur.RecordNumber(), 5);
  // A descending numeric tag walks from the greatest value.
  EXPECT_EQ(test::walk(*table, "NG"), (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  f.SelectTag("NG");
  TIndexCursor ng(f);
  EXPECT_TRUE(ng.SeekKey(ng.KeyFromValue(7.0).data(), stEqual));
  EXPECT_EQ(ng.RecordNumber(), 7);
  EXPECT_TRUE(ng.SeekKey(ng.KeyFromValue("6.5").data(), stNearest));
  EXPECT_EQ(ng.RecordNumber(), 6);
}

TEST(IndexCursor, WalksAManyLevelTreeBothWays) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("NAME", "NAME", ixExpression, true);
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) names.push_back(name((i * 7919) % 1500));
  for (const auto& n : names) test::append(*table, {{"NAME", n}});
  EXPECT_EQ(test::check(*table, "NAME"), std::vector<std::string>{});
  TIndexCursor cur(*table->MdxFile);
  cur.MoveAfterLast();
  std::vector<int32_t> back;
  while (cur.MovePrior()) back.push_back(cur.RecordNumber());
  auto fwd = test::walk(*table, "NAME");
  ASSERT_EQ(fwd.size(), 1500u);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, fwd);
  // A rebuild gives the same order.
  table->RegenerateIndex(*table->MdxFile, "NAME");
  EXPECT_EQ(test::walk(*table, "NAME"), fwd);
  EXPECT_EQ(test::check(*table, "NAME"), std::vector<std::string>{});
}

// A walk in index order through a shared opening follows what another
// opening changes while it walks: keys added next to the current one (one,
// or enough to split its leaf and the page above), far ahead, moved from
// ahead to behind and from behind to ahead. The walk stops at each of 20
// neighbouring entries in turn, so it meets the change at a leaf's end too.
TEST(IndexCursor, SharedWalkSeesAnotherOpeningsChanges) {
  TempDir dir;
  auto key = [](int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%05d", v);
    return std::string(buf);
  };
  const std::string base = dir.file("base.dbf");
  {
    auto table = test::createTable(base, test::bookmarkFields());
    table->AttachIndex("NAME", "NAME", ixExpression, true);
    for (int i = 0; i < 600; ++i) test::append(*table, {{"NAME", key((i * 7919) % 600 * 100)}});
  }
  auto recordOf = [&](TDbfFile& t, const std::string& name) {
    for (int32_t n = 1; n <= t.PageCount(); ++n)
      if (test::fieldText(t, n, "NAME") == name) return n;
    return int32_t{0};
  };
  struct Case {
    const char* what;
    std::function<void(TDbfFile&, int current)> change;
  };
  const Case cases[] = {
      {"one key next to the current one",
       [&](TDbfFile& t, int c) {
         test::append(t, {{"NAME", key(c + 1)}});
       }},
      {"a burst that splits the leaf and the page above",
       [&](TDbfFile& t, int c) {
         for (int v = c + 1; v < c + 100; ++v) test::append(t, {{"NAME", key(v)}});
       }},
      {"a key far ahead",
       [&](TDbfFile& t, int) {
         test::append(t, {{"NAME", key(50050)}});
       }},
      {"a key ahead moved behind",
       [&](TDbfFile& t, int c) { test::edit(t, recordOf(t, key(c + 200)), "NAME", key(50)); }},
      {"a key behind moved ahead",
       [&](TDbfFile& t, int c) { test::edit(t, recordOf(t, key(0)), "NAME", key(c + 150)); }},
  };
  const std::string path = dir.file("t.dbf");
  for (const Case& c : cases) {
    for (int stop = 290; stop < 310; ++stop) {
      SCOPED_TRACE(std::string(c.what) + " at entry " + std::to_string(stop));
      // (MinGW's copy_file does not replace a file: remove it first.)
      std::filesystem::remove(path);
      std::filesystem::remove(dir.file("t.mdx"));
      std::filesystem::copy_file(base, path);
      std::filesystem::copy_file(dir.file("base.mdx"), dir.file("t.mdx"));
      auto walker = test::openTable(path);
      auto other = test::openTable(path);
      TIndexCursor cur(*walker->MdxFile);
      std::vector<std::string> walked;
      cur.MoveBeforeFirst();
      for (int i = 0; i <= stop && cur.MoveNext(); ++i)
        walked.push_back(test::fieldText(*walker, cur.RecordNumber(), "NAME"));
      ASSERT_EQ(walked.back(), key(stop * 100));
      c.change(*other, stop * 100);
      while (cur.MoveNext()) walked.push_back(test::fieldText(*walker, cur.RecordNumber(), "NAME"));
      // What was walked before the change, then every key now ahead of it.
      std::vector<std::string> expected(walked.begin(), walked.begin() + stop + 1), ahead;
      for (int32_t n = 1; n <= other->PageCount(); ++n) {
        std::string name = test::fieldText(*other, n, "NAME");
        if (name > key(stop * 100)) ahead.push_back(name);
      }
      std::sort(ahead.begin(), ahead.end());
      expected.insert(expected.end(), ahead.begin(), ahead.end());
      ASSERT_EQ(walked, expected);
    }
  }
}

// A shared opening adds keys by the inner pages it saw last unless a page
// was split since. What another opening changes meanwhile must not lead it
// astray: a lowered inner key (the leaf's last key moved away, a key that
// then lands in the next leaf) and a split of the last leaf (which makes
// the leaf it saw last no longer the last).
TEST(IndexMaintenance, SharedAddsGoByWhatTheySawLastOnlyWhereItStillHolds) {
  TempDir dir;
  const std::string base = dir.file("base.dbf");
  {
    auto t = test::createTable(base, test::bookmarkFields());
    t->AttachIndex("NAME", "NAME", ixExpression, true);
  }
  auto key = [](int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%05d", v);
    return std::string(buf);
  };
  auto recordOf = [](TDbfFile& t, const std::string& name) {
    for (int32_t n = 1; n <= t.PageCount(); ++n)
      if (test::fieldText(t, n, "NAME") == name) return n;
    return int32_t{0};
  };
  auto a = test::openTable(base);
  auto b = test::openTable(base);
  // Two leaves under one root, all seen by a.
  for (int i = 1; i <= 24; ++i) test::append(*a, {{"NAME", key(i * 100)}});
  TIndexFile& f = *a->MdxFile;
  f.SelectTag("NAME");
  f.RefreshTag();
  ASSERT_FALSE(f.Tag().Root->IsLeaf());
  const int split = std::stoi(f.KeyText(f.Tag().Root->KeyBytesAt(0)).substr(1));
  const int64_t hintedBefore = f.HintedAdds;
  test::append(*a, {{"NAME", key(150)}});
  EXPECT_EQ(f.HintedAdds, hintedBefore + 1);
  // The first leaf's last key moves away; a key between its new last and
  // the old one then goes to the second leaf; a lands its key between both.
  test::edit(*b, recordOf(*b, key(split)), "NAME", key(99999));
  test::append(*b, {{"NAME", key(split - 50)}});
  test::append(*a, {{"NAME", key(split - 20)}});
  EXPECT_EQ(test::check(*b, "NAME"), std::vector<std::string>{});
  // b splits the last leaf; a's next key beyond everything.
  for (int i = 1; i <= 20; ++i) test::append(*b, {{"NAME", key(90000 + i)}});
  test::append(*a, {{"NAME", key(99998)}});
  test::append(*a, {{"NAME", key(100000)}});
  EXPECT_EQ(test::check(*b, "NAME"), std::vector<std::string>{});
  std::vector<std::string> walked;
  for (int32_t r : test::walk(*a, "NAME")) walked.push_back(test::fieldText(*a, r, "NAME"));
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  EXPECT_EQ(walked.size(), static_cast<size_t>(a->PageCount()));
}

// An exclusive opening keeps inner pages and writes them late: what it
// changed reaches the file when it goes back to shared access, and what
// another opening changes after that is what it works on next.
TEST(IndexPageCache, ExclusiveSpellsEndWithEverythingOnDisk) {
  TempDir dir;
  const std::string path = dir.file("t.dbf");
  {
    auto table = test::createTable(path, test::bookmarkFields());
    table->AttachIndex("NAME", "NAME", ixExpression, true);
  }
  auto key = [](int i) { return name((i * 7919) % 1000); };
  auto a = test::openTable(path);
  a->EnterExclusive();
  ASSERT_FALSE(a->GetShared());
  for (int i = 0; i < 300; ++i) test::append(*a, {{"NAME", key(i)}});
  a->LeaveExclusive();
  auto b = test::openTable(path);
  for (int i = 300; i < 600; ++i) test::append(*b, {{"NAME", key(i)}});
  for (int i = 600; i < 650; ++i) test::append(*a, {{"NAME", key(i)}});
  for (TDbfFile* t : {a.get(), b.get()}) {
    EXPECT_EQ(test::check(*t, "NAME"), std::vector<std::string>{});
    EXPECT_EQ(test::walk(*t, "NAME").size(), 650u);
  }
  // Back to exclusive once more: the pages read then are the ones b wrote.
  b.reset();
  a->EnterExclusive();
  ASSERT_FALSE(a->GetShared());
  for (int i = 650; i < 700; ++i) test::append(*a, {{"NAME", key(i)}});
  EXPECT_EQ(test::check(*a, "NAME"), std::vector<std::string>{});
  a.reset();
  auto c = test::openTable(path, amReadOnly);
  EXPECT_EQ(test::check(*c, "NAME"), std::vector<std::string>{});
  EXPECT_EQ(test::walk(*c, "NAME").size(), 700u);
}

// The cache itself: the least recently used page makes room, a changed one
// is written then (and only then), Flush writes the rest in page order.
TEST(IndexPageCache, EvictsTheLeastRecentlyUsedAndWritesChangesOnce) {
  std::vector<std::pair<int32_t, uint8_t>> written;
  TPageCache cache(
      4, 3, [&](int32_t page, const uint8_t* bytes) { written.emplace_back(page, bytes[0]); });
  const uint8_t one[4] = {1, 1, 1, 1}, two[4] = {2, 2, 2, 2};
  uint8_t out[4] = {};
  cache.Put(10, one, true);
  cache.Put(20, one, false);
  cache.Put(30, one, true);
  EXPECT_TRUE(cache.Get(10, out));  // 20 is now the least recently used
  EXPECT_TRUE(cache.Update(30, two));
  EXPECT_FALSE(cache.Update(40, two));
  cache.Put(40, two, false);  // evicts clean 20: nothing written
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(cache.Get(20, out));
  cache.Put(50, two, false);  // evicts 10, changed
  EXPECT_EQ(written, (std::vector<std::pair<int32_t, uint8_t>>{{10, 1}}));
  EXPECT_TRUE(cache.Get(30, out));
  EXPECT_EQ(out[0], 2);
  cache.Flush();
  cache.Flush();
  EXPECT_EQ(written, (std::vector<std::pair<int32_t, uint8_t>>{{10, 1}, {30, 2}}));
  EXPECT_EQ(cache.Size(), 3u);
}

// Damaged files: a clear error, never a crash or a hang.
// What a shared opening holds of its inner pages lasts only while the tag
// header and the file length stay as its last change left them.
TEST(IndexTreeHints, HeldPagesLastWhileHeaderAndLengthStay) {
  TTreeHints hints(4, 64);
  const std::vector<uint8_t> h1 = {1, 0, 0, 0}, h2 = {2, 0, 0, 0};
  const uint8_t page[4] = {7, 7, 7, 7};
  uint8_t out[4] = {};
  EXPECT_FALSE(hints.Begin(4, h1, 4096));  // nothing ended yet
  hints.Seen(10, page, true);
  hints.Seen(11, page, false);  // leaves are never held
  hints.End(4, h1, -1);
  hints.Seen(12, page, true);  // outside a change: not held
  EXPECT_TRUE(hints.Get(10, out));
  EXPECT_FALSE(hints.Get(11, out));
  EXPECT_FALSE(hints.Get(12, out));
  EXPECT_TRUE(hints.Begin(4, h1, 4096));
  hints.Seen(10, page, false);  // the page became a leaf
  hints.End(4, h1, 5120);       // the change took a page
  EXPECT_FALSE(hints.Get(10, out));
  EXPECT_TRUE(hints.Begin(4, h1, 5120));
  hints.Seen(10, page, true);
  hints.End(4, h1, -1);
  struct {
    const char* what;
    std::vector<uint8_t> header;
    int64_t length;
  } changed[] = {{"another header", h2, 5120}, {"another length", h1, 6144}};
  for (const auto& c : changed) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(hints.Begin(4, c.header, c.length));
    EXPECT_FALSE(hints.Get(10, out));
    hints.Seen(10, page, true);
    hints.End(4, h1, 5120);
  }
  // A change that was not begun forgets everything.
  hints.End(4, h1, -1);
  EXPECT_FALSE(hints.Get(10, out));
  EXPECT_FALSE(hints.Begin(4, h1, 5120));
}

TEST(IndexDamage, MalformedPagesGiveErrors) {
  TempDir dir;
  {
    auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
    table->AttachIndex("NAME", "NAME", ixExpression, true);
    for (int i = 0; i < 60; ++i) test::append(*table, {{"NAME", name(i)}});
  }
  const auto good = test::readAll(dir.file("t.mdx"));
  const uint32_t root = getLE32(good.data() + 4 * 512);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"root outside the file", [](auto& b) { putLE32(b.data() + 4 * 512, 999999); }},
      {"child outside the file", [&](auto& b) { putLE32(b.data() + root * 512 + 8, 0x7FFFFFF0); }},
      {"page pointing to itself", [&](auto& b) { putLE32(b.data() + root * 512 + 8, root); }},
      {"absurd entry count", [&](auto& b) { putLE32(b.data() + root * 512, 100000); }},
      {"absurd key length",
       [](auto& b) {
         putLE16(b.data() + 4 * 512 + 12, 60000);
         putLE16(b.data() + 4 * 512 + 18, 4);
       }},
      {"tag header outside the file", [](auto& b) { putLE32(b.data() + 544, 77777); }},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    c.damage(bytes);
    test::writeAll(dir.file("t.mdx"), bytes);
    try {
      auto table = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
      test::walk(*table, "NAME");
      TIndexCursor cur(*table->MdxFile);
      cur.MoveAfterLast();
      while (cur.MovePrior()) {
      }
      test::append(*table, {{"NAME", "n0305"}});
      // What opened must at least be reported by the check.
      EXPECT_FALSE(test::check(*table, "NAME").empty()) << c.what;
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << c.what << e.what();
    }
  }
}

}  // namespace
}  // namespace tav
