/*
 * Builds the hidden "Add BookMark" tool window and keeps program_.frmCapt pointing at it until
 * destruction; its creation handler opens the folder cursor tb1.
 */
#include "ui/CaptIm.h"

#include "app/dm.h"

namespace tav::ui {

using namespace tav::forms;

namespace {
TFormOptions captOptions() {
  TFormOptions o;
  o.ClassName = "TfrmCapt";
  o.Caption = "Add BookMark";
  o.BorderStyle = TFormBorderStyle::bsToolWindow;
  o.Position = TPosition::poDesktopCenter;
  o.ClientWidth = 563;
  o.ClientHeight = 255;
  o.AlphaBlend = true;
  o.Font.Height = 11;
  return o;
}
}  // namespace

TfrmCapt::TfrmCapt(TProgram& program) : TForm(captOptions()), program_(program) {
  program_.frmCapt = this;
  OnCreate = [this] { FormCreate(); };
}

TfrmCapt::~TfrmCapt() { program_.frmCapt = nullptr; }

void TfrmCapt::FormCreate() {
  // The folder cursor: exactly the rows whose URL is empty.
  auto& tb1 = program_.dm1->tb1;
  // Filter and Filtered are set before Active, so the cursor opens already restricted.
  tb1.SetFilter("URL=''");
  tb1.SetFiltered(true);
  tb1.SetActive(true);
}

}  // namespace tav::ui
