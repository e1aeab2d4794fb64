// tavdbf's reading commands: info, dump, eval, count and locate.
#include "cli/command_families.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cli/csv.h"
#include "cli/field_text.h"
#include "cli/pg_text.h"
#include "cli/progress.h"
#include "cli/tool_table.h"
#include "dbf/dbf_messages.h"
#include "dbf/memo_file.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "lang/lang_drivers.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_file.h"
#include "table/dbf_file.h"
#include "table/table_cursor.h"
#include "table/table_parser.h"

namespace tav::cli {

namespace {

const char* levelName(TDbfLevel level) {
  switch (level) {
    case lvDBase3:
      return "dBase III";
    case lvDBase4:
      return "dBase IV";
    case lvDBase7:
      return "dBase 7";
    case lvFoxPro:
      return "FoxPro";
    case lvVisualFoxPro:
      return "Visual FoxPro";
  }
  return "?";
}

// What info shows of a table, for either form.
struct TableInfo {
  std::string level, version, driver, driverId;
  int codePage = 0;            // the one the table's text is read in
  bool codePageNamed = false;  // named by the driver or a .cpg file, not the default
  int32_t records = 0, headerLength = 0, recordLength = 0;
  struct Field {
    std::string name, nameUtf8;  // as stored, and from the table's code page
    char type;
    int size, decimals;
  };
  std::vector<Field> fields;
};

TableInfo readTableInfo(const std::string& path) {
  auto table = openTable(path, amReadOnly);
  TableInfo info;
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", table->GetHeader()[0]);
  info.level = levelName(table->Level);
  info.version = text;
  // The driver by name and id; a level-7 name that maps to no id shows 0.
  uint8_t id = table->LanguageId();
  std::string name = table->LanguageName();
  if (table->Level == lvDBase7) {
    try {
      id = TableLangId(table->Level, id, name);
    } catch (const EConvertError&) {
      id = 0;
    }
  } else {
    name = LangNameOfId(id);
  }
  std::snprintf(text, sizeof text, "0x%02X", id);
  info.driver = name;
  info.driverId = text;
  info.codePage = textCodePage(*table);
  info.codePageNamed = table->TableCodePage() != 0;
  info.records = table->PageCount();
  info.headerLength = table->GetHeaderSize();
  info.recordLength = table->GetRecordSize();
  for (int i = 0; i < table->FieldList.Count(); ++i) {
    const TDbfFieldDef& d = table->FieldList[i];
    info.fields.push_back({d.FieldName, tableToUtf8(*table, d.FieldName), d.NativeFieldType(),
                           d.Size(), d.Precision()});
  }
  return info;
}

void cmdInfo(const std::string& path, const std::string& format, std::ostream& out) {
  const TableInfo info = readTableInfo(path);
  if (format == "json") {
    // One object; a driver of no name is null.
    out << "{\"file\":" << jsonString(path) << ",\"level\":" << jsonString(info.level)
        << ",\"version\":" << jsonString(info.version)
        << ",\"driver\":" << (info.driver.empty() ? std::string("null") : jsonString(info.driver))
        << ",\"driver_id\":" << jsonString(info.driverId) << ",\"codepage\":" << info.codePage
        << ",\"codepage_named\":" << (info.codePageNamed ? "true" : "false")
        << ",\"records\":" << info.records << ",\"header_length\":" << info.headerLength
        << ",\"record_length\":" << info.recordLength << ",\"fields\":[";
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const TableInfo::Field& f = info.fields[i];
      out << (i ? "," : "") << "{\"name\":" << jsonString(f.nameUtf8)
          << ",\"type\":" << jsonString(std::string(1, f.type)) << ",\"size\":" << f.size
          << ",\"decimals\":" << f.decimals << "}";
    }
    out << "]}\n";
    return;
  }
  out << "file: " << path << "\n";
  out << "level: " << info.level << "\n";
  out << "version: " << info.version << "\n";
  out << "driver: " << (info.driver.empty() ? "(none)" : info.driver) << " (" << info.driverId
      << ")\n";
  out << "codepage: " << info.codePage
      << (info.codePageNamed ? "" : " (none named: the default for tables without one)") << "\n";
  out << "records: " << info.records << "\n";
  out << "header length: " << info.headerLength << "\n";
  out << "record length: " << info.recordLength << "\n";
  out << "fields: " << info.fields.size() << "\n";
  for (const TableInfo::Field& f : info.fields)
    out << "  " << f.name << " " << f.type << " " << f.size << " " << f.decimals << "\n";
}

struct DumpOptions {
  std::string format = "csv";
  bool deleted = false;
  std::string filter;
  std::string index;
  std::string fields;  // "A,B,…": only these fields, in this order
  int64_t limit = -1;  // at most this many rows (-1: all)
  int64_t offset = 0;  // after leaving out this many
};

// Record numbers in the order of an index, or in file order.
std::vector<int32_t> recordOrder(TDbfFile& table, const std::string& tag) {
  std::vector<int32_t> order;
  if (tag.empty()) {
    for (int32_t r = 1; r <= table.PageCount(); ++r) order.push_back(r);
    return order;
  }
  TIndexFile& f = table.SelectIndex(tag);
  TIndexCursor cursor(f);
  cursor.MoveBeforeFirst();
  const int32_t records = table.PageCount();
  while (cursor.MoveNext()) {
    // An entry naming a record the table does not hold would drop a row.
    const int32_t r = cursor.RecordNumber();
    if (r < 1 || r > records)
      throw EIndexDamaged(outsideTheTable(tag, static_cast<uint32_t>(cursor.Bookmark()), records));
    order.push_back(r);
  }
  // A walk that met more or fewer entries than the tag must hold shows a
  // damaged tag: its order would hide rows or show some twice.
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  int32_t deleted = 0;
  for (int32_t r = 1; r <= records; ++r)
    if (table.ReadRecord(r, record.data()) == table.GetRecordSize() && record[0] == '*') ++deleted;
  f.CheckEntryCount(static_cast<int32_t>(order.size()), records, deleted);
  return order;
}

void csvHeader(const TDbfFile& table, const std::vector<int>& fields, bool deleted,
               std::ostream& out) {
  for (size_t c = 0; c < fields.size(); ++c)
    out << (c ? "," : "") << csvField(table.FieldList[fields[c]].FieldName);
  if (deleted) out << (fields.empty() ? "" : ",") << "_deleted";
  out << "\n";
}

// One row as a CSV or JSON line, from its stored bytes. What cannot be read
// whole (a damaged memo) is shown as far as it goes and told in problems,
// with the record number.
void printRow(const TDbfFile& table, const std::vector<int>& fields, const uint8_t* record,
              bool json, bool deleted, std::ostream& out, int32_t recNo = 0,
              std::vector<std::string>* problems = nullptr) {
  const bool isDeleted = record[0] == '*';
  if (json) out << "{";
  for (size_t c = 0; c < fields.size(); ++c) {
    const int i = fields[c];
    const FieldText v = rowFieldToText(table, i, record, recNo, problems);
    if (json) {
      out << (c ? "," : "") << jsonString(table.FieldList[i].FieldName) << ":";
      // JSON has no infinities or NaN: a binary double holding one is
      // written as its text, as CSV shows it.
      if (!v.text)
        out << "null";
      else if (v.kind == ValueKind::Number && v.text->find_first_of("iInN") == std::string::npos)
        out << *v.text;
      else if (v.kind == ValueKind::Boolean)
        out << (*v.text == "T" ? "true" : "false");
      else
        out << jsonString(*v.text);
    } else {
      out << (c ? "," : "") << (v.text ? csvField(*v.text) : std::string());
    }
  }
  if (deleted) {
    const char* sep = fields.empty() ? "" : ",";
    if (json)
      out << sep << "\"_deleted\":" << (isDeleted ? "true" : "false");
    else
      out << sep << (isDeleted ? "T" : "F");
  }
  out << (json ? "}\n" : "\n");
}

// The rows a cursor shows: deleted records only with --deleted, the filter
// judged by the engine, --offset rows left out and at most --limit shown.
// Values are shown from the stored bytes, converted from the table's code
// page to UTF-8.
int cmdDump(const std::string& path, const DumpOptions& opt, std::ostream& out, std::ostream& err) {
  // A table cut short shows the rows it still holds, in file order.
  ToolCursor tb(path, opt.filter, opt.deleted, err, opt.index.empty());
  TDbfFile& table = *tb.DbfFile();
  const std::vector<int> fields = selectFields(table, opt.fields);
  const bool json = opt.format == "json";
  std::unique_ptr<TPgCopyWriter> sql;
  if (opt.format == "sql")
    sql = std::make_unique<TPgCopyWriter>(table, std::filesystem::path(path).stem().string(),
                                          fields, opt.deleted, out);
  else if (!json)
    csvHeader(table, fields, opt.deleted, out);
  // Damage found on the way is told after the rows; the status says it.
  std::vector<std::string> problems;
  TProgressLine progress(TProgressLine::StderrIfTerminal(true), "dump");
  int64_t skipped = 0, shown = 0;
  // Shows one row; false once --limit rows are shown.
  auto show = [&](const uint8_t* record, int32_t recNo) {
    if (skipped < opt.offset) {
      ++skipped;
      return true;
    }
    if (opt.limit >= 0 && shown >= opt.limit) return false;
    ++shown;
    if (sql)
      sql->Row(record, recNo, &problems);
    else
      printRow(table, fields, record, json, opt.deleted, out, recNo, &problems);
    progress.Add();
    return opt.limit < 0 || shown < opt.limit;
  };
  auto finish = [&] {
    if (sql) sql->Finish();
    out.flush();
    progress.Finish();
    if (table.MissingRecords > 0)
      problems.push_back(formatMessage(
          STRING_TABLE_CUT_SHORT, std::to_string(table.PageCount() + table.MissingRecords).c_str(),
          std::to_string(table.PageCount()).c_str(), std::to_string(table.MissingRecords).c_str()));
    for (const std::string& p : problems) err << "tavdbf: " << p << "\n";
    return problems.empty() ? 0 : 1;
  };
  if (opt.index.empty()) {
    for (tb.First(); !tb.Eof() && opt.limit != 0; tb.Next())
      if (!show(tb.CurrentRecordImage(), tb.RecNo())) break;
    return finish();
  }
  // In the order of an index: the same rows, judged by the same filter.
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  TDbfParser* filter = tb.Filtered() ? tb.FilterParser() : nullptr;
  std::vector<int32_t> order;
  try {
    order = recordOrder(table, opt.index);
  } catch (const EIndexDamaged& e) {
    throw EIndexDamaged(std::string(e.what()) + " \"tavdbf index rebuild " + path +
                        "\" repairs it.");
  }
  for (int32_t r : order) {
    if (opt.limit == 0) break;
    if (r < 1 || table.ReadRecord(r, record.data()) < table.GetRecordSize()) continue;
    if (record[0] == '*' && !opt.deleted) continue;
    if (filter && !filter->ResultAsBoolean(filter->EvaluateRecord(record.data()))) continue;
    if (!show(record.data(), r)) break;
  }
  return finish();
}

void cmdCount(const std::string& path, const std::string& filter, bool deleted, std::ostream& out,
              std::ostream& err) {
  ToolCursor tb(path, filter, deleted, err);
  out << "records: " << tb.RecordCount() << "\n";
  out << "visible: " << tb.VisibleRecordCount() << "\n";
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    items.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return items;
    start = end + 1;
  }
}

