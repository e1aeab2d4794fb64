// Helpers for tests that drive real windows: the one application object,
// pumping messages until a condition holds, and injected mouse and keys.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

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
