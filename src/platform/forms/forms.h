// Top-level forms: styles, placement, the creation/show/activate/deactivate/
// resize/close/destroy events, modal showing, and the dialog keys (Escape
// presses the cancel button, Enter the default button).
#pragma once

#include <functional>
#include <string>

#include "platform/forms/controls.h"

namespace tav::forms {

class TButton;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TPosition { poDesigned, poScreenCenter, poDesktopCenter };
enum class TCloseAction { caNone, caHide, caFree };
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// What CreateWindowEx gets; a form may adjust it before its window exists.
struct TCreateParams {
  std::string WinClassName;
  std::string Caption;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = nullptr;
};

struct TFormOptions {
  std::string ClassName = "TForm";
  std::string Caption;
  int Left = 0, Top = 0, Width = 300, Height = 200;
  int ClientWidth = -1, ClientHeight = -1;  // replace Width/Height when >= 0
  TFormBorderStyle BorderStyle = TFormBorderStyle::bsSizeable;
  TFormStyle FormStyle = TFormStyle::fsNormal;
  TPosition Position = TPosition::poDesigned;
  bool AlphaBlend = false;
  int AlphaBlendValue = 255;
  TColor Color = clBtnFace;
  int BorderWidth = 0;
  TFontDesc Font;
  std::function<void(TCreateParams&)> CreateParams;
};

class TForm : public TWinControl {
 public:
  explicit TForm(const TFormOptions& options);
  ~TForm() override;

  TFormStyle FormStyle() const { return formStyle_; }
  TPosition Position() const { return position_; }
  void SetVisible(bool v) override;
  // Shows the form and brings it to the front.
  void ShowForm();
  // Asks the close handler; hides the form (or ends the application when it
  // is the main form) unless the handler says caNone.
  void Close();
  // Shows the form modally; returns when it is closed or hidden (mrCancel).
  int ShowModal();
  bool Active() const;
  // Puts the window into the topmost band without moving, sizing or activating it.
  void SetTopMost();
  void SetAlphaBlendValue(int alpha);

  // Creation and destruction handlers; the application object runs them.
  void DoCreate();
  void DoDestroy();

  std::function<void()> OnCreate;
  std::function<void()> OnShow;
  std::function<void()> OnHide;
  std::function<void()> OnActivate;
  std::function<void()> OnDeactivate;
  std::function<void()> OnResize;
  std::function<void(TCloseAction&)> OnClose;
  std::function<void()> OnDestroy;

 protected:
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void Resized() override;

 private:
  void PlaceForShow();
  TButton* FindButton(bool cancel, TWinControl* in) const;

  TFormStyle formStyle_;
  TPosition position_;
  bool shownOnce_ = false;
  bool destroyed_ = false;
  int modalResult_ = mrNone;
  int lastClientWidth_ = -1;
  int lastClientHeight_ = -1;
};

}  // namespace tav::forms
