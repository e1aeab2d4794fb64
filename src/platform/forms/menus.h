// Pop-up menus: items with captions (settable at any time), separators
// ("-"), a click event per item, OnPopup just before the menu opens, and
// OnHelp when F1 is pressed on a highlighted item (the menu closes first).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tav::forms {

class TMenuItem {
 public:
  explicit TMenuItem(std::string caption) : Caption(std::move(caption)) {}
  std::string Caption;
  bool Enabled = true;
  bool Visible = true;
  int HelpContext = 0;
  std::function<void()> OnClick;
  bool IsSeparator() const { return Caption == "-"; }
  void Click() {
    if (OnClick) OnClick();
  }
};

class TPopupMenu {
 public:
  TPopupMenu() = default;
  TPopupMenu(const TPopupMenu&) = delete;
  TPopupMenu& operator=(const TPopupMenu&) = delete;

  TMenuItem& Add(const std::string& caption, std::function<void()> onClick = {});
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem& Item(int i) { return *items_.at(static_cast<size_t>(i)); }

  std::function<void()> OnPopup;
  // F1 on a highlighted item: the menu closes and this runs with the item.
  std::function<void(TMenuItem&)> OnHelp;

  // Runs OnPopup, shows the menu at a screen point with `owner` as its
  // window, and runs the chosen item's click. Returns the chosen item or nullptr.
  TMenuItem* Popup(int x, int y, HWND owner = nullptr);
  // For the owner window of an open menu: the system asks for help on the
  // menu's item with this command id (WM_HELP). The menu closes and OnHelp
  // runs once Popup returns. False when no menu of this thread is open.
  static bool HelpRequested(UINT command);

 private:
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

}  // namespace tav::forms
