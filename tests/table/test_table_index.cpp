// The table cursor in index order: tags made by CreateTable and kept up to
// date by both cursors, IndexName switching, Locate through the index,
// master-detail ranges, declared tags the file lacks, and posts refused by a
// distinct tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "index/index_file.h"
#include "platform/db/db_link.h"
#include "platform/os/os_fault.h"
#include "table/table_cursor.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/platform/db/db_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/table/bookmark_cursor.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;

struct Table : BookmarkCursor {
  using BookmarkCursor::BookmarkCursor;
  int ng() { return static_cast<int>(std::lround(NG->AsFloat())); }
  // NG of every row in the cursor's order.
  std::vector<int> ngs() {
    std::vector<int> out;
    for (First(); !Eof(); Next()) out.push_back(ng());
    return out;
  }
};

// Live records (NG, NAME) as the data file holds them.
std::vector<std::pair<int, std::string>> liveRecords(TDbfFile& f) {
  std::vector<std::pair<int, std::string>> out;
  std::vector<uint8_t> rec(static_cast<size_t>(f.GetRecordSize()));
  for (int32_t n = 1; n <= f.PageCount(); ++n) {
    f.ReadRecord(n, rec.data());
    if (rec[0] == '*') continue;
    double ng = 0;
    std::string name;
    f.ReadFieldValue(0, ftFloat, &ng, rec.data());
    f.ReadFieldValue(1, ftString, &name, rec.data());
    out.emplace_back(static_cast<int>(std::lround(ng)), name);
  }
  return out;
}

std::vector<std::string> checkTag(TDbfFile& f, const std::string& tag) {
  TIndexFile* idx = f.FindIndex(tag);
  if (!idx) return {"no index " + tag};
  const int previous = idx->SelectedTag();
  idx->SelectTag(tag);
  std::vector<std::string> problems = idx->CheckTag();
  idx->SelectTag(previous);
  return problems;
}

class DbfIndex : public ::testing::Test {
 protected:
  // An empty bookmark table made by the table cursor with the tags `tags`.
  void create(std::vector<TDbfIndexDef> tags) {
    path = dir.file("Data.dbf");
    Table maker(path);
    maker.Indexes = std::move(tags);
    maker.CreateTable();
  }
  TempDir dir;
  std::string path;
};

TEST_F(DbfIndex, CreateTableMakesTheDeclaredTags) {
  create({{"NAME", "NAME", ixExpression}, {"NG", "NG", 0}});
  EXPECT_TRUE(fs::exists(dir.file("Data.mdx")));
  Table tb(path);
  tb.Open();
  ASSERT_EQ(tb.Indexes.size(), 2u);
  EXPECT_EQ(tb.Indexes[0].IndexFile, "NAME");
  EXPECT_EQ(tb.Indexes[0].SortField, "NAME");
  EXPECT_EQ(tb.Indexes[1].IndexFile, "NG");
  EXPECT_EQ(tb.DbfFile()->GetHeader()[28], 1);
  // Persistent float fields without a size get the float default N(18,9).
  EXPECT_EQ(tb.DbfFile()->FieldList[0].Size(), 18);
  EXPECT_EQ(tb.DbfFile()->FieldList[0].Precision(), 9);
  tb.Close();

  // A tag that cannot be made is the caller's error, not a silent omission,
  // and the table is not made at all.
  Table bad(dir.file("Bad.dbf"));
  bad.Indexes = {{"NAME", "NAME", 0}, {"NOPE", "NOSUCHFIELD", 0}};
  EXPECT_EQ(errorOf([&] { bad.CreateTable(); }), "Index based on unknown field \"NOSUCHFIELD\".");
  for (const char* name : {"Bad.dbf", "Bad.mdx", "Bad.dbf.tmp"})
    EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
}

// A creation that fails at any write, with the data file, its memo or its
// tags half made, leaves no file behind. A first run counts the writes.
TEST_F(DbfIndex, CreateTableFailingAtAnyWriteLeavesNoFile) {
  auto createWithTags = [&](int failWrite) {
    os::FaultPlan plan{.pathPart = dir.path().string(), .failWrite = failWrite};
    os::ScopedFaultPlan guard(plan);
    Table maker(dir.file("Data.dbf"));
    maker.Indexes = {{"NAME", "NAME", ixExpression}, {"NG", "NG", 0}};
    const std::string error = errorOf([&] { maker.CreateTable(); });
    EXPECT_EQ(error == "no error", failWrite == 0) << error;
    return plan;
  };
  auto filesLeft = [&] {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      left.push_back(entry.path().filename().string());
    return left;
  };
  const int writes = createWithTags(0).writes;
  ASSERT_GT(writes, 3);
  for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    EXPECT_EQ(createWithTags(n).failures, 1);
    EXPECT_EQ(filesLeft(), std::vector<std::string>{});
  }
}

