// TrDBTreeView: a tree view that shows every row of a table as a node, hung
// under the row whose ParentField value equals its ChildrenField value, and
// keeps the table cursor on the selected node's row.
//
// Promises:
// - After a node is selected (click, right click with RightClickSelect, the
//   keyboard, or the focus arriving), the data source's cursor stands on the
//   node's row before OnChange and OnClick run.
// - The tree is rebuilt when the table opens, after a post or cancel of an
//   edit or insert, and whenever the number of rows changed; a rows-changed
//   notification with an unchanged row count only re-selects the current row.
//   Expanded nodes and the selection (by key) survive a rebuild.
// - Nodes are made as they are needed: the top level at a build, a node's
//   children when it is first opened or its children are asked for, and the
//   path to a row that is selected (a node whose children wait shows an
//   expand button). Count() and the node walks see every row's node.
// - One row read again by the cursor (RefreshRow) changes only what that row
//   gives: its node is made, moved or renamed (and nodes it adopts or leaves
//   are moved), in the place a full rebuild would give it; other nodes stay
//   as they are. The tree rebuilds instead when it does not hold every row.
// - While a row is edited or inserted the tree is Busy: it follows the
//   row's fields on its node (a new row gets a temporary node directly after
//   the selected one) and neither moves the cursor nor fires OnChange.
// - Labels are never edited in place; typed characters are swallowed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db_link.h"
#include "platform/forms/tree_view.h"
#include "platform/forms/win_handles.h"
#include "treeview/tree_model.h"

namespace tav {

class TrCustomDBTreeView;

enum TrTreeDisableStyle { tdsDefault, tdsExplorer, tdsGrayText };

// A node of the data-aware tree: the platform's node with the check states
// that the check list draws.
class TrDBTreeNode : public forms::TTreeNode {
 public:
  bool Checked = false;       // the row's key is in the check list
  bool ChildChecked = false;  // some descendant is checked

 private:
  friend class TrCustomDBTreeView;
  TrDBTreeNode(forms::TTreeView* owner, std::string text, int image, int selectedImage)
      : forms::TTreeNode(owner, std::move(text)) {
    PresetImages(image, selectedImage, 1);
  }
};

// The tree's link to its data source: forwards the row source's notifications
// to the tree while it has one, and gives the tree the row window.
class TrTreeViewDataLink : public TDataLink {
 public:
  explicit TrTreeViewDataLink(TrCustomDBTreeView* tree) : tree_(tree) {}
  // The tree is going away: nothing is forwarded any more.
  void DetachTree() { tree_ = nullptr; }

 protected:
  void SourceActiveChanged() override;
  void RowsChanged() override;
  void CursorMoved(int distance) override;
  void RowRefreshed(TRowChange change, int position) override;
  void FieldsChanged() override;
  void RowFieldChanged(TField* field) override;
  void EditStateChanged() override;
  void BeforePostRow() override {}

 private:
  TrCustomDBTreeView* tree_;
};

// --- the check list (MultiSelect) ---

enum TrTreeParentOption { tpoSelectNode, tpoSelectChild };
enum TrCheckListAction { claAdd, claRemove };

struct TrTreeCheckIndexes {
  int UnCheckIndex = -1;
  int CheckIndex = -1;
  int CheckChildIndex = -1;
  int InactiveUnCheckIndex = -1;
  int InactiveCheckChildIndex = -1;
};

struct TrTreeMultiSelect {
  bool Enabled = false;
  TrTreeParentOption ParentOptions = tpoSelectNode;
  TrTreeCheckIndexes CheckIndexes;
};

// The KeyValues of the checked rows, in the order they were checked.
class TrTreeCheckList {
 public:
  int Count() const { return static_cast<int>(keys_.size()); }
  const std::vector<TVariant>& Keys() const { return keys_; }
  bool Contains(const TVariant& key) const;
  void Clear() { keys_.clear(); }

 private:
  friend class TrCustomDBTreeView;
  void add(const TVariant& key) { keys_.push_back(key); }
  void remove(const TVariant& key);
  std::vector<TVariant> keys_;
};

class TrCustomDBTreeView : public forms::TTreeView {
 public:
  TrCustomDBTreeView(forms::TWinControl& parent, forms::TRect bounds);
  ~TrCustomDBTreeView() override;

