// What a large table costs the program in the moments the user waits for,
// measured from outside on the real tavln.exe:
//   start:  process created -> every window made (TfrmProp, the last) and the
//           application answering its messages (the tray icon is made first)
//   panel:  a left press at X = 0 -> the panel shown with its first row's
//           text drawn on the screen (median of --shows presses)
//   memory: the program's private bytes and working set once it is up
//   exit:   the main window closed -> the process gone (the pack at exit)
// Baseline from the same run: one copy of the table file (CopyFile), the
// least a pack must do. One run starts the program once; the script
// (scale_latency.sh) interleaves runs over table sizes.
//   startup_latency --program PATH\tavln.exe --table PATH\Data.dbf [--shows N]
// Needs a Wine virtual desktop (the panel's mouse watcher hears presses there)
// and no other tavln running.
#include <windows.h>
// after windows.h
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/tool_args.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Polls until done() holds, yielding the processor; false after timeoutMs.
bool waitUntil(const std::function<bool()>& done, double timeoutMs, Clock::time_point t0) {
  while (!done()) {
    if (msSince(t0) > timeoutMs) return false;
    Sleep(0);
  }
  return true;
}

// A left press and release at a screen point, as real input.
void pressAt(int x, int y) {
  const int w = GetSystemMetrics(SM_CXSCREEN) - 1, h = GetSystemMetrics(SM_CYSCREEN) - 1;
  INPUT in[3] = {};
  for (INPUT& i : in) {
    i.type = INPUT_MOUSE;
    i.mi.dx = x * 65535 / w;
    i.mi.dy = y * 65535 / h;
  }
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
  SendInput(3, in, sizeof(INPUT));
}

// The panel's first row drawn: a pixel of the window-text colour, or of the
// selection's colour (the first row is the selected one), near the top left
// of the panel.
bool firstRowDrawn(HWND panel) {
  RECT r;
  GetWindowRect(panel, &r);
  if (r.left != 0) return false;
  const COLORREF text = GetSysColor(COLOR_WINDOWTEXT), selected = GetSysColor(COLOR_HIGHLIGHT);
  HDC dc = GetDC(nullptr);
  bool seen = false;
  for (int y = r.top + 4; y < r.top + 24 && !seen; ++y)
    for (int x = 20; x < std::min<int>(r.right, 120) && !seen; ++x)
      if (const COLORREF c = GetPixel(dc, x, y); c == text || c == selected) seen = true;
  ReleaseDC(nullptr, dc);
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tav::tools;
  const std::string program = option(argc, argv, "program", "");
  const std::string table = option(argc, argv, "table", "");
  const int shows = intOption(argc, argv, "shows", 5);
  if (program.empty() || table.empty()) {
    std::fprintf(stderr, "startup_latency: --program and --table are needed\n");
    return 2;
  }

  // Baseline: one copy of the table file.
  const std::string copy = table + ".copy";
  const auto c0 = Clock::now();
  CopyFileA(table.c_str(), copy.c_str(), FALSE);
  const double copyMs = msSince(c0);
  DeleteFileA(copy.c_str());

  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + program + "\"";
  const auto t0 = Clock::now();
  if (!CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    std::fprintf(stderr, "startup_latency: cannot start %s\n", program.c_str());
    return 1;
  }
  HWND app = nullptr, prop = nullptr;
  const bool up = waitUntil(
      [&] {
        prop = FindWindowA("TfrmProp", nullptr);
        app = FindWindowA("TApplication", "Tavelin");
        return prop && app;
      },
      600000, t0);
  if (up) SendMessageA(app, WM_NULL, 0, 0);  // the message loop runs
  const double startMs = msSince(t0);
  HWND panel = FindWindowA("TfrmBook", nullptr);
  HWND main = FindWindowA("Tglfrm", nullptr);
  if (!up || !panel || !main) {
    std::fprintf(stderr, "startup_latency: the program's windows did not come\n");
    TerminateProcess(pi.hProcess, 1);
    return 1;
  }

  PROCESS_MEMORY_COUNTERS_EX mem{};
  mem.cb = sizeof mem;
  GetProcessMemoryInfo(pi.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem);

  std::vector<double> panelMs;
  const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
  for (int i = 0; i < shows; ++i) {
    // Parked first: a press right of the panel sends it away.
    pressAt(GetSystemMetrics(SM_CXSCREEN) - 40, y);
    if (!waitUntil([&] { return !IsWindowVisible(panel); }, 60000, Clock::now())) break;
    Sleep(200);
    const auto p0 = Clock::now();
    pressAt(0, y);
    if (!waitUntil([&] { return IsWindowVisible(panel) && firstRowDrawn(panel); }, 60000, p0)) {
      RECT r;
      GetWindowRect(panel, &r);
      std::fprintf(stderr, "startup_latency: the panel did not show (%s at %ld,%ld-%ld,%ld)\n",
                   IsWindowVisible(panel) ? "visible" : "hidden", r.left, r.top, r.right, r.bottom);
      break;
    }
    panelMs.push_back(msSince(p0));
  }
  pressAt(GetSystemMetrics(SM_CXSCREEN) - 40, y);

  const auto e0 = Clock::now();
  PostMessageA(main, WM_CLOSE, 0, 0);
  const bool gone = WaitForSingleObject(pi.hProcess, 600000) == WAIT_OBJECT_0;
  const double exitMs = msSince(e0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  std::printf(
      "start %.1f ms  panel %.1f ms  exit %.1f ms  copy %.1f ms  private %.1f MB  "
      "working set %.1f MB%s\n",
      startMs, median(panelMs), exitMs, copyMs, static_cast<double>(mem.PrivateUsage) / (1 << 20),
      static_cast<double>(mem.WorkingSetSize) / (1 << 20),
      (gone && static_cast<int>(panelMs.size()) == shows) ? "" : "  (incomplete)");
  return gone && static_cast<int>(panelMs.size()) == shows ? 0 : 1;
}
