// tavln.exe: one copy per desktop (the mutex "tk"); creates the hidden main
// window, the store and every other window in a fixed order, runs the message
// loop until the main window closes, then destroys them in reverse order (the
// store packs the table on its way out).
#include <windows.h>

#include <string>

#include "app/tray_window.h"
#include "platform/forms/application.h"
#include "platform/forms/system_services.h"
#include "store/bookmark_store.h"
#include "ui/about_box.h"
#include "ui/add_dialog.h"
#include "ui/panel.h"
#include "ui/preview_window.h"
#include "ui/program.h"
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

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Another copy runs: end silently. Creating the mutex also tells when a
  // copy started at the same moment got there first.
  if (forms::TNamedMutex::Open("tk").Valid()) return 0;
  const forms::TNamedMutex tk = forms::TNamedMutex::Create("tk");
  if (tk.AlreadyExisted()) return 0;

  ui::TProgram program;
  program.ProgramFolder = programFolder();
  forms::TApplication application;
  application.ShowMainForm = false;
  application.SetTitle("Tavelin");

  application.CreateForm<app::Tglfrm>(program);
  program.dm1 = &application.CreateDataModule<app::Tdm1>(program.ProgramFolder);
  application.CreateForm<ui::TfrmCapt>(program);
  application.CreateForm<ui::TfrmBook>(program);
  application.CreateForm<ui::TfrmImage>(program);
  program.frmAbout = &application.CreateForm<app::TfrmAbout>();
  application.CreateForm<ui::TfrmProp>(program);

  application.Run();
  application.DestroyForms();
  program.dm1 = nullptr;
  program.frmAbout = nullptr;
  return 0;
}
