#include "platform/forms/system_services.h"

#include <algorithm>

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

// True for valid UTF-8 that has at least one character beyond ASCII.
bool isWideUtf8(const std::string& s) {
  bool beyondAscii = false;
  for (unsigned char c : s)
    if (c >= 0x80) beyondAscii = true;
  return beyondAscii && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                            static_cast<int>(s.size()), nullptr, 0) > 0;
}

std::wstring wideFrom(const std::string& s, UINT codePage) {
  const int n = MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Boxes open now (nested ones count each), and the window to close when the
// last one is answered. Everything runs on the one user-interface thread.
int gOpenBoxes = 0;
HWND gCloseAfterBoxes = nullptr;

int showBox(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  if (!isWideUtf8(text) && !isWideUtf8(caption))
    return MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
  auto wide = [](const std::string& s) { return wideFrom(s, isWideUtf8(s) ? CP_UTF8 : CP_ACP); };
  return MessageBoxW(owner, wide(text).c_str(), wide(caption).c_str(), flags);
}

}  // namespace

int messageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  ++gOpenBoxes;
  const int answer = showBox(owner, text, caption, flags);
  if (--gOpenBoxes == 0 && gCloseAfterBoxes) {
    PostMessageA(gCloseAfterBoxes, WM_CLOSE, 0, 0);
    gCloseAfterBoxes = nullptr;
  }
  return answer;
}

bool messageBoxOpen() { return gOpenBoxes > 0; }

void postCloseAfterMessageBoxes(HWND window) {
  if (gOpenBoxes == 0) {
    PostMessageA(window, WM_CLOSE, 0, 0);
  } else {
    gCloseAfterBoxes = window;
  }
}

void showMessage(HWND owner, const std::string& text, const std::string& caption, TMsgIcon icon) {
  messageBox(owner, text, caption, MB_OK | iconFlag(icon));
}

bool askYesNo(HWND owner, const std::string& text, const std::string& caption, TMsgIcon icon,
              bool defaultNo) {
  const UINT def = defaultNo ? MB_DEFBUTTON2 : MB_DEFBUTTON1;
  return messageBox(owner, text, caption, MB_YESNO | def | iconFlag(icon)) == IDYES;
}

}  // namespace tav::forms
