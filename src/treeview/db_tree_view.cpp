/*
 * Keeps a tree view control in step with a data set. A data link forwards each data-source event
 * to the tree, the model builds entries and ordered lines from the rows, and nodes are made lazily
 * from a TTreeShape: the top level at once, and a node's children only when it is opened or
 * reached through nodeAt. A one-row insert, change or delete is placed into the existing nodes
 * only when the tree holds every row and nothing is being edited; otherwise RowsChanged reloads
 * the rows and FillNodes rebuilds. The flags busy_, inRowsChanged_ and clearingNodes_ keep the
 * tree from reacting to selection and delete notifications that its own changes cause.
 * Multi-select keeps the checked keys in a check list and shows the marks through state images.
 */
#include "treeview/db_tree_view.h"

#include <algorithm>
#include <cassert>

#include "platform/db/db_types.h"
#include "platform/forms/menus.h"
#include "platform/os/scope_guard.h"
#include "treeview/tree_value.h"

namespace tav {

using forms::TNodeAttachMode;
using forms::TTreeNode;

// --- TrTreeViewDataLink ---

void TrTreeViewDataLink::SourceActiveChanged() {
  // A null tree_ drops the event; each forwarder below follows the same rule.
  if (tree_) tree_->SourceActiveChanged();
}
void TrTreeViewDataLink::RowsChanged() {
  if (tree_) tree_->RowsChanged();
}
void TrTreeViewDataLink::CursorMoved(int) {
  // The row offset is ignored; the tree reads the active record from the link itself.
  if (tree_) tree_->CursorMoved();
}
void TrTreeViewDataLink::RowRefreshed(TRowChange change, int position) {
  if (tree_) tree_->RowRefreshed(change, position);
}
void TrTreeViewDataLink::FieldsChanged() {
  if (tree_) tree_->FieldsChanged();
}
void TrTreeViewDataLink::RowFieldChanged(TField* field) {
  if (tree_) tree_->RowFieldChanged(field);
}
void TrTreeViewDataLink::EditStateChanged() {
  if (tree_) tree_->EditStateChanged();
}

// --- TrTreeCheckList ---

bool TrTreeCheckList::Contains(const TVariant& key) const {
  // Keys are compared with valuesEqual, one by one.
  return std::any_of(keys_.begin(), keys_.end(),
                     [&](const TVariant& k) { return valuesEqual(k, key); });
}

void TrTreeCheckList::remove(const TVariant& key) {
  // Every equal key is removed, so a key that was added twice goes in one call.
  std::erase_if(keys_, [&](const TVariant& k) { return valuesEqual(k, key); });
}

// --- TrCustomDBTreeView ---

// Sets Busy for its lifetime and restores the previous value, also on failure.
class TrCustomDBTreeView::BusyScope {
 public:
  // The previous value is saved so that nested scopes restore correctly.
  explicit BusyScope(TrCustomDBTreeView& tree) : tree_(tree), saved_(tree.busy_) {
    tree.busy_ = true;
  }
  ~BusyScope() { tree_.busy_ = saved_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  TrCustomDBTreeView& tree_;
  bool saved_;
};

namespace {

// A null table counts as not editing.
bool isEditing(const TDataSet* table) {
  return table && (table->State() == dsEdit || table->State() == dsInsert);
}

// Follows first children down to a leaf. nodeAt calls getFirstChild only to make a node's deferred
// children, so this walk may make them too.
TTreeNode* deepestFirst(TTreeNode* node) {
  while (node && node->HasChildren()) node = node->getFirstChild();
  return node;
}

TTreeNode* deepestLast(TTreeNode* node) {
  while (node && node->HasChildren()) node = node->GetLastChild();
  return node;
}

// The high bit of GetKeyState is set while the key is held down.
bool keyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

}  // namespace

TrCustomDBTreeView::TrCustomDBTreeView(forms::TWinControl& parent, forms::TRect bounds)
    : forms::TTreeView(parent, bounds) {
  SetReadOnly(true);
  // The model's callbacks reach the tree's own handlers, with the tree as sender, only when those
  // handlers are set.
  model_.OnGetText = [this](TDataSet& ds, std::string& text) {
    if (OnGetText) OnGetText(*this, ds, text);
  };
  model_.OnGetImageIndexes = [this](TDataSet& ds, TTreeDataList& list, PTreeDataEntry e) {
    if (OnGetImageIndexes) OnGetImageIndexes(*this, ds, list, e);
  };
}

// destroying_ is set first so that selection notifications raised during teardown are ignored. The
// link is detached before its source is dropped. The caret and the state image list are cleared
// while the window still exists.
TrCustomDBTreeView::~TrCustomDBTreeView() {
  destroying_ = true;
  link_.DetachTree();
  link_.SetDataSource(nullptr);
  if (Handle()) {
    SendMessageA(Handle(), TVM_SELECTITEM, TVGN_CARET, 0);
    SendMessageA(Handle(), TVM_SETIMAGELIST, TVSIL_STATE, 0);
  }
  clearNodes();
}

std::unique_ptr<TTreeNode> TrCustomDBTreeView::CreateNode(const std::string& text) {
  // New nodes take their images from newImage_ and newSelectedImage_, which makeNode sets just
  // before AddChild and resets afterwards.
  return std::unique_ptr<TTreeNode>(new TrDBTreeNode(this, text, newImage_, newSelectedImage_));
}

// --- settings ---

void TrCustomDBTreeView::SetDataSource(TDataSource* source) {
  if (source == link_.DataSource()) return;
  // The tree is emptied before the link moves to the new source.
  ClearTree();
  link_.SetDataSource(source);
}

void TrCustomDBTreeView::rebind() {
  BindFields(true);
  if (!model_.Bound()) return;
  const int current = model_.Data.CurrentIndex;
  // After binding, the link's active record returns to the row the model last recorded as current.
  if (current != -1 && current != link_.ActiveRecord()) link_.SetActiveRecord(current);
}

void TrCustomDBTreeView::SetKeyField(const std::string& name) {
  // Each setter rebinds only when the model reports a change.
  if (model_.SetKeyField(name)) rebind();
}
void TrCustomDBTreeView::SetChildrenField(const std::string& name) {
  if (model_.SetChildrenField(name)) rebind();
}
void TrCustomDBTreeView::SetParentField(const std::string& name) {
  if (model_.SetParentField(name)) rebind();
}
void TrCustomDBTreeView::SetDisplayFields(const std::string& names) {
  if (model_.SetDisplayFields(names)) rebind();
}

namespace {
// Each entry's parent as the lines place it now, stored at the index the
// entry has once a one-row change is made (indexAfter gives it; < 0: the
// entry goes).
template <typename IndexAfter>
std::vector<PTreeDataEntry> parentsByIndexAfter(const TTreeDataList& data, int countAfter,
                                                IndexAfter indexAfter) {
  // Sized to the count after the change; slots that no entry maps to stay null. For example,
  // deleting row 2 of 5 maps 0 and 1 to themselves, drops 2, and maps 3 and 4 to 2 and 3.
  std::vector<PTreeDataEntry> parents(static_cast<size_t>(countAfter));
  const std::vector<TTreeDataList::TPlace> places = data.Places();
  for (int i = 0; i < data.Count(); ++i) {
    const int after = indexAfter(i);
    if (after >= 0)
      parents[static_cast<size_t>(after)] = data.Item(places[static_cast<size_t>(i)].Parent);
  }
  return parents;
}

bool storeIndex(int& slot, int value) {
  // Every negative value is stored as -1, so storing -5 and then -3 reports a change only the
  // first time.
  value = std::max(value, -1);
  if (slot == value) return false;
  slot = value;
  return true;
}
}  // namespace

void TrCustomDBTreeView::SetChildIndex(int i) {
  // Images are reapplied only when the index actually changed; the three setters below follow the
  // same rule.
  if (storeIndex(model_.ChildIndex, i)) ApplyImageIndexes();
}
void TrCustomDBTreeView::SetChildSelected(int i) {
  if (storeIndex(model_.ChildSelected, i)) ApplyImageIndexes();
}
void TrCustomDBTreeView::SetParentIndex(int i) {
  if (storeIndex(model_.ParentIndex, i)) ApplyImageIndexes();
}
void TrCustomDBTreeView::SetParentSelected(int i) {
  if (storeIndex(model_.ParentSelected, i)) ApplyImageIndexes();
}

// --- building ---

void TrCustomDBTreeView::BindFields(bool checking) { model_.BindFields(table_, checking); }

void TrCustomDBTreeView::LoadRows() {
  if (!model_.Bound()) return;
  // Busy during the load, so cursor movement caused by reading rows is ignored. Expanded keys are
  // captured before the entries are replaced, so that FillNodes can expand the same rows again.
  BusyScope busy(*this);
  rememberExpanded();
  editNode_ = nullptr;
  model_.LoadRows(link_);
}

void TrCustomDBTreeView::rememberExpanded() {
  // With no window, or with AutoExpand set, nothing is captured and keys from an earlier call are
  // kept.
  if (!Handle() || AutoExpand) return;
  expandedKeys_.clear();
  // An expanded node has its children made.
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNextMade())
    if (n->HasChildren() && n->Expanded())
      if (PTreeDataEntry e = entryOf(n)) expandedKeys_.push_back(e->KeyValue);
}

void TrCustomDBTreeView::clearNodes() {
  // Entries are renewed or reset by the caller: no per-node bookkeeping.
  clearingNodes_ = true;
  try {
    Clear();
  } catch (...) {
    clearingNodes_ = false;
    throw;
  }
  clearingNodes_ = false;
}

void TrCustomDBTreeView::ClearTree() {
  // Entries, shape and edit node are reset before the nodes are cleared; EndUpdate is balanced on
  // failure as well.
  BeginUpdate();
  model_.Data.Clear();
  shape_ = TTreeShape();
  editNode_ = nullptr;
  try {
    clearNodes();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TrCustomDBTreeView::FillNodes() {
  if (!model_.Bound() || !Handle()) return;
  // The horizontal scroll position is saved so it can be restored after the selection is scrolled
  // into view.
  const int horz = HorzScrollPos();
  BeginUpdate();
  // Runs on every exit, throwing included. It restores busy_, keeps the selection visible without
  // horizontal scrolling, ends the update and repaints.
  struct Finally {
    TrCustomDBTreeView& tree;
    int horz;
    bool saved;
    ~Finally() {
      tree.busy_ = saved;
      if (TTreeNode* sel = tree.Selected()) {
        tree.makeVisibleKeepingScroll(sel);
        tree.SetHorzScrollPos(horz);
      }
      tree.EndUpdate();
      tree.Invalidate();
    }
  } finally{*this, horz, busy_};
  busy_ = true;
  // The active record is saved because the steps below may move it; it is put back at the line
  // that calls SetActiveRecord(position).
  const int position = link_.ActiveRecord();

  TTreeDataList& data = model_.Data;
  clearNodes();
  editNode_ = nullptr;
  // The nodes were just destroyed, so each entry's node pointer is reset before nodes are made
  // again.
  for (PTreeDataEntry e : data.Items()) e->Node = nullptr;
  // The top level now; a node's children when it is first opened or asked for.
  shape_ = TTreeShape(data);
  // -1 stands for the top level in the shape.
  for (int i : shape_.Children(-1)) makeNode(i, nullptr);
  if (MultiSelect.Enabled) refreshCheckImages();
  // nodeAt makes the ancestors of the remembered key's node on demand.
  if (!data.Lines().empty()) SetSelected(nodeAt(FindKey(currentKey_)));

  // Keys that are no longer found are skipped; the list is then emptied for the next capture.
  for (const TVariant& key : expandedKeys_)
    if (TTreeNode* n = nodeAt(FindKey(key))) n->Expand(false);
  expandedKeys_.clear();

  link_.SetActiveRecord(position);
  const int keyIndex = FindKey(currentKey_);
  // A second try with the cursor restored, in case the key's node was not selected above.
  if (keyIndex >= 0 && !Selected()) SetSelected(nodeAt(keyIndex));
  // A lookup list does not move the selection to the cursor.
  if (!lookupList_) SelectCurrentRow();
}

void TrCustomDBTreeView::ApplyImageIndexes() {
  if (!Handle() || !GetFirstNode()) return;
  const int position = link_.ActiveRecord();
  struct Restore {
    TDataLink& link;
    int position;
    // Restores the active record on every exit, including when a handler throws.
    ~Restore() { link.SetActiveRecord(position); }
  } restore{link_, position};
  // Every row's entry, so that nodes made later show the same; the nodes
  // made so far take their images from it at once.
  for (const TTreeLine& line : model_.Data.Lines()) {
    PTreeDataEntry e = line.Entry;
    const int i = model_.Data.IndexOf(e);
    TTreeNode* n = e->Node;
    // Moving to the entry's index makes that row current, so OnGetImageIndexes sees this row's
    // fields in the table.
    link_.SetActiveRecord(i);
    if (OnGetImageIndexes && table_) {
      OnGetImageIndexes(*this, *table_, model_.Data, e);
    } else {
      // Without a handler, every entry takes the tree-wide image settings.
      e->ParentIndex = model_.ParentIndex;
      e->ParentSelected = model_.ParentSelected;
      e->ChildIndex = model_.ChildIndex;
      e->ChildSelected = model_.ChildSelected;
    }
    if (!n) continue;
    const bool parent = n->HasChildren();
    n->SetImageIndex(parent ? e->ParentIndex : e->ChildIndex);
    n->SetSelectedIndex(parent ? e->ParentSelected : e->ChildSelected);
    // State image 1 is the built-in unchecked look.
    n->SetStateIndex(1);
  }
}

// The node of entry i under `parent`: its line's text, the entry's child or
// parent images, its children deferred when it has any.
void TrCustomDBTreeView::makeNode(int i, TTreeNode* parent) {
  PTreeDataEntry e = model_.Data.Item(i);
  const int line = shape_.Line(i);
  // Nothing is done when there is no entry, a node already exists, or the entry has no line in the
  // shape.
  if (!e || e->Node || line < 0) return;
  const bool hasChildren = !shape_.Children(i).empty();
  // The choice between parent and child images depends on whether the shape gives the entry any
  // children.
  newImage_ = hasChildren ? e->ParentIndex : e->ChildIndex;
  newSelectedImage_ = hasChildren ? e->ParentSelected : e->ChildSelected;
  struct ImagesReset {
    TrCustomDBTreeView& tree;
    ~ImagesReset() { tree.newImage_ = tree.newSelectedImage_ = -1; }
  } imagesReset{*this};
  TTreeNode* node = AddChild(parent, model_.Data.Lines()[static_cast<size_t>(line)].Text);
  e->Node = node;
  node->Data = e;
  if (hasChildren) {
    // Children are made later, by FillDeferredChildren, when they are first needed.
    node->DeferChildren();
    // A parent that cannot be selected is drawn with the cut look.
    if (notSelectParent_) node->SetCut(true);
  }
  // The check mark is restored from the check list, since nodes are made and destroyed
  // independently of it.
  if (MultiSelect.Enabled && checkList_.Contains(e->KeyValue))
    static_cast<TrDBTreeNode*>(node)->Checked = true;
}

void TrCustomDBTreeView::FillDeferredChildren(TTreeNode* node) {
  const int i = EntryIndexOfNode(node);
  // A node with no entry gets no children; the children are made while busy, so the selection
  // handling stays quiet.
  if (i < 0) return;
  BusyScope busy(*this);
  for (int c : shape_.Children(i)) makeNode(c, node);
  if (MultiSelect.Enabled) refreshCheckImages();
}

int TrCustomDBTreeView::DeferredNodeCount(const TTreeNode* node) const {
  // Counts the descendants in the shape, made or not.
  return shape_.Descendants(EntryIndexOfNode(node));
}

int TrCustomDBTreeView::EntryIndexOfNode(const TTreeNode* node) const {
  // Both the node and its Data pointer are passed for the model's lookup; a null node passes null
  // data.
  return model_.Data.EntryIndexOfNode(node, node ? node->Data : nullptr);
}

PTreeDataEntry TrCustomDBTreeView::entryOf(const TTreeNode* node) const {
  return model_.Data.Item(EntryIndexOfNode(node));
}

TTreeNode* TrCustomDBTreeView::nodeAt(int position) {
  const PTreeDataEntry e = model_.Data.Item(position);
  // With no entry the result is null; with a made node that node is returned directly.
  if (!e || e->Node) return e ? e->Node : nullptr;
  // Make the nodes on the way down from its nearest made ancestor.
  std::vector<int> path;
  // Collects ancestors from the nearest one upward until the first already-made one, which is
  // included. If the parent P and grandparent G exist and only G is made, path is [P, G]; walking
  // it in reverse, G's getFirstChild makes P, and P's makes the target.
  for (int p = shape_.Parent(position); p >= 0; p = shape_.Parent(p)) {
    path.push_back(p);
    if (model_.Data.Item(p)->Node) break;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    TTreeNode* n = model_.Data.Item(*it)->Node;
    // An ancestor still without a node was not made by its parent, so the row cannot be reached.
    if (!n) return nullptr;
    n->getFirstChild();
  }
  // This can still be null when the entry has no line.
  return e->Node;
}

void TrCustomDBTreeView::makeVisibleKeepingScroll(TTreeNode* node) {
  const int horz = HorzScrollPos();
  // MakeVisible may scroll sideways; the original horizontal position is put back.
  node->MakeVisible();
  SetHorzScrollPos(horz);
}

// --- following the table ---

void TrCustomDBTreeView::SourceActiveChanged() {
  // Fields are dropped and bound again to the data set the link now holds.
  model_.DropFields();
  table_ = link_.DataSet();
  if (table_ && table_->Active()) {
    BindFields(false);
    LoadRows();
    if (Handle()) {
      FillNodes();
      // The count is remembered so that RowsChanged can tell whether rows were added or removed.
      rememberedRowCount_ = link_.RecordCount();
    }
  } else {
    // An inactive source releases the link's buffers and empties the tree.
    link_.SetBufferCount(0);
    ClearTree();
  }
}

void TrCustomDBTreeView::RowsChanged() {
  if (!table_ || !table_->Active()) {
    // With no active table, all remembered position, count and key state is reset.
    rememberedPosition_ = -1;
    rememberedRowCount_ = 0;
    currentKeyText_.clear();
    currentKey_ = TVariant::Null();
    model_.DropFields();
    ClearTree();
    return;
  }
  // Ignored while already running or while busy, which covers the tree's own loads and edits.
  if (inRowsChanged_ || busy_) return;
  inRowsChanged_ = true;
  os::ScopeExit clear{[this] { inRowsChanged_ = false; }};

  const int old = rememberedRowCount_;
  // Compares the row count with the remembered one. When they are equal, one more buffer is
  // requested first, to see whether the window was hiding rows; growRowWindow runs when the counts
  // differ or the probe found no new row.
  if (link_.RecordCount() != old) {
    growRowWindow(link_);
  } else {
    link_.SetBufferCount(link_.BufferCount() + 1);
    if (link_.RecordCount() == old) growRowWindow(link_);
  }
  const int rc = link_.RecordCount();
  // -1 marks a changed count for the reload test below.
  if (rc != old) rememberedRowCount_ = -1;

  bool reloaded = false;
  const bool wasEditing = rememberedState_ == dsEdit || rememberedState_ == dsInsert;
  // Rows are reloaded when an edit or insert has just ended, or when the count changed and no edit
  // is in progress; during an edit no reload happens.
  if (wasEditing || (!isEditing(table_) && rememberedRowCount_ == -1)) {
    rememberedRowCount_ = rc;
    LoadRows();
    rememberedState_ = table_->State();
    reloaded = true;
  }
  if (Handle()) {
    if (reloaded) FillNodes();
    if (syncCursorOnChange_) SelectCurrentRow();
  }
  if (!lookupList_) {
    const int p = link_.ActiveRecord();
    // Selects the cursor's row when the cursor moved but the selection did not follow.
    if (p != rememberedPosition_ && model_.Data.Count() > 0 && nodeAt(p) != Selected())
      CursorMoved();
  }
}

void TrCustomDBTreeView::CursorMoved() {
  rememberedPosition_ = link_.ActiveRecord();
  if (Handle()) SetSelected(nodeAt(rememberedPosition_));
}

void TrCustomDBTreeView::FieldsChanged() { rebind(); }

void TrCustomDBTreeView::RowRefreshed(TRowChange change, int position) {
  if (change == rcDeleted) {
    rowDeleted(position);
    return;
  }
  const bool inserted = change == rcInserted;
  TTreeDataList& data = model_.Data;
  // Only a tree that holds every row, at rest, takes one row alone.
  const bool whole = rememberedRowCount_ == data.Count() && link_.BufferCount() == data.Count() &&
                     link_.RecordCount() == data.Count();
  // Any doubt falls back to a full RowsChanged. A position equal to the count is accepted only for
  // an insert, which then appends.
  if (!table_ || !table_->Active() || inRowsChanged_ || busy_ || editNode_ || isEditing(table_) ||
      !model_.Bound() || !whole || position < 0 || position > data.Count() ||
      (!inserted && position == data.Count())) {
    RowsChanged();
    return;
  }
  inRowsChanged_ = true;
  os::ScopeExit clear{[this] { inRowsChanged_ = false; }};

  // One more buffer, so that the link's window includes the new row before the model reads it.
  if (inserted) link_.SetBufferCount(link_.BufferCount() + 1);
  // Each entry's parent before the change, by its index after it; needed
  // only when the change moves other rows' lines.
  std::vector<PTreeDataEntry> parentsBefore;
  bool alone = false;
  PTreeDataEntry e = model_.RefreshRow(
      link_, position, inserted,
      [&] {
        // Shifts indices for an insert: inserting at 2 among 5 maps 0 and 1 to themselves and 2, 3
        // and 4 to 3, 4 and 5. Slot 2, the new row, keeps a null parent.
        parentsBefore = parentsByIndexAfter(data, data.Count() + (inserted ? 1 : 0), [&](int i) {
          return inserted && i >= position ? i + 1 : i;
        });
      },
      &alone);
  // inRowsChanged_ is cleared by hand, because RowsChanged returns at once while it is set.
  if (!e) {
    // The window did not take the row as expected: read everything.
    rememberedRowCount_ = -1;
    inRowsChanged_ = false;
    RowsChanged();
    return;
  }
  rememberedRowCount_ = link_.RecordCount();
  rememberedState_ = table_->State();
  if (inserted) {
    // Remembered indices at or after the inserted row move down by one.
    if (rememberedPosition_ >= position) ++rememberedPosition_;
    if (data.CurrentIndex >= position) ++data.CurrentIndex;
  }
  if (!Handle()) return;
  bool placed;
  {
    BusyScope busy(*this);
    // When alone is set, only the changed row's line moved, so only its node is placed; otherwise
    // every node whose parent changed is placed. Busy keeps the moves from driving the cursor.
    placed = alone ? placeOneNode(e, inserted) : placeChangedNodes(e, parentsBefore);
  }
  // If placing fails, the tree is rebuilt and the expanded rows are kept.
  if (!placed) {
    rememberExpanded();
    FillNodes();
  }
  if (syncCursorOnChange_) SelectCurrentRow();
}

void TrCustomDBTreeView::rowDeleted(int position) {
  TTreeDataList& data = model_.Data;
  const int count = data.Count();
  // The entries still include the deleted row, so the record count must be exactly one less.
  const bool whole = rememberedRowCount_ == count && link_.BufferCount() == count &&
                     link_.RecordCount() == count - 1;
  if (!table_ || !table_->Active() || !Handle() || inRowsChanged_ || busy_ || editNode_ ||
      isEditing(table_) || !model_.Bound() || !whole || position < 0 || position >= count ||
      !shape_.Children(position).empty()) {
    RowsChanged();
    return;
  }
  inRowsChanged_ = true;
  os::ScopeExit clear{[this] { inRowsChanged_ = false; }};

  // A row nothing stands under leaves the other lines as they are; otherwise
  // each remaining entry's parent before the change, by its index after it.
  const bool alone = data.CanRemoveInPlace(position);
  std::vector<PTreeDataEntry> parentsBefore;
  if (!alone)
    parentsBefore = parentsByIndexAfter(data, count - 1, [&](int i) {
      // For example, deleting 1 of 4 maps 0 to 0, drops 1, and maps 2 and 3 to 1 and 2.
      return i == position ? -1 : i > position ? i - 1 : i;
    });
  // The parent entry is taken before the removal shifts the indices.
  const PTreeDataEntry parent = data.Item(shape_.Parent(position));
  bool placed;
  {
    BusyScope busy(*this);
    // The node goes first; its delete notification clears the entry's node pointer.
    if (TTreeNode* node = data.Item(position)->Node) node->Delete();
    // In-place removal is tried first when alone is set; otherwise the entry is removed and the
    // lines are ordered again.
    if (!alone || !data.RemoveInPlace(position)) {
      data.Remove(position);
      data.Reorder();
    }
    link_.SetBufferCount(count - 1);
    rememberedRowCount_ = link_.RecordCount();
    rememberedState_ = table_->State();
    if (alone) {
      shape_ = TTreeShape(data);
      // Nothing else moved, so only the images, check marks and selection are finished.
      finishPlacing({}, entryOf(Selected()));
      placed = true;
    } else {
      placed = placeChangedNodes(nullptr, parentsBefore);
    }
    // The folder that held it may hold nothing now.
    if (placed && parent && parent->Node) {
      TTreeNode* n = parent->Node;
      // For a parent left with no children, getFirstChild clears its deferred state; the node then
      // takes the child images.
      if (n->ChildrenDeferred() && shape_.Children(data.IndexOf(parent)).empty())
        n->getFirstChild();
      applyNodeImages(n);
    }
  }
  if (!placed) {
    rememberExpanded();
    FillNodes();
  }
  if (!lookupList_) {
    BusyScope busy(*this);
    // Resetting the remembered position makes SelectCurrentRow select the cursor's row again.
    rememberedPosition_ = -1;
    SelectCurrentRow();
  }
}

// Puts the changed row's node, and every node whose parent the change
// altered, where the ordered lines put them: in display order, so that a
// parent is in place before its children.
bool TrCustomDBTreeView::placeChangedNodes(PTreeDataEntry changed,
                                           const std::vector<PTreeDataEntry>& parentsBefore) {
  TTreeDataList& data = model_.Data;
  const std::vector<TTreeDataList::TPlace> places = data.Places();
  shape_ = TTreeShape(data);
  std::vector<PTreeDataEntry> touched;  // rows whose nodes' images may change
  // The selected entry is captured before any move, because a move re-creates the node's item.
  const PTreeDataEntry selected = entryOf(Selected());
  for (const TTreeLine& line : data.Lines()) {
    PTreeDataEntry e = line.Entry;
    const int i = data.EntryIndexOfLine(line);
    const TTreeDataList::TPlace& place = places[static_cast<size_t>(i)];
    PTreeDataEntry parent = data.Item(place.Parent);
    const PTreeDataEntry parentBefore = parentsBefore[static_cast<size_t>(i)];
    // A row that was not changed, keeps its parent and already has a node stays where it is.
    if (e != changed && parent == parentBefore && e->Node) continue;
    // The former parent is touched because it may have lost its last child.
    if (parentBefore) touched.push_back(parentBefore);
    // Any failure aborts the pass, and the caller rebuilds.
    if (!placeNode(e, parent, data.Item(place.Before), line.Text, e == changed, touched))
      return false;
  }
  finishPlacing(touched, selected);
  return true;
}

// Only the changed row's line moved or changed (a new text, a new row that
// nothing hangs under): its node alone is put in place.
bool TrCustomDBTreeView::placeOneNode(PTreeDataEntry changed, bool lineAdded) {
  TTreeDataList& data = model_.Data;
  // The shape is renewed only when a line was added; a new text keeps the same shape.
  if (lineAdded) shape_ = TTreeShape(data);
  const int i = data.IndexOf(changed);
  const int line = shape_.Line(i);
  // The line must belong to the changed entry; otherwise the caller rebuilds.
  if (line < 0 || data.Lines()[static_cast<size_t>(line)].Entry != changed) return false;
  const int parentIndex = shape_.Parent(i);
  // The sibling before it: its parent's children stand in line order.
  const std::span<const int> siblings = shape_.Children(parentIndex);
  const auto at = std::find(siblings.begin(), siblings.end(), i);
  if (at == siblings.end()) return false;
  // The first sibling has no predecessor and is placed first.
  const PTreeDataEntry before = at == siblings.begin() ? nullptr : data.Item(*(at - 1));
  std::vector<PTreeDataEntry> touched;
  const PTreeDataEntry selected = entryOf(Selected());
  bool placed;
  {
    // A new node with redrawing suspended: otherwise the tree view under Wine
    // lays out every shown node again for the one insert.
    if (lineAdded) BeginUpdate();
    os::ScopeExit endUpdate{[&] {
      if (lineAdded) EndUpdate();
    }};
    placed = placeNode(changed, data.Item(parentIndex), before,
                       data.Lines()[static_cast<size_t>(line)].Text, true, touched);
  }
  if (!placed) return false;
  finishPlacing(touched, selected);
  return true;
}

// One row's node under `parent` (nullptr: the top level) after `before`
// (nullptr: first): made, moved or renamed; false when the sibling before it
// has no node (the nodes are then built again).
bool TrCustomDBTreeView::placeNode(PTreeDataEntry e, PTreeDataEntry parent, PTreeDataEntry before,
                                   const std::string& text, bool changed,
                                   std::vector<PTreeDataEntry>& touched) {
  // A node belongs only under a node whose children are made; under any
  // other it is made when they are.
  if (parent && (!parent->Node || parent->Node->ChildrenDeferred())) {
    // The node is made again when its parent's children are made.
    if (e->Node) e->Node->Delete();  // its subtree's rows forget their nodes
    return true;
  }
  TTreeNode* parentNode = parent ? parent->Node : nullptr;
  if (before && !before->Node) return false;
  // Siblings keep load order unless the platform sorts them by text.
  TTreeNode* next = before ? before->Node->getNextSibling()
                           : (parentNode ? parentNode->getFirstChild() : GetFirstNode());
  TTreeNode* node = e->Node;
  if (!node) {
    // Inserted before next, or appended under the parent node, where null means the top level.
    node = next ? Insert(next, text) : AddChild(parentNode, text);
    e->Node = node;
    node->Data = e;
    // Its children, if any, come with it below (their parent changed).
    if (MultiSelect.Enabled && checkList_.Contains(e->KeyValue))
      static_cast<TrDBTreeNode*>(node)->Checked = true;
  } else {
    // Moved when the parent differs, or when the order differs and the platform does not sort by
    // text; with text sorting the order is left to sorting.
    if (node->Parent() != parentNode || (SortType() != forms::TSortType::stText && next != node)) {
      const bool moved = next && next != node
                             ? node->MoveTo(next, TNodeAttachMode::naInsert)
                             : node->MoveTo(parentNode, TNodeAttachMode::naAddChild);
      if (!moved) return false;
      SortChildren(parentNode);  // a move does not sort
    }
    // Only the changed row's text is rewritten, and only when it differs.
    if (changed && node->Text() != text) node->SetText(text);
  }
  // Both the node and its parent are touched, because either may need other images.
  touched.push_back(e);
  if (parent) touched.push_back(parent);
  return true;
}

// After nodes were placed: the images of the touched rows' nodes, the check
// marks, and the selection (with the row that was selected, or the key).
void TrCustomDBTreeView::finishPlacing(const std::vector<PTreeDataEntry>& touched,
                                       PTreeDataEntry selected) {
  TTreeDataList& data = model_.Data;
  for (PTreeDataEntry t : touched) {
    TTreeNode* n = t->Node;
    if (!n) continue;
    // A node whose rows all left before they were made has no children now.
    if (n->ChildrenDeferred() && shape_.Children(data.IndexOf(t)).empty()) n->getFirstChild();
    applyNodeImages(n);
  }
  if (MultiSelect.Enabled) refreshCheckImages();
  // A move re-creates the moved node's items; the selection goes with the row.
  if (selected && !Selected()) SetSelected(nodeAt(data.IndexOf(selected)));
  // Falls back to the remembered key when the earlier row cannot be selected.
  if (!Selected()) SetSelected(nodeAt(FindKey(currentKey_)));
}

// A node's images as a build gives them: the parent images while it has
// children, the child images otherwise.
void TrCustomDBTreeView::applyNodeImages(TTreeNode* node) {
  const PTreeDataEntry e = entryOf(node);
  if (!e) return;
  const bool parent = node->HasChildren();
  const int image = parent ? e->ParentIndex : e->ChildIndex;
  const int selectedImage = parent ? e->ParentSelected : e->ChildSelected;
  // Each property is written only when it differs.
  if (node->ImageIndex() != image) node->SetImageIndex(image);
  if (node->SelectedIndex() != selectedImage) node->SetSelectedIndex(selectedImage);
  // With parents not selectable, the cut look follows whether the node has children.
  if (notSelectParent_ && node->Cut() != parent) node->SetCut(parent);
}

void TrCustomDBTreeView::SelectCurrentRow() {
  if (!Handle() || !table_ || !table_->Active()) return;
  const int p = link_.ActiveRecord();
  // Also when nothing is selected: after a rebuild in which the remembered
  // key is gone, the cursor's row is the one to show.
  if (p != rememberedPosition_ || !Selected()) {
    SetSelected(nodeAt(p));
    if (TTreeNode* sel = Selected()) makeVisibleKeepingScroll(sel);
  }
  // The cursor then follows the selection; a null selection clears the current key.
  SyncCursor(Selected());
  rememberedPosition_ = link_.ActiveRecord();
}

void TrCustomDBTreeView::SyncCursor(TTreeNode* node) {
  if (!table_ || !table_->Active()) return;
  if (!node) {
    keyChanged(TVariant::Null(), "");
    return;
  }
  const int i = EntryIndexOfNode(node);
  if (i >= 0) {
    const int p = link_.ActiveRecord();
    // MoveBy moves the data set cursor by the difference. If the window does not land on i,
    // SetActiveRecord sets it directly.
    if (i != p) link_.MoveBy(i - p);
    if (link_.ActiveRecord() != i) link_.SetActiveRecord(i);
  }
  rememberedPosition_ = link_.ActiveRecord();
  // The model's current index is recorded for rebind.
  model_.Data.CurrentIndex = link_.ActiveRecord();
  if (i >= 0 && model_.KeyFieldObject()) {
    TField* key = model_.KeyFieldObject();
    const std::string text = key->AsString();
    // The key is compared by its text; keyChanged decides whether to store it.
    if (text != currentKeyText_) keyChanged(key->Value(), text);
  } else if (i < 0) {
    // A node with no entry clears the current key.
    keyChanged(TVariant::Null(), "");
  }
}

void TrCustomDBTreeView::keyChanged(const TVariant& value, const std::string& text) {
  const std::string old = currentKeyText_;
  // A value equal to the current one by valuesEqual keeps the old text, so no event fires.
  // OnKeyChanged fires only when the stored text changes.
  if (!valuesEqual(value, currentKey_)) {
    currentKey_ = value;
    currentKeyText_ = text;
  }
  if (currentKeyText_ != old && OnKeyChanged) OnKeyChanged(*this, Selected());
}

void TrCustomDBTreeView::selectionChanged(TTreeNode* node) {
  // Selection changes made while busy are not passed on.
  if (busy_) return;
  if (syncCursorOnChange_) SyncCursor(node);
  if (OnChange) OnChange(node);
}

// --- edit tracking ---

void TrCustomDBTreeView::EditStateChanged() {
  if (!table_ || !table_->Active()) return;
  switch (table_->State()) {
    case dsEdit:
      // Busy while editing, so that row events and selection changes are ignored until the edit
      // ends.
      busy_ = true;
      rememberedPosition_ = link_.ActiveRecord();
      // The node of the row being edited receives the field changes in RowFieldChanged.
      editNode_ = nodeAt(rememberedPosition_);
      rememberedState_ = dsEdit;
      break;
    case dsInsert: {
      busy_ = true;
      rememberedPosition_ = link_.ActiveRecord();
      // A new entry with the tree-wide images stands for the inserted row until the rows are
      // reloaded.
      TTreeDataEntry entry = model_.Data.EmptyEntry();
      entry.ParentIndex = model_.ParentIndex;
      entry.ParentSelected = model_.ParentSelected;
      entry.ChildIndex = model_.ChildIndex;
      entry.ChildSelected = model_.ChildSelected;
      TTreeNode* selected = Selected();
      // If Add does not place the node directly after the selected node, moving it before the next
      // sibling does.
      TTreeNode* node = Add(selected, "");
      if (selected)
        if (TTreeNode* after = selected->getNextSibling(); after && after != node)
          node->MoveTo(after, TNodeAttachMode::naInsert);
      PTreeDataEntry e = model_.Data.Add(entry, "");
      e->Node = node;
      node->Data = e;
      node->SetImageIndex(e->ChildIndex);
      node->SetSelectedIndex(e->ChildSelected);
      editNode_ = node;
      // One more buffer for the inserted row.
      link_.SetBufferCount(link_.BufferCount() + 1);
      makeVisibleKeepingScroll(node);
      SetSelected(node);
      rememberedState_ = dsInsert;
      break;
    }
    default:
      // Any other state ends the edit. The next RowsChanged reloads because rememberedState_ still
      // holds the edit state.
      editNode_ = nullptr;
      busy_ = false;
      break;
  }
}

void TrCustomDBTreeView::RowFieldChanged(TField* field) {
  TField* key = model_.KeyFieldObject();
  TField* children = model_.ChildrenFieldObject();
  TField* parent = model_.ParentFieldObject();
  // Fields the tree does not use are ignored. The display test is a substring match on the
  // upper-cased list, so "NAME" also matches a list that contains "FULLNAME".
  if (field && field != key && field != children && field != parent &&
      upperCaseAscii(model_.DisplayFields()).find(upperCaseAscii(field->FieldName())) ==
          std::string::npos)
    return;
  if (!editNode_ || !table_) return;
  // A null field means the whole row changed: the children, parent and key values are applied in
  // that order, then the text.
  if (!field) {
    if (children) childrenValueChanged(editNode_, children->Value());
    if (parent) parentValueChanged(editNode_, parent->Value());
    if (key) keyValueChanged(editNode_, key->Value());
    setNodeText(editNode_, model_.ComposeText(*table_));
  } else if (field == children) {
    childrenValueChanged(editNode_, field->Value());
  } else if (field == parent) {
    parentValueChanged(editNode_, field->Value());
  } else if (field == key) {
    keyValueChanged(editNode_, field->Value());
  } else {
    setNodeText(editNode_, model_.ComposeText(*table_));
  }
}

void TrCustomDBTreeView::childrenValueChanged(TTreeNode* node, const TVariant& value) {
  PTreeDataEntry e = entryOf(node);
  if (model_.Data.Count() == 0 || !e || valuesEqual(e->ChildrenValue, value)) return;
  // The first entry whose ParentValue equals the new value becomes the new parent; if none
  // matches, the node moves to the top level.
  int a = -1;
  for (int i = 0; i < model_.Data.Count(); ++i)
    if (valuesEqual(model_.Data.Item(i)->ParentValue, value)) {
      a = i;
      break;
    }
  if (a < 0) {
    node->MoveTo(nullptr, TNodeAttachMode::naAddChildFirst);
  } else if (TTreeNode* p = nodeAt(a); p && p != node && !p->HasAsParent(node)) {
    // A move under the node itself or one of its descendants is skipped.
    node->MoveTo(p, TNodeAttachMode::naAddChildFirst);
  }
  // The new value is stored even when the move is skipped.
  e->ChildrenValue = value;
}

void TrCustomDBTreeView::parentValueChanged(TTreeNode* node, const TVariant& value) {
  PTreeDataEntry own = entryOf(node);
  if (model_.Data.Count() == 0 || !own || valuesEqual(own->ParentValue, value)) return;
  own->ParentValue = value;
  // Every made node whose ChildrenValue equals the new value moves under this node, except nodes
  // already under it and this node's own ancestors.
  for (PTreeDataEntry e : model_.Data.Items()) {
    if (e == own || !e->Node || !valuesEqual(e->ChildrenValue, value)) continue;
    if (e->Node->Parent() == node || node->HasAsParent(e->Node)) continue;
    e->Node->MoveTo(node, TNodeAttachMode::naAddChild);
  }
}

void TrCustomDBTreeView::keyValueChanged(TTreeNode* node, const TVariant& value) {
  if (PTreeDataEntry e = entryOf(node)) e->KeyValue = value;
}

void TrCustomDBTreeView::setNodeText(TTreeNode* node, const std::string& text) {
  PTreeDataEntry e = entryOf(node);
  if (!e) return;
  // Only the entry's first line is updated.
  for (TTreeLine& line : model_.Data.Lines()) {
    if (line.Entry != e) continue;
    // Compared exactly, so that a change of letter case shows too.
    if (line.Text != text) {
      line.Text = text;
      node->SetText(text);
    }
    return;
  }
}

// --- selecting by key ---

void TrCustomDBTreeView::SelectByKey(const TVariant& key) {
  // When the key is not found, nodeAt(-1) selects nothing.
  SetSelected(nodeAt(FindKey(key)));
  // The key is stored only when AutoSelectItem is set and the tree is not busy.
  if (AutoSelectItem && !busy_) {
    currentKey_ = key;
    currentKeyText_ = key.AsString();
  }
}

void TrCustomDBTreeView::SelectByKeyText(const std::string& text) {
  SelectByKey(valueFromKeyText(text));
}

// --- look and input ---

void TrCustomDBTreeView::SetDisableStyle(TrTreeDisableStyle style) {
  if (style == disableStyle_) return;
  disableStyle_ = style;
  applyDisableColor();
  Repaint();
}

void TrCustomDBTreeView::SetEnabled(bool v) {
  forms::TTreeView::SetEnabled(v);
  applyDisableColor();
}

void TrCustomDBTreeView::applyDisableColor() {
  if (!Handle()) return;
  // The explorer style grays the background while the control is disabled.
  const forms::TColor c =
      disableStyle_ == tdsExplorer && !Enabled() ? forms::clInactiveBorder : Color();
  SendMessageA(Handle(), TVM_SETBKCOLOR, 0, static_cast<LPARAM>(forms::colorToRgb(c)));
  Invalidate();
}

bool TrCustomDBTreeView::WantsItemColors() const {
  // Item colors are requested for the gray-text style as well.
  return disableStyle_ == tdsGrayText || forms::TTreeView::WantsItemColors();
}

void TrCustomDBTreeView::ItemColors(TTreeNode* node, const forms::TCustomDrawState& state,
                                    forms::TItemDrawColors& colors) {
  if (disableStyle_ == tdsGrayText && !Enabled()) {
    colors.Text = forms::clGrayText;
    colors.Background = state.Selected ? forms::clInactiveBorder : Color();
  }
  forms::TTreeView::ItemColors(node, state, colors);
}

void TrCustomDBTreeView::SetLookupList(bool on) {
  lookupList_ = on;
  // A lookup list never moves the data set cursor when the selection changes.
  syncCursorOnChange_ = !on;
}

bool TrCustomDBTreeView::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_CHAR:
      // No search by typing.
      result = 0;
      return true;
    case WM_ENABLE:
      applyDisableColor();
      // The check images depend on the enabled state, through the inactive indexes.
      if (MultiSelect.Enabled) refreshCheckImages();
      break;
    case WM_KEYDOWN: {
      if (!MultiSelect.Enabled) break;
      // Bit 1 is Shift, bit 2 is Alt and bit 4 is Ctrl.
      const unsigned shift = (keyDown(VK_SHIFT) ? 1u : 0u) | (keyDown(VK_MENU) ? 2u : 0u) |
                             (keyDown(VK_CONTROL) ? 4u : 0u);
      // Shortcut values: the key in the low byte, Shift 0x2000, Ctrl 0x4000, Alt 0x8000.
      const unsigned shortcut = static_cast<unsigned>(wp & 0xFF) | ((shift & 1u) ? 0x2000u : 0u) |
                                ((shift & 4u) ? 0x4000u : 0u) | ((shift & 2u) ? 0x8000u : 0u);
      if (shortcut == CheckKey) {
        ToggleCheck(Selected());
        result = 0;
        return true;
      }
      // The default handling moves the selection first; the newly selected node is then toggled.
      if ((wp == VK_UP || wp == VK_DOWN) && shift == CheckShift) {
        TTreeNode* before = Selected();
        result = DefaultHandler(msg, wp, lp);
        if (Selected() != before) ToggleCheck(Selected());
        return true;
      }
      break;
    }
    case WM_LBUTTONDOWN: {
      if (!MultiSelect.Enabled) break;
      // Signed coordinates, so positions left of or above the client area stay negative.
      const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
      if (GetHitTestInfoAt(x, y).Has(forms::THitTest::htOnStateIcon)) {
        ToggleCheck(GetNodeAt(x, y));
        // When the control is focused the click is consumed, so the selection does not move;
        // otherwise default handling continues.
        if (Focused()) {
          result = 0;
          return true;
        }
      }
      break;
    }
    case WM_SETFOCUS: {
      // After the default focus handling, the selection change runs again so that the cursor
      // follows. With parents not selectable, a selected parent gives way to its deepest first
      // descendant.
      const bool handled = forms::TTreeView::HandleMessage(msg, wp, lp, result);
      if (!handled) result = DefaultHandler(msg, wp, lp);
      if (TTreeNode* sel = Selected()) {
        if (notSelectParent_ && !busy_ && sel->HasChildren()) {
          SetSelected(deepestFirst(sel));  // runs the selection change
        } else {
          selectionChanged(sel);
        }
      }
      return true;
    }
    case WM_DESTROY:
      destroying_ = true;
      break;
    default:
      break;
  }
  return forms::TTreeView::HandleMessage(msg, wp, lp, result);
}

bool TrCustomDBTreeView::HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg != WM_NOTIFY) return forms::TTreeView::HandleNotification(msg, wp, lp, result);
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  switch (hdr->code) {
    case TVN_SELCHANGEDA:
    case TVN_SELCHANGEDW: {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(lp);
      auto* node = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam);
      // Changes raised while destroying or clearing are not passed on.
      if (destroying_ || !node || clearingNodes_)
        return forms::TTreeView::HandleNotification(msg, wp, lp, result);
      selectionChanged(node);
      result = 0;
      return true;
    }
    case TVN_SELCHANGINGA:
    case TVN_SELCHANGINGW: {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(lp);
      auto* node = reinterpret_cast<TTreeNode*>(nm->itemNew.lParam);
      // A parent is refused. Moving upward by keyboard lands on the previous sibling's deepest
      // last node; any other move lands on the parent's deepest first node.
      if (notSelectParent_ && !busy_ && Focused() && node && node->HasChildren()) {
        const bool upwards = nm->action == TVC_BYKEYBOARD &&
                             (keyDown(VK_UP) || keyDown(VK_PRIOR) || keyDown(VK_HOME));
        TTreeNode* target = notSelectParentTarget(node, upwards);
        result = TRUE;  // the parent is not selected
        if (target && target != Selected()) SetSelected(target);
        return true;
      }
      return forms::TTreeView::HandleNotification(msg, wp, lp, result);
    }
    case TVN_DELETEITEMA:
    case TVN_DELETEITEMW: {
      auto* nm = reinterpret_cast<NMTREEVIEWA*>(lp);
      auto* node = reinterpret_cast<TTreeNode*>(nm->itemOld.lParam);
      // A node the application deletes: its entry no longer refers to it.
      if (node && node->ItemId() == nm->itemOld.hItem && !clearingNodes_) {
        if (node == editNode_) editNode_ = nullptr;
        PTreeDataEntry e =
            model_.Data.Item(model_.Data.IndexOf(static_cast<const TTreeDataEntry*>(node->Data)));
        if (e && e->Node == node) {
          e->Node = nullptr;
        } else {
          // When the entry does not point back at this node, the model searches for whatever
          // refers to the node.
          model_.Data.ForgetNode(node);
        }
      }
      return forms::TTreeView::HandleNotification(msg, wp, lp, result);
    }
    case TVN_BEGINLABELEDITA:
    case TVN_BEGINLABELEDITW:
      result = TRUE;  // labels are never edited in place
      return true;
    case NM_CLICK: {
      // The click's node is selected (and the cursor moved) before OnClick.
      const DWORD pos = GetMessagePos();
      // The message position is in screen coordinates and is converted to the client area for the
      // hit test.
      const forms::TPoint p = ScreenToClient(
          forms::TPoint{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))});
      const forms::THitTests hit = GetHitTestInfoAt(p.X, p.Y);
      if (hit.Has(forms::THitTest::htOnItem) || hit.Has(forms::THitTest::htOnLabel) ||
          hit.Has(forms::THitTest::htOnIcon))
        if (TTreeNode* n = GetNodeAt(p.X, p.Y); n && n != Selected()) SetSelected(n);
      return forms::TTreeView::HandleNotification(msg, wp, lp, result);
    }
    case NM_RCLICK:
      // The menu opens here, after the right press selected the node; the
      // tree view then sends no WM_CONTEXTMENU of its own.
      if (forms::TPopupMenu* menu = PopupMenu()) {
        const DWORD pos = GetMessagePos();
        menu->Popup(static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos)), Handle());
        result = TRUE;
        return true;
      }
      return forms::TTreeView::HandleNotification(msg, wp, lp, result);
    default:
      return forms::TTreeView::HandleNotification(msg, wp, lp, result);
  }
}

