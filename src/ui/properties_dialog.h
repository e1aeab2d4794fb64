// TfrmProp, the properties dialog frmProp: shows the name, the containing
// folder and the address of the row selected in the panel, and stores a
// changed name and address in that row (its state remembers the row, so a
// selection moved meanwhile in the panel changes nothing). Its one button
// reads "Close" until something is changed and "Save" afterwards. Not
// modal; created hidden at start-up.
#pragma once

#include "platform/forms/forms.h"
#include "platform/forms/std_controls.h"
#include "ui/dialog_state.h"
#include "ui/program.h"

namespace tav::ui {

class TfrmProp : public forms::TForm {
 public:
  explicit TfrmProp(TProgram& program);
  ~TfrmProp() override;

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

  const TPropertiesState& State() const { return state_; }

 protected:
  TProgram& program_;

 private:
  void showState() { btnClose.SetCaption(state_.ButtonCaption()); }
  TPropertiesState state_;
  bool filling_ = false;  // the boxes are being filled: no change
};

}  // namespace tav::ui
