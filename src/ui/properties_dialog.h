// TfrmProp, the properties dialog frmProp: shows the name, the containing
// folder and the address of the row selected in the panel, and stores a
// changed name and address. Its one button reads "Close" until something is
// changed and "Save" afterwards. Not modal; created hidden at start-up.
#pragma once

#include "platform/forms/forms.h"
#include "platform/forms/std_controls.h"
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

 protected:
  TProgram& program_;

 private:
  bool filling_ = false;  // the boxes are being filled: no change
};

}  // namespace tav::ui