// Locate as the program calls it: the first visible row in file order whose
// fields equal the values. Returns whether a row was found.
bool cmdLocate(const std::string& path, const std::string& fields, const std::string& values,
               bool caseInsensitive, bool partial, std::ostream& out, std::ostream& err) {
  ToolCursor tb(path, "", false, err);
  const std::vector<TField*> list = tb.GetFieldList(fields);
  const std::vector<std::string> texts = splitList(values);
  if (texts.size() != list.size())
    throw EConvertError(formatMessage("%d fields but %d values", static_cast<int>(list.size()),
                                      static_cast<int>(texts.size())));
  std::vector<TVariant> key;
  for (size_t i = 0; i < list.size(); ++i) {
    const TFieldType type = list[i]->DataType();
    if (type == ftString || type == ftFixedChar || type == ftWideString || type == ftMemo) {
      // Field objects read text in the program's code page.
      key.emplace_back(utf8ToCodePage(os::ansiCodePage(), texts[i]));
    } else {
      // An empty value stands for a field without value.
      if (texts[i].empty())
        key.emplace_back();
      else
        key.emplace_back(texts[i]);
    }
  }
  TLocateOptions options = 0;
  if (caseInsensitive) options |= loCaseInsensitive;
  if (partial) options |= loPartialKey;
  if (!tb.Locate(fields, key, options)) {
    out << "found: no\n";
    return false;
  }
  out << "found: yes\n";
  out << "recno: " << tb.RecNo() << "\n";
  const std::vector<int> all = selectFields(*tb.DbfFile(), "");
  csvHeader(*tb.DbfFile(), all, false, out);
  printRow(*tb.DbfFile(), all, tb.CurrentRecordImage(), false, false, out);
  return true;
}

