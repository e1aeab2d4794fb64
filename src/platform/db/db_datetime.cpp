/*
 * Converts between TDateTime values, calendar parts and millisecond timestamps. Dates are first
 * turned into days since 1970-01-01 by a pair of inverse functions that work in 400-year blocks.
 * They are then shifted by kEpochOffset onto the TDateTime scale. Encoding checks every part and
 * returns false rather than wrapping invalid values. Decoding rounds to whole milliseconds and
 * splits each day into a date and a time of day.
 */
#include "platform/db/db_datetime.h"

#include <cmath>

namespace tav {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm), and its inverse.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months 13 and 14 of the previous year, so the leap day falls at
  // the end of the counted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// For example, 2000 is a leap year, but 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// 1899-12-30 in days since 1970-01-01.
constexpr int64_t kEpochOffset = -25569;

}  // namespace

bool tryEncodeDate(int year, int month, int day, TDateTime& out) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int limit = kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
  if (day > limit) return false;
  // For example, 1900-01-01 gives daysFromCivil = -25567, and -25567 - (-25569) = 2.0.
  out = static_cast<double>(daysFromCivil(year, month, day) - kEpochOffset);
  return true;
}

bool tryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // For example, 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  out = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
  return true;
}

void decodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec) {
  // Non-finite and out-of-range values decode as 0, which is 1899-12-30 00:00:00.000. The lower
  // bound is the first day of year 1.
  if (!std::isfinite(value) || value < -693593.0 || value > 2958466.0) value = 0;
  // Rounding to whole milliseconds first means a value just below midnight, such as 0.99999999,
  // decodes as 00:00 of the next day rather than 23:59:59.999.
  double ms = std::round(value * 86400000.0);
  int64_t days = static_cast<int64_t>(std::floor(ms / 86400000.0));
  int64_t rest = static_cast<int64_t>(ms - static_cast<double>(days) * 86400000.0);
  // Negative values count the time of day backwards from midnight.
  if (value < 0 && rest != 0) {
    // For example, -1.25 gives ms -108000000, floor days -2 and rest 64800000. Here the day
    // becomes -1 and rest becomes 21600000, so the result is 1899-12-29 06:00.
    days += 1;
    rest = 86400000 - rest;
  }
  civilFromDays(days + kEpochOffset, year, month, day);
  hour = static_cast<int>(rest / 3600000);
  minute = static_cast<int>(rest / 60000 % 60);
  second = static_cast<int>(rest / 1000 % 60);
  msec = static_cast<int>(rest % 1000);
}

double dateTimeToTimeStampMs(TDateTime value) {
  // The result is rounded to whole milliseconds, so converting back can differ from the input by
  // up to half a millisecond. A value of 0 gives 693593 × 86400000.
  return std::round((value + kDaysBeforeDateTimeZero) * 86400000.0);
}

// No rounding or range check is done here, so the inverse can give any double.
TDateTime timeStampMsToDateTime(double ms) { return ms / 86400000.0 - kDaysBeforeDateTimeZero; }

}  // namespace tav
