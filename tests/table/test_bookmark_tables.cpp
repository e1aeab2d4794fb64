// The bookmark program's own sequences on its two cursors, end to end on a
// bookmark table in a program folder: tb1 (folders only) opened first, tb
// (all rows) second; adding folders and bookmarks, deleting, editing through
// both, and the pack at exit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "index/index_file.h"
#include "table/table_cursor.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/platform/db/db_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/table/bookmark_cursor.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;

struct Cursor : BookmarkCursor {
  Cursor() { Indexes = {{"NAME", "NAME", ixExpression}}; }
};

// The store: both cursors on program folder + Data/Data.dbf; deleting a row
// deletes its snapshot in images/.
class BookmarkStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("Data"));
    fs::create_directories(dir.file("images"));
    table = dir.file("Data/Data.dbf");
    // The installed table: two folders with three bookmarks.
    auto f = createTable(table, bookmarkFields());
    struct Row {
      int ng;
      const char* name;
      int np;
      const char* url;
      const char* img;
    };
    const Row rows[] = {{1, "NEWS", 0, "", ""},
                        {2, "Example page", 1, "http://example.com/", "2.jpg"},
                        {3, "TOOLS", 0, "", ""},
                        {4, "Tool page", 3, "http://tool/", "4.jpg"},
                        {5, "Other page", 1, "http://other/", "5.jpg"}};
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    for (const Row& r : rows) {
      f->InitRecord(rec.data());
      const double ng = r.ng, np = r.np;
      const std::string name = r.name, url = r.url, img = r.img;
      f->WriteFieldValue(0, ftFloat, rec.data(), &ng);
      f->WriteFieldValue(1, ftString, rec.data(), &name);
      if (r.np) f->WriteFieldValue(2, ftFloat, rec.data(), &np);
      f->WriteFieldValue(3, ftString, rec.data(), &url);
      f->WriteFieldValue(4, ftString, rec.data(), &img);
      f->AppendRecord(rec.data());
      if (*r.img) writeAll(dir.file(std::string("images/") + r.img), {'J'});
    }
    f->CloseTable();
    for (Cursor* c : {&tb, &tb1}) {
      c->SetTableName(table);
      c->BeforeDelete = [this, c](TDataSet&) {
        if (!c->IMG->AsString().empty()) fs::remove(dir.file("images/" + c->IMG->AsString()));
        deletedSeen.push_back(c->NAME->AsString());
      };
    }
  }

  // Start-up: the add dialog opens tb1 filtered to folders, then the panel
  // opens tb.
  void startUp() {
    tb1.SetFilter("URL=''");
    tb1.SetFiltered(true);
    tb1.Open();
    tb.Open();
  }

  // The pack at exit.
  void exitProgram() {
    tb1.Close();
    tb.Close();
    tb.Exclusive = true;
    tb.Open();
    tb.Pack();
    tb.Close();
  }

  bool image(const std::string& name) { return fs::exists(dir.file("images/" + name)); }

  TempDir dir;
  std::string table;
  Cursor tb, tb1;
  std::vector<std::string> deletedSeen;
};

