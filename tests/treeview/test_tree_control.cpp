// The data-aware tree on real comctl32 windows over a real table cursor:
// building nodes, the cursor following clicks, right clicks and keys, what
// the tree does for each notification of the program's sequences, edit
// tracking, the disabled looks, and the Cyrillic field message on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/graphics.h"
#include "platform/forms/menus.h"
#include "platform/forms/system_services.h"
#include "table/table_cursor.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/platform/db/db_test_util.h"
#include "tests/platform/forms/forms_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/table/bookmark_cursor.h"
#include "tree_fixtures.h"
#include "treeview/db_tree_view.h"
#include "treeview/popup_tree.h"
#include "treeview/tree_value.h"

namespace tav::test {
namespace {

using forms::TTreeNode;
namespace ft = forms::testing;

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
  void open(const std::vector<TreeRow>& rows) {
    writeTreeTable(dir.file("Data.dbf"), rows);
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
  // With TAV_SCREENSHOT_DIR set, saves the form's picture there as NAME.ppm.
  void screenshot(const std::string& name) {
    const char* out = std::getenv("TAV_SCREENSHOT_DIR");
    if (!out) return;
    form_.Repaint();
    ft::pumpFor(100);
    RECT r{};
    GetWindowRect(form_.Handle(), &r);
    forms::TBitmap shot(r.right - r.left, r.bottom - r.top);
    HDC screen = GetDC(nullptr);
    BitBlt(shot.Canvas().Handle(), 0, 0, shot.Width(), shot.Height(), screen, r.left, r.top,
           SRCCOPY);
    ReleaseDC(nullptr, screen);
    const std::vector<uint8_t> rgb = shot.ToRgb();
    std::ofstream f(std::string(out) + "/" + name + ".ppm", std::ios::binary);
    f << "P6\n" << shot.Width() << " " << shot.Height() << "\n255\n";
    f.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }

  TempDir dir;
  forms::TForm form_;
  TrDBTreeView tree;
  BookmarkCursor tb, tb1;
  TDataSource src, src1;
  int entriesMade = 0;
};

TEST_F(TreeControl, BuildsTheNodesAndSelectsTheCursorsRow) {
  open(exampleRows());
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

// Nodes are made when they are needed: the top level at a build, a folder's
// children when the user opens it, the path to a row the cursor moves to.
// Counting and walking the nodes see every row.
TEST_F(TreeControl, NodesAreMadeWhenTheyAreNeeded) {
  open(exampleRows());
  auto made = [&] { return static_cast<int>(SendMessageA(tree.Handle(), TVM_GETCOUNT, 0, 0)); };
  EXPECT_EQ(3, made());  // NEWS, TOOLS, Lost
  EXPECT_EQ(6, tree.Count());
  TTreeNode* tools = tree.GetFirstNode()->getNextSibling();
  ASSERT_EQ("TOOLS", tools->Text());
  EXPECT_TRUE(tools->HasChildren());
  EXPECT_TRUE(tools->ChildrenDeferred());

  // A click on TOOLS' expand button opens it with its children.
  const forms::TRect r = tools->DisplayRect(false), label = tools->DisplayRect(true);
  const int y = (r.Top + r.Bottom) / 2;
  int x = label.Left - 1;
  while (x > 0 && !tree.GetHitTestInfoAt(x, y).Has(forms::THitTest::htOnButton)) --x;
  ASSERT_GT(x, 0) << "no expand button on TOOLS";
  const forms::TPoint p = tree.ClientToScreen(forms::TPoint{x, y});
  ft::clickAt(p.X, p.Y);
  ASSERT_TRUE(ft::pumpUntil([&] { return tools->Expanded(); }));
  EXPECT_EQ(4, made());  // Sub
  EXPECT_EQ("Sub", tools->getFirstChild()->Text());
  EXPECT_EQ("NEWS", current());  // opening a folder moves nothing

  // The cursor moving to a row deep down makes the path to it.
  tb.Locate("NG", TVariant(5), 0);
  ASSERT_NE(nullptr, tree.Selected());
  EXPECT_EQ("Page B", tree.Selected()->Text());
  EXPECT_EQ(5, made());
  EXPECT_EQ(6, tree.Count());
  EXPECT_EQ(
      (std::vector<std::string>{"NEWS", "-Example page", "TOOLS", "-Sub", "--Page B", "Lost"}),
      shape(tree));
  EXPECT_EQ(6, made());  // walking every node made the rest
}

TEST_F(TreeControl, AsIsKeepsTheLoadOrderAndShowsATooDeepLineOneLevelDown) {
  tree.SetBuildMode(trbmAsIs);
  // D's nearest parent chain (C under P) makes it two levels deep right after
  // the top-level X: it is shown one level below X instead of going missing.
  open({{1, "P", {}, ""}, {2, "C", 1, ""}, {3, "X", {}, ""}, {4, "D", 2, ""}, {5, "E", 4, ""}});
  EXPECT_EQ((std::vector<std::string>{"P", "-C", "X", "-D", "--E"}), shape(tree));
  EXPECT_EQ(2, tree.DataList().Lines()[3].Depth);
  tb.Locate("NG", TVariant(5), 0);
  EXPECT_EQ("E", tree.Selected()->Text());
}

TEST_F(TreeControl, EmptyTableGivesNoNodesAndNoSelection) {
  open({});
  EXPECT_EQ(0, tree.Count());
  EXPECT_EQ(nullptr, tree.Selected());
  EXPECT_TRUE(tree.CurrentKey().IsNull());
}

TEST_F(TreeControl, ClicksRightClicksAndKeysMoveTheCursorToTheNodesRow) {
  std::vector<TreeRow> rows;
  for (int i = 1; i <= 12; ++i) rows.push_back({i, "Row " + std::to_string(100 + i), {}, ""});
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

TEST_F(TreeControl, EditAndInsertAreFollowedOnTheirNodeWithoutMovingTheCursor) {
  open(exampleRows());
  RecordingLink moves;
  moves.SetDataSource(&src);
  moves.Take();
  ASSERT_EQ("NEWS", tree.Selected()->Text());
  int changes = 0;
  tree.OnChange = [&](TTreeNode*) { ++changes; };

  // A new row: a temporary node directly after the selected node, selected.
  tb.Insert();
  EXPECT_TRUE(tree.Busy());
  EXPECT_EQ(
      (std::vector<std::string>{"NEWS", "-Example page", "", "TOOLS", "-Sub", "--Page B", "Lost"}),
      shape(tree));
  EXPECT_EQ(tree.EditNode(), tree.Selected());
  EXPECT_EQ(0, changes);
  EXPECT_EQ("state:insert rows", moves.Take());  // no cursor move from the tree
  tb.NAME->SetAsString("Fresh");
  tb.NP->SetAsFloat(4);  // moves the node under Sub
  EXPECT_EQ("Sub", tree.EditNode()->Parent()->Text());
  EXPECT_EQ("Fresh", tree.EditNode()->Text());
  tb.Cancel();
  EXPECT_FALSE(tree.Busy());
  EXPECT_EQ(
      (std::vector<std::string>{"NEWS", "-Example page", "TOOLS", "-Sub", "--Page B", "Lost"}),
      shape(tree));
  EXPECT_EQ(current(), tree.Selected()->Text());

  // A new NG takes the rows that refer to it; a row never goes under its own child.
  tb.Locate("NG", TVariant(4), 0);
  tb.Edit();
  tb.NG->SetAsFloat(9);  // Lost names folder 9
  EXPECT_EQ("Sub", nodeNamed(tree, "Lost")->Parent()->Text());
  tb.NP->SetAsFloat(5);  // under its own child Page B: skipped
  EXPECT_EQ("TOOLS", nodeNamed(tree, "Sub")->Parent()->Text());
  tb.Cancel();
  EXPECT_EQ(nullptr, nodeNamed(tree, "Lost")->Parent());
}

TEST_F(TreeControl, ExpandedNodesAndTheSelectionSurviveARebuild) {
  open(exampleRows());
  nodeNamed(tree, "TOOLS")->Expand(false);
  nodeNamed(tree, "Sub")->Expand(false);
  tb.Locate("NG", TVariant(5), 0);
  ASSERT_EQ("Page B", tree.Selected()->Text());
  tb.First();  // NEWS, then a row goes in before Page B's position
  tb.Insert();
  tb.NG->SetAsFloat(10);
  tb.NAME->SetAsString("Another");
  tb.Post();
  EXPECT_TRUE(nodeNamed(tree, "TOOLS")->Expanded());
  EXPECT_TRUE(nodeNamed(tree, "Sub")->Expanded());
  EXPECT_FALSE(nodeNamed(tree, "NEWS")->Expanded());
  EXPECT_EQ(current(), tree.Selected()->Text());
}

// A row written through another cursor and read alone by the tree's cursor
// (RefreshRow) changes only its own node (and the nodes it adopts or
// leaves): the tree then equals a tree built from scratch over the same
// file, node for node and entry for entry, sorted by text or in load order.
TEST_F(TreeControl, OneRowReadAgainGivesWhatAFullBuildGives) {
  struct Case {
    const char* what;
    std::function<void(BookmarkCursor&)> write;  // through the other cursor
  };
  auto edit = [](double ng, std::function<void(BookmarkCursor&)> set) {
    return [ng, set](BookmarkCursor& c) {
      ASSERT_TRUE(c.Locate("NG", TVariant(ng), 0));
      c.Edit();
      set(c);
      c.Post();
    };
  };
  const Case cases[] = {
      {"new bookmark in a folder",
       [](BookmarkCursor& c) { c.add(7, "Another page", 1, "http://a/"); }},
      {"new bookmark at the root",
       [](BookmarkCursor& c) { c.add(7, "Zeta page", 0, "http://z/"); }},
      {"new folder", [](BookmarkCursor& c) { c.add(7, "ARCHIVE"); }},
      {"new folder adopting a lost row", [](BookmarkCursor& c) { c.add(9, "FOUND"); }},
      {"new folder in a folder", [](BookmarkCursor& c) { c.add(7, "INNER", 2); }},
      {"rename that changes the sort place",
       edit(2, [](BookmarkCursor& c) { c.NAME->SetAsString("ALPHA"); })},
      {"move to another folder", edit(5, [](BookmarkCursor& c) { c.NP->SetAsFloat(1); })},
      {"move a folder with its subtree", edit(4, [](BookmarkCursor& c) { c.NP->SetAsFloat(1); })},
      {"move to the root", edit(3, [](BookmarkCursor& c) { c.NP->Clear(); })},
      {"a folder's new id", edit(4, [](BookmarkCursor& c) { c.NG->SetAsFloat(9); })},
  };
  for (const bool sorted : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (sorted ? ", sorted" : ", load order");
      tb.Close();
      tree.SetSortType(sorted ? forms::TSortType::stText : forms::TSortType::stNone);
      open(exampleRows());
      nodeNamed(tree, "TOOLS")->Expand(false);
      tb.Locate("NG", TVariant(5), 0);  // Page B selected
      TTreeNode* const news = nodeNamed(tree, "NEWS");
      BookmarkCursor other(dir.file("Data.dbf"));
      other.Open();
      c.write(other);
      entriesMade = 0;
      tb.RefreshRow(other.PostedBookmark());
      other.Close();
      EXPECT_EQ(1, entriesMade) << what;                 // no reload
      EXPECT_EQ(news, nodeNamed(tree, "NEWS")) << what;  // nodes kept
      EXPECT_EQ(current(), tree.Selected()->Text()) << what;

      forms::TForm freshForm(options());
      TrDBTreeView fresh(freshForm, forms::Bounds(0, 0, 200, 300));
      configure(fresh);
      fresh.SetSortType(tree.SortType());
      BookmarkCursor again(dir.file("Data.dbf"));
      TDataSource againSrc;
      againSrc.SetDataSet(&again);
      fresh.SetDataSource(&againSrc);
      again.Open();
      EXPECT_EQ(shape(fresh), shape(tree)) << what;
      ASSERT_EQ(fresh.DataList().Count(), tree.DataList().Count()) << what;
      for (int i = 0; i < tree.DataList().Count(); ++i) {
        const PTreeDataEntry a = tree.DataList().Item(i), b = fresh.DataList().Item(i);
        EXPECT_TRUE(valuesEqual(a->KeyValue, b->KeyValue)) << what << " entry " << i;
        EXPECT_TRUE(valuesEqual(a->ChildrenValue, b->ChildrenValue)) << what << " entry " << i;
        ASSERT_TRUE(a->Node && b->Node) << what << " entry " << i;
        EXPECT_EQ(a->Node->Text(), b->Node->Text()) << what << " entry " << i;
        EXPECT_EQ(a->Node->Level(), b->Node->Level()) << what << " entry " << i;
      }
      again.Close();
    }
  }
}

// A row deleted through the tree's cursor takes only its own node away (a
// row with rows under it rebuilds the tree): the tree then equals a tree
// built from scratch over the same file, and the cursor's new row is selected.
TEST_F(TreeControl, ADeletedRowGivesWhatAFullBuildGives) {
  struct Case {
    const char* what;
    double ng;
    bool rebuilds;
  };
  const Case cases[] = {
      {"bookmark in a closed folder, its only row", 3, false},
      {"bookmark in an open folder, its only row", 5, false},
      {"row under a missing folder", 6, false},
      {"folder with a folder under it", 2, true},
      {"folder with a bookmark under it", 1, true},
  };
  for (const bool sorted : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (sorted ? ", sorted" : ", load order");
      tb.Close();
      tree.SetSortType(sorted ? forms::TSortType::stText : forms::TSortType::stNone);
      open(exampleRows());
      nodeNamed(tree, "TOOLS")->Expand(false);
      nodeNamed(tree, "Sub")->Expand(false);
      ASSERT_TRUE(tb.Locate("NG", TVariant(c.ng), 0)) << what;
      TTreeNode* const tools = nodeNamed(tree, "TOOLS");
      entriesMade = 0;
      tb.Delete();
      if (!c.rebuilds) {
        EXPECT_EQ(0, entriesMade) << what;                   // no reload
        EXPECT_EQ(tools, nodeNamed(tree, "TOOLS")) << what;  // nodes kept
      }
      ASSERT_NE(nullptr, tree.Selected()) << what;
      EXPECT_EQ(current(), tree.Selected()->Text()) << what;

      forms::TForm freshForm(options());
      TrDBTreeView fresh(freshForm, forms::Bounds(0, 0, 200, 300));
      configure(fresh);
      fresh.SetSortType(tree.SortType());
      BookmarkCursor again(dir.file("Data.dbf"));
      TDataSource againSrc;
      againSrc.SetDataSet(&again);
      fresh.SetDataSource(&againSrc);
      again.Open();
      EXPECT_EQ(shape(fresh), shape(tree)) << what;
      ASSERT_EQ(fresh.DataList().Count(), tree.DataList().Count()) << what;
      for (int i = 0; i < tree.DataList().Count(); ++i) {
        const PTreeDataEntry a = tree.DataList().Item(i), b = fresh.DataList().Item(i);
        EXPECT_TRUE(valuesEqual(a->KeyValue, b->KeyValue)) << what << " entry " << i;
        ASSERT_TRUE(a->Node && b->Node) << what << " entry " << i;
        EXPECT_EQ(a->Node->Text(), b->Node->Text()) << what << " entry " << i;
        EXPECT_EQ(a->Node->Level(), b->Node->Level()) << what << " entry " << i;
        EXPECT_EQ(a->Node->HasChildren(), b->Node->HasChildren()) << what << " entry " << i;
      }
      again.Close();
    }
  }
}

TEST_F(TreeControl, DisabledLooksUseTheSystemColours) {
  open(exampleRows());
  tree.SetHideSelection(false);
  tb.Locate("NG", TVariant(2), 0);
  TTreeNode* selected = tree.Selected();
  ASSERT_EQ("TOOLS", selected->Text());
  TTreeNode* plain = nodeNamed(tree, "NEWS");

  // The colours of the pixels of an item's row, as drawn on the screen.
  auto colours = [&](TTreeNode* node) {
    tree.Repaint();
    ft::pumpFor(50);
    const forms::TRect r = node->DisplayRect(true);
    HDC dc = GetDC(tree.Handle());
    std::vector<COLORREF> seen;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) seen.push_back(GetPixel(dc, x, y));
    ReleaseDC(tree.Handle(), dc);
    return seen;
  };
  auto has = [](const std::vector<COLORREF>& v, COLORREF c) {
    return std::find(v.begin(), v.end(), c) != v.end();
  };
  auto mostSeen = [](const std::vector<COLORREF>& v) {
    std::map<COLORREF, int> n;
    for (COLORREF c : v) ++n[c];
    return std::max_element(n.begin(), n.end(),
                            [](auto& a, auto& b) { return a.second < b.second; })
        ->first;
  };
  const COLORREF gray = GetSysColor(COLOR_GRAYTEXT), inactive = GetSysColor(COLOR_INACTIVEBORDER);
  const COLORREF window = GetSysColor(COLOR_WINDOW), text = GetSysColor(COLOR_WINDOWTEXT);

