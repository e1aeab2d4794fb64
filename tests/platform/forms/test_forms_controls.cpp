// Forms and controls as real windows: events, styles, placement, the
// application window and its hook, error handling, dialog keys, menus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms_test_support.h"
#include "platform/forms/application.h"
#include "platform/forms/forms.h"
#include "platform/forms/menus.h"
#include "platform/forms/std_controls.h"
#include "platform/forms/system_services.h"
#include "platform/os/errors.h"

namespace tav::forms {
namespace {

using testing::app;
using testing::pumpFor;
using testing::pumpUntil;

// Builds the options for a tool-window form at 50,50 with the given client size; most forms in
// these tests start from it.
TFormOptions toolWindow(const char* caption, int cw = 300, int ch = 200) {
  TFormOptions o;
  o.Caption = caption;
  o.BorderStyle = TFormBorderStyle::bsToolWindow;
  o.ClientWidth = cw;
  o.ClientHeight = ch;
  o.Left = 50;
  o.Top = 50;
  return o;
}

void CALLBACK pressEscapeOnce(HWND, UINT, UINT_PTR id, DWORD) {
  // Thread timers keep firing until killed, so the timer is killed first to inject Escape exactly
  // once, into whatever window has focus when it fires.
  KillTimer(nullptr, id);
  testing::pressKey(VK_ESCAPE);
}

// Runs while `Popup`'s menu loop is blocking. It finds the menu window by class, asks it for its
// menu handle, and clicks the centre of item index 1 with injected mouse input. If the menu cannot
// be found it returns without clicking.
void CALLBACK clickSecondMenuItem(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  HWND menuWnd = FindWindowA("#32768", nullptr);
  auto menu = reinterpret_cast<HMENU>(SendMessageA(menuWnd, 0x01E1 /* MN_GETHMENU */, 0, 0));
  RECT r{};
  if (!menu || !GetMenuItemRect(nullptr, menu, 1, &r)) return;
  testing::clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// What the last message box titled "Tavelin" said; the box is then closed.
std::string gBoxText;

// Appends the caption of each non-empty Static child to `gBoxText`, giving the message box's text.
BOOL CALLBACK collectStaticText(HWND w, LPARAM) {
  char cls[16] = {}, text[256] = {};
  GetClassNameA(w, cls, sizeof cls);
  GetWindowTextA(w, text, sizeof text);
  if (lstrcmpiA(cls, "Static") == 0 && text[0]) gBoxText += text;
  return TRUE;
}

void CALLBACK readAndCloseMessageBox(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = FindWindowA("#32770", "Tavelin");
  if (!box) return;  // not up yet: the timer fires again
  // The timer is killed only once the box exists. Posting `IDOK` then closes the box, which lets
  // the blocked `SendMessage` in the test return.
  KillTimer(nullptr, id);
  EnumChildWindows(box, collectStaticText, 0);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
}

// Shorthands for reading a window's extended and plain style bits.
LONG_PTR exStyle(HWND w) { return GetWindowLongPtrA(w, GWL_EXSTYLE); }
LONG_PTR style(HWND w) { return GetWindowLongPtrA(w, GWL_STYLE); }

TEST(Application, WindowIsFoundByClassAndTitleAndTheHookSeesMessagesFirst) {
  TApplication& a = app();
  // The application window is found by the class name and the title that `app()` set, and it stays
  // hidden.
  HWND found = FindWindowA("TApplication", "Tavelin");
  ASSERT_EQ(a.Handle(), found);
  EXPECT_FALSE(IsWindowVisible(found));

  int captured = 0, others = 0;
  // The hook handles only message 3024, returning true to mark it done. Returning false for every
  // other message lets normal processing continue.
  int id = a.HookMainWindow([&](TMessage& m) {
    if (m.Msg == 3024) {
      ++captured;
      m.Result = 0;
      return true;
    }
    ++others;
    return false;
  });
  // The message is posted, not sent, so the hook sees it only once `pumpUntil` pumps messages.
  PostMessageA(found, 3024, 0, 0);
  EXPECT_TRUE(pumpUntil([&] { return captured == 1; }));
  // Other messages get their normal processing.
  char title[32] = {};
  // A normal answer to `WM_GETTEXT` shows that a hook returning false does not swallow messages.
  SendMessageA(found, WM_GETTEXT, sizeof title, reinterpret_cast<LPARAM>(title));
  EXPECT_STREQ("Tavelin", title);
  EXPECT_GT(others, 0);
  a.UnhookMainWindow(id);
  // After unhooking, a second 3024 no longer reaches the lambda, so `captured` stays at 1.
  PostMessageA(found, 3024, 0, 0);
  pumpFor(50);
  EXPECT_EQ(1, captured);
}

TEST(Application, AnErrorInAHandlerGoesToTheDefaultHandlerAndTheProgramGoesOn) {
  TApplication& a = app();
  std::vector<std::string> reported;
  // Exceptions thrown inside event handlers reach this handler instead of escaping from
  // `SendMessage`. Each check below counts the reports collected so far.
  a.OnException = [&](const std::exception& e) { reported.push_back(e.what()); };

  TForm f(toolWindow("errors"));
  TButton b(f, Bounds(10, 10, 75, 25), "Boom");
  bool after = false;
  b.OnClick = [&] {
    throw Exception("Field 'X' not found");
    after = true;
  };
  // `BM_CLICK` is sent, so the handler has run and its error has been reported by the time
  // `SendMessageA` returns.
  SendMessageA(b.Handle(), BM_CLICK, 0, 0);
  ASSERT_EQ(1u, reported.size());
  EXPECT_EQ("Field 'X' not found", reported[0]);
  // `after` staying false shows that the throw ended the handler.
  EXPECT_FALSE(after);

  // A hook that fails still marks its message handled.
  int id = a.HookMainWindow([](TMessage& m) -> bool {
    if (m.Msg == 3024) throw Exception("capture failed");
    return false;
  });
  SendMessageA(a.Handle(), 3024, 0, 0);
  a.UnhookMainWindow(id);
  // The throwing hook added a second report instead of ending the test.
  EXPECT_EQ(2u, reported.size());

  // An error in a show handler is reported and the form is shown anyway.
  TForm s(toolWindow("show"));
  s.OnShow = [] { throw Exception("Cannot open file \"Data.dbf\""); };
  s.Show();
  EXPECT_TRUE(s.Visible());
  ASSERT_EQ(3u, reported.size());
  EXPECT_EQ("Cannot open file \"Data.dbf\"", reported[2]);

  // An error in a creation handler is reported and creation goes on.
  TForm g(toolWindow("create"));
  g.OnCreate = [] { throw Exception("Cannot open file"); };
  // `DoCreate` is called directly here to run `OnCreate` on a form that already exists.
  g.DoCreate();
  EXPECT_EQ(4u, reported.size());
  // Replacing the collector matters because the old lambda refers to `reported`, a local that ends
  // with this test. An empty handler also keeps later errors away from the default message box.
  a.OnException = [](const std::exception&) {};
}

TEST(Application, TheDefaultHandlerShowsTheErrorTextInAMessageBox) {
  TApplication& a = app();
  // With no handler set, the default handling applies, which shows a message box.
  a.OnException = nullptr;
  TForm f(toolWindow("default handler"));
  TButton b(f, Bounds(10, 10, 75, 25), "Boom");
  b.OnClick = [] { throw Exception("Nothing to delete!"); };
  gBoxText.clear();
  // The timer must be set before the click: `SendMessageA` blocks while the box is open, and the
  // timer callback runs inside the box's message loop.
  SetTimer(nullptr, 0, 50, readAndCloseMessageBox);
  SendMessageA(b.Handle(), BM_CLICK, 0, 0);  // returns once the box is closed
  a.OnException = [](const std::exception&) {};
  EXPECT_NE(std::string::npos, gBoxText.find("Nothing to delete!")) << gBoxText;
}

// Expected log: the second `Show` adds nothing, the width change adds "resize", and the first
// `Close` hides the form. The second `Close` is refused by `caNone` and logs nothing because that
// handler replaced the logging one. Calling `DoDestroy` twice logs "destroy" once.
TEST(Form, EventsFollowShowHideResizeClose) {
  app();
  TForm f(toolWindow("events"));
  std::vector<std::string> log;
  f.OnShow = [&] { log.push_back("show"); };
  f.OnResize = [&] { log.push_back("resize"); };
  f.OnClose = [&](TCloseAction&) { log.push_back("close"); };
  f.OnDestroy = [&] { log.push_back("destroy"); };
  f.Show();
  f.Show();  // already shown: no second OnShow
  f.SetWidth(f.Width() + 10);
  f.Close();
  EXPECT_FALSE(f.Visible());
  f.Show();
  f.OnClose = [&](TCloseAction& a) { a = TCloseAction::caNone; };
  f.Close();
  EXPECT_TRUE(f.Visible());
  f.DoDestroy();
  f.DoDestroy();
  EXPECT_EQ((std::vector<std::string>{"show", "resize", "close", "show", "destroy"}), log);
}

TEST(Form, ActivateAndDeactivate) {
  app();
  TForm a(toolWindow("first")), b(toolWindow("second"));
  int act = 0, deact = 0;
  a.OnActivate = [&] { ++act; };
  a.OnDeactivate = [&] { ++deact; };
  a.ShowForm();
  SetForegroundWindow(a.Handle());
  // Activation messages arrive through the queue, so the test pumps until the counters change
  // instead of checking at once.
  EXPECT_TRUE(pumpUntil([&] { return act > 0; }));
  b.ShowForm();
  SetForegroundWindow(b.Handle());
  EXPECT_TRUE(pumpUntil([&] { return deact > 0; }));
}

TEST(Form, StylesAndClientSize) {
  app();
  TFormOptions o = toolWindow("About Tavelin", 366, 268);
  o.FormStyle = TFormStyle::fsStayOnTop;
  o.AlphaBlend = true;
  TForm tool(o);
  EXPECT_EQ(366, tool.ClientWidth());
  EXPECT_EQ(268, tool.ClientHeight());
  EXPECT_TRUE(exStyle(tool.Handle()) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(exStyle(tool.Handle()) & WS_EX_TOPMOST);
  EXPECT_TRUE(exStyle(tool.Handle()) & WS_EX_LAYERED);
  EXPECT_FALSE(style(tool.Handle()) & WS_THICKFRAME);
  // The tool form's owner is the hidden application window.
  EXPECT_EQ(app().Handle(), GetWindow(tool.Handle(), GW_OWNER));

  // The panel: pop-up, no caption bar (dialog frame cleared), sizing frame kept.
  TFormOptions p;
  p.ClassName = "TfrmBook";
  p.Left = 868;
  p.Top = 56;
  p.Width = 123;
  p.Height = 491;
  // The hook changes the window style before the window is made: `WS_POPUP` is added and
  // `WS_DLGFRAME` is removed. The checks below show that `WS_BORDER` and the sizing frame remain.
  p.CreateParams = [](TCreateParams& cp) {
    cp.Style |= WS_POPUP;
    cp.Style &= ~static_cast<DWORD>(WS_DLGFRAME);
  };
  TForm panel(p);
  char cls[32] = {};
  GetClassNameA(panel.Handle(), cls, sizeof cls);
  EXPECT_STREQ("TfrmBook", cls);
  EXPECT_TRUE(style(panel.Handle()) & WS_POPUP);
  EXPECT_TRUE(style(panel.Handle()) & WS_BORDER);
  EXPECT_TRUE(style(panel.Handle()) & WS_THICKFRAME);
  EXPECT_FALSE(style(panel.Handle()) & WS_DLGFRAME);
  EXPECT_EQ(868, panel.Left());
  // A negative left is kept as given: at -123 with a width of 123, the right edge sits at 0.
  panel.SetLeft(-123);
  EXPECT_EQ(-123, panel.Left());
  EXPECT_EQ(0, panel.Left() + panel.Width());
}

TEST(Form, CentresOnTheScreen) {
  app();
  TFormOptions o = toolWindow("centred", 263, 269);
  o.Position = TPosition::poScreenCenter;
  TForm f(o);
  f.Show();
  // The centred position is (screenWidth - Width) / 2. For example, a screen 1920 wide and a form
  // 300 wide give 810.
  EXPECT_EQ((screenWidth() - f.Width()) / 2, f.Left());
  EXPECT_EQ((screenHeight() - f.Height()) / 2, f.Top());
  // Centred again at every show.
  f.Hide();
  f.SetLeft(0);
  f.Show();
  EXPECT_EQ((screenWidth() - f.Width()) / 2, f.Left());

  o.Position = TPosition::poDesktopCenter;
  TForm d(o);
  d.Show();
  int left = d.Left();
  d.Hide();
  d.SetLeft(3);
  d.Show();  // only the first show centres: the position is kept between uses
  EXPECT_EQ(3, d.Left());
  EXPECT_NE(3, left);
}

// The buttons sit inside a group box, not on the form itself. Escape must still reach the cancel
// button and Enter the default button from the edit.
TEST(Form, EscapePressesTheCancelButtonAndEnterTheDefault) {
  app();
  TForm f(toolWindow("keys"));
  TGroupBox box(f, Bounds(0, 0, 300, 200));
  TEdit ed(box, Bounds(10, 20, 100, 21));
  TButton ok(box, Bounds(10, 60, 75, 25), "Save");
  TButton cancel(box, Bounds(100, 60, 75, 25), "Cancel");
  ok.SetDefault(true);
  cancel.SetCancel(true);
  int oks = 0, cancels = 0;
  ok.OnClick = [&] { ++oks; };
  cancel.OnClick = [&] { ++cancels; };
  f.ShowForm();
  SetForegroundWindow(f.Handle());
  ed.SetFocus();
  // Injected keys go to the focused window of the foreground thread, so pumping first lets focus
  // and activation settle.
  pumpFor(50);
  testing::pressKey(VK_ESCAPE);
  EXPECT_TRUE(pumpUntil([&] { return cancels == 1; }));
  ed.SetFocus();
  testing::pressKey(VK_RETURN);
  EXPECT_TRUE(pumpUntil([&] { return oks == 1; }));
  EXPECT_EQ(1, cancels);
}

TEST(Form, ShowModalReturnsWhenTheFormCloses) {
  app();
  TForm owner(toolWindow("owner"));
  owner.ShowForm();
  TForm dlg(toolWindow("About"));
  TButton close(dlg, Bounds(9, 15, 75, 25), "Close");
  close.SetCancel(true);
  close.OnClick = [&] { dlg.Close(); };
  bool ownerDisabled = false;
  dlg.OnShow = [&] { SetTimer(nullptr, 0, 50, pressEscapeOnce); };
  dlg.OnActivate = [&] { ownerDisabled = !IsWindowEnabled(owner.Handle()); };
  // The timer started in `OnShow` presses Escape while `ShowModal` blocks, and the cancel button's
  // handler closes the dialog. The owner is disabled while the dialog runs, as seen from
  // `OnActivate`, and enabled again afterwards.
  EXPECT_EQ(mrCancel, dlg.ShowModal());
  EXPECT_FALSE(dlg.Visible());
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
}

TEST(Controls, EditCheckBoxAndButtonEvents) {
  app();
  TForm f(toolWindow("controls"));
  TEdit ed(f, Bounds(35, 14, 314, 21), "start");
  int changes = 0, clicks = 0;
  ed.OnChange = [&] { ++changes; };
  ed.OnClick = [&] { ++clicks; };
  // `SetText` fires `OnChange` exactly once.
  ed.SetText("typed");
  EXPECT_EQ("typed", ed.Text());
  EXPECT_EQ(1, changes);
  ed.SetReadOnly(true);
  EXPECT_TRUE(style(ed.Handle()) & ES_READONLY);
  ed.SetReadOnly(false);
  EXPECT_FALSE(style(ed.Handle()) & ES_READONLY);
  ed.SetColor(clBtnFace);
  EXPECT_EQ(clBtnFace, ed.Color());
  ed.SetEnabled(false);
  EXPECT_FALSE(ed.Enabled());
  ed.SetEnabled(true);
  f.ShowForm();
  SetForegroundWindow(f.Handle());
  pumpFor(50);
  // Converts a point inside the edit to screen coordinates for the injected click.
  TPoint p = ed.ClientToScreen(TPoint{20, 10});
  testing::clickAt(p.X, p.Y);
  EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));

  TCheckBox chb(f, Bounds(36, 171, 103, 17), "No parent folder");
  int chbClicks = 0;
  chb.OnClick = [&] { ++chbClicks; };
  chb.SetChecked(true);
  EXPECT_TRUE(chb.Checked());
  // `OnClick` for a check box fires only when the state actually changes. `BM_CLICK` toggles the
  // state and fires it again.
  chb.SetChecked(true);  // no change, no click
  EXPECT_EQ(1, chbClicks);
  SendMessageA(chb.Handle(), BM_CLICK, 0, 0);
  EXPECT_FALSE(chb.Checked());
  EXPECT_EQ(2, chbClicks);

  TButton b(f, Bounds(9, 219, 169, 25), "Add folder");
  b.SetCaption("Add");
  // Changing the caption and width leaves the position at 9,219.
  b.SetWidth(74);
  EXPECT_EQ("Add", b.Caption());
  EXPECT_EQ(74, b.Width());
  EXPECT_EQ(9, b.Left());
  EXPECT_EQ(219, b.Top());
}

// A subclass another party puts above a control's: counts and passes on.
WNDPROC gBelowCounting = nullptr;
// Counts every message that passes through `countingProc`.
int gCounted = 0;
// Forwards every message to the procedure it replaced, so the edit's own handling still runs
// underneath.
LRESULT CALLBACK countingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  ++gCounted;
  return CallWindowProcW(gBelowCounting, w, m, wp, lp);
}

TEST(Controls, AWindowLeadsToItsObjectOnlyWhileAttached) {
  app();
  TForm f(toolWindow("lookup"));
  TEdit ed(f, Bounds(10, 10, 100, 21), "start");
  EXPECT_EQ(&f, TWinControl::FromHandle(f.Handle()));
  EXPECT_EQ(&ed, TWinControl::FromHandle(ed.Handle()));

  // Someone else's window with a pointer of its own in its user data.
  HWND plain = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, f.Handle(), nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  int other = 0;
  // A pointer placed in user data alone does not make `FromHandle` return an object for a window
  // it did not create.
  SetWindowLongPtrA(plain, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&other));
  EXPECT_EQ(nullptr, TWinControl::FromHandle(plain));
  DestroyWindow(plain);

