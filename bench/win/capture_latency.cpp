// How long the user waits in the two steps of adding a bookmark, measured on
// the running program from outside, as the user sees them:
//   capture: message 3024 posted -> the add dialog on screen with its thumbnail
//   save:    "Save" pressed      -> the dialog gone and the save done
// With --commands also the panel's two row commands, on the first bookmark of
// the first folder (the panel brought in first):
//   properties save: "Save" of the properties dialog, after a changed name,
//                    pressed -> the dialog gone and the program answering
//   delete:  Return on "Delete bookmark" in the right-button menu -> the
//            bookmark's node gone from the panel's tree
// Baselines from the same run, so the figures read as ratios: one copy of the
// page view's area from the screen (the least a capture must do), and one
// read of the whole table file (the least a reload of the tree must do).
//   capture_latency --table PATH [--runs N] [--commands]
// Needs tavln running with an "IEFrame" (the stand-in browser) on screen,
// its page view clear of the dialog's thumbnail; with --commands the first
// folder must hold at least N + 1 bookmarks.
#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/tool_args.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Polls without sleeping until done() holds; false after timeoutMs.
bool spinUntil(const std::function<bool()>& done, double timeoutMs, Clock::time_point t0) {
  while (!done())
    if (msSince(t0) > timeoutMs) return false;
  return true;
}

struct ChildQuery {
  const char* cls;
  const char* text;
  HWND found;
};

BOOL CALLBACK matchChild(HWND w, LPARAM lp) {
  auto* q = reinterpret_cast<ChildQuery*>(lp);
  char buf[256];
  GetClassNameA(w, buf, sizeof buf);
  if (lstrcmpiA(buf, q->cls) != 0) return TRUE;
  if (q->text) {
    GetWindowTextA(w, buf, sizeof buf);
    if (lstrcmpA(buf, q->text) != 0) return TRUE;
  }
  q->found = w;
  return FALSE;
}

// The first descendant of a class (and text, when given).
HWND child(HWND parent, const char* cls, const char* text = nullptr) {
  ChildQuery q{cls, text, nullptr};
  EnumChildWindows(parent, matchChild, reinterpret_cast<LPARAM>(&q));
  return q.found;
}

COLORREF screenPixel(int x, int y) {
  HDC dc = GetDC(nullptr);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  return c;
}

// A key pressed and released, as real input.
void key(WORD vk) {
  INPUT in[2] = {};
  for (INPUT& i : in) {
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
  }
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

// A left press and release at a screen point, as real input.
void pressAt(int x, int y) {
  const int w = GetSystemMetrics(SM_CXSCREEN) - 1, h = GetSystemMetrics(SM_CYSCREEN) - 1;
  INPUT in[3] = {};
  for (INPUT& i : in) {
    i.type = INPUT_MOUSE;
    i.mi.dx = x * 65535 / w;
    i.mi.dy = y * 65535 / h;
  }
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
  SendInput(3, in, sizeof(INPUT));
}

// The panel in (a press at X = 0), the first folder opened and its first
// bookmark selected, then the tree's right-button menu open on it (the
// keyboard's menu request). False when a step does not come.
bool menuOnFirstBookmark(HWND book, HWND tree) {
  if (!IsWindowVisible(book)) {
    pressAt(0, GetSystemMetrics(SM_CYSCREEN) / 2);
    if (!spinUntil([&] { return IsWindowVisible(book) != FALSE; }, 30000, Clock::now()))
      return false;
  }
  const auto root = static_cast<LPARAM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, root);
  const auto first = static_cast<LPARAM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, root));
  if (!first) return false;
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, first);
  SetForegroundWindow(book);
  PostMessageA(tree, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tree), -1);
  return spinUntil(
      [] {
        HWND menu = FindWindowA("#32768", nullptr);
        return menu && IsWindowVisible(menu);
      },
      20000, Clock::now());
}

