// Posts the capture message (3024) to the application window of class
// "TApplication" whose caption is the title, as the browser add-on does.
//   capture_sender [--title Tavelin] [--wait SECONDS]
// Exit code 0 when the message was posted, 1 when no such window appeared.
#include <windows.h>

#include <cstdio>

#include "tool_args.h"

int main(int argc, char** argv) {
  using namespace tav::tools;
  const std::string title = option(argc, argv, "title", "Tavelin");
  const int waitMs = intOption(argc, argv, "wait", 0) * 1000;
  const UINT kCaptureMessage = 1024 + 2000;
  for (int waited = 0;; waited += 100) {
    if (HWND app = FindWindowA("TApplication", title.c_str())) {
      if (!PostMessageA(app, kCaptureMessage, 0, 0)) {
        std::fprintf(stderr, "capture_sender: posting to the window failed\n");
        return 1;
      }
      std::printf("capture_sender: message %u posted to \"%s\"\n", kCaptureMessage, title.c_str());
      return 0;
    }
    if (waited >= waitMs) break;
    Sleep(100);
  }
  std::fprintf(stderr, "capture_sender: no TApplication window titled \"%s\"\n", title.c_str());
  return 1;
}