  {
    // With another subclass above, the edit still hears its own notifications.
    TEdit under(f, Bounds(10, 40, 100, 21), "");
    int changes = 0;
    under.OnChange = [&] { ++changes; };
    gCounted = 0;
    // `SetWindowLongPtrW` returns the procedure being replaced; it is kept so `countingProc` can
    // forward to it.
    gBelowCounting = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(under.Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&countingProc)));
    // The change notification passes through `countingProc` first and still reaches the edit, so
    // `changes` becomes 1.
    under.SetText("through");
    EXPECT_EQ("through", under.Text());
    EXPECT_EQ(1, changes);
    EXPECT_GT(gCounted, 0);
  }  // the window goes while the other subclass still stands above

  HWND edWnd = ed.Handle();
  // The window is destroyed directly, not through `ed`. The object notices: its handle becomes
  // null and the old handle no longer leads back to it.
  DestroyWindow(edWnd);
  EXPECT_EQ(nullptr, ed.Handle());
  EXPECT_EQ(nullptr, TWinControl::FromHandle(edWnd));
}

TEST(Controls, DockedGroupBoxesAndExactBounds) {
  app();
  TForm f(toolWindow("Add BookMark", 563, 255));
  TGroupBox left(f, Bounds(0, 0, 185, 10), "Folders");
  left.SetAlign(TAlign::alLeft);
  TGroupBox rest(f, Bounds(0, 0, 10, 10), "BookMark information");
  rest.SetAlign(TAlign::alClient);
  // The left box takes the full client height at its own width of 185. The client box fills the
  // rest: 563 - 185 = 378.
  EXPECT_EQ(Bounds(0, 0, 185, 255), left.BoundsRect());
  EXPECT_EQ(Bounds(185, 0, 378, 255), rest.BoundsRect());
  TGroupBox bottom(f, Bounds(0, 0, 10, 51));
  bottom.SetAlign(TAlign::alBottom);
  // The bottom box takes 51 at the bottom (top at 255 - 51 = 204), and the docked boxes above
  // shrink to a height of 204.
  EXPECT_EQ(Bounds(0, 204, 563, 51), bottom.BoundsRect());
  EXPECT_EQ(Bounds(0, 0, 185, 204), left.BoundsRect());
  // Resizing the form re-lays the docked boxes.
  f.SetClientHeight(300);
  // With a client height of 300, the area above the bottom box becomes 300 - 51 = 249.
  EXPECT_EQ(Bounds(185, 0, 378, 249), rest.BoundsRect());
}

