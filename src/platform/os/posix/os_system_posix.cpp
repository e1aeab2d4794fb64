/*
 * Reads the wall clock as local time with a millisecond part. Reports the host name without domain
 * and in upper case, sleeps in milliseconds, and never reports Wine.
 */
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/os/os_system.h"

namespace tav::os {

LocalTime localTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return t;
}

std::string computerName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // Passing one byte less keeps a terminating zero even if a long name is truncated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  std::string name(buf);
  // Windows reports the NetBIOS-style name: no domain, upper case.
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

void sleepMs(unsigned milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the remaining time back into ts, so an interrupted sleep resumes with the
  // rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

bool runningUnderWine() { return false; }

}  // namespace tav::os
