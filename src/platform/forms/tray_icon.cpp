#include "platform/forms/tray_icon.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>

#include "platform/forms/application.h"
#include "platform/forms/controls.h"
#include "platform/forms/menus.h"
#include "platform/os/errors.h"

namespace tav::forms {

namespace {
const char kTrayClass[] = "TavelinTrayIcon";
constexpr UINT kIconId = 1;
// While the menu is open: the shell's tooltips are put away this often.
constexpr UINT_PTR kTooltipTimer = 1;
constexpr UINT kTooltipPeriodMs = 100;

BOOL CALLBACK popShellTooltip(HWND w, LPARAM shellPid) {
  char cls[32] = {};
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == static_cast<DWORD>(shellPid) && IsWindowVisible(w) &&
      GetClassNameA(w, cls, sizeof cls) && lstrcmpiA(cls, TOOLTIPS_CLASSA) == 0) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(w, TTM_POP, 0, 0, SMTO_ABORTIFHUNG, 200, &ignored);
  }
  return TRUE;
}

// The notification area's tooltip for the icon shows where the menu opens
// and would cover its lowest row: it is put away while the menu is open.
void popShellTooltips() {
  HWND tray = FindWindowA("Shell_TrayWnd", nullptr);
  DWORD shellPid = 0;
  if (!tray || !GetWindowThreadProcessId(tray, &shellPid)) return;
  EnumWindows(popShellTooltip, static_cast<LPARAM>(shellPid));
}
}  // namespace

TTrayIcon::TTrayIcon() {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  if (!GetClassInfoA(inst, kTrayClass, &wc)) {
    wc.lpfnWndProc = &TTrayIcon::WndProc;
    wc.hInstance = inst;
    wc.lpszClassName = kTrayClass;
    RegisterClassA(&wc);
  }
  // A hidden top-level window: message-only windows miss the shell's
  // "TaskbarCreated" broadcast.
  wnd_ = CreateWindowExA(0, kTrayClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
  if (!wnd_) throw Exception("Cannot create the notification-area window");
  SetWindowLongPtrA(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");
}

TTrayIcon::~TTrayIcon() {
  SetActive(false);
  SetWindowLongPtrA(wnd_, GWLP_USERDATA, 0);
  DestroyWindow(wnd_);
}

bool TTrayIcon::Notify(DWORD action) {
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = wnd_;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = CallbackMessage;
  nid.hIcon = icon_.Handle();
  std::strncpy(nid.szTip, hint_.c_str(), sizeof nid.szTip - 1);
  return Shell_NotifyIconA(action, &nid) != FALSE;
}

void TTrayIcon::SetIcon(TIcon icon) {
  icon_ = std::move(icon);
  if (added_) Notify(NIM_MODIFY);
}

void TTrayIcon::SetHint(const std::string& hint) {
  hint_ = hint;
  if (added_) Notify(NIM_MODIFY);
}

bool TTrayIcon::SetActive(bool active) {
  wanted_ = active;
  if (active && !added_) {
    added_ = Notify(NIM_ADD);
  } else if (!active && added_) {
    Notify(NIM_DELETE);
    added_ = false;
  }
  return added_ == active;
}

LRESULT CALLBACK TTrayIcon::WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TTrayIcon*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(wnd, msg, wp, lp);
  try {
    return self->HandleMessage(msg, wp, lp);
  } catch (...) {
    handleCurrentException();
    return 0;
  }
}

LRESULT TTrayIcon::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
    // The shell restarted: its notification area forgot every icon.
    // (Some shells keep it: then it is only brought up to date.)
    added_ = false;
    if (wanted_) added_ = Notify(NIM_ADD) || Notify(NIM_MODIFY);
    return 0;
  }
  if (msg == WM_HELP) {
    // F1 on an item of the icon's open menu.
    const auto* info = reinterpret_cast<const HELPINFO*>(lp);
    if (info && info->iContextType == HELPINFO_MENUITEM &&
        TPopupMenu::HelpRequested(static_cast<UINT>(info->iCtrlId)))
      return TRUE;
    return DefWindowProcA(wnd_, msg, wp, lp);
  }
  if (msg == WM_TIMER && wp == kTooltipTimer) {
    popShellTooltips();
    return 0;
  }
  if (msg != CallbackMessage) return DefWindowProcA(wnd_, msg, wp, lp);
  POINT p{};
  GetCursorPos(&p);
  switch (static_cast<UINT>(lp)) {
    case WM_LBUTTONDOWN:
      leftDown_ = true;
      break;
    case WM_LBUTTONUP:
      if (leftDown_) {
        leftDown_ = false;
        if (OnClick) OnClick();
      }
      break;
    case WM_RBUTTONUP:
      leftDown_ = false;
      if (menu_) {
        // The menu closes properly only when its window is in the foreground.
        SetForegroundWindow(wnd_);
        popShellTooltips();
        SetTimer(wnd_, kTooltipTimer, kTooltipPeriodMs, nullptr);
        menu_->Popup(p.x, p.y, wnd_);
        KillTimer(wnd_, kTooltipTimer);
        PostMessageA(wnd_, WM_NULL, 0, 0);
      }
      break;
    case WM_MOUSEMOVE:
      if (OnMouseMove) OnMouseMove(p.x, p.y);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace tav::forms
