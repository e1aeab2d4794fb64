// Navigation, the row window, states, events and errors of the cursor layer,
// over the in-memory record source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "db_test_util.h"

namespace tav::test {
namespace {

using ::testing::HasSubstr;

// Walks from First until Eof and joins each row's name, so deleted or filtered rows show as
// missing letters, e.g. "ACDE" with B deleted.
std::string scan(TDataSet& ds) {
  std::string s;
  for (ds.First(); !ds.Eof(); ds.Next()) s += currentName(ds);
  return s;
}

// Runs f and returns the message of the Exception it throws, or "no error" when it throws none, so
// expected messages compare as strings.
template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST(DataSet, OpenCreatesFieldsAndStandsOnTheFirstRow) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Open();
  EXPECT_EQ(ds.State(), dsBrowse);
  ASSERT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.Fields(1).DataType(), ftFloat);
  // Field lookup ignores case, so "name" and "NAME" find the same field. FindField returns null
  // where FieldByName throws.
  EXPECT_EQ(&ds.FieldByName("name"), ds.FindField("NAME"));
  EXPECT_EQ(ds.FindField("URL"), nullptr);
  EXPECT_EQ(errorOf([&] { ds.FieldByName("URL"); }), "Field 'URL' not found");
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(currentName(ds), "A");
  ds.Close();
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);  // fields made by Open go with Close
}

TEST(DataSet, FailedOrAbandonedOpeningLeavesItClosed) {
  TMemDataSet failing;
  fillAbcde(failing);
  failing.FailOpen = true;
  // Open's exception reaches the caller and leaves Active false.
  EXPECT_EQ(errorOf([&] { failing.Open(); }), "Cannot open the table");
  EXPECT_FALSE(failing.Active());

  TMemDataSet abandoned;
  fillAbcde(abandoned);
  abandoned.AbandonOpen = true;
  int afterOpen = 0;
  abandoned.AfterOpen = [&](TDataSet&) { ++afterOpen; };
  // InternalOpen returns without opening the cursor, so Open ends inactive and skips AfterOpen.
  abandoned.Open();  // no error
  EXPECT_FALSE(abandoned.Active());
  EXPECT_EQ(afterOpen, 0);
}

TEST(DataSet, OperationsOnAClosedDataSetFail) {
  TMemDataSet ds;
  fillAbcde(ds);
  const std::string closed = "Cannot perform this operation on a closed dataset";
  EXPECT_EQ(errorOf([&] { ds.Delete(); }), closed);
  EXPECT_EQ(errorOf([&] { ds.Next(); }), closed);
  EXPECT_EQ(errorOf([&] { ds.Insert(); }), closed);
  EXPECT_EQ(errorOf([&] { ds.RecordCount(); }), closed);
  // Post checks the state before checking that the dataset is open, hence a different message.
  EXPECT_EQ(errorOf([&] { ds.Post(); }), "Dataset not in edit or insert mode");
  // GetBookmark on a closed dataset returns an empty bookmark instead of throwing.
  EXPECT_TRUE(ds.GetBookmark().empty());
}

TEST(DataSet, NavigationSkipsDeletedAndFilteredRecords) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Records[1].deleted = true;  // B
  ds.Open();
  EXPECT_EQ(scan(ds), "ACDE");
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(currentName(ds), "E");  // Eof keeps the last row current
  // Going back from E takes three moves, to D, C and then A (B is skipped), before Bof stops it,
  // so MoveBy returns -3.
  EXPECT_EQ(ds.MoveBy(-10), -3);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(currentName(ds), "A");
  // A to C to D is two moves. RecNo is 4 because record numbers count the deleted B.
  EXPECT_EQ(ds.MoveBy(2), 2);
  EXPECT_EQ(currentName(ds), "D");
  EXPECT_EQ(ds.RecNo(), 4);
  ds.Last();
  EXPECT_EQ(currentName(ds), "E");
  EXPECT_TRUE(ds.Eof());
  // Already at Eof, no move is made.
  EXPECT_EQ(ds.MoveBy(1), 0);

  // The expected scans show this filter keeps A, C and E; B is already deleted.
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), dsFilter);
    accept = d.FieldByName("N").AsInteger() % 2 == 1;
  });
  EXPECT_EQ(scan(ds), "ACDE");  // not filtered yet
  ds.SetFiltered(true);
  EXPECT_EQ(scan(ds), "ACE");
  EXPECT_EQ(ds.RecordCount(), 5);  // the source's count ignores filters
  // With deleted rows shown, B reaches the filter, but the filter still rejects it. Only turning
  // the filter off brings B back.
  ds.ShowDeleted = true;
  ds.Refresh();
  EXPECT_EQ(scan(ds), "ACE");
  ds.SetFiltered(false);
  EXPECT_EQ(scan(ds), "ABCDE");
}

