// tavln.exe: one copy per desktop (the mutex "tk"); creates the hidden main
// window, the store and every other window in a fixed order, handing each
// new one to those that reach it, runs the message loop until the main window
// closes, then destroys them in reverse order (the store packs the table on
// its way out).
//   tavln.exe /install     adds Tavelin's button to Internet Explorer's toolbar
//   tavln.exe /uninstall   removes it
// Either ends at once, without starting the program (exit code 0, or 1 with
// the error shown); any other argument is refused the same way.
#include <windows.h>

#include <string>

#include "app/browser_button.h"
#include "app/tray_window.h"
#include "platform/forms/application.h"
#include "platform/forms/system_services.h"
#include "platform/os/errors.h"
#include "store/bookmark_store.h"
#include "ui/about_box.h"
#include "ui/add_dialog.h"
#include "ui/panel.h"
#include "ui/preview_window.h"
#include "ui/properties_dialog.h"

using namespace tav;

namespace {

// The folder of the executable, ending in a separator.
std::string programFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1);
}

// The command line's one switch, done; false when there is none.
bool runSwitch(const std::string& args, int& exitCode) {
  const size_t from = args.find_first_not_of(" \t");
  if (from == std::string::npos) return false;
  const std::string sw = args.substr(from, args.find_last_not_of(" \t") + 1 - from);
  exitCode = 0;
  try {
    if (lstrcmpiA(sw.c_str(), "/install") == 0)
      app::installBrowserButton(programFolder());
    else if (lstrcmpiA(sw.c_str(), "/uninstall") == 0)
      app::uninstallBrowserButton();
    else
      throw Exception("Unknown switch " + sw + ". Tavelin knows /install and /uninstall.");
  } catch (const std::exception& e) {
    forms::showMessage(nullptr, e.what(), "Tavelin", forms::TMsgIcon::Error);
    exitCode = 1;
  }
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR cmdLine, int) {
  if (int exitCode = 0; runSwitch(cmdLine ? cmdLine : "", exitCode)) return exitCode;
  // Another copy runs: end silently. Creating the mutex also tells when a
  // copy started at the same moment got there first.
  if (forms::TNamedMutex::Open("tk").Valid()) return 0;
  const forms::TNamedMutex tk = forms::TNamedMutex::Create("tk");
  if (tk.AlreadyExisted()) return 0;

  const std::string folder = programFolder();
  forms::TApplication application;
  application.ShowMainForm = false;
  application.SetTitle("Tavelin");

  // Each window is handed to those that reach it as soon as it exists: a
  // message box shown while a later one is made runs the message loop.
  auto& gl = application.CreateForm<app::Tglfrm>(folder);
  auto& dm1 = application.CreateDataModule<app::Tdm1>(folder);
  gl.SetStore(&dm1);
  auto& capt = application.CreateForm<ui::TfrmCapt>(dm1);
  gl.SetAddDialog(&capt);
  auto& book = application.CreateForm<ui::TfrmBook>(dm1);
  gl.SetPanel(&book);
  capt.SetPanel(&book);
  auto& image = application.CreateForm<ui::TfrmImage>(dm1);
  book.SetPreview(&image);
  image.SetPanel(&book);
  auto& about = application.CreateForm<app::TfrmAbout>();
  gl.SetAbout(&about);
  auto& prop = application.CreateForm<ui::TfrmProp>(dm1);
  book.SetProperties(&prop);
  prop.SetPanel(&book);

  application.Run();
  // The windows go in the reverse order, the tray window last, after the
  // store's exit (which may show a box while the icon is still there): from
  // now on no window reaches another; the tray window keeps the store.
  prop.SetPanel(nullptr);
  book.SetProperties(nullptr);
  book.SetPreview(nullptr);
  image.SetPanel(nullptr);
  capt.SetPanel(nullptr);
  gl.SetAbout(nullptr);
  gl.SetPanel(nullptr);
  gl.SetAddDialog(nullptr);
  application.DestroyForms();
  return 0;
}