TEST_F(DbfIndex, DeclaredTagTheFileLacksIsDroppedSilently) {
  create({{"NAME", "NAME", ixExpression}});
  const auto mdxBefore = readAll(dir.file("Data.mdx"));
  Table tb(path);
  tb.Indexes = {{"NG", "NG", 0}, {"NAME", "NAME", ixExpression}};
  tb.SetIndexName("NG");
  tb.Open();
  ASSERT_EQ(tb.Indexes.size(), 1u);
  EXPECT_EQ(tb.Indexes[0].IndexFile, "NAME");
  EXPECT_EQ(tb.DbfFile()->FindIndex("NG"), nullptr);
  // An index name the table does not know orders physically.
  EXPECT_EQ(dynamic_cast<TDbfCursor*>(tb.Cursor()) != nullptr, true);
  tb.Close();
  EXPECT_EQ(readAll(dir.file("Data.mdx")), mdxBefore);
}

// Inserts, edits and deletes through two shared cursors, one of them in index
// order throughout; then a walk in each order equals a sort of the live
// records, and both tags check clean.
TEST_F(DbfIndex, IndexOrderIsTheSortedLiveRecordsAfterChangesThroughTwoCursors) {
  create({{"NAME", "NAME", ixExpression}, {"NG", "NG", 0}});
  Table tb(path), tb1(path);
  tb.Indexes = tb1.Indexes = {{"NAME", "NAME", ixExpression}};
  tb.SetIndexName("NAME");
  tb.Open();
  tb1.Open();
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto name = [&] {
    char buf[8];
    std::snprintf(buf, sizeof buf, "K%03u", rnd(150));  // duplicates on purpose
    return std::string(buf);
  };
  int nextNg = 1;
  for (int step = 0; step < 160; ++step) {
    Table& c = rnd(2) ? tb : tb1;
    const int op = static_cast<int>(rnd(10));
    if (op < 6 || c.RecordCount() < 5) {
      const int ng = (nextNg++) * (rnd(4) == 0 ? -1 : 1);
      c.add(ng, name());
    } else {
      c.Refresh();
      if (!c.Locate("NG", TVariant(double(nextNg - 1 - static_cast<int>(rnd(nextNg - 1)))), 0))
        continue;
      if (op < 9) {
        c.Edit();
        if (op == 8)
          c.NG->SetAsFloat(c.NG->AsFloat() + 1000);
        else
          c.NAME->SetAsString(name());
        c.Post();
      } else {
        c.Delete();
      }
    }
  }
  tb.Refresh();
  auto live = liveRecords(*tb.DbfFile());
  ASSERT_GT(live.size(), 60u);  // several leaf pages

  std::vector<std::string> names, walkedNames;
  for (const auto& r : live) names.push_back(r.second);
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, int>> pairs, walkedPairs;
  for (const auto& r : live) pairs.emplace_back(r.second, r.first);
  for (tb.First(); !tb.Eof(); tb.Next()) {
    walkedNames.push_back(tb.NAME->AsString());
    walkedPairs.emplace_back(tb.NAME->AsString(), tb.ng());
  }
  EXPECT_EQ(walkedNames, names);
  // The same rows, each once.
  std::sort(pairs.begin(), pairs.end());
  std::sort(walkedPairs.begin(), walkedPairs.end());
  EXPECT_EQ(walkedPairs, pairs);

  tb1.SetIndexName("NG");
  std::vector<int> ngs;
  for (const auto& r : live) ngs.push_back(r.first);
  std::sort(ngs.begin(), ngs.end());
  EXPECT_EQ(tb1.ngs(), ngs);
  // Backwards too.
  std::vector<int> back;
  for (tb1.Last(); !tb1.Bof(); tb1.Prior()) back.push_back(tb1.ng());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, ngs);

  EXPECT_EQ(checkTag(*tb.DbfFile(), "NAME"), std::vector<std::string>{});
  EXPECT_EQ(checkTag(*tb.DbfFile(), "NG"), std::vector<std::string>{});
}

