// TrPopupTree, TLocLabel, TLocDBLookupTree.
// The popup lookup tree (not used by the program): TrPopupTree is a popup
// window with a caption label (TLocLabel) above a TLocDBLookupTree, a
// borderless data-aware tree that is no tab stop, expands nodes by itself,
// shows between 1 and 50 rows, and never moves the table cursor when a node
// is selected: the selection is the user's pick, read with its KeyValue.
#pragma once

#include <memory>
#include <string>

#include "platform/forms/forms.h"
#include "platform/forms/std_controls.h"
#include "treeview/db_tree_view.h"

namespace tav {

// The caption of a popup tree.
class TLocLabel : public forms::TLabel {
 public:
  using forms::TLabel::TLabel;
};

class TLocDBLookupTree : public TrCustomDBTreeView {
 public:
  TLocDBLookupTree(forms::TWinControl& parent, forms::TRect bounds);

  // Rows shown at once (1 to 50, default 7): the height follows.
  int RowCount() const { return rowCount_; }
  void SetRowCount(int rows);

 private:
  int rowCount_ = 7;
};

class TrPopupTree {
 public:
  static constexpr int kDefaultWidth = 300;
  static constexpr int kDefaultRows = 8;

  TrPopupTree();
  TrPopupTree(const TrPopupTree&) = delete;
  TrPopupTree& operator=(const TrPopupTree&) = delete;

  forms::TForm& Form() { return *form_; }
  TLocLabel& Label() { return *label_; }
  TLocDBLookupTree& Tree() { return *tree_; }
  void SetCaption(const std::string& text) { label_->SetCaption(text); }
  // Rows of the tree; the window's height follows.
  void SetRows(int rows);

  // Shows the window with its top-left corner at a screen point.
  void Popup(int x, int y);
  void CloseUp() { form_->Hide(); }

 private:
  void layout();

  std::unique_ptr<forms::TForm> form_;
  std::unique_ptr<TLocLabel> label_;
  std::unique_ptr<TLocDBLookupTree> tree_;
};

}  // namespace tav
