// The table cursor over real data files: which records are rows, edits under
// the record locks, two cursors on one file as the program keeps them, and the
// table operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "dbf/memo_file.h"
#include "platform/db/db_link.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_path.h"
#include "platform/os/os_process.h"
#include "platform/os/os_system.h"
#include "table/table_cursor.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/platform/db/db_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/table/bookmark_cursor.h"

namespace tav::test {
namespace {

class DbfDataset : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("Data.dbf");
    createTable(path, bookmarkFields())->CloseTable();
    BookmarkCursor tb(path);
    tb.Open();
    tb.add(1, "NEWS", 0, "");
    tb.add(2, "Example page", 1, "http://example.com/");
    tb.add(3, "TOOLS", 0, "");
    tb.Close();
  }
  TempDir dir;
  std::string path;
};

TEST_F(DbfDataset, RowsAreTheLiveRecordsInFileOrder) {
  BookmarkCursor tb(path);
  tb.Open();
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS");
  EXPECT_EQ(tb.NG->AsString(), "3");
  EXPECT_TRUE(tb.NP->IsNull());  // a blank numeric field has no value
  tb.First();
  tb.Next();
  tb.Edit();
  tb.Delete();
  EXPECT_EQ(tb.NAME->AsString(), "TOOLS");
  EXPECT_EQ(tb.RecordCount(), 3);
  EXPECT_EQ(tb.VisibleRecordCount(), 2);
  EXPECT_EQ(tb.NAME->AsString(), "TOOLS");  // counting moves nothing
  tb.SetShowDeleted(true);
  EXPECT_EQ(tb.VisibleRecordCount(), 3);
  tb.SetShowDeleted(false);
  tb.SetOnFilterRecord([&](TDataSet&, bool& accept) { accept = tb.URL->AsString().empty(); });
  tb.SetFiltered(true);
  EXPECT_EQ(tb.names(), "NEWS,TOOLS");
  EXPECT_EQ(tb.VisibleRecordCount(), 2);
  EXPECT_EQ(tb.RecordCount(), 3);
  tb.Close();
  const auto f = openTable(path);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  f->ReadRecord(2, rec.data());
  EXPECT_EQ(rec[0], '*');  // marked, still in the file
}

TEST_F(DbfDataset, TwoCursorsSeeEachOthersAppendsAndLocks) {
  BookmarkCursor tb(path), tb1(path);
  tb.Open();
  tb1.Open();
  tb1.add(4, "Page B", 3, "http://b/");
  EXPECT_EQ(tb1.RecordCount(), 4);
  EXPECT_EQ(tb.RecordCount(), 4);  // at once
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS,Page B");

  tb.First();
  tb1.First();
  tb1.Edit();
  EXPECT_EQ(errorOf([&] { tb.Edit(); }), "Record locked.");
  EXPECT_EQ(tb.State(), dsBrowse);
  EXPECT_EQ(errorOf([&] { tb.Delete(); }), "Record locked.");
  tb1.NAME->SetAsString("NEWS2");
  tb1.Post();
  EXPECT_EQ(tb.NAME->AsString(), "NEWS");  // the window keeps what it read
  tb.Refresh();
  EXPECT_EQ(tb.NAME->AsString(), "NEWS2");
  tb.Edit();  // the lock is gone
  tb.Cancel();
  tb1.Edit();
  tb1.Close();  // closing drops the pending edit and its lock
  tb.Edit();
  tb.Cancel();
}

// A walk in file order reads the rows ahead in batches; after a refresh it
// sees what the other cursor changed ahead of it.
TEST_F(DbfDataset, AWalkAfterARefreshSeesTheOtherCursorsChangesAheadOfIt) {
  BookmarkCursor tb(path), tb1(path);
  tb1.Open();
  for (int i = 4; i <= 300; ++i) tb1.add(i, "row" + std::to_string(i), 0, "");
  tb.Open();
  tb.First();
  for (int i = 1; i < 10; ++i) tb.Next();
  tb1.SetRecNo(200);
  tb1.Edit();
  tb1.NAME->SetAsString("changed");
  tb1.Post();
  tb1.add(301, "appended", 0, "");
  tb.Refresh();
  std::string seen;
  for (; !tb.Eof(); tb.Next())
    if (tb.NG->AsInteger() == 200 || tb.NG->AsInteger() == 301) seen += tb.NAME->AsString() + ",";
  EXPECT_EQ(seen, "changed,appended,");
}

