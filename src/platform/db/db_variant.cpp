#include "platform/db/db_variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/db/db_consts.h"
#include "platform/db/db_datetime.h"
#include "platform/os/exact_double.h"

namespace tav {

namespace {

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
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
      return dateTimeToStr(std::get<DateTag>(value_).value);
  }
  return std::string();
}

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
      return static_cast<int64_t>(std::nearbyint(d));
    }
    default:
      return 0;
  }
}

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

TDateTime TVariant::AsDateTime() const {
  if (Type() == varString) return strToDateTime(std::get<std::string>(value_));
  return AsFloat();
}

std::string floatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s(buf);
  const size_t e = s.find('E');
  if (e == std::string::npos) return s;
  // "1E+20" -> "1E20", "1E-05" -> "1E-5"
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  std::string sign;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    if (exp[0] == '-') sign = "-";
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "E" + sign + exp;
}

double strToFloat(const std::string& text) {
  const std::string t = trimmed(text);
  if (!t.empty()) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // Hexadecimal forms and infinities are not numbers here.
    const bool plain = t.find_first_of("xXnNiI") == std::string::npos;
    if (plain && end == t.c_str() + t.size() && errno != ERANGE) return v;
  }
  throw EConvertError(formatMessage(SInvalidFloat, text.c_str()));
}

int64_t strToInt(const std::string& text) {
  const std::string t = trimmed(text);
  if (!t.empty()) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() + t.size() && errno != ERANGE) return v;
  }
  throw EConvertError(formatMessage(SInvalidInteger, text.c_str()));
}

bool strToBool(const std::string& text) {
  const std::string t = trimmed(text);
  if (equalsNoCase(t, "TRUE") || equalsNoCase(t, "T") || equalsNoCase(t, "Y") ||
      equalsNoCase(t, "YES"))
    return true;
  if (equalsNoCase(t, "FALSE") || equalsNoCase(t, "F") || equalsNoCase(t, "N") ||
      equalsNoCase(t, "NO"))
    return false;
  throw EConvertError(formatMessage(SInvalidBoolean, text.c_str()));
}

std::string dateToStr(TDateTime value) {
  int y, mo, d, h, mi, sec, ms;
  decodeDateTime(value, y, mo, d, h, mi, sec, ms);
  return formatMessage("%04d-%02d-%02d", y, mo, d);
}

std::string dateTimeToStr(TDateTime value) {
  int y, mo, d, h, mi, sec, ms;
  decodeDateTime(value, y, mo, d, h, mi, sec, ms);
  std::string s = formatMessage("%04d-%02d-%02d", y, mo, d);
  if (h != 0 || mi != 0 || sec != 0) s += formatMessage(" %02d:%02d:%02d", h, mi, sec);
  return s;
}

TDateTime strToDateTime(const std::string& text) {
  const std::string t = trimmed(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  const int got =
      std::sscanf(t.c_str(), "%4d-%2d-%2d%n %2d:%2d%n:%2d%n", &y, &mo, &d, &n, &h, &mi, &n, &s, &n);
  TDateTime date = 0, time = 0;
  if ((got == 3 || got == 5 || got == 6) && static_cast<size_t>(n) == t.size() &&
      tryEncodeDate(y, mo, d, date) && tryEncodeTime(h, mi, s, 0, time))
    return date >= 0 ? date + time : date - time;  // before the epoch the time counts back
  throw EConvertError(formatMessage(SInvalidDateTime, text.c_str()));
}

}  // namespace tav
