#include "app/tray_window.h"

#include <utility>

#include "app/capture.h"
#include "platform/forms/system_services.h"
#include "store/bookmark_rules.h"
#include "store/bookmark_store.h"
#include "ui/add_dialog.h"

namespace tav::app {

using namespace tav::forms;

namespace {
TFormOptions glOptions() {
  TFormOptions o;
  o.ClassName = "Tglfrm";
  o.Caption = "glfrm";
  o.Width = 274;
  o.Height = 106;
  return o;
}
constexpr int kHelpContextHelp = 10;

// What the capture sequence fills: the add dialog's boxes and thumbnail; it
// closes the panel and the preview first.
class TCaptureTarget : public TCaptureSink {
 public:
  TCaptureTarget(ui::TfrmCapt* dialog, ui::TTrayPanel* panel) : dialog_(dialog), panel_(panel) {}
  void ClosePanels() override {
    if (!panel_) return;
    panel_->ClosePanel();
    panel_->ClosePreview();
  }
  void SetAddress(const std::string& url) override { dialog().SetAddress(url); }
  void SetTitle(const std::string& title) override { dialog().SetTitle(title); }
  TSize ThumbnailBox() const override {
    return {dialog().imgSmall.Width(), dialog().imgSmall.Height()};
  }
  void SetThumbnail(TBitmap&& thumbnail) override {
    dialog().imgSmall.SetPicture(std::move(thumbnail));
  }
  void SetShot(std::vector<std::uint8_t> jpeg) override { dialog().SetPageShot(std::move(jpeg)); }
  void ShowDialog() override {
    ui::TfrmCapt& d = dialog();
    d.ShowForm();
    // Painted now, before the full-size shot is encoded: the user sees the
    // dialog at once.
    UpdateWindow(d.Handle());
  }
  void Report(const std::string& text) override {
    showMessage(TApplication::Instance()->Handle(), text, "Tavelin");
  }

 private:
  ui::TfrmCapt& dialog() const {
    if (!dialog_) throw Exception("The Add BookMark dialog does not exist");
    return *dialog_;
  }
  ui::TfrmCapt* dialog_;
  ui::TTrayPanel* panel_;
};

constexpr int kHelpContextAbout = 21;
}  // namespace

TIcon tavelinIcon() {
  TBitmap b(32, 32);
  TCanvas c = b.Canvas();
  c.FillRect(TRect{0, 0, 32, 32}, RGB(30, 90, 160));    // tile
  c.FillRect(TRect{4, 2, 28, 30}, RGB(70, 70, 70));     // page edge
  c.FillRect(TRect{5, 3, 27, 29}, RGB(255, 255, 255));  // page
  c.FillRect(TRect{8, 7, 24, 9}, RGB(150, 170, 200));   // lines of text
  c.FillRect(TRect{8, 12, 20, 14}, RGB(150, 170, 200));
  c.FillRect(TRect{8, 17, 22, 19}, RGB(150, 170, 200));
  c.FillRect(TRect{17, 0, 25, 24}, RGB(200, 30, 40));  // ribbon
  for (int i = 0; i < 3; ++i)                          // its notch
    c.FillRect(TRect{20 - i, 21 + i, 22 + i, 22 + i}, RGB(255, 255, 255));
  return TIcon::FromBitmap(b);
}

Tglfrm::Tglfrm(std::string programFolder)
    : TForm(glOptions()),
      mnuHelp(pm.Add("Help", [this] { mnuHelpClick(); })),
      About1(pm.Add("About", [this] { About1Click(); })),
      N1(pm.Add("-")),
      Exit1(pm.Add("Exit", [this] { Exit1Click(); })),
      programFolder_(std::move(programFolder)) {
  mnuHelp.HelpContext = kHelpContextHelp;
  About1.HelpContext = kHelpContextAbout;
  pm.OnHelp = [this](TMenuItem& item) { pmHelp(item); };
  OnCreate = [this] { FormCreate(); };
  OnClose = [this](TCloseAction& a) { FormClose(a); };
  OnDestroy = [this] { FormDestroy(); };
}

void Tglfrm::FormCreate() {
  RxTrayIcon1.SetIcon(tavelinIcon());
  RxTrayIcon1.SetHint("Just LEFTCLICK on the LEFT SCREEN SIDE");
  RxTrayIcon1.SetPopupMenu(&pm);
  RxTrayIcon1.OnClick = [this] { RxTrayIcon1Click(); };
  RxTrayIcon1.OnMouseMove = [this](int, int) { RxTrayIcon1MouseMove(); };
  RxTrayIcon1.SetActive(true);
  captureHook_ =
      TApplication::Instance()->HookMainWindow([this](TMessage& m) { return CaptureHook(m); });
}

bool Tglfrm::CaptureHook(TMessage& message) {
  if (message.Msg != kCaptureMessage) return false;
  message.Result = 0;
  try {
    TCaptureTarget target(addDialog_, panel_);
    if (store_ && !store_->Writable()) {
      // Nothing could be saved: say so at once, before any dialog.
      target.ClosePanels();
      target.Report(kReadOnlyFolder);
      return true;
    }
    runCapture(shot, target);
  } catch (...) {
    handleCurrentException();
  }
  return true;
}

void Tglfrm::FormClose(TCloseAction&) {
  if (panel_) {
    panel_->ClosePreview();
    panel_->ClosePanel();
  }
  if (store_) store_->tb.Close();
}

void Tglfrm::FormDestroy() {
  if (captureHook_) TApplication::Instance()->UnhookMainWindow(captureHook_);
  captureHook_ = 0;
  RxTrayIcon1.SetActive(false);
}

void Tglfrm::RxTrayIcon1Click() {
  if (panel_) panel_->ShowPanel();
}

void Tglfrm::RxTrayIcon1MouseMove() { ShowHint = true; }

void Tglfrm::mnuHelpClick() {
  shellExecute(Handle(), "open", programFolder_ + "tavln.hlp", SW_SHOW);
}

void Tglfrm::pmHelp(const TMenuItem& item) {
  if (item.HelpContext == 0) return;
  const std::string file = programFolder_ + "tavln.hlp";
  WinHelpA(Handle(), file.c_str(), HELP_CONTEXT, static_cast<ULONG_PTR>(item.HelpContext));
}

void Tglfrm::About1Click() {
  if (about_) about_->ShowModal();
}

void Tglfrm::Exit1Click() {
  // "Exit" while a message box waits (an error shown from a click in the
  // panel, say): closing now would destroy the panel under the handler still
  // running beneath the box. The program ends once the box is answered.
  if (messageBoxOpen()) {
    postCloseAfterMessageBoxes(Handle());
    return;
  }
  Close();
}

}  // namespace tav::app
