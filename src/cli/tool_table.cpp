/*
 * Shared helpers for the command-line tool: opening a table directly or through a read-only,
 * filterable cursor, preparing dBase conditions, quoting names for SQL and text for JSON, and
 * picking fields from a comma-separated list. Both ways of opening pass any index damage the open
 * recorded to warnIndexDamage, which prints it as a warning rather than failing.
 */
#include "cli/tool_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/field_text.h"
#include "dbf/dbf_messages.h"
#include "platform/db/db_text.h"
#include "table/table_parser.h"

namespace tav::cli {

// A null stream means the caller wants no warning.
void warnIndexDamage(const TDbfFile& table, std::ostream* warn) {
  if (warn && !table.IndexDamage.empty())
    *warn << "tavdbf: warning: " << table.IndexDamage
          << " The rows are read without it; \"tavdbf index rebuild\" makes it anew.\n";
}

// The record number is formatted through std::to_string because it is 64-bit while %d takes an
// int.
std::string outsideTheTable(const std::string& tag, int64_t r, int32_t records) {
  return formatMessage(
      "The index %s is damaged: an entry names record %s, outside the table of %d "
      "records.",
      tag.c_str(), std::to_string(r).c_str(), static_cast<int>(records));
}

std::unique_ptr<TDbfFile> openTable(const std::string& path, TFileAccessMode mode,
                                    std::ostream* warn) {
  auto table = std::make_unique<TDbfFile>(path);
  table->SetAccessMode(mode);
  table->SkipDamagedIndex = mode == amReadOnly;
  table->OpenTable();
  if (!table->Opened) throw EDbfError(STRING_INVALID_DBF_FILE);
  warnIndexDamage(*table, warn);
  return table;
}

ToolCursor::ToolCursor(const std::string& path, const std::string& filter, bool showDeleted,
                       std::ostream& warn, bool readCutTable) {
  // The cursor is given an absolute path, whatever form the caller passed.
  SetTableName(std::filesystem::absolute(path).string());
  ReadOnly = true;
  SkipDamagedIndex = true;
  ReadCutTable = readCutTable;
  Open();
  if (!Active()) throw EDbfError(STRING_INVALID_DBF_FILE);
  warnIndexDamage(*DbfFile(), &warn);
  SetShowDeleted(showDeleted);
  if (!filter.empty()) {
    SetFilter(utf8ToTable(*DbfFile(), filter));
    // A filter must yield a logical: an expression such as a bare character field is refused.
    if (FilterParser()->ResultType() != etBoolean)
      throw EConvertError(formatMessage("The filter '%s' is not a condition", filter.c_str()));
    SetFiltered(true);
  }
}

std::unique_ptr<TDbfParser> ToolCursor::CreateFilterParser(TDbfFile& file) {
  auto parser = std::make_unique<TDbfParser>(file);
  parser->CheckResultLength = false;
  return parser;
}

std::unique_ptr<TDbfParser> conditionParser(TDbfFile& table, const std::string& filter) {
  auto parser = std::make_unique<TDbfParser>(table);
  parser->CheckResultLength = false;
  // The condition is turned from UTF-8 into the table's own text before parsing, so that its
  // literals compare against the record bytes as they are stored.
  parser->PrepareExpression(utf8ToTable(table, filter));
  if (parser->ResultType() != etBoolean)
    throw EConvertError(formatMessage("The filter '%s' is not a condition", filter.c_str()));
  return parser;
}

std::string sqlIdentifier(const std::string& name, bool lowerCase) {
  std::string out = "\"";
  for (char c : name) {
    out += lowerCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // A double quote inside the name is doubled: with lowerCase, My"Col becomes "my""col". Only
    // the ASCII letters A to Z are lowered.
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string jsonString(const std::string& text) {
  // validUtf8 runs first; the escaping below works byte by byte on its result.
  const std::string s = validUtf8(text);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace tav::cli

namespace tav::cli {

std::vector<int> selectFields(const TDbfFile& table, const std::string& list) {
  std::vector<int> fields;
  // An empty list selects every field in table order.
  if (list.empty()) {
    for (int i = 0; i < table.FieldList.Count(); ++i) fields.push_back(i);
    return fields;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(',', start);
    // When no comma follows, substr takes the rest of the list: "NAME,AGE" gives "NAME", then
    // start 5 and "AGE".
    const std::string name = list.substr(start, end == std::string::npos ? end : end - start);
    const int i = table.FieldIndex(name);
    if (i < 0) throw EConvertError(formatMessage("Field '%s' not found", name.c_str()));
    // A field named twice is refused rather than exported as two columns.
    if (std::find(fields.begin(), fields.end(), i) != fields.end())
      throw EConvertError(formatMessage("Field '%s' is named twice", name.c_str()));
    fields.push_back(i);
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

}  // namespace tav::cli
