// TPanelPreview, TPanelProperties, TPreviewPanel, TAddDialogPanel,
// TPropertiesPanel, TTrayPanel: what one of the program's windows asks of
// another. A window implements what the others ask of it and is handed the
// ones it asks things of when the program links its windows, so no window
// knows another's class. A link not (yet) made is nullptr and its calls are
// left out.
#pragma once

#include <string>

#include "platform/forms/forms_types.h"

namespace tav::forms {
class TTreeNode;
}

namespace tav::ui {

// The snapshot preview, as the panel drives it.
class TPanelPreview {
 public:
  virtual bool PreviewShown() const = 0;
  virtual void ShowPreview() = 0;
  virtual void HidePreview() = 0;
  // Closed (its close handling runs), not only hidden.
  virtual void ClosePreview() = 0;
  // Its left edge goes to this screen column.
  virtual void MovePreview(int left) = 0;
  // Shows the snapshot file level with the click at cursorY, not past the
  // panel's bottom.
  virtual void ShowSnapshot(const std::string& path, int cursorY, int panelTop,
                            int panelHeight) = 0;
  // The preview is shown and the point (screen) lies on its picture.
  virtual bool PictureShownAt(forms::TPoint screen) const = 0;
  // Opens the current row's address (the preview's open action).
  virtual void OpenAddress() = 0;

 protected:
  ~TPanelPreview() = default;
};

// The properties dialog, as the panel opens it for its selected row.
class TPanelProperties {
 public:
  // Shows the dialog with this caption, filled from the selected row (again
  // when it shows already).
  virtual void ShowProperties(const std::string& caption) = 0;

 protected:
  ~TPanelProperties() = default;
};

// The panel, as the preview parks it after the picture was clicked.
class TPreviewPanel {
 public:
  virtual void ParkPanel() = 0;

 protected:
  ~TPreviewPanel() = default;
};

// The panel, as the add dialog has it show a row just added.
class TAddDialogPanel {
 public:
  virtual void RepaintPanel() = 0;

 protected:
  ~TAddDialogPanel() = default;
};

// The panel, as the properties dialog reads the selected row from it.
class TPropertiesPanel {
 public:
  // The node selected in the panel's tree, or nullptr.
  virtual forms::TTreeNode* SelectedNode() const = 0;

 protected:
  ~TPropertiesPanel() = default;
};

// The panel and its preview, as the tray window shows and closes them.
class TTrayPanel {
 public:
  virtual void ShowPanel() = 0;
  // The panel hidden in place.
  virtual void ClosePanel() = 0;
  virtual void ClosePreview() = 0;

 protected:
  ~TTrayPanel() = default;
};

}  // namespace tav::ui
