// TfrmImage, the preview frmImage: a borderless black window beside the panel
// showing one bookmark's snapshot at full size; its outer size follows the
// picture. A click on the picture opens the address of the store's current
// row and parks the panel. It also holds the named mutex "glavny" while the
// program runs.
#pragma once

#include <string>

#include "platform/forms/forms.h"
#include "platform/forms/std_controls.h"
#include "platform/forms/system_services.h"
#include "ui/window_links.h"

namespace tav::app {
class Tdm1;
}

namespace tav::ui {

class TfrmImage : public forms::TForm, public TPanelPreview {
 public:
  explicit TfrmImage(app::Tdm1& store);

  // The panel a click on the picture parks.
  void SetPanel(TPreviewPanel* panel) { panel_ = panel; }

  // Decodes a JPEG file at full size into imgSite (which takes its size).
  void LoadPicture(const std::string& path);
  // The open action: hide, then ask the shell to open tb's URL; an address
  // that is not a web page only after a Yes (default No), an empty one not.
  void imgSiteClick();
  // A click on the picture: the open action, then the panel parks (as any
  // press right of it does).
  void PictureClick();
  // The window is shown and the point (screen) lies on the picture's
  // visible part (inside the 2-pixel frame).
  bool PictureShownAt(forms::TPoint screen) const override;

  // What the panel asks of it.
  bool PreviewShown() const override { return Visible(); }
  void ShowPreview() override { Show(); }
  void HidePreview() override { Hide(); }
  void ClosePreview() override { Close(); }
  void MovePreview(int left) override { SetLeft(left); }
  void ShowSnapshot(const std::string& path, int cursorY, int panelTop, int panelHeight) override;
  void OpenAddress() override { imgSiteClick(); }

  void FormCreate();
  void FormShow();
  void FormDestroy();

  forms::TImage imgSite;

 private:
  // Outer size = imgSite's size, once a picture was loaded.
  void FollowPicture();
  app::Tdm1& store_;
  TPreviewPanel* panel_ = nullptr;
  forms::TNamedMutex glavny_;
};

}  // namespace tav::ui
