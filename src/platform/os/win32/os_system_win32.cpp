/*
 * Reads the local clock and the computer's name, tells whether the program runs under Wine, and
 * sleeps, each through a Win32 call.
 */
#include <windows.h>

#include "platform/os/os_system.h"

namespace tav::os {

LocalTime localTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

std::string computerName() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof buf;
  // On success size holds the name's length without its terminator; a failure yields an empty
  // name.
  if (!GetComputerNameA(buf, &size)) return std::string();
  return std::string(buf, size);
}

void sleepMs(unsigned milliseconds) { Sleep(milliseconds); }

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Wine's ntdll exports wine_get_version, so the presence of that export marks Wine.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tav::os
