// Page capture from the browser: on the capture message the program finds
// Internet Explorer's frame, asks it to maximise, reads the address and the
// title, copies the page view (its rightmost 20 columns left out) into the
// shot bitmap, hands a full-size JPEG of it to the add dialog and makes the
// thumbnail. The full shot is kept in memory, by this running program alone:
// two people capturing at once in one shared program folder never see each
// other's shot, and nothing is left in the folder when the program ends.
//
// The sequence talks to the rest of the program only through TCaptureSink,
// so it runs the same against the real dialog and against a test's sink.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/forms/graphics.h"
#include "ui/thumbnail.h"

namespace tav::app {

// The message the browser add-on posts to the application window.
constexpr UINT kCaptureMessage = WM_USER + 2000;  // 3024
// What Internet Explorer appends to the page title in its caption.
inline constexpr char kBrowserCaptionSuffix[] = " - Microsoft Internet Explorer";
// What later generations and Wine's browser append, or show alone when no
// page title is known.
inline constexpr const char* kLaterCaptionSuffixes[] = {
    " - Windows Internet Explorer", " - Wine Internet Explorer", " - Internet Explorer"};
inline constexpr const char* kBareBrowserCaptions[] = {
    "Microsoft Internet Explorer", "Windows Internet Explorer", "Wine Internet Explorer",
    "Internet Explorer"};
// Columns at the view's right edge (the scroll bar) that a shot leaves out.
constexpr int kShotRightMargin = 20;
// Shown instead of the dialog when there is nothing to capture.
inline constexpr char kNoBrowserMessage[] = "No Internet Explorer window to capture.";

// The window's text, asked for with WM_GETTEXTLENGTH and WM_GETTEXT.
std::string readWindowText(HWND wnd);

// The text without the first occurrence of the browser's caption suffix;
// a caption without it loses a later generation's suffix at its end, and a
// caption that is only a browser's name (no page title) becomes empty.
std::string cleanTitle(std::string text);

using ui::TSize;

// The browser's windows as the capture finds them; any may be null.
struct TBrowserWindows {
  HWND Frame = nullptr;    // first top-level "IEFrame"
  HWND View = nullptr;     // its first "Shell DocObject View" child
  HWND Address = nullptr;  // the "Edit" at the end of the address-bar chain
};

// Searches the windows in the capture's order. A missing window of the
// address chain ends the walk (never a top-level search); then the address
// box is looked for as later generations and Wine lay it out: the "Edit"
// inside the frame's first "ComboBoxEx32", else inside its "Address Band
// Root". A frame without a direct "Shell DocObject View" child (later
// generations put it under their tab windows) gets its first visible one
// among all its descendants.
TBrowserWindows findBrowser();

// What the capture sequence fills and asks of the program.
class TCaptureSink {
 public:
  virtual ~TCaptureSink() = default;
  // Closes the panel in place and the preview.
  virtual void ClosePanels() = 0;
  virtual void SetAddress(const std::string& url) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The thumbnail box's size (the add dialog's imgSmall).
  virtual TSize ThumbnailBox() const = 0;
  virtual void SetThumbnail(forms::TBitmap&& thumbnail) = 0;
  // The full-size shot for the save (a quality-90 baseline colour JPEG);
  // empty drops the previous one.
  virtual void SetShot(std::vector<std::uint8_t> jpeg) = 0;
  // Shows the add dialog, not modal, on top.
  virtual void ShowDialog() = 0;
  // Tells the user something went wrong (a plain message box).
  virtual void Report(const std::string& text) = 0;
};

// Copies the page view into the shot bitmap ((view width - 20) x view
// height), gives it to the sink as a quality-90 baseline colour JPEG when
// mode is 1, and gives the thumbnail to the sink. Where a window of this
// program covers another program's view, the pixels of `earlier` (a copy
// made before that window was shown) are kept instead. Errors propagate.
void capturePage(HWND view, forms::TBitmap& shot, int mode, TCaptureSink& sink,
                 const forms::TBitmap* earlier = nullptr);

// The whole sequence of the capture message. Without a browser frame or page
// view it reports kNoBrowserMessage and shows no dialog. A caption with no
// page title gives the address as the title. The previous shot is dropped
// before the new one is made, so a failed capture never leaves the previous
// page's picture for the save. Errors propagate
// (the caller's default handling reports them); the steps done stay done.
void runCapture(forms::TBitmap& shot, TCaptureSink& sink);

}  // namespace tav::app
