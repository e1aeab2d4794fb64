#include "app/capture.h"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/forms/jpeg_image.h"

namespace tav::app {

std::string readWindowText(HWND wnd) {
  const LRESULT n = SendMessageA(wnd, WM_GETTEXTLENGTH, 0, 0);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  const LRESULT got = SendMessageA(wnd, WM_GETTEXT, static_cast<WPARAM>(n + 1),
                                   reinterpret_cast<LPARAM>(text.data()));
  // The window may have shortened its text between the two requests.
  text.resize(static_cast<size_t>(got < 0 ? 0 : std::min<LRESULT>(got, n)));
  return text;
}

std::string cleanTitle(std::string text) {
  constexpr size_t len = sizeof kBrowserCaptionSuffix - 1;
  static_assert(len == 30);
  if (size_t at = text.find(kBrowserCaptionSuffix); at != std::string::npos)
    return text.erase(at, len);
  for (std::string_view bare : kBareBrowserCaptions)
    if (text == bare) return {};
  for (std::string_view suffix : kLaterCaptionSuffixes)
    if (text.size() >= suffix.size() && text.ends_with(suffix))
      return text.erase(text.size() - suffix.size());
  return text;
}

namespace {

// The first descendant of `parent` (depth first, in child order) of the
// class, or null; visibleOnly skips hidden ones (and what lies under them).
HWND findDescendant(HWND parent, const char* cls, bool visibleOnly = false) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (visibleOnly && !IsWindowVisible(c)) continue;
    char name[64] = {};
    GetClassNameA(c, name, sizeof name);
    if (lstrcmpiA(name, cls) == 0) return c;
    if (HWND found = findDescendant(c, cls, visibleOnly)) return found;
  }
  return nullptr;
}

// The address box of later generations and of Wine's browser.
HWND findAddressBox(HWND frame) {
  for (const char* holder : {"ComboBoxEx32", "Address Band Root"})
    if (HWND h = findDescendant(frame, holder))
      if (HWND edit = findDescendant(h, "Edit")) return edit;
  return nullptr;
}

}  // namespace

TBrowserWindows findBrowser() {
  TBrowserWindows w;
  w.Frame = FindWindowA("IEFrame", nullptr);
  if (!w.Frame) return w;
  w.View = FindWindowExA(w.Frame, nullptr, "Shell DocObject View", nullptr);
  if (!w.View) w.View = findDescendant(w.Frame, "Shell DocObject View", /*visibleOnly=*/true);
  HWND at = w.Frame;
  for (const char* cls : {"WorkerW", "rebarwindow32", "comboboxex32", "ComboBox", "Edit"}) {
    at = FindWindowExA(at, nullptr, cls, nullptr);
    if (!at) break;
  }
  w.Address = at ? at : findAddressBox(w.Frame);
  return w;
}

namespace {

struct OwnWindows {
  DWORD pid;
  RECT view;
  std::vector<RECT> covering;  // in view coordinates
};

BOOL CALLBACK collectOwnWindow(HWND w, LPARAM lp) {
  auto* o = reinterpret_cast<OwnWindows*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  RECT r{}, cut{};
  if (pid == o->pid && IsWindowVisible(w) && GetWindowRect(w, &r) &&
      IntersectRect(&cut, &r, &o->view)) {
    OffsetRect(&cut, -o->view.left, -o->view.top);
    o->covering.push_back(cut);
  }
  return TRUE;
}

// A browser's view is copied from the screen, where this program's own
// windows (the add dialog, shown by now) may lie over it. Windows leaves
// layered windows out of such a copy; not every platform does, so where one
// of ours covers the view, the earlier copy's pixels are put back.
void uncoverOwnWindows(HWND view, forms::TBitmap& shot, const forms::TBitmap& earlier) {
  DWORD viewPid = 0;
  GetWindowThreadProcessId(view, &viewPid);
  OwnWindows own{GetCurrentProcessId(), {}, {}};
  if (viewPid == own.pid || earlier.Empty() || !GetWindowRect(view, &own.view)) return;
  EnumWindows(collectOwnWindow, reinterpret_cast<LPARAM>(&own));
  for (const RECT& c : own.covering) {
    const int right = std::min<int>(c.right, std::min(shot.Width(), earlier.Width()));
    const int bottom = std::min<int>(c.bottom, std::min(shot.Height(), earlier.Height()));
    if (right > c.left && bottom > c.top)
      BitBlt(shot.Canvas().Handle(), c.left, c.top, right - c.left, bottom - c.top,
             earlier.Canvas().Handle(), c.left, c.top, SRCCOPY);
  }
}

}  // namespace

void capturePage(HWND view, forms::TBitmap& shot, int mode, TCaptureSink& sink,
                 const forms::TBitmap* earlier) {
  assert(mode == 0 || mode == 1);
  RECT r{};
  GetWindowRect(view, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  forms::copyWindowSurface(view, shot, std::max(w - kShotRightMargin, 0), std::max(h, 0));
  if (earlier) uncoverOwnWindows(view, shot, *earlier);
  if (mode == 1) {
    forms::TJPEGImage jpeg;  // the encoder's defaults: quality 90, baseline, colour
    jpeg.Assign(shot);
    sink.SetShot(jpeg.Data());
  }
  const TSize size = ui::thumbnailSize(shot.Width(), shot.Height(), sink.ThumbnailBox());
  forms::TBitmap thumb(size.Width, size.Height);
  if (!thumb.Empty())
    thumb.Canvas().StretchDraw(forms::Bounds(0, 0, size.Width, size.Height), shot);
  sink.SetThumbnail(std::move(thumb));
}

void runCapture(forms::TBitmap& shot, TCaptureSink& sink) {
  sink.ClosePanels();
  const TBrowserWindows b = findBrowser();
  if (!b.Frame || !b.View) {
    sink.Report(kNoBrowserMessage);
    return;
  }
  // Asked for, not waited for: the browser maximises when it gets to it.
  PostMessageA(b.Frame, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  const std::string address = b.Address ? readWindowText(b.Address) : std::string();
  const std::string title = cleanTitle(readWindowText(b.Frame));
  sink.SetAddress(address);
  sink.SetTitle(title.empty() ? address : title);
  sink.SetShot({});
  capturePage(b.View, shot, 0, sink);
  forms::TBitmap beforeDialog;
  beforeDialog.Assign(shot);
  sink.ShowDialog();
  capturePage(b.View, shot, 1, sink, &beforeDialog);
}

}  // namespace tav::app
