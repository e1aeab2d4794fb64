/*
 * Builds top-level windows from TFormOptions and drives their lifetime. The constructor registers
 * the class, turns the border style into window styles, lets the CreateParams callback adjust
 * them, creates the window hidden, and then applies alpha, border and client size. Showing goes
 * through SetVisible, which places the form and fires OnShow before the window appears. Close
 * consults OnClose and then either hides the form or ends the application. ShowModal runs its own
 * message loop until a modal result is set or the form is hidden, and HandleMessage maps
 * activation, close, erase and dialog-key messages onto the form's events.
 */
#include "platform/forms/forms.h"

#include <commctrl.h>

#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/std_controls.h"
#include "platform/os/errors.h"

namespace tav::forms {

namespace {

// If GetClassInfoA already finds the name in this module, the class is kept as it is. Option sets
// that share a class name therefore share the first registration's icon, cursor and DefWindowProcA
// procedure.
void registerFormClass(const std::string& name) {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  if (GetClassInfoA(inst, name.c_str(), &wc)) return;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = inst;
  wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = name.c_str();
  if (!RegisterClassA(&wc)) throw Exception("Cannot register the window class " + name);
}

// Each case assigns style, but only the dialog and tool-window cases assign ex, so the other cases
// keep the caller's ex (zero from TCreateParams). Every case then adds WS_CLIPSIBLINGS and
// WS_EX_CONTROLPARENT, which lets dialog navigation step into the form's child controls.
void styleFor(TFormBorderStyle b, DWORD& style, DWORD& ex) {
  switch (b) {
    case TFormBorderStyle::bsNone:
      style = WS_POPUP;
      break;
    case TFormBorderStyle::bsSingle:
      style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_BORDER;
      break;
    case TFormBorderStyle::bsSizeable:
      style = WS_OVERLAPPEDWINDOW;
      break;
    case TFormBorderStyle::bsDialog:
      style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
      ex = WS_EX_DLGMODALFRAME;
      break;
    case TFormBorderStyle::bsToolWindow:
      style = WS_CAPTION | WS_SYSMENU;
      ex = WS_EX_TOOLWINDOW;
      break;
    case TFormBorderStyle::bsSizeToolWin:
      style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
      ex = WS_EX_TOOLWINDOW;
      break;
  }
  style |= WS_CLIPSIBLINGS;
  ex |= WS_EX_CONTROLPARENT;
}

// Called by EnumThreadWindows for each top-level window of the thread, with lp pointing at the
// result vector. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collectEnabledWindow(HWND w, LPARAM lp) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(lp);
  if (IsWindowVisible(w) && IsWindowEnabled(w)) list->push_back(w);
  return TRUE;
}

}  // namespace

TForm::TForm(const TFormOptions& o)
    : TWinControl(nullptr), formStyle_(o.FormStyle), position_(o.Position) {
  SetFont(makeFont(o.Font));
  SetColor(o.Color);
  registerFormClass(o.ClassName);
  TCreateParams p;
  p.WinClassName = o.ClassName;
  p.Caption = o.Caption;
  styleFor(o.BorderStyle, p.Style, p.ExStyle);
  if (o.FormStyle == TFormStyle::fsStayOnTop) p.ExStyle |= WS_EX_TOPMOST;
  if (o.AlphaBlend) p.ExStyle |= WS_EX_LAYERED;
  p.X = o.Left;
  p.Y = o.Top;
  p.Width = o.Width;
  p.Height = o.Height;
  // When an application object exists, its window becomes the owner, so the form stays above it in
  // z-order.
  if (TApplication* app = TApplication::Instance()) p.WndParent = app->Handle();
  if (o.CreateParams) o.CreateParams(p);
  // The callback may rename the class; the new name is registered with the same defaults.
  if (p.WinClassName != o.ClassName) registerFormClass(p.WinClassName);
  // WS_VISIBLE is masked out even if the callback set it, so a form appears only through
  // SetVisible, which places it and fires OnShow first.
  HWND wnd = CreateWindowExA(p.ExStyle, p.WinClassName.c_str(), p.Caption.c_str(),
                             p.Style & ~WS_VISIBLE, p.X, p.Y, p.Width, p.Height, p.WndParent,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!wnd) throw Exception("Cannot create the window " + p.Caption);
  AttachHandle(wnd);
  // These setters need the window handle, so they follow AttachHandle. The client sizes override
  // Width and Height only when they are zero or more (the default is -1).
  if (o.AlphaBlend) SetAlphaBlendValue(o.AlphaBlendValue);
  if (o.BorderWidth > 0) SetBorderWidth(o.BorderWidth);
  if (o.ClientWidth >= 0) SetClientWidth(o.ClientWidth);
  if (o.ClientHeight >= 0) SetClientHeight(o.ClientHeight);
}

// This shares destroyed_ with DoDestroy, so OnDestroy runs at most once, whichever of the two
// comes first.
TForm::~TForm() {
  if (!destroyed_) {
    destroyed_ = true;
    guarded([this] {
      if (OnDestroy) OnDestroy();
    });
  }
}

void TForm::DoCreate() {
  guarded([this] {
    if (OnCreate) OnCreate();
  });
}

// Unlike the destructor, this runs OnDestroy outside guarded, so an exception from the handler
// reaches the caller.
void TForm::DoDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (OnDestroy) OnDestroy();
}