// The menu's items: "Hide BookMarks", "Delete bookmark", a separator,
// "Properties"; Down from none highlighted moves to the first.
void pickMenuItem(int downs) {
  for (int i = 0; i < downs; ++i) key(VK_DOWN);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tav::tools;
  const std::string table = option(argc, argv, "table", "");
  const int runs = intOption(argc, argv, "runs", 7);
  const bool commands = flag(argc, argv, "commands");
  HWND app = FindWindowA("TApplication", "Tavelin");
  HWND capt = FindWindowA("TfrmCapt", nullptr);
  HWND book = FindWindowA("TfrmBook", nullptr);
  HWND frame = FindWindowA("IEFrame", nullptr);
  HWND view = frame ? FindWindowExA(frame, nullptr, "Shell DocObject View", nullptr) : nullptr;
  HWND tree = book ? child(book, WC_TREEVIEWA) : nullptr;
  HWND save = capt ? child(capt, "BUTTON", "Save") : nullptr;
  HWND cancel = capt ? child(capt, "BUTTON", "Cancel") : nullptr;
  HWND thumb = capt ? child(capt, "TImage") : nullptr;
  if (!app || !capt || !view || !tree || !save || !thumb || table.empty()) {
    std::fprintf(stderr, "capture_latency: program, browser or --table missing\n");
    return 2;
  }
  RECT vr;
  GetWindowRect(view, &vr);
  const int vw = vr.right - vr.left, vh = vr.bottom - vr.top;
  const COLORREF band = RGB(0, 70, 160);  // the stand-in page's title band

  std::vector<double> capture, save_, copy, read, props, del;
  HWND prop = FindWindowA("TfrmProp", nullptr);
  HWND propName = prop ? child(prop, "EDIT") : nullptr;
  HWND propSave = prop ? child(prop, "BUTTON", "Close") : nullptr;  // "Save" once changed
  for (int i = 0; i < runs && commands; ++i) {
    // Properties save: the name changed, then "Save".
    if (!propName || !propSave || !menuOnFirstBookmark(book, tree)) {
      std::fprintf(stderr, "capture_latency: no menu on the panel's first bookmark\n");
      return 1;
    }
    pickMenuItem(3);
    key(VK_RETURN);
    if (!spinUntil([&] { return IsWindowVisible(prop) != FALSE; }, 20000, Clock::now())) {
      std::fprintf(stderr, "capture_latency: no properties dialog\n");
      return 1;
    }
    const std::string name = "Renamed bookmark " + std::to_string(i);
    SendMessageA(propName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    char caption[32] = {};
    GetWindowTextA(propSave, caption, sizeof caption);
    if (lstrcmpA(caption, "Save") != 0) {
      std::fprintf(stderr, "capture_latency: the properties' button reads \"%s\"\n", caption);
      return 1;
    }
    auto t0 = Clock::now();
    PostMessageA(propSave, BM_CLICK, 0, 0);
    if (!spinUntil([&] { return !IsWindowVisible(prop); }, 120000, t0)) {
      std::fprintf(stderr, "capture_latency: the properties dialog stayed\n");
      return 1;
    }
    SendMessageA(tree, WM_NULL, 0, 0);
    props.push_back(msSince(t0));

    // Delete: the same bookmark, through the menu.
    if (!menuOnFirstBookmark(book, tree)) {
      std::fprintf(stderr, "capture_latency: no menu for the delete\n");
      return 1;
    }
    pickMenuItem(2);
    const LRESULT before = SendMessageA(tree, TVM_GETCOUNT, 0, 0);
    t0 = Clock::now();
    key(VK_RETURN);
    if (!spinUntil([&] { return SendMessageA(tree, TVM_GETCOUNT, 0, 0) < before; }, 120000, t0)) {
      std::fprintf(stderr, "capture_latency: the bookmark's node stayed\n");
      return 1;
    }
    del.push_back(msSince(t0));
  }
  if (commands) {
    // Parked again, clear of the page view.
    pressAt(GetSystemMetrics(SM_CXSCREEN) - 40, GetSystemMetrics(SM_CYSCREEN) / 2);
    spinUntil([&] { return !IsWindowVisible(book); }, 20000, Clock::now());
  }
  for (int i = 0; i < runs; ++i) {
    // Baseline 1: one copy of the page view's area from the screen.
    {
      HDC screen = GetDC(nullptr);
      HDC mem = CreateCompatibleDC(screen);
      HBITMAP bmp = CreateCompatibleBitmap(screen, vw, vh);
      HGDIOBJ old = SelectObject(mem, bmp);
      auto t0 = Clock::now();
      BitBlt(mem, 0, 0, vw, vh, screen, vr.left, vr.top, SRCCOPY);
      GdiFlush();
      copy.push_back(msSince(t0));
      SelectObject(mem, old);
      DeleteObject(bmp);
      DeleteDC(mem);
      ReleaseDC(nullptr, screen);
    }
    // Baseline 2: one read of the whole table file.
    {
      auto t0 = Clock::now();
      HANDLE f = CreateFileA(table.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      std::vector<char> buf(1 << 20);
      DWORD got = 0;
      while (ReadFile(f, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got) {
      }
      CloseHandle(f);
      read.push_back(msSince(t0));
    }
    // Capture: until the dialog shows the thumbnail of this page.
    {
      const auto t0 = Clock::now();
      PostMessageA(app, 3024, 0, 0);
      const bool ok = spinUntil(
          [&] {
            if (!IsWindowVisible(capt)) return false;
            RECT tr;
            GetWindowRect(thumb, &tr);
            return screenPixel(tr.left + 3, tr.top + 3) == band;
          },
          20000, t0);
      if (!ok) {
        std::fprintf(stderr, "capture_latency: no dialog with the thumbnail\n");
        return 1;
      }
      capture.push_back(msSince(t0));
      // The hook is done once the application answers again.
      SendMessageA(app, WM_NULL, 0, 0);
    }
    // Save: until the dialog is gone and the program is done with the save
    // (the tree answers a message once the handler has returned; the new
    // bookmark's node is made when its folder is open or opened).
    {
      const LRESULT before = SendMessageA(tree, TVM_GETCOUNT, 0, 0);
      const auto t0 = Clock::now();
      PostMessageA(save, BM_CLICK, 0, 0);
      const bool ok = spinUntil([&] { return !IsWindowVisible(capt); }, 60000, t0);
      if (ok) SendMessageA(tree, WM_NULL, 0, 0);
      if (!ok) {
        char box[512] = {};
        if (HWND msg = FindWindowA("#32770", nullptr)) {
          HWND text = FindWindowExA(msg, nullptr, "Static", nullptr);
          while (text && GetWindowTextA(text, box, sizeof box) == 0)
            text = FindWindowExA(msg, text, "Static", nullptr);
        }
        std::fprintf(stderr,
                     "capture_latency: the save did not show in the panel (dialog %s, tree %ld "
                     "-> %ld nodes, message \"%s\")\n",
                     IsWindowVisible(capt) ? "open" : "closed", static_cast<long>(before),
                     static_cast<long>(SendMessageA(tree, TVM_GETCOUNT, 0, 0)), box);
        PostMessageA(cancel, BM_CLICK, 0, 0);
        return 1;
      }
      save_.push_back(msSince(t0));
    }
  }
  const double c = median(capture), s = median(save_), b1 = median(copy), b2 = median(read);
  std::printf("view %d x %d, %d runs (medians)\n", vw, vh, runs);
  std::printf("  baseline screen copy of the view  %8.2f ms\n", b1);
  std::printf("  baseline read of the table file   %8.2f ms\n", b2);
  std::printf("  capture: 3024 -> dialog painted   %8.2f ms  (%.1f x screen copy)\n", c,
              b1 > 0 ? c / b1 : 0);
  std::printf("  save: Save -> shown in the panel  %8.2f ms  (%.1f x table read)\n", s,
              b2 > 0 ? s / b2 : 0);
  if (commands) {
    std::printf("  properties: Save -> saved          %8.2f ms\n", median(props));
    std::printf("  delete: Return -> node gone       %8.2f ms\n", median(del));
  }
  return 0;
}
