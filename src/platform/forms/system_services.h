// What the program asks of the system outside its windows: the work area,
// the mouse cursor, named mutexes, the shell's default handler and message boxes.
#pragma once

#include <windows.h>

#include <string>

#include "platform/forms/forms_types.h"
#include "platform/forms/win_handles.h"

namespace tav::forms {

// The primary screen's area not covered by the taskbar.
TRect workArea();
int screenWidth();
int screenHeight();
TPoint cursorPos();

// A named system mutex held (not owned) while this object lives.
class TNamedMutex {
 public:
  // Opens the mutex with full access; empty when it does not exist.
  static TNamedMutex Open(const std::string& name);
  // Creates it, not initially owned (opens it when it exists already).
  static TNamedMutex Create(const std::string& name);
  // Opens it, or creates it when it does not exist.
  static TNamedMutex OpenOrCreate(const std::string& name);
  bool Valid() const { return static_cast<bool>(handle_); }
  HANDLE Handle() const { return handle_.get(); }
  // Create found the mutex already there (another holder had created it).
  bool AlreadyExisted() const { return existed_; }

 private:
  UniqueKernelHandle handle_;
  bool existed_ = false;
};

// ShellExecuteA with the given verb ("open"); the result is returned, not checked.
HINSTANCE shellExecute(HWND owner, const std::string& verb, const std::string& file,
                       int showCommand);

// A message box. Texts are ANSI bytes of the system code page, except a text
// that is valid UTF-8 with characters beyond ASCII (such as the tree view's
// Cyrillic field message): it goes through the wide API, so that it shows
// the same on every system code page. Returns the button pressed.
int messageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags);

// A message box of this program waits for an answer. Boxes are modal: the
// code that showed one (a click handler of a tree, say) is still running
// beneath it, so its windows must not be destroyed until it returns.
bool messageBoxOpen();
// Posts WM_CLOSE to the window once no message box waits for an answer: at
// once when none does, else when the last open one is answered.
void postCloseAfterMessageBoxes(HWND window);

enum class TMsgIcon { None, Error, Warning, Information, Question };
// A plain message box with an OK button.
void showMessage(HWND owner, const std::string& text, const std::string& caption,
                 TMsgIcon icon = TMsgIcon::None);
// A Yes/No question; true when the answer is Yes. With defaultNo the No
// button is the default (Enter answers No).
bool askYesNo(HWND owner, const std::string& text, const std::string& caption,
              TMsgIcon icon = TMsgIcon::Question, bool defaultNo = false);

}  // namespace tav::forms
