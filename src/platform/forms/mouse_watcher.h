// Desktop-wide watcher of mouse button presses (a low-level mouse hook).
// Installed and removed on demand, exactly one installed in the process at a
// time; it calls back on the installing thread for every left and right press
// on the desktop before the press reaches its window, with the current cursor
// position, and never swallows an event.
#pragma once

#include <functional>

#include "platform/forms/forms_types.h"
#include "platform/forms/win_handles.h"

namespace tav::forms {

class TMouseWatcher {
 public:
  using Callback = std::function<void(TMouseButton button, TPoint cursor)>;
  explicit TMouseWatcher(Callback callback);
  TMouseWatcher(const TMouseWatcher&) = delete;
  TMouseWatcher& operator=(const TMouseWatcher&) = delete;
  ~TMouseWatcher();

  // Installs the watcher, replacing the one installed before (this one or
  // another); false when the system refused.
  bool Install();
  // Removes it when installed.
  void Remove();
  bool Installed() const { return static_cast<bool>(hook_); }

 private:
  static LRESULT CALLBACK HookProc(int code, WPARAM wp, LPARAM lp);
  Callback callback_;
  UniqueHook hook_;
};

}  // namespace tav::forms
