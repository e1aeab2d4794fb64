// Bitmaps in the screen's pixel format, the canvas that draws on them, icons,
// and copying a window's whole-window surface.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/forms/forms_types.h"
#include "platform/forms/win_handles.h"

namespace tav::forms {

class TBitmap;

// Drawing on a device context this canvas does not own.
class TCanvas {
 public:
  explicit TCanvas(HDC dc) : dc_(dc) {}
  HDC Handle() const { return dc_; }
  TColor Pixel(int x, int y) const;
  void FillRect(TRect r, TColor c);
  void TextOut(int x, int y, const std::string& text, TColor color = clBlack);
  // Copies the whole bitmap unscaled with its top-left corner at (x, y).
  void Draw(int x, int y, const TBitmap& bitmap);
  // Scales the whole bitmap into the rectangle.
  void StretchDraw(TRect r, const TBitmap& bitmap);

 private:
  HDC dc_;
};

// A device-dependent bitmap compatible with the screen, of any size, with a
// memory device context that keeps it selected for drawing.
class TBitmap {
 public:
  TBitmap();
  TBitmap(int width, int height);
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  TBitmap(TBitmap&&) noexcept;
  TBitmap& operator=(TBitmap&&) noexcept;
  ~TBitmap();

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  // New size; the part of the old picture that fits stays at the top-left.
  void SetSize(int width, int height);
  void SetWidth(int w) { SetSize(w, height_); }
  void SetHeight(int h) { SetSize(width_, h); }
  HBITMAP Handle() const { return bmp_.get(); }
  TCanvas Canvas() const { return TCanvas(dc_.get()); }
  // Deep copy of another bitmap.
  void Assign(const TBitmap& other);

  // Pixels as 8-bit RGB triples, rows from the top, no padding.
  std::vector<std::uint8_t> ToRgb() const;
  // Replaces the picture by RGB triples (rows from the top, no padding).
  void FromRgb(int width, int height, const std::uint8_t* rgb);

 private:
  int width_ = 0;
  int height_ = 0;
  UniqueMemDc dc_;
  UniqueBitmap bmp_;
  HGDIOBJ originalBmp_ = nullptr;
};

// An icon handle, owned unless it is a shared system icon.
class TIcon {
 public:
  TIcon();  // the system's application icon
  // A colour icon from a bitmap; pixels of `transparent` (clNone: none) are see-through.
  static TIcon FromBitmap(const TBitmap& bitmap, TColor transparent = clNone);
  HICON Handle() const { return owned_ ? owned_.get() : shared_; }

 private:
  UniqueIcon owned_;
  HICON shared_ = nullptr;
};

// Copies the rectangle (0, 0, width, height) of a window's whole-window
// surface (frame included) into the bitmap, unscaled, resizing the bitmap to
// width x height first. A window of another process is read from the screen
// at its place, so only its visible part is copied.
void copyWindowSurface(HWND wnd, TBitmap& dest, int width, int height);

}  // namespace tav::forms
