/*
 * Gives each windowed control object one HWND, which it subclasses by swapping the window
 * procedure. The object pointer goes into the window's user data, and a mutex-guarded map allows
 * lookups by handle. The shared WindowProc hands each message to Dispatch: first OnMessage, then
 * the child that sent a parent notification, then the virtual HandleMessage, then the replaced
 * procedure. Parent and child objects keep non-owning pointers in both directions, which
 * destructors unlink. Realign docks children into the client area. The file also creates fonts,
 * resolves colours and runs handlers behind an exception guard.
 */
#include "platform/forms/controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/forms/application.h"
#include "platform/forms/menus.h"
#include "platform/os/errors.h"

namespace tav::forms {

namespace {

// Ids start at 100 and increase across the whole process, one per created child.
int nextControlId() {
  // Above IDOK/IDCANCEL so the dialog keys never hit a control by id.
  static int next = 100;
  return next++;
}

// The object of every attached window, for FromHandle; kept in the process,
// since a window property costs a window-server round trip under Wine.
class TControlRegistry {
 public:
  // A handle already present gets its object replaced.
  void Add(HWND wnd, TWinControl* control) {
    std::lock_guard guard(lock_);
    controls_[wnd] = control;
  }
  void Remove(HWND wnd) {
    std::lock_guard guard(lock_);
    controls_.erase(wnd);
  }
  // Returns nullptr for a window that was never attached or has since been detached.
  TWinControl* Find(HWND wnd) {
    std::lock_guard guard(lock_);
    const auto it = controls_.find(wnd);
    return it == controls_.end() ? nullptr : it->second;
  }

 private:
  std::mutex lock_;
  std::unordered_map<HWND, TWinControl*> controls_;
};

// Built on first use and shared by every control of the process.
TControlRegistry& controlRegistry() {
  static TControlRegistry registry;
  return registry;
}

}  // namespace

// The height is passed negated, which GDI reads as the character height in pixels, so Height 11
// asks for 11-pixel glyphs.
TFont::TFont(TFontDesc desc) : desc_(std::move(desc)) {
  font_.reset(CreateFontA(-desc_.Height, 0, 0, 0, desc_.Bold ? FW_BOLD : FW_NORMAL, FALSE,
                          desc_.Underline ? TRUE : FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, desc_.Name.c_str()));
}

// Fonts are shared and immutable. A child copies its parent's pointer, so both use the same HFONT.
TFontPtr makeFont(TFontDesc desc) { return std::make_shared<const TFont>(std::move(desc)); }

// With the clSystemColor bit set, the low byte is a GetSysColor index; otherwise the low 24 bits
// are the RGB value.
COLORREF colorToRgb(TColor color) {
  if (color & clSystemColor) return GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color & 0xFFFFFF);
}

void guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    handleCurrentException();
  }
}

// The window procedure of every attached window. The object is in the
// window's user data and the procedure it replaced in the object, both read
// without asking the window server: under Wine, window properties (where
// SetWindowSubclass keeps its chain) cost a server round trip per call, and
// this runs for every message of every control.
LRESULT CALLBACK TWinControl::WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The object pointer comes from GWLP_USERDATA; it is null once Detach has run.
  auto* self = reinterpret_cast<TWinControl*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!self) {
    // Detached while a later subclass still calls through here: the class's
    // own procedure is the one this replaced.
    return CallWindowProcW(reinterpret_cast<WNDPROC>(GetClassLongPtrW(wnd, GCLP_WNDPROC)), wnd, msg,
                           wp, lp);
  }
  if (msg == WM_NCDESTROY) {
    // The procedure is copied before the virtual HandleDestroyed runs, so the final message
    // reaches it whatever the override does with the object.
    const WNDPROC previous = self->previousProc_;
    self->HandleDestroyed();
    return CallWindowProcW(previous, wnd, msg, wp, lp);
  }
  LRESULT result = 0;
  try {
    if (self->Dispatch(msg, wp, lp, result)) return result;
  } catch (...) {
    // For WM_COMMAND and WM_NOTIFY a failed handler ends processing with 0. Other messages still
    // go on to the replaced procedure.
    handleCurrentException();
    if (msg == WM_COMMAND || msg == WM_NOTIFY) return 0;
  }
  return CallWindowProcW(self->previousProc_, wnd, msg, wp, lp);
}

// Font and colour are copied from the parent once, here. Later changes on the parent do not reach
// existing children.
TWinControl::TWinControl(TWinControl* parent) : parent_(parent) {
  if (parent_) {
    parent_->children_.push_back(this);
    font_ = parent_->font_;
    color_ = parent_->color_;
  }
}

