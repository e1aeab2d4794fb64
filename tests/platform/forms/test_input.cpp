// The desktop-wide mouse watcher and the notification-area icon.
#include <gtest/gtest.h>

#include <vector>

#include "forms_test_support.h"
#include "platform/forms/forms.h"
#include "platform/forms/menus.h"
#include "platform/forms/mouse_watcher.h"
#include "platform/forms/tray_icon.h"

namespace tav::forms {
namespace {

struct Press {
  TMouseButton button;
  TPoint at;
};

TEST(MouseWatcher, SeesLeftAndRightPressesWithTheCursorPositionAndSwallowsNothing) {
  testing::app();
  // A window under the presses, to show that they still reach it.
  TFormOptions o;
  o.BorderStyle = TFormBorderStyle::bsNone;
  o.Left = 0;
  o.Top = 300;
  o.Width = 700;
  o.Height = 100;
  TForm target(o);
  int targetPresses = 0;
  target.OnMouseDown = [&](TMouseButton, int, int) { ++targetPresses; };
  target.ShowForm();
  testing::pumpFor(50);

  std::vector<Press> seen;
  TMouseWatcher w([&](TMouseButton b, TPoint p) { seen.push_back({b, p}); });
  ASSERT_TRUE(w.Install());
  testing::clickAt(0, 350);
  testing::clickAt(500, 350, true);
  ASSERT_TRUE(testing::pumpUntil([&] { return seen.size() >= 2 && targetPresses >= 2; }));
  EXPECT_EQ(2u, seen.size());  // releases are not reported
  EXPECT_EQ(TMouseButton::mbLeft, seen[0].button);
  EXPECT_EQ(0, seen[0].at.X);
  EXPECT_EQ(TMouseButton::mbRight, seen[1].button);
  EXPECT_EQ(500, seen[1].at.X);
  EXPECT_EQ(2, targetPresses);

  w.Remove();
  EXPECT_FALSE(w.Installed());
  testing::clickAt(10, 350);
  testing::pumpUntil([&] { return targetPresses >= 3; });
  EXPECT_EQ(2u, seen.size());
}

TEST(MouseWatcher, ExactlyOneIsInstalledAtATime) {
  testing::app();
  int first = 0, second = 0;
  TMouseWatcher a([&](TMouseButton, TPoint) { ++first; });
  TMouseWatcher b([&](TMouseButton, TPoint) { ++second; });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.Install());  // re-installing replaces
  ASSERT_TRUE(b.Install());
  EXPECT_FALSE(a.Installed());
  EXPECT_TRUE(b.Installed());
  testing::clickAt(600, 600);
  ASSERT_TRUE(testing::pumpUntil([&] { return second == 1; }));
  testing::pumpFor(50);
  EXPECT_EQ(0, first);
  EXPECT_EQ(1, second);
}

TEST(TrayIcon, IsAddedAndRemovedAndReAddedWhenTheTaskbarReturns) {
  testing::app();
  TTrayIcon icon;
  TBitmap pic(32, 32);
  pic.Canvas().FillRect(TRect{0, 0, 32, 32}, RGB(0, 120, 0));
  icon.SetIcon(TIcon::FromBitmap(pic));
  icon.SetHint("Just LEFTCLICK on the LEFT SCREEN SIDE");
  ASSERT_TRUE(icon.SetActive(true));
  EXPECT_TRUE(icon.Active());
  // The shell announces a new taskbar: the icon adds itself again.
  SendMessageA(icon.Handle(), RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon.Active());
  EXPECT_TRUE(icon.SetActive(false));
  EXPECT_FALSE(icon.Active());
}

TEST(TrayIcon, LeftClickAndMouseMoveReachTheHandlers) {
  testing::app();
  TTrayIcon icon;
  int clicks = 0, moves = 0;
  icon.OnClick = [&] { ++clicks; };
  icon.OnMouseMove = [&](int, int) { ++moves; };
  const UINT cb = TTrayIcon::CallbackMessage;
  SendMessageA(icon.Handle(), cb, 1, WM_MOUSEMOVE);
  SendMessageA(icon.Handle(), cb, 1, WM_LBUTTONUP);  // release without press: no click
  SendMessageA(icon.Handle(), cb, 1, WM_LBUTTONDOWN);
  SendMessageA(icon.Handle(), cb, 1, WM_LBUTTONUP);
  EXPECT_EQ(1, clicks);
  EXPECT_EQ(1, moves);
}

}  // namespace
}  // namespace tav::forms
