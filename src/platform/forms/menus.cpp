#include "platform/forms/menus.h"

#include "platform/forms/win_handles.h"

namespace tav::forms {

TMenuItem& TPopupMenu::Add(const std::string& caption, std::function<void()> onClick) {
  items_.push_back(std::make_unique<TMenuItem>(caption));
  items_.back()->OnClick = std::move(onClick);
  return *items_.back();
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
  UINT_PTR cmd = static_cast<UINT_PTR>(
      TrackPopupMenu(menu.get(), TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x,
                     y, 0, owner ? owner : GetActiveWindow(), nullptr));
  if (cmd == 0 || cmd > items_.size()) return nullptr;
  TMenuItem* chosen = items_[cmd - 1].get();
  chosen->Click();
  return chosen;
}

}  // namespace tav::forms