TEST_F(BookmarkStore, AddFolderAndBookmarkThenExit) {
  startUp();
  EXPECT_EQ(tb1.names(), "NEWS,TOOLS");
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS,Tool page,Other page");
  RecordingLink panel;
  TDataSource ds;
  ds.SetDataSet(&tb);
  panel.SetDataSource(&ds);
  panel.SetBufferCount(1000);  // the tree holds every row
  panel.Take();

  // A new folder under TOOLS: the panel's cursor is closed around the insert.
  tb1.Locate("NG", TVariant(3), 0);
  tb.Close();
  EXPECT_EQ(panel.Take(), "inactive");
  tb1.Insert();
  tb1.NG->SetAsFloat(tb1.RecordCount() + 1);
  tb1.NAME->SetAsString("LINKS");
  tb1.NP->SetAsFloat(3);
  tb1.Post();
  EXPECT_EQ(tb1.NAME->AsString(), "TOOLS");  // the cursor stays where it stood
  EXPECT_EQ(tb1.names(), "NEWS,TOOLS,LINKS");
  tb.Open();
  EXPECT_EQ(panel.Take(), "active");
  EXPECT_EQ(panel.RecordCount(), 6);

  // A bookmark in LINKS through tb1: tb counts it at once, shows it after
  // Refresh.
  tb1.Insert();
  tb1.NG->SetAsFloat(tb.RecordCount() + 1);
  tb1.NAME->SetAsString("Linked page");
  tb1.NP->SetAsFloat(6);
  tb1.URL->SetAsString("http://linked/");
  tb1.IMG->SetAsString("7.jpg");
  tb1.Post();
  EXPECT_EQ(tb1.names(), "NEWS,TOOLS,LINKS");  // not a folder
  EXPECT_EQ(tb.RecordCount(), 7);
  EXPECT_EQ(panel.RecordCount(), 6);
  panel.Take();
  tb.Refresh();
  EXPECT_EQ(panel.Take(), "rows");
  EXPECT_EQ(panel.RecordCount(), 7);
  ASSERT_TRUE(tb.Locate("NG", TVariant(7), 0));
  EXPECT_EQ(tb.NAME->AsString(), "Linked page");
  EXPECT_EQ(tb.NP->AsFloat(), 6);

  // Delete a bookmark through tb, then exit.
  tb.Delete();
  exitProgram();
  EXPECT_TRUE(fs::exists(dir.file("Data/Data.obf")));
  EXPECT_FALSE(fs::exists(dir.file("Data/Data.pbf")));
  tb.Exclusive = false;
  tb.Open();
  EXPECT_EQ(tb.RecordCount(), 6);
  EXPECT_EQ(tb.names(), "NEWS,Example page,TOOLS,Tool page,Other page,LINKS");
}

TEST_F(BookmarkStore, DeleteBookmarkAndFolderThenExit) {
  startUp();
  // A bookmark through tb: the handler sees the row, its snapshot goes.
  ASSERT_TRUE(tb.Locate("NG", TVariant(2), 0));
  tb.Delete();
  EXPECT_EQ(deletedSeen, std::vector<std::string>{"Example page"});
  EXPECT_FALSE(image("2.jpg"));
  EXPECT_EQ(tb.NAME->AsString(), "TOOLS");

  // The folder NEWS with its content: tb1 unfiltered, its children located
  // by NP and deleted one by one, then the folder itself.
  tb.Locate("NG", TVariant(1), 0);
  const double folder = std::round(tb.NG->AsFloat());
  tb1.SetFiltered(false);
  tb1.Refresh();
  int deleted = 0;
  while (tb1.Locate("NP", TVariant(folder), 0)) {
    ASSERT_LT(++deleted, 10) << "a deleted row was found again";
    tb1.Delete();
  }
  EXPECT_EQ(deleted, 1);
  ASSERT_TRUE(tb1.Locate("NG", TVariant(folder), 0));
  tb1.Delete();
  tb1.SetFiltered(true);
  tb.Refresh();
  tb1.Refresh();
  EXPECT_EQ(deletedSeen, (std::vector<std::string>{"Example page", "Other page", "NEWS"}));
  EXPECT_FALSE(image("5.jpg"));
  EXPECT_TRUE(image("4.jpg"));
  EXPECT_EQ(tb.names(), "TOOLS,Tool page");
  EXPECT_EQ(tb1.names(), "TOOLS");
  EXPECT_EQ(tb.RecordCount(), 5);
  EXPECT_EQ(tb.VisibleRecordCount(), 2);

  exitProgram();
  const auto f = openTable(table);
  EXPECT_EQ(f->PageCount(), 2);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  for (int n = 1; n <= 2; ++n) {
    f->ReadRecord(n, rec.data());
    EXPECT_EQ(rec[0], ' ');
  }
  EXPECT_TRUE(fs::exists(dir.file("Data/Data.obf")));
}

TEST_F(BookmarkStore, EditingOneRecordThroughBothCursors) {
  startUp();
  // The properties dialog edits TOOLS through tb while the add dialog's
  // cursor tries the same folder.
  ASSERT_TRUE(tb.Locate("NG", TVariant(3), 0));
  ASSERT_TRUE(tb1.Locate("NG", TVariant(3), 0));
  tb.Edit();
  EXPECT_EQ(errorOf([&] { tb1.Edit(); }), "Record locked.");
  EXPECT_EQ(tb1.State(), dsBrowse);
  EXPECT_EQ(errorOf([&] { tb1.Delete(); }), "Record locked.");
  EXPECT_EQ(tb1.State(), dsBrowse);
  tb.NAME->SetAsString("TOOLBOX");
  tb.Post();
  tb1.Refresh();
  EXPECT_EQ(tb1.NAME->AsString(), "TOOLBOX");
  tb1.Edit();  // free again
  EXPECT_EQ(errorOf([&] { tb.Edit(); }), "Record locked.");
  tb1.Cancel();
  tb.Edit();
  tb.Cancel();
}