TEST(DataSet, MovingInsideTheWindowReadsNothing) {
  TMemDataSet ds;
  fillAbcde(ds);
  RecordingLink link;
  TDataSource src;
  link.SetDataSource(&src);
  // A three-row window that starts at A, as "[A]BC" shows.
  link.SetBufferCount(3);
  src.SetDataSet(&ds);
  ds.Open();
  EXPECT_EQ(link.Rows(), "[A]BC");
  const int reads = ds.Reads;
  // C and then B both lie inside ABC, so Reads stays unchanged.
  ds.MoveBy(2);
  ds.Prior();
  EXPECT_EQ(ds.Reads, reads);
  EXPECT_EQ(link.Rows(), "A[B]C");
  ds.MoveBy(2);  // scrolls one row in
  EXPECT_EQ(ds.Reads, reads + 1);
  EXPECT_EQ(link.Rows(), "BC[D]");
  ds.Last();
  EXPECT_EQ(link.Rows(), "CD[E]");
  // From E the cursor moves to D, C and then B, which lies before the window, so B becomes the
  // window's first row.
  ds.MoveBy(-3);
  EXPECT_EQ(link.Rows(), "[B]CD");
}

TEST(DataSet, WindowGrowsToTheWholeTableAroundTheCurrentRow) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Open();
  ds.MoveBy(2);  // C, window of one row
  RecordingLink link;
  TDataSource src;
  src.SetDataSet(&ds);
  link.SetDataSource(&src);
  // Asking for more buffers than there are rows fills the window with all five, reading before and
  // after C, so C sits at index 2.
  link.SetBufferCount(1000);
  EXPECT_EQ(link.RecordCount(), 5);
  EXPECT_EQ(link.Rows(), "AB[C]DE");
  EXPECT_EQ(link.ActiveRecord(), 2);
  // Selecting a windowed row moves no cursor and tells nobody.
  link.Take();
  link.SetActiveRecord(4);
  EXPECT_EQ(currentName(ds), "E");
  EXPECT_EQ(link.Take(), "");
  link.SetActiveRecord(2);
  // Shrinking to two buffers keeps the current C and the row before it.
  link.SetBufferCount(2);
  EXPECT_EQ(link.Rows(), "B[C]");
  EXPECT_EQ(currentName(ds), "C");
}

TEST(DataSet, EditPostWritesAndReReadsTheRow) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Open();
  ds.Next();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  // Modified stays false until a field is written.
  EXPECT_FALSE(ds.Modified());
  ds.FieldByName("NAME").SetAsString("Bee");
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(currentName(ds), "Bee");
  EXPECT_EQ(ds.Records[1].values[0].AsString(), "Bee");

  ds.Edit();
  ds.FieldByName("NAME").SetAsString("XX");
  // Cancel drops the written value, and the field shows the stored row again.
  ds.Cancel();
  EXPECT_EQ(currentName(ds), "Bee");
  // Field writes in browse state are refused.
  EXPECT_EQ(errorOf([&] { ds.FieldByName("NAME").SetAsString("Y"); }),
            "Dataset not in edit or insert mode");
}

TEST(DataSet, InsertPostAppendsAndKeepsTheCurrentRow) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Open();
  ds.MoveBy(2);  // C
  ds.Insert();
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_TRUE(ds.FieldByName("NAME").IsNull());
  ds.FieldByName("NAME").SetAsString("F");
  ds.FieldByName("N").SetAsFloat(6);
  ds.Post();
  // InternalPost appends, so the new row is record 6 and scans last, while the cursor stays on C.
  EXPECT_EQ(ds.Records.size(), 6u);
  EXPECT_EQ(currentName(ds), "C");
  EXPECT_EQ(scan(ds), "ABCDEF");
}