// poScreenCenter centres on the primary screen every time; poDesktopCenter centres on the virtual
// desktop only on the first show. Example: a 400x300 form on a 1920x1080 screen moves to (760,
// 390).
void TForm::PlaceForShow() {
  bool centre = position_ == TPosition::poScreenCenter ||
                (position_ == TPosition::poDesktopCenter && !shownOnce_);
  shownOnce_ = true;
  if (!centre) return;
  int x, y, w, h;
  if (position_ == TPosition::poScreenCenter) {
    x = 0;
    y = 0;
    w = GetSystemMetrics(SM_CXSCREEN);
    h = GetSystemMetrics(SM_CYSCREEN);
  } else {
    x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    w = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  }
  SetBounds(x + (w - Width()) / 2, y + (h - Height()) / 2, Width(), Height());
}

void TForm::SetVisible(bool v) {
  if (!Handle() || v == Visible()) return;
  // An error in the show or hide handler is reported; the form still
  // changes its visibility.
  if (v) {
    // Placing the form and running OnShow before ShowWindow makes the form appear at its final
    // place. On hide, OnHide runs after the window is gone.
    PlaceForShow();
    guarded([this] {
      if (OnShow) OnShow();
    });
    ShowWindow(Handle(), SW_SHOW);
  } else {
    ShowWindow(Handle(), SW_HIDE);
    guarded([this] {
      if (OnHide) OnHide();
    });
  }
}

void TForm::ShowForm() {
  SetVisible(true);
  BringToFront();
}

bool TForm::Active() const { return Handle() && GetActiveWindow() == Handle(); }

void TForm::SetTopMost() {
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm::SetAlphaBlendValue(int alpha) {
  SetLayeredWindowAttributes(Handle(), 0, static_cast<BYTE>(alpha), LWA_ALPHA);
}

// The action starts as caHide, and only caNone cancels the close. caFree takes the same path as
// caHide here.
void TForm::Close() {
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(action);
  if (action == TCloseAction::caNone) return;
  // A close without a modal result counts as mrCancel, which also ends a running ShowModal loop.
  if (modalResult_ == mrNone) modalResult_ = mrCancel;
  TApplication* app = TApplication::Instance();
  if (app && app->MainForm() == this) {
    app->Terminate();
  } else {
    Hide();
  }
}

int TForm::ShowModal() {
  modalResult_ = mrNone;
  // Every other enabled window of this thread is disabled while the form runs.
  std::vector<HWND> disabled;
  EnumThreadWindows(GetCurrentThreadId(), collectEnabledWindow,
                    reinterpret_cast<LPARAM>(&disabled));
  // The form itself is taken out of the list if it was already visible and enabled, so it stays
  // usable.
  std::erase(disabled, Handle());
  for (HWND w : disabled) EnableWindow(w, FALSE);
  ShowForm();
  SetForegroundWindow(Handle());
  MSG msg;
  // The loop ends when Close or a button sets modalResult_, or when the form is hidden some other
  // way.
  while (modalResult_ == mrNone && Visible()) {
    BOOL r = GetMessageA(&msg, nullptr, 0, 0);
    // On WM_QUIT, the quit is posted again so the application's own loop also stops.
    if (r == 0 || r == -1) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    dispatchMessage(msg);
  }
  // IsWindow skips windows that were destroyed while the form ran.
  for (HWND w : disabled)
    if (IsWindow(w)) EnableWindow(w, TRUE);
  if (Visible()) Hide();
  return modalResult_ == mrNone ? mrCancel : modalResult_;
}

// Searches depth-first for the first visible, enabled button whose Cancel or Default flag matches.
// A hidden or disabled container hides its whole subtree, because the skip comes before the
// recursion.
TButton* TForm::FindButton(bool cancel, TWinControl* in) const {
  for (TWinControl* c : in->Controls()) {
    if (!c->Visible() || !c->Enabled()) continue;
    if (auto* b = dynamic_cast<TButton*>(c)) {
      if (cancel ? b->Cancel() : b->Default()) return b;
    }
    if (TButton* found = FindButton(cancel, c)) return found;
  }
  return nullptr;
}

void TForm::Resized() {
  // Only real changes: Windows repeats WM_SIZE on the first show.
  const int w = ClientWidth(), h = ClientHeight();
  // Both fields start at -1, so the first real size always passes.
  if (w == lastClientWidth_ && h == lastClientHeight_) return;
  lastClientWidth_ = w;
  lastClientHeight_ = h;
  if (OnResize) OnResize();
}

bool TForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        if (OnDeactivate) OnDeactivate();
      } else {
        if (OnActivate) OnActivate();
      }
      // Returning false lets the default activation handling run after the event.
      return false;
    case WM_CLOSE:
      Close();
      result = 0;
      return true;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(Handle(), &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, BackgroundBrush());
      // Returning 1 tells Windows the background is already erased.
      result = 1;
      return true;
    }
    case WM_COMMAND:
      // The dialog keys: IsDialogMessage sends IDCANCEL for Escape and IDOK
      // for Enter when no button has the focus.
      if (HIWORD(wp) == 0 && (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) &&
          !TWinControl::FromHandle(reinterpret_cast<HWND>(lp))) {
        // The message counts as handled even when no matching button exists.
        if (TButton* b = FindButton(LOWORD(wp) == IDCANCEL, this)) b->Click();
        result = 0;
        return true;
      }
      return false;
    // Answering 0 reports no default push button, so Enter becomes IDOK and reaches the WM_COMMAND
    // branch above.
    case DM_GETDEFID:
      result = 0;
      return true;
    default:
      return TWinControl::HandleMessage(msg, wp, lp, result);
  }
}

}  // namespace tav::forms
