/*
 * Builds the stay-on-top bookmark panel frmBook and moves it between shown and parked positions. A
 * mouse watcher reports presses with the cursor. OnPress maps each press through panelActionFor
 * against the window's right edge and posts kPanelActionMessage, which HandlePanelMessage later
 * turns into ShowPanel or ParkPanel. Showing fits the panel to the work area's top and height, and
 * resizing keeps the preview frmImage at its right edge.
 */
#include "ui/Tree.h"

#include "app/dm.h"
#include "platform/forms/system_services.h"
#include "ui/Image.h"
#include "ui/panel_rules.h"

namespace tav::ui {

using namespace tav::forms;

namespace {

// Posted by the watcher's callback; WPARAM is the TPanelAction.
constexpr UINT kPanelActionMessage = WM_APP + 40;

TFormOptions bookOptions() {
  TFormOptions o;
  o.ClassName = "TfrmBook";
  o.Caption = "frmBook";
  // Designed bounds; left, top and height are replaced before the panel is
  // first seen. The starting width is the designed 123.
  o.Left = 868;
  o.Top = 56;
  o.Width = 123;
  o.Height = 491;
  o.BorderStyle = TFormBorderStyle::bsSizeable;
  o.FormStyle = TFormStyle::fsStayOnTop;
  o.Font.Height = 11;  // "MS Sans Serif" 8 point
  // CreateParams: a pop-up without the caption bar (dialog-frame bit off,
  // plain border kept) that keeps its sizing frame.
  o.CreateParams = [](TCreateParams& p) {
    p.Style |= WS_POPUP;
    p.Style &= ~static_cast<DWORD>(WS_DLGFRAME);
  };
  return o;
}

}  // namespace

TfrmBook::TfrmBook(TProgram& program)
    : TForm(bookOptions()),
      program_(program),
      watcher_([this](TMouseButton b, TPoint p) { OnPress(b, p); }) {
  program_.frmBook = this;
  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnResize = [this] { FormResize(); };
  OnActivate = [this] { FormActivate(); };
  OnDeactivate = [this] { FormDeactivate(); };
  OnDestroy = [this] { FormDestroy(); };
  // Only the panel message is answered here, with result 0; returning false passes every other
  // message on.
  OnMessage = [this](UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
    if (!HandlePanelMessage(msg, wp)) return false;
    result = 0;
    return true;
  };
}

TfrmBook::~TfrmBook() { program_.frmBook = nullptr; }

void TfrmBook::FormCreate() {
  InstallWatcher();
  program_.dm1->tb.Open();
  // Starts at the work area's left edge; FormShow then sets top and height.
  SetLeft(workArea().Left);
}

void TfrmBook::FormShow() {
  InstallWatcher();
  const TRect wa = workArea();
  SetBounds(Left(), wa.Top, Width(), wa.Height());
  program_.dm1->tb.Open();
}

void TfrmBook::FormResize() {
  TfrmImage* preview = program_.frmImage;
  const bool previewVisible = preview && preview->Visible();
  // The preview moves to the panel's right edge on every resize, before the cap is checked.
  if (preview) preview->SetLeft(Width());
  const auto capped = cappedPanelWidth(Width(), workArea().Width());
  if (!capped) return;
  // A capped width hides both windows, resizes and shows again; the preview returns only if it was
  // visible before.
  Hide();
  if (preview) preview->Hide();
  SetWidth(*capped);
  if (preview) preview->SetLeft(Width());
  Show();
  if (preview && previewVisible) preview->Show();
}

void TfrmBook::FormActivate() {
  // A parked panel sits at -Width(); activation brings it back to the edge.
  if (Left() < 0) SetLeft(0);
}

void TfrmBook::FormDestroy() { RemoveWatcher(); }

void TfrmBook::tvBookMouseMove() { SetLeft(0); }

void TfrmBook::ShowPanel() {
  SetLeft(0);
  Show();
}

void TfrmBook::ParkPanel() {
  if (program_.frmImage) program_.frmImage->Close();
  // Moves the panel its own width off the left edge, after closing the preview.
  SetLeft(-Width());
  Hide();
}

void TfrmBook::InstallWatcher() { watcher_.Install(); }

void TfrmBook::RemoveWatcher() { watcher_.Remove(); }

void TfrmBook::OnPress(TMouseButton button, TPoint cursor) {
  RECT r;
  // If the window rectangle cannot be read the press is ignored.
  if (!GetWindowRect(Handle(), &r)) return;
  const TPanelAction action = panelActionFor(button, cursor.X, r.right);
  if (action != TPanelAction::None)
    PostMessageA(Handle(), kPanelActionMessage, static_cast<WPARAM>(action), 0);
}

bool TfrmBook::HandlePanelMessage(UINT msg, WPARAM wp) {
  if (msg != kPanelActionMessage) return false;
  switch (static_cast<TPanelAction>(wp)) {
    case TPanelAction::Show:
      ShowPanel();
      break;
    case TPanelAction::Park:
      ParkPanel();
      break;
    // None is still reported as handled.
    case TPanelAction::None:
      break;
  }
  return true;
}

}  // namespace tav::ui