TEST(DataSet, PendingChangeIsPostedOnlyWhenAFieldWasWritten) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Open();
  ds.Insert();
  ds.Next();  // nothing written: cancelled
  EXPECT_EQ(ds.Records.size(), 5u);
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Insert();
  ds.FieldByName("NAME").SetAsString("Z");
  ds.Refresh();  // written: posted
  EXPECT_EQ(ds.Records.size(), 6u);
  EXPECT_EQ(ds.Records[5].values[0].AsString(), "Z");
  EXPECT_EQ(currentName(ds), "B");  // the cancelled insert was followed by Next
  ds.Edit();
  ds.FieldByName("N").SetAsFloat(42);
  EXPECT_TRUE(ds.Locate("NAME", TVariant("D"), 0));  // posts first
  // B's N was written by the pending edit that Locate posted.
  EXPECT_EQ(ds.Records[1].values[1].AsFloat(), 42);
}

TEST(DataSet, EditOnAnEmptyDataSetInserts) {
  TMemDataSet ds;
  ds.Columns = {TFieldDef{"NAME", ftString, 10}};
  ds.Open();
  // With no rows, Eof and Bof both hold.
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof() && ds.Bof());
  // Edit on an empty dataset starts an insert instead.
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("NAME").SetAsString("first");
  ds.Post();
  EXPECT_EQ(currentName(ds), "first");
  EXPECT_FALSE(ds.IsEmpty());
}

TEST(DataSet, DeleteMovesToTheNextRowOrThePriorAtTheEnd) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Open();
  ds.Next();
  ds.Delete();
  EXPECT_TRUE(ds.Records[1].deleted);
  // Deleting B leaves the following row, C, current.
  EXPECT_EQ(currentName(ds), "C");
  ds.Last();
  ds.Edit();  // the program edits before deleting
  // E is the last row, so deleting it from edit state makes the prior row, D, current and returns
  // to browse.
  ds.Delete();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(currentName(ds), "D");
  ds.Insert();
  ds.Delete();  // only cancels the new row
  EXPECT_EQ(ds.Records.size(), 5u);
  // B and E are deleted, and the cancelled insert added no record.
  EXPECT_EQ(scan(ds), "ACD");
}

TEST(DataSet, RefusedChangesLeaveTheStateAlone) {
  TMemDataSet ds;
  fillAbcde(ds);
  // Record numbers start at 1, so this locks A, the row Open makes current.
  ds.LockedRecord = 1;
  ds.Open();
  EXPECT_EQ(errorOf([&] { ds.Edit(); }), "Record locked.");
  EXPECT_EQ(errorOf([&] { ds.Delete(); }), "Record locked.");
  // After both refusals, the state and the stored row are unchanged.
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_FALSE(ds.Records[0].deleted);
  ds.Close();
  // CanModify is now false, and each kind of change fails with the same message.
  ds.ReadOnly = true;
  ds.Open();
  const std::string ro = "Cannot modify a read-only dataset";
  EXPECT_EQ(errorOf([&] { ds.Edit(); }), ro);
  EXPECT_EQ(errorOf([&] { ds.Insert(); }), ro);
  EXPECT_EQ(errorOf([&] { ds.Delete(); }), ro);

  TMemDataSet empty;
  empty.Columns = {TFieldDef{"NAME", ftString, 10}};
  empty.Open();
  // Delete with no current row fails.
  EXPECT_EQ(errorOf([&] { empty.Delete(); }), "Cannot perform this operation on an empty dataset");
}