  // --- settings ---
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  const std::string& KeyField() const { return model_.KeyField(); }
  void SetKeyField(const std::string& name);
  const std::string& ChildrenField() const { return model_.ChildrenField(); }
  // Fails with STreeFieldsSame when it equals ParentField (the old value stays).
  void SetChildrenField(const std::string& name);
  const std::string& ParentField() const { return model_.ParentField(); }
  void SetParentField(const std::string& name);
  const std::string& DisplayFields() const { return model_.DisplayFields(); }
  void SetDisplayFields(const std::string& names);
  TrTreeBuildMode BuildMode() const { return model_.Data.BuildMode; }
  void SetBuildMode(TrTreeBuildMode mode) { model_.Data.BuildMode = mode; }
  int ChildIndex() const { return model_.ChildIndex; }
  int ChildSelected() const { return model_.ChildSelected; }
  int ParentIndex() const { return model_.ParentIndex; }
  int ParentSelected() const { return model_.ParentSelected; }
  void SetChildIndex(int i);
  void SetChildSelected(int i);
  void SetParentIndex(int i);
  void SetParentSelected(int i);
  TrTreeDisableStyle DisableStyle() const { return disableStyle_; }
  void SetDisableStyle(TrTreeDisableStyle style);
  bool NotSelectParent() const { return notSelectParent_; }
  void SetNotSelectParent(bool on);
  bool AutoSelectItem = false;
  // Nodes open by themselves; expanded nodes are then not remembered over a reload.
  bool AutoExpand = false;
  TrTreeMultiSelect MultiSelect;
  unsigned CheckKey = 16416;  // Ctrl+Space as a shortcut value
  unsigned CheckShift = 1;    // Shift (1), Alt (2), Ctrl (4)

  // --- events ---
  std::function<void(TrCustomDBTreeView&, TDataSet&, std::string& text)> OnGetText;
  std::function<void(TrCustomDBTreeView&, TDataSet&, TTreeDataList&, PTreeDataEntry)>
      OnGetImageIndexes;
  std::function<void(TrCustomDBTreeView&, forms::TTreeNode*)> OnKeyChanged;
  std::function<void(TrCustomDBTreeView&, const TVariant& item, TrCheckListAction, bool& allow)>
      OnCheckListChanging;
  std::function<void(TrCustomDBTreeView&, const TVariant& item, TrCheckListAction)>
      OnCheckListChange;

  // --- state ---
  bool Busy() const { return busy_; }
  bool Bound() const { return model_.Bound(); }
  const TVariant& CurrentKey() const { return currentKey_; }
  const std::string& CurrentKeyText() const { return currentKeyText_; }
  forms::TTreeNode* EditNode() const { return editNode_; }
  TTreeDataList& DataList() { return model_.Data; }
  const TTreeDataList& DataList() const { return model_.Data; }
  TrTreeCheckList& CheckList() { return checkList_; }

  // --- operations ---
  void BindFields(bool checking);
  void LoadRows();
  void FillNodes();
  void ClearTree();
  int FindKey(const TVariant& key) const { return model_.Data.FindKey(key); }
  int EntryIndexOfNode(const forms::TTreeNode* node) const;
  void ApplyImageIndexes();
  // Selects the node of the cursor's row, then moves the cursor to the
  // selected node's row.
  void SelectCurrentRow();
  // Moves the table cursor to the node's row and updates the current key.
  void SyncCursor(forms::TTreeNode* node);
  // Selects the node of the first row whose key equals `key` (none: nothing).
  void SelectByKey(const TVariant& key);
  void SelectByKeyText(const std::string& text);
  // Checks or unchecks the node's row (with ParentOptions for a parent).
  void ToggleCheck(forms::TTreeNode* node);

  void SetEnabled(bool v) override;