TEST(Controls, LabelsSizeToTheirTextAndLinksClick) {
  app();
  TForm f(toolWindow("labels", 366, 268));
  TLabel plain(f, 63, 90, "For the latest information and release version, visit us at");
  EXPECT_EQ(63, plain.Left());
  EXPECT_GT(plain.Width(), 200);
  EXPECT_GT(plain.Height(), 8);
  int before = plain.Width();
  plain.SetCaption("Short");
  EXPECT_LT(plain.Width(), before);

  TLabel title(f, 0, 9, "Tavelin");
  const int plainWidth = title.Width();
  TFontDesc bold = title.Font()->Desc();
  bold.Bold = true;
  bold.Height = 19;
  title.SetFont(makeFont(bold));
  EXPECT_GT(title.Width(), plainWidth);  // an auto-sized label follows its font
  // With auto-size off, `SetBounds` can fix the height at 24, and `taCenter` becomes the
  // `SS_CENTER` style.
  title.SetAutoSize(false);
  title.SetBounds(0, 9, f.Width(), 24);
  title.SetAlignment(TAlignment::taCenter);
  EXPECT_EQ(24, title.Height());
  EXPECT_TRUE(style(title.Handle()) & SS_CENTER);

  TLabel link(f, 63, 108, "http://example.org/");
  // Link style gives an underlined font and the hand cursor. The injected click below checks that
  // the label still receives mouse clicks.
  link.SetLinkStyle();
  link.SetTransparent(true);
  EXPECT_TRUE(link.Font()->Desc().Underline);
  EXPECT_EQ(TCursor::crHandPoint, link.Cursor());
  int clicks = 0;
  link.OnClick = [&] { ++clicks; };
  f.ShowForm();
  SetForegroundWindow(f.Handle());
  pumpFor(50);
  TPoint p = link.ClientToScreen(TPoint{5, 5});
  testing::clickAt(p.X, p.Y);
  EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
}

