// Tglfrm, the hidden main window glfrm: it carries the notification-area
// icon with its menu (Help, About, Exit), the hook on the application window
// that runs the capture sequence on message 3024, and the shot bitmap with
// the last page shot. Closing it ends the program. It is made first; the
// store and the windows it reaches are handed to it as they are made.
#pragma once

#include "platform/forms/application.h"
#include "platform/forms/forms.h"
#include "platform/forms/graphics.h"
#include "platform/forms/menus.h"
#include "platform/forms/tray_icon.h"
#include "ui/window_links.h"

namespace tav::ui {
class TfrmCapt;
}

namespace tav::app {

class Tdm1;

class Tglfrm : public forms::TForm {
 public:
  // programFolder: the folder of the executable, ending in a separator.
  explicit Tglfrm(std::string programFolder);

  // What it reaches; each may be nullptr (not made yet, or gone).
  void SetStore(Tdm1* store) { store_ = store; }
  // The dialog the capture fills and shows.
  void SetAddDialog(ui::TfrmCapt* dialog) { addDialog_ = dialog; }
  void SetPanel(ui::TTrayPanel* panel) { panel_ = panel; }
  void SetAbout(forms::TForm* about) { about_ = about; }

  void FormCreate();
  void FormClose(forms::TCloseAction& action);
  void FormDestroy();
  void RxTrayIcon1Click();
  void RxTrayIcon1MouseMove();
  void mnuHelpClick();
  void About1Click();
  void Exit1Click();
  // F1 on a highlighted item of the menu: the help file at the item's help
  // context (the help file beside the program).
  void pmHelp(const forms::TMenuItem& item);

  bool ShowHint = false;
  forms::TPopupMenu pm;
  forms::TMenuItem& mnuHelp;
  forms::TMenuItem& About1;
  forms::TMenuItem& N1;
  forms::TMenuItem& Exit1;
  forms::TTrayIcon RxTrayIcon1;
  // The last full shot of the page view (its rightmost 20 columns left out).
  forms::TBitmap shot;

 private:
  // The application window's hook: message 3024 runs the capture sequence
  // and counts as handled; every other message goes on untouched.
  bool CaptureHook(forms::TMessage& message);
  int captureHook_ = 0;
  std::string programFolder_;
  Tdm1* store_ = nullptr;
  ui::TfrmCapt* addDialog_ = nullptr;
  ui::TTrayPanel* panel_ = nullptr;
  forms::TForm* about_ = nullptr;
};

// The icon's picture: 32 x 32, a page with a bookmark ribbon on a blue tile.
forms::TIcon tavelinIcon();

}  // namespace tav::app
