// TfrmProp, the properties dialog frmProp: shows the name, the containing
// folder and the address of the row selected in the panel (the store's panel
// cursor stands on it), and stores a changed name and address in that row
// (its state remembers the row, so a selection moved meanwhile in the panel
// changes nothing). Its one button reads "Close" until something is changed
// and "Save" afterwards. Not modal; created hidden at start-up.
#pragma once

#include "platform/forms/forms.h"
#include "platform/forms/std_controls.h"
#include "ui/dialog_state.h"
#include "ui/window_links.h"

namespace tav::app {
class Tdm1;
}

namespace tav::ui {

class TfrmProp : public forms::TForm, public TPanelProperties {
 public:
  explicit TfrmProp(app::Tdm1& store);

  // The panel whose selected row the dialog shows.
  void SetPanel(TPropertiesPanel* panel) { panel_ = panel; }
  // Asked by the panel: this caption, the boxes filled again (a shown dialog
  // runs no show handler of its own), shown.
  void ShowProperties(const std::string& caption) override;

  // Handlers.
  void FormShow();
  void edNameChange();
  void btnCloseClick();
  void FormClose(forms::TCloseAction& action);

  forms::TGroupBox gbBook;
  forms::TLabel lbName;
  forms::TEdit edName;
  forms::TLabel lbFold;
  forms::TEdit edFold;
  forms::TLabel lbURL;
  forms::TEdit edURL;
  forms::TButton btnClose;

 private:
  void showState() { btnClose.SetCaption(state_.ButtonCaption()); }
  app::Tdm1& store_;
  TPropertiesPanel* panel_ = nullptr;
  TPropertiesState state_;
  bool filling_ = false;  // the boxes are being filled: no change
};

}  // namespace tav::ui
