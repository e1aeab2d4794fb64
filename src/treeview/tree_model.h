// TrTreeModel: the window-free half of the data-aware tree. It binds the
// configured fields of the row source, reads every row into its
// TTreeDataList (one entry and one display line per row) and orders the
// lines. The control (db_tree_view.h) owns one and builds nodes from its lines.
//
// Rows are read through a TDataLink whose window is grown to hold the whole
// table, so that Items position i is the row at window position i.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/db/db_link.h"
#include "platform/os/errors.h"
#include "treeview/tree_data_list.h"

namespace tav {

// The tree's own failures (its field settings).
class ETreeViewError : public Exception {
 public:
  using Exception::Exception;
};

// Kept byte-exact (UTF-8); the form layer shows UTF-8 texts with the wide API.
inline constexpr const char* STreeFieldsSame = "ChildrenField и ParentField должны быть разными.";

// Grows the link's window in steps of 1000 rows until it is not full, then
// trims it to the rows it holds; returns the rows the window held before.
int growRowWindow(TDataLink& link);

class TrTreeModel {
 public:
  // Field settings. Names compare with ASCII letters folded.
  const std::string& KeyField() const { return keyField_; }
  const std::string& ChildrenField() const { return childrenField_; }
  const std::string& ParentField() const { return parentField_; }
  const std::string& DisplayFields() const { return displayFields_; }
  // Each returns true when the setting changed (then the caller re-binds).
  // ChildrenField and ParentField must differ: ETreeViewError(STreeFieldsSame),
  // the old value kept.
  bool SetKeyField(const std::string& name);
  bool SetChildrenField(const std::string& name);
  bool SetParentField(const std::string& name);
  bool SetDisplayFields(const std::string& names);

  // Binds the fields of an open dataset (nullptr or closed: unbound). In
  // checking mode a missing field raises "Field '%s' not found"; a name in
  // the display fields that the dataset lacks raises in both modes.
  void BindFields(TDataSet* dataSet, bool checking);
  // Forgets the bound fields (they are about to cease to exist).
  void DropFields();
  bool Bound() const { return bound_; }
  TField* KeyFieldObject() const { return key_; }
  TField* ChildrenFieldObject() const { return children_; }
  TField* ParentFieldObject() const { return parent_; }

  // Display text of the row the fields read now: the display fields' texts
  // joined by one space (the key field's text when there are none), changed
  // by OnGetText, without characters below code 32.
  std::string ComposeText(TDataSet& dataSet) const;

  // Reads every row of the link's dataset into Data and orders the lines;
  // only when bound. The window position is restored, also on failure.
  void LoadRows(TDataLink& link);
  // The row at window position `position` read again after LoadRows: a new
  // row there (inserted; the window holds one row more than Data) or the
  // row that stood there. Its entry is made or renewed and the lines are
  // ordered as a fresh load would order them; returns the entry, or nullptr
  // (nothing changed) when unbound or the window does not fit. Where the
  // change moves no other row's line (a new text, a new row nothing hangs
  // under) only the row's own line is touched and *alone is set; otherwise
  // `beforeReorder` runs just before the lines are ordered again.
  PTreeDataEntry RefreshRow(TDataLink& link, int position, bool inserted,
                            const std::function<void()>& beforeReorder = {}, bool* alone = nullptr);

  // Image indexes given to new entries (never below -1).
  int ParentIndex = -1, ParentSelected = -1, ChildIndex = -1, ChildSelected = -1;

  std::function<void(TDataSet&, std::string& text)> OnGetText;
  std::function<void(TDataSet&, TTreeDataList&, PTreeDataEntry)> OnGetImageIndexes;

  TTreeDataList Data;

 private:
  // The entry of the row the fields read now.
  TTreeDataEntry readEntry() const;

  std::string keyField_, childrenField_, parentField_, displayFields_;
  TField* key_ = nullptr;
  TField* children_ = nullptr;
  TField* parent_ = nullptr;
  std::vector<TField*> display_;
  bool bound_ = false;
};

}  // namespace tav
