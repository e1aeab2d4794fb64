// A stand-in for Internet Explorer's main window, for end-to-end tests and
// demos: a top-level "IEFrame" window whose caption ends in
// " - Microsoft Internet Explorer", the address-bar chain WorkerW >
// rebarwindow32 > comboboxex32 > ComboBox > Edit holding the address, and a
// "Shell DocObject View" of a fixed size that paints a recognisable page.
//   standin_browser [--url URL] [--title TITLE] [--width W] [--height H]
//                   [--left X] [--top Y] [--layout ie6|ie7|ie9|wine]
// --layout lays the windows out as another generation does (ie6 is the
// default above):
//   ie7   WorkerW > ReBarWindow32 > Address Band Root > ComboBoxEx32 >
//         ComboBox > Edit; the view under Frame Tab > TabWindowClass;
//         caption "TITLE - Windows Internet Explorer"
//   ie9   WorkerW > ReBarWindow32 > Address Band Root > Edit; the view as
//         ie7; caption "TITLE - Internet Explorer"
//   wine  ReBarWindow32 > ComboBoxEx32 > ComboBox > Edit right under the
//         frame; caption "Wine Internet Explorer" (no title)
// The page view keeps its size when the frame is maximised, so captures of
// it are predictable.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tool_args.h"

namespace {

std::string gUrl;
std::string gTitle;
int gViewW = 1004;
int gViewH = 600;
constexpr int kBarHeight = 28;
HWND gWorker = nullptr;  // the first child, the width of the frame

struct Layout {
  const char* name;
  const char* bar[4];        // the address bar's chain under the frame
  bool combo;                // a ComboBox (with its own Edit) ends the chain
  const char* viewChain[2];  // windows between the frame and the view
  const char* caption;       // "%s" is the title
};
constexpr Layout kLayouts[] = {
    {"ie6",
     {"WorkerW", "rebarwindow32", "comboboxex32", nullptr},
     true,
     {},
     "%s - Microsoft Internet Explorer"},
    {"ie7",
     {"WorkerW", "ReBarWindow32", "Address Band Root", "ComboBoxEx32"},
     true,
     {"Frame Tab", "TabWindowClass"},
     "%s - Windows Internet Explorer"},
    {"ie9",
     {"WorkerW", "ReBarWindow32", "Address Band Root", nullptr},
     false,
     {"Frame Tab", "TabWindowClass"},
     "%s - Internet Explorer"},
    {"wine",
     {"ReBarWindow32", "ComboBoxEx32", nullptr, nullptr},
     true,
     {},
     "Wine Internet Explorer"},
};

LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}

void fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  HBRUSH br = CreateSolidBrush(c);
  RECT rc{l, t, r, b};
  FillRect(dc, &rc, br);
  DeleteObject(br);
}

void text(HDC dc, int x, int y, const std::string& s, COLORREF c, int height, bool bold) {
  HFONT f = CreateFontA(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
  HGDIOBJ old = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, c);
  TextOutA(dc, x, y, s.c_str(), static_cast<int>(s.size()));
  SelectObject(dc, old);
  DeleteObject(f);
}

// The page: a title band, the address, coloured blocks and a red frame, so a
// snapshot of it is easy to recognise (and its right edge easy to check).
LRESULT CALLBACK viewProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_PAINT) return DefWindowProcA(w, m, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r;
  GetClientRect(w, &r);
  fill(dc, 0, 0, r.right, r.bottom, RGB(255, 255, 255));
  fill(dc, 0, 0, r.right, 70, RGB(0, 70, 160));
  text(dc, 20, 18, gTitle, RGB(255, 255, 255), 30, true);
  text(dc, 20, 90, gUrl, RGB(0, 0, 200), 16, false);
  const COLORREF blocks[] = {RGB(230, 60, 60), RGB(60, 170, 60), RGB(240, 190, 40),
                             RGB(120, 60, 170)};
  for (int i = 0; i < 4; ++i) {
    int l = 20 + i * (r.right - 40) / 4;
    fill(dc, l, 130, l + (r.right - 40) / 4 - 10, r.bottom - 60, blocks[i]);
    text(dc, l + 10, 140, "Block " + std::to_string(i + 1), RGB(255, 255, 255), 20, true);
  }
  text(dc, 20, r.bottom - 40,
       "Stand-in page " + std::to_string(r.right) + " x " + std::to_string(r.bottom),
       RGB(80, 80, 80), 16, false);
  fill(dc, r.right - 20, 0, r.right, r.bottom, RGB(200, 0, 0));  // the 20 columns left out
  EndPaint(w, &ps);
  return 0;
}

