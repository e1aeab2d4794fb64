/*
 * Wraps GDI drawing. TCanvas draws on a device context it borrows. TBitmap owns a memory DC with
 * its screen-compatible bitmap selected in, and keeps in originalBmp_ the object that bitmap
 * displaced so it can be put back before a resize, a move or destruction. Exchange with RGB
 * buffers goes through 24-bit top-down DIBs, for which the bitmap briefly leaves its DC. TIcon
 * builds colour icons with a one-bit mask, and copyWindowSurface grabs a window's pixels, from its
 * own DC inside this process or from the screen otherwise.
 */
#include "platform/forms/graphics.h"

#include <algorithm>
#include <utility>

#include "platform/forms/controls.h"

namespace tav::forms {

// --- TCanvas ---

TColor TCanvas::Pixel(int x, int y) const { return GetPixel(dc_, x, y) & 0xFFFFFF; }

// colorToRgb resolves system colours, and UniqueBrush frees the temporary brush on return. As with
// GDI FillRect, Right and Bottom are excluded.
void TCanvas::FillRect(TRect r, TColor c) {
  UniqueBrush brush(CreateSolidBrush(colorToRgb(c)));
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  ::FillRect(dc_, &rc, brush.get());
}

// The DC keeps the transparent background mode and this text colour afterwards, so later text on
// it inherits both.
void TCanvas::TextOut(int x, int y, const std::string& text, TColor color) {
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, colorToRgb(color));
  ::TextOutA(dc_, x, y, text.c_str(), static_cast<int>(text.size()));
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  // The source is the bitmap's own memory DC, copied unscaled.
  BitBlt(dc_, x, y, bitmap.Width(), bitmap.Height(), bitmap.Canvas().Handle(), 0, 0, SRCCOPY);
}

void TCanvas::StretchDraw(TRect r, const TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  // COLORONCOLOR drops rows and columns instead of blending them when shrinking. The previous mode
  // is restored so the caller's DC is left as it was.
  int old = SetStretchBltMode(dc_, COLORONCOLOR);
  StretchBlt(dc_, r.Left, r.Top, r.Width(), r.Height(), bitmap.Canvas().Handle(), 0, 0,
             bitmap.Width(), bitmap.Height(), SRCCOPY);
  SetStretchBltMode(dc_, old);
}

// --- TBitmap ---

TBitmap::TBitmap() {
  // The memory DC exists from construction on, with no bitmap yet, so Canvas() is usable while
  // Empty() is true.
  WindowDc screen(nullptr);
  dc_.reset(CreateCompatibleDC(screen.get()));
}

TBitmap::TBitmap(int width, int height) : TBitmap() { SetSize(width, height); }

TBitmap::TBitmap(TBitmap&& o) noexcept
    : width_(std::exchange(o.width_, 0)),
      height_(std::exchange(o.height_, 0)),
      dc_(std::move(o.dc_)),
      bmp_(std::move(o.bmp_)),
      originalBmp_(std::exchange(o.originalBmp_, nullptr)) {}

TBitmap& TBitmap::operator=(TBitmap&& o) noexcept {
  if (this != &o) {
    // Putting the original object back first means the old bitmap is no longer in a DC when bmp_
    // is replaced and freed.
    if (originalBmp_ && dc_) SelectObject(dc_.get(), originalBmp_);
    bmp_ = std::move(o.bmp_);
    dc_ = std::move(o.dc_);
    width_ = std::exchange(o.width_, 0);
    height_ = std::exchange(o.height_, 0);
    originalBmp_ = std::exchange(o.originalBmp_, nullptr);
  }
  return *this;
}

TBitmap::~TBitmap() {
  // The bitmap must leave the DC before either is deleted.
  if (originalBmp_ && dc_) SelectObject(dc_.get(), originalBmp_);
}

