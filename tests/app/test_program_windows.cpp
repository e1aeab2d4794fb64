// The program's windows on a real table in a scratch program folder, driven
// as the program does (creation handlers, show, injected presses): the
// panel's show and park rules and width cap, the preview's size, the About
// box, and a table that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/forms/graphics.h"
#include "platform/forms/jpeg_image.h"
#include "platform/forms/system_services.h"
#include "store/bookmark_store.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/platform/forms/forms_test_support.h"
#include "tests/support/temp_dir.h"
#include "ui/about_box.h"
#include "ui/panel.h"
#include "ui/preview_window.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;
using namespace tav::forms;
using forms::testing::app;
using forms::testing::clickAt;
using forms::testing::pumpFor;
using forms::testing::pumpUntil;

// dm1, the panel and the preview, created in the program's order.
class ProgramWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("Data"));
    fs::create_directories(dir.file("images"));
    if (withTable) createTable(dir.file("Data/Data.dbf"), bookmarkFields())->CloseTable();
    app().OnException = [this](const std::exception& e) { errors += e.what(); };
    dm1 = std::make_unique<app::Tdm1>(dir.path().string() + "\\");
    dm1->DataModuleCreate();
    book = std::make_unique<ui::TfrmBook>(*dm1);
    book->DoCreate();
    image = std::make_unique<ui::TfrmImage>(*dm1);
    image->DoCreate();
    book->SetPreview(image.get());
    image->SetPanel(book.get());
  }
  void TearDown() override {
    image->DoDestroy();
    book->DoDestroy();
    image.reset();
    book.reset();
    dm1->tb.Close();
    dm1.reset();
    app().OnException = [](const std::exception&) {};
  }

  bool withTable = true;
  TempDir dir;
  std::string errors;
  std::unique_ptr<app::Tdm1> dm1;
  std::unique_ptr<ui::TfrmBook> book;
  std::unique_ptr<ui::TfrmImage> image;
};

