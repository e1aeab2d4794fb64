/*
 * Converts single field values between a record's stored bytes and UTF-8 text. fieldToText reads
 * each field type through the table's ReadFieldValue and leaves text as nullopt when no value is
 * read, while N and F numbers and FoxPro currency are formatted from their stored bytes so they
 * stay exact. textToField parses and range-checks the text, then writes it through
 * WriteFieldValue, except for N and F fields, whose digits are placed directly into the record.
 * All text conversion uses the table's code page, or the default open code page when the table
 * names none.
 */
#include "cli/field_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/memo_file.h"
#include "lang/lang_drivers.h"
#include "platform/db/db_text.h"
#include "platform/os/errors.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_path.h"

namespace tav::cli {

namespace {

// The text types; for them an empty text is still a value rather than meaning no value.
bool isText(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }

[[noreturn]] void badValue(const TDbfFieldDef& def, const std::string& text) {
  throw EConvertError(
      formatMessage("'%s' is not a valid value for field %s", text.c_str(), def.FieldName.c_str()));
}

// A field's stored bytes without surrounding blanks.
std::string storedText(const TDbfFieldDef& def, const uint8_t* record) {
  // Trailing NUL bytes are trimmed along with blanks; leading bytes are trimmed only when they are
  // blanks.
  const char* p = reinterpret_cast<const char*>(record + def.Offset);
  std::string_view v(p, static_cast<size_t>(def.Size()));
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == 0)) v.remove_suffix(1);
  return std::string(v);
}

