// TfrmCapt, the add dialog frmCapt ("Add BookMark"). Created hidden at
// start-up; its creation handler sets up the folder cursor tb1 (filtered to
// folders and opened). The dialog's controls and commands build on this.
#pragma once

#include "platform/forms/forms.h"
#include "ui/program.h"

namespace tav::ui {

class TfrmCapt : public forms::TForm {
 public:
  explicit TfrmCapt(TProgram& program);
  ~TfrmCapt() override;

  void FormCreate();

 protected:
  TProgram& program_;
};

}  // namespace tav::ui
