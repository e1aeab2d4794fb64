// Values as text, one set of rules for every layer that reads or writes them:
// the field objects of the cursor layer and the command-line tool. Nothing here
// depends on the locale: the decimal separator is '.', dates are "yyyy-mm-dd".
//
// The readers say only whether a text is a value; each caller raises its own
// message, trims what its callers may pad, and decides what an empty text means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/db_types.h"

namespace tav {

// --- reading ----------------------------------------------------------------------

// An optional sign ('+' or '-') and decimal digits, the whole text, in range.
bool parseInteger(std::string_view text, int64_t& out);
// A decimal number with optional fraction and exponent ("-1.5", ".5", "2e10"),
// the whole text, finite. Hexadecimal forms, infinities and NaN are refused.
bool parseFloat(std::string_view text, double& out);
// T, Y, YES, TRUE, 1 and F, N, NO, FALSE, 0, in any letter case.
std::optional<bool> parseBoolean(std::string_view text);
// "yyyy-mm-dd" (year of 1 to 4 digits, month and day of 1 or 2) or "yyyymmdd",
// then optionally a blank or 'T' and "hh:nn" or "hh:nn:ss". The date must
// exist (years 1 to 9999). Before 1899-12-30 the time counts back from the
// day's number, as the date-time scale keeps it.
bool parseDateTime(std::string_view text, TDateTime& out);

// A number as N and F fields store it: optional "-", the integer digits
// without leading zeros, and exactly `decimals` decimals (rounded half up).
// Plain decimal texts are handled as digits, so integers of any width stay
// exact; exponent forms ("1e5") go through a double. Empty when the text is no
// number.
std::string decimalText(std::string_view text, int decimals);

// --- writing ----------------------------------------------------------------------

// "yyyy-mm-dd".
std::string formatDate(TDateTime value);
// "yyyy-mm-dd hh:nn:ss"; without the time at midnight unless alwaysTime.
std::string formatDateTime(TDateTime value, bool alwaysTime);
// Shortest text that reads back as the same value (at most 15 significant
// digits): whole numbers without a fraction, "1E20" style exponents.
std::string floatToStr(double value);

// --- UTF-8 --------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence starting at s[i]; 0 when there is
// none (a stray byte, a cut sequence, an overlong form, a surrogate).
size_t utf8SequenceLength(std::string_view s, size_t i);
// Raises EConvertError naming the byte (counted from 1) of the first NUL or
// of the first byte that starts no well-formed sequence.
void checkUtf8(std::string_view text);
// The text with every byte that starts no well-formed sequence replaced by
// U+FFFD: safe to write where UTF-8 is promised.
std::string validUtf8(std::string_view text);

}  // namespace tav