TEST(DataSet, EventsRunInOrder) {
  TMemDataSet ds;
  fillAbcde(ds);
  std::vector<std::string> log;
  // Each handler logs its own name; take() joins the log with spaces and clears it.
  auto rec = [&](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  ds.BeforeOpen = rec("BeforeOpen");
  ds.AfterOpen = rec("AfterOpen");
  ds.BeforeClose = rec("BeforeClose");
  ds.AfterClose = rec("AfterClose");
  ds.BeforeInsert = rec("BeforeInsert");
  ds.AfterInsert = rec("AfterInsert");
  ds.BeforeEdit = rec("BeforeEdit");
  ds.AfterEdit = rec("AfterEdit");
  ds.BeforePost = rec("BeforePost");
  ds.AfterPost = rec("AfterPost");
  ds.BeforeCancel = rec("BeforeCancel");
  ds.AfterCancel = rec("AfterCancel");
  ds.BeforeDelete = [&](TDataSet& d) { log.push_back("BeforeDelete:" + currentName(d)); };
  ds.AfterDelete = rec("AfterDelete");
  ds.BeforeScroll = rec("BeforeScroll");
  ds.AfterScroll = rec("AfterScroll");
  ds.OnNewRecord = [&](TDataSet& d) {
    log.push_back("OnNewRecord");
    d.FieldByName("N").SetAsFloat(0);
  };
  auto take = [&] {
    std::string s;
    for (const std::string& e : log) s += (s.empty() ? "" : " ") + e;
    log.clear();
    return s;
  };
  ds.Open();
  EXPECT_EQ(take(), "BeforeOpen AfterOpen");
  ds.Next();
  EXPECT_EQ(take(), "BeforeScroll AfterScroll");
  ds.Insert();
  // Insert scrolls to the new row, and OnNewRecord fills defaults before AfterInsert.
  EXPECT_EQ(take(), "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll");
  EXPECT_FALSE(ds.Modified());  // defaults alone are not a change
  ds.FieldByName("NAME").SetAsString("new");
  ds.Post();
  EXPECT_EQ(take(), "BeforePost AfterPost");
  ds.Edit();
  ds.Cancel();
  EXPECT_EQ(take(), "BeforeEdit AfterEdit BeforeCancel AfterCancel");
  ds.Delete();
  // BeforeDelete still sees the row being deleted, B, as current.
  EXPECT_EQ(take(), "BeforeDelete:B BeforeScroll AfterDelete AfterScroll");
  ds.Close();
  EXPECT_EQ(take(), "BeforeClose AfterClose");
}

TEST(DataSet, BeforeEventErrorsAbortTheOperation) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Open();
  // A throwing BeforeDelete stops the delete, so A stays undeleted.
  ds.BeforeDelete = [](TDataSet&) { throw EDatabaseError("no"); };
  EXPECT_EQ(errorOf([&] { ds.Delete(); }), "no");
  EXPECT_FALSE(ds.Records[0].deleted);
  ds.BeforePost = [](TDataSet&) { throw EDatabaseError("not now"); };
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("Q");
  // A throwing BeforePost leaves the edit pending and the stored row unchanged.
  EXPECT_EQ(errorOf([&] { ds.Post(); }), "not now");
  EXPECT_EQ(ds.State(), dsEdit);  // still editing, nothing written
  EXPECT_EQ(ds.Records[0].values[0].AsString(), "A");
  ds.Cancel();
}

TEST(DataSet, BookmarksReturnToTheirRow) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Open();
  // MoveBy(3) from A lands on D.
  ds.MoveBy(3);
  const TBookmark d = ds.GetBookmark();
  ds.First();
  const TBookmark a = ds.GetBookmark();
  // An empty bookmark is not four bytes long, so the base comparison orders it before a.
  EXPECT_LT(ds.CompareBookmarks(TBookmark(), a), 0);
  EXPECT_EQ(ds.CompareBookmarks(a, a), 0);
  ds.GotoBookmark(d);
  EXPECT_EQ(currentName(ds), "D");
  ds.Records[0].deleted = true;  // deleted through another opening
  // Going to a deleted row throws and leaves the cursor where it was.
  EXPECT_EQ(errorOf([&] { ds.GotoBookmark(a); }), "Record not found");
  EXPECT_EQ(currentName(ds), "D");
  EXPECT_EQ(errorOf([&] { ds.GotoBookmark(TBookmark()); }), "Record not found");
  ds.Insert();
  EXPECT_TRUE(ds.GetBookmark().empty());  // a new row has none
  ds.Cancel();
}

TEST(DataSet, LocateFindsTheFirstMatchOrStaysPut) {
  TMemDataSet ds;
  ds.Columns = {TFieldDef{"NAME", ftString, 10}, TFieldDef{"N", ftFloat}};
  ds.AddRecord({TVariant("alpha"), TVariant(5.0)});
  ds.AddRecord({TVariant("Beta"), TVariant(5.0)});
  ds.AddRecord({TVariant("beta"), TVariant::Null()});
  ds.AddRecord({TVariant("gamma"), TVariant(7.0)});
  ds.Open();
  // The rows differ in case and one has a null N, so each case below tests one matching rule.
  ds.Last();
  // fields lists names separated by ';' with one value per field. Each case expects these results:
  // an integer 5 matches the float 5 at alpha, the first match. An exact "beta" skips "Beta". A
  // null value matches the null N. A string "7" matches 7.0.
  struct Case {
    const char* fields;
    std::vector<TVariant> values;
    TLocateOptions options;
    bool found;
    const char* current;
  } cases[] = {
      {"N", {TVariant(5)}, 0, true, "alpha"},
      {"NAME", {TVariant("beta")}, 0, true, "beta"},
      {"NAME", {TVariant("BETA")}, loCaseInsensitive, true, "Beta"},
      {"NAME", {TVariant("gam")}, 0, false, "gamma"},
      {"NAME", {TVariant("gam")}, loPartialKey, true, "gamma"},
      {"NAME;N", {TVariant("beta"), TVariant::Null()}, 0, true, "beta"},
      {"NAME;N", {TVariant("beta")}, 0, false, "gamma"},  // value count differs
      {"N", {TVariant(6)}, 0, false, "gamma"},
      {"N", {TVariant("7")}, 0, true, "gamma"},
  };
  // Every case starts from gamma, so a failed search shows the cursor staying there.
  for (const Case& c : cases) {
    ds.Last();
    EXPECT_EQ(ds.Locate(c.fields, c.values, c.options), c.found) << c.fields;
    EXPECT_EQ(currentName(ds), c.current) << c.fields;
  }
  // An unknown field name throws rather than returning false.
  EXPECT_EQ(errorOf([&] { ds.Locate("NOPE", TVariant(1), 0); }), "Field 'NOPE' not found");
}

