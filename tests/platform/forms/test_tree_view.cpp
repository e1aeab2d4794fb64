// The tree-view control: nodes, sorting, moves, selection, hit test,
// right-click selection, inner border and per-item colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms_test_support.h"
#include "platform/forms/forms.h"
#include "platform/forms/tree_view.h"

namespace tav::forms {
namespace {

class TreeTest : public ::testing::Test {
 protected:
  TreeTest() : form_(options()), tree_(form_, Bounds(0, 0, 250, 300)) {}
  static TFormOptions options() {
    testing::app();
    TFormOptions o;
    o.Caption = "tree";
    o.BorderStyle = TFormBorderStyle::bsToolWindow;
    o.Left = 40;
    o.Top = 40;
    o.ClientWidth = 250;
    o.ClientHeight = 300;
    return o;
  }
  void showAndFocus() {
    form_.ShowForm();
    SetForegroundWindow(form_.Handle());
    tree_.SetFocus();
    tree_.Repaint();
    testing::pumpFor(50);
  }
  static std::vector<std::string> texts(const std::vector<TTreeNode*>& nodes) {
    std::vector<std::string> r;
    for (auto* n : nodes) r.push_back(std::string(n->Level(), '-') + n->Text());
    return r;
  }

  TForm form_;
  TTreeView tree_;
};

TEST_F(TreeTest, NodesKnowTheirLevelParentChildrenAndData) {
  int payload = 7;
  TTreeNode* news = tree_.AddChild(nullptr, "NEWS");
  TTreeNode* tools = tree_.Add(news, "TOOLS");
  TTreeNode* page = tree_.AddChild(news, "Example page");
  page->Data = &payload;
  TTreeNode* sub = tree_.AddChild(tools, "Sub");
  TTreeNode* b = tree_.AddChild(sub, "Page B");
  TTreeNode* first = tree_.AddChildFirst(sub, "Page A");
  EXPECT_EQ(2, b->Level());
  EXPECT_EQ(sub, b->Parent());
  EXPECT_EQ(nullptr, news->Parent());
  EXPECT_EQ(2, sub->Count());
  EXPECT_EQ(first, sub->Item(0));
  EXPECT_TRUE(tools->HasChildren());
  EXPECT_FALSE(page->HasChildren());
  EXPECT_EQ(&payload, tree_.GetFirstNode()->getFirstChild()->Data);
  EXPECT_EQ(6, tree_.Count());
  EXPECT_EQ(
      (std::vector<std::string>{"NEWS", "-Example page", "TOOLS", "-Sub", "--Page A", "--Page B"}),
      texts(tree_.AllNodes()));
  tools->Expand(false);
  EXPECT_TRUE(tools->Expanded());
  EXPECT_FALSE(sub->Expanded());
  sub->DeleteChildren();
  EXPECT_FALSE(sub->HasChildren());
  tree_.Clear();
  EXPECT_EQ(0, tree_.Count());
  EXPECT_EQ(nullptr, tree_.GetFirstNode());
}

TEST_F(TreeTest, SortsSiblingsByTextWhenAskedAndKeepsThemSorted) {
  tree_.AddChild(nullptr, "TOOLS");
  TTreeNode* news = tree_.AddChild(nullptr, "NEWS");
  tree_.AddChild(news, "zeta");
  tree_.AddChild(news, "Alpha");
  tree_.SetSortType(TSortType::stText);
  EXPECT_EQ((std::vector<std::string>{"NEWS", "-Alpha", "-zeta", "TOOLS"}),
            texts(tree_.AllNodes()));
  tree_.BeginUpdate();
  tree_.AddChild(nullptr, "ARCHIVE");
  tree_.AddChild(news, "beta");
  tree_.EndUpdate();
  EXPECT_EQ((std::vector<std::string>{"ARCHIVE", "NEWS", "-Alpha", "-beta", "-zeta", "TOOLS"}),
            texts(tree_.AllNodes()));
}

TEST_F(TreeTest, MoveKeepsTheNodeObjectItsSubtreeAndItsSelection) {
  TTreeNode* a = tree_.AddChild(nullptr, "A");
  TTreeNode* b = tree_.AddChild(nullptr, "B");
  TTreeNode* a1 = tree_.AddChild(a, "A1");
  tree_.AddChild(a1, "A1x");
  int deletions = 0;
  tree_.OnDeletion = [&](TTreeNode*) { ++deletions; };
  tree_.SetSelected(a1);
  ASSERT_TRUE(a1->MoveTo(b, TNodeAttachMode::naAddChildFirst));
  EXPECT_EQ(b, a1->Parent());
  EXPECT_EQ(tree_.Selected(), a1);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "-A1", "--A1x"}), texts(tree_.AllNodes()));
  ASSERT_TRUE(a1->MoveTo(nullptr, TNodeAttachMode::naAddFirst));
  EXPECT_EQ((std::vector<std::string>{"A1", "-A1x", "A", "B"}), texts(tree_.AllNodes()));
  ASSERT_TRUE(b->MoveTo(a, TNodeAttachMode::naInsert));
  EXPECT_EQ((std::vector<std::string>{"A1", "-A1x", "B", "A"}), texts(tree_.AllNodes()));
  // Never under its own subtree.
  EXPECT_FALSE(a1->MoveTo(a1->getFirstChild(), TNodeAttachMode::naAddChild));
  EXPECT_EQ(0, deletions);
  a1->Delete();
  EXPECT_EQ(2, deletions);
}

