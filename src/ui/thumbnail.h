// The add dialog's thumbnail: its size for a shot in a box, and the rounding
// the dialog uses for its box (nearest integer, halves to even).
#pragma once

namespace tav::ui {

struct TSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TSize&) const = default;
};

// Rounds to the nearest integer, halves to even.
int roundHalfEven(double v);

// Size of the thumbnail of a width x height shot in a box: scaled by the box
// width when the shot is wider than high, else by the box height.
TSize thumbnailSize(int width, int height, TSize box);

}  // namespace tav::ui
