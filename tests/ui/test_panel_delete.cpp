// The panel's delete command on a real bookmark table through the two
// cursors of the store: what it deletes, what it asks and says, and that the
// folder filter and the mouse watcher come back on every way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "store/bookmark_rules.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/table/bookmark_cursor.h"
#include "ui/panel_delete.h"
#include "ui/preview_place.h"

namespace tav::ui {
namespace {

namespace fs = std::filesystem;
using test::BookmarkCursor;

// The panel around the cursors: its tree is the table's parent/child
// structure, its selection tb's current row.
class Panel : public TDeleteContext {
 public:
  explicit Panel(BookmarkCursor& tb) : tb_(tb) {}
  void Reset() {
    Log.clear();
    Answer = Selected = true;
    Watchers = 1;
  }
  std::vector<std::string> Log;
  bool Answer = true;
  bool Selected = true;
  int Watchers = 1;
  // Checked when the command ends, in InstallWatcher.
  std::function<void()> AtInstall;

  void RemoveWatcher() override {
    --Watchers;
    Log.push_back("unwatch");
  }
  void InstallWatcher() override {
    ++Watchers;
    Log.push_back("watch");
    if (AtInstall) AtInstall();
  }
  void ClosePreview() override { Log.push_back("close preview"); }
  bool HasSelection() const override { return Selected; }
  bool SelectionHasChildren() const override { return !children(selected()).empty(); }
  bool SelectionHasGrandchildren() const override {
    for (int c : children(selected()))
      if (!children(c).empty()) return true;
    return false;
  }
  void RemoveSelectionChildren() override { Log.push_back("remove nodes"); }
  void ShowMessage(const std::string& text) override { Log.push_back("say:" + text); }
  bool Confirm(const std::string& text) override {
    Log.push_back("ask:" + text);
    return Answer;
  }

 private:
  int selected() const { return static_cast<int>(tb_.NG->AsFloat()); }
  // Children of a node as the panel's tree holds them (live rows).
  std::vector<int> children(int ng) const {
    std::vector<int> out;
    BookmarkCursor all(tb_.DataFileName());
    all.Open();
    for (all.First(); !all.Eof(); all.Next())
      if (!all.NP->IsNull() && static_cast<int>(all.NP->AsFloat()) == ng)
        out.push_back(static_cast<int>(all.NG->AsFloat()));
    return out;
  }
  BookmarkCursor& tb_;
};

class PanelDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("images"));
    table = dir.file("Data.dbf");
    test::createTable(table, test::bookmarkFields())->CloseTable();
    for (BookmarkCursor* c : {&tb, &tb1}) {
      c->SetTableName(table);
      // The store's before-delete rule.
      c->BeforeDelete = [this, c](TDataSet&) {
        app::deleteSnapshotFile(images(), c->IMG->AsString());
      };
    }
  }

  std::string images() const { return dir.file("images") + "/"; }

  // Rows: NG, name, NP (0: none), URL; a bookmark's snapshot is "<NG>.jpg".
  void fill(const std::vector<std::tuple<int, std::string, int, std::string>>& rows) {
    BookmarkCursor w(table);
    w.Open();
    for (auto& [ng, name, np, url] : rows) {
      w.add(ng, name, np, url);
      if (!url.empty()) {
        w.Last();
        w.Edit();
        w.IMG->SetAsString(std::to_string(ng) + ".jpg");
        w.Post();
        test::writeAll(images() + std::to_string(ng) + ".jpg", {'J'});
      }
    }
  }

  void startUp() {
    tb1.SetFilter("URL=''");
    tb1.SetFiltered(true);
    tb1.Open();
    tb.Open();
  }

  void select(int ng) { ASSERT_TRUE(tb.Locate("NG", TVariant(double(ng)), 0)); }

  // Live rows by NG, and the snapshot files left.
  std::set<int> rows() {
    std::set<int> s;
    BookmarkCursor r(table);
    r.Open();
    for (r.First(); !r.Eof(); r.Next()) s.insert(static_cast<int>(r.NG->AsFloat()));
    return s;
  }
  std::set<std::string> snapshots() {
    std::set<std::string> s;
    for (auto& e : fs::directory_iterator(dir.file("images")))
      s.insert(e.path().filename().string());
    return s;
  }

  // After the command: folders only in tb1 again, the watcher back once.
  void expectRestored() {
    EXPECT_TRUE(tb1.Filtered());
    EXPECT_EQ(1, panel.Watchers);
    for (tb1.First(); !tb1.Eof(); tb1.Next()) EXPECT_EQ("", tb1.URL->AsString());
  }

  test::TempDir dir;
  std::string table;
  BookmarkCursor tb, tb1;
  Panel panel{tb};
};

