/*
 * Builds a borderless, stay-on-top popup form with a caption label above a lookup tree, and sizes
 * it by rows. SetRows clamps the tree's row count and sets its height; layout then stretches the
 * tree to the form's width and sets the form's client height to the label strip plus the tree.
 * Popup only moves and shows the form.
 */
#include "treeview/popup_tree.h"

#include <algorithm>

namespace tav {

namespace {

constexpr int kLabelHeight = 16;

forms::TFormOptions popupOptions() {
  forms::TFormOptions o;
  o.ClassName = "TrPopupTree";
  o.BorderStyle = forms::TFormBorderStyle::bsNone;
  o.FormStyle = forms::TFormStyle::fsStayOnTop;
  o.Width = TrPopupTree::kDefaultWidth;
  o.Height = 100;
  o.CreateParams = [](forms::TCreateParams& p) {
    p.Style |= WS_BORDER;
    p.ExStyle |= WS_EX_TOOLWINDOW;
  };
  return o;
}

}  // namespace

TLocDBLookupTree::TLocDBLookupTree(forms::TWinControl& parent, forms::TRect bounds)
    : TrCustomDBTreeView(parent, bounds) {
  SetLookupList(true);
  AutoExpand = true;
  LONG_PTR style = GetWindowLongPtrA(Handle(), GWL_STYLE);
  style = (style & ~static_cast<LONG_PTR>(WS_TABSTOP)) | TVS_SINGLEEXPAND;
  SetWindowLongPtrA(Handle(), GWL_STYLE, style);
  LONG_PTR ex = GetWindowLongPtrA(Handle(), GWL_EXSTYLE);
  SetWindowLongPtrA(Handle(), GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE));
  // SWP_FRAMECHANGED makes the window recompute its frame after the style changes, so Height minus
  // ClientHeight reflects the new border when SetRowCount runs.
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  SetRowCount(rowCount_);
}

void TLocDBLookupTree::SetRowCount(int rows) {
  rowCount_ = std::clamp(rows, 1, 50);
  // A zero item height is raised to 1. Example: 8 rows of 16 pixels with a 2-pixel frame gives a
  // height of 130.
  const int item = std::max(static_cast<int>(SendMessageA(Handle(), TVM_GETITEMHEIGHT, 0, 0)), 1);
  SetHeight(rowCount_ * item + (Height() - ClientHeight()));
}

TrPopupTree::TrPopupTree() : form_(std::make_unique<forms::TForm>(popupOptions())) {
  label_ = std::make_unique<TLocLabel>(*form_, 2, 1, "");
  tree_ = std::make_unique<TLocDBLookupTree>(*form_,
                                             forms::Bounds(0, kLabelHeight, kDefaultWidth, 100));
  SetRows(kDefaultRows);
}

void TrPopupTree::SetRows(int rows) {
  tree_->SetRowCount(rows);
  layout();
}

void TrPopupTree::layout() {
  const int width = form_->ClientWidth();
  tree_->SetBounds(0, kLabelHeight, width, tree_->Height());
  form_->SetClientHeight(kLabelHeight + tree_->Height());
}

void TrPopupTree::Popup(int x, int y) {
  form_->SetLeft(x);
  form_->SetTop(y);
  form_->ShowForm();
}

}  // namespace tav
