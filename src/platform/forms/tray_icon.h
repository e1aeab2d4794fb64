// The notification-area icon: icon, tooltip, click (left button pressed and
// released on it), the pop-up menu on the right button, mouse move, and
// adding itself again when the shell's taskbar is re-created.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/forms/graphics.h"

namespace tav::forms {

class TPopupMenu;

class TTrayIcon {
 public:
  TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;
  ~TTrayIcon();

  void SetIcon(TIcon icon);
  void SetHint(const std::string& hint);
  void SetPopupMenu(TPopupMenu* menu) { menu_ = menu; }
  // Adds (true) or removes (false) the icon; true when the shell agreed.
  bool SetActive(bool active);
  bool Active() const { return added_; }
  HWND Handle() const { return wnd_; }
  // The message the shell sends to Handle() about mouse events on the icon.
  static constexpr UINT CallbackMessage = WM_APP + 1;

  std::function<void()> OnClick;
  std::function<void(int x, int y)> OnMouseMove;

 private:
  static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  bool Notify(DWORD action);

  HWND wnd_ = nullptr;
  TIcon icon_;
  std::string hint_;
  TPopupMenu* menu_ = nullptr;
  bool wanted_ = false;
  bool added_ = false;
  bool leftDown_ = false;
  UINT taskbarCreated_ = 0;
};

}  // namespace tav::forms
