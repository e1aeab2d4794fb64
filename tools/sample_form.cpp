// A sample form with every control of the form layer, laid out like the
// program's dialogs: for screenshots of the layer and for a quick look by hand.
//   sample_form [--ready-file PATH]   (PATH is written once the form has painted)
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/forms/application.h"
#include "platform/forms/forms.h"
#include "platform/forms/jpeg_image.h"
#include "platform/forms/menus.h"
#include "platform/forms/std_controls.h"
#include "platform/forms/tree_view.h"
#include "tool_args.h"

using namespace tav::forms;

namespace {

// Client area of 563 by 345 pixels, which the three aligned group boxes share between them.
TFormOptions sampleOptions() {
  TFormOptions o;
  o.ClassName = "TSampleForm";
  o.Caption = "Sample form";
  o.BorderStyle = TFormBorderStyle::bsToolWindow;
  o.Position = TPosition::poScreenCenter;
  o.ClientWidth = 563;
  o.ClientHeight = 345;
  o.AlphaBlend = true;
  return o;
}

// A page-like picture, made small the way snapshots are: JPEG at half scale.
TBitmap thumbnail(int boxW, int boxH) {
  // The page is 398 by 278; JPEG decoding at half scale gives about 199 by 139, which is the size
  // of imgSmall.
  TBitmap page(398, 278);
  TCanvas c = page.Canvas();
  c.FillRect(TRect{0, 0, 398, 278}, RGB(255, 255, 255));
  c.FillRect(TRect{0, 0, 398, 40}, RGB(0, 70, 160));
  c.TextOut(10, 12, "Example page", RGB(255, 255, 255));
  c.FillRect(TRect{10, 60, 190, 260}, RGB(230, 60, 60));
  c.FillRect(TRect{205, 60, 388, 260}, RGB(60, 170, 60));
  TJPEGImage jpeg;
  jpeg.Assign(page);
  jpeg.Scale = TJPEGScale::jsHalf;
  TBitmap half;
  jpeg.DecodeTo(half);
  // The height follows the decoded aspect ratio from the box width. For example, 199 * 139 / 199
  // gives 139.
  TBitmap thumb(boxW, boxW * half.Height() / half.Width());
  thumb.Canvas().StretchDraw(TRect{0, 0, thumb.Width(), thumb.Height()}, half);
  (void)boxH;
  return thumb;
}

// Members are constructed in declaration order, so each group box exists before the controls
// placed in it. Keep a parent declared above its children.
class SampleForm : public TForm {
 public:
  // Each control gets its parent and bounds here. The constructor body then adjusts properties
  // that need every control to exist, such as the popup menu.
  SampleForm()
      : TForm(sampleOptions()),
        about(*this, Bounds(0, 0, 10, 90)),
        folders(*this, Bounds(0, 0, 185, 10), "Folders"),
        info(*this, Bounds(0, 0, 10, 10), "BookMark information"),
        tvFolder(folders, Bounds(8, 16, 169, 153)),
        chbParentFolder(folders, Bounds(36, 171, 103, 17), "No parent folder"),
        edFolder(folders, Bounds(8, 190, 169, 21), "new folder"),
        btnAddFold(folders, Bounds(9, 219, 74, 25), "Add"),
        btnCancelFold(folders, Bounds(102, 219, 75, 25), "Cancel"),
        box3(info, Bounds(9, 13, 361, 73)),
        lbText(box3, 3, 18, "Text"),
        lbUrl(box3, 3, 45, "URL"),
        edText(box3, Bounds(35, 14, 314, 21), "Example page"),
        edURL(box3, Bounds(35, 42, 314, 21), "http://www.example.org/index.html"),
        box4(info, Bounds(9, 87, 361, 163)),
        imgSmall(box4, Bounds(15, 15, 199, 139)),
        box5(box4, Bounds(225, 9, 125, 145)),
        btnSave(box5, Bounds(27, 30, 75, 25), "Save"),
        btnCancel(box5, Bounds(27, 93, 75, 25), "Cancel"),
        lbTitle(about, 0, 9, "Tavelin"),
        bevel(about, Bounds(63, 38, 292, 4)),
        lbVisit(about, 63, 48, "For the latest information and release version, visit us at"),
        lbSite(about, 63, 66, "http://www.example.org/") {
    // about is docked at the bottom and folders on the left; info fills the space that remains.
    about.SetAlign(TAlign::alBottom);
    folders.SetAlign(TAlign::alLeft);
    info.SetAlign(TAlign::alClient);

    // A null parent makes a root node. The tree gets two levels under TOOLS and one under NEWS.
    TTreeNode* news = tvFolder.AddChild(nullptr, "NEWS");
    tvFolder.AddChild(news, "Example page");
    TTreeNode* tools = tvFolder.AddChild(nullptr, "TOOLS");
    TTreeNode* sub = tvFolder.AddChild(tools, "Sub");
    tvFolder.AddChild(sub, "Page B");
    tvFolder.AddChild(nullptr, "Lost");
    // Sorting is set after the nodes are added, so the roots display as Lost, NEWS, TOOLS.
    tvFolder.SetSortType(TSortType::stText);
    tvFolder.SetReadOnly(true);
    tvFolder.SetHideSelection(false);
    tvFolder.SetIndent(19);
    tools->Expand(true);
    news->Expand(false);
    // Sub is selected, and selection hiding was turned off above, so the highlight is visible in
    // screenshots while focus is elsewhere.
    tvFolder.SetSelected(sub);
    tvFolder.RightClickSelect = true;
    menu.Add("Hide BookMarks");
    menu.Add("Delete");
    menu.Add("-");
    menu.Add("Properties");
    tvFolder.SetPopupMenu(&menu);

    chbParentFolder.SetChecked(true);
    edText.SetReadOnly(true);
    edText.SetColor(clBtnFace);
    imgSmall.SetPicture(thumbnail(199, 139));
    btnSave.SetDefault(true);
    btnCancel.SetCancel(true);
    btnCancel.OnClick = [this] { Close(); };

    // The title uses a bold, 19-pixel-high copy of the form's own font.
    TFontDesc bold = Font()->Desc();
    bold.Bold = true;
    bold.Height = 19;
    lbTitle.SetFont(makeFont(bold));
    // Auto-size is off before the bounds are set, so the label spans the whole client width and
    // taCenter centres the title across the form.
    lbTitle.SetAutoSize(false);
    lbTitle.SetBounds(0, 9, ClientWidth(), 24);
    lbTitle.SetAlignment(TAlignment::taCenter);
    lbTitle.SetTransparent(true);
    lbVisit.SetTransparent(true);
    lbSite.SetLinkStyle();
    lbSite.SetTransparent(true);
  }