TEST(Controls, ImageSizesToItsPictureAndClicks) {
  app();
  TForm f(toolWindow("image", 400, 300));
  TImage img(f, Bounds(0, 0, 50, 50));
  img.SetAutoSize(true);
  img.SetCursor(TCursor::crHandPoint);
  TBitmap pic(120, 80);
  pic.Canvas().FillRect(TRect{0, 0, 120, 80}, RGB(255, 0, 0));
  // Auto-size grows the image from 50x50 to the picture's 120x80. The red bottom-right pixel at
  // 119,79 and the click at 60,40 both lie outside the old 50x50 area.
  img.SetPicture(pic);
  EXPECT_EQ(120, img.Width());
  EXPECT_EQ(80, img.Height());
  int clicks = 0;
  img.OnClick = [&] { ++clicks; };
  f.ShowForm();
  SetForegroundWindow(f.Handle());
  img.Repaint();
  pumpFor(50);
  {
    WindowDc dc(img.Handle());
    EXPECT_EQ(static_cast<COLORREF>(RGB(255, 0, 0)), GetPixel(dc.get(), 119, 79));
  }
  TPoint p = img.ClientToScreen(TPoint{60, 40});
  testing::clickAt(p.X, p.Y);
  EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }));
}

TEST(Menus, PopupRunsOnPopupThenTheChosenItem) {
  app();
  TForm f(toolWindow("menu"));
  f.ShowForm();
  SetForegroundWindow(f.Handle());
  TPopupMenu pm;
  TMenuItem& hide = pm.Add("Hide BookMarks");
  TMenuItem& del = pm.Add("Delete");
  pm.Add("-");
  pm.Add("Properties");
  std::vector<std::string> log;
  hide.OnClick = [&] { log.push_back("hide"); };
  del.OnClick = [&] { log.push_back(del.Caption); };
  pm.OnPopup = [&] {
    log.push_back("popup");
    del.Caption = "Delete folder";
  };
  // Once the menu is open, click its second item with the mouse.
  SetTimer(nullptr, 0, 100, clickSecondMenuItem);
  // `OnPopup` runs before the menu opens, so the caption it sets is the one the click handler
  // logs.
  TMenuItem* chosen = pm.Popup(100, 100, f.Handle());
  EXPECT_EQ(&del, chosen);
  EXPECT_EQ((std::vector<std::string>{"popup", "Delete folder"}), log);
}

