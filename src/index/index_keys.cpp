// Index keys: numeric and date key encodings, key comparison and key text.
#include "index/index_file.h"
#include "index/index_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/data_file.h"
#include "dbf/dbf_messages.h"
#include "lang/lang_drivers.h"
#include "platform/db/db_datetime.h"
#include "platform/os/exact_double.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"

namespace tav {

using namespace index_layout;

namespace {

// Character keys ordered by their bytes, stopping after the first zero byte
// of b.
int compareBinary(const uint8_t* a, const uint8_t* b, int32_t len) {
  // Equal bytes continue only while b has not reached its zero terminator, so a zero byte in a
  // against a non-zero byte in b sorts a lower.
  for (int32_t i = 0; i < len; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (b[i] == 0) return 0;
  }
  return 0;
}

bool digitsAllZero(const uint8_t* k) {
  // Bytes 2 to 11 hold the packed digits (two a byte, up to 20), so a key with none set is a zero
  // whatever its sign byte says.
  for (int i = 2; i < 12; ++i)
    if (k[i] != 0) return false;
  return true;
}

// MDX numeric keys. A key is negative when its sign bit is set and it has a
// non-zero digit, so a negative zero equals zero and negative fractions order
// below zero.
int compareMdxNumeric(const uint8_t* a, const uint8_t* b) {
  const bool negA = (a[1] & 0x80) && !digitsAllZero(a);
  const bool negB = (b[1] & 0x80) && !digitsAllZero(b);
  if (negA != negB) return negA ? -1 : 1;
  int c = 0;
  // With equal signs the exponent byte orders magnitudes first, then the packed digits byte by
  // byte. For two negatives the result is flipped on return.
  if (a[0] != b[0]) {
    c = a[0] < b[0] ? -1 : 1;
  } else {
    c = std::memcmp(a + 2, b + 2, 10);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return negA ? -c : c;
}

// Digits (without leading and trailing zeros) and decimal exponent of a value.
void decimalDigits(const TIndexKeyExpr::Value& v, std::string& digits, int& exponent, bool& neg) {
  digits.clear();
  exponent = 0;
  neg = false;
  // A whole double of at most 15 digits has exactly the digits of the
  // integer (the general path rounds to 15 significant digits).
  const bool whole = v.IsInteger || (std::fabs(v.Real) < 1e15 && v.Real == std::trunc(v.Real));
  if (whole) {
    const int64_t integer = v.IsInteger ? v.Integer : static_cast<int64_t>(v.Real);
    if (integer == 0) return;
    neg = integer < 0;
    // The magnitude is taken in unsigned arithmetic so that the most negative int64 has no signed
    // overflow.
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(integer) : static_cast<uint64_t>(integer);
    digits = std::to_string(mag);
    exponent = static_cast<int>(digits.size());
  } else {
    const double d = v.Real;
    if (!std::isfinite(d) || d == 0) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", d);
    const char* p = buf;
    if (*p == '-') {
      neg = true;
      ++p;
    }
    for (; *p && *p != 'e'; ++p)
      if (*p >= '0' && *p <= '9') digits += *p;
    // Plus one shifts the exponent from d.ddd form to 0.ddd form, the form EncodeNumericKey
    // stores.
    exponent = (*p == 'e') ? std::atoi(p + 1) + 1 : 1;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  // A value that left no digits is zero and is never negative.
  if (digits.empty()) neg = false;
}

}  // namespace

// ---------------------------------------------------------------- keys

void TIndexFile::EncodeNumericKey(const TIndexKeyExpr::Value& v, uint8_t* key) const {
  // NDX keys are the value as a little-endian double.
  if (!mdx_) {
    putLEDouble(key, v.IsInteger ? os::exactDouble(v.Integer) : v.Real);
    return;
  }
  std::memset(key, 0, 12);
  std::string digits;
  int e = 0;
  bool neg = false;
  decimalDigits(v, digits, e, neg);
  if (digits.empty()) {
    // Zero, NaN and infinities all encode as exponent byte 52 with no sign and no digits.
    key[0] = 52;
    return;
  }
  // Negative exponents become leading zeros so the exponent byte never drops below 52. For
  // example, 0.005 gives "5" with e = -2, which becomes "005" with e = 0.
  if (e < 0) {
    digits.insert(0, static_cast<size_t>(-e), '0');
    e = 0;
  }
  if (digits.size() > 20) digits.resize(20);
  // Values so small that their leading zeros push every digit past the 20 kept encode as zero.
  if (digits.find_first_not_of('0') == std::string::npos) {
    key[0] = 52;
    return;
  }
  key[0] = static_cast<uint8_t>(std::min(52 + e, 255));
  key[1] = neg ? 0x80 : 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    // Even-numbered digits take the high nibble and odd ones the low nibble, so "12345" packs as
    // 0x12 0x34 0x50.
    key[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
}

int TIndexFile::CompareKeyBytes(const uint8_t* a, const uint8_t* b) const {
  const TIndexTag& t = *tags_[static_cast<size_t>(selected_)];
  int c;
  // Date-key tags compare as doubles even in an MDX file. Only numeric MDX tags use the packed
  // decimal form.
  if (t.Numeric || t.DateKey) {
    if (mdx_ && !t.DateKey) {
      c = compareMdxNumeric(a, b);
    } else {
      const double x = getLEDouble(a), y = getLEDouble(b);
      c = x < y ? -1 : (x > y ? 1 : 0);
    }
  } else if (t.KeyType == 'C' && Locale != DbfLocale_Bin) {
    c = CompareCharKeys(a, b, t.KeyLen, Locale);
  } else {
    c = compareBinary(a, b, t.KeyLen);
  }
  // Descending tags invert every comparison, so page searches need no separate descending path.
  return t.Descending ? -c : c;
}

void TIndexFile::KeyFromRecord(const uint8_t* record, uint8_t* key) {
  TIndexTag& t = Tag();
  // The expression is compiled on demand before each evaluation.
  compileKey(t);
  const TIndexKeyExpr::Value v = t.KeyExpr->Evaluate(record);
  switch (t.KeyExpr->ResultKind()) {
    case TIndexKeyExpr::kCharacter: {
      // Character results are cut or space-padded to exactly KeyLen bytes.
      const int32_t n = std::min(t.KeyLen, t.KeyExpr->ResultLength());
      std::memcpy(key, v.Text, static_cast<size_t>(n));
      std::memset(key + n, ' ', static_cast<size_t>(t.KeyLen - n));
      if (t.Numeric || t.DateKey) throw EDbfError(STRING_INVALID_INDEX_TYPE);
      break;
    }
    case TIndexKeyExpr::kNumeric:
      if (!t.Numeric) throw EDbfError(STRING_INVALID_INDEX_TYPE);
      EncodeNumericKey(v, key);
      break;
    case TIndexKeyExpr::kDate:
      // A date on a numeric tag is keyed by its julian day number through EncodeNumericKey.
      if (!t.Numeric && !t.DateKey) throw EDbfError(STRING_INVALID_INDEX_TYPE);
      EncodeDateKey(v.Real, key);
      break;
    default:
      throw EDbfError(STRING_INVALID_INDEX_TYPE);
  }
}

void TIndexFile::EncodeDateKey(double date, uint8_t* key) const {
  const TIndexTag& t = *tags_[static_cast<size_t>(selected_)];
  // A record without a date keys as day 0, as blank dates do in dBase.
  const double julian =
      std::isfinite(date) && date != 0 ? std::floor(date) + kJulianDayOfDateTimeZero : 0;
  // Date-key tags store the julian day as a double. Numeric tags use that tag's numeric encoding
  // instead, which is packed decimal in MDX.
  if (t.DateKey) {
    putLEDouble(key, julian);
    return;
  }
  TIndexKeyExpr::Value v;
  v.Real = julian;
  EncodeNumericKey(v, key);
}

bool TIndexFile::TagKeysAreDates() {
  TIndexTag& t = Tag();
  if (t.DateKey) return true;
  // Only a numeric tag can hold dates without the date-key flag, and then only if its expression
  // yields a date.
  if (!t.Numeric) return false;
  try {
    compileKey(t);
  } catch (const Exception&) {
    return false;  // an expression this table cannot compile has no kind
  }
  return t.KeyExpr->ResultKind() == TIndexKeyExpr::kDate;
}

std::string TIndexFile::KeyText(const uint8_t* key) const {
  const TIndexTag& t = *tags_[static_cast<size_t>(selected_)];
  if (t.DateKey) {
    const double julian = getLEDouble(key);
    // Julian day 0 is the blank date and shows as empty text.
    if (julian == 0) return std::string();
    char buf[16];
    int y, mo, d, h, mi, sec, ms;
    decodeDateTime(julian - kJulianDayOfDateTimeZero, y, mo, d, h, mi, sec, ms);
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, mo, d);
    return buf;
  }
  if (t.Numeric) {
    double d;
    if (mdx_) {
      std::string text = "0.";
      // The key is rebuilt as text in the form "0." followed by 20 digits and "e" with the
      // exponent byte minus 52. For example, exponent byte 55 with digits 12345 gives 0.12345e3,
      // which is 123.45.
      for (int i = 0; i < 20; ++i) {
        const uint8_t b = key[2 + i / 2];
        // The modulo keeps a nibble of 10 to 15 a single digit character.
        text += static_cast<char>('0' + ((i % 2 == 0) ? (b >> 4) : (b & 15)) % 10);
      }
      text += "e" + std::to_string(int(key[0]) - 52);
      d = std::strtod(text.c_str(), nullptr);
      // As in compareMdxNumeric, the sign bit counts only for a non-zero value.
      if ((key[1] & 0x80) && d != 0) d = -d;
    } else {
      d = getLEDouble(key);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
  }
  int32_t n = 0;
  while (n < t.KeyLen && key[n] != 0) ++n;
  while (n > 0 && key[n - 1] <= ' ') --n;
  return std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(n));
}

}  // namespace tav