TEST_F(DbfDataset, InsertDoesNotMoveTheCursorToTheNewRow) {
  BookmarkCursor tb(path);
  struct Tree : TDataLink {
    int rows = 0;
    void RowsChanged() override { rows = RecordCount(); }
  } tree;
  TDataSource ds;
  ds.SetDataSet(&tb);
  tree.SetDataSource(&ds);
  tree.SetBufferCount(1000);
  tb.Open();
  tb.Next();
  tb.add(4, "new", 1, "http://new/");
  EXPECT_EQ(tb.NAME->AsString(), "Example page");
  EXPECT_EQ(tree.rows, 4);
  tb.Insert();
  tb.Cancel();  // nothing written
  EXPECT_EQ(tb.RecordCount(), 4);
  tb.Insert();
  tb.Next();  // nothing written: no record
  EXPECT_EQ(tb.RecordCount(), 4);
}

TEST_F(DbfDataset, LocateFindsTheFirstRowInFileOrder) {
  BookmarkCursor tb(path);
  tb.Open();
  tb.add(4, "Page B", 1, "http://b/");
  tb.Last();
  EXPECT_TRUE(tb.Locate("NP", TVariant(1), 0));
  EXPECT_EQ(tb.NAME->AsString(), "Example page");
  EXPECT_FALSE(tb.Locate("NG", TVariant(9), 0));
  EXPECT_EQ(tb.NAME->AsString(), "Example page");
  EXPECT_FALSE(tb.Locate("NG;NP", TVariant(2), 0));
  EXPECT_TRUE(tb.Locate("NAME", TVariant("tools"), loCaseInsensitive));
  EXPECT_EQ(tb.RecNo(), 3);
}

TEST_F(DbfDataset, BeforeDeleteSeesTheRowAndDeletingMarksIt) {
  BookmarkCursor tb(path);
  std::string seen;
  tb.BeforeDelete = [&](TDataSet&) { seen = tb.NAME->AsString(); };
  tb.Open();
  tb.Last();
  tb.Delete();
  EXPECT_EQ(seen, "TOOLS");
  EXPECT_EQ(tb.NAME->AsString(), "Example page");
  EXPECT_EQ(tb.LockedRecord(), -1);
  EXPECT_EQ(tb.names(), "NEWS,Example page");
  // Deleting a row being edited drops the unposted change.
  tb.First();
  tb.Edit();
  tb.NAME->SetAsString("changed");
  tb.Delete();
  tb.SetShowDeleted(true);
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS");
}

TEST_F(DbfDataset, ExclusiveOpeningAndPack) {
  BookmarkCursor tb(path), tb1(path);
  tb1.Open();
  tb1.First();
  tb1.Delete();
  EXPECT_EQ(errorOf([&] { tb1.Pack(); }), "Exclusive access is required for this operation.");
  tb.Exclusive = true;
  EXPECT_THROW(tb.Open(), EFOpenError);
  EXPECT_FALSE(tb.Active());
  tb1.Close();
  tb.Open();
  tb.Pack();
  tb.Close();
  tb.Exclusive = false;
  tb.Open();
  EXPECT_EQ(tb.RecordCount(), 2);
  EXPECT_EQ(tb.names(), "Example page,TOOLS");
}

TEST_F(DbfDataset, CloseStampsTodayIntoTheHeader) {
  auto bytes = readAll(path);
  bytes[1] = 80;  // 1980-01-01
  bytes[2] = 1;
  bytes[3] = 1;
  writeAll(path, bytes);
  BookmarkCursor ro(path);
  ro.ReadOnly = true;
  ro.Open();
  ro.Close();
  EXPECT_EQ(readAll(path)[1], 80);  // a read-only cursor writes nothing
  BookmarkCursor tb(path);
  tb.Open();
  tb.Close();
  bytes = readAll(path);
  const os::LocalTime now = os::localTime();
  EXPECT_EQ(bytes[1], now.year - 1900);
  EXPECT_EQ(bytes[2], now.month);
  EXPECT_EQ(bytes[3], now.day);
}