TEST(SystemServices, WorkAreaCursorAndMutexes) {
  TRect wa = workArea();
  EXPECT_GT(wa.Width(), 0);
  EXPECT_GT(wa.Height(), 0);
  SetCursorPos(37, 41);
  EXPECT_EQ((TPoint{37, 41}), cursorPos());

  // `Open` fails while no mutex of that name exists. After the scope ends and the temporaries from
  // `Create` and `Open` are gone, `Open` fails again, so releasing the objects released the mutex.
  EXPECT_FALSE(TNamedMutex::Open("tav-test-mutex").Valid());
  {
    TNamedMutex m = TNamedMutex::Create("tav-test-mutex");
    EXPECT_TRUE(m.Valid());
    EXPECT_FALSE(m.AlreadyExisted());
    EXPECT_TRUE(TNamedMutex::Create("tav-test-mutex").AlreadyExisted());
    EXPECT_TRUE(TNamedMutex::Open("tav-test-mutex").Valid());
    EXPECT_TRUE(TNamedMutex::OpenOrCreate("tav-test-mutex").Valid());
  }
  EXPECT_FALSE(TNamedMutex::Open("tav-test-mutex").Valid());
}

void CALLBACK closeMainForm(HWND, UINT, UINT_PTR id, DWORD) {
  // Closing the main form is what ends `Run`; the timer is killed first so the close happens once.
  KillTimer(nullptr, id);
  app().MainForm()->Close();
}

