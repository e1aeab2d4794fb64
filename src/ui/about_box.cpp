/*
 * Builds the About box: a bottom group holding the Close button and a client group with the title,
 * two link labels and notice lines. The constructor sets alignment, fonts and transparency and
 * pulls overlong labels back inside the box. FormCreate stretches the title across the form and
 * FormShow centres the button. Clicking a link label passes its caption to the shell's open verb.
 */
#include "ui/about_box.h"

#include <algorithm>

#include "platform/forms/system_services.h"

namespace tav::app {

using namespace tav::forms;

namespace {
TFormOptions aboutOptions() {
  TFormOptions o;
  o.ClassName = "TfrmAbout";
  o.Caption = "About Tavelin";
  o.BorderStyle = TFormBorderStyle::bsToolWindow;
  o.Position = TPosition::poScreenCenter;
  o.ClientWidth = 366;
  o.ClientHeight = 268;
  o.Font.Height = 11;
  return o;
}

// A caption longer than the room right of the text column starts further
// left, so that it ends inside the box at whatever font the platform uses.
void keepInside(TLabel& label, int clientWidth) {
  // Client width 366 gives right 358; a label at 63 that is 310 wide ends at 373, so it moves to
  // 48, and never left of 8.
  constexpr int kMargin = 8;
  const int right = clientWidth - kMargin;
  if (label.Left() + label.Width() > right) label.SetLeft(std::max(kMargin, right - label.Width()));
}

// The maker's pages shown by the two link labels.
constexpr const char* kSite = "http://www.example.org/tavelin/";
constexpr const char* kProducts = "http://www.example.org/tavelin/products/";
}  // namespace

TfrmAbout::TfrmAbout()
    : TForm(aboutOptions()),
      gbBut(*this, Bounds(0, 0, 366, 51)),
      btnExit(gbBut, Bounds(9, 15, 75, 25), "Close"),
      GroupBox2(*this, Bounds(0, 0, 366, 217)),
      lbP_Name(GroupBox2, 0, 9, "Tavelin"),
      Bevel1(GroupBox2, Bounds(63, 78, 292, 4), TBevelShape::bsTopLine),
      RxLabel3(GroupBox2, 63, 90, "For the latest information and release version, visit us at"),
      lbSite(GroupBox2, 63, 108, kSite),
      RxLabel7(GroupBox2, 63, 132,
               "For  information about other products, visit  our products page"),
      lbProd(GroupBox2, 63, 150, kProducts),
      RxLabel4(GroupBox2, 63, 172, "Bookmarks with a picture of each page."),
      RxLabel5(GroupBox2, 63, 186, "Free to use, copy and share."),
      RxLabel6(GroupBox2, 63, 200, "No warranty of any kind.") {
  gbBut.SetAlign(TAlign::alBottom);
  GroupBox2.SetAlign(TAlign::alClient);
  // Cancel makes Escape click the button, which closes the form.
  btnExit.SetCancel(true);
  btnExit.OnClick = [this] { btnExitClick(); };

  // The title copies the form font, bolded at height 19; AutoSize off keeps the width FormCreate
  // gives it for centring.
  TFontDesc title = Font()->Desc();
  title.Bold = true;
  title.Height = 19;
  lbP_Name.SetFont(makeFont(title));
  lbP_Name.SetAutoSize(false);
  lbP_Name.SetAlignment(TAlignment::taCenter);
  for (TLabel* l :
       {&lbP_Name, &RxLabel3, &lbSite, &RxLabel7, &lbProd, &RxLabel4, &RxLabel5, &RxLabel6})
    l->SetTransparent(true);
  for (TLabel* l : {&lbSite, &lbProd}) l->SetLinkStyle();
  for (TLabel* l : {&RxLabel3, &lbSite, &RxLabel7, &lbProd, &RxLabel4, &RxLabel5, &RxLabel6})
    keepInside(*l, GroupBox2.ClientWidth());
  lbSite.OnClick = [this] { lbSiteClick(); };
  lbProd.OnClick = [this] { lbProdClick(); };

  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
}

// Uses the form's outer width, set once the form exists, so the centred title spans it.
void TfrmAbout::FormCreate() { lbP_Name.SetBounds(0, 9, Width(), 24); }

// A 366-wide group and a 75-wide button give left (366 - 75) / 2 = 145.
void TfrmAbout::FormShow() { btnExit.SetLeft((gbBut.Width() - btnExit.Width()) / 2); }

// The caption is the address handed to the shell, so a link's text decides where it opens.
void TfrmAbout::lbSiteClick() { shellExecute(Handle(), "open", lbSite.Caption(), SW_RESTORE); }

void TfrmAbout::lbProdClick() { shellExecute(Handle(), "open", lbProd.Caption(), SW_RESTORE); }

void TfrmAbout::btnExitClick() { Close(); }

}  // namespace tav::app
