#include "ui/panel.h"

#include <optional>

#include "platform/forms/system_services.h"
#include "store/bookmark_store.h"
#include "ui/panel_delete.h"
#include "ui/panel_rules.h"
#include "ui/preview_place.h"
#include "ui/preview_window.h"
#include "ui/properties_dialog.h"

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
      tvBook(*this, Bounds(0, 0, ClientWidth(), ClientHeight())),
      Hide1(pmTree.Add("Hide BookMarks")),
      mnuDelete(pmTree.Add("Delete")),
      N1(pmTree.Add("-")),
      mnuProp(pmTree.Add("Properties")),
      program_(program),
      watcher_([this](TMouseButton b, TPoint p) { OnPress(b, p); }) {
  program_.frmBook = this;
  tvBook.SetAlign(TAlign::alClient);
  tvBook.SetSortType(TSortType::stText);
  tvBook.SetReadOnly(true);
  tvBook.RightClickSelect = true;
  tvBook.SetHideSelection(false);
  tvBook.SetIndent(19);
  tvBook.SetBorderWidth(2);
  tvBook.SetParentField("NG");
  tvBook.SetChildrenField("NP");
  tvBook.SetDisplayFields("NAME");
  tvBook.SetDataSource(&program_.dm1->ds);
  tvBook.OnMouseMove = [this](int, int) { tvBookMouseMove(); };
  InitCommands();
  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnResize = [this] { FormResize(); };
  OnActivate = [this] { FormActivate(); };
  OnDeactivate = [this] { FormDeactivate(); };
  OnDestroy = [this] { FormDestroy(); };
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
  noteSlotsShown();
  SetLeft(workArea().Left);
}

void TfrmBook::FormShow() {
  InstallWatcher();
  const TRect wa = workArea();
  SetBounds(Left(), wa.Top, Width(), wa.Height());
  tvBook.SetFocus();
  app::Tdm1& dm = *program_.dm1;
  dm.tb.Open();
  // Another program sharing the table changed rows (another Tavelin's save,
  // tavdbf's bookmark import): the tree loads the table again.
  if (dm.TableChangedElsewhere(dm.tb) ||
      (dm.tb.Active() &&
       rowsAppendedElsewhere(dm.tb.RecordCount(), slotsShown_, dm.OwnAppends() - ownAppendsShown_)))
    dm.tb.Refresh();
  noteSlotsShown();
}

void TfrmBook::noteSlotsShown() {
  app::Tdm1& dm = *program_.dm1;
  if (!dm.tb.Active()) return;
  slotsShown_ = dm.tb.RecordCount();
  ownAppendsShown_ = dm.OwnAppends();
}

void TfrmBook::FormResize() {
  TfrmImage* preview = program_.frmImage;
  const bool previewVisible = preview && preview->Visible();
  if (preview) preview->SetLeft(Width());
  const auto capped = cappedPanelWidth(Width(), workArea().Width());
  if (!capped) return;
  Hide();
  if (preview) preview->Hide();
  SetWidth(*capped);
  if (preview) preview->SetLeft(Width());
  Show();
  if (preview && previewVisible) preview->Show();
}

void TfrmBook::FormActivate() {
  if (Left() < 0) SetLeft(0);
}

void TfrmBook::FormDeactivate() { KeepInFront(); }

void TfrmBook::KeepInFront() {
  if (!Visible()) return;
  constexpr UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  SetWindowPos(Handle(), HWND_NOTOPMOST, 0, 0, 0, 0, flags);
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, flags);
}

void TfrmBook::FormDestroy() { RemoveWatcher(); }

void TfrmBook::tvBookMouseMove() { SetLeft(0); }

void TfrmBook::ShowPanel() {
  SetLeft(0);
  Show();
}

void TfrmBook::ParkPanel() {
  if (program_.frmImage) program_.frmImage->Close();
  SetLeft(-Width());
  Hide();
}

void TfrmBook::InstallWatcher() { watcher_.Install(); }

void TfrmBook::RemoveWatcher() { watcher_.Remove(); }

void TfrmBook::OnPress(TMouseButton button, TPoint cursor) {
  RECT r;
  if (!GetWindowRect(Handle(), &r)) return;
  const TfrmImage* preview = program_.frmImage;
  const bool onPicture = preview && preview->PictureShownAt(cursor);
  const TPanelAction action = panelActionFor(button, cursor.X, r.right, onPicture);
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
    case TPanelAction::None:
      break;
  }
  return true;
}

// --- the panel commands ---

