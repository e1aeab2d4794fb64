// The panel's rules as plain functions: what a mouse press does to the
// panel, the cap on its width, and when its tree loads the table again. Portable, so they are
// tested natively.
#pragma once

#include <cmath>
#include <optional>

#include "platform/forms/forms_types.h"

namespace tav::ui {

enum class TPanelAction { None, Show, Park };

// A press at screen X with the panel's right edge (Left + Width) at `edge`:
// a left press at or left of the edge shows the panel, a press of either
// button right of it parks it; everything else does nothing. A left press
// on the visible preview's picture is left to the picture, whose click opens
// the bookmark and then parks the panel: parked first, the preview would be
// gone before the click could reach it.
constexpr TPanelAction panelActionFor(forms::TMouseButton button, int x, int edge,
                                      bool onPreviewPicture = false) {
  if (button == forms::TMouseButton::mbLeft) {
    if (x > edge && onPreviewPicture) return TPanelAction::None;
    return x <= edge ? TPanelAction::Show : TPanelAction::Park;
  }
  if (button == forms::TMouseButton::mbRight && x > edge) return TPanelAction::Park;
  return TPanelAction::None;
}

// The panel may be at most a third of the work area wide. Returns the capped
// width (a third, rounded to the nearest integer, halves to even) when
// `width` is wider, nothing otherwise.
inline std::optional<int> cappedPanelWidth(int width, int workAreaWidth) {
  const double third = workAreaWidth / 3.0;
  if (width > third) return static_cast<int>(std::nearbyint(third));
  return std::nullopt;
}

// Whether another program appended rows since the panel was last shown (and
// its tree must load the table again): the table holds more new slots than
// this program appended itself (its own rows reached the tree one by one).
// slotsShown < 0: not shown yet.
constexpr bool rowsAppendedElsewhere(int slotsNow, int slotsShown, int ownAppendsSince) {
  return slotsShown >= 0 && slotsNow - slotsShown > ownAppendsSince;
}

}  // namespace tav::ui
