// The table cursor over real data files: which records are rows, edits under
// the record locks, two cursors on one file as the program keeps them, and the
// table operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dbf/Dbf.h"
#include "platform/db/db_link.h"
#include "platform/os/os_system.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"

namespace tav::test {
namespace {

// Runs f and returns the message of the Exception it throws, or "no error" when it returns
// normally. Exceptions not derived from Exception pass through to the test.
template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// A cursor declared as the program declares tb and tb1.
struct BookmarkCursor : TDbf {
  // Declares the five persistent fields in file order. On Open each declared field is checked
  // against the file's field of the same name, as the type-mismatch test below shows.
  explicit BookmarkCursor(const std::string& path) {
    SetTableName(path);
    NG = &AddField<TFloatField>("NG");
    NAME = &AddField<TStringField>("NAME", 50);
    NP = &AddField<TFloatField>("NP");
    URL = &AddField<TStringField>("URL", 254);
    IMG = &AddField<TStringField>("IMG", 254);
  }
  // Appends one row through Insert and Post. An np of zero or less leaves NP unset, so the field
  // stays blank and reads as null; the setup rows NEWS and TOOLS rely on this.
  void add(int ng, const std::string& name, int np, const std::string& url) {
    Insert();
    NG->SetAsFloat(ng);
    NAME->SetAsString(name);
    if (np > 0) NP->SetAsFloat(np);
    URL->SetAsString(url);
    Post();
  }
  // Walks from First to Eof, so it leaves the cursor past the last visible row. Deleted and
  // filtered-out rows are skipped by the cursor, not here.
  std::string names() {
    std::string s;
    for (First(); !Eof(); Next()) s += (s.empty() ? "" : ",") + NAME->AsString();
    return s;
  }
  // Pointers to the fields AddField returned, used instead of looking fields up by name.
  TField *NG, *NAME, *NP, *URL, *IMG;
};

class DbfDataset : public ::testing::Test {
 protected:
  // Each test starts from the same three records, numbered 1 to 3 in the order NEWS, Example page,
  // TOOLS. The setup cursor is closed before the test opens its own.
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
  // Deleting from edit state on the second row. Afterwards the cursor stands on the following row,
  // TOOLS.
  tb.Edit();
  tb.Delete();
  EXPECT_EQ(tb.NAME->AsString(), "TOOLS");
  // RecordCount includes the deleted record, while VisibleRecordCount counts only the rows the
  // cursor would show.
  EXPECT_EQ(tb.RecordCount(), 3);
  EXPECT_EQ(tb.VisibleRecordCount(), 2);
  EXPECT_EQ(tb.NAME->AsString(), "TOOLS");  // counting moves nothing
  tb.SetShowDeleted(true);
  EXPECT_EQ(tb.VisibleRecordCount(), 3);
  tb.SetShowDeleted(false);
  // The filter reads the candidate row through tb's own fields. Only rows with an empty URL pass.
  tb.SetOnFilterRecord([&](TDataSet&, bool& accept) { accept = tb.URL->AsString().empty(); });
  tb.SetFiltered(true);
  EXPECT_EQ(tb.names(), "NEWS,TOOLS");
  EXPECT_EQ(tb.VisibleRecordCount(), 2);
  EXPECT_EQ(tb.RecordCount(), 3);
  tb.Close();
  // At file level, record 2 keeps its place and only its deletion flag byte changes.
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
  // tb did not post and did not refresh, yet it already counts the row tb1 appended.
  EXPECT_EQ(tb.RecordCount(), 4);  // at once
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS,Page B");