  TGroupBox about, folders, info;
  TTreeView tvFolder;
  TCheckBox chbParentFolder;
  TEdit edFolder;
  TButton btnAddFold, btnCancelFold;
  TGroupBox box3;
  TLabel lbText, lbUrl;
  TEdit edText, edURL;
  TGroupBox box4;
  TImage imgSmall;
  TGroupBox box5;
  TButton btnSave, btnCancel;
  TLabel lbTitle;
  TBevel bevel;
  TLabel lbVisit, lbSite;
  TPopupMenu menu;
};

// A global holds the path because the timer callback receives no context of its own.
std::string gReadyFile;

// The timer is killed first, so the file is written once. With no path, or if fopen fails, nothing
// is written.
void CALLBACK markReady(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (gReadyFile.empty()) return;
  if (FILE* f = std::fopen(gReadyFile.c_str(), "w")) {
    std::fputs("painted\n", f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gReadyFile = tav::tools::option(argc, argv, "ready-file", "");
  TApplication app;
  app.SetTitle("Sample form");
  SampleForm& form = app.CreateForm<SampleForm>();
  form.ShowForm();
  form.tvFolder.SetFocus();
  // Forces the first paint now, before the message loop starts.
  UpdateWindow(form.Handle());
  // WM_TIMER is only dispatched by the loop in Run, so the ready file appears about 500 ms after
  // the loop has begun handling paint messages.
  SetTimer(nullptr, 0, 500, markReady);
  app.Run();
  return 0;
}
