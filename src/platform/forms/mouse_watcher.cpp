#include "platform/forms/mouse_watcher.h"

#include <exception>
#include <vector>

#include "platform/forms/application.h"

namespace tav::forms {

namespace {
// The installed watcher; a low-level hook procedure has no context of its own.
TMouseWatcher* gInstalled = nullptr;

// Errors of the callback are reported after the hook has returned: a message
// box inside a low-level hook would stall the desktop's input.
std::vector<std::exception_ptr> gPendingErrors;

void CALLBACK reportPendingErrors(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  std::vector<std::exception_ptr> errors;
  errors.swap(gPendingErrors);
  for (auto& e : errors) {
    try {
      std::rethrow_exception(e);
    } catch (...) {
      handleCurrentException();
    }
  }
}
}  // namespace

TMouseWatcher::TMouseWatcher(Callback callback) : callback_(std::move(callback)) {}

TMouseWatcher::~TMouseWatcher() { Remove(); }

bool TMouseWatcher::Install() {
  if (gInstalled) gInstalled->Remove();
  hook_.reset(
      SetWindowsHookExA(WH_MOUSE_LL, &TMouseWatcher::HookProc, GetModuleHandleA(nullptr), 0));
  if (hook_) gInstalled = this;
  return Installed();
}

void TMouseWatcher::Remove() {
  if (gInstalled == this) gInstalled = nullptr;
  hook_.reset();
}

LRESULT CALLBACK TMouseWatcher::HookProc(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && gInstalled && gInstalled->callback_ &&
      (wp == WM_LBUTTONDOWN || wp == WM_RBUTTONDOWN)) {
    // The press's own point: the cursor may have moved on by the time a
    // loaded machine calls the hook.
    const POINT p = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp)->pt;
    TMouseWatcher* self = gInstalled;
    try {
      self->callback_(wp == WM_LBUTTONDOWN ? TMouseButton::mbLeft : TMouseButton::mbRight,
                      TPoint{p.x, p.y});
    } catch (...) {
      // Nothing may leave a hook procedure; the press goes on regardless.
      gPendingErrors.push_back(std::current_exception());
      SetTimer(nullptr, 0, 0, reportPendingErrors);
    }
  }
  // Every event goes on to the next hook and to its window.
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace tav::forms