TEST(DataSet, CalculatedFieldsFollowEveryFetchAndWrite) {
  TMemDataSet ds;
  fillAbcde(ds);
  // Fields added before Open are persistent. TWICE is calculated and has no column.
  TFloatField& twice = ds.AddField<TFloatField>("TWICE", 0, fkCalculated);
  ds.AddField<TStringField>("NAME", 10);
  ds.AddField<TFloatField>("N");
  ds.OnCalcFields = [&](TDataSet& d) {
    EXPECT_EQ(d.State(), dsCalcFields);
    // TWICE is twice N, so A, whose TWICE is checked as 2 below, has N = 1.
    if (!d.FieldByName("N").IsNull()) twice.SetAsFloat(d.FieldByName("N").AsFloat() * 2);
  };
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 3);  // persistent fields only
  EXPECT_EQ(twice.AsFloat(), 2);
  ds.Next();
  EXPECT_EQ(twice.AsFloat(), 4);
  ds.Edit();
  // Writing N in edit recalculates TWICE at once: N = 10 gives 20.
  ds.FieldByName("N").SetAsFloat(10);
  EXPECT_EQ(twice.AsFloat(), 20);
  ds.Cancel();
  // Cancel brings back B's values, so TWICE is 4 again.
  EXPECT_EQ(twice.AsFloat(), 4);
  ds.Insert();
  // A new row's N is null, so the handler leaves TWICE null.
  EXPECT_TRUE(twice.IsNull());
  ds.Cancel();
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 3);  // persistent fields stay
  // Once closed, the kept field has no value.
  EXPECT_TRUE(twice.IsNull());
}

TEST(DataSet, RefreshShowsRowsWrittenElsewhere) {
  TMemDataSet ds;
  fillAbcde(ds);
  RecordingLink link;
  TDataSource src;
  src.SetDataSet(&ds);
  link.SetDataSource(&src);
  link.SetBufferCount(100);
  ds.Open();
  ds.MoveBy(2);
  ds.AddRecord({TVariant("F"), TVariant(6.0)});  // another opening appends
  ds.Records[0].deleted = true;                  // and deletes
  EXPECT_EQ(link.Rows(), "AB[C]DE");             // until refreshed
  ds.Refresh();
  // Refresh drops the deleted A and reads the appended F, keeping C current. RecordCount is 6
  // because deleted rows stay in Records.
  EXPECT_EQ(link.Rows(), "B[C]DEF");
  EXPECT_EQ(ds.RecordCount(), 6);
}

// A deleted row leaves the window, and only the row that fills it is read:
// the one after the window, or at the table's end the one before it.
TEST(DataSet, DeleteTakesTheRowOutOfTheWindowAndReadsOnlyItsFiller) {
  struct Case {
    const char* what;
    int window;  // the link's BufferCount
    bool last;   // the last row deleted, else C
    const char* heard;
    const char* rows;
  };
  // heard is what the link was told during the delete, and rows is the window afterwards.
  const Case cases[] = {
      {"window holds all", 100, false, "deleted@2", "AB[D]E"},
      {"window holds all, the last row", 100, true, "deleted@4", "ABC[D]"},
      {"filled from after the window", 3, false, "deleted@2", "AB[D]"},
      {"filled from before the window", 3, true, "deleted@3", "BC[D]"},
  };
  for (const Case& c : cases) {
    TMemDataSet ds;
    fillAbcde(ds);
    RecordingLink link;
    TDataSource src;
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    link.SetBufferCount(c.window);
    ds.Open();
    // Stands either on E, the last row, or on C, two rows after A.
    if (c.last)
      ds.Last();
    else
      ds.MoveBy(2);
    // Clears the link's log and the fetch count so that only the delete is measured.
    link.Take();
    ds.Fetches = 0;
    ds.Delete();
    EXPECT_EQ(link.Take(), c.heard) << c.what;
    EXPECT_EQ(link.Rows(), c.rows) << c.what;
    // A few reads at most, not the whole window.
    EXPECT_LE(ds.Fetches, 3) << c.what;
    // The deleted row is also gone from a full scan.
    EXPECT_EQ(scan(ds), c.last ? "ABCD" : "ABDE") << c.what;
  }
}

