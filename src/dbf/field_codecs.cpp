// The field codecs of a data file: one reader (and, for the kinds the engine
// writes, one writer) per codec of a binary field; text fields go through
// readTextValue and the writeText* writers by the dataset type asked for.
#include "dbf/data_file.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/data_file_layout.h"
#include "dbf/dbf_messages.h"
#include "dbf/memo_file.h"
#include "platform/db/db_datetime.h"
#include "platform/os/exact_double.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_file.h"
#include "platform/os/os_path.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

namespace tav {

using namespace data_file_layout;

namespace {

// The bytes of a text field without trailing blanks (and leading ones when
// asked); returns [begin, end) indexes.
std::pair<int, int> trimmed(const uint8_t* p, int size, bool leading) {
  int b = 0, e = size;
  // Long fields are mostly padding: skip it eight bytes at a time while a
  // whole word is blanks (or zeros), then byte by byte.
  constexpr uint64_t kBlanks = 0x2020202020202020u;
  while (e - b >= 8) {
    uint64_t w;
    std::memcpy(&w, p + e - 8, 8);
    if (w != kBlanks && w != 0) break;
    e -= 8;
  }
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  if (leading)
    while (b < e && p[b] == ' ') ++b;
  return {b, e};
}

// Logical letters: T, t, Y and y are true; F, f, N, n (and anything else) false.
bool isTrueLogical(char c) { return c == 'T' || c == 't' || c == 'Y' || c == 'y'; }

bool isAll(const uint8_t* b, const uint8_t* e, uint8_t c) {
  return std::all_of(b, e, [c](uint8_t x) { return x == c; });
}

// Parses a whole decimal integer; false when the text is not one.
template <typename T>
bool parseInteger(const char* b, const char* e, T& out) {
  if (b < e && *b == '+') ++b;
  if (b == e) return false;
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

// Plain decimal text ([-]digits[.digits], at most 15 digits) as stored
// numbers are written: both the digits and the power of ten are exact
// doubles, so one division gives the correctly rounded value that the
// general parser would. False for anything else.
bool parsePlainDecimal(const char* b, const char* e, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = b < e && *b == '-';
  if (negative) ++b;
  int64_t digits = 0;
  int count = 0, decimals = -1;
  for (; b < e; ++b) {
    if (*b >= '0' && *b <= '9') {
      if (++count > 15) return false;
      digits = digits * 10 + (*b - '0');
      if (decimals >= 0) ++decimals;
    } else if (*b == '.' && decimals < 0) {
      decimals = 0;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  const double v = static_cast<double>(digits) / kPow10[decimals > 0 ? decimals : 0];
  out = negative ? -v : v;
  return true;
}

bool parseFloat(const char* b, const char* e, double& out) {
  if (b < e && *b == '+') ++b;
  if (b == e) return false;
  if (parsePlainDecimal(b, e, out)) return true;
  auto r = std::from_chars(b, e, out, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == e && std::isfinite(out);
}

// Two decimal digits (or four) at p; `fallback` when not a number.
int digitsOr(const uint8_t* p, int n, int available, int fallback) {
  if (n > available) return fallback;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return fallback;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// Fixed-point text of v with `decimals` decimals, rounded to `significant`
// significant digits; exponent form when the integer part is longer than
// that.
std::string formatFixed(double v, int significant, int decimals) {
  if (significant < 1) significant = 1;
  if (significant > 18) significant = 18;
  char buf[400];
  if (v != 0 && std::isfinite(v)) {
    // Round to the significant digits first.
    std::snprintf(buf, sizeof buf, "%.*e", significant - 1, v);
    const double rounded = std::strtod(buf, nullptr);
    const double magnitude = std::fabs(rounded);
    const int intDigits =
        magnitude >= 1 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 1;
    if (intDigits > significant) {
      std::snprintf(buf, sizeof buf, "%.*E", significant - 1, rounded);
      return buf;
    }
    v = rounded;
  }
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The shortest exponent form of v whose text has at most `width` characters,
// or an empty string when none fits.
std::string fitExponent(double v, int width) {
  char buf[64];
  for (int digits = 17; digits >= 1; --digits) {
    std::snprintf(buf, sizeof buf, "%.*E", digits - 1, v);
    if (static_cast<int>(std::strlen(buf)) <= width) return buf;
  }
  return {};
}

// A whole number for the dataset type asked for.
void storeInteger(int64_t value, TFieldType type, void* dst) {
  if (type == ftLargeint)
    *static_cast<int64_t*>(dst) = value;
  else if (type == ftFloat || type == ftCurrency)
    *static_cast<double*>(dst) = os::exactDouble(value);
  else
    *static_cast<int32_t*>(dst) = static_cast<int32_t>(value);
}

bool readBigEndianInt(const uint8_t* p, int size, TFieldType type, void* dst) {
  if (size < 4) return false;
  const uint32_t v = getBE32(p);
  if (v == 0) return false;
  if (dst) storeInteger(static_cast<int32_t>(v ^ 0x80000000u), type, dst);
  return true;
}

bool readLittleEndianInt(const uint8_t* p, void* dst) {
  if (dst) *static_cast<int32_t*>(dst) = static_cast<int32_t>(getLE32(p));
  return true;
}

bool readFoxMemoBlock(const uint8_t* p, void* dst) {
  const int32_t block = static_cast<int32_t>(getLE32(p));
  if (block == 0) return false;
  if (dst) *static_cast<int32_t*>(dst) = block;
  return true;
}

bool readFoxDateTime(const uint8_t* p, void* dst) {
  const int32_t julian = static_cast<int32_t>(getLE32(p));
  const int32_t ms = static_cast<int32_t>(getLE32(p + 4));
  if (julian == 0 && ms == 0) return false;
  // Julian day 2415019 is 1899-12-30.
  if (dst) *static_cast<TDateTime*>(dst) = (julian - 2415019) + ms / 86400000.0;
  return true;
}

// @ and O: the double's bits, big-endian, turned so that bytes sort as values.
bool readOrderedDouble(const uint8_t* p, bool timeStamp, TDateTimeHandling handling, void* dst) {
  uint64_t b = getBE64(p);
  if (b == 0) return false;
  if (!timeStamp) b = static_cast<int64_t>(b) > 0 ? ~b : (b ^ 0x8000000000000000ull);
  double d;
  std::memcpy(&d, &b, 8);
  if (timeStamp && handling == dtBDETimeStamp) d = timeStampMsToDateTime(d);
  if (dst) *static_cast<double*>(dst) = d;
  return true;
}

void writeOrderedDouble(uint8_t* p, double d, bool timeStamp, TDateTimeHandling handling) {
  if (timeStamp && handling == dtBDETimeStamp) d = dateTimeToTimeStampMs(d);
  uint64_t b;
  std::memcpy(&b, &d, 8);
  if (!timeStamp) b = (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
  putBE64(p, b);
}

// Text values by the dataset type asked for; t holds n bytes without the
// blanks around them. A number that does not read is 0, a memo block -1, a
// date that is not one 0 (and a date-time whose time is not one, too).
template <typename T>
void readTextInteger(const char* t, int n, T fallback, void* dst) {
  T v = fallback;
  if (!parseInteger(t, t + n, v)) v = fallback;
  *static_cast<T*>(dst) = v;
}

void readTextFloat(const char* t, int n, void* dst) {
  double v = 0;
  if (!parseFloat(t, t + n, v)) v = 0;
  *static_cast<double*>(dst) = v;
}

// yyyymmdd[hhmmss]: missing digits read as 1.
void readTextDate(const char* t, int n, bool withTime, void* dst) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(t);
  auto part = [&](int at, int digits) { return digitsOr(s + std::min(at, n), digits, n - at, 1); };
  TDateTime date = 0, time = 0;
  if (!tryEncodeDate(part(0, 4), part(4, 2), part(6, 2), date)) date = 0;
  if (withTime && !tryEncodeTime(part(8, 2), part(10, 2), part(12, 2), 0, time)) {
    date = 0;
    time = 0;
  }
  *static_cast<TDateTime*>(dst) = date + (date < 0 ? -time : time);
}

void readTextValue(const char* t, int n, TFieldType type, void* dst) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      static_cast<std::string*>(dst)->assign(t, t + n);
      return;
    case ftSmallint:
      return readTextInteger<int16_t>(t, n, 0, dst);
    case ftInteger:
    case ftAutoInc:
      return readTextInteger<int32_t>(t, n, 0, dst);
    case ftLargeint:
      return readTextInteger<int64_t>(t, n, 0, dst);
    case ftMemo:
    case ftBlob:
    case ftGraphic:
      return readTextInteger<int32_t>(t, n, -1, dst);
    case ftBoolean:
      *static_cast<bool*>(dst) = isTrueLogical(*t);
      return;
    case ftFloat:
    case ftCurrency:
      return readTextFloat(t, n, dst);
    case ftDate:
    case ftDateTime:
      return readTextDate(t, n, type == ftDateTime, dst);
    default:
      return;
  }
}

// A numeric value as it comes in: integers by their dataset type's width,
// everything else numeric as a double.
struct TNumber {
  int64_t integer = 0;
  double real = 0;
  bool isInteger = true;
  double asDouble() const { return isInteger ? os::exactDouble(integer) : real; }
  int64_t asInt64() const {
    if (isInteger) return integer;
    if (!std::isfinite(real) || real >= 9.2e18 || real <= -9.2e18) return 0;
    return static_cast<int64_t>(std::llround(real));
  }
};

TNumber numberOf(TFieldType type, const void* value) {
  TNumber n;
  switch (type) {
    case ftSmallint:
      n.integer = *static_cast<const int16_t*>(value);
      break;
    case ftInteger:
    case ftAutoInc:
    case ftMemo:
    case ftBlob:
    case ftGraphic:
      n.integer = *static_cast<const int32_t*>(value);
      break;
    case ftLargeint:
      n.integer = *static_cast<const int64_t*>(value);
      break;
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftDateTime:
      n.real = *static_cast<const double*>(value);
      n.isInteger = false;
      break;
    default:
      break;
  }
  return n;
}

// Text kept to the field: left-aligned and blank-padded, cut at its size.
void writeTextString(uint8_t* p, int size, const std::string& s) {
  const size_t n = std::min(s.size(), static_cast<size_t>(size));
  std::memcpy(p, s.data(), n);
  std::memset(p + n, ' ', static_cast<size_t>(size) - n);
}

void writeTextBoolean(uint8_t* p, int size, bool v) {
  if (size <= 0) return;
  p[0] = v ? 'T' : 'F';
  std::memset(p + 1, ' ', static_cast<size_t>(size - 1));
}

// Digits right-aligned and zero-padded; the sign, if any, first. A negative
// number in a one-character field cannot be written: the field goes blank.
void writeTextInteger(uint8_t* p, int size, int64_t v) {
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits = std::to_string(mag);
  const int room = v < 0 ? size - 1 : size;
  if (room <= 0) {
    std::memset(p, ' ', static_cast<size_t>(size));
    return;
  }
  if (static_cast<int>(digits.size()) > room) digits = digits.substr(digits.size() - room);
  // Built by appending: gcc 12 at -O3 misreports the concatenation (-Wrestrict).
  std::string text;
  if (v < 0) text += '-';
  text.append(static_cast<size_t>(room) - digits.size(), '0');
  text += digits;
  std::memcpy(p, text.data(), static_cast<size_t>(size));
}

// Right-aligned in blanks with the field's decimals, then fewer, then the
// exponent form, so the text stays within the field; a number that cannot be
// shown at all leaves it blank.
void writeTextFloat(uint8_t* p, int size, int decimals, double d) {
  std::string text = formatFixed(d, size, decimals);
  while (static_cast<int>(text.size()) > size && decimals > 0)
    text = formatFixed(d, size, --decimals);
  if (static_cast<int>(text.size()) > size) text = fitExponent(d, size);
  const int n = static_cast<int>(text.size());
  if (n >= size) {
    std::memcpy(p, text.data() + (n - size), static_cast<size_t>(size));
  } else {
    std::memset(p, ' ', static_cast<size_t>(size - n));
    std::memcpy(p + (size - n), text.data(), static_cast<size_t>(n));
  }
}

// yyyymmdd, with hhmmss for a date-time.
void writeTextDate(uint8_t* p, int size, TDateTime value, bool withTime) {
  int y, mo, dd, hh, mi, ss, ms;
  decodeDateTime(value, y, mo, dd, hh, mi, ss, ms);
  char buf[32];
  if (withTime)
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", y, mo, dd, hh, mi, ss);
  else
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, mo, dd);
  writeTextString(p, size, buf);
}

}  // namespace

bool TDbfDataFile::ReadFieldValue(int field, TFieldType type, void* dst,
                                  const uint8_t* record) const {
  const TDbfFieldDef& def = FieldList[field];
  const uint8_t* p = record + def.Offset;
  const int size = def.Size();
  switch (def.Codec()) {
    case TFieldCodec::BigEndianInt:
      return readBigEndianInt(p, size, type, dst);
    case TFieldCodec::LittleEndianInt:
      return readLittleEndianInt(p, dst);
    case TFieldCodec::FoxMemoBlock:
      return readFoxMemoBlock(p, dst);
    case TFieldCodec::FoxDateTime:
      return readFoxDateTime(p, dst);
    case TFieldCodec::TimeStamp:
    case TFieldCodec::OrderedDouble:
      return readOrderedDouble(p, def.Codec() == TFieldCodec::TimeStamp, DateTimeHandling, dst);
    case TFieldCodec::FoxDouble:
      if (dst) *static_cast<double*>(dst) = getLEDouble(p);
      return true;
    case TFieldCodec::FoxCurrency:
      if (dst)
        *static_cast<double*>(dst) = os::exactDouble(static_cast<int64_t>(getLE64(p))) / 10000.0;
      return true;
    case TFieldCodec::Bytes:
      return false;
    case TFieldCodec::Text:
      break;
  }

  // Everything else is text, trimmed (numbers and dates also of leading
  // blanks); all blanks is no value.
  const bool isString = type == ftString || type == ftFixedChar || type == ftWideString;
  auto [b, e] = trimmed(p, size, !isString);
  if (b == e) return false;
  // Other writers store "?" for an unknown logical, all zeros for a null
  // date and asterisks for a null number (shapelib, so GDAL; dBase marks a
  // number too wide for its field so): all read as no value.
  if (type == ftBoolean && p[b] == '?') return false;
  if ((type == ftDate || type == ftDateTime) && isAll(p + b, p + e, '0')) return false;
  const char letter = def.NativeFieldType();
  if ((letter == 'N' || letter == 'F') && isAll(p + b, p + e, '*')) return false;
  if (dst) readTextValue(reinterpret_cast<const char*>(p + b), e - b, type, dst);
  return true;
}

void TDbfDataFile::WriteFieldValue(int field, TFieldType type, uint8_t* record,
                                   const void* value) const {
  const TDbfFieldDef& def = FieldList[field];
  uint8_t* p = record + def.Offset;
  const int size = def.Size();
  const TFieldCodec codec = def.Codec();
  if (!value) {
    std::memset(p, isBinaryCodec(codec) ? 0 : ' ', static_cast<size_t>(size));
    return;
  }
  const TNumber number = numberOf(type, value);
  switch (codec) {
    case TFieldCodec::BigEndianInt:
      if (size >= 4)
        putBE32(p, static_cast<uint32_t>(static_cast<int32_t>(number.asInt64())) ^ 0x80000000u);
      return;
    case TFieldCodec::LittleEndianInt:
      putLE32(p, static_cast<uint32_t>(static_cast<int32_t>(number.asInt64())));
      return;
    case TFieldCodec::TimeStamp:
    case TFieldCodec::OrderedDouble:
      writeOrderedDouble(p, number.asDouble(), codec == TFieldCodec::TimeStamp, DateTimeHandling);
      return;
    case TFieldCodec::Text:
      break;
    default:
      return;  // FoxPro's other binary kinds are read, not written; bytes stay.
  }
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return writeTextString(p, size, *static_cast<const std::string*>(value));
    case ftBoolean:
      return writeTextBoolean(p, size, *static_cast<const bool*>(value));
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftAutoInc:
      return writeTextInteger(p, size, number.asInt64());
    case ftFloat:
    case ftCurrency:
      return writeTextFloat(p, size, def.Precision(), number.asDouble());
    case ftDate:
    case ftDateTime:
      return writeTextDate(p, size, *static_cast<const TDateTime*>(value),
                           type == ftDateTime && def.NativeFieldType() != 'D');
    default:
      return;
  }
}

void TDbfDataFile::InitRecord(uint8_t* record) const {
  std::memset(record, ' ', static_cast<size_t>(GetRecordSize()));
  for (int i = 0; i < FieldList.Count(); ++i) {
    const TDbfFieldDef& def = FieldList[i];
    if (isBinaryCodec(def.Codec()))
      std::memset(record + def.Offset, 0, static_cast<size_t>(def.Size()));
    if (def.HasDefault && def.DefaultValue.size() >= static_cast<size_t>(def.Size()))
      std::memcpy(record + def.Offset, def.DefaultValue.data(), static_cast<size_t>(def.Size()));
  }
}

void TDbfDataFile::StoreMemoField(int field, const std::string& data, uint8_t* record) {
  const TDbfFieldDef& def = FieldList[field];
  assert(def.IsMemo());
  uint8_t* p = record + def.Offset;
  const size_t size = static_cast<size_t>(def.Size());
  const bool binary = def.Codec() == TFieldCodec::FoxMemoBlock;
  std::memset(p, binary ? 0 : ' ', size);
  if (data.empty()) return;
  if (!MemoFile)
    throw EDbfError(
        formatMessage(STRING_FILE_NOT_FOUND, os::changeFileExt(FileName, ".dbt").c_str()));
  int32_t block = 0;
  MemoFile->StoreMemo(block, 0, data);
  if (binary) {
    putLE32(p, static_cast<uint32_t>(block));
    return;
  }
  // Right-aligned in blanks, as dBase writes it.
  const std::string digits = std::to_string(block);
  // Only a damaged field list has a memo field too narrow for its numbers.
  if (digits.size() > size) throw EDbfError(STRING_INVALID_DBF_FILE);
  std::memcpy(p + size - digits.size(), digits.data(), digits.size());
}

}  // namespace tav