// The form created here stays the application's main form.
TEST(ApplicationRun, RunEndsWhenTheMainFormClosesAndNeverShowsIt) {
  TApplication& a = app();
  // `ShowMainForm` is false, so `Run` must not show the form. The `WM_NULL` posted before `Run` is
  // handled inside `Run`'s loop, where the hook records whether the form is still hidden.
  a.ShowMainForm = false;
  bool created = false, sawHidden = false, destroyed = false;
  struct MainForm : TForm {
    explicit MainForm(bool& created) : TForm(toolWindow("glfrm", 274, 106)) {
      OnCreate = [&created] { created = true; };
    }
  };
  // `CreateForm` constructs the form with the given arguments and runs its `OnCreate`. This first
  // form becomes `MainForm`.
  MainForm& glfrm = a.CreateForm<MainForm>(created);
  glfrm.OnDestroy = [&] { destroyed = true; };
  EXPECT_TRUE(created);
  EXPECT_EQ(&glfrm, a.MainForm());
  int id = a.HookMainWindow([&](TMessage& m) {
    if (m.Msg == WM_NULL) sawHidden = !glfrm.Visible();
    return false;
  });
  PostMessageA(a.Handle(), WM_NULL, 0, 0);
  SetTimer(nullptr, 0, 100, closeMainForm);
  a.Run();
  a.UnhookMainWindow(id);
  EXPECT_TRUE(a.Terminated());
  EXPECT_TRUE(sawHidden);
  // `DestroyForms` runs `OnDestroy` and clears `MainForm`.
  a.DestroyForms();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(nullptr, a.MainForm());
}

