// Waits until a top-level window of a class (and optionally a caption)
// exists, prints its handle and outer bounds ("HWND x y width height"), and
// can ask it to close. For scripts that must wait on windows, not on sleeps.
//   wait_window --class NAME [--title TEXT] [--timeout SECONDS] [--visible] [--close]
// Exit code 0 when found, 1 on timeout.
#include <windows.h>

#include <cstdio>

#include "tool_args.h"

int main(int argc, char** argv) {
  using namespace tav::tools;
  const std::string cls = option(argc, argv, "class", "");
  const std::string title = option(argc, argv, "title", "");
  const int timeoutMs = intOption(argc, argv, "timeout", 20) * 1000;
  const bool visible = flag(argc, argv, "visible");
  if (cls.empty()) {
    std::fprintf(
        stderr,
        "usage: wait_window --class NAME [--title TEXT] [--timeout S] [--visible] [--close]\n");
    return 2;
  }
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    HWND w = FindWindowA(cls.c_str(), title.empty() ? nullptr : title.c_str());
    if (w && (!visible || IsWindowVisible(w))) {
      RECT r;
      GetWindowRect(w, &r);
      std::printf("%p %ld %ld %ld %ld\n", static_cast<void*>(w), r.left, r.top, r.right - r.left,
                  r.bottom - r.top);
      std::fflush(stdout);
      if (flag(argc, argv, "close")) PostMessageA(w, WM_CLOSE, 0, 0);
      return 0;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "wait_window: no window of class %s after %d s\n", cls.c_str(),
               timeoutMs / 1000);
  return 1;
}