TEST_F(DbfDataset, MissingFileAndAutoCreate) {
  const std::string missing = dir.file("none.dbf");
  TDbf tb;
  tb.SetTableName(missing);
  EXPECT_EQ(errorOf([&] { tb.Open(); }), "Open: file not found: \"" + missing + "\".");
  EXPECT_FALSE(tb.Active());
  tb.OpenMode = omAutoCreate;
  tb.FieldDefs().Add("ID", ftInteger);
  tb.FieldDefs().Add("TITLE", ftString, 20);
  tb.Open();
  EXPECT_TRUE(tb.IsEmpty());
  tb.Insert();
  tb.FieldByName("ID").SetAsInteger(7);
  tb.FieldByName("TITLE").SetAsString("seven");
  tb.Post();
  tb.Close();
  tb.Open();
  EXPECT_EQ(tb.FieldByName("TITLE").AsString(), "seven");
  EXPECT_EQ(tb.FieldByName("ID").AsInteger(), 7);
}

TEST_F(DbfDataset, WhereTheTableIs) {
  TDbf tb;
  tb.SetTableName(path);
  EXPECT_EQ(tb.TableName(), "Data.dbf");
  EXPECT_EQ(tb.FilePath() + tb.TableName(), path);
  EXPECT_EQ(tb.DataFileName(), path);
  tb.Open();
  EXPECT_EQ(errorOf([&] { tb.SetFilePath("x"); }),
            "Cannot perform this operation on an open dataset");
  tb.Close();
  tb.SetFilePath("sub/../other");
  // Completed against the program's directory.
  const std::string programDir = os::executableDirectory();
  ASSERT_FALSE(programDir.empty());
  EXPECT_EQ(os::executablePath().rfind(programDir, 0), 0u);
  EXPECT_EQ(tb.ResolvedPath(), programDir + "other" + programDir.back());
  EXPECT_EQ(tb.Version(), "6.20");
  // A declared tag the table's production index does not hold is dropped.
  TDbf decl;
  decl.SetTableName(path);
  decl.Indexes = {{"NAME", "NAME", ixExpression}, {"by_url.ndx", "URL", 0}};
  decl.Open();
  ASSERT_EQ(decl.Indexes.size(), 1u);
  EXPECT_EQ(decl.Indexes[0].IndexFile, "by_url.ndx");
}