// Evaluates an expression on record `recordNo` of a table (a blank record
// when the table has none or no number is given), or, with no table, on a
// record of no fields that exists only in memory.
void cmdEval(const std::string& text, const std::string& tablePath, int recordNo,
             std::ostream& out) {
  std::unique_ptr<TDbfFile> table;
  if (tablePath.empty()) {
    table = std::make_unique<TDbfFile>("");
    table->SetRecordSize(1);  // the deletion flag alone
  } else {
    table = openTable(tablePath, amReadOnly);
  }
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  if (recordNo > 0) {
    if (recordNo > table->PageCount() ||
        table->ReadRecord(recordNo, record.data()) < table->GetRecordSize())
      throw EDbfError(formatMessage("Record %d does not exist", recordNo));
  } else {
    table->InitRecord(record.data());
  }
  TDbfParser parser(*table);
  parser.CheckResultLength = false;
  parser.PrepareExpression(utf8ToTable(*table, text));
  const uint8_t* value = parser.EvaluateRecord(record.data());
  out << "type: " << ExprResultTypeToChar(parser.ResultType()) << "\n";
  out << "length: " << parser.ResultLength << "\n";
  std::string shown = parser.ResultAsText(value);
  if (parser.ResultType() == etString) shown = tableToUtf8(*table, shown);
  out << "value: [" << shown << "]\n";
}

}  // namespace

