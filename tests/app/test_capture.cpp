// The capture sequence against a browser's windows: the stand-in browser in
// another process, and windows of this process for the cases a real browser
// does not offer (no address chain, no browser at all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/capture.h"
#include "jpeg_inspect.h"
#include "platform/os/errors.h"
#include "platform/os/os_file.h"
#include "tests/platform/forms/forms_test_support.h"
#include "tests/support/temp_dir.h"

namespace tav::app {
namespace {

using forms::testing::ChildProcess;
using forms::testing::pumpUntil;

TEST(CaptureText, TitleLosesTheBrowserSuffixWhereverItStands) {
  struct Case {
    const char* caption;
    const char* title;
  } cases[] = {
      {"Some page - Microsoft Internet Explorer", "Some page"},
      {"Some page", "Some page"},
      {" - Microsoft Internet Explorer", ""},
      {"A - Microsoft Internet Explorer (offline)", "A (offline)"},
      {"A - Microsoft Internet Explorer - Microsoft Internet Explorer",
       "A - Microsoft Internet Explorer"},
      {"A - Microsoft Internet", "A - Microsoft Internet"},
      {"", ""},
      // Later generations and Wine's browser: their suffix at the end only,
      // and a caption that is only the browser's name has no page title.
      {"Some page - Windows Internet Explorer", "Some page"},
      {"Some page - Internet Explorer", "Some page"},
      {"Some page - Wine Internet Explorer", "Some page"},
      {"A - Internet Explorer guide", "A - Internet Explorer guide"},
      {"Wine Internet Explorer", ""},
      {"Windows Internet Explorer", ""},
      {"Internet Explorer", ""},
      {"Microsoft Internet Explorer", ""},
      {"B - Microsoft Internet Explorer - Internet Explorer", "B - Internet Explorer"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.title, cleanTitle(c.caption)) << c.caption;
}

TEST(CaptureText, ThumbnailScalesByTheLongerSideRoundingHalvesToEven) {
  struct Case {
    int w, h;
    TSize box, thumb;
  } cases[] = {
      {984, 600, {199, 139}, {199, 121}},  // wider: by the box width
      {380, 700, {199, 139}, {75, 139}},   // higher: by the box height
      {600, 600, {199, 139}, {139, 139}},  // square counts as higher
      {1900, 1080, {193, 139}, {193, 110}},
      {10, 4, {5, 139}, {5, 2}},  // 2.0 exactly
      {10, 5, {5, 139}, {5, 2}},  // 2.5 -> 2
      {10, 3, {5, 139}, {5, 2}},  // 1.5 -> 2
      {0, 600, {199, 139}, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.thumb, ui::thumbnailSize(c.w, c.h, c.box)) << c.w << " x " << c.h;
}

// Records what the sequence does, in order.
class RecordingSink : public TCaptureSink {
 public:
  std::vector<std::string> Calls;
  std::string Address, Title, Reported;
  forms::TBitmap Thumbnail;
  std::vector<std::uint8_t> Shot;
  TSize Box{199, 139};

  void ClosePanels() override { Calls.push_back("close"); }
  void SetAddress(const std::string& url) override {
    Calls.push_back("address");
    Address = url;
  }
  void SetTitle(const std::string& title) override {
    Calls.push_back("title");
    Title = title;
  }
  TSize ThumbnailBox() const override { return Box; }
  void SetThumbnail(forms::TBitmap&& t) override {
    Calls.push_back("thumbnail");
    Thumbnail = std::move(t);
  }
  void SetShot(std::vector<std::uint8_t> jpeg) override {
    Calls.push_back(jpeg.empty() ? "drop shot" : "shot");
    Shot = std::move(jpeg);
  }
  void ShowDialog() override { Calls.push_back("show"); }
  void Report(const std::string& text) override {
    Calls.push_back("report");
    Reported = text;
  }
};

std::string browserCommand(const std::string& args) {
  return std::string("\"") + TAV_TOOLS_DIR + "/standin_browser.exe\" " + args;
}

HWND waitForBrowser() {
  HWND frame = nullptr;
  pumpUntil([&] { return (frame = FindWindowA("IEFrame", nullptr)) && IsWindowVisible(frame); },
            15000);
  return frame;
}

void closeBrowser(HWND frame, ChildProcess& p) {
  PostMessageA(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, p.Wait(5000));
}

// The stand-in page paints its title band in this colour and its last 20
// columns red.
const forms::TColor kBand = RGB(0, 70, 160);
const forms::TColor kMargin = RGB(200, 0, 0);

TEST(CaptureSequence, FillsTheDialogFromTheBrowserAndKeepsTheShotInMemory) {
  test::TempDir dir;
  const std::string tmp = dir.file("tmp");
  forms::TBitmap shot;
  struct Case {
    const char* args;
    TSize shot, thumb;
  } cases[] = {
      {"--width 1004 --height 600", {984, 600}, {199, 121}},
      {"--width 400 --height 700", {380, 700}, {75, 139}},
  };
  for (const Case& c : cases) {
    ChildProcess browser(browserCommand(
        std::string("--url http://example.org/a?b=1 --title \"Some page\" --left 0 --top 0 ") +
        c.args));
    ASSERT_TRUE(browser.Started());
    HWND frame = waitForBrowser();
    ASSERT_NE(nullptr, frame);
    HWND view = FindWindowExA(frame, nullptr, "Shell DocObject View", nullptr);
    // The other process paints when it gets to it.
    ASSERT_TRUE(pumpUntil(
        [&] {
          forms::copyWindowSurface(view, shot, 1, 1);
          return shot.Canvas().Pixel(0, 0) == kBand;
        },
        10000));

    RecordingSink sink;
    runCapture(shot, sink);
    EXPECT_EQ((std::vector<std::string>{"close", "address", "title", "drop shot", "thumbnail",
                                        "show", "shot", "thumbnail"}),
              sink.Calls);
    EXPECT_EQ("http://example.org/a?b=1", sink.Address);
    EXPECT_EQ("Some page", sink.Title);
    EXPECT_EQ(c.shot.Width, shot.Width());
    EXPECT_EQ(c.shot.Height, shot.Height());
    EXPECT_EQ(kBand, shot.Canvas().Pixel(shot.Width() / 2, 5));
    EXPECT_NE(kMargin, shot.Canvas().Pixel(shot.Width() - 1, shot.Height() / 2))
        << "the view's last 20 columns are left out";
    EXPECT_EQ(c.thumb.Width, sink.Thumbnail.Width());
    EXPECT_EQ(c.thumb.Height, sink.Thumbnail.Height());
    test::writeAll(tmp, sink.Shot);
    const testing::JpegInfo info = testing::inspectJpeg(tmp);
    ASSERT_TRUE(info.Ok);
    EXPECT_EQ(c.shot.Width, info.Width);
    EXPECT_EQ(c.shot.Height, info.Height);
    EXPECT_EQ(3, info.Components);
    EXPECT_FALSE(info.Progressive);
    EXPECT_EQ(90, info.Quality);
    // The maximise request was posted; the browser carries it out by itself.
    EXPECT_TRUE(pumpUntil([&] { return IsZoomed(frame) != FALSE; }, 5000));
    closeBrowser(frame, browser);
  }
}

// Later generations and Wine's own browser lay out the address box and the
// page view otherwise; the capture finds both and a title (the address where
// the caption holds none).
TEST(CaptureSequence, FindsTheAddressAndTheViewOfEveryGeneration) {
  forms::TBitmap shot;
  struct Case {
    const char* layout;
    const char* title;
  } cases[] = {{"ie7", "Some page"}, {"ie9", "Some page"}, {"wine", "http://example.org/g"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ChildProcess browser(browserCommand(std::string("--url http://example.org/g --title \"Some "
                                                    "page\" --left 0 --top 0 --width 500 "
                                                    "--height 300 --layout ") +
                                        c.layout));
    ASSERT_TRUE(browser.Started());
    HWND frame = waitForBrowser();
    ASSERT_NE(nullptr, frame);
    RecordingSink sink;
    runCapture(shot, sink);
    EXPECT_EQ("http://example.org/g", sink.Address);
    EXPECT_EQ(c.title, sink.Title);
    EXPECT_EQ(480, shot.Width());
    EXPECT_EQ(300, shot.Height());
    closeBrowser(frame, browser);
  }
}

// A browser of this process: a frame with a page view, whose address-bar
// chain ends after "WorkerW", and a stray top-level "Edit" that a search
// from the desktop would find.
class OwnBrowser {
 public:
  OwnBrowser() {
    for (const char* cls : {"IEFrame", "Shell DocObject View", "WorkerW"}) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.hbrBackground = GetSysColorBrush(COLOR_HIGHLIGHT);
      wc.lpszClassName = cls;
      RegisterClassA(&wc);
    }
    frame_ =
        CreateWindowExA(0, "IEFrame", "Own page - Microsoft Internet Explorer",
                        WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExA(0, "WorkerW", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 20, frame_, nullptr,
                    nullptr, nullptr);
    CreateWindowExA(0, "Shell DocObject View", "", WS_CHILD | WS_VISIBLE, 0, 20, 120, 80, frame_,
                    nullptr, nullptr, nullptr);
    stray_ = CreateWindowExA(0, "Edit", "stray top-level text", WS_POPUP, 0, 0, 10, 10, nullptr,
                             nullptr, nullptr, nullptr);
  }
  ~OwnBrowser() {
    DestroyWindow(stray_);
    DestroyWindow(frame_);
  }

 private:
  HWND frame_;
  HWND stray_;
};

TEST(CaptureSequence, AMissingAddressWindowGivesAnEmptyAddress) {
  test::TempDir dir;
  OwnBrowser own;
  forms::TBitmap shot;
  RecordingSink sink;
  sink.Address = "left over";
  runCapture(shot, sink);
  EXPECT_EQ("", sink.Address);
  EXPECT_EQ("Own page", sink.Title);
  EXPECT_EQ(100, shot.Width());
  EXPECT_EQ(80, shot.Height());
  EXPECT_EQ(199, sink.Thumbnail.Width());
  EXPECT_EQ(159, sink.Thumbnail.Height());
  test::writeAll(dir.file("tmp"), sink.Shot);
  EXPECT_TRUE(testing::inspectJpeg(dir.file("tmp")).Ok);
}

TEST(CaptureSequence, WithoutABrowserItReportsAndShowsNoDialog) {
  test::TempDir dir;
  ASSERT_EQ(nullptr, FindWindowA("IEFrame", nullptr));
  forms::TBitmap shot;
  RecordingSink sink;
  runCapture(shot, sink);
  EXPECT_EQ((std::vector<std::string>{"close", "report"}), sink.Calls);
  EXPECT_EQ(kNoBrowserMessage, sink.Reported);
}

}  // namespace
}  // namespace tav::app