// --- parents not selectable ---

void TrCustomDBTreeView::SetNotSelectParent(bool on) {
  if (on == notSelectParent_) return;
  notSelectParent_ = on;
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNextMade())  // nodes made later follow on
    if (n->HasChildren()) n->SetCut(on);
  if (on)
    if (TTreeNode* sel = Selected(); sel && sel->HasChildren()) SetSelected(deepestFirst(sel));
}

TTreeNode* TrCustomDBTreeView::notSelectParentTarget(TTreeNode* node, bool upwards) const {
  // Going up, the target is the previous sibling's deepest last descendant; otherwise, or when
  // there is no previous sibling, it is the node's deepest first descendant.
  if (upwards)
    if (TTreeNode* prev = node->getPrevSibling()) return deepestLast(prev);
  return deepestFirst(node);
}

// --- the check list ---

namespace {
// Built-in state images: 1 without mark, 2 with mark, 3 with a marked child.
constexpr int kUnchecked = 1, kChecked = 2, kChildChecked = 3;
}  // namespace

void TrCustomDBTreeView::makeStateImages() {
  if (stateImages_ || !Handle()) return;
  // Square images of the item height, at least 8 pixels.
  const int h = std::max(static_cast<int>(SendMessageA(Handle(), TVM_GETITEMHEIGHT, 0, 0)), 8);
  stateImages_.reset(ImageList_Create(h, h, ILC_COLOR24, 4, 0));
  if (!stateImages_) return;
  HDC screen = GetDC(nullptr);
  forms::UniqueMemDc dc(CreateCompatibleDC(screen));
  // Image 0 is blank, 1 an empty box, 2 a checked box and 3 a checked inactive box, matching
  // kUnchecked, kChecked and kChildChecked.
  const UINT looks[] = {0, DFCS_BUTTONCHECK, DFCS_BUTTONCHECK | DFCS_CHECKED,
                        DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE};
  for (UINT look : looks) {
    forms::UniqueBitmap picture(CreateCompatibleBitmap(screen, h, h));
    HGDIOBJ old = SelectObject(dc.get(), picture.get());
    RECT all{0, 0, h, h};
    FillRect(dc.get(), &all, GetSysColorBrush(COLOR_WINDOW));
    if (look) {
      RECT box{1, 1, h - 1, h - 1};
      DrawFrameControl(dc.get(), &box, DFC_BUTTON, look);
    }
    SelectObject(dc.get(), old);  // the image list copies a bitmap no DC holds
    ImageList_Add(stateImages_.get(), picture.get(), nullptr);
  }
  // The screen DC is released once all images are drawn, and the list is installed as the state
  // images.
  ReleaseDC(nullptr, screen);
  SendMessageA(Handle(), TVM_SETIMAGELIST, TVSIL_STATE,
               reinterpret_cast<LPARAM>(stateImages_.get()));
}