TEST_F(ProgramWindows, PanelStartsAtTheWorkAreaLeftWithItsCursorOpen) {
  const TRect wa = workArea();
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(dm1->tb.Active());
  EXPECT_TRUE(book->WatcherInstalled());
  EXPECT_EQ(book->Left(), wa.Left);
  EXPECT_EQ(book->Width(), 123);
  EXPECT_FALSE(book->Visible());
  char cls[32] = {};
  GetClassNameA(book->Handle(), cls, sizeof cls);
  EXPECT_STREQ(cls, "TfrmBook");
  const LONG style = GetWindowLongA(book->Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_FALSE(style & WS_DLGFRAME);
  EXPECT_TRUE(GetWindowLongA(book->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
}

// Presses as the watcher sees them: the panel comes in at the left edge over
// the whole work-area height and is parked at -Width by a press right of it.
TEST_F(ProgramWindows, PressesShowAndParkThePanel) {
  const TRect wa = workArea();
  const int y = wa.Top + wa.Height() / 2;
  auto shown = [&] { return book->Visible() && book->Left() == 0; };
  auto parked = [&] { return !book->Visible() && book->Left() == -123; };

  clickAt(100, y);  // right after start: anywhere within the panel's width
  ASSERT_TRUE(pumpUntil(shown));
  EXPECT_EQ(book->Top(), wa.Top);
  EXPECT_EQ(book->Height(), wa.Height());
  clickAt(123, y);  // on the edge: stays
  pumpFor(200);
  EXPECT_TRUE(shown());
  // A right press on the panel leaves it in place (the tree's menu, which
  // would open there, is not what this test is about).
  book->tvBook.SetPopupMenu(nullptr);
  clickAt(50, y, /*right=*/true);
  pumpFor(200);
  EXPECT_TRUE(shown());
  image->Show();
  clickAt(124, y);  // one column right of it: parked, preview closed
  ASSERT_TRUE(pumpUntil(parked));
  EXPECT_FALSE(image->Visible());
  clickAt(1, y);  // parked: only X = 0 brings it in
  clickAt(0, y, /*right=*/true);
  pumpFor(200);
  EXPECT_TRUE(parked());
  clickAt(0, y);
  ASSERT_TRUE(pumpUntil(shown));
  clickAt(200, y, /*right=*/true);
  ASSERT_TRUE(pumpUntil(parked));
}

// Every show re-takes the work area's top and height; many shows and parks
// leave one working watcher.
TEST_F(ProgramWindows, ShowsRetakeTheWorkAreaAndKeepOneWatcher) {
  const TRect wa = workArea();
  for (int i = 0; i < 20; ++i) {
    book->ShowPanel();
    book->SetBounds(0, wa.Top + 40, book->Width(), 100);
    book->ParkPanel();
  }
  EXPECT_TRUE(book->WatcherInstalled());
  clickAt(0, wa.Top + 10);
  ASSERT_TRUE(pumpUntil([&] { return book->Visible(); }));
  EXPECT_EQ(book->Left(), 0);
  EXPECT_EQ(book->Top(), wa.Top);
  EXPECT_EQ(book->Height(), wa.Height());
  book->ClosePanel();
  EXPECT_EQ(book->Left(), 0);  // closed in place
}

// Wider than a third of the work area: capped, and a visible preview opens
// again just right of the panel.
TEST_F(ProgramWindows, PanelWidthIsCappedAndThePreviewFollows) {
  const TRect wa = workArea();
  const int third = static_cast<int>(std::nearbyint(wa.Width() / 3.0));
  book->ShowPanel();
  image->Show();
  book->SetWidth(third + 60);
  EXPECT_EQ(book->Width(), third);
  EXPECT_TRUE(book->Visible());
  EXPECT_TRUE(image->Visible());
  EXPECT_EQ(image->Left(), third);
  book->SetWidth(150);
  EXPECT_EQ(book->Width(), 150);
  EXPECT_EQ(image->Left(), 150);
}

// Half the work area before the first picture; then the picture's size, the
// 2-pixel frame inside it.
TEST_F(ProgramWindows, PreviewSizeFollowsThePicture) {
  const TRect wa = workArea();
  EXPECT_EQ(image->Width(), wa.Width() / 2);
  EXPECT_EQ(image->Height(), wa.Height() / 2);
  char cls[32] = {};
  GetClassNameA(image->Handle(), cls, sizeof cls);
  EXPECT_STREQ(cls, "TfrmImage");

  TBitmap shot(492, 300);
  shot.Canvas().FillRect(TRect{0, 0, 492, 300}, RGB(20, 120, 200));
  TJPEGImage jpeg;
  jpeg.CompressionQuality = 80;
  jpeg.Assign(shot);
  const std::string path = *dm1->SnapshotPath("shot.jpg");
  jpeg.SaveToFile(path);
  image->LoadPicture(path);
  image->Show();
  EXPECT_EQ(image->Width(), 492);
  EXPECT_EQ(image->Height(), 300);
  EXPECT_EQ(image->ClientWidth(), 488);
  EXPECT_EQ(image->ClientHeight(), 296);
  EXPECT_THROW(image->LoadPicture(*dm1->SnapshotPath("missing.jpg")), Exception);
}

TEST_F(ProgramWindows, GlavnyIsHeldWhileThePreviewLives) {
  EXPECT_TRUE(TNamedMutex::Open("glavny").Valid());
  image->DoDestroy();
  EXPECT_FALSE(TNamedMutex::Open("glavny").Valid());
}

// A missing table is reported; the panel keeps its designed left and its
// watcher, and every show tries again.
class ProgramWithoutTable : public ProgramWindows {
 protected:
  void SetUp() override {
    withTable = false;
    ProgramWindows::SetUp();
  }
};

TEST_F(ProgramWithoutTable, OpenErrorIsReportedAndThePanelStillWorks) {
  EXPECT_NE(errors, "");
  EXPECT_FALSE(dm1->tb.Active());
  EXPECT_EQ(book->Left(), 868);
  EXPECT_TRUE(book->WatcherInstalled());
  errors.clear();
  book->ShowPanel();
  EXPECT_NE(errors, "");
  EXPECT_TRUE(book->Visible());
  EXPECT_EQ(book->Top(), workArea().Top);
}

TEST(AboutBox, CloseIsCentredAndTheTitleSpansTheBox) {
  app::TfrmAbout about;
  about.DoCreate();
  EXPECT_EQ(about.ClientWidth(), 366);
  EXPECT_EQ(about.ClientHeight(), 268);
  EXPECT_EQ(about.lbP_Name.Width(), about.Width());
  about.Show();
  EXPECT_EQ(about.btnExit.Left(), 145);
  EXPECT_EQ(about.gbBut.Height(), 51);
  EXPECT_TRUE(about.btnExit.Cancel());
  // Every caption whole at the platform's dialog font, inside the box.
  EXPECT_EQ(std::vector<std::string>{}, forms::testing::clippedCaptions(about.Handle()));
  about.Hide();
}

}  // namespace
}  // namespace tav::test