// Children are orphaned, not deleted. Detaching before DestroyWindow keeps the messages of
// destruction away from an object whose derived parts are already gone.
TWinControl::~TWinControl() {
  for (TWinControl* c : children_) c->parent_ = nullptr;
  if (parent_) std::erase(parent_->children_, this);
  if (wnd_) {
    HWND wnd = wnd_;
    Detach();
    DestroyWindow(wnd);
  }
}

TWinControl* TWinControl::FromHandle(HWND wnd) {
  // Not the user data: a window of someone else keeps its own there.
  return wnd ? controlRegistry().Find(wnd) : nullptr;
}

// WS_CHILD is always added. The control id from nextControlId travels in the HMENU argument, and a
// failed creation throws before anything is attached.
void TWinControl::CreateChild(const char* className, DWORD style, DWORD exStyle, TRect bounds,
                              const std::string& text) {
  HWND wnd =
      CreateWindowExA(exStyle, className, text.c_str(), style | WS_CHILD, bounds.Left, bounds.Top,
                      bounds.Width(), bounds.Height(), parent_ ? parent_->Handle() : nullptr,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextControlId())),
                      GetModuleHandleA(nullptr), nullptr);
  if (!wnd) throw Exception(std::string("Cannot create a window of class ") + className);
  AttachHandle(wnd);
}

// User data is set before the procedure is swapped, so the first message reaching WindowProc
// already finds the object. The font is applied without redrawing.
void TWinControl::AttachHandle(HWND wnd) {
  wnd_ = wnd;
  // Unicode, as the common controls' subclassing is: messages reach the
  // object as they reached it through SetWindowSubclass.
  previousProc_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(wnd, GWLP_WNDPROC));
  SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  controlRegistry().Add(wnd, this);
  if (font_) SendMessageA(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_->Handle()), FALSE);
}

// Does nothing when no window is attached.
void TWinControl::Detach() {
  if (!wnd_) return;
  controlRegistry().Remove(wnd_);
  // The previous procedure comes back unless another subclass now stands
  // above this one; that one keeps calling through WindowProc, which then
  // passes everything to the class's procedure.
  if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(wnd_, GWLP_WNDPROC)) == &WindowProc)
    SetWindowLongPtrW(wnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProc_));
  SetWindowLongPtrW(wnd_, GWLP_USERDATA, 0);
  wnd_ = nullptr;
}

void TWinControl::HandleDestroyed() { Detach(); }

LRESULT TWinControl::DefaultHandler(UINT msg, WPARAM wp, LPARAM lp) {
  return CallWindowProcW(previousProc_, wnd_, msg, wp, lp);
}

// WM_COMMAND from a menu or accelerator carries no window in lp, so it skips the child step and
// goes to HandleMessage.
bool TWinControl::Dispatch(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (OnMessage && OnMessage(msg, wp, lp, result)) return true;
  // Notifications of child controls go back to the child that sent them.
  HWND from = nullptr;
  switch (msg) {
    case WM_COMMAND:
      from = reinterpret_cast<HWND>(lp);
      break;
    case WM_NOTIFY:
      from = reinterpret_cast<NMHDR*>(lp)->hwndFrom;
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
      from = reinterpret_cast<HWND>(lp);
      break;
    default:
      break;
  }
  // A notification is handed back only when the sender is another control of this layer; otherwise
  // this control handles it itself.
  if (from && from != wnd_) {
    if (TWinControl* child = FromHandle(from)) {
      if (child->HandleNotification(msg, wp, lp, result)) return true;
    }
  }
  return HandleMessage(msg, wp, lp, result);
}

