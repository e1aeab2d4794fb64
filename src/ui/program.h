// The running program's windows and store, filled in as start-up creates
// them (in this order: glfrm, dm1, frmCapt, frmBook, frmImage, frmAbout,
// frmProp). Handlers reach the other windows through it; a window not yet
// created is nullptr.
#pragma once

#include <string>

namespace tav::forms {
class TForm;
}
namespace tav::app {
class Tdm1;
}

namespace tav::ui {

class TfrmCapt;
class TfrmBook;
class TfrmImage;
class TfrmProp;

struct TProgram {
  // The folder of the program's executable, ending in a separator.
  std::string ProgramFolder;
  forms::TForm* glfrm = nullptr;
  app::Tdm1* dm1 = nullptr;
  TfrmCapt* frmCapt = nullptr;
  TfrmBook* frmBook = nullptr;
  TfrmImage* frmImage = nullptr;
  forms::TForm* frmAbout = nullptr;
  TfrmProp* frmProp = nullptr;
};

}  // namespace tav::ui
