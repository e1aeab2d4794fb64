// TavelinAdd.exe, the command of Tavelin's button in Internet Explorer's
// toolbar: posts the capture message (3024) to the running Tavelin's
// application window (class "TApplication", caption "Tavelin"). When Tavelin
// is not running it starts tavln.exe from its own folder first and waits for
// that window. Exit code 0 when the message was posted.
#include <windows.h>

#include <string>

namespace {

constexpr UINT kCaptureMessage = WM_USER + 2000;  // 3024
constexpr int kStartWaitMs = 30000;

HWND tavelinWindow() { return FindWindowA("TApplication", "Tavelin"); }

std::string ownFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1);
}

bool startTavelin() {
  const std::string exe = ownFolder() + "tavln.exe";
  std::string cmd = "\"" + exe + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      ownFolder().c_str(), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  HWND app = tavelinWindow();
  if (!app && startTavelin()) {
    // Its start-up is over when its last window (the properties dialog)
    // exists: by then the capture message has its hook.
    for (int waited = 0; waited < kStartWaitMs; waited += 100) {
      app = tavelinWindow();
      if (app && FindWindowA("TfrmProp", nullptr)) break;
      app = nullptr;
      Sleep(100);
    }
  }
  if (!app) {
    MessageBoxA(nullptr, "Tavelin is not running and could not be started.", "Tavelin",
                MB_OK | MB_ICONERROR);
    return 1;
  }
  return PostMessageA(app, kCaptureMessage, 0, 0) ? 0 : 1;
}
