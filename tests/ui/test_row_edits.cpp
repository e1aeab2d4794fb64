// The dialogs' row changes on a real bookmark table: new folders and
// bookmarks through the folder cursor, the properties' save through the
// panel cursor, and a failed change that leaves the row and the cursor as
// they were.
#include <gtest/gtest.h>

#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/table/bookmark_cursor.h"
#include "ui/dialog_state.h"
#include "ui/row_edits.h"

namespace tav::ui {
namespace {

using test::BookmarkCursor;

class RowEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    table = dir.file("Data.dbf");
    test::createTable(table, test::bookmarkFields())->CloseTable();
    BookmarkCursor w(table);
    w.Open();
    w.add(1, "NEWS");
    w.add(2, "Some Page", 1, "http://a/");
    w.Close();
    tb1.SetTableName(table);
    tb1.SetFilter("URL=''");
    tb1.SetFiltered(true);
    tb1.Open();
    tb.SetTableName(table);
    tb.Open();
  }

  // NAME|NP|URL|IMG of the row with this NG ("-" for a blank NP).
  std::string row(int ng) {
    BookmarkCursor r(table);
    r.Open();
    if (!r.Locate("NG", TVariant(double(ng)), 0)) return "none";
    return r.NAME->AsString() + "|" + (r.NP->IsNull() ? "-" : r.NP->AsString()) + "|" +
           r.URL->AsString() + "|" + r.IMG->AsString();
  }

  test::TempDir dir;
  std::string table;
  BookmarkCursor tb, tb1;
};

TEST_F(RowEdits, NewFoldersAreUpperCasedAndTopLevelWithoutAParent) {
  insertFolder(tb1, 3, "tools \xE9t\xE9 x", std::nullopt);
  insertFolder(tb1, 4, "Inner", 1.0);
  insertFolder(tb1, 5, "", std::nullopt);
  EXPECT_EQ("TOOLS \xE9T\xE9 X|-||", row(3));
  EXPECT_EQ("INNER|1||", row(4));
  EXPECT_EQ("|-||", row(5));
  EXPECT_EQ(dsBrowse, tb1.State());
}

TEST_F(RowEdits, NewBookmarksKeepTheirCaseAndAreCutTo50) {
  const std::string longTitle(60, 'x');
  insertBookmark(tb1, 3, "Mixed Case Title", 1, "http://b/", "2004111123.jpg");
  insertBookmark(tb1, 4, longTitle, 0, "http://c/", "x.jpg");
  EXPECT_EQ("Mixed Case Title|1|http://b/|2004111123.jpg", row(3));
  EXPECT_EQ(std::string(50, 'x') + "|0|http://c/|x.jpg", row(4));
  for (tb1.First(); !tb1.Eof(); tb1.Next()) EXPECT_EQ("", tb1.URL->AsString());
}

TEST_F(RowEdits, PropertiesStoreABookmarksNameAsTypedAndAFoldersUpperCased) {
  saveProperties(tb, 2, "New Name", "http://new/");
  EXPECT_EQ("New Name|1|http://new/|", row(2));
  saveProperties(tb, 1, "Renamed", "");
  EXPECT_EQ("RENAMED|-||", row(1));
  // Emptying a bookmark's address makes it a folder; the name is as typed
  // in that save, since the stored address decides.
  saveProperties(tb, 2, "Was A Bookmark", "");
  EXPECT_EQ("Was A Bookmark|1||", row(2));
}

// An address longer than the URL field is refused whole: no row is added,
// no row is changed, the cursors are back in browse state.
TEST_F(RowEdits, AnAddressLongerThanTheUrlFieldIsNeverStoredCut) {
  const std::string fits = "http://" + std::string(247, 'f');
  const std::string tooLong = fits + "x";
  EXPECT_THROW(insertBookmark(tb1, 3, "Long", 1, tooLong, "a.jpg"), Exception);
  EXPECT_EQ(dsBrowse, tb1.State());
  EXPECT_EQ("none", row(3));
  ASSERT_TRUE(tb.Locate("NG", TVariant(2.0), 0));
  EXPECT_THROW(saveProperties(tb, 2, "New Name", tooLong), Exception);
  EXPECT_EQ(dsBrowse, tb.State());
  EXPECT_EQ("Some Page|1|http://a/|", row(2));
  insertBookmark(tb1, 3, "Fits", 1, fits, "a.jpg");
  EXPECT_EQ("Fits|1|" + fits + "|a.jpg", row(3));
}

// The dialog is not modal: the panel's cursor may stand on another row when
// Save is pressed. Only the row the texts came from changes, and the cursor
// stays where the user put it.
TEST_F(RowEdits, PropertiesWriteTheirOwnRowWhereverTheCursorStands) {
  ASSERT_TRUE(tb.Locate("NG", TVariant(1.0), 0));
  saveProperties(tb, 2, "Typed For Two", "http://two/");
  EXPECT_EQ("Typed For Two|1|http://two/|", row(2));
  EXPECT_EQ("NEWS|-||", row(1));
  EXPECT_EQ(1.0, tb.NG->AsFloat());
  // A row deleted meanwhile: refused, nothing written, the cursor stays.
  EXPECT_THROW(
      {
        try {
          saveProperties(tb, 9, "Lost", "http://lost/");
        } catch (const Exception& e) {
          EXPECT_STREQ(kRowGoneMessage, e.what());
          throw;
        }
      },
      Exception);
  EXPECT_EQ(1.0, tb.NG->AsFloat());
  EXPECT_EQ(dsBrowse, tb.State());
  EXPECT_EQ("none", row(9));
}

TEST_F(RowEdits, APropertiesSaveOnALockedRowFailsAndChangesNothing) {
  BookmarkCursor other(table);
  other.Open();
  ASSERT_TRUE(other.Locate("NG", TVariant(2.0), 0));
  other.Edit();
  EXPECT_THROW(saveProperties(tb, 2, "New Name", "http://new/"), Exception);
  EXPECT_EQ(dsBrowse, tb.State());
  other.Cancel();
  EXPECT_EQ("Some Page|1|http://a/|", row(2));
  // The next press works.
  saveProperties(tb, 2, "New Name", "http://new/");
  EXPECT_EQ("New Name|1|http://new/|", row(2));
}

}  // namespace
}  // namespace tav::ui