 protected:
  // The lookup list of a popup tree neither moves the cursor on selection
  // nor re-selects the cursor's row.
  void SetLookupList(bool on);

  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  bool HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  std::unique_ptr<forms::TTreeNode> CreateNode(const std::string& text) override;
  void FillDeferredChildren(forms::TTreeNode* node) override;
  int DeferredNodeCount(const forms::TTreeNode* node) const override;
  bool WantsItemColors() const override;
  void ItemColors(forms::TTreeNode* node, const forms::TCustomDrawState& state,
                  forms::TItemDrawColors& colors) override;

 private:
  friend class TrTreeViewDataLink;
  class BusyScope;

  // Notifications of the link.
  void SourceActiveChanged();
  void RowsChanged();
  void CursorMoved();
  void RowRefreshed(TRowChange change, int position);
  // The row at `position` was deleted through the cursor: its entry and node
  // go alone when the tree holds every row at rest and nothing hangs under
  // the row; otherwise the rows are read again.
  void rowDeleted(int position);
  void FieldsChanged();
  void RowFieldChanged(TField* field);
  void EditStateChanged();

  void rebind();
  // RowRefreshed's node work: false when the nodes are to be built again.
  bool placeChangedNodes(PTreeDataEntry changed, const std::vector<PTreeDataEntry>& parentsBefore);
  // The same when only the changed row's line moved or changed (lineAdded:
  // the row is new, so the shape is made again).
  bool placeOneNode(PTreeDataEntry changed, bool lineAdded);
  bool placeNode(PTreeDataEntry e, PTreeDataEntry parent, PTreeDataEntry before,
                 const std::string& text, bool changed, std::vector<PTreeDataEntry>& touched);
  void finishPlacing(const std::vector<PTreeDataEntry>& touched, PTreeDataEntry selected);
  void applyNodeImages(forms::TTreeNode* node);
  // Keeps in expandedKeys_ the keys of the expanded nodes that have children.
  void rememberExpanded();
  void selectionChanged(forms::TTreeNode* node);
  void keyChanged(const TVariant& value, const std::string& text);
  void childrenValueChanged(forms::TTreeNode* node, const TVariant& value);
  void parentValueChanged(forms::TTreeNode* node, const TVariant& value);
  void keyValueChanged(forms::TTreeNode* node, const TVariant& value);
  void setNodeText(forms::TTreeNode* node, const std::string& text);
  // The node of the entry at `position`, made (with the path to it) if need be.
  forms::TTreeNode* nodeAt(int position);
  void makeNode(int entry, forms::TTreeNode* parent);
  PTreeDataEntry entryOf(const forms::TTreeNode* node) const;
  void makeVisibleKeepingScroll(forms::TTreeNode* node);
  void applyDisableColor();
  void clearNodes();
  forms::TTreeNode* notSelectParentTarget(forms::TTreeNode* node, bool upwards) const;
  void setChecked(forms::TTreeNode* node, bool checked);
  void refreshCheckImages();
  void makeStateImages();

  // Images of the next node made (FillNodes sets them per line).
  int newImage_ = -1, newSelectedImage_ = -1;

  TrTreeModel model_;
  TTreeShape shape_;  // where the nodes of the ordered lines stand
  TrTreeViewDataLink link_{this};
  TrTreeCheckList checkList_;
  TDataSet* table_ = nullptr;

  bool busy_ = false;
  bool inRowsChanged_ = false;
  bool destroying_ = false;
  bool clearingNodes_ = false;
  bool syncCursorOnChange_ = true;
  bool lookupList_ = false;
  TVariant currentKey_;
  std::string currentKeyText_;
  std::vector<TVariant> expandedKeys_;

  int rememberedPosition_ = -1;
  int rememberedRowCount_ = 0;
  TDataSetState rememberedState_ = dsInactive;
  forms::TTreeNode* editNode_ = nullptr;

  TrTreeDisableStyle disableStyle_ = tdsDefault;
  bool notSelectParent_ = false;
  struct ImageListTraits {
    static HIMAGELIST invalid() { return nullptr; }
    static void close(HIMAGELIST h) { ImageList_Destroy(h); }
  };
  forms::UniqueHandle<HIMAGELIST, ImageListTraits> stateImages_;
};

// The published control.
class TrDBTreeView : public TrCustomDBTreeView {
 public:
  using TrCustomDBTreeView::TrCustomDBTreeView;
};

}  // namespace tav
