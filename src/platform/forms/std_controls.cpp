#include "platform/forms/std_controls.h"

#include <commctrl.h>

#include "platform/forms/jpeg_image.h"
#include "platform/os/errors.h"

namespace tav::forms {

namespace {

void registerPaintedClass(const char* name) {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  if (GetClassInfoA(inst, name, &wc)) return;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = name;
  if (!RegisterClassA(&wc))
    throw Exception(std::string("Cannot register the window class ") + name);
}

COLORREF textColorOf(const TWinControl& c, TColor override) {
  if (override != clDefault) return colorToRgb(override);
  return colorToRgb(c.Font() ? c.Font()->Desc().Color : clWindowText);
}

}  // namespace

// --- TEdit ---

TEdit::TEdit(TWinControl& parent, TRect bounds, const std::string& text) : TWinControl(&parent) {
  SetColor(clWindow);
  CreateChild("EDIT", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, bounds, text);
}

void TEdit::SetReadOnly(bool v) {
  readOnly_ = v;
  SendMessageA(Handle(), EM_SETREADONLY, v ? TRUE : FALSE, 0);
}

bool TEdit::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_LBUTTONDOWN) pressed_ = true;
  if (msg == WM_LBUTTONUP && pressed_) {
    pressed_ = false;
    result = DefaultHandler(msg, wp, lp);
    Click();
    return true;
  }
  return TWinControl::HandleMessage(msg, wp, lp, result);
}

bool TEdit::HandleNotification(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == EN_CHANGE) {
        if (OnChange) OnChange();
        result = 0;
        return true;
      }
      return false;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      // Read-only and disabled edits ask with WM_CTLCOLORSTATIC.
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, Enabled() ? textColorOf(*this, clDefault) : GetSysColor(COLOR_GRAYTEXT));
      SetBkColor(dc, colorToRgb(Color()));
      result = reinterpret_cast<LRESULT>(BackgroundBrush());
      return true;
    }
    default:
      return false;
  }
}

// --- TButton ---

TButton::TButton(TWinControl& parent, TRect bounds, const std::string& caption)
    : TWinControl(&parent) {
  CreateChild("BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, bounds, caption);
}

void TButton::SetDefault(bool v) {
  default_ = v;
  SendMessageA(Handle(), BM_SETSTYLE, v ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

bool TButton::HandleNotification(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    Click();
    result = 0;
    return true;
  }
  return false;
}

// --- TCheckBox ---

TCheckBox::TCheckBox(TWinControl& parent, TRect bounds, const std::string& caption)
    : TWinControl(&parent) {
  CreateChild("BUTTON", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, bounds, caption);
}

void TCheckBox::FitCaption() {
  // The check mark, then the gap the control leaves before the text.
  const int needed = textExtent(*this, Caption()).x + GetSystemMetrics(SM_CXMENUCHECK) + 8;
  if (needed > Width()) SetWidth(needed);
}

bool TCheckBox::Checked() const { return SendMessageA(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool v) {
  if (v == Checked()) return;
  SendMessageA(Handle(), BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
  Click();
}

bool TCheckBox::HandleNotification(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    Click();
    result = 0;
    return true;
  }
  return AnswerColorRequest(msg, wp, textColorOf(*this, clDefault), result);
}

// --- TGroupBox ---

TGroupBox::TGroupBox(TWinControl& parent, TRect bounds, const std::string& caption)
    : TWinControl(&parent) {
  CreateChild("BUTTON", WS_VISIBLE | BS_GROUPBOX, WS_EX_CONTROLPARENT, bounds, caption);
}

bool TGroupBox::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(Handle(), &r);
    FillRect(reinterpret_cast<HDC>(wp), &r, BackgroundBrush());
    result = 1;
    return true;
  }
  return TWinControl::HandleMessage(msg, wp, lp, result);
}

bool TGroupBox::HandleNotification(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  return AnswerColorRequest(msg, wp, textColorOf(*this, clDefault), result);
}

// --- TBevel ---

TBevel::TBevel(TWinControl& parent, TRect bounds, TBevelShape shape, TBevelStyle style)
    : TWinControl(&parent), shape_(shape), style_(style) {
  registerPaintedClass("TBevel");
  CreateChild("TBevel", WS_VISIBLE, 0, bounds, "");
}

bool TBevel::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_ERASEBKGND) {
    result = 1;
    return true;
  }
  if (msg != WM_PAINT) return TWinControl::HandleMessage(msg, wp, lp, result);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(Handle(), &ps);
  RECT r;
  GetClientRect(Handle(), &r);
  FillRect(dc, &r, BackgroundBrush());
  UINT edge = style_ == TBevelStyle::bsLowered ? EDGE_ETCHED : EDGE_BUMP;
  switch (shape_) {
    case TBevelShape::bsBox:
      DrawEdge(dc, &r, style_ == TBevelStyle::bsLowered ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
               BF_RECT);
      break;
    case TBevelShape::bsFrame:
      DrawEdge(dc, &r, edge, BF_RECT);
      break;
    case TBevelShape::bsTopLine:
      DrawEdge(dc, &r, edge, BF_TOP);
      break;
    case TBevelShape::bsBottomLine:
      DrawEdge(dc, &r, edge, BF_BOTTOM);
      break;
  }
  EndPaint(Handle(), &ps);
  result = 0;
  return true;
}

