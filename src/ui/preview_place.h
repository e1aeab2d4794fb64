// Where the panel's click puts the snapshot preview: level with the click,
// but not past the panel's bottom, judged by the preview's height at that
// moment (the picture it showed last).
#pragma once

namespace tav::ui {

constexpr int previewTopFor(int cursorY, int panelTop, int panelHeight, int previewHeight) {
  const int panelBottom = panelTop + panelHeight;
  return cursorY + previewHeight >= panelBottom ? panelBottom - previewHeight : cursorY;
}

}  // namespace tav::ui
