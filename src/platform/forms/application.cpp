/*
 * Owns the process's single application window, runs the message loop and routes errors that
 * escape handlers. The constructor registers the window class and publishes the object through a
 * file-level pointer, which the exception router and Instance read. Forms and data modules are
 * kept in creation order and destroyed from the back. Hooks see application-window messages before
 * the WM_CLOSE handling and the default procedure. Run shows the main form and pumps messages
 * until WM_QUIT; Terminate posts it at most once.
 */
#include "platform/forms/application.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/forms/forms.h"
#include "platform/forms/system_services.h"
#include "platform/os/errors.h"

namespace tav::forms {

namespace {

// Set by the constructor and cleared by the destructor; when it is null, errors go to a plain
// message box.
TApplication* gApplication = nullptr;
const char kAppClass[] = "TApplication";

void showErrorBox(HWND owner, const char* text, const char* caption) {
  messageBox(owner, text, caption, MB_OK | MB_ICONSTOP);
}

}  // namespace

// Must run inside a catch block, because the bare throw rethrows the exception being handled. An
// exception that is not a std::exception is reported as "Unknown error".
void handleCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    if (gApplication) {
      gApplication->HandleException(e);
    } else {
      showErrorBox(nullptr, e.what(), "Error");
    }
  } catch (...) {
    Exception unknown("Unknown error");
    if (gApplication) {
      gApplication->HandleException(unknown);
    } else {
      showErrorBox(nullptr, unknown.what(), "Error");
    }
  }
}

// Only keyboard messages whose top-level window is a TForm reach IsDialogMessageA; when it
// consumes one, the message is neither translated nor dispatched.
void dispatchMessage(MSG& msg) {
  // The dialog keys of the form that owns the focus window: Tab moves the
  // focus, Escape and Enter become IDCANCEL and IDOK commands to the form.
  if (msg.hwnd && msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    if (dynamic_cast<TForm*>(TWinControl::FromHandle(root)) && IsDialogMessageA(root, &msg)) return;
  }
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

// Handles only what is queued now. On WM_QUIT it posts the quit again and stops, so the outer loop
// in Run still sees it and ends.
void processMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    dispatchMessage(msg);
  }
}

// A second live instance throws. The class is registered only when GetClassInfoA does not find it,
// so an application created after an earlier one was destroyed reuses the registration.
TApplication::TApplication() {
  if (gApplication) throw Exception("The application object exists already");
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  HINSTANCE inst = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  if (!GetClassInfoA(inst, kAppClass, &wc)) {
    wc.lpfnWndProc = &TApplication::WndProc;
    wc.hInstance = inst;
    wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = kAppClass;
    RegisterClassA(&wc);
  }
  // A hidden, zero-size pop-up: it exists to own the forms and to receive
  // messages addressed to the application.
  wnd_ = CreateWindowExA(0, kAppClass, "",
                         WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                         GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                         nullptr, nullptr, inst, nullptr);
  if (!wnd_) throw Exception("Cannot create the application window");
  // User data is set after creation, so messages sent during CreateWindowExA find no object and go
  // straight to DefWindowProcA.
  SetWindowLongPtrA(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Published last, so a constructor that throws leaves Instance returning nullptr.
  gApplication = this;
}

// Forms go first, while the window still exists. Clearing the user data stops WM_CLOSE handling
// and hooks while the window is destroyed.
TApplication::~TApplication() {
  DestroyForms();
  SetWindowLongPtrA(wnd_, GWLP_USERDATA, 0);
  DestroyWindow(wnd_);
  gApplication = nullptr;
}

TApplication* TApplication::Instance() { return gApplication; }

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  SetWindowTextA(wnd_, title_.c_str());
}

// The form is stored before DoCreate runs, so it is owned from that point on. Only the first form
// adopted becomes the main form.
void TApplication::Adopt(std::unique_ptr<TForm> form) {
  TForm* f = form.get();
  forms_.push_back(TOwned{std::move(form), nullptr, nullptr});
  if (!mainForm_) mainForm_ = f;
  f->DoCreate();
}

// The module is kept type-erased. Its DataModuleDestroy callback holds a reference to it, which
// stays valid because DestroyForms runs the callback before releasing the pointer.
void TApplication::AdoptModule(std::shared_ptr<void> module, std::function<void()> destroy) {
  forms_.push_back(TOwned{nullptr, std::move(module), std::move(destroy)});
}

void TApplication::guardedCreate(const std::function<void()>& create) {
  try {
    create();
  } catch (...) {
    handleCurrentException();
  }
}

// Ids start at 1 and only increase, so an id is never handed out twice.
int TApplication::HookMainWindow(Hook hook) {
  int id = nextHookId_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}

// An unknown id changes nothing.
void TApplication::UnhookMainWindow(int id) {
  std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

// Hooks run in the order they were added, and the first one returning true ends processing with
// its Result.
LRESULT CALLBACK TApplication::WndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<TApplication*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
  if (self && !self->hooks_.empty()) {
    TMessage m{msg, wp, lp, 0};
    // Copy: a hook may unhook itself or others.
    auto hooks = self->hooks_;
    for (auto& [id, hook] : hooks) {
      try {
        if (hook(m)) return m.Result;
      } catch (...) {
        handleCurrentException();
        return 0;  // an error inside a hook still marks the message handled
      }
    }
  }
  // Closing the application window closes the main form, or terminates the application when there
  // is no main form.
  if (msg == WM_CLOSE && self) {
    if (self->mainForm_) {
      self->mainForm_->Close();
    } else {
      self->Terminate();
    }
    return 0;
  }
  return DefWindowProcA(wnd, msg, wp, lp);
}

// GetMessageA returns 0 on WM_QUIT and -1 on error, and both end the loop. terminated_ is set
// afterwards even when the loop did not end through Terminate.
void TApplication::Run() {
  if (mainForm_ && ShowMainForm) mainForm_->ShowForm();
  // Terminate posts WM_QUIT; the loop takes it off the queue and ends.
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) dispatchMessage(msg);
  terminated_ = true;
}

// Only the first call posts WM_QUIT. After Run returns, terminated_ is already true, so further
// calls do nothing.
void TApplication::Terminate() {
  if (!terminated_) {
    terminated_ = true;
    PostQuitMessage(0);
  }
}

void TApplication::HandleException(const std::exception& e) {
  if (OnException) {
    OnException(e);
  } else {
    ShowException(e);
  }
}

// The box is owned by the application window and captioned with the title, which stays empty until
// SetTitle.
void TApplication::ShowException(const std::exception& e) {
  showErrorBox(wnd_, e.what(), title_.c_str());
}

// Each entry is moved out before its handler runs, and the loop runs until the list is empty, so
// anything added during destruction is destroyed as well.
void TApplication::DestroyForms() {
  while (!forms_.empty()) {
    TOwned owned = std::move(forms_.back());
    forms_.pop_back();
    // Cleared before DoDestroy, so a WM_CLOSE arriving meanwhile calls Terminate instead of
    // closing the form being torn down.
    if (owned.form.get() == mainForm_) mainForm_ = nullptr;
    // An entry holds either a form or a module callback, never both. A thrown error is reported,
    // and the entry is still freed before the loop continues.
    try {
      if (owned.form) owned.form->DoDestroy();
      if (owned.destroy) owned.destroy();
    } catch (...) {
      handleCurrentException();
    }
    owned.form.reset();
    owned.module.reset();
  }
}

}  // namespace tav::forms