LRESULT CALLBACK frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_SIZE:
      if (gWorker) MoveWindow(gWorker, 0, 0, LOWORD(lp), kBarHeight, TRUE);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(w, m, wp, lp);
  }
}

void registerClass(const char* name, WNDPROC proc, int bg) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(bg + 1));
  wc.lpszClassName = name;
  RegisterClassA(&wc);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tav::tools;
  gUrl = option(argc, argv, "url", "http://www.example.org/index.html");
  gTitle = option(argc, argv, "title", "Example page");
  gViewW = intOption(argc, argv, "width", 1004);
  gViewH = intOption(argc, argv, "height", 600);
  const int left = intOption(argc, argv, "left", 60);
  const int top = intOption(argc, argv, "top", 40);
  HINSTANCE inst = GetModuleHandleA(nullptr);

  const std::string layoutName = option(argc, argv, "layout", "ie6");
  const Layout* layout = nullptr;
  for (const Layout& l : kLayouts)
    if (layoutName == l.name) layout = &l;
  if (!layout) {
    fprintf(stderr, "standin_browser: unknown layout %s\n", layoutName.c_str());
    return 2;
  }

  registerClass("IEFrame", frameProc, COLOR_BTNFACE);
  for (const char* cls : layout->bar)
    if (cls) registerClass(cls, plainProc, COLOR_BTNFACE);
  for (const char* cls : layout->viewChain)
    if (cls) registerClass(cls, plainProc, COLOR_WINDOW);
  registerClass("Shell DocObject View", viewProc, COLOR_WINDOW);

  RECT fr{0, 0, gViewW, gViewH + kBarHeight};
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  AdjustWindowRect(&fr, style, FALSE);
  char caption[512];
  snprintf(caption, sizeof caption, layout->caption, gTitle.c_str());
  HWND frame = CreateWindowExA(0, "IEFrame", caption, style, left, top, fr.right - fr.left,
                               fr.bottom - fr.top, nullptr, nullptr, inst, nullptr);
  HWND at = frame;
  for (const char* cls : layout->bar) {
    if (!cls) break;
    const bool first = at == frame;
    at = CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE, first ? 0 : 2, first ? 0 : 2,
                         first ? gViewW : 700, kBarHeight - (first ? 0 : 4), at, nullptr, inst,
                         nullptr);
    if (first) gWorker = at;
  }
  if (layout->combo) {
    HWND combo =
        CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                        0, 0, 700, 200, at, nullptr, inst, nullptr);
    // The drop-down combo box makes its own "Edit" child, which holds the address.
    SetWindowTextA(combo, gUrl.c_str());
  } else {
    CreateWindowExA(0, "Edit", gUrl.c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 700,
                    kBarHeight - 4, at, nullptr, inst, nullptr);
  }
  HWND viewParent = frame;
  for (const char* cls : layout->viewChain) {
    if (!cls) break;
    viewParent =
        CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE, 0, viewParent == frame ? kBarHeight : 0,
                        gViewW, gViewH, viewParent, nullptr, inst, nullptr);
  }
  CreateWindowExA(0, "Shell DocObject View", "", WS_CHILD | WS_VISIBLE, 0,
                  viewParent == frame ? kBarHeight : 0, gViewW, gViewH, viewParent, nullptr, inst,
                  nullptr);
  ShowWindow(frame, SW_SHOW);
  UpdateWindow(frame);

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
