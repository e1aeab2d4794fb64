// The stand-in browser and the capture sender, driven as the program will:
// window search by class, the address-bar chain, the caption, the page view's
// surface, and message 3024 reaching the application window's hook.
#include <gtest/gtest.h>

#include <string>

#include "forms_test_support.h"
#include "platform/forms/graphics.h"

namespace tav::forms {
namespace {

using testing::ChildProcess;

std::string windowText(HWND w) {
  int n = static_cast<int>(SendMessageA(w, WM_GETTEXTLENGTH, 0, 0));
  std::string s(static_cast<size_t>(n) + 1, '\0');
  SendMessageA(w, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

TEST(Tools, StandInBrowserOffersTheWindowsTheCaptureReads) {
  ChildProcess browser(
      std::string("\"") + TAV_TOOLS_DIR +
      "/standin_browser.exe\" --url http://example.org/a?b=1 --title \"Some page\" "
      "--width 1004 --height 600 --left 10 --top 10");
  ASSERT_TRUE(browser.Started());
  HWND frame = nullptr;
  ASSERT_TRUE(testing::pumpUntil(
      [&] { return (frame = FindWindowA("IEFrame", nullptr)) && IsWindowVisible(frame); }, 15000));
  EXPECT_EQ("Some page - Microsoft Internet Explorer", windowText(frame));
  HWND edit = frame;
  for (const char* cls : {"WorkerW", "rebarwindow32", "comboboxex32", "ComboBox", "Edit"}) {
    edit = FindWindowExA(edit, nullptr, cls, nullptr);
    ASSERT_NE(nullptr, edit) << cls;
  }
  EXPECT_EQ("http://example.org/a?b=1", windowText(edit));

  HWND view = FindWindowExA(frame, nullptr, "Shell DocObject View", nullptr);
  ASSERT_NE(nullptr, view);
  PostMessageA(frame, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  testing::pumpFor(300);
  RECT r;
  GetWindowRect(view, &r);
  EXPECT_EQ(1004, r.right - r.left);
  EXPECT_EQ(600, r.bottom - r.top);
  TBitmap shot;
  // The other process paints when it gets to it: copy until the page shows.
  // Its title band is in the shot; its red right margin is not.
  EXPECT_TRUE(testing::pumpUntil([&] {
    copyWindowSurface(view, shot, r.right - r.left - 20, r.bottom - r.top);
    return shot.Canvas().Pixel(500, 5) == static_cast<TColor>(RGB(0, 70, 160));
  }));
  EXPECT_EQ(984, shot.Width());
  EXPECT_EQ(600, shot.Height());
  EXPECT_NE(static_cast<TColor>(RGB(200, 0, 0)), shot.Canvas().Pixel(983, 300));
  PostMessageA(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, browser.Wait(5000));
}

TEST(Tools, CaptureSenderPostsTheMessageToTheApplicationWindow) {
  TApplication& a = testing::app();
  int captured = 0;
  int id = a.HookMainWindow([&](TMessage& m) {
    if (m.Msg != 3024) return false;
    ++captured;
    return true;
  });
  ChildProcess sender(std::string("\"") + TAV_TOOLS_DIR + "/capture_sender.exe\" --wait 5");
  ASSERT_TRUE(sender.Started());
  EXPECT_TRUE(testing::pumpUntil([&] { return captured == 1; }, 15000));
  EXPECT_EQ(0, sender.Wait(5000));
  ChildProcess nobody(std::string("\"") + TAV_TOOLS_DIR + "/capture_sender.exe\" --title Nobody");
  EXPECT_EQ(1, nobody.Wait(15000));
  a.UnhookMainWindow(id);
}

}  // namespace
}  // namespace tav::forms
