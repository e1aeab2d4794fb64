#include "cli/field_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "expr/Dbf_Lang.h"
#include "expr/Dbf_Memo.h"
#include "platform/db/db_datetime.h"
#include "platform/os/errors.h"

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

}  // namespace

int textCodePage(const TDbfFile& table) {
  const int named = table.TableCodePage();
  return named ? named : TDbfGlobals::Instance().DefaultOpenCodePage;
}

std::string tableToUtf8(const TDbfFile& table, const std::string& bytes) {
  return TableToUtf8(textCodePage(table), bytes);
}

std::string utf8ToTable(const TDbfFile& table, const std::string& utf8) {
  std::string out;
  if (!Utf8ToTable(textCodePage(table), utf8, out))
    throw EConvertError(
        formatMessage("Code page %d is not available for this table", textCodePage(table)));
  return out;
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
        if (letter == 'N' || letter == 'F')
          std::snprintf(buf, sizeof buf, "%.*f", def.Precision(), v);
        else
          std::snprintf(buf, sizeof buf, "%.17g", v);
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

void textToField(const TDbfFile& table, int field, const std::string& text, uint8_t* record) {
  const TDbfFieldDef& def = table.FieldList[field];
  const TFieldType type = def.FieldType();
  if (text.empty() && !isText(type)) {
    table.WriteFieldValue(field, type, record, nullptr);
    return;
  }
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      const std::string bytes = utf8ToTable(table, text);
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
