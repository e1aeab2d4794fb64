// Tglfrm, the hidden main window glfrm: it carries the notification-area
// icon with its menu (Help, About, Exit), and closing it ends the program.
// The capture hook and the shot bitmap build on this class.
#pragma once

#include "platform/forms/forms.h"
#include "platform/forms/menus.h"
#include "platform/forms/tray_icon.h"
#include "ui/program.h"

namespace tav::app {

class Tglfrm : public forms::TForm {
 public:
  explicit Tglfrm(ui::TProgram& program);
  ~Tglfrm() override;

  void FormCreate();
  void FormClose(forms::TCloseAction& action);
  void FormDestroy();
  void RxTrayIcon1Click();
  void RxTrayIcon1MouseMove();
  void mnuHelpClick();
  void About1Click();
  void Exit1Click();

  bool ShowHint = false;
  forms::TPopupMenu pm;
  forms::TMenuItem& mnuHelp;
  forms::TMenuItem& About1;
  forms::TMenuItem& N1;
  forms::TMenuItem& Exit1;
  forms::TTrayIcon RxTrayIcon1;

 protected:
  ui::TProgram& program_;
};

// The icon's picture: 32 x 32, a page with a bookmark ribbon on a blue tile.
forms::TIcon tavelinIcon();

}  // namespace tav::app
