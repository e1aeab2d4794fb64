// TfrmImage, the preview frmImage: a borderless black window beside the panel
// showing one bookmark's snapshot at full size; its outer size follows the
// picture. A click on the picture opens the bookmark's address. It also holds
// the named mutex "glavny" while the program runs.
#pragma once

#include <string>

#include "platform/forms/forms.h"
#include "platform/forms/std_controls.h"
#include "platform/forms/system_services.h"
#include "ui/program.h"

namespace tav::ui {

class TfrmImage : public forms::TForm {
 public:
  explicit TfrmImage(TProgram& program);
  ~TfrmImage() override;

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
  bool PictureShownAt(forms::TPoint screen) const;

  void FormCreate();
  void FormShow();
  void FormDestroy();

  forms::TImage imgSite;

 private:
  // Outer size = imgSite's size, once a picture was loaded.
  void FollowPicture();
  TProgram& program_;
  forms::TNamedMutex glavny_;
};

}  // namespace tav::ui
