// Clock, machine name and sleeping.
#pragma once

#include <string>

namespace tav::os {

struct LocalTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

LocalTime localTime();
std::string computerName();
void sleepMs(unsigned milliseconds);
// True for a Windows build running under Wine, whose byte-range locks do not
// make other openings' reads fail as Windows' do.
bool runningUnderWine();

}  // namespace tav::os
