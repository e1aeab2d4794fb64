// TfrmBook, the panel frmBook: a caption-less, always-on-top pop-up window at
// the left screen edge holding the bookmark tree. A desktop-wide mouse
// watcher shows it on a left press at or left of its right edge and parks it
// off screen (Left = -Width) on a press right of it. The panel commands add
// their handlers to this class. It works on the store's panel cursor tb and
// reaches the preview and the properties dialog through the links it is
// handed.
#pragma once

#include "platform/forms/forms.h"
#include "platform/forms/menus.h"
#include "platform/forms/mouse_watcher.h"
#include "treeview/db_tree_view.h"
#include "ui/window_links.h"

namespace tav::app {
class Tdm1;
}

namespace tav::ui {

class TfrmBook : public forms::TForm,
                 public TPreviewPanel,
                 public TAddDialogPanel,
                 public TPropertiesPanel,
                 public TTrayPanel {
 public:
  explicit TfrmBook(app::Tdm1& store);

  // The preview beside the panel and the properties dialog it opens.
  void SetPreview(TPanelPreview* preview) { preview_ = preview; }
  void SetProperties(TPanelProperties* properties) { properties_ = properties; }

  // Show the panel: Left 0, then visible (the show handler places it).
  void ShowPanel() override;
  // Close the panel in place: hidden, Left unchanged.
  void ClosePanel() override { Hide(); }
  void ClosePreview() override;
  // The node selected in the panel's tree, or nullptr.
  forms::TTreeNode* SelectedNode() const override { return tvBook.Selected(); }
  // Park it: the preview closes, Left becomes -Width, the panel hides.
  void ParkPanel() override;
  void RepaintPanel() override { Invalidate(); }
  // The watcher: exactly one installed at a time; an install replaces the
  // one before. A refused install leaves none until the next one.
  void InstallWatcher();
  void RemoveWatcher();
  bool WatcherInstalled() const { return watcher_.Installed(); }

  // Handlers.
  void FormCreate();
  void FormShow();
  void FormHide();
  void FormResize();
  void FormActivate();
  // The panel lost activation to another window: while shown it is put back
  // in front (see KeepInFront).
  void FormDeactivate();
  // Moves the shown panel to the front of the always-on-top windows again.
  // Under Wine's virtual desktop the screen's stacking follows the window
  // order only when a window's place in it changes: a browser activated by a
  // press beside the panel is drawn over it although the panel stays first
  // in the window order. Leaving the top band and entering it again is such
  // a change. Nothing for a hidden panel.
  void KeepInFront();
  // While shown, every change of the active window to another program's
  // puts the panel in front again (KeepInFront): the panel is not told when
  // it was never active itself, as when the press that showed it activates
  // the window beneath.
  void WatchForeground();
  void FormDestroy();
  void tvBookMouseMove();

  // Panel commands.
  void tvBookClick();
  void tvBookDblClick();
  void pmTreePopup();
  void Hide1Click();
  void mnuDeleteClick();
  void mnuPropClick();

  // The bookmark tree: every row of tb, children under the folder whose NG
  // their NP names, sorted by text; fills the client area.
  TrDBTreeView tvBook;
  // Its pop-up menu: "Hide BookMarks", delete, a separator, properties.
  forms::TPopupMenu pmTree;
  forms::TMenuItem& Hide1;
  forms::TMenuItem& mnuDelete;
  forms::TMenuItem& N1;
  forms::TMenuItem& mnuProp;

 private:
  void InitCommands();
  // Runs in the watcher's callback: comparisons only, no allocation, no
  // table. The action is posted to the panel and done right after the hook
  // returns, ahead of the press itself (posted messages come before input).
  void OnPress(forms::TMouseButton button, forms::TPoint cursor);
  bool HandlePanelMessage(UINT msg, WPARAM wp);

  // Notes what the tree shows: the table's slots and this program's own
  // appends at that moment.
  void noteSlotsShown();

  app::Tdm1& store_;
  TPanelPreview* preview_ = nullptr;
  TPanelProperties* properties_ = nullptr;
  forms::TMouseWatcher watcher_;
  HWND lastForeground_ = nullptr;
  int slotsShown_ = -1;
  int ownAppendsShown_ = 0;
};

}  // namespace tav::ui
