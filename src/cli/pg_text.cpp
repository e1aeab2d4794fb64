/*
 * Turns a table's rows into PostgreSQL input. The constructor writes the encoding setting, BEGIN,
 * a CREATE TABLE and the COPY header line. Row then writes one tab-separated COPY data line per
 * record, and Finish writes the end-of-data marker and COMMIT. Calls must therefore go
 * constructor, Row for each record, then Finish. Column types come from pgType and column names go
 * through quotedName.
 */
#include "cli/pg_text.h"

#include <algorithm>
#include <cstdio>

#include "cli/field_text.h"
#include "cli/tool_table.h"

namespace tav::cli {

namespace {

std::string quotedName(const std::string& name) { return sqlIdentifier(name, true); }

// COPY's text form: backslash, tab, newline and carriage return escaped.
void writeCopyText(const std::string& s, std::ostream& out) {
  for (char c : s) {
    switch (c) {
      case '\\':
        out << "\\\\";
        break;
      case '\t':
        out << "\\t";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      default:
        out << c;
    }
  }
}

}  // namespace

std::string pgType(const TDbfFieldDef& def) {
  const char letter = def.NativeFieldType();
  // The stored letter is checked before FieldType, so N and F fields always become numeric. The
  // width is at least the scale plus one: size 2 with 2 decimals gives numeric(3,2), and size 10
  // with 2 decimals gives numeric(10,2).
  if (letter == 'N' || letter == 'F')
    return "numeric(" + std::to_string(std::max(def.Size(), def.Precision() + 1)) + "," +
           std::to_string(def.Precision()) + ")";
  switch (def.FieldType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      // PostgreSQL rejects varchar(0), so a field of size 0 becomes varchar(1).
      return "varchar(" + std::to_string(std::max(def.Size(), 1)) + ")";
    case ftSmallint:
      return "smallint";
    case ftInteger:
    case ftAutoInc:
      return "integer";
    case ftLargeint:
      return "bigint";
    case ftFloat:
      return "double precision";
    case ftCurrency:
      return "numeric(19,4)";
    case ftBoolean:
      return "boolean";
    case ftDate:
      return "date";
    case ftDateTime:
      return "timestamp";
    case ftBlob:
    case ftGraphic:
      return "bytea";
    default:
      return "text";
  }
}

TPgCopyWriter::TPgCopyWriter(const TDbfFile& table, const std::string& tableName,
                             std::vector<int> fields, bool deleted, std::ostream& out)
    : table_(table), fields_(std::move(fields)), deleted_(deleted), out_(out) {
  std::vector<std::pair<std::string, std::string>> columns;
  for (int i : fields_)
    columns.emplace_back(quotedName(table.FieldList[i].FieldName), pgType(table.FieldList[i]));
  // Added last because Row writes the deletion flag after all the chosen fields.
  if (deleted_) columns.emplace_back(quotedName("_deleted"), "boolean");
  const std::string name = quotedName(tableName);
  out_ << "SET client_encoding = 'UTF8';\nBEGIN;\nCREATE TABLE " << name << " (";
  for (size_t c = 0; c < columns.size(); ++c)
    out_ << (c ? ",\n  " : "\n  ") << columns[c].first << " " << columns[c].second;
  out_ << "\n);\nCOPY " << name << " (";
  // COPY names the columns explicitly, in the same order as CREATE TABLE and as Row writes the
  // values.
  for (size_t c = 0; c < columns.size(); ++c) out_ << (c ? ", " : "") << columns[c].first;
  out_ << ") FROM stdin;\n";
}

void TPgCopyWriter::Row(const uint8_t* record, int32_t recNo, std::vector<std::string>* problems) {
  bool first = true;
  for (int i : fields_) {
    if (!first) out_ << '\t';
    first = false;
    const FieldText v = rowFieldToText(table_, i, record, recNo, problems);
    if (!v.text) {
      // \N is COPY's marker for a null value.
      out_ << "\\N";
    } else if (v.bytes) {
      // bytea's hex form, its backslash escaped for COPY.
      out_ << "\\\\x";
      // Two hex digits plus the terminator. Bytes 0A FF become \\x0aff in the stream, which COPY
      // reads as \x0aff.
      char hex[3];
      for (unsigned char b : *v.bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out_ << hex;
      }
    } else if (v.kind == ValueKind::Boolean) {
      // Only the text "T" is true; any other text becomes f.
      out_ << (*v.text == "T" ? 't' : 'f');
    } else {
      writeCopyText(*v.text, out_);
    }
  }
  // The flag comes from the record's first byte. first is still true when no field was written,
  // which avoids a leading tab.
  if (deleted_) out_ << (first ? "" : "\t") << (record[0] == '*' ? 't' : 'f');
  out_ << '\n';
}

// "\." ends the COPY data; COMMIT closes the transaction the constructor began.
void TPgCopyWriter::Finish() { out_ << "\\.\nCOMMIT;\n"; }

}  // namespace tav::cli