// Folder 1 with bookmarks 2 and 3 and the empty sub-folder 4; folder 5 with
// sub-folder 6 holding bookmark 7; the empty folder 8.
const std::vector<std::tuple<int, std::string, int, std::string>> kTree = {
    {1, "NEWS", 0, ""},  {2, "a", 1, "http://a/"}, {3, "b", 1, "http://b/"}, {4, "EMPTY", 1, ""},
    {5, "OUTER", 0, ""}, {6, "INNER", 5, ""},      {7, "c", 6, "http://c/"}, {8, "SPARE", 0, ""}};

TEST_F(PanelDelete, WhatEachSelectionDeletes) {
  struct Case {
    const char* what;
    int selected;
    bool answer;
    std::set<int> left;
    std::set<std::string> snapshotsLeft;
    std::vector<std::string> said;  // questions and messages, in order
  } cases[] = {
      {"bookmark, no question", 2, true, {1, 3, 4, 5, 6, 7, 8}, {"3.jpg", "7.jpg"}, {}},
      {"empty folder, no question",
       8,
       false,
       {1, 2, 3, 4, 5, 6, 7},
       {"2.jpg", "3.jpg", "7.jpg"},
       {}},
      {"folder with bookmarks and an empty sub-folder, Yes",
       1,
       true,
       {5, 6, 7, 8},
       {"7.jpg"},
       {std::string("ask:") + kConfirmFolderDelete}},
      {"the same, No",
       1,
       false,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {"2.jpg", "3.jpg", "7.jpg"},
       {std::string("ask:") + kConfirmFolderDelete}},
      {"folder with a non-empty sub-folder, Yes",
       5,
       true,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {"2.jpg", "3.jpg", "7.jpg"},
       {std::string("ask:") + kConfirmFolderDelete,
        std::string("say:") + kDeleteInnerFoldersFirst}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.file("images"));
    fs::create_directories(dir.file("images"));
    fs::remove(table);
    test::createTable(table, test::bookmarkFields())->CloseTable();
    fill(kTree);
    startUp();
    select(c.selected);
    panel.Reset();
    panel.Answer = c.answer;
    deleteSelected(tb, tb1, images(), panel);
    EXPECT_EQ(c.left, rows());
    EXPECT_EQ(c.snapshotsLeft, snapshots());
    std::vector<std::string> said;
    for (auto& l : panel.Log)
      if (l.rfind("ask:", 0) == 0 || l.rfind("say:", 0) == 0) said.push_back(l);
    EXPECT_EQ(c.said, said);
    EXPECT_EQ("unwatch", panel.Log.front());
    EXPECT_EQ("watch", panel.Log.back());
    expectRestored();
    // tb sees the deletes at once.
    EXPECT_EQ(static_cast<int>(c.left.size()), tb.VisibleRecordCount());
    tb.Close();
    tb1.Close();
  }
}

// A folder's rows among another folder's, its last one the table's last:
// each of them goes, every other row stays.
TEST_F(PanelDelete, AFoldersRowsAmongOthersAllGo) {
  fill({{1, "NEWS", 0, ""},
        {2, "a", 1, "http://a/"},
        {3, "OTHER", 0, ""},
        {4, "x", 3, "http://x/"},
        {5, "b", 1, "http://b/"},
        {6, "y", 3, "http://y/"},
        {7, "c", 1, "http://c/"}});
  startUp();
  select(1);
  panel.Reset();
  deleteSelected(tb, tb1, images(), panel);
  EXPECT_EQ((std::set<int>{3, 4, 6}), rows());
  EXPECT_EQ((std::set<std::string>{"4.jpg", "6.jpg"}), snapshots());
  expectRestored();
}