TEST_F(DbfDataset, ReadOnlyAndPersistentFieldMismatch) {
  BookmarkCursor ro(path);
  ro.ReadOnly = true;
  ro.Open();
  EXPECT_EQ(errorOf([&] { ro.Insert(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(errorOf([&] { ro.Edit(); }), "Cannot modify a read-only dataset");
  ro.Close();

  TDbf wrong;
  wrong.SetTableName(path);
  wrong.AddField<TStringField>("NG", 10);
  EXPECT_EQ(errorOf([&] { wrong.Open(); }),
            "Type mismatch for field 'NG', expecting: String actual: Float");
  EXPECT_FALSE(wrong.Active());
  EXPECT_EQ(wrong.DbfFile(), nullptr);  // the file was released
}

TEST_F(DbfDataset, TextPassesThroughTheTranslation) {
  BookmarkCursor tb(path);
  std::vector<std::string> calls;
  tb.OnTranslate = [&](TDbf*, const char* src, char* dest, bool toTable) {
    calls.push_back(std::string(toTable ? "to:" : "from:") + src);
    std::memmove(dest, src, std::strlen(src) + 1);
    return -1;  // the length of dest
  };
  tb.Open();
  EXPECT_EQ(tb.NAME->AsString(), "NEWS");
  tb.Edit();
  tb.NAME->SetAsString("N2");
  tb.Post();
  EXPECT_EQ(tb.NAME->AsString(), "N2");
  const std::vector<std::string> expected = {"from:NEWS", "to:N2", "from:N2"};
  EXPECT_EQ(calls, expected);
}

TEST(DbfDatasetFields, RepeatedNamesAreNumberedAndTheLockFieldIsHidden) {
  TempDir dir;
  const std::string path = dir.file("dup.dbf");
  createTable(path, {{"A", 'C', 3, 0},
                     {"A", 'N', 5, 0},
                     {"_DBASELOCK", 'C', 16, 0},
                     {"A", 'C', 2, 0},
                     {"A2", 'L', 1, 0}})
      ->CloseTable();
  TDbf tb;
  tb.SetTableName(path);
  tb.Open();
  std::string names;
  for (int i = 0; i < tb.FieldCount(); ++i) names += tb.Fields(i).FieldName() + " ";
  EXPECT_EQ(names, "A A2 A3 A22 ");
  EXPECT_EQ(tb.DbfFile()->FieldList[1].FieldName, "A2");
  EXPECT_EQ(tb.FieldDefs().Count(), 5);
  EXPECT_EQ(tb.FindField("_DBASELOCK"), nullptr);
  tb.Insert();
  tb.FieldByName("A3").SetAsString("xy");
  tb.FieldByName("A2").SetAsInteger(12);
  tb.Post();
  EXPECT_EQ(tb.FieldByName("A3").AsString(), "xy");
  EXPECT_EQ(tb.FieldByName("A2").AsInteger(), 12);
}

// --- filters ---------------------------------------------------------------------

TEST_F(DbfDataset, FilterTextsJudgeEachRecord) {
  struct Case {
    const char* filter;
    const char* rows;
  };
  const Case cases[] = {
      {"URL=''", "NEWS,TOOLS"},
      {"NG>1 AND NOT URL=''", "Example page"},
      {"SUBSTR(NAME,2,3)='OOL'", "TOOLS"},
      // Not a condition: judged by the first byte of its value (a blank).
      {"NAME", "NEWS,Example page,TOOLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    BookmarkCursor tb(path);
    tb.SetFilter(c.filter);
    tb.SetFiltered(true);
    tb.Open();
    EXPECT_EQ(tb.names(), c.rows);
    EXPECT_EQ(tb.VisibleRecordCount(),
              static_cast<int>(std::count(c.rows, c.rows + std::strlen(c.rows), ',')) + 1);
    EXPECT_EQ(tb.RecordCount(), 3);
  }
}

TEST_F(DbfDataset, FilterThatDoesNotParse) {
  // At opening it is dropped silently and every row shows.
  BookmarkCursor tb(path);
  tb.SetFilter("URL=");
  tb.SetFiltered(true);
  tb.Open();
  EXPECT_EQ(tb.Filter(), "");
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS");
  // Assigned to an open table it raises the parser's error, and the filter in
  // force stays.
  tb.SetFilter("URL=''");
  for (const char* bad : {"URL=", "NOSUCHFIELD=1", "NAME+1", "URL<>''"}) {
    SCOPED_TRACE(bad);
    std::string message;
    try {
      tb.SetFilter(bad);
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(tb.Filter(), "URL=''");
    EXPECT_EQ(tb.names(), "NEWS,TOOLS");
  }
  tb.SetFilter("");
  EXPECT_EQ(tb.FilterParser(), nullptr);
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS");
}

// A view following the cursor is told once per change of the rows; a
// filter that is refused tells it nothing.
TEST_F(DbfDataset, FilterChangesReReadTheRowsAndTellTheViews) {
  BookmarkCursor tb(path);
  test::RecordingLink view;
  TDataSource ds;
  ds.SetDataSet(&tb);
  view.SetDataSource(&ds);
  view.SetBufferCount(10);
  tb.SetFilter("URL=''");
  tb.SetFiltered(true);
  tb.Open();
  EXPECT_EQ(view.Take(), "active");
  EXPECT_EQ(view.Rows(), "[NEWS]TOOLS");
  tb.SetFilter("NP=1");
  EXPECT_EQ(view.Take(), "rows");
  EXPECT_EQ(view.Rows(), "[Example page]");
  tb.SetFiltered(false);
  EXPECT_EQ(view.Take(), "rows");
  EXPECT_EQ(view.Rows(), "NEWS[Example page]TOOLS");  // the current row stays current
  tb.SetFilter("NAME='TOOLS'");                       // stored; not in force while unfiltered
  EXPECT_EQ(view.Take(), "");
  EXPECT_THROW(tb.SetFilter("URL="), Exception);
  EXPECT_EQ(view.Take(), "");
  tb.SetFiltered(true);
  EXPECT_EQ(view.Take(), "rows");
  EXPECT_EQ(view.Rows(), "[TOOLS]");
  // A pending edit is posted before the filter changes.
  tb.Edit();
  tb.NAME->SetAsString("TOOLBOX");
  view.Take();
  tb.SetFilter("URL=''");
  EXPECT_EQ(view.Take(), "beforepost state:browse rows rows");
  EXPECT_EQ(view.Rows(), "NEWS[TOOLBOX]");
  tb.Refresh();
  EXPECT_EQ(view.Take(), "rows");
  EXPECT_TRUE(tb.Locate("NG", TVariant(1), 0));
  EXPECT_EQ(view.Take(), "rows");
  EXPECT_EQ(view.Rows(), "[NEWS]TOOLBOX");
}

// --- text translation ----------------------------------------------------------------

class DbfTranslation : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemCodePages(1252, 437); }
  void TearDown() override {
    os::resetSystemCodePages();
    TDbfGlobals::Instance().SetLanguageDefaults(LanguageDefaults());
  }
  // A level-4 table with a text field and a memo field under driver `id`.
  std::string table(uint8_t id) {
    const std::string p = dir.file("t" + std::to_string(id) + ".dbf");
    createTable(p, {{"NAME", 'C', 20, 0}, {"NOTE", 'M', 10, 0}})->CloseTable();
    auto bytes = readAll(p);
    bytes[29] = id;
    writeAll(p, bytes);
    return p;
  }
  static std::string storedName(const std::string& p) {
    const auto f = openTable(p);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    f->ReadRecord(1, rec.data());
    std::string s(reinterpret_cast<const char*>(rec.data()) + 1, 20);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  TempDir dir;
};

// The mode follows the table's code page; text fields and text memos are
// translated both ways, and the stored bytes are the table's.
TEST_F(DbfTranslation, ModesByCodePage) {
  struct Case {
    uint8_t driver;
    TTextTranslation mode;
    const char* stored;  // "caf\xE9" (code page 1252) as the table keeps it
  };
  const Case cases[] = {
      {0x57, ttNone, "caf\xE9"},      // 1252: the program's own
      {0x00, ttOem, "caf\x82"},       // no driver: the default, OEM 437
      {0x1B, ttOem, "caf\x82"},       // 437
      {0x1F, ttCodePage, "caf\x82"},  // 852, through Unicode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    const std::string p = table(c.driver);
    TDbf tb;
    tb.SetTableName(p);
    tb.Open();
    EXPECT_EQ(tb.TextTranslation(), c.mode);
    tb.Insert();
    tb.FieldByName("NAME").SetAsString("caf\xE9");
    tb.FieldByName("NOTE").SetAsString("memo caf\xE9");
    tb.Post();
    EXPECT_EQ(tb.FieldByName("NAME").AsString(), "caf\xE9");
    EXPECT_EQ(tb.FieldByName("NOTE").AsString(), "memo caf\xE9");
    char text[] = "caf\xE9";
    EXPECT_EQ(tb.Translate(text, text, true), 4);  // in place
    EXPECT_EQ(std::string(text), c.stored);
    tb.Close();
    EXPECT_EQ(storedName(p), c.stored);
    TDbtFile memo(os::changeFileExt(p, ".dbt"));
    memo.Open(amReadOnly, false, 512, lvDBase4);
    std::string note;
    memo.LoadMemo(1, note);
    EXPECT_EQ(note, std::string("memo ") + c.stored);
  }
}

// Code page 620 is not installed: the table opens read-only and untranslated
// unless OnLanguageWarning decides otherwise.
TEST_F(DbfTranslation, CodePageNotInstalled) {
  ASSERT_FALSE(os::isCodePageInstalled(620));
  const std::string p = table(0x69);
  {
    TDbf tb;
    tb.SetTableName(p);
    tb.OpenMode = omAutoCreate;
    tb.Open();
    EXPECT_EQ(tb.TextTranslation(), ttReadOnly);
    EXPECT_EQ(errorOf([&] { tb.Insert(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(tb.State(), dsBrowse);
  }
  struct Case {
    TDbfLanguageAction answer;
    TTextTranslation mode;
  };
  for (const Case c :
       {Case{laOpenReadOnly, ttReadOnly}, Case{laUseOem, ttOem}, Case{laUseAnsi, ttNone}}) {
    TDbf tb;
    tb.SetTableName(p);
    int asked = 0;
    tb.OnLanguageWarning = [&](TDbf* dbf, TDbfLanguageAction& action) {
      ++asked;
      EXPECT_EQ(dbf, &tb);
      EXPECT_EQ(action, laOpenReadOnly);
      action = c.answer;
    };
    tb.Open();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tb.TextTranslation(), c.mode);
    EXPECT_EQ(tb.CanModify(), c.mode != ttReadOnly);
  }
}

// --- memo fields ------------------------------------------------------------------------

TEST(DbfDatasetMemo, MemoTextsThroughTheMemoFile) {
  TempDir dir;
  const std::string p = dir.file("m.dbf");
  createTable(p, {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}})->CloseTable();
  TDbf tb;
  tb.SetTableName(p);
  tb.Open();
  TField& note = tb.FieldByName("NOTE");
  const std::string long600(600, 'x');
  tb.Insert();
  tb.FieldByName("NAME").SetAsString("a");
  note.SetAsString(long600);
  tb.Post();
  tb.Insert();
  tb.FieldByName("NAME").SetAsString("b");  // no memo
  tb.Post();
  // Block numbers are stored right-aligned in blanks, a field without a memo
  // is blank.
  EXPECT_EQ(storedField(p, 1, 11, 10), "         1");
  EXPECT_EQ(storedField(p, 2, 11, 10), std::string(10, ' '));
  tb.First();
  EXPECT_EQ(note.AsString(), long600);
  tb.Next();
  EXPECT_TRUE(note.IsNull());
  // A cancelled edit leaves the memo the record names as it was.
  tb.First();
  tb.Edit();
  note.SetAsString("short");
  EXPECT_EQ(note.AsString(), "short");
  tb.Cancel();
  EXPECT_EQ(note.AsString(), long600);
  tb.Edit();
  note.SetAsString("");
  tb.Post();
  EXPECT_TRUE(note.IsNull());
  tb.Close();

  // A table whose memo file is missing opens; its memos have no value and
  // cannot be written.
  std::filesystem::remove(os::changeFileExt(p, ".dbt"));
  tb.Open();
  EXPECT_TRUE(tb.FieldByName("NOTE").IsNull());
  tb.Edit();
  EXPECT_EQ(errorOf([&] { tb.FieldByName("NOTE").SetAsString("x"); }),
            "Field 'NOTE' cannot be modified");
  tb.Cancel();
}

TEST(DbfDatasetMemo, RealDBase3MemoReads) {
  TempDir dir;
  const std::string p = dir.file("dbase_83.dbf");
  std::filesystem::copy_file(std::string(TAV_FIXTURES_DIR) + "/dbase_83.dbf", p);
  std::filesystem::copy_file(std::string(TAV_FIXTURES_DIR) + "/dbase_83.dbt",
                             dir.file("dbase_83.dbt"));
  TDbf tb;
  tb.SetTableName(p);
  tb.ReadOnly = true;
  tb.Open();
  EXPECT_EQ(tb.FieldByName("NAME").AsString(), "Assorted Petits Fours");
  const std::string desc = tb.FieldByName("DESC").AsString();
  EXPECT_EQ(desc.substr(0, 40), "Our Original assortment...a little taste");
  EXPECT_EQ(tb.VisibleRecordCount(), 67);
}

}  // namespace
}  // namespace tav::test
