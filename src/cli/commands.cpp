#include "cli/commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <type_traits>

#include "cli/append_failure.h"
#include "cli/bookmarks_command.h"
#include "cli/csv.h"
#include "cli/field_text.h"
#include "cli/pg_text.h"
#include "cli/progress.h"
#include "cli/row_edit.h"
#include "cli/row_spill.h"
#include "cli/sqlite_export.h"
#include "cli/tool_table.h"
#include "dbf/data_file.h"
#include "dbf/dbf_messages.h"
#include "dbf/memo_file.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "lang/lang_drivers.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_file.h"
#include "platform/os/scope_guard.h"
#include "table/append_run.h"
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

// Builds an index file `temp` with these tags for the rows of `table`,
// whole and on the device; a failure leaves no file.
void buildIndexFile(TDbfFile& table, const std::vector<TIndexTagInfo>& tags,
                    const std::string& temp) {
  try {
    auto f = table.NewIndexFile(temp);
    f->Open(amExclusiveCreate, true);
    for (const TIndexTagInfo& t : tags) {
      f->CreateTag(t.Name, t.Expression, t.Options);
      table.RegenerateIndex(*f, t.Name);
    }
    f->FlushIndex();
    f->FlushHeader();
    f->Sync();
    f->CloseFile();
  } catch (...) {
    os::deleteFile(temp);
    throw;
  }
}

// Moves the index file `temp` over the table's X.mdx in one step (a crash
// leaves the old file in place); the table names it after.
void installProductionIndex(TDbfFile& table, const std::string& path, const std::string& temp) {
  const std::string mdx = changeFileExt(path, ".mdx");
  if (!os::replaceFile(temp, mdx)) {
    os::deleteFile(temp);
    throw EInOutError(formatMessage("Cannot replace \"%s\"", mdx.c_str()), 0);
  }
  table.GetHeader()[28] = 1;
  table.WriteHeader();
}

// Makes the production index X.mdx anew with these tags.
void remakeProductionIndex(const std::string& path, const std::vector<TIndexTagInfo>& tags) {
  TDbfFile table(path);
  table.SetAccessMode(amExclusiveOpen);
  table.OpenProductionIndex = false;
  table.OpenTable();
  if (!table.Opened) throw EDbfError("Invalid DBF file.");
  const std::string temp = changeFileExt(path, ".new.mdx");
  buildIndexFile(table, tags, temp);
  installProductionIndex(table, path, temp);
  table.CloseTable();
}

// The tags the table's production index declares (none when it names none).
// Where the index is too damaged to tell them, the error says how to make it
// anew by hand.
std::vector<TIndexTagInfo> declaredTags(const std::string& path) {
  {
    auto table = std::make_unique<TDbfFile>(path);
    table->SetAccessMode(amReadOnly);
    table->OpenProductionIndex = false;
    table->OpenTable();
    if (!table->Opened) throw EDbfError("Invalid DBF file.");
    if (table->GetHeader()[28] == 0) return {};
  }
  try {
    return ReadMdxTagList(changeFileExt(path, ".mdx"));
  } catch (const EIndexDamaged& e) {
    throw EIndexDamaged(std::string(e.what()) + " Its tags cannot be read: \"tavdbf index detach " +
                        path + "\", then \"tavdbf index create\" for each tag, makes it anew.");
  }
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

// The damage of an index entry naming record r of a table of `records`.
std::string outsideTheTable(const std::string& tag, int64_t r, int32_t records) {
  return formatMessage(
      "The index %s is damaged: an entry names record %s, outside the table of %d "
      "records.",
      tag.c_str(), std::to_string(r).c_str(), static_cast<int>(records));
}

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

// NAME:LETTER[:SIZE[:DECIMALS]] separated by commas.
TDbfFieldDefs parseFieldList(const std::string& spec, TDbfLevel level) {
  TDbfFieldDefs defs;
  defs.Level = level;
  std::stringstream items(spec);
  std::string item;
  while (std::getline(items, item, ',')) {
    std::vector<std::string> parts;
    std::stringstream ps(item);
    std::string p;
    while (std::getline(ps, p, ':')) parts.push_back(p);
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].size() != 1)
      throw EConvertError(formatMessage("Invalid field declaration '%s'", item.c_str()));
    int size = 0, decimals = 0;
    try {
      if (parts.size() > 2) size = std::stoi(parts[2]);
      if (parts.size() > 3) decimals = std::stoi(parts[3]);
    } catch (const std::exception&) {
      throw EConvertError(formatMessage("Invalid field declaration '%s'", item.c_str()));
    }
    if (size < 0 || size > 255 || decimals < 0 || decimals > 255)
      throw EConvertError(formatMessage("Invalid field declaration '%s'", item.c_str()));
    // Only the letters the level has: dBase 7 knows no text date-time (T).
    const char letter = upperCaseAscii(parts[1])[0];
    const std::string_view letters = level == lvDBase7 ? "CNFLDMBGI+O@" : "CDFLMN";
    if (letters.find(letter) == std::string_view::npos)
      throw EDbfError(formatMessage(STRING_INVALID_FIELD_TYPE, letter, parts[0].c_str()));
    defs.AddFieldDef(parts[0], letter, size, decimals);
  }
  if (defs.Count() == 0) throw EConvertError("No fields declared");
  return defs;
}

