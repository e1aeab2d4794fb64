#include "cli/field_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "expr/Dbf_Lang.h"
#include "expr/Dbf_Memo.h"
#include "platform/db/db_datetime.h"
#include "platform/os/errors.h"
#include "platform/os/os_codepage.h"

namespace tav::cli {

namespace {

bool isText(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }

std::string formatDate(TDateTime v, bool withTime) {
  int y, mo, d, h, mi, s, ms;
  decodeDateTime(v, y, mo, d, h, mi, s, ms);
  char buf[40];
  if (withTime)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
  return buf;
}

[[noreturn]] void badValue(const TDbfFieldDef& def, const std::string& text) {
  throw EConvertError(
      formatMessage("'%s' is not a valid value for field %s", text.c_str(), def.FieldName.c_str()));
}

bool parseDate(const std::string& t, TDateTime& out) {
  int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
  int n = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &n) == 3 ||
      std::sscanf(t.c_str(), "%4d%2d%2d%n", &y, &m, &d, &n) == 3) {
    TDateTime date = 0, time = 0;
    if (!tryEncodeDate(y, m, d, date)) return false;
    const std::string rest = t.substr(static_cast<size_t>(n));
    if (!rest.empty()) {
      int k = 0;
      if (std::sscanf(rest.c_str(), "%*[ T]%2d:%2d:%2d%n", &h, &mi, &s, &k) != 3 ||
          static_cast<size_t>(k) != rest.size() || !tryEncodeTime(h, mi, s, 0, time))
        return false;
    }
    out = date + time;
    return true;
  }
  return false;
}

// Length of the well-formed UTF-8 sequence starting at s[i]; 0 when there is
// none (a stray byte, a cut sequence, an overlong form, a surrogate).
size_t utf8SequenceLength(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = byte(i);
  size_t n;
  uint32_t cp;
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

// A number as N and F fields store it: optional "-", the integer digits
// without leading zeros, and exactly `decimals` decimals (rounded half up).
// Decimal texts are handled as digits, so integers of any width stay exact;
// other forms ("1e5") go through a double. Empty when the text is no number.
std::string decimalText(const std::string& text, int decimals) {
  const char* b = text.data();
  const char* e = b + text.size();
  bool neg = false;
  if (b < e && (*b == '+' || *b == '-')) neg = *b++ == '-';
  const char* intEnd = b;
  while (intEnd < e && *intEnd >= '0' && *intEnd <= '9') ++intEnd;
  std::string whole(b, intEnd), frac;
  bool plain = intEnd == e;
  if (intEnd < e && *intEnd == '.') {
    const char* f = intEnd + 1;
    while (f < e && *f >= '0' && *f <= '9') ++f;
    frac.assign(intEnd + 1, f);
    plain = f == e;
  }
  if (!plain || (whole.empty() && frac.empty())) {
    double v = 0;
    const char* nb = text.data();
    if (nb < e && *nb == '+') ++nb;
    auto r = std::from_chars(nb, e, v);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return std::string();
    // Room for the 309 integer digits of the largest double and the decimals.
    std::vector<char> buf(static_cast<size_t>(decimals) + 320);
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, v);
    return decimalText(buf.data(), decimals);
  }
  // Round to `decimals`, carrying into the integer digits.
  std::string digits = whole + frac.substr(0, std::min(frac.size(), size_t(decimals)));
  digits.append(static_cast<size_t>(decimals) - (digits.size() - whole.size()), '0');
  if (frac.size() > size_t(decimals) && frac[size_t(decimals)] >= '5') {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[i - 1];
  }
  const size_t intLen = digits.size() - static_cast<size_t>(decimals);
  std::string intPart = digits.substr(0, intLen);
  const size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  std::string out;
  if (neg && digits.find_first_not_of('0') != std::string::npos) out += '-';
  out += intPart;
  if (decimals > 0) {
    out += '.';
    out += digits.substr(intLen);
  }
  return out;
}

// A field's stored bytes without surrounding blanks.
std::string storedText(const TDbfFieldDef& def, const uint8_t* record) {
  const char* p = reinterpret_cast<const char*>(record + def.Offset);
  std::string_view v(p, static_cast<size_t>(def.Size()));
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == 0)) v.remove_suffix(1);
  return std::string(v);
}