// A currency value (a 64-bit count of ten-thousandths) as exact decimal text.
std::string currencyText(int64_t v) {
  // Negating in unsigned arithmetic keeps INT64_MIN's magnitude representable. Example: -12345
  // gives magnitude 12345, whole part 1 and fraction 2345, so "-1.2345"; 50 gives fraction "50"
  // padded to "0050", so "0.0050".
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string fraction = std::to_string(magnitude % 10000);
  fraction.insert(0, 4 - fraction.size(), '0');
  return (v < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

}  // namespace

std::string cutToWidth(const std::string& bytes, size_t width, int codePage) {
  size_t i = 0;
  while (i < bytes.size()) {
    // A lead byte of the code page counts as two bytes, so a pair that would cross width is
    // dropped whole; with width 3 and two double-byte characters, only the first two bytes are
    // kept.
    const size_t n = os::isLeadByte(codePage, static_cast<uint8_t>(bytes[i])) ? 2 : 1;
    if (i + n > width) break;
    i += n;
  }
  return bytes.substr(0, i);
}

int textCodePage(const TDbfFile& table) {
  const int named = table.TableCodePage();
  // A 0 from TableCodePage means the table names no code page.
  return named ? named : TDbfGlobals::Instance().DefaultOpenCodePage;
}

std::string tableToUtf8(const TDbfFile& table, const std::string& bytes) {
  return TableToUtf8(textCodePage(table), bytes);
}

std::string utf8ToTable(const TDbfFile& table, const std::string& utf8) {
  return utf8ToCodePage(textCodePage(table), utf8);
}

std::string utf8ToCodePage(int cp, const std::string& utf8) {
  checkUtf8(utf8);
  std::string out;
  if (!Utf8ToTable(cp, utf8, out))
    throw EConvertError(formatMessage("Code page %d is not available", cp));
  // The conversion counts as lossless only when converting back gives exactly the input.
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
  // Reached when every character round-trips alone but the whole text does not; in that case the
  // whole text is named.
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
      // When ReadFieldValue returns false, text stays nullopt, meaning no value.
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
      if (def.Codec() == TFieldCodec::FoxCurrency) {
        // Exact from the stored integer: a double cannot hold every value.
        out.text = currencyText(static_cast<int64_t>(getLE64(record + def.Offset)));
        return out;
      }
      if (table.ReadFieldValue(field, type, &v, record)) {
        char buf[64];
        const char letter = def.NativeFieldType();
        if (letter == 'N' || letter == 'F') {
          // From the stored digits, so wide integers show exactly.
          out.text = decimalText(storedText(def, record), def.Precision());
          // An empty result from decimalText falls back to the double printed with the field's
          // decimals.
          if (!out.text->empty()) return out;
          std::snprintf(buf, sizeof buf, "%.*f", def.Precision(), v);
        } else if (!std::isfinite(v)) {
          // Spelled the same on every platform (and as PostgreSQL reads it).
          out.text = std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
          return out;
        } else {
          // 17 significant digits are enough for the text to read back as the same double.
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
        out.text = type == ftDateTime ? formatDateTime(v, true) : formatDate(v);
      return out;
    }
    case ftMemo:
    case ftBlob:
    case ftGraphic: {
      // The memo's text from the memo file; without one, nothing to show.
      int32_t block = -1;
      // A block number of zero or less means no memo, so there is no text and no problem.
      if (!table.ReadFieldValue(field, type, &block, record) || block <= 0) return out;
      if (table.MemoMissing)
        out.problem =
            "the memo file " + os::changeFileExt(table.GetFileName(), ".dbt") + " is missing";
      if (table.MemoFile) {
        std::string memo;
        // ReadMemo's returned string is the problem report; rowFieldToText passes it on only when
        // it is not empty.
        out.problem = table.MemoFile->ReadMemo(block, memo);
        // Binary contents are described, not printed.
        if (type == ftMemo) {
          out.text = tableToUtf8(table, memo);
        } else {
          out.text = "(binary, " + std::to_string(memo.size()) + " bytes)";
          out.bytes = std::move(memo);
        }
      }
      return out;
    }
    default:
      // Other types give kind Other and no text.
      out.kind = ValueKind::Other;
      return out;
  }
}

FieldText rowFieldToText(const TDbfFile& table, int field, const uint8_t* record, int32_t recNo,
                         std::vector<std::string>* problems) {
  FieldText v = fieldToText(table, field, record);
  // problems may be null; the problem is then left only in the returned FieldText.
  if (problems && !v.problem.empty())
    problems->push_back(formatMessage("record %d, field %s: %s", static_cast<int>(recNo),
                                      table.FieldList[field].FieldName.c_str(), v.problem.c_str()));
  return v;
}

void textToField(const TDbfFile& table, int field, const std::string& text, uint8_t* record,
                 const TextToFieldOptions& options) {
  const TDbfFieldDef& def = table.FieldList[field];
  const TFieldType type = def.FieldType();
  // Empty text on a non-text field writes no value by passing nullptr; on a text field it goes on
  // and stores the empty text.
  if (text.empty() && !isText(type)) {
    table.WriteFieldValue(field, type, record, nullptr);
    return;
  }
  const char letter = def.NativeFieldType();
  // N and F fields take decimalText's result right-aligned and padded with leading blanks: with
  // width 8, five characters get three blanks in front. A longer result throws instead of being
  // cut.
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
        // With --truncate the bytes are cut without splitting a double-byte character of the
        // table's code page.
        bytes = cutToWidth(bytes, width, textCodePage(table));
      }
      table.WriteFieldValue(field, type, record, &bytes);
      return;
    }
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: {
      // All integer types parse into 64 bits first; Smallint and the 32-bit types are then
      // range-checked before narrowing, while Largeint takes any value parseInteger accepts.
      int64_t v = 0;
      if (!parseInteger(text, v)) badValue(def, text);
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
      if (!parseFloat(text, v)) badValue(def, text);
      table.WriteFieldValue(field, type, record, &v);
      return;
    }
    case ftBoolean: {
      const std::optional<bool> v = parseBoolean(text);
      if (!v) badValue(def, text);
      const bool b = *v;
      table.WriteFieldValue(field, type, record, &b);
      return;
    }
    case ftDate:
    case ftDateTime: {
      TDateTime v = 0;
      if (!parseDateTime(text, v)) badValue(def, text);
      table.WriteFieldValue(field, type, record, &v);
      return;
    }
    default:
      // Types without a case here, memos among them, are refused.
      throw EConvertError(formatMessage("Field %s cannot be set from text", def.FieldName.c_str()));
  }
}

}  // namespace tav::cli