TEST_F(BookmarkStore, ExclusiveOpeningWaitsForBothCursors) {
  startUp();
  Cursor packer;
  packer.SetTableName(table);
  packer.Exclusive = true;
  EXPECT_THROW(packer.Open(), EFOpenError);
  tb.Close();
  EXPECT_THROW(packer.Open(), EFOpenError);  // tb1 still has it
  tb1.Close();
  packer.Open();
  EXPECT_THROW(tb.Open(), EFOpenError);
  EXPECT_FALSE(tb.Active());
}

// The installed table with its production index Data.mdx (tag NAME): both
// cursors keep the tag up to date through adds, edits and deletes; the pack
// at exit leaves a table that names no production index and still works.
TEST_F(BookmarkStore, ProductionIndexFollowsTheStoreUntilThePack) {
  {
    auto f = openTable(table, amExclusiveOpen);
    f->AttachIndex("NAME", "NAME", ixExpression, true);
    f->CloseTable();
  }
  auto tagIsSound = [](TDbf& c) {
    TIndexFile* mdx = c.DbfFile()->MdxFile;
    if (!mdx || mdx->FindTag("NAME") < 0) return std::vector<std::string>{"no tag NAME"};
    mdx->SelectTag("NAME");
    return mdx->CheckTag();
  };
  startUp();
  ASSERT_EQ(tb.Indexes.size(), 1u);
  EXPECT_EQ(tb.Indexes[0].IndexFile, "NAME");
  EXPECT_EQ(dynamic_cast<TDbfCursor*>(tb.TDbf::Cursor()) != nullptr, true);  // physical order

  // Save in the add dialog: tb1.Insert, the fields, tb1.Post; then tb.Refresh.
  tb1.Locate("NG", TVariant(3), 0);
  tb1.Insert();
  tb1.NG->SetAsFloat(tb.RecordCount() + 1);
  tb1.NAME->SetAsString("Added page");
  tb1.NP->SetAsFloat(3);
  tb1.URL->SetAsString("http://added/");
  tb1.IMG->SetAsString("6.jpg");
  tb1.Post();
  tb.Refresh();
  EXPECT_EQ(tagIsSound(tb), std::vector<std::string>{});
  // A rename through the properties dialog and a delete through the panel.
  ASSERT_TRUE(tb.Locate("NG", TVariant(2), 0));
  tb.Edit();
  tb.NAME->SetAsString("Renamed page");
  tb.Post();
  ASSERT_TRUE(tb.Locate("NG", TVariant(4), 0));
  tb.Edit();
  tb.Delete();
  EXPECT_EQ(tagIsSound(tb), std::vector<std::string>{});
  EXPECT_EQ(tagIsSound(tb1), std::vector<std::string>{});
  tb.SetIndexName("NAME");
  EXPECT_EQ(tb.names(), "Added page,NEWS,Other page,Renamed page,TOOLS");
  tb.SetIndexName("");

  exitProgram();
  const auto mdxAfterExit = readAll(dir.file("Data/Data.mdx"));
  tb.Exclusive = false;
  tb.Open();
  tb1.Open();
  EXPECT_TRUE(tb.Indexes.empty());
  EXPECT_EQ(tb.DbfFile()->MdxFile, nullptr);
  tb1.Insert();
  tb1.NG->SetAsFloat(tb.RecordCount() + 1);
  tb1.NAME->SetAsString("After the pack");
  tb1.Post();
  tb.Refresh();
  EXPECT_EQ(tb.names(), "NEWS,Renamed page,TOOLS,Other page,Added page,After the pack");
  tb.Close();
  tb1.Close();
  EXPECT_EQ(readAll(dir.file("Data/Data.mdx")), mdxAfterExit);  // no longer opened
}

}  // namespace
}  // namespace tav::test