// With a window that starts at the first row, Locate and GotoBookmark
// answer from it and read only the row they make current; a windowed row
// that no longer matches in the file is not taken.
TEST(DataSet, LocateAndGotoBookmarkInTheWindowReadOnlyTheirRow) {
  TMemDataSet ds;
  fillAbcde(ds);
  RecordingLink link;
  TDataSource src;
  src.SetDataSet(&ds);
  link.SetDataSource(&src);
  link.SetBufferCount(100);
  ds.Open();
  // B is current and its bookmark is kept; the window holds all five rows.
  ds.MoveBy(1);
  const TBookmark b = ds.GetBookmark();
  link.Take();
  ds.Fetches = 0;
  // Locate finds D among the windowed rows and reads only a few records, and the link hears just
  // "rows".
  EXPECT_TRUE(ds.Locate("NAME", TVariant("D"), 0));
  EXPECT_LE(ds.Fetches, 3);
  EXPECT_EQ(link.Take(), "rows");
  EXPECT_EQ(link.Rows(), "ABC[D]E");
  ds.Fetches = 0;
  // Returns to B from the window.
  ds.GotoBookmark(b);
  EXPECT_LE(ds.Fetches, 2);
  EXPECT_EQ(link.Take(), "rows");
  EXPECT_EQ(link.Rows(), "A[B]CDE");
  ds.Records[2].values[0] = TVariant("X");  // C, changed through another opening
  // The windowed C no longer matches the stored value, so Locate fails and B stays current.
  EXPECT_FALSE(ds.Locate("NAME", TVariant("C"), 0));
  EXPECT_EQ(currentName(ds), "B");
  ds.Records[3].deleted = true;  // D, deleted through another opening
  // GotoBookmark to B still succeeds with D deleted.
  EXPECT_EQ(errorOf([&] { ds.GotoBookmark(b); }), "no error");
  EXPECT_FALSE(ds.Locate("NAME", TVariant("D"), 0));
  // The window now shows X and has no D.
  EXPECT_EQ(link.Rows(), "A[B]XE");
}