TDbfLevel levelOf(int number) {
  switch (number) {
    case 3:
      return lvDBase3;
    case 4:
      return lvDBase4;
    case 7:
      return lvDBase7;
    default:
      throw EConvertError(formatMessage("Invalid level %d (3, 4 or 7)", number));
  }
}

uint32_t localeOf(const std::string& text) {
  size_t used = 0;
  unsigned long locale = 0;
  try {
    locale = std::stoul(text, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || locale > 0xFFFFFFFFul)
    throw EConvertError(formatMessage("Invalid locale '%s' (hexadecimal)", text.c_str()));
  return static_cast<uint32_t>(locale);
}

void cmdImport(const std::string& path, const std::string& csvPath, bool truncate,
               std::ostream& out) {
  std::ifstream in(csvPath, std::ios::binary);
  if (!in) throw EInOutError(formatMessage("Open: file not found: \"%s\".", csvPath.c_str()), 0);
  auto table = openTable(path, amSharedOpen);
  // A byte-order mark (Excel's "CSV UTF-8") is not part of the first name.
  // The input is only looked at again when it starts like one, so that a
  // pipe reads as well as a file.
  if (in.peek() == 0xEF) {
    char bom[3] = {};
    if (!in.read(bom, 3) || std::memcmp(bom, "\xEF\xBB\xBF", 3) != 0) {
      in.clear();
      in.seekg(0);
    }
  }
  auto header = readCsvRecord(in);
  if (!header) throw EConvertError("The CSV file is empty");
  std::vector<int> columns;
  std::vector<bool> isMemo;
  for (size_t col = 0; col < header->size(); ++col) {
    const std::string& name = (*header)[col];
    const int i = table->FieldIndex(name);
    if (i < 0) throw EConvertError(formatMessage("Field '%s' not found", name.c_str()));
    if (std::find(columns.begin(), columns.end(), i) != columns.end())
      throw EConvertError(formatMessage("Line 1, column %d: field '%s' appears twice",
                                        static_cast<int>(col + 1), name.c_str()));
    const bool memo = table->FieldList[i].IsMemo();
    if (memo && !table->MemoFile)
      throw EConvertError(formatMessage("Field '%s' needs the memo file", name.c_str()));
    columns.push_back(i);
    isMemo.push_back(memo);
  }
  std::vector<int> memoColumns;
  for (size_t c = 0; c < columns.size(); ++c)
    if (isMemo[c]) memoColumns.push_back(columns[c]);
  // Every row is converted before the first append, so a bad value adds
  // nothing. The converted rows wait in a spill file rather than in memory;
  // memo texts wait beside their rows and go to the memo file only when the
  // whole input has converted.
  const size_t size = static_cast<size_t>(table->GetRecordSize());
  TRowSpill spill(path, size);
  std::vector<uint8_t> rec(size);
  std::vector<std::string> memos(memoColumns.size());
  size_t rows = 0;
  int line = 1;
  TProgressLine reading(TProgressLine::StderrIfTerminal(), "reading");
  while (auto row = readCsvRecord(in)) {
    ++line;
    if (row->size() == 1 && (*row)[0].empty()) continue;
    if (row->size() != columns.size())
      throw EConvertError(formatMessage("Line %d has %d values, expected %d", line,
                                        static_cast<int>(row->size()),
                                        static_cast<int>(columns.size())));
    table->InitRecord(rec.data());
    for (size_t c = 0, m = 0; c < columns.size(); ++c) {
      try {
        if (isMemo[c]) {
          const char letter = table->FieldList[columns[c]].NativeFieldType();
          memos[m++] = letter == 'M' ? utf8ToTable(*table, (*row)[c]) : std::move((*row)[c]);
        } else {
          textToField(*table, columns[c], (*row)[c], rec.data(), {truncate});
        }
      } catch (const EConvertError& e) {
        throw EConvertError(
            formatMessage("Line %d, column %d: %s", line, static_cast<int>(c + 1), e.what()));
      }
    }
    spill.Write(rec.data(), line, memos);
    ++rows;
    reading.Add();
  }
  reading.Finish();
  spill.Rewind();
  // The rows go in as one run: a row the table refuses (a key violation, a
  // full disk) takes back the rows appended before it.
  TDbfAppendRun run(*table, !memoColumns.empty());
  TProgressLine appending(TProgressLine::StderrIfTerminal(), "appending");
  line = 0;
  try {
    while (spill.Read(rec.data(), line, memos)) {
      for (size_t m = 0; m < memoColumns.size(); ++m)
        table->StoreMemoField(memoColumns[m], memos[m], rec.data());
      run.Append(rec.data());
      appending.Add();
    }
    line = 0;  // a failure from here on belongs to no row
    table->WriteHeader();
    run.Commit();
  } catch (const std::exception& e) {
    failAppendRun(run, e, line > 0 ? formatMessage("Line %d: ", line) : std::string());
  }
  appending.Finish();
  out << "imported: " << rows << "\n";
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

void cmdPack(const std::string& path, std::ostream& out) {
  // The engine's pack leaves the production index behind; the tool makes
  // the same tags anew for the packed rows, before the packed table takes
  // the table's place: a tag that cannot be made fails the pack, and the
  // table, its memo and index files stay as they were.
  const std::vector<TIndexTagInfo> tags = declaredTags(path);
  const std::string temp = changeFileExt(path, ".new.mdx");
  os::ScopeExit removeTemp([&] { os::deleteFile(temp); });
  int32_t records = 0;
  auto table = std::make_unique<TDbfFile>(path);
  table->SetAccessMode(amExclusiveOpen);
  // The .obf it keeps is the file as it was, torn tail and all.
  table->RepairOnOpen = false;
  table->OpenTable();
  if (!table->Opened) throw EDbfError(STRING_INVALID_DBF_FILE);
  table->BeforePackSwap = [&](TDbfFile& packed) {
    if (!tags.empty()) buildIndexFile(packed, tags, temp);
  };
  table->PackFile();
  records = table->PageCount();
  if (!tags.empty()) installProductionIndex(*table, path, temp);
  table->CloseTable();
  out << "records: " << records << "\n";
  for (const TIndexTagInfo& t : tags) out << "rebuilt: " << t.Name << "\n";
}

// ---------------------------------------------------------------- indexes

struct IndexCreateOptions {
  bool unique = false, distinct = false, descending = false;
  std::string ndx;
};

void cmdIndexCreate(const std::string& path, const std::string& tag, const std::string& expr,
                    const IndexCreateOptions& opt, std::ostream& out) {
  auto table = openTable(path, amExclusiveOpen);
  TIndexOptions options = ixExpression;
  if (opt.unique) options |= ixUnique;
  if (opt.distinct) options |= ixPrimary;
  if (opt.descending) options |= ixDescending;
  const std::string name = !opt.ndx.empty() ? opt.ndx : tag;
  table->AttachIndex(name, utf8ToTable(*table, expr), options, true);
  TIndexFile& f = table->SelectIndex(name);
  TIndexCursor cursor(f);
  int32_t keys = 0;
  cursor.MoveBeforeFirst();
  while (cursor.MoveNext()) ++keys;
  const std::string created = f.IsMdx() ? f.IndexName() : name;
  // Closing writes the deferred header: its failure is the command's.
  table->CloseTable();
  out << "created: " << created << "\n";
  out << "keys: " << keys << "\n";
}

void cmdIndexDrop(const std::string& path, const std::string& tag, std::ostream& out) {
  std::unique_ptr<TDbfFile> table;
  try {
    table = openTable(path, amExclusiveOpen);
  } catch (const EIndexDamaged&) {
    // A damaged production index whose tags can still be read is made anew
    // without the tag.
    std::vector<TIndexTagInfo> tags = declaredTags(path);
    const auto it = std::find_if(tags.begin(), tags.end(), [&](const TIndexTagInfo& t) {
      return upperCaseAscii(t.Name) == upperCaseAscii(tag);
    });
    if (it == tags.end()) throw;
    tags.erase(it);
    remakeProductionIndex(path, tags);
    out << "dropped: " << tag << "\n";
    return;
  }
  table->SelectIndex(tag);
  table->DeleteIndex(tag);
  table->CloseTable();
  out << "dropped: " << tag << "\n";
}

// Tag names of the production index, or the one asked for.
std::vector<std::string> tagsOf(TDbfFile& table, const std::string& tag) {
  if (!tag.empty()) return {tag};
  std::vector<std::string> tags;
  if (table.MdxFile)
    for (int i = 0; i < table.MdxFile->TagCount(); ++i) tags.push_back(table.MdxFile->TagName(i));
  return tags;
}

void cmdIndexRebuild(const std::string& path, const std::string& tag, std::ostream& out) {
  std::unique_ptr<TDbfFile> table;
  if (!tag.empty()) {
    try {
      table = openTable(path, amExclusiveOpen);
    } catch (const EIndexDamaged&) {
      // A damaged production index is made anew whole.
      table.reset();
    }
  }
  if (!table) {
    // The whole production index is made anew: a compact file, even when
    // the old one's trees are damaged.
    const std::vector<TIndexTagInfo> tags = declaredTags(path);
    if (!tags.empty()) remakeProductionIndex(path, tags);
    for (const TIndexTagInfo& t : tags) out << "rebuilt: " << t.Name << "\n";
    return;
  }
  TIndexFile& f = table->SelectIndex(tag);
  table->RegenerateIndex(f, f.IsMdx() ? tag : std::string());
  table->CloseTable();
  out << "rebuilt: " << tag << "\n";
}

// The table stops naming its production index; the file stays where it is.
void cmdIndexDetach(const std::string& path, std::ostream& out) {
  TDbfFile table(path);
  table.SetAccessMode(amExclusiveOpen);
  table.OpenProductionIndex = false;
  table.OpenTable();
  if (!table.Opened) throw EDbfError("Invalid DBF file.");
  const bool named = table.GetHeader()[28] != 0;
  table.GetHeader()[28] = 0;
  if (named) table.WriteHeader();
  table.CloseTable();
  out << "detached: " << changeFileExt(path, ".mdx") << "\n";
}

void cmdIndexList(const std::string& path, std::ostream& out) {
  auto table = openTable(path, amReadOnly);
  if (!table->IndexDamage.empty()) throw EIndexDamaged(table->IndexDamage);
  if (!table->MdxFile) return;
  for (int i = 0; i < table->MdxFile->TagCount(); ++i) {
    const TIndexTagInfo info = table->MdxFile->TagInfo(i);
    out << info.Name << " " << info.KeyType << " " << info.KeyLen;
    if (info.UniqueMode == 1) out << " unique";
    if (info.UniqueMode == 2) out << " distinct";
    if (info.Descending) out << " descending";
    out << " " << info.Expression << "\n";
  }
}

int cmdIndexCheck(const std::string& path, const std::string& tag, std::ostream& out) {
  auto table = std::make_unique<TDbfFile>(path);
  table->SetAccessMode(amReadOnly);
  table->OpenTable();
  if (!table->Opened) throw EDbfError("Invalid DBF file.");
  int status = 0;
  if (table->ProductionIndexMissing) {
    out << changeFileExt(path, ".mdx") << ": missing (the table names it)\n";
    status = 1;
  }
  for (const std::string& t : tagsOf(*table, tag)) {
    const std::vector<std::string> problems = table->SelectIndex(t).CheckTag();
    if (problems.empty()) {
      out << t << ": ok\n";
      continue;
    }
    status = 1;
    out << t << ": " << problems.size() << " problem" << (problems.size() == 1 ? "" : "s") << "\n";
    for (const std::string& p : problems) out << "  " << p << "\n";
  }
  return status;
}

int cmdSeek(const std::string& path, const std::string& tag, const std::string& value,
            std::ostream& out) {
  auto table = openTable(path, amReadOnly);
  TIndexCursor cursor(table->SelectIndex(tag));
  if (!cursor.SeekKey(cursor.KeyFromValue(utf8ToTable(*table, value)).data(), stEqual)) {
    out << "found: no\n";
    return 1;
  }
  const int32_t records = table->PageCount();
  if (cursor.RecordNumber() < 1 || cursor.RecordNumber() > records)
    throw EIndexDamaged(outsideTheTable(tag, static_cast<uint32_t>(cursor.Bookmark()), records) +
                        " \"tavdbf index rebuild " + path + "\" repairs it.");
  out << "found: yes\nrecord: " << cursor.RecordNumber() << "\n";
  return 0;
}

// ---------------------------------------------------------------- commands
//
// Each command is registered by one function that declares its options and
// arguments beside the work they feed; the work is left in `run` when the
// command is the one given, and runs after the whole line has been read.

// The selected command's work: writes its results (and warnings on err),
// returns the exit status.
using Run = std::function<int(std::ostream& out, std::ostream& err)>;

// Shorthands for the declarations every command repeats.
void tableArgument(CLI::App* cmd, std::string& table, const char* what = "The .dbf file") {
  cmd->add_option("TABLE", table, what)->required();
}
void tagArgument(CLI::App* cmd, std::string& tag, bool required) {
  auto* option = cmd->add_option("TAG", tag, "Tag name (or .ndx file)");
  if (required) option->required();
}

// When cmd is the command given, its work is work(options, out) or, for
// commands that also warn, work(options, out, err).
template <typename Options, typename Work>
void onSelected(CLI::App* cmd, Run& run, std::shared_ptr<Options> o, Work work) {
  cmd->callback([&run, o, work] {
    run = [o, work](std::ostream& out, std::ostream& err) {
      if constexpr (std::is_invocable_v<Work, const Options&, std::ostream&, std::ostream&>)
        return work(*o, out, err);
      else
        return work(*o, out);
    };
  });
}

// A command whose one argument is the table.
void addTableCommand(CLI::App& parent, const char* name, const char* help, Run& run,
                     void (*work)(const std::string&, std::ostream&)) {
  auto table = std::make_shared<std::string>();
  auto* cmd = parent.add_subcommand(name, help);
  tableArgument(cmd, *table);
  onSelected(cmd, run, table, [work](const std::string& path, std::ostream& out) {
    work(path, out);
    return 0;
  });
}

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

void addCreate(CLI::App& app, Run& run) {
  struct Options {
    std::string table, fields, locale;
    int level = 4, codePage = 0;
    bool force = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("create", "Create an empty table");
  tableArgument(cmd, o->table, "The .dbf file to create");
  cmd->add_option("--fields", o->fields, "NAME:TYPE[:SIZE[:DECIMALS]],...")->required();
  cmd->add_option("--level", o->level, "3, 4 (default) or 7");
  cmd->add_flag("--force", o->force, "Replace an existing file");
  cmd->add_option("--codepage", o->codePage, "Code page of the new table's language driver");
  cmd->add_option("--locale", o->locale, "Windows locale id (hexadecimal) of the driver");
  onSelected(cmd, run, o, [](const Options& opt, std::ostream&) {
    TCreateTableOptions create;
    create.Level = levelOf(opt.level);
    create.Replace = opt.force;
    create.CodePage = opt.codePage;
    if (!opt.locale.empty()) create.Locale = localeOf(opt.locale);
    TDbfFieldDefs defs = parseFieldList(opt.fields, create.Level);
    CreateTableFile(opt.table, defs, create);
    return 0;
  });
}

void addImport(CLI::App& app, Run& run) {
  struct Options {
    std::string table, csv;
    bool truncate = false;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("import", "Append the rows of a CSV file (header = field names)");
  tableArgument(cmd, o->table);
  cmd->add_option("FILE", o->csv, "The CSV file")->required();
  cmd->add_flag("--truncate", o->truncate, "Cut texts longer than their field");
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out) {
    cmdImport(opt.table, opt.csv, opt.truncate, out);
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

void addPack(CLI::App& app, Run& run) {
  addTableCommand(app, "pack", "Remove deleted records (keeps the old file as .obf)", run, cmdPack);
}

void addIndex(CLI::App& app, Run& run) {
  struct Options : IndexCreateOptions {
    std::string table, tag, expression;
  };
  auto* index = app.add_subcommand("index", "Create, drop, rebuild, list and check indexes");
  index->require_subcommand(1);

  auto o = std::make_shared<Options>();
  auto* create = index->add_subcommand("create", "Create a tag and fill it from the table");
  tableArgument(create, o->table);
  tagArgument(create, o->tag, true);
  create->add_option("EXPR", o->expression, "Key expression")->required();
  auto* unique = create->add_flag("--unique", o->unique, "Index only the first record of a key");
  create->add_flag("--distinct", o->distinct, "Refuse duplicate keys")->excludes(unique);
  create->add_flag("--descending", o->descending, "Descending order");
  create->add_option("--ndx", o->ndx, "Make an NDX file instead of a tag");
  onSelected(create, run, o, [](const Options& opt, std::ostream& out) {
    cmdIndexCreate(opt.table, opt.tag, opt.expression, opt, out);
    return 0;
  });

  auto drop = std::make_shared<Options>();
  auto* dropCmd = index->add_subcommand("drop", "Remove a tag (or delete an .ndx file)");
  tableArgument(dropCmd, drop->table);
  tagArgument(dropCmd, drop->tag, true);
  onSelected(dropCmd, run, drop, [](const Options& opt, std::ostream& out) {
    cmdIndexDrop(opt.table, opt.tag, out);
    return 0;
  });

  auto rebuild = std::make_shared<Options>();
  auto* rebuildCmd = index->add_subcommand("rebuild", "Rebuild one tag or every tag");
  tableArgument(rebuildCmd, rebuild->table);
  tagArgument(rebuildCmd, rebuild->tag, false);
  onSelected(rebuildCmd, run, rebuild, [](const Options& opt, std::ostream& out) {
    cmdIndexRebuild(opt.table, opt.tag, out);
    return 0;
  });

  addTableCommand(*index, "detach",
                  "Stop the table naming its production index (the .mdx file is kept)", run,
                  cmdIndexDetach);
  addTableCommand(*index, "list", "List the tags of the production index", run, cmdIndexList);

  auto check = std::make_shared<Options>();
  auto* checkCmd = index->add_subcommand("check", "Verify tags against the table");
  tableArgument(checkCmd, check->table);
  tagArgument(checkCmd, check->tag, false);
  onSelected(checkCmd, run, check, [](const Options& opt, std::ostream& out) {
    return cmdIndexCheck(opt.table, opt.tag, out);
  });
}

void addSeek(CLI::App& app, Run& run) {
  struct Options {
    std::string table, tag, value;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("seek", "Find a key in a tag");
  tableArgument(cmd, o->table);
  tagArgument(cmd, o->tag, true);
  cmd->add_option("VALUE", o->value, "The key value")->required();
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out) {
    return cmdSeek(opt.table, opt.tag, opt.value, out);
  });
}

// delete, recall and update choose their rows the same way.
void addRowCommand(CLI::App& app, Run& run, const char* name, const char* help, RowChange change) {
  struct Options : RowEditOptions {
    std::string table;
  };
  auto o = std::make_shared<Options>();
  o->change = change;
  auto* cmd = app.add_subcommand(name, help);
  tableArgument(cmd, o->table);
  auto* records = cmd->add_option("--record", o->records, "Record numbers (from 1)")
                      ->check(CLI::PositiveNumber);
  auto* filter =
      cmd->add_option("--filter", o->filter, "Rows for which this dBase condition holds");
  records->excludes(filter);
  if (change == RowChange::Update) {
    cmd->add_option("--set", o->assignments,
                    "FIELD=VALUE[,FIELD=VALUE...] (may be repeated); a comma followed by a field "
                    "name and '=' starts the next assignment, other commas belong to the value")
        ->required();
    cmd->add_flag("--truncate", o->truncate, "Cut texts longer than their field");
  }
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out) {
    if (opt.records.empty() && opt.filter.empty())
      throw EConvertError("Choose the rows with --record N... or --filter EXPR");
    editRows(opt.table, opt, out);
    return 0;
  });
}

void addDelete(CLI::App& app, Run& run) {
  addRowCommand(app, run, "delete", "Mark rows deleted (pack removes them)", RowChange::Delete);
}

void addRecall(CLI::App& app, Run& run) {
  addRowCommand(app, run, "recall", "Undelete rows marked deleted", RowChange::Recall);
}

void addUpdate(CLI::App& app, Run& run) {
  addRowCommand(app, run, "update", "Set fields of rows", RowChange::Update);
}

void addExport(CLI::App& app, Run& run) {
  struct Options : ExportOptions {
    std::string table, database;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("export", "Copy the rows into a table of a SQLite database");
  tableArgument(cmd, o->table);
  cmd->add_option("OUT", o->database, "The SQLite database (created when missing)")->required();
  cmd->add_option("--table", o->ExportOptions::table,
                  "Name of the SQLite table (default: the file's name)");
  cmd->add_flag("--deleted", o->deleted, "Include deleted rows and a _deleted column (0/1)");
  cmd->add_flag("--force", o->force, "Replace a table of that name");
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out, std::ostream& err) {
    return exportToSqlite(opt.table, opt.database, opt, out, err);
  });
}

// The commands, in the order --help lists them.
constexpr void (*kCommands[])(CLI::App&, Run&) = {
    addInfo,   addDump,  addEval,   addCreate, addImport, addDelete, addRecall,           addUpdate,
    addExport, addCount, addLocate, addPack,   addIndex,  addSeek,   addBookmarksCommand,
};

}  // namespace

int runTavdbf(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"tavdbf: inspect, dump, create, import, edit, export and pack dBase tables"};
  app.require_subcommand(1);
  int ansi = 0, oem = 0;
  app.add_option("--ansi", ansi,
                 "System ANSI code page the engine assumes (default 1252 on Linux)");
  app.add_option("--oem", oem, "System OEM code page the engine assumes (default 437 on Linux)");
  Run run;
  for (auto add : kCommands) add(app, run);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }
  try {
    if (ansi || oem) SetSystemCodePages(ansi, oem);
    const int status = run(out, err);
    out.flush();
    return status;
  } catch (const std::exception& e) {
    out.flush();
    err << "tavdbf: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tav::cli
