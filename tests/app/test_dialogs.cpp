// The add dialog and the capture hook in the program's windows, on a real
// table in a scratch program folder: the thumbnail box, folder-add mode, the
// save with its snapshot and row, the failures that insert nothing, and
// message 3024 against the stand-in browser.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/capture.h"
#include "app/tray_window.h"
#include "platform/forms/jpeg_image.h"
#include "platform/forms/system_services.h"
#include "store/bookmark_store.h"
#include "tests/app/jpeg_inspect.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/platform/forms/forms_test_support.h"
#include "tests/support/temp_dir.h"
#include "ui/add_dialog.h"
#include "ui/panel.h"
#include "ui/preview_window.h"
#include "ui/properties_dialog.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;
using namespace tav::forms;
using forms::testing::app;
using forms::testing::ChildProcess;
using forms::testing::pumpUntil;

// glfrm, dm1, the add dialog, the panel and the preview in the program's order.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("Data"));
    fs::create_directories(dir.file("images"));
    createTable(dir.file("Data/Data.dbf"), bookmarkFields())->CloseTable();
    app().OnException = [this](const std::exception& e) { errors += e.what(); };
    const std::string folder = dir.path().string() + "\\";
    gl = std::make_unique<app::Tglfrm>(folder);
    gl->DoCreate();
    dm1 = std::make_unique<app::Tdm1>(folder);
    dm1->DataModuleCreate();
    gl->SetStore(dm1.get());
    capt = std::make_unique<ui::TfrmCapt>(*dm1);
    capt->DoCreate();
    gl->SetAddDialog(capt.get());
    book = std::make_unique<ui::TfrmBook>(*dm1);
    book->DoCreate();
    gl->SetPanel(book.get());
    capt->SetPanel(book.get());
    image = std::make_unique<ui::TfrmImage>(*dm1);
    image->DoCreate();
    book->SetPreview(image.get());
    image->SetPanel(book.get());
    prop = std::make_unique<ui::TfrmProp>(*dm1);
    prop->DoCreate();
    book->SetProperties(prop.get());
    prop->SetPanel(book.get());
  }
  void TearDown() override {
    book->SetProperties(nullptr);
    prop->DoDestroy();
    prop.reset();
    image->DoDestroy();
    book->DoDestroy();
    capt->DoDestroy();
    gl->DoDestroy();
    image.reset();
    book.reset();
    capt.reset();
    dm1->tb.Close();
    dm1->tb1.Close();
    dm1.reset();
    gl.reset();
    app().OnException = [](const std::exception&) {};
  }

  // Rows added behind the cursors' backs, then both refreshed.
  void addRow(int ng, const std::string& name, int np, const std::string& url) {
    app::TBookmarkTable t;
    t.SetTableName(dm1->TablePath());
    t.Open();
    t.Insert();
    t.NG->SetAsFloat(ng);
    t.NAME->SetAsString(name);
    if (np) t.NP->SetAsFloat(np);
    t.URL->SetAsString(url);
    t.Post();
    t.Close();
    dm1->tb.Refresh();
    dm1->tb1.Refresh();
  }

  // NAME|NP|URL|IMG of the row with this NG ("-" for a blank NP).
  std::string row(int ng) {
    app::TBookmarkTable r;
    r.SetTableName(dm1->TablePath());
    r.Open();
    if (!r.Locate("NG", TVariant(double(ng)), 0)) return "none";
    return r.NAME->AsString() + "|" + (r.NP->IsNull() ? "-" : r.NP->AsString()) + "|" +
           r.URL->AsString() + "|" + r.IMG->AsString();
  }

  void writeShot(int w, int h) {
    TBitmap b(w, h);
    b.Canvas().FillRect(TRect{0, 0, w, h / 3}, RGB(0, 70, 160));
    TJPEGImage jpeg;
    jpeg.Assign(b);
    capt->SetPageShot(jpeg.Data());
  }
  // No file of the page shot is ever left in images.
  bool imagesHoldOnlySnapshots() const {
    for (auto& e : fs::directory_iterator(dir.file("images")))
      if (e.path().extension() != ".jpg") return false;
    return true;
  }

  TempDir dir;
  std::string errors;
  std::unique_ptr<app::Tglfrm> gl;
  std::unique_ptr<app::Tdm1> dm1;
  std::unique_ptr<ui::TfrmCapt> capt;
  std::unique_ptr<ui::TfrmBook> book;
  std::unique_ptr<ui::TfrmImage> image;
  std::unique_ptr<ui::TfrmProp> prop;
};

