// The windowed control base: one HWND per object, subclassed so that the
// object sees every message of its window first. Notifications that Windows
// sends to a parent (WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR*) are handed back to
// the child object that caused them, so each control handles its own events.
// An exception thrown by an event handler never crosses the window procedure:
// it goes to the application's exception handler and the program goes on.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms_types.h"
#include "platform/forms/win_handles.h"

namespace tav::forms {

class TPopupMenu;

// A font by name and character height in pixels (11 for "MS Sans Serif"
// 8 point on a 96-dpi screen), with the styles the program uses.
struct TFontDesc {
  std::string Name = "MS Sans Serif";
  int Height = 11;
  bool Bold = false;
  bool Underline = false;
  TColor Color = clWindowText;
};

class TFont {
 public:
  explicit TFont(TFontDesc desc);
  HFONT Handle() const { return font_.get(); }
  const TFontDesc& Desc() const { return desc_; }

 private:
  TFontDesc desc_;
  UniqueFont font_;
};
using TFontPtr = std::shared_ptr<const TFont>;
TFontPtr makeFont(TFontDesc desc);

// A system colour index or an RGB value as GDI wants it.
COLORREF colorToRgb(TColor color);

class TWinControl {
 public:
  TWinControl(const TWinControl&) = delete;
  TWinControl& operator=(const TWinControl&) = delete;
  virtual ~TWinControl();

  // The object behind a window of this layer, or nullptr.
  static TWinControl* FromHandle(HWND wnd);

  HWND Handle() const { return wnd_; }
  TWinControl* Parent() const { return parent_; }
  const std::vector<TWinControl*>& Controls() const { return children_; }

  // Position and size: screen coordinates for top-level windows, the
  // parent's client coordinates for child controls; outer sizes.
  int Left() const { return BoundsRect().Left; }
  int Top() const { return BoundsRect().Top; }
  int Width() const { return BoundsRect().Width(); }
  int Height() const { return BoundsRect().Height(); }
  TRect BoundsRect() const;
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);
  virtual void SetBounds(int left, int top, int width, int height);
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientWidth(int v);
  void SetClientHeight(int v);
  TPoint ScreenToClient(TPoint p) const;
  TPoint ClientToScreen(TPoint p) const;

  bool Visible() const;
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const;
  virtual void SetEnabled(bool v);

  std::string Caption() const;
  void SetCaption(const std::string& text);
  std::string Text() const { return Caption(); }
  void SetText(const std::string& text) { SetCaption(text); }

  const TFontPtr& Font() const { return font_; }
  void SetFont(TFontPtr font);
  TColor Color() const { return color_; }
  void SetColor(TColor c);

  void SetAlign(TAlign a);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor c) { cursor_ = c; }
  TPopupMenu* PopupMenu() const { return popup_; }
  void SetPopupMenu(TPopupMenu* menu) { popup_ = menu; }
  // Inner frame between the window's edge and its client area.
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int w);

  void SetFocus();
  bool Focused() const;
  void BringToFront();
  void Invalidate();
  void Repaint();
  // Tab order among the siblings (0 first).
  void SetTabOrder(int order);

  // Lays out the children that are docked (Align) inside the client area.
  void Realign();

  // Events.
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void(int x, int y)> OnMouseMove;
  std::function<void(TMouseButton, int x, int y)> OnMouseDown;
  std::function<void(TMouseButton, int x, int y)> OnMouseUp;
  // Sees every message of the window before the control does; returning
  // true marks it handled, with `result` as the window procedure's answer.
  std::function<bool(UINT msg, WPARAM, LPARAM, LRESULT& result)> OnMessage;

  // Runs OnClick (a button press, a click on a label, ...).
  virtual void Click();

 protected:
  explicit TWinControl(TWinControl* parent);
  // Creates the child window and attaches it to this object.
  void CreateChild(const char* className, DWORD style, DWORD exStyle, TRect bounds,
                   const std::string& text);
  // Attaches an existing window: subclasses it and gives it the parent's font.
  void AttachHandle(HWND wnd);

  // The control's own message handling; true when handled.
  virtual bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // A notification this control sent to its parent, handed back to it.
  virtual bool HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // The window is gone (WM_NCDESTROY).
  virtual void HandleDestroyed();
  // Size changed: after realigning the children.
  virtual void Resized() {}
  // A new font was set.
  virtual void FontChanged() {}

  // Brush for the control's background colour (resolved from Color()).
  HBRUSH BackgroundBrush();
  // Answers a button-class control's colour request (WM_CTLCOLORSTATIC or
  // WM_CTLCOLORBTN) with the given text colour on this control's background;
  // false for any other message.
  bool AnswerColorRequest(UINT msg, WPARAM wp, COLORREF text, LRESULT& result);
  // Default processing of a message (the original window procedure).
  LRESULT DefaultHandler(UINT msg, WPARAM wp, LPARAM lp);

 private:
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  bool Dispatch(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  void Detach();

  TWinControl* parent_ = nullptr;
  std::vector<TWinControl*> children_;
  HWND wnd_ = nullptr;
  WNDPROC previousProc_ = nullptr;  // the procedure WindowProc replaced
  TFontPtr font_;
  TColor color_ = clBtnFace;
  UniqueBrush brush_;
  TColor brushColor_ = clNone;
  TAlign align_ = TAlign::alNone;
  TCursor cursor_ = TCursor::crDefault;
  TPopupMenu* popup_ = nullptr;
  int borderWidth_ = 0;
  bool leftDown_ = false;
};

// Runs `fn`, sending any exception to the application's handler.
void guarded(const std::function<void()>& fn);

}  // namespace tav::forms
