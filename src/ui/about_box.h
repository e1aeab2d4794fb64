// TfrmAbout, the About box: product title, the maker's links (opened by the
// shell's default handler) and a short notice; "Close" or Escape hides it.
#pragma once

#include "platform/forms/forms.h"
#include "platform/forms/std_controls.h"

namespace tav::app {

class TfrmAbout : public forms::TForm {
 public:
  TfrmAbout();

  void FormCreate();
  void FormShow();
  void lbSiteClick();
  void lbProdClick();
  void btnExitClick();

  forms::TGroupBox gbBut;
  forms::TButton btnExit;
  forms::TGroupBox GroupBox2;
  forms::TLabel lbP_Name;
  forms::TBevel Bevel1;
  forms::TLabel RxLabel3;
  forms::TLabel lbSite;
  forms::TLabel RxLabel7;
  forms::TLabel lbProd;
  forms::TLabel RxLabel4;
  forms::TLabel RxLabel5;
  forms::TLabel RxLabel6;
};

}  // namespace tav::app