// --- TLabel ---

TLabel::TLabel(TWinControl& parent, int left, int top, const std::string& caption)
    : TWinControl(&parent) {
  CreateChild("STATIC", WS_VISIBLE | SS_LEFT | SS_NOTIFY, 0, Bounds(left, top, 0, 0), caption);
  AdjustSize();
}

POINT textExtent(const TWinControl& control, const std::string& text) {
  WindowDc dc(control.Handle());
  SelectGuard font(dc.get(), control.Font() ? control.Font()->Handle() : nullptr);
  SIZE sz{};
  GetTextExtentPoint32A(dc.get(), text.empty() ? " " : text.c_str(),
                        static_cast<int>(text.empty() ? 1 : text.size()), &sz);
  return POINT{text.empty() ? 0 : sz.cx, sz.cy};
}

void TLabel::AdjustSize() {
  if (!autoSize_ || !Handle()) return;
  const POINT sz = textExtent(*this, Caption());
  SetBounds(Left(), Top(), sz.x, sz.y);
}

void TLabel::FontChanged() { AdjustSize(); }

void TLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  AdjustSize();
}

void TLabel::SetAlignment(TAlignment a) {
  LONG_PTR style = GetWindowLongPtrA(Handle(), GWL_STYLE) & ~static_cast<LONG_PTR>(SS_TYPEMASK);
  style |= a == TAlignment::taCenter         ? SS_CENTER
           : a == TAlignment::taRightJustify ? SS_RIGHT
                                             : SS_LEFT;
  SetWindowLongPtrA(Handle(), GWL_STYLE, style);
  Invalidate();
}

void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  Invalidate();
}

void TLabel::SetCaption(const std::string& text) {
  // A transparent label cannot erase its old text: its parent repaints the spot.
  if (transparent_ && Parent() && Handle()) {
    TRect b = BoundsRect();
    RECT r{b.Left, b.Top, b.Right, b.Bottom};
    InvalidateRect(Parent()->Handle(), &r, TRUE);
  }
  TWinControl::SetCaption(text);
  AdjustSize();
  Invalidate();
}

void TLabel::SetLinkStyle() {
  TFontDesc d = Font() ? Font()->Desc() : TFontDesc{};
  d.Underline = true;
  d.Color = clBlue;
  SetFont(makeFont(d));
  fontColor_ = clBlue;
  SetCursor(TCursor::crHandPoint);
  AdjustSize();
}

bool TLabel::HandleNotification(UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  switch (msg) {
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, textColorOf(*this, fontColor_));
      if (transparent_) {
        SetBkMode(dc, TRANSPARENT);
        result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
      } else {
        SetBkColor(dc, colorToRgb(Color()));
        result = reinterpret_cast<LRESULT>(BackgroundBrush());
      }
      return true;
    }
    case WM_COMMAND:
      if (HIWORD(wp) == STN_CLICKED) {
        Click();
        return true;
      }
      if (HIWORD(wp) == STN_DBLCLK) {
        if (OnDblClick) OnDblClick();
        return true;
      }
      return false;
    default:
      return false;
  }
}

// --- TImage ---

TImage::TImage(TWinControl& parent, TRect bounds) : TWinControl(&parent) {
  registerPaintedClass("TImage");
  CreateChild("TImage", WS_VISIBLE, 0, bounds, "");
}

void TImage::SetAutoSize(bool v) {
  autoSize_ = v;
  PictureChanged();
}

void TImage::SetPicture(const TBitmap& bitmap) {
  picture_.Assign(bitmap);
  PictureChanged();
}

void TImage::SetPicture(TBitmap&& bitmap) {
  picture_ = std::move(bitmap);
  PictureChanged();
}

void TImage::LoadFromFile(const std::string& path) {
  TJPEGImage jpeg;
  jpeg.Strict = true;  // a damaged file is an error, not a picture patched with grey
  jpeg.LoadFromFile(path);
  TBitmap b;
  jpeg.DecodeTo(b);
  SetPicture(std::move(b));
}

void TImage::PictureChanged() {
  if (autoSize_ && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
  Invalidate();
}

bool TImage::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_ERASEBKGND:
      result = 1;
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Handle(), &ps);
      RECT r;
      GetClientRect(Handle(), &r);
      FillRect(dc, &r, BackgroundBrush());
      if (!picture_.Empty()) TCanvas(dc).Draw(0, 0, picture_);
      EndPaint(Handle(), &ps);
      result = 0;
      return true;
    }
    case WM_LBUTTONDOWN:
      pressed_ = true;
      break;
    case WM_LBUTTONUP:
      if (pressed_) {
        pressed_ = false;
        TWinControl::HandleMessage(msg, wp, lp, result);
        Click();
        result = 0;
        return true;
      }
      break;
    default:
      break;
  }
  return TWinControl::HandleMessage(msg, wp, lp, result);
}

}  // namespace tav::forms
