/*
 * Builds the properties tool window centred on screen and keeps program_.frmProp pointing at it
 * from construction to destruction.
 */
#include "ui/Prop.h"

namespace tav::ui {

using namespace tav::forms;

namespace {
TFormOptions propOptions() {
  TFormOptions o;
  o.ClassName = "TfrmProp";
  o.Caption = "Bookmark properties";
  o.BorderStyle = TFormBorderStyle::bsToolWindow;
  o.Position = TPosition::poScreenCenter;
  o.ClientWidth = 263;
  o.ClientHeight = 269;
  o.Font.Height = 11;
  return o;
}
}  // namespace

TfrmProp::TfrmProp(TProgram& program) : TForm(propOptions()), program_(program) {
  program_.frmProp = this;
}

TfrmProp::~TfrmProp() { program_.frmProp = nullptr; }

}  // namespace tav::ui
