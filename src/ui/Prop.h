// TfrmProp, the properties dialog frmProp: created hidden at start-up and
// shown, not modally, by the panel's properties command.
#pragma once

#include "platform/forms/forms.h"
#include "ui/program.h"

namespace tav::ui {

class TfrmProp : public forms::TForm {
 public:
  explicit TfrmProp(TProgram& program);
  ~TfrmProp() override;

 protected:
  TProgram& program_;
};

}  // namespace tav::ui
