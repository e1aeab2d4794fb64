/*
 * Implements the bookmark panel: the constructor builds the caption-less window, binds the tree to
 * the store's data source and wires every handler. The desktop mouse watcher calls OnPress, which
 * only classifies the press and posts kPanelActionMessage; the message loop later hands it to
 * HandlePanelMessage to show or park the panel. While the panel is shown, a 200 ms timer runs
 * WatchForeground to put it back in front when another program's window becomes active. FormShow
 * reloads the tree when the table changed elsewhere, comparing against the counts noteSlotsShown
 * saved last time. The panel commands use the panel cursor tb, and the delete command also uses
 * the folder cursor tb1.
 */
#include "ui/panel.h"

#include <optional>

#include "platform/forms/system_services.h"
#include "store/bookmark_store.h"
#include "ui/panel_delete.h"
#include "ui/panel_rules.h"

namespace tav::ui {

using namespace tav::forms;

namespace {

// Posted by the watcher's callback; WPARAM is the TPanelAction.
constexpr UINT kPanelActionMessage = WM_APP + 40;
// While the panel shows, how often it looks whether another program's window
// became the active one.
constexpr UINT_PTR kForegroundTimer = 1;
// At this period the panel can stay covered for up to about a fifth of a second after another
// program takes the foreground.
constexpr UINT kForegroundPeriodMs = 200;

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

// The menu item references are bound from pmTree.Add in the initializer list, so pmTree must stay
// declared before Hide1, mnuDelete, N1 and mnuProp in the class. The items appear in the order
// they are added here.
TfrmBook::TfrmBook(app::Tdm1& store)
    : TForm(bookOptions()),
      tvBook(*this, Bounds(0, 0, ClientWidth(), ClientHeight())),
      Hide1(pmTree.Add("Hide BookMarks")),
      mnuDelete(pmTree.Add("Delete")),
      N1(pmTree.Add("-")),
      mnuProp(pmTree.Add("Properties")),
      store_(store),
      watcher_([this](TMouseButton b, TPoint p) { OnPress(b, p); }) {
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
  tvBook.SetDataSource(&store_.ds);
  tvBook.OnMouseMove = [this](int, int) { tvBookMouseMove(); };
  InitCommands();
  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnHide = [this] { FormHide(); };
  OnResize = [this] { FormResize(); };
  OnActivate = [this] { FormActivate(); };
  OnDeactivate = [this] { FormDeactivate(); };
  OnDestroy = [this] { FormDestroy(); };
  // Only the foreground timer and the posted panel action are consumed here. Returning false
  // leaves every other message to default handling.
  OnMessage = [this](UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
    if (msg == WM_TIMER && wp == kForegroundTimer) {
      WatchForeground();
      result = 0;
      return true;
    }
    if (!HandlePanelMessage(msg, wp)) return false;
    result = 0;
    return true;
  };
}

void TfrmBook::FormCreate() {
  // Opening tb before noteSlotsShown gives the first show a baseline. Otherwise slotsShown_ stays
  // -1 and rowsAppendedElsewhere never asks for a reload.
  InstallWatcher();
  store_.tb.Open();
  noteSlotsShown();
  SetLeft(workArea().Left);
}

void TfrmBook::FormShow() {
  InstallWatcher();
  const TRect wa = workArea();
  // Only the vertical extent is replaced. Top and height follow the work area, while Left and the
  // user's width stay.
  SetBounds(Left(), wa.Top, Width(), wa.Height());
  tvBook.SetFocus();
  app::Tdm1& dm = store_;
  dm.tb.Open();
  // Another program sharing the table changed rows (another Tavelin's save,
  // tavdbf's bookmark import): the tree loads the table again.
  if (dm.TableChangedElsewhere(dm.tb) ||
      (dm.tb.Active() &&
       rowsAppendedElsewhere(dm.tb.RecordCount(), slotsShown_, dm.OwnAppends() - ownAppendsShown_)))
    dm.tb.Refresh();
  // Noted after the refresh, so the next show compares against what the tree shows now.
  noteSlotsShown();
  // The press that showed the panel also reaches the window beneath it,
  // which its program may activate only after the panel is up: the first
  // look puts the panel back in front of whatever is active by then.
  lastForeground_ = nullptr;
  SetTimer(Handle(), kForegroundTimer, kForegroundPeriodMs, nullptr);
}

void TfrmBook::FormHide() { KillTimer(Handle(), kForegroundTimer); }

void TfrmBook::WatchForeground() {
  HWND active = GetForegroundWindow();
  // Only a change of the active window counts, so the same foreground window does not trigger
  // KeepInFront on every tick.
  if (active == lastForeground_) return;
  lastForeground_ = active;
  DWORD process = 0;
  // The process check keeps the program's own windows, such as the add dialog or the preview, from
  // restacking the panel. A zero thread id means the owner could not be found, and nothing is
  // done.
  if (active && GetWindowThreadProcessId(active, &process) && process != GetCurrentProcessId())
    KeepInFront();
}

void TfrmBook::noteSlotsShown() {
  app::Tdm1& dm = store_;
  // With the table closed, the earlier counts stay, including the initial -1 that disables the
  // comparison.
  if (!dm.tb.Active()) return;
  slotsShown_ = dm.tb.RecordCount();
  ownAppendsShown_ = dm.OwnAppends();
}

void TfrmBook::FormResize() {
  // Whether the preview was visible is read before anything is hidden, so it can be shown again
  // after the width changes.
  const bool previewVisible = preview_ && preview_->PreviewShown();
  if (preview_) preview_->MovePreview(Width());
  // Example: with a 1920-wide work area the cap is 640. A width of 700 becomes 640, while a width
  // of exactly 640 is not above the third and returns here, so resizing to the capped width ends
  // the cycle.
  const auto capped = cappedPanelWidth(Width(), workArea().Width());
  if (!capped) return;
  Hide();
  if (preview_) preview_->HidePreview();
  SetWidth(*capped);
  if (preview_) preview_->MovePreview(Width());
  Show();
  if (previewVisible) preview_->ShowPreview();
}

void TfrmBook::FormActivate() {
  // A negative Left means the panel was parked; activation brings it back to the screen edge.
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

void TfrmBook::ClosePreview() {
  if (preview_) preview_->ClosePreview();
}

void TfrmBook::ParkPanel() {
  ClosePreview();
  // With Left = -Width the right edge sits at screen x 0. OnPress then shows the panel only for a
  // left press at x ≤ 0.
  SetLeft(-Width());
  Hide();
}

void TfrmBook::InstallWatcher() { watcher_.Install(); }

void TfrmBook::RemoveWatcher() { watcher_.Remove(); }

void TfrmBook::OnPress(TMouseButton button, TPoint cursor) {
  RECT r;
  // r.right is the panel's right edge in screen coordinates, the edge panelActionFor compares
  // against.
  if (!GetWindowRect(Handle(), &r)) return;
  const bool onPicture = preview_ && preview_->PictureShownAt(cursor);
  const TPanelAction action = panelActionFor(button, cursor.X, r.right, onPicture);
  if (action != TPanelAction::None)
    PostMessageA(Handle(), kPanelActionMessage, static_cast<WPARAM>(action), 0);
}

bool TfrmBook::HandlePanelMessage(UINT msg, WPARAM wp) {
  if (msg != kPanelActionMessage) return false;
  // The message is consumed for every action value, including None.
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

// A row with a non-empty URL is a bookmark. An inactive or empty table counts as a folder, which
// decides the menu captions and the properties title.
bool currentIsBookmark(const app::Tdm1& dm) {
  return dm.tb.Active() && !dm.tb.IsEmpty() && !dm.tbURL->AsString().empty();
}

// The delete command's view of the panel.
class TPanelDeleteContext : public TDeleteContext {
 public:
  explicit TPanelDeleteContext(TfrmBook& book) : book_(book) {}
  void RemoveWatcher() override { book_.RemoveWatcher(); }
  void InstallWatcher() override { book_.InstallWatcher(); }
  void ClosePreview() override { book_.ClosePreview(); }
  bool HasSelection() const override { return book_.tvBook.Selected() != nullptr; }
  // These dereference the selected node without a check; deleteRow asks HasSelection before
  // reaching them.
  bool SelectionHasChildren() const override { return book_.tvBook.Selected()->HasChildren(); }
  bool SelectionHasGrandchildren() const override {
    // Only the direct children are walked; deeper levels are not needed to find a grandchild.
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
  TPanelPreview* preview = preview_;
  if (!preview) return;
  const TPoint cursor = cursorPos();
  const TPoint at = tvBook.ScreenToClient(cursor);
  const THitTests hit = tvBook.GetHitTestInfoAt(at.X, at.Y);
  // Several hit flags can be set at once. The item branch hides any open preview before loading
  // the clicked row's snapshot.
  if (hit.Has(THitTest::htNowhere)) preview->HidePreview();
  if (hit.Has(THitTest::htOnItem)) {
    if (preview->PreviewShown()) preview->HidePreview();
    // An IMG that is no plain file name in images\ shows nothing.
    const std::optional<std::string> path = store_.SnapshotPath(store_.tbIMG->AsString());
    // The preview is placed level with the click and kept above the panel's bottom, using the
    // panel's current top and height.
    if (path) preview->ShowSnapshot(*path, cursor.Y, Top(), Height());
  }
  if (hit.Has(THitTest::htOnButton) || hit.Has(THitTest::htOnIndent) ||
      hit.Has(THitTest::htOnRight))
    preview->HidePreview();
}

void TfrmBook::tvBookDblClick() {
  if (currentIsBookmark(store_) && preview_) preview_->OpenAddress();
}

void TfrmBook::pmTreePopup() {
  const bool bookmark = currentIsBookmark(store_);
  mnuDelete.Caption = bookmark ? "Delete bookmark" : "Delete folder";
  mnuProp.Caption = bookmark ? kBookmarkProperties : kFolderProperties;
}

void TfrmBook::Hide1Click() {
  if (preview_) preview_->HidePreview();
  ClosePanel();
}

void TfrmBook::mnuDeleteClick() {
  // This runs before the delete context is built, so nothing is removed or hidden before the
  // store's writability check.
  store_.CheckWritable();
  TPanelDeleteContext context(*this);
  deleteSelected(store_.tb, store_.tb1, context);
}

void TfrmBook::mnuPropClick() {
  // With nothing selected (an empty tree) there is nothing to show.
  if (!properties_ || !tvBook.Selected()) return;
  properties_->ShowProperties(currentIsBookmark(store_) ? kBookmarkProperties : kFolderProperties);
}

}  // namespace tav::ui
