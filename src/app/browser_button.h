// Tavelin's button in Internet Explorer's toolbar: a run-a-program button
// whose command is the capture sender beside the program (kSenderName). The
// browser reads such buttons from HKCU\Software\Microsoft\Internet
// Explorer\Extensions\{kBrowserButtonGuid}; `tavln.exe /install` writes that
// key and `tavln.exe /uninstall` removes it, nothing else.
#pragma once

#include <string>

namespace tav::app {

inline constexpr char kBrowserButtonGuid[] = "{6F2C8E41-3A7D-4B19-9C55-2E8D7A104B3C}";
inline constexpr char kBrowserButtonKey[] =
    "Software\\Microsoft\\Internet Explorer\\Extensions\\{6F2C8E41-3A7D-4B19-9C55-2E8D7A104B3C}";
// The browser's class for buttons that run a program.
inline constexpr char kRunProgramButtonClass[] = "{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}";
// The capture sender and the button's picture, in the program folder.
inline constexpr char kSenderName[] = "TavelinAdd.exe";
inline constexpr char kButtonIconName[] = "tavln.ico";

// Writes the button's key for the program in programFolder (ending in a
// separator). Errors propagate with the system's text.
void installBrowserButton(const std::string& programFolder);
// Removes the button's key; no key is no error.
void uninstallBrowserButton();

}  // namespace tav::app
