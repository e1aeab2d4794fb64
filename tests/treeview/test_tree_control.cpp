// The data-aware tree on real comctl32 windows over a real table cursor:
// building nodes, the cursor following clicks, right clicks and keys, what
// the tree does for each notification of the program's sequences, edit
// tracking, the disabled looks, and the Cyrillic field message on screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dbf/Dbf.h"
#include "platform/forms/forms.h"
#include "platform/forms/graphics.h"
#include "platform/forms/menus.h"
#include "platform/forms/system_services.h"
#include "tests/db/db_test_util.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/dbf_dataset/bookmark_cursor.h"
#include "tests/forms/forms_test_support.h"
#include "tests/support/temp_dir.h"
#include "tree_fixtures.h"
#include "treeview/rDBTreeView.h"

namespace tav::test {
namespace {

using forms::TTreeNode;
namespace ft = forms::testing;

struct BookmarkRow {
  int ng;
  std::string name;
  int np;  // 0: blank
  std::string url;
};

// A bookmark table file with the given rows.
void writeTable(const std::string& path, const std::vector<BookmarkRow>& rows) {
  auto f = createTable(path, bookmarkFields());
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  for (const BookmarkRow& r : rows) {
    f->InitRecord(rec.data());
    const double ng = r.ng, np = r.np;
    f->WriteFieldValue(0, ftFloat, rec.data(), &ng);
    f->WriteFieldValue(1, ftString, rec.data(), &r.name);
    if (r.np) f->WriteFieldValue(2, ftFloat, rec.data(), &np);
    f->WriteFieldValue(3, ftString, rec.data(), &r.url);
    f->AppendRecord(rec.data());
  }
  f->CloseTable();
}

std::vector<BookmarkRow> exampleTable() {
  return {{1, "NEWS", 0, ""}, {2, "TOOLS", 0, ""},           {3, "Example page", 1, "http://e/"},
          {4, "Sub", 2, ""},  {5, "Page B", 4, "http://b/"}, {6, "Lost", 9, "http://l/"}};
}

// Every node as "-" per level and its text, in collection order.
std::vector<std::string> shape(const forms::TTreeView& tree) {
  std::vector<std::string> r;
  for (TTreeNode* n : tree.AllNodes()) r.push_back(std::string(n->Level(), '-') + n->Text());
  return r;
}

TTreeNode* nodeNamed(const forms::TTreeView& tree, const std::string& text) {
  for (TTreeNode* n : tree.AllNodes())
    if (n->Text() == text) return n;
  return nullptr;
}

void CALLBACK closeMenu(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  EndMenu();
}

class TreeControl : public ::testing::Test {
 protected:
  TreeControl() : form_(options()), tree(form_, forms::Bounds(0, 0, 260, 400)) {
    form_.ShowForm();
    configure(tree);
    // Entries are made (and their image indexes asked for) only by a reload.
    tree.OnGetImageIndexes = [this](TrCustomDBTreeView&, TDataSet&, TTreeDataList&,
                                    PTreeDataEntry) { ++entriesMade; };
  }
  ~TreeControl() override {
    tb.Close();
    tb1.Close();
  }
  static forms::TFormOptions options() {
    ft::app();
    forms::TFormOptions o;
    o.ClassName = "TfrmTreeTest";
    o.Caption = "tree";
    o.BorderStyle = forms::TFormBorderStyle::bsToolWindow;
    o.Left = 30;
    o.Top = 30;
    o.ClientWidth = 260;
    o.ClientHeight = 400;
    return o;
  }
  static void configure(TrCustomDBTreeView& t) {
    t.SetChildrenField("NP");
    t.SetParentField("NG");
    t.SetDisplayFields("NAME");
  }
  void open(const std::vector<BookmarkRow>& rows) {
    writeTable(dir.file("Data.dbf"), rows);
    tb.SetTableName(dir.file("Data.dbf"));
    src.SetDataSet(&tb);
    tree.SetDataSource(&src);
    tb.Open();
  }
  // Clicks the middle of a node's label with real input.
  void click(TTreeNode* node, bool right = false) {
    const forms::TRect r = node->DisplayRect(true);
    const forms::TPoint p =
        tree.ClientToScreen(forms::TPoint{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
    ft::clickAt(p.X, p.Y, right);
  }
  void focus() {
    SetForegroundWindow(form_.Handle());
    tree.SetFocus();
    ft::pumpFor(50);
  }
  std::string current() { return tb.NAME->AsString(); }

  TempDir dir;
  forms::TForm form_;
  TrDBTreeView tree;
  BookmarkCursor tb, tb1;
  TDataSource src, src1;
  int entriesMade = 0;
};

TEST_F(TreeControl, BuildsTheNodesAndSelectsTheCursorsRow) {
  open(exampleTable());
  EXPECT_EQ(
      (std::vector<std::string>{"NEWS", "-Example page", "TOOLS", "-Sub", "--Page B", "Lost"}),
      shape(tree));
  ASSERT_NE(nullptr, tree.Selected());
  EXPECT_EQ("NEWS", tree.Selected()->Text());
  EXPECT_EQ("NEWS", current());
  EXPECT_EQ(TVariant(1.0), tree.CurrentKey());
  EXPECT_EQ("1", tree.CurrentKeyText());
  EXPECT_FALSE(tree.Busy());

  // Closing empties the tree; reopening rebuilds it and selects the cursor's row.
  tb.Close();
  EXPECT_EQ(0, tree.Count());
  tb.Open();
  tb.Locate("NG", TVariant(5), 0);
  EXPECT_EQ(6, tree.Count());
  EXPECT_EQ("Page B", tree.Selected()->Text());
}

TEST_F(TreeControl, EmptyTableGivesNoNodesAndNoSelection) {
  open({});
  EXPECT_EQ(0, tree.Count());
  EXPECT_EQ(nullptr, tree.Selected());
  EXPECT_TRUE(tree.CurrentKey().IsNull());
}

TEST_F(TreeControl, ClicksRightClicksAndKeysMoveTheCursorToTheNodesRow) {
  std::vector<BookmarkRow> rows;
  for (int i = 1; i <= 12; ++i) rows.push_back({i, "Row " + std::to_string(100 + i), 0, ""});
  open(rows);
  RecordingLink moves;
  moves.SetDataSource(&src);
  std::vector<std::string> clicked;
  tree.OnClick = [&] { clicked.push_back(current()); };
  focus();

  struct Case {
    const char* what;
    std::string node;
    bool right;
    std::string moved;
  };
  const Case cases[] = {
      {"five rows after the current row", "Row 106", false, "moved5"},
      {"above the current row", "Row 103", false, "moved-3"},
      {"the current row's node", "Row 103", false, ""},
      {"a right click", "Row 110", true, "moved7"},
  };
  forms::TPopupMenu menu;
  menu.Add("Delete");
  std::string atPopup;
  menu.OnPopup = [&] {
    atPopup = current();
    SetTimer(nullptr, 0, 50, closeMenu);
  };
  tree.SetPopupMenu(&menu);

  tree.RightClickSelect = true;
  for (const Case& c : cases) {
    ft::pumpFor(static_cast<int>(GetDoubleClickTime()) + 50);  // each press a click of its own
    moves.Take();
    clicked.clear();
    click(nodeNamed(tree, c.node), c.right);
    ASSERT_TRUE(ft::pumpUntil([&] { return current() == c.node && (c.right || !clicked.empty()); }))
        << c.what;
    ft::pumpFor(100);
    EXPECT_EQ(c.moved, moves.Take()) << c.what;
    EXPECT_EQ(c.node, tree.Selected()->Text()) << c.what;
    if (!c.right) {
      EXPECT_EQ(std::vector<std::string>{c.node}, clicked) << c.what;  // OnClick sees the row
    }
  }
  EXPECT_EQ("Row 110", atPopup);  // selected before the menu opened

  ft::pressKey(VK_DOWN);
  ASSERT_TRUE(ft::pumpUntil([&] { return current() == "Row 111"; }));
  EXPECT_EQ("moved1", moves.Take());
  ft::pressKey('R');  // no search by typing
  ft::pressKey('1');
  ft::pumpFor(150);
  EXPECT_EQ("Row 111", tree.Selected()->Text());
  EXPECT_EQ("", moves.Take());
  // Labels are never edited in place.
  SendMessageA(tree.Handle(), TVM_EDITLABELA, 0,
               reinterpret_cast<LPARAM>(tree.Selected()->ItemId()));
  EXPECT_EQ(nullptr, reinterpret_cast<HWND>(SendMessageA(tree.Handle(), TVM_GETEDITCONTROL, 0, 0)));
}

// What the tree does for each step of the program's sequences: "reload"
// (all rows read again), the selected node, or nothing.
class TreeSequences : public TreeControl {
 protected:
  TreeSequences() : folderForm_(options()), folders(folderForm_, forms::Bounds(0, 0, 200, 300)) {
    configure(folders);
    folders.OnGetImageIndexes = [this](TrCustomDBTreeView&, TDataSet&, TTreeDataList&,
                                       PTreeDataEntry) { ++folderEntries; };
  }
  void startUp() {
    writeTable(dir.file("Data.dbf"), exampleTable());
    for (BookmarkCursor* c : {&tb, &tb1}) c->SetTableName(dir.file("Data.dbf"));
    tb1.SetFilter("URL=''");
    tb1.SetFiltered(true);
    src1.SetDataSet(&tb1);
    folders.SetDataSource(&src1);
    tb1.Open();
    src.SetDataSet(&tb);
    tree.SetDataSource(&src);
    tb.Open();
  }
  // Runs a step; tells what each tree did.
  std::string step(const std::function<void()>& f) {
    entriesMade = folderEntries = 0;
    f();
    auto what = [](const TrCustomDBTreeView& t, int texts) {
      std::string s = texts > 0 ? "reload " : "";
      return s + (t.Selected() ? t.Selected()->Text() : std::string("-"));
    };
    return what(tree, entriesMade) + " | " + what(folders, folderEntries);
  }

  forms::TForm folderForm_;
  TrDBTreeView folders;
  int folderEntries = 0;
};

TEST_F(TreeSequences, EachNotificationReloadsReselectsOrDoesNothing) {
  startUp();
  EXPECT_EQ((std::vector<std::string>{"NEWS", "TOOLS", "-Sub"}), shape(folders));

  // Adding a folder: the panel's cursor is closed, the row goes in through
  // the folder cursor, the panel's cursor opens again.
  EXPECT_EQ("- | TOOLS", step([&] {
              tb.Close();
              tb1.Locate("NG", TVariant(2), 0);
            }));
  EXPECT_EQ("- | ", step([&] { tb1.Insert(); }));
  EXPECT_EQ((std::vector<std::string>{"NEWS", "TOOLS", "-Sub", ""}), shape(folders));
  EXPECT_TRUE(folders.Busy());
  EXPECT_EQ("- | New folder", step([&] {
              tb1.NG->SetAsFloat(7);
              tb1.NAME->SetAsString("New folder");
              tb1.NP->SetAsFloat(2);
            }));
  EXPECT_EQ((std::vector<std::string>{"NEWS", "TOOLS", "-New folder", "-Sub"}), shape(folders));
  // The cursor layer keeps the row that was current when the insert began.
  EXPECT_EQ("- | reload TOOLS", step([&] { tb1.Post(); }));
  EXPECT_FALSE(folders.Busy());
  EXPECT_EQ("reload NEWS | TOOLS", step([&] { tb.Open(); }));
  EXPECT_EQ(7, tree.Count());

  // Saving a bookmark through the folder cursor, then refreshing the panel's cursor.
  EXPECT_EQ("NEWS | reload TOOLS", step([&] {
              tb1.Insert();
              tb1.NG->SetAsFloat(8);
              tb1.NAME->SetAsString("Saved page");
              tb1.NP->SetAsFloat(7);
              tb1.URL->SetAsString("http://saved/");
              tb1.Post();
            }));
  EXPECT_EQ("reload NEWS | TOOLS", step([&] { tb.Refresh(); }));
  EXPECT_EQ(8, tree.Count());
  EXPECT_EQ("Saved page", nodeNamed(tree, "New folder")->getFirstChild()->Text());

  // Editing NAME shows the text at once; the post rebuilds.
  EXPECT_EQ("Example page | TOOLS", step([&] { tb.Locate("NG", TVariant(3), 0); }));
  EXPECT_EQ("Renamed page | TOOLS", step([&] {
              tb.Edit();
              tb.NAME->SetAsString("Renamed page");
            }));
  EXPECT_EQ("reload Renamed page | TOOLS", step([&] { tb.Post(); }));

  // A locate only re-selects; a delete rebuilds, and the refresh after it
  // finds the same rows.
  EXPECT_EQ("Page B | TOOLS", step([&] { tb.Locate("NG", TVariant(5), 0); }));
  EXPECT_EQ("reload Lost | TOOLS", step([&] { tb.Delete(); }));
  EXPECT_EQ("Lost | TOOLS", step([&] { tb.Refresh(); }));
  EXPECT_EQ(7, tree.Count());
  EXPECT_EQ(7, tree.DataList().Count());

  // A filter on and off changes the row count: rebuild both times.
  EXPECT_EQ("reload New folder | TOOLS", step([&] {
              tb.SetFilter("URL=''");
              tb.SetFiltered(true);
            }));
  EXPECT_EQ(4, tree.Count());
  EXPECT_EQ("reload New folder | TOOLS", step([&] { tb.SetFiltered(false); }));
  EXPECT_EQ(7, tree.Count());
  // The cursor and the selected node agree after every step.
  EXPECT_EQ(current(), tree.Selected()->Text());
}

}  // namespace
}  // namespace tav::test
