#include "platform/forms/system_services.h"

#include <shellapi.h>

namespace tav::forms {

TRect workArea() {
  RECT r{};
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0)) {
    r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return TRect{r.left, r.top, r.right, r.bottom};
}

int screenWidth() { return GetSystemMetrics(SM_CXSCREEN); }
int screenHeight() { return GetSystemMetrics(SM_CYSCREEN); }

TPoint cursorPos() {
  POINT p{};
  GetCursorPos(&p);
  return TPoint{p.x, p.y};
}

TNamedMutex TNamedMutex::Open(const std::string& name) {
  TNamedMutex m;
  m.handle_.reset(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()));
  return m;
}

TNamedMutex TNamedMutex::Create(const std::string& name) {
  TNamedMutex m;
  m.handle_.reset(CreateMutexA(nullptr, FALSE, name.c_str()));
  m.existed_ = m.Valid() && GetLastError() == ERROR_ALREADY_EXISTS;
  return m;
}

TNamedMutex TNamedMutex::OpenOrCreate(const std::string& name) {
  TNamedMutex m = Open(name);
  return m.Valid() ? std::move(m) : Create(name);
}

HINSTANCE shellExecute(HWND owner, const std::string& verb, const std::string& file,
                       int showCommand) {
  return ShellExecuteA(owner, verb.c_str(), file.c_str(), nullptr, nullptr, showCommand);
}

namespace {

UINT iconFlag(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Error:
      return MB_ICONERROR;
    case TMsgIcon::Warning:
      return MB_ICONWARNING;
    case TMsgIcon::Information:
      return MB_ICONINFORMATION;
    case TMsgIcon::Question:
      return MB_ICONQUESTION;
    case TMsgIcon::None:
      break;
  }
  return 0;
}

}  // namespace

void showMessage(HWND owner, const std::string& text, const std::string& caption, TMsgIcon icon) {
  MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OK | iconFlag(icon));
}

bool askYesNo(HWND owner, const std::string& text, const std::string& caption, TMsgIcon icon) {
  return MessageBoxA(owner, text.c_str(), caption.c_str(), MB_YESNO | iconFlag(icon)) == IDYES;
}

}  // namespace tav::forms