TEST_F(DbfIndex, IndexNameSwitchKeepsTheCurrentRowAndTellsTheViews) {
  create({{"NAME", "NAME", ixExpression}});
  Table tb(path);
  tb.Open();
  const char* names[] = {"DELTA", "ALPHA", "CHARLIE", "BRAVO", "ECHO"};
  for (int i = 0; i < 5; ++i) tb.add(i + 1, names[i]);
  tb.Refresh();
  RecordingLink view;
  TDataSource ds;
  ds.SetDataSet(&tb);
  view.SetDataSource(&ds);
  view.SetBufferCount(3);
  ASSERT_TRUE(tb.Locate("NG", TVariant(3), 0));  // CHARLIE
  view.Take();

  tb.SetIndexName("NAME");
  EXPECT_EQ(view.Take(), "rows");
  EXPECT_EQ(tb.NAME->AsString(), "CHARLIE");
  // The window holds consecutive rows in the new order around the current one.
  std::string rows = view.Rows();
  EXPECT_NE(rows.find("[CHARLIE]"), std::string::npos) << rows;
  std::erase_if(rows, [](char ch) { return ch == '[' || ch == ']'; });
  EXPECT_NE(std::string("ALPHABRAVOCHARLIEDELTAECHO").find(rows), std::string::npos) << rows;
  tb.Next();
  EXPECT_EQ(tb.NAME->AsString(), "DELTA");
  EXPECT_EQ(tb.ngs(), (std::vector<int>{2, 4, 3, 1, 5}));

  ASSERT_TRUE(tb.Locate("NG", TVariant(4), 0));  // BRAVO
  view.Take();
  tb.SetIndexName("");
  EXPECT_EQ(view.Take(), "rows");
  EXPECT_EQ(tb.NAME->AsString(), "BRAVO");
  tb.Next();
  EXPECT_EQ(tb.NAME->AsString(), "ECHO");
  EXPECT_EQ(tb.ngs(), (std::vector<int>{1, 2, 3, 4, 5}));

  // Chosen before opening: the rows come in index order from the start.
  tb.Close();
  tb.SetIndexName("name");  // tag names match in any case
  tb.Open();
  EXPECT_EQ(tb.NAME->AsString(), "ALPHA");
}

TEST_F(DbfIndex, LocateThroughTheIndexFindsTheRowAScanFinds) {
  create({{"NAME", "NAME", ixExpression}, {"NG", "NG", 0}});
  Table tb(path);
  tb.Open();
  for (int i = 1; i <= 40; ++i) tb.add(i, "ROW" + std::to_string(i % 20), 0, i % 3 ? "u" : "");
  // The first row named ROW7 (NG 7) is deleted, so NG 27 is the answer;
  // filtered to rows without URL, ROW10 is NG 30 instead of NG 10.
  ASSERT_TRUE(tb.Locate("NG", TVariant(7), 0));
  tb.Delete();
  tb.SetFilter("URL=''");
  int judged = 0;
  tb.SetOnFilterRecord([&](TDataSet&, bool&) { ++judged; });

  struct Case {
    const char* fields;
    TVariant value;
  };
  const Case cases[] = {{"NAME", TVariant("ROW7")}, {"NAME", TVariant("ROW10")},
                        {"NAME", TVariant("ROW")},  {"NAME", TVariant("NONE")},
                        {"NG", TVariant(27)},       {"NG", TVariant(26)},
                        {"NG", TVariant(7)},        {"NAME", TVariant("ROW15 ")}};
  for (bool filtered : {false, true}) {
    tb.SetFiltered(filtered);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.fields) + "=" + c.value.AsString() +
                   (filtered ? " filtered" : ""));
      tb.SetIndexName("");
      ASSERT_TRUE(tb.Locate("NG", TVariant(filtered ? 3 : 1), 0));
      judged = 0;
      const bool scanFound = tb.Locate(c.fields, c.value, 0);
      const int scanJudged = judged;
      const int scanRow = tb.ng();
      tb.SetIndexName(c.fields);
      ASSERT_TRUE(tb.Locate("NG", TVariant(filtered ? 3 : 1), 0));
      judged = 0;
      EXPECT_EQ(tb.Locate(c.fields, c.value, 0), scanFound);
      EXPECT_EQ(tb.ng(), scanRow);
      if (filtered && scanJudged > 10) {
        EXPECT_LT(judged, 5);  // no scan
      }
    }
  }
}