TEST_F(PanelDelete, NothingToDeleteAndNoSelection) {
  startUp();
  deleteSelected(tb, tb1, images(), panel);
  EXPECT_EQ((std::vector<std::string>{"unwatch", "close preview",
                                      std::string("say:") + kNothingToDelete, "watch"}),
            panel.Log);
  expectRestored();
  tb.Close();
  tb1.Close();

  fill(kTree);
  startUp();
  panel.Reset();
  panel.Selected = false;
  deleteSelected(tb, tb1, images(), panel);
  EXPECT_EQ((std::vector<std::string>{"unwatch", "close preview",
                                      std::string("say:") + kSelectItemToDelete, "watch"}),
            panel.Log);
  EXPECT_EQ(8u, rows().size());
  expectRestored();
}

TEST_F(PanelDelete, ABookmarkWhoseSnapshotIsGoneIsDeletedQuietly) {
  fill(kTree);
  fs::remove(images() + "3.jpg");
  startUp();
  select(3);
  deleteSelected(tb, tb1, images(), panel);
  EXPECT_EQ(0u, rows().count(3));
  expectRestored();
}

// A row written by another program may name any file in IMG: the delete
// removes the row and never a file outside images.
TEST_F(PanelDelete, ABookmarkWhoseImgLeavesImagesDeletesNoOtherFile) {
  fill(kTree);
  test::writeAll(dir.file("victim.txt"), {'v'});
  const std::map<int, std::string> hostile = {
      {2, "../victim.txt"}, {3, dir.file("victim.txt")}, {7, ".."}};
  {
    BookmarkCursor w(table);
    w.Open();
    for (const auto& [ng, img] : hostile) {
      ASSERT_TRUE(w.Locate("NG", TVariant(double(ng)), 0));
      w.Edit();
      w.IMG->SetAsString(img);
      w.Post();
    }
  }
  startUp();
  for (const auto& [ng, img] : hostile) {
    select(ng);
    deleteSelected(tb, tb1, images(), panel);
    EXPECT_EQ(0u, rows().count(ng)) << img;
    EXPECT_TRUE(fs::exists(dir.file("victim.txt"))) << img;
    EXPECT_TRUE(fs::is_directory(dir.file("images"))) << img;
  }
  expectRestored();
}

TEST_F(PanelDelete, ACursorErrorInTheMiddleStillRestoresFilterAndWatcher) {
  fill(kTree);
  startUp();
  // Another opening holds bookmark 3 in an edit: tb1 cannot delete it.
  BookmarkCursor other(table);
  other.Open();
  ASSERT_TRUE(other.Locate("NG", TVariant(3.0), 0));
  other.Edit();
  select(1);
  bool filteredAtInstall = false;
  panel.AtInstall = [&] { filteredAtInstall = tb1.Filtered(); };
  EXPECT_THROW(deleteSelected(tb, tb1, images(), panel), Exception);
  EXPECT_TRUE(filteredAtInstall);
  expectRestored();
  other.Cancel();
  EXPECT_EQ(1u, rows().count(3));
}

TEST(PreviewPlace, LevelWithTheClickUnlessItWouldPassThePanelBottom) {
  struct Case {
    int cursorY, panelTop, panelHeight, previewHeight, top;
  } cases[] = {
      {100, 0, 738, 300, 100},  // fits
      {437, 0, 738, 300, 437},  // ends one pixel above the bottom
      {438, 0, 738, 300, 438},  // ends at the bottom: clamped, to the same place
      {600, 0, 738, 300, 438},  // would pass it
      {600, 30, 708, 900, -162},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.top, previewTopFor(c.cursorY, c.panelTop, c.panelHeight, c.previewHeight));
}

}  // namespace
}  // namespace tav::ui
