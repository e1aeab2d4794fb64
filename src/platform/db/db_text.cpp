/*
 * Converts text to integers, floats, booleans and date-times, turns values back into text, and
 * reshapes numeric text into fixed-decimal form. The readers report failure through a bool or an
 * empty optional and do not throw; only checkUtf8 raises. parseDateTime uses the small digit and
 * separator readers from the anonymous namespace. The UTF-8 routines share utf8SequenceLength:
 * checkUtf8 stops at the first bad byte, while validUtf8 replaces each bad byte.
 */
#include "platform/db/db_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/db/db_datetime.h"
#include "platform/os/errors.h"

namespace tav {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII lower-case letters shift by 32; bytes of multi-byte UTF-8 characters pass through
// unchanged.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upperAscii(x) == upperAscii(y);
         });
}

// Reads 1..maxDigits digits at text[pos]; advances pos.
bool readNumber(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits, int& out) {
  size_t n = 0;
  int v = 0;
  while (pos + n < text.size() && isDigit(text[pos + n]) && n < maxDigits)
    v = v * 10 + (text[pos + n++] - '0');
  // A further digit after maxDigits makes the read fail instead of splitting the run, so a
  // five-digit year is refused. On failure pos is left where it was.
  if (n < minDigits || (pos + n < text.size() && isDigit(text[pos + n]))) return false;
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool parseInteger(std::string_view text, int64_t& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars takes a '-' but no '+'; one sign at the most.
  if (b < e && *b == '+') ++b;
  // A '-' counts only as the very first character, so "+-5" and "+" fail. from_chars reports
  // values beyond int64 through ec.
  if (b == e || !(isDigit(*b) || (*b == '-' && b == text.data()))) return false;
  const auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

bool parseFloat(std::string_view text, double& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b < e && *b == '+') ++b;
  // "+-1" is refused here. A '-' later in the text passes the character filter but then stops
  // from_chars before the end.
  if (b < e && *b == '-' && b != text.data()) return false;
  // Only digits, a point, signs and exponents: no "inf", "nan" or hex.
  if (std::any_of(b, e, [](char c) {
        return !(isDigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E');
      }))
    return false;
  double v = 0;
  const auto r = std::from_chars(b, e, v);
  // Example: "1-2" parses as 1 with ptr at the '-', so it fails, as do "1e" and ".".
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
  out = v;
  return true;
}

std::optional<bool> parseBoolean(std::string_view text) {
  // Whole-text, case-folded matches only: "yes" and "True" read as true, while "" or " 1" give
  // nullopt.
  for (const char* t : {"T", "Y", "YES", "TRUE", "1"})
    if (equalsNoCase(text, t)) return true;
  for (const char* f : {"F", "N", "NO", "FALSE", "0"})
    if (equalsNoCase(text, f)) return false;
  return std::nullopt;
}

bool parseDateTime(std::string_view text, TDateTime& out) {
  size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Eight digits not followed by a ninth digit select the compact form; seven digits fall through
  // to the dashed reader and fail at the missing '-'.
  const bool compact = text.size() >= 8 && std::all_of(text.begin(), text.begin() + 8, isDigit) &&
                       (text.size() == 8 || !isDigit(text[8]));
  if (compact) {
    const auto digits = [&](size_t at, size_t n) {
      int v = 0;
      for (size_t k = at; k < at + n; ++k) v = v * 10 + (text[k] - '0');
      return v;
    };
    y = digits(0, 4);
    mo = digits(4, 2);
    d = digits(6, 2);
    pos = 8;
  } else if (!readNumber(text, pos, 1, 4, y) || !expect(text, pos, '-') ||
             !readNumber(text, pos, 1, 2, mo) || !expect(text, pos, '-') ||
             !readNumber(text, pos, 1, 2, d)) {
    return false;
  }
  if (pos < text.size()) {
    // Only a blank or 'T' may separate the date from a time, and the time must then reach the end
    // of the text.
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    ++pos;
    if (!readNumber(text, pos, 1, 2, h) || !expect(text, pos, ':') ||
        !readNumber(text, pos, 1, 2, mi))
      return false;
    if (pos < text.size() && (!expect(text, pos, ':') || !readNumber(text, pos, 1, 2, s)))
      return false;
    if (pos != text.size()) return false;
  }
  TDateTime date = 0, time = 0;
  if (!tryEncodeDate(y, mo, d, date) || !tryEncodeTime(h, mi, s, 0, time)) return false;
  // Example: day -1 with time 0.25 gives -1.25, so the fraction stays the time of day counted away
  // from day 0.
  out = date >= 0 ? date + time : date - time;
  return true;
}

std::string decimalText(std::string_view text, int decimals) {
  const char* b = text.data();
  const char* e = b + text.size();
  bool neg = false;
  if (b < e && (*b == '+' || *b == '-')) neg = *b++ == '-';
  const char* intEnd = b;
  while (intEnd < e && isDigit(*intEnd)) ++intEnd;
  std::string whole(b, intEnd), frac;
  // "Plain" means digits, optionally a point and more digits, and nothing else.
  bool plain = intEnd == e;
  if (intEnd < e && *intEnd == '.') {
    const char* f = intEnd + 1;
    while (f < e && isDigit(*f)) ++f;
    frac.assign(intEnd + 1, f);
    plain = f == e;
  }
  // Exponent forms, stray characters and texts with no digits, such as "" or ".", go through
  // parseFloat. The snprintf output is already plain with exact decimals, so the recursive call
  // only normalises it.
  if (!plain || (whole.empty() && frac.empty())) {
    double v = 0;
    if (!parseFloat(text, v)) return std::string();
    // Room for the 309 integer digits of the largest double and the decimals.
    std::vector<char> buf(static_cast<size_t>(decimals) + 320);
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, v);
    return decimalText(buf.data(), decimals);
  }
  // Round to `decimals`, carrying into the integer digits.
  const size_t dec = static_cast<size_t>(decimals);
  std::string digits = whole + frac.substr(0, std::min(frac.size(), dec));
  // Short fractions are padded with zeros to exactly `decimals` digits.
  digits.append(dec - (digits.size() - whole.size()), '0');
  // Only the first dropped digit decides rounding. Example: "1.995" at 2 gives digits "199"; the
  // carry turns it into "200", which becomes "2.00".
  if (frac.size() > dec && frac[dec] >= '5') {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    // An all-nines run grows by one digit: "9.99" at 1 gives "99", then "100", then "10.0".
    if (i == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[i - 1];
  }
  const size_t intLen = digits.size() - dec;
  std::string intPart = digits.substr(0, intLen);
  const size_t nz = intPart.find_first_not_of('0');
  // An empty or all-zero integer part becomes "0", so ".5" at 1 gives "0.5".
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  std::string out;
  // The sign is written only when a non-zero digit survives rounding, so "-0.001" at 2 gives
  // "0.00".
  if (neg && digits.find_first_not_of('0') != std::string::npos) out += '-';
  out += intPart;
  if (decimals > 0) {
    out += '.';
    out += digits.substr(intLen);
  }
  return out;
}

std::string formatDate(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  decodeDateTime(value, y, mo, d, h, mi, s, ms);
  return formatMessage("%04d-%02d-%02d", y, mo, d);
}

std::string formatDateTime(TDateTime value, bool alwaysTime) {
  int y, mo, d, h, mi, s, ms;
  decodeDateTime(value, y, mo, d, h, mi, s, ms);
  std::string text = formatMessage("%04d-%02d-%02d", y, mo, d);
  // A time is appended only when it is not midnight, unless the caller asks for it.
  if (alwaysTime || h != 0 || mi != 0 || s != 0) text += formatMessage(" %02d:%02d:%02d", h, mi, s);
  return text;
}

std::string floatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  // %.15G drops trailing zeros and switches to an exponent below 1E-4 or at 15 digits of integer
  // part or more.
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

size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = byte(i);
  size_t n;
  uint32_t cp;
  // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and continuation bytes 0x80 to 0xBF used as leads,
  // start no sequence. C2 as the lowest two-byte lead already excludes two-byte overlong forms.
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

void checkUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // A NUL is valid UTF-8, but it is refused here all the same; byte positions in the messages
    // count from 1.
    if (text[i] == 0)
      throw EConvertError(
          formatMessage("The text contains a NUL byte at byte %d", static_cast<int>(i + 1)));
    const size_t n = utf8SequenceLength(text, i);
    if (n == 0)
      throw EConvertError(
          formatMessage("The text is not valid UTF-8 at byte %d", static_cast<int>(i + 1)));
    i += n;
  }
}

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      // Only the bad lead byte is consumed, so "\xE2\x82A" yields two U+FFFD followed by 'A'.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace tav