void TrCustomDBTreeView::refreshCheckImages() {
  if (!MultiSelect.Enabled) return;
  makeStateImages();
  const TrTreeCheckIndexes& ix = MultiSelect.CheckIndexes;
  const bool active = Enabled();
  // Child marks from the rows up: a node is ChildChecked when a row below it
  // is checked (its node made or not).
  const TTreeDataList& data = model_.Data;
  std::vector<char> childChecked(static_cast<size_t>(data.Count()), 0);
  for (int i = 0; i < data.Count(); ++i) {
    const PTreeDataEntry e = data.Item(i);
    // Rows without a node take their checked state from the check list.
    const bool checked =
        e->Node ? static_cast<TrDBTreeNode*>(e->Node)->Checked : checkList_.Contains(e->KeyValue);
    if (!checked) continue;
    // The walk up stops at an ancestor that is already marked, since everything above it is marked
    // too.
    for (int p = shape_.Parent(i); p >= 0 && !childChecked[static_cast<size_t>(p)];
         p = shape_.Parent(p))
      childChecked[static_cast<size_t>(p)] = 1;
  }
  const std::vector<TTreeNode*> all = MadeNodes();
  for (TTreeNode* n : all) {
    const int i = EntryIndexOfNode(n);
    static_cast<TrDBTreeNode*>(n)->ChildChecked = i >= 0 && childChecked[static_cast<size_t>(i)];
  }
  // A negative configured index falls back to the built-in image.
  auto pick = [](int chosen, int builtIn) { return chosen >= 0 ? chosen : builtIn; };
  for (TTreeNode* n : all) {
    auto* d = static_cast<TrDBTreeNode*>(n);
    int state;
    if (d->Checked) {
      state = pick(ix.CheckIndex, kChecked);
    } else if (d->ChildChecked) {
      state = pick(active ? ix.CheckChildIndex : ix.InactiveCheckChildIndex, kChildChecked);
    } else {
      state = pick(active ? ix.UnCheckIndex : ix.InactiveUnCheckIndex, kUnchecked);
    }
    if (n->StateIndex() != state) n->SetStateIndex(state);
  }
}

