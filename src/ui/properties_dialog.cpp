/*
 * Lays out the properties dialog and fills, tracks and saves its boxes. The constructor places the
 * controls and wires the handlers. FormShow fills the boxes from the panel's selected node and the
 * store's cursor while filling_ is set, so those writes do not count as edits. Each later edit
 * marks state_ as edited. btnCloseClick saves only a changed state, into the row state_
 * remembered. After each step, showState sets the button caption from state_.
 */
#include "ui/properties_dialog.h"

#include "platform/forms/tree_view.h"
#include "store/bookmark_edits.h"
#include "store/bookmark_store.h"

namespace tav::ui {

using namespace tav::forms;

namespace {

TFormOptions propOptions() {
  TFormOptions o;
  o.ClassName = "TfrmProp";
  o.Caption = "Bookmark properties";
  o.BorderStyle = TFormBorderStyle::bsToolWindow;
  o.Position = TPosition::poScreenCenter;
  o.ClientWidth = 263;
  o.ClientHeight = 269;
  o.Font.Height = 11;
  return o;
}

void setEditable(TEdit& box, bool on) {
  box.SetEnabled(on);
  box.SetColor(on ? clWindow : clBtnFace);
}

}  // namespace

TfrmProp::TfrmProp(app::Tdm1& store)
    : TForm(propOptions()),
      gbBook(*this, Bounds(0, 0, 263, 269)),
      lbName(gbBook, 12, 18, "Name"),
      edName(gbBook, Bounds(15, 45, 232, 21)),
      lbFold(gbBook, 12, 84, "Folder"),
      edFold(gbBook, Bounds(15, 111, 232, 21)),
      lbURL(gbBook, 12, 150, "URL"),
      edURL(gbBook, Bounds(15, 177, 232, 21)),
      btnClose(gbBook, Bounds(96, 225, 75, 25), "Close"),
      store_(store) {
  gbBook.SetAlign(TAlign::alClient);
  edName.SetTabOrder(0);
  edFold.SetTabOrder(1);
  edURL.SetTabOrder(2);
  btnClose.SetTabOrder(3);
  // The folder is shown only and is never editable; its colour matches what setEditable gives a
  // box that is turned off.
  edFold.SetReadOnly(true);
  edFold.SetColor(clBtnFace);
  OnShow = [this] { FormShow(); };
  OnClose = [this](TCloseAction& a) { FormClose(a); };
  edName.OnChange = [this] { edNameChange(); };
  edURL.OnChange = [this] { edNameChange(); };
  btnClose.OnClick = [this] { btnCloseClick(); };
}

void TfrmProp::FormShow() {
  filling_ = true;
  const TTreeNode* node = panel_ ? panel_->SelectedNode() : nullptr;
  // With no selected node (an empty tree) there is nothing to show or edit.
  const app::Tdm1& dm = store_;
  // A row counts only when a node is selected and the cursor is open and not empty; without one,
  // the name box is disabled and no row is remembered.
  const bool row = node && dm.tb.Active() && !dm.tb.IsEmpty();
  edName.SetText(node ? node->Text() : "");
  edFold.SetText(node && node->Parent() ? node->Parent()->Text() : "");
  const std::string url = row ? dm.tbURL->AsString() : "";
  edURL.SetText(url);
  edName.SetEnabled(row);
  // Only a row that has an address gets an editable address box. A folder (empty URL) stays
  // without one.
  setEditable(edURL, !url.empty());
  // state_ remembers the row's NG, or no row at all, so a later save goes to this row even if the
  // panel's selection moves.
  state_.Filled(row ? std::optional<double>(dm.tbNG->AsFloat()) : std::nullopt);
  filling_ = false;
  showState();
}

void TfrmProp::ShowProperties(const std::string& caption) {
  SetCaption(caption);
  // A dialog that is already visible gets no show event, so the boxes are filled again here.
  if (Visible()) FormShow();
  ShowForm();
}

void TfrmProp::edNameChange() {
  if (filling_) return;
  state_.Edited();
  showState();
}

void TfrmProp::btnCloseClick() {
  // The row the boxes were filled from, wherever the panel's selection is
  // now. A failed save is reported by the default handling; the dialog
  // stays open with "Save".
  if (state_.Changed()) {
    store_.CheckWritable();
    app::saveProperties(store_.tb, *state_.Row(), edName.Text(), edURL.Text());
  }
  Close();
}

void TfrmProp::FormClose(TCloseAction&) {
  state_.Closed();
  showState();
}

}  // namespace tav::ui