void addInfo(CLI::App& app, Run& run) {
  struct Options {
    std::string table, format = "text";
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("info", "Level, header, record count and fields of a table");
  tableArgument(cmd, o->table);
  cmd->add_option("--format", o->format, "text (default) or json")
      ->check(CLI::IsMember({"text", "json"}));
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out) {
    cmdInfo(opt.table, opt.format, out);
    return 0;
  });
}

void addDump(CLI::App& app, Run& run) {
  struct Options : DumpOptions {
    std::string table;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "dump", "Print the records as CSV, JSON lines or PostgreSQL CREATE TABLE and COPY text");
  tableArgument(cmd, o->table);
  cmd->add_option("--format", o->format, "csv (default), json or sql")
      ->check(CLI::IsMember({"csv", "json", "sql"}));
  cmd->add_option("--fields", o->fields, "Only these fields, in this order (A,B,...)");
  cmd->add_option("--limit", o->limit, "At most this many rows")->check(CLI::NonNegativeNumber);
  cmd->add_option("--offset", o->offset, "Leave out this many rows first")
      ->check(CLI::NonNegativeNumber);
  cmd->add_flag("--deleted", o->deleted, "Include deleted records and a _deleted column");
  cmd->add_option("--filter", o->filter, "Only records for which this dBase condition holds");
  cmd->add_option("--index", o->index, "Records in the order of this tag (or .ndx file)");
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out, std::ostream& err) {
    return cmdDump(opt.table, opt, out, err);
  });
}

void addEval(CLI::App& app, Run& run) {
  struct Options {
    std::string expression, table;
    int recordNo = 0;
  };
  auto o = std::make_shared<Options>();
  auto* cmd =
      app.add_subcommand("eval", "Evaluate a dBase expression (prints type, length, value)");
  cmd->add_option("EXPR", o->expression, "The expression")->required();
  cmd->add_option("--table", o->table, "The table whose fields the expression names");
  cmd->add_option("--record", o->recordNo, "Record number (default: a blank record)");
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out) {
    cmdEval(opt.expression, opt.table, opt.recordNo, out);
    return 0;
  });
}

void addCount(CLI::App& app, Run& run) {
  struct Options {
    std::string table, filter;
    bool deleted = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "count", "Record slots (records) and the rows a cursor shows (visible) of a table");
  tableArgument(cmd, o->table);
  cmd->add_option("--filter", o->filter, "Count only rows for which this dBase condition holds");
  cmd->add_flag("--deleted", o->deleted, "Count deleted records as rows");
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out, std::ostream& err) {
    cmdCount(opt.table, opt.filter, opt.deleted, out, err);
    return 0;
  });
}

void addLocate(CLI::App& app, Run& run) {
  struct Options {
    std::string table, fields, values;
    bool caseInsensitive = false, partial = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "locate",
      "Find the first row (file order, deleted rows skipped) whose fields equal the values; "
      "prints 'found: yes', its record number and the row, or 'found: no' (exit status 1)");
  tableArgument(cmd, o->table);
  cmd->add_option("FIELDS", o->fields, "Field names separated by ';' (e.g. NP or NG;NP)")
      ->required();
  cmd->add_option("VALUES", o->values,
                  "One value per field, separated by ';' (values cannot contain ';'); numbers "
                  "compare by value, an empty value matches a field without value")
      ->required();
  cmd->add_flag("--case-insensitive", o->caseInsensitive, "Texts compare ignoring ASCII case");
  cmd->add_flag("--partial", o->partial, "The last field's text may begin with its value");
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out, std::ostream& err) {
    const bool found =
        cmdLocate(opt.table, opt.fields, opt.values, opt.caseInsensitive, opt.partial, out, err);
    return found ? 0 : 1;
  });
}

}  // namespace tav::cli
