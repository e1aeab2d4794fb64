/*
 * Writes and removes the per-user registry key that gives the browser a toolbar button.
 * installBrowserButton lists the values, creates or opens the key through RegKey, and writes each
 * value as a string. RegKey holds the key with set-value rights and closes it on scope exit. fail
 * turns a Windows error code into an Exception carrying the system's message. If any write fails,
 * the whole key is deleted before the error goes on, and removal treats an absent key as done.
 */
#include "app/browser_button.h"

#include <windows.h>

#include <utility>

#include "platform/os/errors.h"

namespace tav::app {

namespace {

[[noreturn]] void fail(const char* what, LONG code) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  throw Exception(std::string(what) + ": " + text);
}

class RegKey {
 public:
  explicit RegKey(const char* path) {
    const LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_SET_VALUE, nullptr, &key_, nullptr);
    if (rc != ERROR_SUCCESS) fail("Cannot create the browser button's key", rc);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { RegCloseKey(key_); }
  void Set(const char* name, const std::string& value) {
    const LONG rc =
        RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    if (rc != ERROR_SUCCESS) fail("Cannot write the browser button's key", rc);
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

void installBrowserButton(const std::string& programFolder) {
  const std::string icon = programFolder + kButtonIconName;
  const std::pair<const char*, std::string> values[] = {
      {"ButtonText", "Tavelin"},
      {"CLSID", kRunProgramButtonClass},
      {"Default Visible", "Yes"},
      {"Exec", programFolder + kSenderName},
      {"Icon", icon},
      {"HotIcon", icon},
  };
  try {
    RegKey key(kBrowserButtonKey);
    for (const auto& [name, value] : values) key.Set(name, value);
  } catch (...) {
    // Half a button is no button.
    RegDeleteKeyA(HKEY_CURRENT_USER, kBrowserButtonKey);
    throw;
  }
}

void uninstallBrowserButton() {
  const LONG rc = RegDeleteKeyA(HKEY_CURRENT_USER, kBrowserButtonKey);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    fail("Cannot remove the browser button's key", rc);
}

}  // namespace tav::app