// One row written elsewhere, read alone: into the window next to its
// neighbour, in place, or (beyond the window, gone) by a whole refresh.
TEST(DataSet, RefreshRowReadsOnlyTheRowWrittenElsewhere) {
  struct Case {
    const char* what;
    int window;                               // the link's BufferCount
    std::function<int(TMemDataSet&)> change;  // returns the row's bookmark
    const char* heard;
    const char* rows;
  };
  // Appends F, deleted or not, and returns its record number, 6.
  auto append = [](bool deleted) {
    return [deleted](TMemDataSet& ds) {
      ds.AddRecord({TVariant("F"), TVariant(6.0)}, deleted);
      return static_cast<int>(ds.Records.size());
    };
  };
  // With C current in ABCDE, F joins at window index 5 when every row fits. B changed in place is
  // reread at index 1. A full five-row window takes F and then a whole refresh cuts it back. A
  // three-row window AB[C] takes only a whole refresh. B deleted in the window also takes a whole
  // refresh. An appended deleted row is never read, so the link hears nothing.
  const Case cases[] = {
      {"appended, window holds all", 100, append(false), "inserted@5", "AB[C]DEF"},
      {"changed in place", 100,
       [](TMemDataSet& ds) {
         ds.Records[1].values[0] = TVariant("X");
         return 2;
       },
       "updated@1", "AX[C]DE"},
      {"appended past a full window: cut back", 5, append(false), "inserted@5 rows", "AB[C]DE"},
      {"appended beyond the window", 3, append(false), "rows", "AB[C]"},
      {"deleted in the window", 100,
       [](TMemDataSet& ds) {
         ds.Records[1].deleted = true;
         return 2;
       },
       "rows", "A[C]DE"},
      {"appended deleted: no row", 100, append(true), "", "AB[C]DE"},
  };
  // The window searched one row after another, and by halves.
  for (const bool byHalves : {false, true}) {
    for (const Case& c : cases) {
      TMemDataSet ds;
      // InBookmarkOrder lets the dataset search the window by halves, since its rows come in
      // record-number order.
      ds.InBookmarkOrder = byHalves;
      fillAbcde(ds);
      RecordingLink link;
      TDataSource src;
      src.SetDataSet(&ds);
      link.SetDataSource(&src);
      link.SetBufferCount(c.window);
      ds.Open();
      ds.MoveBy(2);
      link.Take();
      // The bookmark is the four bytes of the int32 record number, the layout TMemDataSet uses.
      const int32_t n = c.change(ds);
      const TBookmark bookmark(reinterpret_cast<const uint8_t*>(&n),
                               reinterpret_cast<const uint8_t*>(&n) + sizeof n);
      ds.Fetches = 0;
      ds.RefreshRow(bookmark);
      EXPECT_EQ(link.Take(), c.heard) << c.what << " by halves " << byHalves;
      EXPECT_EQ(link.Rows(), c.rows) << c.what << " by halves " << byHalves;
      EXPECT_EQ(currentName(ds), "C") << c.what << " by halves " << byHalves;
      // The read bound applies only when no whole refresh took place; a whole refresh's log starts
      // with "rows".
      if (std::string(c.heard).rfind("rows", 0) != 0) {
        EXPECT_LE(ds.Fetches, 3) << c.what;
      }
      // Every row of the window is found where it stands, without the
      // window being read again.
      std::vector<TBookmark> rows;
      // Collects each window row's bookmark by making that row active in turn.
      for (int i = 0; i < link.RecordCount(); ++i) {
        link.SetActiveRecord(i);
        rows.push_back(ds.GetBookmark());
      }
      // Visits the rows from last to first; each must be found where it stands with at most one
      // read.
      for (int i = link.RecordCount(); i-- > 0;) {
        ds.Fetches = 0;
        ds.GotoBookmark(rows[static_cast<size_t>(i)]);
        EXPECT_EQ(link.ActiveRecord(), i) << c.what << " by halves " << byHalves;
        EXPECT_LE(ds.Fetches, 1) << c.what << " by halves " << byHalves;
      }
    }
  }
}

// 200 rows R0..R199 whose N > 0 passes the filter, a link whose window
// holds them all, the cursor on R100.
struct FilteredRows {
  // The filter is set before Open, so the window is built from filtered rows. MoveBy(100) from R0
  // makes R100 current at window index 100.
  FilteredRows() {
    ds.Columns = {TFieldDef{"NAME", ftString, 10}, TFieldDef{"N", ftFloat}};
    for (int i = 0; i < 200; ++i) ds.AddRecord({TVariant("R" + std::to_string(i)), TVariant(1.0)});
    ds.SetOnFilterRecord(
        [](TDataSet& d, bool& accept) { accept = d.FieldByName("N").AsFloat() > 0; });
    ds.SetFiltered(true);
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    link.SetBufferCount(200);
    ds.Open();
    ds.MoveBy(100);
  }
  TMemDataSet ds;
  TDataSource src;
  RecordingLink link;
};

// Posting a new row reads that row alone: where the order puts it when it
// is a row of the cursor, nowhere when the filter hides it; the rows the
// insert pushed out of the window come back.
TEST(DataSet, PostingAnInsertReadsOnlyTheNewRow) {
  // hidden gives the new row N = 0, which the filter rejects.
  for (const bool hidden : {false, true}) {
    FilteredRows rows;
    TMemDataSet& ds = rows.ds;
    RecordingLink& link = rows.link;
    ds.Insert();
    ds.FieldByName("NAME").SetAsString("NEW");
    ds.FieldByName("N").SetAsFloat(hidden ? 0 : 1);
    link.Take();
    ds.Fetches = 0;
    ds.Post();
    // The link hears these three notices in this order.
    EXPECT_EQ(link.Take(), "beforepost state:browse rows");
    EXPECT_LE(ds.Fetches, 5) << hidden;  // not the 200 rows of the window
    EXPECT_EQ(currentName(ds), "R100");
    EXPECT_EQ(link.RecordCount(), 200);  // the window keeps its size
    link.SetBufferCount(300);
    // With 300 buffers the window takes every row the cursor has: a visible new row adds a 201st,
    // a hidden one does not.
    EXPECT_EQ(link.RecordCount(), hidden ? 200 : 201);
    link.SetActiveRecord(link.RecordCount() - 1);
    // The new row was appended as the last record, so it ends the window. When it is hidden, R199
    // stays last.
    EXPECT_EQ(currentName(ds), hidden ? "R199" : "NEW");
  }
}