  // A pale yellow control colour, so that the selected item's inactive-border
  // background (white in Wine's scheme, as the window colour) stands out.
  const forms::TColor paleYellow = 0xC0FFFF;
  tree.SetColor(paleYellow);
  tree.SetDisableStyle(tdsGrayText);
  tree.SetEnabled(false);
  const auto sel = colours(selected), other = colours(plain);
  EXPECT_TRUE(has(sel, gray));
  EXPECT_EQ(inactive, mostSeen(sel));
  EXPECT_TRUE(has(other, gray));
  EXPECT_EQ(forms::colorToRgb(paleYellow), mostSeen(other));
  EXPECT_FALSE(has(other, text));
  screenshot("tree_gray_text_disabled");
  tree.SetEnabled(true);
  EXPECT_TRUE(has(colours(plain), text));
  tree.SetColor(forms::clWindow);

  tree.SetDisableStyle(tdsExplorer);
  tree.SetEnabled(false);
  EXPECT_EQ(inactive, static_cast<COLORREF>(SendMessageA(tree.Handle(), TVM_GETBKCOLOR, 0, 0)));
  tree.SetEnabled(true);
  EXPECT_EQ(window, static_cast<COLORREF>(SendMessageA(tree.Handle(), TVM_GETBKCOLOR, 0, 0)));
}

TEST_F(TreeControl, APanelLikeTreeWithThreeLevels) {
  std::vector<TreeRow> rows = exampleRows();
  rows.push_back({7, "Reference", 2, ""});
  rows.push_back({8, "Manual", 7, "http://m/"});
  rows.push_back({11, "Archive", {}, ""});
  open(rows);
  tree.RightClickSelect = true;
  tree.SetSortType(forms::TSortType::stText);
  for (TTreeNode* n : tree.AllNodes()) n->Expand(false);
  tb.Locate("NG", TVariant(5), 0);
  EXPECT_EQ((std::vector<std::string>{"Archive", "Lost", "NEWS", "-Example page", "TOOLS",
                                      "-Reference", "--Manual", "-Sub", "--Page B"}),
            shape(tree));
  EXPECT_EQ("Page B", tree.Selected()->Text());
  focus();
  screenshot("tree_panel_three_levels");
}

TEST_F(TreeControl, SelectingByKeyAndItsTextForm) {
  open(exampleRows());
  tree.AutoSelectItem = true;
  tree.SelectByKey(TVariant(4));
  EXPECT_EQ("Sub", tree.Selected()->Text());
  EXPECT_EQ("Sub", current());  // the selection moved the cursor
  EXPECT_TRUE(valuesEqual(TVariant(4), tree.CurrentKey()));
  tree.SelectByKeyText(" 42 ");  // a text key matches no numeric NG
  EXPECT_EQ(nullptr, tree.Selected());
  EXPECT_EQ(TVariant("42"), tree.CurrentKey());
  tree.SelectByKey(TVariant(6));
  EXPECT_EQ("Lost", tree.Selected()->Text());
}

TEST_F(TreeControl, ParentNodesAreNotSelectableWhenAsked) {
  open(exampleRows());
  focus();
  ASSERT_EQ("NEWS", tree.Selected()->Text());
  tree.SetNotSelectParent(true);
  EXPECT_EQ("Example page", tree.Selected()->Text());
  EXPECT_EQ("Example page", current());
  EXPECT_TRUE(nodeNamed(tree, "TOOLS")->Cut());
  EXPECT_FALSE(nodeNamed(tree, "Lost")->Cut());

  ft::pressKey(VK_DOWN);  // onto TOOLS: its deepest first descendant instead
  ASSERT_TRUE(ft::pumpUntil([&] { return current() == "Page B"; }));
  EXPECT_EQ("Page B", tree.Selected()->Text());
  ft::pressKey(VK_UP);  // onto Sub, moving up: the previous sibling has none, so down again
  ft::pumpFor(100);
  EXPECT_EQ("Page B", tree.Selected()->Text());
  tree.SetSelected(nodeNamed(tree, "Lost"));
  nodeNamed(tree, "TOOLS")->Collapse(true);
  ft::pressKey(VK_UP);  // onto TOOLS from below: the deepest last descendant of NEWS
  ASSERT_TRUE(ft::pumpUntil([&] { return current() == "Example page"; }));
}

TEST_F(TreeControl, TheCheckListHoldsTheKeysOfCheckedRows) {
  tree.MultiSelect.Enabled = true;
  open(exampleRows());
  focus();
  std::vector<std::string> log;
  tree.OnCheckListChanging = [&](TrCustomDBTreeView&, const TVariant& key, TrCheckListAction a,
                                 bool& allow) {
    allow = key.AsString() != "6";  // Lost may not be checked
    log.push_back((a == claAdd ? "+" : "-") + key.AsString() + (allow ? "" : "?"));
  };
  tree.OnCheckListChange = [&](TrCustomDBTreeView&, const TVariant& key, TrCheckListAction a) {
    log.push_back((a == claAdd ? "added " : "removed ") + key.AsString());
  };
  // Ctrl+Space on the selected node.
  INPUT keys[4] = {};
  for (INPUT& k : keys) k.type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_CONTROL;
  keys[1].ki.wVk = VK_SPACE;
  keys[2].ki.wVk = VK_SPACE;
  keys[2].ki.dwFlags = KEYEVENTF_KEYUP;
  keys[3].ki.wVk = VK_CONTROL;
  keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(4, keys, sizeof(INPUT));
  ASSERT_TRUE(ft::pumpUntil([&] { return tree.CheckList().Count() == 1; }));
  EXPECT_EQ((std::vector<std::string>{"+1", "added 1"}), log);

  // A click on a node's check box.
  TTreeNode* lost = nodeNamed(tree, "Lost");
  TTreeNode* sub = nodeNamed(tree, "Sub");
  tree.ToggleCheck(lost);  // refused
  nodeNamed(tree, "TOOLS")->Expand(true);
  const forms::TRect r = sub->DisplayRect(false);
  const forms::TRect label = sub->DisplayRect(true);
  int x = label.Left - 1;
  while (x > 0 &&
         !tree.GetHitTestInfoAt(x, (r.Top + r.Bottom) / 2).Has(forms::THitTest::htOnStateIcon))
    --x;
  const forms::TPoint p = tree.ClientToScreen(forms::TPoint{x - 2, (r.Top + r.Bottom) / 2});
  ft::clickAt(p.X, p.Y);
  ASSERT_TRUE(ft::pumpUntil([&] { return tree.CheckList().Count() == 2; }));
  EXPECT_EQ("NEWS", tree.Selected()->Text());  // the focused tree kept its selection
  EXPECT_TRUE(tree.CheckList().Contains(TVariant(4)));
  EXPECT_FALSE(tree.CheckList().Contains(TVariant(6)));
  EXPECT_EQ(2, sub->StateIndex());                       // checked
  EXPECT_EQ(3, nodeNamed(tree, "TOOLS")->StateIndex());  // a checked child
  EXPECT_EQ(1, lost->StateIndex());                      // unchecked

  // With tpoSelectChild a parent passes the toggle to its children.
  tree.MultiSelect.ParentOptions = tpoSelectChild;
  tree.ToggleCheck(nodeNamed(tree, "NEWS"));
  EXPECT_TRUE(tree.CheckList().Contains(TVariant(3)));
  EXPECT_TRUE(tree.CheckList().Contains(TVariant(1)));

  // Marks survive a rebuild.
  tb.Refresh();
  tb.Last();
  tb.Delete();
  EXPECT_EQ(2, nodeNamed(tree, "Sub")->StateIndex());
}

TEST_F(TreeControl, APopupTreePicksARowWithoutMovingTheCursor) {
  open(exampleRows());
  tb.Locate("NG", TVariant(2), 0);
  TrPopupTree popup;
  configure(popup.Tree());
  popup.SetCaption("Folder");
  popup.Tree().SetDataSource(&src);
  popup.Popup(400, 100);
  EXPECT_TRUE(IsWindowVisible(popup.Form().Handle()));
  EXPECT_EQ(TrPopupTree::kDefaultWidth, popup.Form().Width());
  char cls[64] = {};
  GetClassNameA(popup.Form().Handle(), cls, sizeof cls);
  EXPECT_STREQ("TrPopupTree", cls);
  EXPECT_EQ(6, popup.Tree().Count());
  EXPECT_EQ(0, GetWindowLongPtrA(popup.Tree().Handle(), GWL_STYLE) & WS_TABSTOP);
  EXPECT_EQ(0, GetWindowLongPtrA(popup.Tree().Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);

  popup.Tree().SetSelected(nodeNamed(popup.Tree(), "Page B"));
  EXPECT_EQ("TOOLS", current());  // the pick leaves the cursor where it was
  EXPECT_EQ("TOOLS", tree.Selected()->Text());
  tb.Locate("NG", TVariant(1), 0);  // nor does the lookup follow the cursor
  EXPECT_EQ("Page B", popup.Tree().Selected()->Text());

  const int itemHeight =
      static_cast<int>(SendMessageA(popup.Tree().Handle(), TVM_GETITEMHEIGHT, 0, 0));
  for (int rows : {0, 3, 99}) {
    popup.SetRows(rows);
    const int expected = std::clamp(rows, 1, 50);
    EXPECT_EQ(expected, popup.Tree().RowCount());
    EXPECT_EQ(expected * itemHeight, popup.Tree().ClientHeight());
  }
  popup.CloseUp();
  EXPECT_FALSE(IsWindowVisible(popup.Form().Handle()));
}

TEST(TreeMessages, TheCyrillicFieldMessageShowsUnchangedInAMessageBox) {
  ft::app();
  forms::TForm form(forms::TFormOptions{});
  TrDBTreeView tree(form, forms::Bounds(0, 0, 100, 100));
  tree.SetChildrenField("NP");
  tree.SetParentField("NG");
  std::string message;
  try {
    tree.SetParentField("np");
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_EQ("NG", tree.ParentField());
  EXPECT_EQ(
      "ChildrenField \xD0\xB8 ParentField \xD0\xB4\xD0\xBE\xD0\xBB\xD0\xB6\xD0\xBD\xD1\x8B "
      "\xD0\xB1\xD1\x8B\xD1\x82\xD1\x8C \xD1\x80\xD0\xB0\xD0\xB7\xD0\xBD\xD1\x8B\xD0\xBC\xD0\xB8.",
      message);

  // Read the text back from the box on the screen, as UTF-16.
  std::wstring shown;
  std::thread reader([&] {
    for (int i = 0; i < 300 && shown.empty(); ++i) {
      Sleep(10);
      HWND box = FindWindowW(L"#32770", L"Tavelin");
      if (!box) continue;
      wchar_t buf[256] = {};
      GetWindowTextW(GetDlgItem(box, 0xFFFF), buf, 256);
      shown = buf;
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  });
  forms::showMessage(nullptr, message, "Tavelin");
  reader.join();
  EXPECT_EQ(std::wstring(L"ChildrenField \u0438 ParentField \u0434\u043E\u043B\u0436\u043D\u044B "
                         L"\u0431\u044B\u0442\u044C \u0440\u0430\u0437\u043D\u044B\u043C\u0438."),
            shown);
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
    writeTreeTable(dir.file("Data.dbf"), exampleRows());
    for (BookmarkCursor* c : {&tb, &tb1}) c->SetTableName(dir.file("Data.dbf"));
    tb1.SetFilter("URL=''");
    tb1.SetFiltered(true);
    src1.SetDataSet(&tb1);
    folders.SetDataSource(&src1);
    tb1.Open();
    src.SetDataSet(&tb);
    tree.SetDataSource(&src);
    tb.Open();
    panelHeard.SetDataSource(&src);
    folderHeard.SetDataSource(&src1);
  }
  // Runs a step; tells what each tree did.
  std::string step(const std::function<void()>& f) {
    entriesMade = folderEntries = 0;
    panelHeard.Take();
    folderHeard.Take();
    f();
    heard = panelHeard.Take() + " | " + folderHeard.Take();
    auto what = [](const TrCustomDBTreeView& t, int texts) {
      std::string s = texts > 0 ? "reload " : "";
      return s + (t.Selected() ? t.Selected()->Text() : std::string("-"));
    };
    return what(tree, entriesMade) + " | " + what(folders, folderEntries);
  }

  forms::TForm folderForm_;
  TrDBTreeView folders;
  int folderEntries = 0;
  // The notifications each cursor's links received in the last step.
  RecordingLink panelHeard, folderHeard;
  std::string heard;
};

TEST_F(TreeSequences, EachNotificationReloadsReselectsOrDoesNothing) {
  startUp();
  EXPECT_EQ((std::vector<std::string>{"NEWS", "TOOLS", "-Sub"}), shape(folders));
  struct Step {
    const char* what;
    std::function<void()> action;
    const char* heard;  // panel cursor | folder cursor
    const char* did;    // panel tree | folder tree: "reload" and the selected node
  };
  const Step steps[] = {
      // Adding a folder: the panel's cursor is closed, the row goes in
      // through the folder cursor (a temporary node follows it), the panel's
      // cursor opens again. After the post the cursor layer keeps the row
      // that was current when the insert began.
      {"panel closed, folder picked",
       [&] {
         tb.Close();
         tb1.Locate("NG", TVariant(2), 0);
       },
       "inactive | rows", "- | TOOLS"},
      {"folder insert", [&] { tb1.Insert(); }, " | state:insert rows", "- | "},
      {"folder fields",
       [&] {
         tb1.NG->SetAsFloat(7);
         tb1.NAME->SetAsString("New folder");
         tb1.NP->SetAsFloat(2);
       },
       " | field:NG field:NAME field:NP", "- | New folder"},
      {"folder post", [&] { tb1.Post(); }, " | beforepost state:browse rows", "- | reload TOOLS"},
      {"panel reopened", [&] { tb.Open(); }, "active | ", "reload NEWS | TOOLS"},
      // Saving a bookmark through the folder cursor, then refreshing the panel's cursor.
      {"bookmark saved",
       [&] {
         tb1.Insert();
         tb1.NG->SetAsFloat(8);
         tb1.NAME->SetAsString("Saved page");
         tb1.NP->SetAsFloat(7);
         tb1.URL->SetAsString("http://saved/");
         tb1.Post();
       },
       " | state:insert rows field:NG field:NAME field:NP field:URL beforepost state:browse rows",
       "NEWS | reload TOOLS"},
      {"panel refreshed", [&] { tb.Refresh(); }, "rows | ", "reload NEWS | TOOLS"},
      // Editing NAME shows the text at once; the post reads that row again.
      {"locate", [&] { tb.Locate("NG", TVariant(3), 0); }, "rows | ", "Example page | TOOLS"},
      {"edit NAME",
       [&] {
         tb.Edit();
         tb.NAME->SetAsString("Renamed page");
       },
       "state:edit field:* field:NAME | ", "Renamed page | TOOLS"},
      {"post", [&] { tb.Post(); }, "beforepost state:browse updated@0 | ",
       "reload Renamed page | TOOLS"},
      // A locate only re-selects; a delete takes its row's node away (no
      // rebuild), and the refresh after it finds the same rows.
      {"locate again", [&] { tb.Locate("NG", TVariant(5), 0); }, "rows | ", "Page B | TOOLS"},
      {"delete", [&] { tb.Delete(); }, "deleted@0 | ", "Lost | TOOLS"},
      {"refresh", [&] { tb.Refresh(); }, "rows | ", "Lost | TOOLS"},
      // A filter on and off changes the row count: rebuild both times.
      {"filter on",
       [&] {
         tb.SetFilter("URL=''");
         tb.SetFiltered(true);
       },
       "rows | ", "reload New folder | TOOLS"},
      {"filter off", [&] { tb.SetFiltered(false); }, "rows | ", "reload New folder | TOOLS"},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(st.did, step(st.action)) << st.what;
    EXPECT_EQ(st.heard, heard) << st.what;
    if (tb.Active() && tree.Selected()) {
      EXPECT_EQ(current(), tree.Selected()->Text()) << st.what;  // cursor and node agree
    }
    if (std::string(st.what) == "post") {
      EXPECT_EQ(1, entriesMade);  // the renamed row alone, not every row
    }
    if (std::string(st.what) == "folder fields") {
      EXPECT_EQ((std::vector<std::string>{"NEWS", "TOOLS", "-New folder", "-Sub"}), shape(folders));
    }
  }
  EXPECT_EQ(8, tree.Count() + 1);  // one bookmark deleted
  EXPECT_EQ("Saved page", nodeNamed(tree, "New folder")->getFirstChild()->Text());
  EXPECT_FALSE(tree.Busy());
  EXPECT_FALSE(folders.Busy());
}

}  // namespace
}  // namespace tav::test