// Negative sizes clamp to 0. Example: growing 100x50 to 200x80 fills a new 200x80 bitmap white,
// copies the old 100x50 picture to its top-left, and swaps it into dc_. Shrinking keeps the
// top-left min(width, width_) x min(height, height_) part.
void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  // A moved-from bitmap has no DC and gets a new one here.
  if (!dc_) {
    WindowDc screen(nullptr);
    dc_.reset(CreateCompatibleDC(screen.get()));
  }
  UniqueBitmap fresh;
  if (width > 0 && height > 0) {
    WindowDc screen(nullptr);
    fresh.reset(CreateCompatibleBitmap(screen.get(), width, height));
    // The fill and copy use a separate DC because dc_ still holds the old bitmap as the copy's
    // source.
    UniqueMemDc tmp(CreateCompatibleDC(screen.get()));
    HGDIOBJ old = SelectObject(tmp.get(), fresh.get());
    RECT all{0, 0, width, height};
    ::FillRect(tmp.get(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (bmp_)
      BitBlt(tmp.get(), 0, 0, std::min(width, width_), std::min(height, height_), dc_.get(), 0, 0,
             SRCCOPY);
    SelectObject(tmp.get(), old);
  }
  // The old bitmap leaves dc_ before bmp_ replaces and frees it.
  if (originalBmp_) {
    SelectObject(dc_.get(), originalBmp_);
    originalBmp_ = nullptr;
  }
  bmp_ = std::move(fresh);
  if (bmp_) originalBmp_ = SelectObject(dc_.get(), bmp_.get());
  // A zero side, or a CreateCompatibleBitmap that returned null, leaves the bitmap empty with no
  // handle.
  width_ = bmp_ ? width : 0;
  height_ = bmp_ ? height : 0;
}

void TBitmap::Assign(const TBitmap& other) {
  if (&other == this) return;
  // Dropping to 0x0 first forces a fresh bitmap even when the sizes already match.
  SetSize(0, 0);
  SetSize(other.Width(), other.Height());
  if (!Empty()) Canvas().Draw(0, 0, other);
}

namespace {

BITMAPINFO rgbInfo(int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // rows from the top
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

// DIB rows are padded to a multiple of 4 bytes. Example: width 5 needs 15 bytes and rounds to 16;
// width 4 stays at 12.
size_t dibStride(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}; }

}  // namespace

// 24-bit DIB pixels are stored blue, green, red. The loop swaps the first and third byte of each
// pixel and drops the row padding.
std::vector<std::uint8_t> TBitmap::ToRgb() const {
  std::vector<std::uint8_t> out;
  if (Empty()) return out;
  const size_t stride = dibStride(width_);
  std::vector<std::uint8_t> dib(stride * static_cast<size_t>(height_));
  BITMAPINFO bi = rgbInfo(width_, height_);
  // GetDIBits wants the bitmap outside any DC.
  SelectObject(dc_.get(), originalBmp_);
  GetDIBits(dc_.get(), bmp_.get(), 0, static_cast<UINT>(height_), dib.data(), &bi, DIB_RGB_COLORS);
  // The bitmap is selected again so the canvas keeps drawing on it.
  SelectObject(dc_.get(), bmp_.get());
  out.resize(static_cast<size_t>(width_) * 3 * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* src = dib.data() + stride * static_cast<size_t>(y);
    std::uint8_t* dst = out.data() + static_cast<size_t>(width_) * 3 * static_cast<size_t>(y);
    for (int x = 0; x < width_; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return out;
}

// An empty size returns without reading rgb. Otherwise rgb must hold width*height*3 bytes.
void TBitmap::FromRgb(int width, int height, const std::uint8_t* rgb) {
  SetSize(0, 0);
  SetSize(width, height);
  if (Empty()) return;
  const size_t stride = dibStride(width);
  std::vector<std::uint8_t> dib(stride * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = rgb + static_cast<size_t>(width) * 3 * static_cast<size_t>(y);
    std::uint8_t* dst = dib.data() + stride * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  BITMAPINFO bi = rgbInfo(width, height);
  SelectObject(dc_.get(), originalBmp_);
  SetDIBits(dc_.get(), bmp_.get(), 0, static_cast<UINT>(height), dib.data(), &bi, DIB_RGB_COLORS);
  SelectObject(dc_.get(), bmp_.get());
}

// --- TIcon ---

TIcon::TIcon() : shared_(LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION))) {}

// An empty bitmap gives the default application icon. clNone gives an all-black mask, so every
// pixel is opaque; otherwise the monochrome BitBlt sets mask bits by comparing each pixel with the
// colour DC's background colour.
TIcon TIcon::FromBitmap(const TBitmap& bitmap, TColor transparent) {
  TIcon icon;
  if (bitmap.Empty()) return icon;
  const int w = bitmap.Width(), h = bitmap.Height();
  TBitmap color;
  // Working on a copy keeps the caller's bitmap from being blackened.
  color.Assign(bitmap);
  UniqueBitmap mask(CreateBitmap(w, h, 1, 1, nullptr));
  WindowDc screen(nullptr);
  UniqueMemDc mdc(CreateCompatibleDC(screen.get()));
  {
    SelectGuard sel(mdc.get(), mask.get());
    if (transparent == clNone) {
      PatBlt(mdc.get(), 0, 0, w, h, BLACKNESS);
    } else {
      // Mask bits are 1 where the colour is the transparent one...
      SetBkColor(color.Canvas().Handle(), colorToRgb(transparent));
      BitBlt(mdc.get(), 0, 0, w, h, color.Canvas().Handle(), 0, 0, SRCCOPY);
      // ...and those pixels become black in the colour image.
      SetTextColor(color.Canvas().Handle(), RGB(255, 255, 255));
      SetBkColor(color.Canvas().Handle(), RGB(0, 0, 0));
      BitBlt(color.Canvas().Handle(), 0, 0, w, h, mdc.get(), 0, 0, 0x00220326 /* DSna */);
    }
  }
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmMask = mask.get();
  // CreateIconIndirect wants bitmaps that are not selected into a DC.
  std::vector<std::uint8_t> rgb = color.ToRgb();
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  // The pixels are rebuilt as top-down BGR DIB rows (k against 2-k swaps red and blue) to create a
  // colour bitmap that sits in no DC.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  std::vector<std::uint8_t> dib(stride * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        dib[stride * static_cast<size_t>(y) + 3 * static_cast<size_t>(x) + static_cast<size_t>(k)] =
            rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3 + 2 -
                static_cast<size_t>(k)];
  UniqueBitmap colorBmp(
      CreateDIBitmap(screen.get(), &bi.bmiHeader, CBM_INIT, dib.data(), &bi, DIB_RGB_COLORS));
  ii.hbmColor = colorBmp.get();
  // The icon owns the new handle. CreateIconIndirect copies the bitmaps, so mask and colorBmp can
  // be freed on return.
  icon.owned_.reset(CreateIconIndirect(&ii));
  return icon;
}

void copyWindowSurface(HWND wnd, TBitmap& dest, int width, int height) {
  dest.SetSize(width, height);
  // The bitmap is resized first; an empty size copies nothing.
  if (dest.Empty()) return;
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == GetCurrentProcessId()) {
    // A whole-window DC includes the frame, so (0, 0) is the window's outer top-left corner.
    WindowDc src(wnd, WindowDc::Kind::Window);
    BitBlt(dest.Canvas().Handle(), 0, 0, width, height, src.get(), 0, 0, SRCCOPY);
    return;
  }
  // Another process's window: Wine keeps its pixels in that process, and its
  // window DC reads back blank here. The screen holds the same pixels where
  // the window is visible (which is what a window DC gave before desktop
  // composition, too), so copy the window's rectangle from the screen.
  RECT r{};
  GetWindowRect(wnd, &r);
  WindowDc screen(nullptr);
  // The outer rectangle's screen position is the source origin, so whatever covers the window
  // there is copied too.
  BitBlt(dest.Canvas().Handle(), 0, 0, width, height, screen.get(), r.left, r.top, SRCCOPY);
}

}  // namespace tav::forms
