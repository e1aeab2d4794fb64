// Helpers for tests that drive real windows: the one application object,
// pumping messages until a condition holds, and injected mouse and keys.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/forms/application.h"

namespace tav::forms::testing {

inline TApplication& app() {
  static TApplication* a = [] {
    auto* p = new TApplication();  // lives until the process ends
    p->SetTitle("Tavelin");
    p->OnException = [](const std::exception&) {};
    return p;
  }();
  return *a;
}

// Pumps messages until `done` holds or the time runs out; returns `done()`.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    processMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

inline void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

inline void mouseButton(DWORD downFlag, DWORD upFlag) {
  INPUT in[2] = {};
  in[0].type = INPUT_MOUSE;
  in[0].mi.dwFlags = downFlag;
  in[1].type = INPUT_MOUSE;
  in[1].mi.dwFlags = upFlag;
  SendInput(2, in, sizeof(INPUT));
}

inline void clickAt(int x, int y, bool right = false) {
  SetCursorPos(x, y);
  if (right) {
    mouseButton(MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
  } else {
    mouseButton(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
  }
}

inline void pressKey(WORD vk) {
  INPUT in[2] = {};
  in[0].type = INPUT_KEYBOARD;
  in[0].ki.wVk = vk;
  in[1].type = INPUT_KEYBOARD;
  in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

inline BOOL CALLBACK visitChild(HWND c, LPARAM lp) {
  (*reinterpret_cast<std::function<void(HWND)>*>(lp))(c);
  return TRUE;
}

// The controls of a window whose caption does not show whole in the
// control's own font ("class 'text'" each): a label or button running past
// its parent's client area, a check box or button narrower than its text.
inline std::vector<std::string> clippedCaptions(HWND window) {
  std::vector<std::string> clipped;
  auto visit = [&](HWND c) {
    char cls[32] = {}, text[256] = {};
    GetClassNameA(c, cls, sizeof cls);
    GetWindowTextA(c, text, sizeof text);
    const bool label = lstrcmpiA(cls, "Static") == 0;
    const bool button = lstrcmpiA(cls, "Button") == 0;
    if (!text[0] || (!label && !button)) return;
    const LONG type = GetWindowLongA(c, GWL_STYLE) & BS_TYPEMASK;
    if (button && type == BS_GROUPBOX) return;
    HDC dc = GetDC(c);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0)));
    SIZE sz{};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &sz);
    SelectObject(dc, old);
    ReleaseDC(c, dc);
    RECT r{}, room{};
    GetWindowRect(c, &r);
    HWND parent = GetParent(c);
    GetClientRect(parent, &room);
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&room), 2);
    int needed = sz.cx;
    if (button && (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX))
      needed += GetSystemMetrics(SM_CXMENUCHECK) + 4;
    else if (button)
      needed += 4;
    // Where the text itself stands: a centred label's text in its middle.
    int left = r.left, right = r.right;
    if (label && (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_CENTER) {
      left = r.left + (r.right - r.left - sz.cx) / 2;
      right = left + sz.cx;
    }
    if (r.right - r.left < needed || left < room.left || right > room.right)
      clipped.push_back(std::string(cls) + " '" + text + "'");
  };
  std::function<void(HWND)> each = visit;
  EnumChildWindows(window, visitChild, reinterpret_cast<LPARAM>(&each));
  return clipped;
}

// A child process ended (and its handles closed) when the test ends.
class ChildProcess {
 public:
  explicit ChildProcess(std::string commandLine) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    ok_ = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &si, &pi_) != FALSE;
  }
  ~ChildProcess() {
    if (!ok_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 0);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  bool Started() const { return ok_; }
  // Exit code once it ended within the time, or -1.
  int Wait(int ms) {
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool ok_ = false;
};

}  // namespace tav::forms::testing