TEST_F(DbfIndex, MasterDetailRangeFollowsTheMasterRow) {
  create({{"NP", "NP", 0}});
  Table folders(path), items(path);
  folders.Open();
  folders.add(1, "NEWS");
  folders.add(2, "TOOLS");
  folders.add(3, "EMPTY");
  folders.add(4, "a", 1, "u");
  folders.add(5, "b", 2, "u");
  folders.add(6, "c", 1, "u");
  folders.SetFilter("URL=''");
  folders.SetFiltered(true);
  TDataSource master;
  master.SetDataSet(&folders);
  items.SetIndexName("NP");
  items.SetMasterFields("NG");
  items.SetMasterSource(&master);
  items.Open();
  EXPECT_EQ(items.ngs(), (std::vector<int>{4, 6}));
  folders.Next();
  EXPECT_EQ(items.ngs(), (std::vector<int>{5}));
  folders.Next();
  EXPECT_EQ(items.ngs(), std::vector<int>{});
  EXPECT_TRUE(items.Eof());
  folders.First();
  EXPECT_EQ(items.ngs(), (std::vector<int>{4, 6}));
  // Rows added through the detail: the range follows the grown tag.
  for (int ng = 7; ng <= 40; ++ng) items.add(ng, "x", ng % 2 ? 1 : 2, "u");
  std::vector<int> news = {4, 6};
  for (int ng = 7; ng <= 40; ng += 2) news.push_back(ng);
  EXPECT_EQ(items.ngs(), news);
  items.First();
  items.Delete();
  news.erase(news.begin());
  EXPECT_EQ(items.ngs(), news);
  folders.Next();
  EXPECT_EQ(items.ngs().size(), 18u);
  items.SetMasterSource(nullptr);
  master.SetDataSet(&items);
  EXPECT_EQ(errorOf([&] { items.SetMasterSource(&master); }), "Circular datalinks are not allowed");
}

// Posts that a distinct tag refuses: the exact message, nothing written, the
// row still being inserted or edited (and the edited record still locked).
TEST_F(DbfIndex, DistinctKeyViolationOnPostWritesNothing) {
  create({{"NAME", "NAME", ixPrimary}});
  Table tb(path), other(path);
  tb.Open();
  tb.add(1, "NEWS");
  tb.add(2, "TOOLS");
  other.Open();
  const std::string violation =
      "Key violation. (Key already present in file).\r\nIndex: NAME\r\nRecord=1 Key='NEWS'.";
  const auto before = readAll(path);

  tb.Insert();
  tb.NG->SetAsFloat(3);
  tb.NAME->SetAsString("NEWS");
  EXPECT_EQ(errorOf([&] { tb.Post(); }), violation);
  EXPECT_EQ(tb.State(), dsInsert);
  EXPECT_EQ(tb.RecordCount(), 2);
  EXPECT_EQ(readAll(path), before);
  tb.Cancel();

  ASSERT_TRUE(tb.Locate("NG", TVariant(2), 0));
  tb.Edit();
  tb.NAME->SetAsString("NEWS");
  EXPECT_EQ(errorOf([&] { tb.Post(); }), violation);
  EXPECT_EQ(tb.State(), dsEdit);
  EXPECT_EQ(tb.NAME->AsString(), "NEWS");  // the change is still there to fix
  EXPECT_EQ(readAll(path), before);
  ASSERT_TRUE(other.Locate("NG", TVariant(2), 0));
  EXPECT_EQ(errorOf([&] { other.Edit(); }), "Record locked.");
  tb.NAME->SetAsString("TOOLBOX");
  tb.Post();
  EXPECT_EQ(checkTag(*tb.DbfFile(), "NAME"), std::vector<std::string>{});
  tb.SetIndexName("NAME");
  EXPECT_EQ(tb.ngs(), (std::vector<int>{1, 2}));
}

// An index entry naming a record the table does not hold is damage: a walk
// in index order says so (and what repairs it) instead of ending early with
// the rows before it, whatever the record number.
TEST_F(DbfIndex, WalkMeetingAnEntryOutsideTheTableReportsTheDamage) {
  for (const uint32_t record : {0u, 6u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(record);
    create({{"NAME", "NAME", ixExpression}});
    {
      Table tb(path);
      tb.Open();
      for (int i = 1; i <= 5; ++i) tb.add(i, std::string(1, static_cast<char>('A' + i - 1)));
    }
    // The tag's root is a leaf holding the five entries; the third is "C".
    const std::string mdx = dir.file("Data.mdx");
    std::vector<uint8_t> b = readAll(mdx);
    const size_t tag = 4 * 512, root = size_t{getLE32(b.data() + tag)} * 512;
    const size_t entry = b[tag + 18] | size_t{b[tag + 19]} << 8;
    putLE32(b.data() + root + 8 + 2 * entry, record);
    writeAll(mdx, b);

    Table tb(path);
    tb.SetIndexName("NAME");
    std::string error;
    try {
      tb.Open();
      tb.ngs();
    } catch (const EIndexDamaged& e) {
      error = e.Message();
    }
    EXPECT_NE(error.find("outside the table of 5 records; rebuild the index"), std::string::npos)
        << error;
    // A search through the index that meets the entry says the same.
    error.clear();
    try {
      tb.Locate("NAME", TVariant("C"), 0);
    } catch (const EIndexDamaged& e) {
      error = e.Message();
    }
    EXPECT_NE(error.find("outside the table"), std::string::npos) << error;
    tb.Close();
    fs::remove(path);
    fs::remove(mdx);
  }
}

}  // namespace
}  // namespace tav::test