// The panel over a small tree: folder NEWS (1) with the bookmark "Page" (2,
// snapshot 2.jpg of 492 x 300) and the top-level empty folder TOOLS (3).
class Panel : public Dialogs {
 protected:
  void SetUp() override {
    Dialogs::SetUp();
    addRow(1, "NEWS", 0, "");
    addRow(2, "Page", 1, "http://example.org/p");
    addRow(3, "TOOLS", 0, "");
    {
      app::TBookmarkTable t;
      t.SetTableName(dm1->TablePath());
      t.Open();
      ASSERT_TRUE(t.Locate("NG", TVariant(2.0), 0));
      t.Edit();
      t.IMG->SetAsString("2.jpg");
      t.Post();
    }
    dm1->tb.Refresh();
    TBitmap b(492, 300);
    b.Canvas().FillRect(TRect{0, 0, 492, 300}, RGB(20, 120, 200));
    TJPEGImage jpeg;
    jpeg.Assign(b);
    jpeg.SaveToFile(*dm1->SnapshotPath("2.jpg"));
    book->ShowPanel();
    pumpUntil([&] { return book->Visible(); });
    for (TTreeNode* n : book->tvBook.AllNodes()) n->Expand(false);
  }
  TTreeNode* node(const std::string& text) {
    for (TTreeNode* n : book->tvBook.AllNodes())
      if (n->Text() == text) return n;
    return nullptr;
  }
  // Selects the node and puts the mouse cursor on its label.
  TPoint pointAt(TTreeNode* n) {
    book->tvBook.SetSelected(n);
    const TRect r = n->DisplayRect(true);
    const TPoint p =
        book->tvBook.ClientToScreen(TPoint{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
    SetCursorPos(p.X, p.Y);
    return p;
  }
};

TEST_F(Panel, MenuCaptionsFollowTheCurrentRow) {
  book->tvBook.SetSelected(node("Page"));
  book->pmTreePopup();
  EXPECT_EQ("Delete bookmark", book->mnuDelete.Caption);
  EXPECT_EQ("Bookmark properties", book->mnuProp.Caption);
  book->tvBook.SetSelected(node("TOOLS"));
  book->pmTreePopup();
  EXPECT_EQ("Delete folder", book->mnuDelete.Caption);
  EXPECT_EQ("Folder properties", book->mnuProp.Caption);
  EXPECT_EQ("Hide BookMarks", book->Hide1.Caption);
  EXPECT_EQ("-", book->N1.Caption);
}

TEST_F(Panel, AClickShowsTheSnapshotLevelWithTheItemOrClampedToThePanelBottom) {
  TPoint p = pointAt(node("Page"));
  book->tvBookClick();
  EXPECT_EQ("", errors);
  ASSERT_TRUE(image->Visible());
  EXPECT_EQ(p.Y, image->Top());
  EXPECT_EQ(492, image->Width());
  EXPECT_EQ(book->Width(), image->Left());
  // A folder: the preview goes and none comes.
  pointAt(node("TOOLS"));
  book->tvBookClick();
  EXPECT_FALSE(image->Visible());
  // The preview's previous height reaches past the panel's bottom: clamped.
  image->SetHeight(book->Height() - 5);
  p = pointAt(node("Page"));
  book->tvBookClick();
  EXPECT_EQ(book->Top() + book->Height() - (book->Height() - 5), image->Top());
  EXPECT_TRUE(image->Visible());
  // Below the last item: nowhere, the preview goes.
  const TPoint below = book->tvBook.ClientToScreen(TPoint{20, book->tvBook.ClientHeight() - 5});
  SetCursorPos(below.X, below.Y);
  book->tvBookClick();
  EXPECT_FALSE(image->Visible());
  book->Hide1Click();
  EXPECT_FALSE(book->Visible());
  EXPECT_EQ(0, book->Left());
}

TEST_F(Panel, PropertiesShowTheRowAndSaveOnlyAChange) {
  book->tvBook.SetSelected(node("Page"));
  book->mnuPropClick();
  EXPECT_TRUE(prop->Visible());
  EXPECT_EQ("Bookmark properties", prop->Caption());
  EXPECT_EQ("Page", prop->edName.Text());
  EXPECT_EQ("NEWS", prop->edFold.Text());
  EXPECT_EQ("http://example.org/p", prop->edURL.Text());
  EXPECT_TRUE(prop->edURL.Enabled());
  EXPECT_EQ("Close", prop->btnClose.Caption());
  prop->edName.SetText("Mixed Case");
  EXPECT_EQ("Save", prop->btnClose.Caption());
  prop->btnCloseClick();
  EXPECT_FALSE(prop->Visible());
  EXPECT_EQ("Mixed Case|1|http://example.org/p|2.jpg", row(2));
  // A top-level folder: no containing folder, the address box empty and
  // disabled; its new name is stored upper-cased and it stays a folder.
  book->tvBook.SetSelected(node("TOOLS"));
  book->mnuPropClick();
  EXPECT_EQ("Folder properties", prop->Caption());
  EXPECT_EQ("Close", prop->btnClose.Caption());
  EXPECT_EQ("", prop->edFold.Text());
  EXPECT_EQ("", prop->edURL.Text());
  EXPECT_FALSE(prop->edURL.Enabled());
  prop->edName.SetText("Tools Two");
  prop->btnCloseClick();
  EXPECT_EQ("TOOLS TWO|-||", row(3));
  // Opened and closed without a change: nothing written.
  book->tvBook.SetSelected(node("Mixed Case"));
  book->mnuPropClick();
  prop->btnCloseClick();
  EXPECT_EQ("Mixed Case|1|http://example.org/p|2.jpg", row(2));
  EXPECT_EQ("", errors);
}

// The dialog is not modal: the user may click another node in the panel
// before pressing Save. The texts in the boxes belong to the row they were
// filled from; that row is written, the other one is left alone, and the
// panel keeps the user's selection.
TEST_F(Panel, PropertiesSaveTheRowTheyShowAfterTheSelectionMoved) {
  book->tvBook.SetSelected(node("Page"));
  book->mnuPropClick();
  prop->edName.SetText("Typed For Page");
  book->tvBook.SetSelected(node("TOOLS"));
  prop->btnCloseClick();
  EXPECT_EQ("", errors);
  EXPECT_FALSE(prop->Visible());
  EXPECT_EQ("Typed For Page|1|http://example.org/p|2.jpg", row(2));
  EXPECT_EQ("TOOLS|-||", row(3));
  ASSERT_NE(nullptr, book->tvBook.Selected());
  EXPECT_EQ("TOOLS", book->tvBook.Selected()->Text());
  EXPECT_EQ(3.0, dm1->tbNG->AsFloat());
  // Asked for the properties of another row while it is open: it shows
  // that row, unchanged.
  book->tvBook.SetSelected(node("Typed For Page"));
  book->mnuPropClick();
  prop->edName.SetText("Typed again");
  book->tvBook.SetSelected(node("TOOLS"));
  book->mnuPropClick();
  EXPECT_EQ("Folder properties", prop->Caption());
  EXPECT_EQ("TOOLS", prop->edName.Text());
  EXPECT_EQ("Close", prop->btnClose.Caption());
  prop->btnCloseClick();
  EXPECT_EQ("Typed For Page|1|http://example.org/p|2.jpg", row(2));
  EXPECT_EQ("TOOLS|-||", row(3));
}

TEST_F(Panel, APropertiesSaveOnALockedRowIsReportedAndTheDialogStaysWithSave) {
  book->tvBook.SetSelected(node("Page"));
  book->mnuPropClick();
  app::TBookmarkTable other;
  other.SetTableName(dm1->TablePath());
  other.Open();
  ASSERT_TRUE(other.Locate("NG", TVariant(2.0), 0));
  other.Edit();
  prop->edName.SetText("New");
  EXPECT_THROW(prop->btnCloseClick(), Exception);
  EXPECT_TRUE(prop->Visible());
  EXPECT_EQ("Save", prop->btnClose.Caption());
  other.Cancel();
  prop->btnCloseClick();
  EXPECT_EQ("New|1|http://example.org/p|2.jpg", row(2));
}

TEST_F(Panel, PropertiesWithNothingSelectedOpenNothing) {
  book->tvBook.SetSelected(nullptr);
  book->mnuPropClick();
  EXPECT_FALSE(prop->Visible());
}

TEST_F(Dialogs, CreationSizesTheThumbnailAndFiltersTheFolderCursor) {
  EXPECT_EQ("", errors);
  const TRect wa = workArea();
  EXPECT_EQ(static_cast<int>(std::nearbyint(139.0 * wa.Width() / wa.Height())),
            capt->imgSmall.Width());
  EXPECT_EQ(139, capt->imgSmall.Height());
  EXPECT_TRUE(dm1->tb1.Active());
  EXPECT_TRUE(dm1->tb1.Filtered());
  EXPECT_EQ("URL=''", dm1->tb1.Filter());
  char cls[32] = {};
  GetClassNameA(capt->Handle(), cls, sizeof cls);
  EXPECT_STREQ("TfrmCapt", cls);
  EXPECT_EQ("Add BookMark", capt->Caption());
  EXPECT_EQ(563, capt->ClientWidth());
  EXPECT_EQ(255, capt->ClientHeight());
  EXPECT_TRUE(capt->edText.ReadOnly());
  capt->edTextClick();
  EXPECT_FALSE(capt->edText.ReadOnly());
  EXPECT_EQ(clWindow, capt->edText.Color());
  EXPECT_TRUE(capt->edURL.ReadOnly());
  capt->ShowForm();
  EXPECT_TRUE(GetWindowLongA(capt->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  capt->SetPageShot({0xFF, 0xD8});
  capt->btnCancelClick();
  EXPECT_FALSE(capt->Visible());
  EXPECT_TRUE(capt->PageShot().empty()) << "cancel drops the shot";
}

// Every caption whole at the platform's dialog font, in both modes of the
// add dialog and in the properties dialog.
TEST_F(Dialogs, CaptionsShowWhole) {
  using forms::testing::clippedCaptions;
  const std::vector<std::string> none;
  EXPECT_EQ(none, clippedCaptions(capt->Handle()));
  capt->btnAddFoldClick();
  EXPECT_EQ(none, clippedCaptions(capt->Handle()));
  capt->btnCancelFoldClick();
  EXPECT_EQ(none, clippedCaptions(prop->Handle()));
}

TEST_F(Dialogs, FolderAddModeFollowsItsTable) {
  auto expectNormal = [&] {
    EXPECT_FALSE(capt->FolderAddMode());
    EXPECT_EQ("Add folder", capt->btnAddFold.Caption());
    EXPECT_EQ(169, capt->btnAddFold.Width());
    EXPECT_FALSE(capt->btnCancelFold.Visible());
    EXPECT_EQ(195, capt->tvFolder.Height());
    EXPECT_TRUE(capt->tvFolder.Enabled());
    EXPECT_TRUE(capt->chbParentFolder.Checked());
    EXPECT_EQ("", capt->edFolder.Text());
  };
  expectNormal();
  capt->btnAddFoldClick();
  EXPECT_TRUE(capt->FolderAddMode());
  EXPECT_EQ("Add", capt->btnAddFold.Caption());
  EXPECT_EQ(74, capt->btnAddFold.Width());
  EXPECT_TRUE(capt->btnCancelFold.Visible());
  EXPECT_EQ(153, capt->tvFolder.Height());
  EXPECT_FALSE(capt->tvFolder.Enabled());
  capt->chbParentFolder.SetChecked(false);
  EXPECT_TRUE(capt->tvFolder.Enabled());
  capt->chbParentFolder.SetChecked(true);
  EXPECT_FALSE(capt->tvFolder.Enabled());
  capt->edFolder.SetText("typed");
  capt->btnCancelFoldClick();
  expectNormal();
  EXPECT_EQ(0, dm1->tb.RecordCount());
}

TEST_F(Dialogs, AddedFoldersAreUpperCasedWithAParentOnlyWhenUnchecked) {
  addRow(7, "NEWS", 0, "");
  capt->btnAddFoldClick();
  capt->edFolder.SetText("tools \xE9t\xE9");
  capt->btnAddFoldClick();
  EXPECT_EQ("", errors);
  EXPECT_EQ("TOOLS \xE9T\xE9|-||", row(8));  // the next id passes the highest in use
  EXPECT_FALSE(capt->FolderAddMode());
  EXPECT_TRUE(dm1->tb.Active());
  // Unchecked, with folder 7 current in the folder cursor: NP 7.
  ASSERT_TRUE(dm1->tb1.Locate("NG", TVariant(7.0), 0));
  capt->btnAddFoldClick();
  capt->chbParentFolder.SetChecked(false);
  capt->edFolder.SetText("Inner");
  capt->btnAddFoldClick();
  EXPECT_EQ("INNER|7||", row(9));
  EXPECT_EQ(3, dm1->tb.RecordCount());
  // The folder tree was rebuilt: INNER under NEWS, TOOLS at the top.
  std::vector<std::string> shown;
  for (TTreeNode* n : capt->tvFolder.AllNodes())
    shown.push_back(std::string(n->Level(), '>') + n->Text());
  EXPECT_EQ((std::vector<std::string>{"NEWS", ">INNER", "TOOLS \xE9T\xE9"}), shown);
}

TEST_F(Dialogs, SaveStoresTheSnapshotAndTheRowAndDeletesTheShot) {
  addRow(1, "NEWS", 0, "");
  ASSERT_TRUE(dm1->tb1.Locate("NG", TVariant(1.0), 0));
  writeShot(984, 600);
  capt->ShowForm();
  capt->edText.SetText(std::string(55, 'T'));
  capt->edURL.SetText("http://example.org/a?b=1");
  capt->btnSaveClick();
  EXPECT_EQ("", errors);
  const std::string stored = row(2);
  const std::string img = stored.substr(stored.rfind('|') + 1);
  EXPECT_EQ(std::string(50, 'T') + "|1|http://example.org/a?b=1|" + img, stored);
  const tav::testing::JpegInfo info = tav::testing::inspectJpeg(*dm1->SnapshotPath(img));
  EXPECT_EQ(492, info.Width);
  EXPECT_EQ(300, info.Height);
  EXPECT_EQ(80, info.Quality);
  EXPECT_TRUE(capt->PageShot().empty()) << "the save drops the shot";
  EXPECT_TRUE(imagesHoldOnlySnapshots());
  EXPECT_FALSE(capt->Visible());
  // The panel cursor sees the new row at once; the folder tree shows folders only.
  EXPECT_TRUE(dm1->tb.Locate("NG", TVariant(2.0), 0));
  ASSERT_EQ(1, capt->tvFolder.Count());
  EXPECT_EQ("NEWS", capt->tvFolder.GetFirstNode()->Text());
}

TEST_F(Dialogs, SaveWithoutFoldersFilesTheBookmarkUnderZero) {
  writeShot(983, 601);
  capt->edText.SetText("Page");
  capt->edURL.SetText("http://x/");
  capt->btnSaveClick();
  EXPECT_EQ("", errors);
  const std::string stored = row(1);
  EXPECT_EQ("Page|0|http://x/|", stored.substr(0, stored.rfind('|') + 1));
  const tav::testing::JpegInfo info =
      tav::testing::inspectJpeg(*dm1->SnapshotPath(stored.substr(stored.rfind('|') + 1)));
  EXPECT_EQ(492, info.Width);
  EXPECT_EQ(301, info.Height);
}

// No shot, a damaged shot, no images folder, no address: the error is
// reported, the dialog stays open, no row and no snapshot appear.
TEST_F(Dialogs, AFailedSaveInsertsNothingAndKeepsTheDialogOpen) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"no shot", [] {}},
      {"damaged shot",
       [&] {
         capt->SetPageShot({0xFF, 0xD8, 0xFF, 0, 1, 2, 3});
       }},
      {"no images folder", [&] { fs::remove_all(dir.file("images")); }},
      // The row would be a folder named after the page.
      {"no address",
       [&] {
         writeShot(984, 600);
         capt->edURL.SetText("");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    fs::create_directories(dir.file("images"));
    capt->SetPageShot({});
    capt->SetTitle("Page");
    capt->SetAddress("http://example.org/");
    c.prepare();
    capt->ShowForm();
    try {
      capt->btnSaveClick();
    } catch (const std::exception& e) {
      errors += e.what();  // what the default handling shows
    }
    EXPECT_NE("", errors);
    EXPECT_TRUE(capt->Visible());
    EXPECT_EQ(0, dm1->tb.RecordCount());
    if (fs::exists(dir.file("images"))) {
      EXPECT_TRUE(fs::is_empty(dir.file("images")));
    }
  }
}

// Message 3024 reaches glfrm's hook and fills the dialog from the browser;
// every other message goes on to the application window untouched.
TEST_F(Dialogs, TheCaptureMessageFillsAndShowsTheDialog) {
  std::vector<UINT> seenAfter;
  const int id = app().HookMainWindow([&](TMessage& m) {
    if (m.Msg == app::kCaptureMessage || m.Msg == app::kCaptureMessage + 1)
      seenAfter.push_back(m.Msg);
    return false;
  });
  ChildProcess browser(std::string("\"") + TAV_TOOLS_DIR +
                       "/standin_browser.exe\" --url http://example.org/p --title \"A page\" "
                       "--width 1004 --height 600 --left 0 --top 0");
  HWND frame = nullptr;
  ASSERT_TRUE(pumpUntil(
      [&] { return (frame = FindWindowA("IEFrame", nullptr)) && IsWindowVisible(frame); }, 15000));
  PostMessageA(app().Handle(), app::kCaptureMessage, 0, 0);
  PostMessageA(app().Handle(), app::kCaptureMessage + 1, 7, 8);
  ASSERT_TRUE(pumpUntil([&] { return capt->Visible() && !capt->PageShot().empty(); }, 10000));
  EXPECT_TRUE(fs::is_empty(dir.file("images"))) << "the shot stays in memory";
  pumpUntil([&] { return !seenAfter.empty(); }, 2000);
  EXPECT_EQ("", errors);
  EXPECT_EQ("http://example.org/p", capt->edURL.Text());
  EXPECT_EQ("A page", capt->edText.Text());
  const int boxW = capt->imgSmall.Width();
  EXPECT_EQ(boxW, capt->imgSmall.Picture().Width());
  EXPECT_EQ(static_cast<int>(std::nearbyint(600.0 * boxW / 984)),
            capt->imgSmall.Picture().Height());
  EXPECT_EQ(std::vector<UINT>{app::kCaptureMessage + 1}, seenAfter);
  app().UnhookMainWindow(id);
  PostMessageA(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, browser.Wait(5000));
}

}  // namespace
}  // namespace tav::test