TEST_F(TreeTest, SelectionChangeEventAndRightClickSelect) {
  TTreeNode* a = tree_.AddChild(nullptr, "Alpha");
  TTreeNode* b = tree_.AddChild(nullptr, "Beta");
  std::vector<TTreeNode*> changes;
  tree_.OnChange = [&](TTreeNode* n) { changes.push_back(n); };
  tree_.SetSelected(a);
  ASSERT_EQ(1u, changes.size());
  EXPECT_EQ(a, changes[0]);
  bool allow = false;
  tree_.OnChanging = [&](TTreeNode*, bool& ok) { ok = allow; };
  tree_.SetSelected(b);
  EXPECT_EQ(a, tree_.Selected());
  tree_.OnChanging = nullptr;

  tree_.RightClickSelect = true;
  int contextMenus = 0;
  tree_.OnMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_CONTEXTMENU) ++contextMenus;
    return false;
  };
  showAndFocus();
  TRect r = b->DisplayRect(true);
  TPoint p = tree_.ClientToScreen(TPoint{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
  testing::clickAt(p.X, p.Y, true);
  EXPECT_TRUE(testing::pumpUntil([&] { return tree_.Selected() == b; }));
  EXPECT_EQ(b, changes.back());
}

TEST_F(TreeTest, HitTestTellsLabelButtonIndentRightAndNowhereApart) {
  tree_.SetIndent(19);
  EXPECT_EQ(19, tree_.Indent());
  TTreeNode* folder = tree_.AddChild(nullptr, "FOLDER");
  TTreeNode* page = tree_.AddChild(folder, "Page");
  folder->Expand(false);
  showAndFocus();
  TRect lf = folder->DisplayRect(true);
  TRect lp = page->DisplayRect(true);
  const int fy = (lf.Top + lf.Bottom) / 2, py = (lp.Top + lp.Bottom) / 2;

  THitTests label = tree_.GetHitTestInfoAt(lf.Left + 3, fy);
  EXPECT_TRUE(label.Has(THitTest::htOnLabel));
  EXPECT_TRUE(label.Has(THitTest::htOnItem));
  EXPECT_FALSE(label.Has(THitTest::htOnRight));

  THitTests button = tree_.GetHitTestInfoAt(lf.Left - 19 / 2 - 1, fy);
  EXPECT_TRUE(button.Has(THitTest::htOnButton));
  EXPECT_FALSE(button.Has(THitTest::htOnItem));

  THitTests indent = tree_.GetHitTestInfoAt(1, py);
  EXPECT_TRUE(indent.Has(THitTest::htOnIndent));
  EXPECT_FALSE(indent.Has(THitTest::htOnItem));

  THitTests right = tree_.GetHitTestInfoAt(lp.Right + 20, py);
  EXPECT_TRUE(right.Has(THitTest::htOnRight));
  EXPECT_FALSE(right.Has(THitTest::htOnItem));

  THitTests nowhere = tree_.GetHitTestInfoAt(20, lp.Bottom + 40);
  EXPECT_TRUE(nowhere.Has(THitTest::htNowhere));

  THitTests outside = tree_.GetHitTestInfoAt(-5, -5);
  EXPECT_TRUE(outside.Has(THitTest::htAbove));
  EXPECT_TRUE(outside.Has(THitTest::htToLeft));

  EXPECT_EQ(page, tree_.GetNodeAt(lp.Left + 2, py));
}

TEST_F(TreeTest, StyleSettingsAndInnerBorder) {
  tree_.SetReadOnly(true);
  tree_.SetHideSelection(false);
  const LONG_PTR st = GetWindowLongPtrA(tree_.Handle(), GWL_STYLE);
  EXPECT_FALSE(st & TVS_EDITLABELS);
  EXPECT_TRUE(st & TVS_SHOWSELALWAYS);
  int before = tree_.ClientWidth();
  tree_.SetBorderWidth(2);
  EXPECT_EQ(before - 4, tree_.ClientWidth());
  EXPECT_EQ(250, tree_.Width());
}

TEST_F(TreeTest, CustomDrawColoursEveryItem) {
  TTreeNode* a = tree_.AddChild(nullptr, "Disabled look");
  tree_.AddChild(nullptr, "Second");
  tree_.SetSelected(a);
  tree_.SetHideSelection(false);
  int calls = 0;
  tree_.OnCustomDrawItem = [&](TTreeNode* n, const TCustomDrawState& s, TItemDrawColors& c) {
    ASSERT_NE(nullptr, n);
    ++calls;
    c.Text = clGrayText;
    c.Background = s.Selected ? RGB(255, 0, 255) : RGB(0, 255, 0);
  };
  tree_.SetEnabled(false);
  showAndFocus();
  EXPECT_GE(calls, 2);
  TRect r = a->DisplayRect(true);
  TRect r2 = a->getNextSibling()->DisplayRect(true);
  WindowDc dc(tree_.Handle());
  EXPECT_EQ(static_cast<COLORREF>(RGB(255, 0, 255)), GetPixel(dc.get(), r.Right - 2, r.Top + 1));
  EXPECT_EQ(static_cast<COLORREF>(RGB(0, 255, 0)), GetPixel(dc.get(), r2.Right - 2, r2.Top + 1));
}

}  // namespace
}  // namespace tav::forms