// A data module sits among the forms: created in its turn (an error in its
// creation is reported and creation goes on) and destroyed in its place in
// the reverse order.
TEST(ApplicationRun, DataModulesAreDestroyedInTheirPlace) {
  // Each create appends "+name" and each destroy "-name". The module's create throws after writing
  // its mark; the error is reported and the last form is still created.
  TApplication& a = app();
  std::string order;
  struct Named : TForm {
    Named(std::string& order, const char* name) : TForm(toolWindow(name, 100, 50)) {
      OnCreate = [&order, name] { order += std::string("+") + name; };
      OnDestroy = [&order, name] { order += std::string("-") + name; };
    }
  };
  struct Module {
    explicit Module(std::string& o) : order(o) {}
    void DataModuleCreate() {
      order += "+dm";
      throw Exception("no table");
    }
    void DataModuleDestroy() { order += "-dm"; }
    std::string& order;
  };
  std::string reported;
  // `app()` is shared by every test, so the previous handler is restored once the reported error
  // has been captured.
  const auto saved = a.OnException;
  a.OnException = [&](const std::exception& e) { reported = e.what(); };
  a.CreateForm<Named>(order, "first");
  a.CreateDataModule<Module>(order);
  a.CreateForm<Named>(order, "last");
  a.DestroyForms();
  a.OnException = saved;
  // Destruction runs in reverse creation order, with the module in its own place.
  EXPECT_EQ(order, "+first+dm+last-last-dm-first");
  EXPECT_EQ(reported, "no table");
}

}  // namespace
}  // namespace tav::forms