  tb.First();
  tb1.First();
  tb1.Edit();
  // While tb1 holds the lock taken by Edit, both Edit and Delete on tb fail with the lock message.
  // tb stays in browse state.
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
  // With tb1 closed, tb can lock record 1 again.
  tb.Edit();
  tb.Cancel();
}

TEST_F(DbfDataset, InsertDoesNotMoveTheCursorToTheNewRow) {
  BookmarkCursor tb(path);
  // A data link with a large buffer stands in for a view of all rows. RowsChanged stores the
  // dataset's count each time the row set changes.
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
  // The cursor stays on record 2 after the append, while the link already sees four rows.
  tb.add(4, "new", 1, "http://new/");
  EXPECT_EQ(tb.NAME->AsString(), "Example page");
  EXPECT_EQ(tree.rows, 4);
  tb.Insert();
  tb.Cancel();  // nothing written
  EXPECT_EQ(tb.RecordCount(), 4);
  // Inserting and then moving away with no field set leaves the count at four.
  tb.Insert();
  tb.Next();  // nothing written: no record
  EXPECT_EQ(tb.RecordCount(), 4);
}

TEST_F(DbfDataset, LocateFindsTheFirstRowInFileOrder) {
  BookmarkCursor tb(path);
  tb.Open();
  tb.add(4, "Page B", 1, "http://b/");
  // Starting from the last row shows that Locate searches from the first record. NP=1 matches
  // Example page, record 2, before Page B.
  tb.Last();
  EXPECT_TRUE(tb.Locate("NP", TVariant(1), 0));
  EXPECT_EQ(tb.NAME->AsString(), "Example page");
  // A failed Locate leaves the cursor where it was.
  EXPECT_FALSE(tb.Locate("NG", TVariant(9), 0));
  EXPECT_EQ(tb.NAME->AsString(), "Example page");
  // A two-field key given a single value finds nothing, although record 2 has NG=2.
  EXPECT_FALSE(tb.Locate("NG;NP", TVariant(2), 0));
  // loCaseInsensitive lets "tools" match the stored TOOLS. RecNo is the file record number, 3.
  EXPECT_TRUE(tb.Locate("NAME", TVariant("tools"), loCaseInsensitive));
  EXPECT_EQ(tb.RecNo(), 3);
}

TEST_F(DbfDataset, BeforeDeleteSeesTheRowAndDeletingMarksIt) {
  BookmarkCursor tb(path);
  std::string seen;
  // BeforeDelete runs while the cursor is still on the row being deleted.
  tb.BeforeDelete = [&](TDataSet&) { seen = tb.NAME->AsString(); };
  tb.Open();
  tb.Last();
  tb.Delete();
  EXPECT_EQ(seen, "TOOLS");
  // After the last row is deleted, the cursor falls back to the previous row and no record stays
  // locked.
  EXPECT_EQ(tb.NAME->AsString(), "Example page");
  EXPECT_EQ(tb.LockedRecord(), -1);
  EXPECT_EQ(tb.names(), "NEWS,Example page");
  // Deleting a row being edited drops the unposted change.
  tb.First();
  tb.Edit();
  tb.NAME->SetAsString("changed");
  // Delete in edit state discards the NAME change, so the deleted first row still reads NEWS when
  // deleted rows are shown.
  tb.Delete();
  tb.SetShowDeleted(true);
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS");
}

TEST_F(DbfDataset, ExclusiveOpeningAndPack) {
  BookmarkCursor tb(path), tb1(path);
  tb1.Open();
  tb1.First();
  tb1.Delete();
  // tb1 opened shared, so Pack is refused.
  EXPECT_EQ(errorOf([&] { tb1.Pack(); }), "Exclusive access is required for this operation.");
  tb.Exclusive = true;
  // An exclusive open fails while tb1 has the file open, and tb is left inactive.
  EXPECT_THROW(tb.Open(), EFOpenError);
  EXPECT_FALSE(tb.Active());
  tb1.Close();
  tb.Open();
  // Pack removes the deleted NEWS record from the file. After reopening shared, RecordCount is 2,
  // not 3.
  tb.Pack();
  tb.Close();
  tb.Exclusive = false;
  tb.Open();
  EXPECT_EQ(tb.RecordCount(), 2);
  EXPECT_EQ(tb.names(), "Example page,TOOLS");
}

TEST_F(DbfDataset, CloseStampsTodayIntoTheHeader) {
  auto bytes = readAll(path);
  // Bytes 1 to 3 hold the year minus 1900, the month and the day. Backdating them shows whether
  // Close rewrote them.
  bytes[1] = 80;  // 1980-01-01
  bytes[2] = 1;
  bytes[3] = 1;
  writeAll(path, bytes);
  BookmarkCursor ro(path);
  ro.ReadOnly = true;
  ro.Open();
  ro.Close();
  EXPECT_EQ(readAll(path)[1], 80);  // a read-only cursor writes nothing
  // A writable cursor that only opens and closes still stamps today's local date.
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
  // In the default open mode a missing file is refused, and the message quotes the full path.
  EXPECT_EQ(errorOf([&] { tb.Open(); }), "Open: file not found: \"" + missing + "\".");
  EXPECT_FALSE(tb.Active());
  // With omAutoCreate, Open builds the file from FieldDefs, so the definitions must be in place
  // before Open.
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
  // Reopening lands on the first row, which shows the posted values reached the file.
  tb.Open();
  EXPECT_EQ(tb.FieldByName("TITLE").AsString(), "seven");
  EXPECT_EQ(tb.FieldByName("ID").AsInteger(), 7);
}

TEST_F(DbfDataset, WhereTheTableIs) {
  TDbf tb;
  tb.SetTableName(path);
  // SetTableName splits the path. FilePath keeps the directory with its trailing separator, so
  // FilePath plus TableName gives the full path back.
  EXPECT_EQ(tb.TableName(), "Data.dbf");
  EXPECT_EQ(tb.FilePath() + tb.TableName(), path);
  EXPECT_EQ(tb.DataFileName(), path);
  tb.Open();
  EXPECT_EQ(errorOf([&] { tb.SetFilePath("x"); }),
            "Cannot perform this operation on an open dataset");
  tb.Close();
  // ResolvedPath removes the ".." segment. "other" is followed only by a final separator.
  tb.SetFilePath("sub/../other");
  const std::string resolved = tb.ResolvedPath();
  EXPECT_EQ(resolved.substr(resolved.size() - 6, 5), "other");
  EXPECT_EQ(resolved.find(".."), std::string::npos);
  EXPECT_EQ(tb.Version(), "6.20");
  // A declared tag the table's production index does not hold is dropped.
  TDbf decl;
  decl.SetTableName(path);
  // The expression tag NAME is not in the table's production index, so Open drops it and only the
  // .ndx entry remains.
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
  // NG is numeric in the file, so it is reported as Float against the declared String field.
  EXPECT_EQ(errorOf([&] { wrong.Open(); }),
            "Type mismatch for field 'NG', expecting: String actual: Float");
  EXPECT_FALSE(wrong.Active());
  EXPECT_EQ(wrong.DbfFile(), nullptr);  // the file was released
}

TEST_F(DbfDataset, TextPassesThroughTheTranslation) {
  BookmarkCursor tb(path);
  std::vector<std::string> calls;
  // The hook sees every text crossing between record and field, and toTable gives the direction.
  // Copying src and returning its length passes the text through unchanged.
  tb.OnTranslate = [&](TDbf&, const std::string& src, std::string& dest, bool toTable) {
    calls.push_back(std::string(toTable ? "to:" : "from:") + src);
    dest = src;
    return static_cast<int>(dest.size());
  };
  tb.Open();
  EXPECT_EQ(tb.NAME->AsString(), "NEWS");
  tb.Edit();
  tb.NAME->SetAsString("N2");
  tb.Post();
  EXPECT_EQ(tb.NAME->AsString(), "N2");
  // One read on open, one write on post and one read after post. Edit and SetAsString make no
  // calls.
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
  // The second A becomes A2 and the third becomes A3. The file's own A2 then collides and becomes
  // A22. _DBASELOCK gets no field at all.
  EXPECT_EQ(names, "A A2 A3 A22 ");
  // The renaming also reaches the file-level field list, while FieldDefs still counts all five
  // columns, the hidden lock field included.
  EXPECT_EQ(tb.DbfFile()->FieldList[1].FieldName, "A2");
  EXPECT_EQ(tb.FieldDefs().Count(), 5);
  EXPECT_EQ(tb.FindField("_DBASELOCK"), nullptr);
  tb.Insert();
  tb.FieldByName("A3").SetAsString("xy");
  // A2 here is the file's second column, the numeric one, so it takes an integer.
  tb.FieldByName("A2").SetAsInteger(12);
  tb.Post();
  EXPECT_EQ(tb.FieldByName("A3").AsString(), "xy");
  EXPECT_EQ(tb.FieldByName("A2").AsInteger(), 12);
}

}  // namespace
}  // namespace tav::test