// Cuts table-side text to at most `width` bytes without splitting a
// two-byte character.
std::string cutToWidth(const std::string& bytes, size_t width, int codePage) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = os::isLeadByte(codePage, static_cast<uint8_t>(bytes[i])) ? 2 : 1;
    if (i + n > width) break;
    i += n;
  }
  return bytes.substr(0, i);
}

}  // namespace

int textCodePage(const TDbfFile& table) {
  const int named = table.TableCodePage();
  return named ? named : TDbfGlobals::Instance().DefaultOpenCodePage;
}

std::string tableToUtf8(const TDbfFile& table, const std::string& bytes) {
  return TableToUtf8(textCodePage(table), bytes);
}

std::string utf8ToTable(const TDbfFile& table, const std::string& utf8) {
  return utf8ToCodePage(textCodePage(table), utf8);
}

std::string utf8ToCodePage(int cp, const std::string& utf8) {
  for (size_t i = 0; i < utf8.size();) {
    if (utf8[i] == 0)
      throw EConvertError(
          formatMessage("The text contains a NUL byte at byte %d", static_cast<int>(i + 1)));
    const size_t n = utf8SequenceLength(utf8, i);
    if (n == 0)
      throw EConvertError(
          formatMessage("The text is not valid UTF-8 at byte %d", static_cast<int>(i + 1)));
    i += n;
  }
  std::string out;
  if (!Utf8ToTable(cp, utf8, out))
    throw EConvertError(formatMessage("Code page %d is not available", cp));
  if (TableToUtf8(cp, out) == utf8) return out;
  // Some character has no equivalent in the code page: name the first.
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = utf8SequenceLength(utf8, i);
    const std::string ch = utf8.substr(i, n);
    std::string one;
    if (!Utf8ToTable(cp, ch, one) || TableToUtf8(cp, one) != ch)
      throw EConvertError(formatMessage("'%s' cannot be stored in code page %d", ch.c_str(), cp));
    i += n;
  }
  throw EConvertError(formatMessage("'%s' cannot be stored in code page %d", utf8.c_str(), cp));
}

FieldText fieldToText(const TDbfFile& table, int field, const uint8_t* record) {
  const TDbfFieldDef& def = table.FieldList[field];
  const TFieldType type = def.FieldType();
  FieldText out;
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string s;
      if (table.ReadFieldValue(field, type, &s, record)) out.text = tableToUtf8(table, s);
      return out;
    }
    case ftSmallint: {
      int16_t v = 0;
      out.kind = ValueKind::Number;
      if (table.ReadFieldValue(field, type, &v, record)) out.text = std::to_string(v);
      return out;
    }
    case ftInteger:
    case ftAutoInc: {
      int32_t v = 0;
      out.kind = ValueKind::Number;
      if (table.ReadFieldValue(field, type, &v, record)) out.text = std::to_string(v);
      return out;
    }
    case ftLargeint: {
      int64_t v = 0;
      out.kind = ValueKind::Number;
      if (table.ReadFieldValue(field, type, &v, record)) out.text = std::to_string(v);
      return out;
    }
    case ftFloat:
    case ftCurrency: {
      double v = 0;
      out.kind = ValueKind::Number;
      if (table.ReadFieldValue(field, type, &v, record)) {
        char buf[64];
        const char letter = def.NativeFieldType();
        if (letter == 'N' || letter == 'F') {
          // From the stored digits, so wide integers show exactly.
          out.text = decimalText(storedText(def, record), def.Precision());
          if (!out.text->empty()) return out;
          std::snprintf(buf, sizeof buf, "%.*f", def.Precision(), v);
        } else {
          std::snprintf(buf, sizeof buf, "%.17g", v);
        }
        out.text = buf;
      }
      return out;
    }
    case ftBoolean: {
      bool v = false;
      out.kind = ValueKind::Boolean;
      if (table.ReadFieldValue(field, type, &v, record)) out.text = v ? "T" : "F";
      return out;
    }
    case ftDate:
    case ftDateTime: {
      TDateTime v = 0;
      if (table.ReadFieldValue(field, type, &v, record))
        out.text = formatDate(v, type == ftDateTime);
      return out;
    }
    case ftMemo:
    case ftBlob:
    case ftGraphic: {
      // The memo's text from the memo file; without one, nothing to show.
      int32_t block = -1;
      if (!table.ReadFieldValue(field, type, &block, record) || block <= 0) return out;
      if (table.MemoMissing)
        out.problem = "the memo file " + changeFileExt(table.GetFileName(), ".dbt") + " is missing";
      if (table.MemoFile) {
        std::string memo;
        out.problem = table.MemoFile->ReadMemo(block, memo);
        // Binary contents are described, not printed.
        out.text = type == ftMemo ? tableToUtf8(table, memo)
                                  : "(binary, " + std::to_string(memo.size()) + " bytes)";
      }
      return out;
    }
    default:
      out.kind = ValueKind::Other;
      return out;
  }
}

