#include "platform/forms/menus.h"

#include <utility>

#include "platform/forms/win_handles.h"

namespace tav::forms {

TMenuItem& TPopupMenu::Add(const std::string& caption, std::function<void()> onClick) {
  items_.push_back(std::make_unique<TMenuItem>(caption));
  items_.back()->OnClick = std::move(onClick);
  return *items_.back();
}

namespace {

// While a menu of this thread is open: its handle and, once F1 was pressed
// on a highlighted item, that item's command id.
struct TMenuHelpWatch {
  HMENU menu = nullptr;
  UINT helpCommand = 0;
};
thread_local TMenuHelpWatch* tMenuWatch = nullptr;

// The menu's modal loop shows every message to this hook first: F1 on a
// highlighted item ends the menu and remembers the item.
LRESULT CALLBACK menuHelpHook(int code, WPARAM wp, LPARAM lp) {
  const MSG* msg = reinterpret_cast<const MSG*>(lp);
  if (code == MSGF_MENU && tMenuWatch && msg->message == WM_KEYDOWN && msg->wParam == VK_F1) {
    const int n = GetMenuItemCount(tMenuWatch->menu);
    for (int i = 0; i < n; ++i) {
      if (GetMenuState(tMenuWatch->menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_HILITE) {
        tMenuWatch->helpCommand = GetMenuItemID(tMenuWatch->menu, i);
        EndMenu();
        return TRUE;
      }
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

bool TPopupMenu::HelpRequested(UINT command) {
  if (!tMenuWatch) return false;
  tMenuWatch->helpCommand = command;
  EndMenu();
  return true;
}

TMenuItem* TPopupMenu::Popup(int x, int y, HWND owner) {
  if (OnPopup) OnPopup();
  // Built afresh at every opening, so captions changed at run time show.
  UniqueMenu menu(CreatePopupMenu());
  for (size_t i = 0; i < items_.size(); ++i) {
    const TMenuItem& item = *items_[i];
    if (!item.Visible) continue;
    if (item.IsSeparator()) {
      AppendMenuA(menu.get(), MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuA(menu.get(), MF_STRING | (item.Enabled ? MF_ENABLED : MF_GRAYED), i + 1,
                  item.Caption.c_str());
    }
  }
  TMenuHelpWatch watch{menu.get(), 0};
  UINT_PTR cmd = 0;
  {
    TMenuHelpWatch* outer = std::exchange(tMenuWatch, &watch);
    UniqueHook hook(
        OnHelp ? SetWindowsHookExA(WH_MSGFILTER, menuHelpHook, nullptr, GetCurrentThreadId())
               : nullptr);
    cmd = static_cast<UINT_PTR>(
        TrackPopupMenu(menu.get(), TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                       x, y, 0, owner ? owner : GetActiveWindow(), nullptr));
    tMenuWatch = outer;
  }
  if (cmd == 0 && watch.helpCommand != 0 && watch.helpCommand <= items_.size()) {
    OnHelp(*items_[watch.helpCommand - 1]);
    return nullptr;
  }
  if (cmd == 0 || cmd > items_.size()) return nullptr;
  TMenuItem* chosen = items_[cmd - 1].get();
  chosen->Click();
  return chosen;
}

}  // namespace tav::forms
