// The date-time scale shared by the engine and the cursor layer: TDateTime is
// days since 1899-12-30 with the time of day as the fraction. Conversions to
// and from calendar parts refuse impossible dates instead of guessing.
#pragma once

#include <cstdint>

#include "platform/db/db_types.h"

namespace tav {

// Days from 0001-01-01 (day 0) to 1899-12-30.
inline constexpr double kDaysBeforeDateTimeZero = 693593.0;

// Calendar date to days; false when the date does not exist (years 1..9999).
bool tryEncodeDate(int year, int month, int day, TDateTime& out);
// Time of day to a fraction; false when out of range.
bool tryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
// The calendar parts of a date-time (the fraction rounded to milliseconds).
void decodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);

// Milliseconds since 0001-01-01, as some binary fields store date-times.
double dateTimeToTimeStampMs(TDateTime value);
TDateTime timeStampMsToDateTime(double ms);

}  // namespace tav
