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

}  // namespace tav::os
