// TfrmCapt, the add dialog frmCapt ("Add BookMark"). Created hidden at
// start-up, where it sets up the folder cursor tb1 (folders only) and sizes
// its thumbnail box to the work area's proportions; filled and shown by the
// capture sequence. In it the user picks a folder (or makes one in
// folder-add mode), may edit the title and address, and saves: the page
// shot (kept in memory) becomes the stored snapshot and the bookmark row is
// added through the store's folder cursor, and the panel repaints to show
// it. In a read-only bookmark folder Save and Add say so and write nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/std_controls.h"
#include "treeview/db_tree_view.h"
#include "ui/dialog_state.h"
#include "ui/window_links.h"

namespace tav::app {
class Tdm1;
}

namespace tav::ui {

class TfrmCapt : public forms::TForm {
 public:
  explicit TfrmCapt(app::Tdm1& store);

  // The panel that shows a row the dialog added.
  void SetPanel(TAddDialogPanel* panel) { panel_ = panel; }

  // Handlers.
  void FormCreate();
  // Show: the folder tree reads the table again when another program wrote
  // it, and the dialog goes to the topmost band.
  void FormShow();
  // Show, activate and deactivate: keep the dialog in the topmost band.
  void StayOnTop();
  void edTextClick();
  void edURLClick();
  void btnAddFoldClick();
  void btnCancelFoldClick();
  void chbParentFolderClick();
  void btnSaveClick();
  void btnCancelClick();

  // The capture fills the page's address and title (state and boxes).
  void SetAddress(const std::string& url);
  void SetTitle(const std::string& title);
  bool FolderAddMode() const { return state_.FolderAddMode; }

  // The full-size page shot (JPEG) the capture made for this dialog; Save
  // turns it into the stored snapshot. Save and Cancel drop it.
  void SetPageShot(std::vector<std::uint8_t> jpeg) { pageShot_ = std::move(jpeg); }
  const std::vector<std::uint8_t>& PageShot() const { return pageShot_; }

  forms::TGroupBox GroupBox1;
  forms::TCheckBox chbParentFolder;
  forms::TEdit edFolder;
  TrDBTreeView tvFolder;  // above the check box and the name box
  forms::TButton btnAddFold;
  forms::TButton btnCancelFold;
  forms::TGroupBox GroupBox2;
  forms::TGroupBox GroupBox3;
  forms::TLabel RxLabel1;
  forms::TLabel RxLabel2;
  forms::TEdit edText;
  forms::TEdit edURL;
  forms::TGroupBox GroupBox4;
  forms::TImage imgSmall;
  forms::TGroupBox GroupBox5;
  forms::TButton btnSave;
  forms::TButton btnCancel;

 private:
  void addFolder();
  void leaveFolderAddMode();
  // tb1NG of the folder cursor's current row; 0 when it has no rows.
  double selectedFolder() const;
  // tb takes the row tb1 posted last, and the panel's tree shows it.
  void showNewRow();
  app::Tdm1& store_;
  TAddDialogPanel* panel_ = nullptr;
  std::vector<std::uint8_t> pageShot_;
  TAddDialogState state_;
};

}  // namespace tav::ui
