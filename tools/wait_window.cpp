// Waits until a top-level window of a class (and optionally a caption)
// exists, prints its handle and outer bounds ("HWND x y width height"), and
// can ask it to close. For scripts that must wait on windows, not on sleeps.
//   wait_window --class NAME [--title TEXT] [--timeout SECONDS] [--visible] [--close]
//               [--hidden] [--child TEXT | --child-class NAME [--child-index N] [--text]]
// --hidden waits until no such window is visible (and prints nothing);
// --child and --child-class print the bounds of a visible descendant found by
// its text, or by its class and its position among those of that class.
// --child-class NAME --text prints instead the text of every visible
// descendant of that class, one line each (a message box's text is a Static).
// Exit code 0 when found, 1 on timeout.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tool_args.h"

namespace {

struct ChildQuery {
  std::string text;
  std::string cls;
  int index = 0;
  HWND found = nullptr;
};

BOOL CALLBACK matchChild(HWND w, LPARAM lp) {
  auto* q = reinterpret_cast<ChildQuery*>(lp);
  if (!IsWindowVisible(w)) return TRUE;
  char buf[256] = {};
  if (!q->text.empty()) {
    // Asked of the control itself: for a window of another process,
    // GetWindowText gives only the text it was created or last set with, not
    // what the user typed into it.
    DWORD_PTR got = 0;
    SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                        1000, &got);
    if (q->text != buf) return TRUE;
  } else {
    GetClassNameA(w, buf, sizeof buf);
    if (lstrcmpiA(q->cls.c_str(), buf) != 0 || q->index-- > 0) return TRUE;
  }
  q->found = w;
  return FALSE;
}

std::string textOf(HWND w) {
  // Asked of the control itself (see matchChild).
  char buf[1024] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG,
                      1000, &got);
  return buf;
}

struct TextQuery {
  std::string cls;
  std::string texts;
  bool any = false;
};

BOOL CALLBACK collectText(HWND w, LPARAM lp) {
  auto* q = reinterpret_cast<TextQuery*>(lp);
  char buf[256] = {};
  GetClassNameA(w, buf, sizeof buf);
  if (!IsWindowVisible(w) || lstrcmpiA(q->cls.c_str(), buf) != 0) return TRUE;
  const std::string text = textOf(w);
  q->any = true;
  if (!text.empty()) q->texts += text + "\n";
  return TRUE;
}

void printBounds(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  std::printf("%p %ld %ld %ld %ld\n", static_cast<void*>(w), r.left, r.top, r.right - r.left,
              r.bottom - r.top);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tav::tools;
  const std::string cls = option(argc, argv, "class", "");
  const std::string title = option(argc, argv, "title", "");
  const int timeoutMs = intOption(argc, argv, "timeout", 20) * 1000;
  const bool visible = flag(argc, argv, "visible");
  const bool hidden = flag(argc, argv, "hidden");
  const std::string childText = option(argc, argv, "child", "");
  const std::string childClass = option(argc, argv, "child-class", "");
  if (cls.empty()) {
    std::fprintf(
        stderr,
        "usage: wait_window --class NAME [--title TEXT] [--timeout S] [--visible] "
        "[--close] [--hidden] [--child TEXT | --child-class NAME [--child-index N] [--text]]\n");
    return 2;
  }
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    HWND w = FindWindowA(cls.c_str(), title.empty() ? nullptr : title.c_str());
    if (hidden) {
      if (!w || !IsWindowVisible(w)) return 0;
    } else if (w && (!visible || IsWindowVisible(w))) {
      if (!childClass.empty() && flag(argc, argv, "text")) {
        TextQuery q{childClass, "", false};
        EnumChildWindows(w, collectText, reinterpret_cast<LPARAM>(&q));
        if (q.any) {
          std::fputs(q.texts.c_str(), stdout);
          std::fflush(stdout);
          return 0;
        }
      } else if (!childText.empty() || !childClass.empty()) {
        ChildQuery q{childText, childClass, intOption(argc, argv, "child-index", 0), nullptr};
        EnumChildWindows(w, matchChild, reinterpret_cast<LPARAM>(&q));
        if (q.found) {
          printBounds(q.found);
          return 0;
        }
      } else {
        printBounds(w);
        if (flag(argc, argv, "close")) PostMessageA(w, WM_CLOSE, 0, 0);
        return 0;
      }
    }
    Sleep(100);
  }
  std::fprintf(stderr, "wait_window: no %s window of class %s after %d s\n",
               hidden ? "hidden" : "matching", cls.c_str(), timeoutMs / 1000);
  return 1;
}