bool TWinControl::HandleNotification(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

// The mouse cases call their events and return false, so the default procedure still sees those
// messages.
bool TWinControl::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_SETCURSOR:
      if (cursor_ == TCursor::crHandPoint && LOWORD(lp) == HTCLIENT) {
        ::SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)));
        result = TRUE;
        return true;
      }
      return false;
    case WM_MOUSEMOVE:
      if (OnMouseMove) OnMouseMove(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return false;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (OnMouseDown)
        OnMouseDown(msg == WM_LBUTTONDOWN ? TMouseButton::mbLeft : TMouseButton::mbRight,
                    GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return false;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (OnMouseUp)
        OnMouseUp(msg == WM_LBUTTONUP ? TMouseButton::mbLeft : TMouseButton::mbRight,
                  GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return false;
    case WM_CONTEXTMENU: {
      if (!popup_) return false;
      TPoint p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // lp of -1 marks a keyboard-invoked context menu, which is then shown at the control's
      // centre.
      if (lp == -1) p = ClientToScreen(TPoint{Width() / 2, Height() / 2});
      popup_->Popup(p.X, p.Y, wnd_);
      result = 0;
      return true;
    }
    case WM_SIZE:
      Realign();
      Resized();
      return false;
    case WM_NCCALCSIZE:
      // The default handler computes the client rectangle first, which is then shrunk on every
      // side. Example: a 100-pixel client with border 4 becomes 92; a client narrower than twice
      // the border collapses to zero width instead of inverting.
      if (borderWidth_ > 0) {
        result = DefaultHandler(msg, wp, lp);
        RECT* r = reinterpret_cast<RECT*>(lp);  // first rectangle in both forms
        InflateRect(r, -borderWidth_, -borderWidth_);
        if (r->right < r->left) r->right = r->left;
        if (r->bottom < r->top) r->bottom = r->top;
        return true;
      }
      return false;
    case WM_NCPAINT:
      if (borderWidth_ > 0) {
        result = DefaultHandler(msg, wp, lp);
        // Paint the inner frame in the control's colour.
        RECT win, client;
        GetWindowRect(wnd_, &win);
        GetClientRect(wnd_, &client);
        // The client rectangle is converted to window-relative coordinates, matching the window
        // DC. Only the ring between it and the rectangle grown by the border is filled.
        MapWindowPoints(wnd_, nullptr, reinterpret_cast<POINT*>(&client), 2);
        OffsetRect(&client, -win.left, -win.top);
        RECT frame = client;
        InflateRect(&frame, borderWidth_, borderWidth_);
        WindowDc dc(wnd_, WindowDc::Kind::Window);
        HRGN outer = CreateRectRgnIndirect(&frame);
        HRGN inner = CreateRectRgnIndirect(&client);
        CombineRgn(outer, outer, inner, RGN_DIFF);
        FillRgn(dc.get(), outer, BackgroundBrush());
        DeleteObject(inner);
        DeleteObject(outer);
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The brush is cached and rebuilt only when Color() differs from the colour it was made for,
// including after SetColor.
HBRUSH TWinControl::BackgroundBrush() {
  if (!brush_ || brushColor_ != color_) {
    brush_.reset(CreateSolidBrush(colorToRgb(color_)));
    brushColor_ = color_;
  }
  return brush_.get();
}

bool TWinControl::AnswerColorRequest(UINT msg, WPARAM wp, COLORREF text, LRESULT& result) {
  if (msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLORBTN) return false;
  HDC dc = reinterpret_cast<HDC>(wp);
  SetTextColor(dc, text);
  SetBkColor(dc, colorToRgb(Color()));
  result = reinterpret_cast<LRESULT>(BackgroundBrush());
  return true;
}

void TWinControl::Click() {
  if (OnClick) OnClick();
}

// Child windows are mapped into the parent's client coordinates; top-level windows stay in screen
// coordinates. With no window the result is an empty rectangle.
TRect TWinControl::BoundsRect() const {
  if (!wnd_) return {};
  RECT r;
  GetWindowRect(wnd_, &r);
  if (GetWindowLongPtrA(wnd_, GWL_STYLE) & WS_CHILD) {
    MapWindowPoints(nullptr, GetParent(wnd_), reinterpret_cast<POINT*>(&r), 2);
  }
  return TRect{r.left, r.top, r.right, r.bottom};
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  if (!wnd_) return;
  // Negative sizes are clamped to 0.
  SetWindowPos(wnd_, nullptr, left, top, std::max(width, 0), std::max(height, 0),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Each setter reads the other three values back from the window, so each one costs several window
// queries.
void TWinControl::SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
void TWinControl::SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
void TWinControl::SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
void TWinControl::SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

// Gives 0 when there is no window, because the rectangle stays zeroed.
int TWinControl::ClientWidth() const {
  RECT r{};
  if (wnd_) GetClientRect(wnd_, &r);
  return r.right;
}

int TWinControl::ClientHeight() const {
  RECT r{};
  if (wnd_) GetClientRect(wnd_, &r);
  return r.bottom;
}

// The frame is kept as it is. Example: width 120 with client width 100 and v = 150 sets width 170.
void TWinControl::SetClientWidth(int v) { SetWidth(Width() + v - ClientWidth()); }
void TWinControl::SetClientHeight(int v) { SetHeight(Height() + v - ClientHeight()); }

TPoint TWinControl::ScreenToClient(TPoint p) const {
  POINT pt{p.X, p.Y};
  ::ScreenToClient(wnd_, &pt);
  return TPoint{pt.x, pt.y};
}

TPoint TWinControl::ClientToScreen(TPoint p) const {
  POINT pt{p.X, p.Y};
  ::ClientToScreen(wnd_, &pt);
  return TPoint{pt.x, pt.y};
}

bool TWinControl::Visible() const {
  return wnd_ && (GetWindowLongPtrA(wnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void TWinControl::SetVisible(bool v) {
  // SW_SHOWNA shows the window without activating it.
  if (wnd_ && v != Visible()) ShowWindow(wnd_, v ? SW_SHOWNA : SW_HIDE);
}

bool TWinControl::Enabled() const { return wnd_ && IsWindowEnabled(wnd_); }

void TWinControl::SetEnabled(bool v) {
  if (wnd_) EnableWindow(wnd_, v ? TRUE : FALSE);
}

// The buffer has room for the terminator, and it is cut to the count actually copied, which can be
// shorter.
std::string TWinControl::Caption() const {
  if (!wnd_) return {};
  int n = GetWindowTextLengthA(wnd_);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  n = GetWindowTextA(wnd_, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(n, 0)));
  return s;
}

void TWinControl::SetCaption(const std::string& text) {
  if (wnd_) SetWindowTextA(wnd_, text.c_str());
}

// A null font sends nothing but still calls FontChanged. Children keep their old font.
void TWinControl::SetFont(TFontPtr font) {
  font_ = std::move(font);
  if (wnd_ && font_)
    SendMessageA(wnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_->Handle()), TRUE);
  FontChanged();
}

// The brush is not rebuilt here; BackgroundBrush rebuilds it at the next paint.
void TWinControl::SetColor(TColor c) {
  color_ = c;
  Invalidate();
}

void TWinControl::SetAlign(TAlign a) {
  align_ = a;
  if (parent_) parent_->Realign();
}

// SWP_FRAMECHANGED makes Windows send WM_NCCALCSIZE, which applies the new border.
void TWinControl::SetBorderWidth(int w) {
  borderWidth_ = std::max(w, 0);
  if (wnd_)
    SetWindowPos(wnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TWinControl::SetFocus() {
  if (wnd_) ::SetFocus(wnd_);
}

bool TWinControl::Focused() const { return wnd_ && GetFocus() == wnd_; }

void TWinControl::BringToFront() {
  if (wnd_) SetWindowPos(wnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TWinControl::Invalidate() {
  if (wnd_) InvalidateRect(wnd_, nullptr, TRUE);
}

void TWinControl::Repaint() {
  if (wnd_) {
    InvalidateRect(wnd_, nullptr, TRUE);
    UpdateWindow(wnd_);
  }
}

void TWinControl::SetTabOrder(int order) {
  if (!wnd_ || !parent_) return;
  // Tab order is the Z order among siblings: put this window after the
  // sibling that holds order - 1.
  HWND after = HWND_TOP;
  HWND sib = GetWindow(parent_->Handle(), GW_CHILD);
  // The loop skips this window while counting, so `after` is the order-th other sibling. Order 0
  // keeps HWND_TOP, and an order past the sibling count places this window after the last sibling.
  for (int i = 0; sib && i < order; sib = GetWindow(sib, GW_HWNDNEXT)) {
    if (sib == wnd_) continue;
    after = sib;
    ++i;
  }
  SetWindowPos(wnd_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Example: a 300x200 client holding a top child 30 high, a left child 80 wide and a client child
// gives the top child 0,0,300,30, the left child 0,30,80,170, and the client child 80,30,220,170.
// Docked children keep only their own width or height. Several client-aligned children all get the
// same remaining rectangle.
void TWinControl::Realign() {
  if (!wnd_) return;
  RECT rc;
  GetClientRect(wnd_, &rc);
  // Top, bottom, left and right docks take their strip in creation order;
  // the client-aligned control fills what remains.
  const TAlign order[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                          TAlign::alClient};
  for (TAlign a : order) {
    for (TWinControl* c : children_) {
      if (c->align_ != a || !c->wnd_) continue;
      int w = c->Width(), h = c->Height();
      switch (a) {
        case TAlign::alTop:
          c->SetBounds(rc.left, rc.top, rc.right - rc.left, h);
          rc.top += h;
          break;
        case TAlign::alBottom:
          c->SetBounds(rc.left, rc.bottom - h, rc.right - rc.left, h);
          rc.bottom -= h;
          break;
        case TAlign::alLeft:
          c->SetBounds(rc.left, rc.top, w, rc.bottom - rc.top);
          rc.left += w;
          break;
        case TAlign::alRight:
          c->SetBounds(rc.right - w, rc.top, w, rc.bottom - rc.top);
          rc.right -= w;
          break;
        case TAlign::alClient:
          c->SetBounds(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
          break;
        case TAlign::alNone:
          break;
      }
    }
  }
}

}  // namespace tav::forms
