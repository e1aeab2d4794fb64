// The standard controls the program lays out in code: edit box, button,
// check box, group box, bevel, label (plain or link) and image.
#pragma once

#include <functional>
#include <string>

#include "platform/forms/controls.h"
#include "platform/forms/graphics.h"

namespace tav::forms {

class TWinControl;
// Width and height of a text in the control's font.
POINT textExtent(const TWinControl& control, const std::string& text);

// Single-line text box. OnChange runs on every change of the text (typed or
// set); OnClick on a click in the box.
class TEdit : public TWinControl {
 public:
  TEdit(TWinControl& parent, TRect bounds, const std::string& text = "");
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  std::function<void()> OnChange;

 protected:
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  bool HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  bool readOnly_ = false;
  bool pressed_ = false;
};

// Push button. The form's Escape key presses a visible, enabled button whose
// Cancel is set; Enter presses the one whose Default is set.
class TButton : public TWinControl {
 public:
  TButton(TWinControl& parent, TRect bounds, const std::string& caption);
  bool Default() const { return default_; }
  void SetDefault(bool v);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v) { cancel_ = v; }

 protected:
  bool HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  bool default_ = false;
  bool cancel_ = false;
};

// Check box; OnClick runs whenever the check changes, by the user or in code.
class TCheckBox : public TWinControl {
 public:
  TCheckBox(TWinControl& parent, TRect bounds, const std::string& caption);
  bool Checked() const;
  void SetChecked(bool v);
  // Widens the box (never narrows it) so that its caption shows whole
  // beside the check mark in the control's font.
  void FitCaption();

 protected:
  bool HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

// Group box with an optional caption; a container for other controls.
class TGroupBox : public TWinControl {
 public:
  TGroupBox(TWinControl& parent, TRect bounds, const std::string& caption = "");

 protected:
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  bool HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
};

enum class TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine };
enum class TBevelStyle { bsLowered, bsRaised };

// A sunken or raised line or frame.
class TBevel : public TWinControl {
 public:
  TBevel(TWinControl& parent, TRect bounds, TBevelShape shape = TBevelShape::bsBox,
         TBevelStyle style = TBevelStyle::bsLowered);

 protected:
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  TBevelShape shape_;
  TBevelStyle style_;
};

enum class TAlignment { taLeftJustify, taCenter, taRightJustify };

// Static text. By default it sizes itself to its caption; SetAutoSize(false)
// keeps the bounds given. Transparent labels show their parent's background.
class TLabel : public TWinControl {
 public:
  TLabel(TWinControl& parent, int left, int top, const std::string& caption);
  void SetAutoSize(bool v);
  void SetAlignment(TAlignment a);
  void SetTransparent(bool v);
  void SetCaption(const std::string& text);
  // Blue, underlined, hand cursor: the look of a web link.
  void SetLinkStyle();
  void AdjustSize();

 protected:
  bool HandleNotification(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void FontChanged() override;

 private:
  bool autoSize_ = true;
  bool transparent_ = false;
  TColor fontColor_ = clDefault;
};

// A picture drawn at its top-left corner, unscaled. With AutoSize the control
// takes the picture's size whenever a picture is assigned.
class TImage : public TWinControl {
 public:
  TImage(TWinControl& parent, TRect bounds);
  void SetAutoSize(bool v);
  const TBitmap& Picture() const { return picture_; }
  // Takes a copy of the bitmap (or the bitmap itself when moved in).
  void SetPicture(const TBitmap& bitmap);
  void SetPicture(TBitmap&& bitmap);
  // Decodes a JPEG file at full size into the picture, strictly and within
  // image::TDecodeLimits: a damaged or outsize file is an EJPEG and the
  // picture stays as it was.
  void LoadFromFile(const std::string& path);

 protected:
  bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  void PictureChanged();
  bool autoSize_ = false;
  bool pressed_ = false;
  TBitmap picture_;
};

}  // namespace tav::forms
