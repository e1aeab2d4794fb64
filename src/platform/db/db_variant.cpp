#include "platform/db/db_variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/db/db_consts.h"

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

// Days from 0001-01-01 (proleptic Gregorian) to the given date, 0-based.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

const int64_t kUnixToDelphi = 25569;  // 1970-01-01 on the TDateTime scale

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
      return static_cast<double>(std::get<int64_t>(value_));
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

TDateTime encodeDate(int year, int month, int day) {
  return static_cast<double>(daysFromCivil(year, month, day) + kUnixToDelphi);
}

void decodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t z = static_cast<int64_t>(std::floor(value)) - kUnixToDelphi + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

std::string dateToStr(TDateTime value) {
  int y, m, d;
  decodeDate(value, y, m, d);
  return formatMessage("%04d-%02d-%02d", y, m, d);
}

std::string dateTimeToStr(TDateTime value) {
  const double days = std::floor(value);
  int64_t secs = std::llround((value - days) * 86400.0);
  double dayPart = days;
  if (secs >= 86400) {
    secs -= 86400;
    dayPart += 1;
  }
  std::string s = dateToStr(dayPart);
  if (secs == 0) return s;
  return s + formatMessage(" %02d:%02d:%02d", static_cast<int>(secs / 3600),
                           static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
}

TDateTime strToDateTime(const std::string& text) {
  const std::string t = trimmed(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  const int got =
      std::sscanf(t.c_str(), "%4d-%2d-%2d%n %2d:%2d%n:%2d%n", &y, &mo, &d, &n, &h, &mi, &n, &s, &n);
  const bool ok = (got == 3 || got == 5 || got == 6) && static_cast<size_t>(n) == t.size() &&
                  mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 60 &&
                  h >= 0 && mi >= 0 && s >= 0;
  if (ok) {
    int cy, cm, cd;
    const TDateTime date = encodeDate(y, mo, d);
    decodeDate(date, cy, cm, cd);
    if (cy == y && cm == mo && cd == d) return date + (h * 3600 + mi * 60 + s) / 86400.0;
  }
  throw EConvertError(formatMessage(SInvalidDateTime, text.c_str()));
}

}  // namespace tav