void TrCustomDBTreeView::setChecked(TTreeNode* node, bool checked) {
  auto* d = static_cast<TrDBTreeNode*>(node);
  PTreeDataEntry e = entryOf(node);
  // Nothing happens for a node without an entry or when the state is unchanged.
  if (!e || d->Checked == checked) return;
  const TrCheckListAction action = checked ? claAdd : claRemove;
  bool allow = true;
  // The handler can veto the change by clearing allow; the list and the mark then stay as they
  // were.
  if (OnCheckListChanging) OnCheckListChanging(*this, e->KeyValue, action, allow);
  if (!allow) return;
  if (checked) {
    checkList_.add(e->KeyValue);
  } else {
    checkList_.remove(e->KeyValue);
  }
  d->Checked = checked;
  if (OnCheckListChange) OnCheckListChange(*this, e->KeyValue, action);
}

void TrCustomDBTreeView::ToggleCheck(TTreeNode* node) {
  if (!MultiSelect.Enabled || !node) return;
  // Under tpoSelectChild, a parent toggles its direct children instead of itself.
  if (node->HasChildren() && MultiSelect.ParentOptions == tpoSelectChild) {
    // All children marked: unmark them; otherwise mark them all.
    bool allChecked = true;
    for (TTreeNode* c = node->getFirstChild(); c; c = c->getNextSibling())
      allChecked = allChecked && static_cast<TrDBTreeNode*>(c)->Checked;
    for (TTreeNode* c = node->getFirstChild(); c; c = c->getNextSibling())
      setChecked(c, !allChecked);
  } else {
    setChecked(node, !static_cast<TrDBTreeNode*>(node)->Checked);
  }
  // The images are refreshed after every toggle, including one that was vetoed.
  refreshCheckImages();
}

}  // namespace tav
