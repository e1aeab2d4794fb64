// The notifications a link receives, and their order, for every operation
// that sends them.
#include <gtest/gtest.h>

#include "db_test_util.h"

namespace tav::test {
namespace {

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    fillAbcde(ds);
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    ds.Open();
    EXPECT_EQ(link.Take(), "active");
  }
  TMemDataSet ds;
  TDataSource src;
  RecordingLink link;
};

TEST_F(Links, OpenCloseAndConnecting) {
  ds.Close();
  EXPECT_EQ(link.Take(), "inactive");
  EXPECT_FALSE(link.Active());
  ds.Open();
  EXPECT_EQ(link.Take(), "active");
  RecordingLink late;
  late.SetDataSource(&src);  // connecting to an open dataset
  EXPECT_EQ(late.Take(), "active");
  late.SetDataSource(nullptr);
  EXPECT_EQ(late.Take(), "inactive");
  src.SetDataSet(nullptr);
  EXPECT_EQ(link.Take(), "inactive");
  TMemDataSet other;
  fillAbcde(other);
  other.Open();
  src.SetDataSet(&other);
  EXPECT_EQ(link.Take(), "active");
  TMemDataSet third;
  fillAbcde(third);
  third.Open();
  src.SetDataSet(&third);  // from one open dataset to another
  EXPECT_EQ(link.Take(), "active");
  src.SetDataSet(&ds);
  link.Take();
}

TEST_F(Links, CloseDuringAnEditEndsTheEditFirst) {
  ds.Edit();
  link.Take();
  ds.Close();
  EXPECT_EQ(link.Take(), "state:browse inactive");
}

TEST_F(Links, ScrollingAndRepositioning) {
  struct Case {
    const char* what;
    std::function<void()> op;
    const char* log;
  } cases[] = {
      {"next", [&] { ds.Next(); }, "moved1"},
      {"moveby", [&] { ds.MoveBy(2); }, "moved2"},
      {"prior", [&] { ds.Prior(); }, "moved-1"},
      {"past the end", [&] { ds.MoveBy(10); }, "moved2"},
      {"at the end", [&] { ds.Next(); }, ""},
      {"first", [&] { ds.First(); }, "rows"},
      {"last", [&] { ds.Last(); }, "rows"},
      {"locate found", [&] { ds.Locate("NAME", TVariant("B"), 0); }, "rows"},
      {"locate not found", [&] { ds.Locate("NAME", TVariant("Q"), 0); }, "rows"},
      {"bookmark", [&] { ds.GotoBookmark(ds.GetBookmark()); }, "rows"},
      {"refresh", [&] { ds.Refresh(); }, "rows"},
      {"filter", [&] { ds.SetFiltered(true); }, "rows"},
      {"recno", [&] { ds.SetRecNo(4); }, "rows"},
      {"field layout", [&] { ds.FieldByName("N").SetVisible(false); }, "fields"},
      {"buffer count", [&] { link.SetBufferCount(4); }, ""},
  };
  for (const Case& c : cases) {
    c.op();
    EXPECT_EQ(link.Take(), c.log) << c.what;
  }
  EXPECT_EQ(currentName(ds), "D");
}

TEST_F(Links, LocateTellsOnceAndKeepsTheRowWhenNothingMatches) {
  ds.MoveBy(3);
  link.Take();
  EXPECT_FALSE(ds.Locate("NAME", TVariant("Q"), 0));
  EXPECT_EQ(link.Take(), "rows");
  EXPECT_EQ(currentName(ds), "D");
}

TEST_F(Links, InsertFieldSetAndPost) {
  ds.Next();
  link.Take();
  ds.Insert();
  EXPECT_EQ(link.Take(), "state:insert rows");
  ds.FieldByName("NAME").SetAsString("F");
  EXPECT_EQ(link.Take(), "field:NAME");
  ds.Post();
  EXPECT_EQ(link.Take(), "beforepost state:browse rows");
  EXPECT_EQ(currentName(ds), "B");
}

TEST_F(Links, EditCancelAndImplicitFinish) {
  ds.Edit();
  EXPECT_EQ(link.Take(), "state:edit field:*");
  ds.Cancel();
  EXPECT_EQ(link.Take(), "state:browse rows");
  ds.Cancel();  // nothing to cancel
  EXPECT_EQ(link.Take(), "");
  ds.Edit();
  ds.FieldByName("N").SetAsFloat(9);
  link.Take();
  ds.Next();  // posts first (the row re-read in place), then moves
  EXPECT_EQ(link.Take(), "beforepost state:browse updated@0 moved1");
  ds.Insert();
  link.Take();
  ds.Prior();  // nothing written: cancelled
  EXPECT_EQ(link.Take(), "beforepost state:browse rows moved-1");
}

TEST_F(Links, Delete) {
  ds.Delete();
  EXPECT_EQ(link.Take(), "rows");
  ds.Edit();
  link.Take();
  ds.Delete();
  EXPECT_EQ(link.Take(), "state:browse rows");
  ds.Insert();
  link.Take();
  ds.Delete();
  EXPECT_EQ(link.Take(), "state:browse rows");
  EXPECT_EQ(currentName(ds), "C");
}

TEST_F(Links, DisabledControlsTellOnceWhenEnabled) {
  ds.DisableControls();
  ds.DisableControls();
  ds.Next();
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("x");
  ds.Post();  // still told, so that views can hand over their pending text
  ds.Last();
  EXPECT_EQ(link.Take(), "beforepost");
  ds.EnableControls();
  EXPECT_EQ(link.Take(), "");
  ds.EnableControls();
  EXPECT_EQ(link.Take(), "rows");
  ds.DisableControls();
  ds.Close();
  ds.EnableControls();
  EXPECT_EQ(link.Take(), "inactive");
}

TEST_F(Links, ViewsFollowInsertWhileGrowingTheWindow) {
  // A view that holds every row grows its window when a new row is begun,
  // as a tree does: the window then holds the old rows and the new one.
  link.SetBufferCount(5);
  ds.MoveBy(4);  // E, the last row
  struct Growing : RecordingLink {
    void EditStateChanged() override {
      RecordingLink::EditStateChanged();
      if (Editing()) SetBufferCount(BufferCount() + 1);
    }
  } tree;
  tree.SetDataSource(&src);
  tree.SetBufferCount(5);
  ds.Insert();
  EXPECT_EQ(tree.RecordCount(), 6);
  EXPECT_EQ(tree.ActiveRecord(), 4);  // the new row stands before E
  ds.FieldByName("NAME").SetAsString("F");
  ds.Post();
  tree.SetBufferCount(100);
  EXPECT_EQ(tree.Rows(), "ABCD[E]F");
}

TEST_F(Links, AOneRowWindowFindsItsNeighboursAgainDuringAnInsert) {
  // The new row pushed the current row out of a one-row window; growing the
  // window must still place it between the rows around the displaced one.
  ds.MoveBy(2);  // C
  ds.Insert();
  RecordingLink wide;
  wide.SetDataSource(&src);
  wide.SetBufferCount(10);
  EXPECT_EQ(wide.RecordCount(), 6);
  EXPECT_EQ(wide.ActiveRecord(), 2);
  ds.Cancel();
  EXPECT_EQ(wide.Rows(), "AB[C]DE");
}

}  // namespace
}  // namespace tav::test
