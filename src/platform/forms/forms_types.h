// Small value types shared by the form layer: points, rectangles, colours,
// mouse buttons and the alignment of controls inside their parent.
#pragma once

#include <cstdint>

namespace tav::forms {

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

// Left, top, width, height: the way the layout tables give bounds.
inline TRect Bounds(int left, int top, int width, int height) {
  return TRect{left, top, left + width, top + height};
}

// A colour: 0x00BBGGRR like COLORREF, or a system colour index with the top
// bit set (clBtnFace and friends), resolved when it is drawn.
using TColor = std::uint32_t;
constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clWindow = clSystemColor | 5;           // COLOR_WINDOW
constexpr TColor clWindowText = clSystemColor | 8;       // COLOR_WINDOWTEXT
constexpr TColor clInactiveBorder = clSystemColor | 11;  // COLOR_INACTIVEBORDER
constexpr TColor clBtnFace = clSystemColor | 15;         // COLOR_BTNFACE
constexpr TColor clGrayText = clSystemColor | 17;        // COLOR_GRAYTEXT

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum class TCursor { crDefault, crHandPoint, crArrow };

}  // namespace tav::forms
