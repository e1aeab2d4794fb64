#include "ui/add_dialog.h"

#include "platform/forms/system_services.h"
#include "platform/os/os_system.h"
#include "store/bookmark_edits.h"
#include "store/bookmark_rules.h"
#include "store/bookmark_store.h"
#include "ui/snapshot.h"
#include "ui/thumbnail.h"

namespace tav::ui {

using namespace tav::forms;

namespace {

constexpr char kAddFolder[] = "Add folder";
constexpr char kAdd[] = "Add";
constexpr int kTreeHeight = 195;
constexpr int kTreeHeightAdding = 153;
constexpr int kThumbnailHeight = 139;

TFormOptions captOptions() {
  TFormOptions o;
  o.ClassName = "TfrmCapt";
  o.Caption = "Add BookMark";
  o.BorderStyle = TFormBorderStyle::bsToolWindow;
  o.Position = TPosition::poDesktopCenter;
  o.ClientWidth = 563;
  o.ClientHeight = 255;
  o.AlphaBlend = true;
  o.Font.Height = 11;
  return o;
}

}  // namespace

TfrmCapt::TfrmCapt(app::Tdm1& store)
    : TForm(captOptions()),
      GroupBox1(*this, Bounds(0, 0, 185, 255), "Folders"),
      chbParentFolder(GroupBox1, Bounds(36, 171, 103, 17), "No parent folder"),
      edFolder(GroupBox1, Bounds(8, 190, 169, 21)),
      tvFolder(GroupBox1, Bounds(8, 16, 169, kTreeHeight)),
      btnAddFold(GroupBox1, Bounds(9, 219, 169, 25), kAddFolder),
      btnCancelFold(GroupBox1, Bounds(102, 219, 75, 25), "Cancel"),
      GroupBox2(*this, Bounds(185, 0, 378, 255), "BookMark information"),
      GroupBox3(GroupBox2, Bounds(9, 13, 361, 73)),
      RxLabel1(GroupBox3, 3, 18, "Text"),
      RxLabel2(GroupBox3, 3, 45, "URL"),
      edText(GroupBox3, Bounds(35, 14, 314, 21)),
      edURL(GroupBox3, Bounds(35, 42, 314, 21)),
      GroupBox4(GroupBox2, Bounds(9, 87, 361, 163)),
      imgSmall(GroupBox4, Bounds(15, 15, 199, kThumbnailHeight)),
      GroupBox5(GroupBox4, Bounds(225, 9, 125, 145)),
      btnSave(GroupBox5, Bounds(27, 30, 75, 25), "Save"),
      btnCancel(GroupBox5, Bounds(27, 93, 75, 25), "Cancel"),
      store_(store) {
  GroupBox1.SetAlign(TAlign::alLeft);
  GroupBox2.SetAlign(TAlign::alClient);

  tvFolder.SetParentField("NG");
  tvFolder.SetChildrenField("NP");
  tvFolder.SetDisplayFields("NAME");
  tvFolder.SetReadOnly(true);
  tvFolder.SetHideSelection(false);
  tvFolder.SetIndent(19);
  tvFolder.SetDisableStyle(tdsGrayText);
  // At full height the tree covers the check box and the name box: it lies
  // above them, and none of the three paints over another.
  for (TWinControl* c : std::initializer_list<TWinControl*>{&tvFolder, &chbParentFolder, &edFolder})
    SetWindowLongA(c->Handle(), GWL_STYLE,
                   GetWindowLongA(c->Handle(), GWL_STYLE) | WS_CLIPSIBLINGS);
  tvFolder.BringToFront();
  tvFolder.SetTabOrder(0);
  edFolder.SetTabOrder(1);
  chbParentFolder.SetTabOrder(2);
  btnAddFold.SetTabOrder(3);
  btnCancelFold.SetTabOrder(4);
  chbParentFolder.SetChecked(true);
  chbParentFolder.FitCaption();
  btnCancelFold.Hide();
  for (TEdit* box : {&edText, &edURL}) {
    box->SetReadOnly(true);
    box->SetColor(clBtnFace);
  }
  btnCancel.SetCancel(true);

  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnActivate = [this] { StayOnTop(); };
  OnDeactivate = [this] { StayOnTop(); };
  edText.OnChange = [this] { state_.Title = edText.Text(); };
  edURL.OnChange = [this] { state_.Address = edURL.Text(); };
  edText.OnClick = [this] { edTextClick(); };
  edURL.OnClick = [this] { edURLClick(); };
  btnAddFold.OnClick = [this] { btnAddFoldClick(); };
  btnCancelFold.OnClick = [this] { btnCancelFoldClick(); };
  chbParentFolder.OnClick = [this] { chbParentFolderClick(); };
  btnSave.OnClick = [this] { btnSaveClick(); };
  btnCancel.OnClick = [this] { btnCancelClick(); };
}

void TfrmCapt::FormCreate() {
  // The thumbnail box has the work area's proportions.
  const TRect wa = workArea();
  imgSmall.SetWidth(
      roundHalfEven(static_cast<double>(wa.Width()) / wa.Height() * kThumbnailHeight));
  // The folder cursor: exactly the rows whose URL is empty.
  auto& tb1 = store_.tb1;
  tvFolder.SetDataSource(&store_.dstb1);
  app::showFoldersOnly(tb1, true);
  tb1.SetActive(true);
  BringToFront();
}

void TfrmCapt::FormShow() {
  // A folder another program sharing the table added (or deleted) is in
  // the folder tree at the next capture.
  app::Tdm1& dm = store_;
  if (dm.TableChangedElsewhere(dm.tb1)) dm.tb1.Refresh();
  StayOnTop();
}

void TfrmCapt::StayOnTop() { SetTopMost(); }

void TfrmCapt::edTextClick() {
  edText.SetColor(clWindow);
  edText.SetReadOnly(false);
}

void TfrmCapt::edURLClick() {
  edURL.SetColor(clWindow);
  edURL.SetReadOnly(false);
}

void TfrmCapt::SetAddress(const std::string& url) {
  edURL.SetText(url);
  state_.Address = url;
}

void TfrmCapt::SetTitle(const std::string& title) {
  edText.SetText(title);
  state_.Title = title;
}

void TfrmCapt::btnAddFoldClick() {
  if (FolderAddMode()) {
    addFolder();
    return;
  }
  if (chbParentFolder.Checked()) tvFolder.SetEnabled(false);
  tvFolder.SetHeight(kTreeHeightAdding);
  btnAddFold.SetCaption(kAdd);
  btnAddFold.SetWidth(74);
  btnCancelFold.Show();
  state_.FolderAddMode = true;
}

void TfrmCapt::addFolder() {
  app::Tdm1& dm = store_;
  dm.CheckWritable();
  const double parent = selectedFolder();
  app::insertFolder(dm.tb1, dm.NextId(), edFolder.Text(),
                    chbParentFolder.Checked() ? std::nullopt : std::optional<double>(parent));
  // The panel stays open over the insert: its tree adds the one folder.
  showNewRow();
  leaveFolderAddMode();
}

void TfrmCapt::btnCancelFoldClick() { leaveFolderAddMode(); }

void TfrmCapt::leaveFolderAddMode() {
  btnAddFold.SetWidth(tvFolder.Width());
  btnCancelFold.Hide();
  tvFolder.SetHeight(kTreeHeight);
  btnAddFold.SetCaption(kAddFolder);
  state_.FolderAddMode = false;
  chbParentFolder.SetChecked(true);
  tvFolder.SetEnabled(true);
  edFolder.SetText("");
}

void TfrmCapt::chbParentFolderClick() { tvFolder.SetEnabled(!chbParentFolder.Checked()); }

double TfrmCapt::selectedFolder() const {
  return store_.tb1.IsEmpty() ? 0.0 : store_.tb1NG->AsFloat();
}

void TfrmCapt::btnSaveClick() {
  // A row without an address would be a folder: said, nothing written, the
  // dialog stays open for the address to be typed.
  if (const char* refusal = state_.SaveRefusal()) throw Exception(refusal);
  app::Tdm1& dm = store_;
  dm.CheckWritable();
  app::checkAddressFits(state_.Address);
  const std::string images = dm.ImagesFolder();
  // A shot that cannot be decoded, or a snapshot that cannot be written,
  // ends the save here: no row, the dialog stays open.
  const std::string img = makeSnapshot(pageShot_, images, os::localTime());
  try {
    app::insertBookmark(dm.tb1, dm.NextId(), state_.Title, selectedFolder(), state_.Address, img);
  } catch (...) {
    app::deleteSnapshotFile(images, img);
    throw;
  }
  pageShot_.clear();
  Close();
  showNewRow();
}

void TfrmCapt::btnCancelClick() {
  pageShot_.clear();
  Close();
}

void TfrmCapt::showNewRow() {
  app::Tdm1& dm = store_;
  // The panel's cursor reads the one row the folder cursor appended; its
  // tree adds that row's node instead of reading every row again.
  if (dm.tb.Active()) dm.tb.RefreshRow(dm.tb1.PostedBookmark());
  if (panel_) panel_->RepaintPanel();
}

}  // namespace tav::ui
