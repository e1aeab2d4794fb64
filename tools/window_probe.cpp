// Waits until a top-level window of a class is in a given state, or checks
// that it stays in it, and tells whether a named mutex exists. For the
// program's end-to-end scripts, which wait on conditions, never on sleeps.
//   window_probe --class NAME [--state visible|hidden|any|gone] [--bounds "X Y W H"]
//                [--timeout SECONDS] [--hold MILLISECONDS] [--other-than HWND]
//     prints "visible|hidden X Y W H HWND" of the window when the state is reached
//     (or, with --hold, when it held for that long); exit 1 on timeout or when
//     the state did not hold. --other-than waits until the window of the
//     class is gone or another one. Of several windows of the class, a
//     visible one is the one looked at.
//     --close then asks the window to close.
//     With --class "*" --title TEXT: the window whose caption starts with TEXT.
//   window_probe --mutex NAME    exit 0 when the mutex exists, 1 otherwise
//   window_probe --at "X Y" [--expect CLASS] [--timeout SECONDS]
//     prints the class of the top-level window the user sees at screen point
//     X Y (the one in front there); with --expect, waits until it is that
//     class (exit 1 on timeout).
#include <windows.h>

#include <cstdio>
#include <string>

#include "tool_args.h"

namespace {

struct State {
  HWND wnd = nullptr;
  bool found = false;
  bool visible = false;
  RECT r{};
};

// With a class "*", the first top-level window whose caption starts with
// gTitlePrefix.
std::string gTitlePrefix;

BOOL CALLBACK findByTitle(HWND w, LPARAM lp) {
  char text[256] = {};
  GetWindowTextA(w, text, sizeof text);
  if (std::string(text).rfind(gTitlePrefix, 0) == 0) {
    *reinterpret_cast<HWND*>(lp) = w;
    return FALSE;
  }
  return TRUE;
}

// Of the top-level windows of class gClass, a visible one if there is one:
// a program may keep a hidden window of the class alive beneath a newer one
// (a message box whose OK was pressed while a second box runs above it).
std::string gClass;

BOOL CALLBACK findVisibleOfClass(HWND w, LPARAM lp) {
  char name[256] = {};
  GetClassNameA(w, name, sizeof name);
  if (gClass == name && IsWindowVisible(w)) {
    *reinterpret_cast<HWND*>(lp) = w;
    return FALSE;
  }
  return TRUE;
}

State read(const std::string& cls) {
  State s;
  HWND w = nullptr;
  if (cls == "*") {
    EnumWindows(findByTitle, reinterpret_cast<LPARAM>(&w));
  } else {
    gClass = cls;
    EnumWindows(findVisibleOfClass, reinterpret_cast<LPARAM>(&w));
    if (!w) w = FindWindowA(cls.c_str(), nullptr);
  }
  if (!w) return s;
  s.wnd = w;
  s.found = true;
  s.visible = IsWindowVisible(w) != FALSE;
  GetWindowRect(w, &s.r);
  return s;
}

std::string describe(const State& s) {
  if (!s.found) return "none";
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s %ld %ld %ld %ld %p", s.visible ? "visible" : "hidden",
                s.r.left, s.r.top, s.r.right - s.r.left, s.r.bottom - s.r.top,
                static_cast<void*>(s.wnd));
  return buf;
}

bool matches(const State& s, const std::string& state, const std::string& bounds,
             const std::string& other) {
  if (state == "gone") return !s.found;
  // "other": a window of the class that is not this one (or none at all).
  if (!other.empty()) {
    char h[32];
    std::snprintf(h, sizeof h, "%p", static_cast<void*>(s.wnd));
    return !s.found || other != h;
  }
  if (!s.found) return false;
  if (state == "visible" && !s.visible) return false;
  if (state == "hidden" && s.visible) return false;
  if (!bounds.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%ld %ld %ld %ld", s.r.left, s.r.top, s.r.right - s.r.left,
                  s.r.bottom - s.r.top);
    if (bounds != buf) return false;
  }
  return true;
}

}  // namespace

// The class of the top-level window in front at a screen point.
std::string classAt(int x, int y) {
  HWND w = WindowFromPoint(POINT{x, y});
  if (!w) return "none";
  w = GetAncestor(w, GA_ROOT);
  char name[256] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

int main(int argc, char** argv) {
  using namespace tav::tools;
  const std::string at = option(argc, argv, "at", "");
  if (!at.empty()) {
    int x = 0, y = 0;
    if (std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) return 2;
    const std::string expect = option(argc, argv, "expect", "");
    const int timeoutMs = intOption(argc, argv, "timeout", 10) * 1000;
    std::string seen = classAt(x, y);
    for (int waited = 0; !expect.empty() && seen != expect && waited < timeoutMs; waited += 50) {
      Sleep(50);
      seen = classAt(x, y);
    }
    std::printf("%s\n", seen.c_str());
    return expect.empty() || seen == expect ? 0 : 1;
  }
  const std::string mutex = option(argc, argv, "mutex", "");
  if (!mutex.empty()) {
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, mutex.c_str());
    if (!h) return 1;
    CloseHandle(h);
    return 0;
  }
  const std::string cls = option(argc, argv, "class", "");
  if (cls.empty()) {
    std::fprintf(
        stderr,
        "usage: window_probe --class NAME [--state visible|hidden|any|gone] "
        "[--bounds \"X Y W H\"] [--timeout S] [--hold MS] [--title T] [--close] | --mutex NAME\n");
    return 2;
  }
  const std::string state = option(argc, argv, "state", "any");
  const std::string bounds = option(argc, argv, "bounds", "");
  const int timeoutMs = intOption(argc, argv, "timeout", 20) * 1000;
  const int holdMs = intOption(argc, argv, "hold", 0);
  const std::string other = option(argc, argv, "other-than", "");
  gTitlePrefix = option(argc, argv, "title", "");
  State s = read(cls);
  if (holdMs > 0) {
    for (int waited = 0; waited <= holdMs; waited += 50) {
      s = read(cls);
      if (!matches(s, state, bounds, other)) {
        std::fprintf(stderr, "window_probe: %s left the state: %s\n", cls.c_str(),
                     describe(s).c_str());
        return 1;
      }
      Sleep(50);
    }
    std::printf("%s\n", describe(s).c_str());
    return 0;
  }
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    s = read(cls);
    if (matches(s, state, bounds, other)) {
      std::printf("%s\n", describe(s).c_str());
      if (flag(argc, argv, "close") && s.wnd) PostMessageA(s.wnd, WM_CLOSE, 0, 0);
      return 0;
    }
    Sleep(50);
  }
  std::fprintf(stderr, "window_probe: %s is %s, not %s %s after %d s\n", cls.c_str(),
               describe(s).c_str(), state.c_str(), bounds.c_str(), timeoutMs / 1000);
  return 1;
}