void textToField(const TDbfFile& table, int field, const std::string& text, uint8_t* record,
                 const TextToFieldOptions& options) {
  const TDbfFieldDef& def = table.FieldList[field];
  const TFieldType type = def.FieldType();
  if (text.empty() && !isText(type)) {
    table.WriteFieldValue(field, type, record, nullptr);
    return;
  }
  const char letter = def.NativeFieldType();
  if (letter == 'N' || letter == 'F') {
    // Stored as text: exact, and refused rather than shortened when it does
    // not fit the field.
    const std::string number = decimalText(text, def.Precision());
    if (number.empty()) badValue(def, text);
    const size_t width = static_cast<size_t>(def.Size());
    if (number.size() > width)
      throw EConvertError(formatMessage("'%s' does not fit field %s (%c, width %d, %d decimals)",
                                        text.c_str(), def.FieldName.c_str(), letter, def.Size(),
                                        def.Precision()));
    uint8_t* p = record + def.Offset;
    std::memset(p, ' ', width - number.size());
    std::memcpy(p + (width - number.size()), number.data(), number.size());
    return;
  }
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string bytes = utf8ToTable(table, text);
      const size_t width = static_cast<size_t>(def.Size());
      if (bytes.size() > width) {
        if (!options.truncate)
          throw EConvertError(formatMessage(
              "The text of %d bytes does not fit field %s (width %d); --truncate cuts it",
              static_cast<int>(bytes.size()), def.FieldName.c_str(), def.Size()));
        bytes = cutToWidth(bytes, width, textCodePage(table));
      }
      table.WriteFieldValue(field, type, record, &bytes);
      return;
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: {
      int64_t v = 0;
      const char* b = text.data();
      const char* e = b + text.size();
      if (b < e && *b == '+') ++b;
      auto r = std::from_chars(b, e, v);
      if (r.ec != std::errc() || r.ptr != e) badValue(def, text);
      if (type == ftSmallint) {
        if (v < INT16_MIN || v > INT16_MAX) badValue(def, text);
        const int16_t s = static_cast<int16_t>(v);
        table.WriteFieldValue(field, type, record, &s);
      } else if (type == ftLargeint) {
        table.WriteFieldValue(field, type, record, &v);
      } else {
        if (v < INT32_MIN || v > INT32_MAX) badValue(def, text);
        const int32_t i = static_cast<int32_t>(v);
        table.WriteFieldValue(field, type, record, &i);
      }
      return;
    }
    case ftFloat:
    case ftCurrency: {
      double v = 0;
      const char* b = text.data();
      const char* e = b + text.size();
      if (b < e && *b == '+') ++b;
      auto r = std::from_chars(b, e, v);
      if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) badValue(def, text);
      table.WriteFieldValue(field, type, record, &v);
      return;
    }
    case ftBoolean: {
      bool v;
      const char c = text[0];
      if (text.size() == 1 && (c == 'T' || c == 't' || c == 'Y' || c == 'y' || c == '1'))
        v = true;
      else if (text.size() == 1 && (c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == '0'))
        v = false;
      else if (text == "true" || text == "TRUE")
        v = true;
      else if (text == "false" || text == "FALSE")
        v = false;
      else
        badValue(def, text);
      table.WriteFieldValue(field, type, record, &v);
      return;
    }
    case ftDate:
    case ftDateTime: {
      TDateTime v = 0;
      if (!parseDate(text, v)) badValue(def, text);
      table.WriteFieldValue(field, type, record, &v);
      return;
    }
    default:
      throw EConvertError(formatMessage("Field %s cannot be set from text", def.FieldName.c_str()));
  }
}

}  // namespace tav::cli
