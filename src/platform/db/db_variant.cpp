/*
 * Converts a tagged dynamic value to text, float, integer, boolean or date-time, and reads those
 * kinds back from text. Each As* method switches on the stored alternative; string sources go
 * through the str* readers, which trim blanks and tabs, parse, and throw EConvertError quoting the
 * untrimmed text. AsInteger, AsBoolean and AsDateTime build on AsFloat, so numeric and date
 * sources share one path.
 */
#include "platform/db/db_variant.h"

#include <cmath>

#include "platform/db/db_consts.h"
#include "platform/os/exact_double.h"

namespace tav {

namespace {

// Strips only spaces and tabs from both ends, so "  12\t" gives "12"; a text of nothing but blanks
// gives an empty string.
std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string TVariant::AsString() const {
  switch (Type()) {
    case varEmpty:
    case varNull:
      return std::string();
    case varBoolean:
      return std::get<bool>(value_) ? "True" : "False";
    case varInteger:
      return std::to_string(std::get<int64_t>(value_));
    case varDouble:
      return floatToStr(std::get<double>(value_));
    case varString:
      return std::get<std::string>(value_);
    case varDate:
      return formatDateTime(std::get<DateTag>(value_).value, false);
  }
  return std::string();
}

// Clear values and any unlisted type read as 0; a date reads as its raw day-number double.
double TVariant::AsFloat() const {
  switch (Type()) {
    case varBoolean:
      return std::get<bool>(value_) ? 1 : 0;
    case varInteger:
      return os::exactDouble(std::get<int64_t>(value_));
    case varDouble:
      return std::get<double>(value_);
    case varString:
      return strToFloat(std::get<std::string>(value_));
    case varDate:
      return std::get<DateTag>(value_).value;
    default:
      return 0;
  }
}

int64_t TVariant::AsInteger() const {
  switch (Type()) {
    case varBoolean:
      return std::get<bool>(value_) ? 1 : 0;
    case varInteger:
      return std::get<int64_t>(value_);
    case varString:
      return strToInt(std::get<std::string>(value_));
    case varDouble:
    case varDate: {
      const double d = AsFloat();
      if (!(d > -9.3e18 && d < 9.3e18))
        throw EConvertError(formatMessage(SInvalidInteger, floatToStr(d).c_str()));
      // nearbyint uses the current rounding mode, which is ties-to-even by default, so 2.5 gives 2
      // and 3.5 gives 4.
      return static_cast<int64_t>(std::nearbyint(d));
    }
    default:
      return 0;
  }
}

// Any numeric or date value other than 0 is true, so a NaN double also reads as true.
bool TVariant::AsBoolean() const {
  switch (Type()) {
    case varBoolean:
      return std::get<bool>(value_);
    case varString:
      return strToBool(std::get<std::string>(value_));
    case varInteger:
    case varDouble:
    case varDate:
      return AsFloat() != 0;
    default:
      return false;
  }
}

// Text is parsed as a date-time; every other type passes through AsFloat, so a clear value gives 0
// and a boolean gives 1 or 0.
TDateTime TVariant::AsDateTime() const {
  if (Type() == varString) return strToDateTime(std::get<std::string>(value_));
  return AsFloat();
}

double strToFloat(const std::string& text) {
  double v = 0;
  if (!parseFloat(trimmed(text), v))
    throw EConvertError(formatMessage(SInvalidFloat, text.c_str()));
  return v;
}

int64_t strToInt(const std::string& text) {
  int64_t v = 0;
  if (!parseInteger(trimmed(text), v))
    throw EConvertError(formatMessage(SInvalidInteger, text.c_str()));
  return v;
}

bool strToBool(const std::string& text) {
  const std::optional<bool> v = parseBoolean(trimmed(text));
  if (!v) throw EConvertError(formatMessage(SInvalidBoolean, text.c_str()));
  return *v;
}

TDateTime strToDateTime(const std::string& text) {
  TDateTime v = 0;
  if (!parseDateTime(trimmed(text), v))
    throw EConvertError(formatMessage(SInvalidDateTime, text.c_str()));
  return v;
}

}  // namespace tav