// Posting a change reads that row alone when it keeps its place; a row the
// filter hides now makes the window be read again.
TEST(DataSet, PostingAChangeReadsOnlyThatRow) {
  for (const bool hidden : {false, true}) {
    FilteredRows rows;
    TMemDataSet& ds = rows.ds;
    RecordingLink& link = rows.link;
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("CHANGED");
    ds.FieldByName("N").SetAsFloat(hidden ? 0 : 1);
    link.Take();
    ds.Fetches = 0;
    ds.Post();
    // Records[100] is R100, the current row, and it is written in both cases.
    EXPECT_EQ(ds.Records[100].values[0].AsString(), "CHANGED");
    if (hidden) {
      EXPECT_EQ(link.Take(), "beforepost state:browse rows");
      // R100 no longer passes the filter, so it leaves the cursor and the next row, R101, becomes
      // current.
      EXPECT_EQ(currentName(ds), "R101");
    } else {
      // Still visible, the row is reread in place at window index 100.
      EXPECT_EQ(link.Take(), "beforepost state:browse updated@100");
      EXPECT_LE(ds.Fetches, 5);  // not the 200 rows of the window
      EXPECT_EQ(currentName(ds), "CHANGED");
      EXPECT_EQ(link.RecordCount(), 200);
    }
  }
}

TEST(DataSet, PersistentFieldsAreBoundByName) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.AddField<TStringField>("NAME", 10);
  ds.Open();
  // Once any field is declared, only declared fields exist, so N gets no field.
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(currentName(ds), "A");
  EXPECT_THAT(errorOf([&] { ds.AddField<TFloatField>("X"); }),
              "Cannot perform this operation on an open dataset");
  ds.Close();

  TMemDataSet wrongType;
  fillAbcde(wrongType);
  wrongType.AddField<TIntegerField>("N");
  // A persistent field's type must match its column's type. The failure leaves the dataset closed.
  EXPECT_EQ(errorOf([&] { wrongType.Open(); }),
            "Type mismatch for field 'N', expecting: Integer actual: Float");
  EXPECT_FALSE(wrongType.Active());

  TMemDataSet missing;
  fillAbcde(missing);
  missing.AddField<TFloatField>("NG");
  EXPECT_EQ(errorOf([&] { missing.Open(); }), "Field 'NG' not found");
  // Field names clash regardless of case.
  EXPECT_EQ(errorOf([&] { missing.AddField<TFloatField>("ng"); }), "Duplicate field name 'ng'");
}

TEST(DataSet, RequiredAndReadOnlyFields) {
  TMemDataSet ds;
  fillAbcde(ds);
  ds.Columns[0].Required = true;
  ds.Columns[1].ReadOnly = true;
  ds.Open();
  ds.Insert();
  // A read-only column refuses writes even on a new row.
  EXPECT_EQ(errorOf([&] { ds.FieldByName("N").SetAsFloat(1); }), "Field 'N' cannot be modified");
  ds.FieldByName("NAME").SetAsString("x");
  ds.FieldByName("NAME").Clear();
  // Clear leaves NAME null, and Post refuses a required field that has no value.
  EXPECT_EQ(errorOf([&] { ds.Post(); }), "Field 'NAME' must have a value");
  ds.Cancel();
}

TEST(DataSet, HiddenDefinitionsGetNoField) {
  TMemDataSet ds;
  fillAbcde(ds);
  // The hidden column goes first, with a value added to every record, so the other columns keep
  // their own values.
  ds.Columns.insert(ds.Columns.begin(), TFieldDef{"_LOCK", ftString, 4});
  ds.Columns[0].Hidden = true;
  for (auto& r : ds.Records) r.values.insert(r.values.begin(), TVariant("lock"));
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 2);
  // Field numbers count the hidden definition, so NAME is field 2 and reads slot 1, its own value.
  EXPECT_EQ(ds.FieldByName("NAME").FieldNo(), 2);
  EXPECT_EQ(currentName(ds), "A");
}

}  // namespace
}  // namespace tav::test