namespace {

constexpr char kBookmarkProperties[] = "Bookmark properties";
constexpr char kFolderProperties[] = "Folder properties";

bool currentIsBookmark(const app::Tdm1& dm) {
  return dm.tb.Active() && !dm.tb.IsEmpty() && !dm.tbURL->AsString().empty();
}

// The delete command's view of the panel.
class TPanelDeleteContext : public TDeleteContext {
 public:
  TPanelDeleteContext(TfrmBook& book, TProgram& program) : book_(book), program_(program) {}
  void RemoveWatcher() override { book_.RemoveWatcher(); }
  void InstallWatcher() override { book_.InstallWatcher(); }
  void ClosePreview() override {
    if (program_.frmImage) program_.frmImage->Close();
  }
  bool HasSelection() const override { return book_.tvBook.Selected() != nullptr; }
  bool SelectionHasChildren() const override { return book_.tvBook.Selected()->HasChildren(); }
  bool SelectionHasGrandchildren() const override {
    for (TTreeNode* c = book_.tvBook.Selected()->getFirstChild(); c; c = c->getNextSibling())
      if (c->HasChildren()) return true;
    return false;
  }
  void RemoveSelectionChildren() override { book_.tvBook.Selected()->DeleteChildren(); }
  void ShowMessage(const std::string& text) override {
    showMessage(book_.Handle(), text, "Tavelin");
  }
  bool Confirm(const std::string& text) override {
    return askYesNo(book_.Handle(), text, "Confirm", TMsgIcon::Question);
  }

 private:
  TfrmBook& book_;
  TProgram& program_;
};

}  // namespace

void TfrmBook::InitCommands() {
  Hide1.OnClick = [this] { Hide1Click(); };
  mnuDelete.OnClick = [this] { mnuDeleteClick(); };
  mnuProp.OnClick = [this] { mnuPropClick(); };
  pmTree.OnPopup = [this] { pmTreePopup(); };
  tvBook.SetPopupMenu(&pmTree);
  tvBook.OnClick = [this] { tvBookClick(); };
  tvBook.OnDblClick = [this] { tvBookDblClick(); };
}

void TfrmBook::tvBookClick() {
  TfrmImage* preview = program_.frmImage;
  if (!preview) return;
  const TPoint cursor = cursorPos();
  const TPoint at = tvBook.ScreenToClient(cursor);
  const THitTests hit = tvBook.GetHitTestInfoAt(at.X, at.Y);
  if (hit.Has(THitTest::htNowhere)) preview->Hide();
  if (hit.Has(THitTest::htOnItem)) {
    if (preview->Visible()) preview->Hide();
    // An IMG that is no plain file name in images\ shows nothing.
    const std::optional<std::string> path =
        program_.dm1->SnapshotPath(program_.dm1->tbIMG->AsString());
    if (path) {
      preview->SetTop(previewTopFor(cursor.Y, Top(), Height(), preview->Height()));
      preview->LoadPicture(*path);
      preview->Show();
    }
  }
  if (hit.Has(THitTest::htOnButton) || hit.Has(THitTest::htOnIndent) ||
      hit.Has(THitTest::htOnRight))
    preview->Hide();
}

void TfrmBook::tvBookDblClick() {
  if (currentIsBookmark(*program_.dm1) && program_.frmImage) program_.frmImage->imgSiteClick();
}

void TfrmBook::pmTreePopup() {
  const bool bookmark = currentIsBookmark(*program_.dm1);
  mnuDelete.Caption = bookmark ? "Delete bookmark" : "Delete folder";
  mnuProp.Caption = bookmark ? kBookmarkProperties : kFolderProperties;
}

void TfrmBook::Hide1Click() {
  if (program_.frmImage) program_.frmImage->Hide();
  ClosePanel();
}

void TfrmBook::mnuDeleteClick() {
  program_.dm1->CheckWritable();
  TPanelDeleteContext context(*this, program_);
  deleteSelected(program_.dm1->tb, program_.dm1->tb1, program_.dm1->ImagesFolder(), context);
}

void TfrmBook::mnuPropClick() {
  TfrmProp* prop = program_.frmProp;
  // With nothing selected (an empty tree) there is nothing to show.
  if (!prop || !tvBook.Selected()) return;
  prop->SetCaption(currentIsBookmark(*program_.dm1) ? kBookmarkProperties : kFolderProperties);
  // Asked again while it shows another row: it shows this one (a shown
  // dialog runs no show handler of its own).
  if (prop->Visible()) prop->FormShow();
  prop->ShowForm();
}

}  // namespace tav::ui
