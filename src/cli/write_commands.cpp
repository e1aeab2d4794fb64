// tavdbf's writing commands: create, import, delete, recall, update, export
// and pack.
#include "cli/command_families.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli/append_failure.h"
#include "cli/csv.h"
#include "cli/field_text.h"
#include "cli/production_index.h"
#include "cli/progress.h"
#include "cli/row_edit.h"
#include "cli/row_spill.h"
#include "cli/sqlite_export.h"
#include "cli/tool_table.h"
#include "dbf/dbf_messages.h"
#include "dbf/memo_file.h"
#include "index/index_file.h"
#include "lang/lang_drivers.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_file.h"
#include "platform/os/os_path.h"
#include "platform/os/scope_guard.h"
#include "table/append_run.h"
#include "table/dbf_file.h"

namespace tav::cli {

namespace {

// NAME:LETTER[:SIZE[:DECIMALS]] separated by commas.
TDbfFieldDefs parseFieldList(const std::string& spec, TDbfLevel level) {
  // Items are split at commas and each item at colons: "PRICE:N:10:2" gives the parts PRICE, N, 10
  // and 2, so size 10 and decimals 2; "NAME:C" leaves both at 0.
  TDbfFieldDefs defs;
  defs.Level = level;
  std::stringstream items(spec);
  std::string item;
  while (std::getline(items, item, ',')) {
    std::vector<std::string> parts;
    std::stringstream ps(item);
    std::string p;
    while (std::getline(ps, p, ':')) parts.push_back(p);
    // An item needs two to four parts, a non-empty name and a type of exactly one character;
    // "NAME" alone or "NAME:CH" is refused here.
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].size() != 1)
      throw EConvertError(formatMessage("Invalid field declaration '%s'", item.c_str()));
    int size = 0, decimals = 0;
    try {
      // std::stoi throws on text that starts with no number, and out_of_range on values an int
      // cannot hold; both become the same declaration error as a malformed item.
      if (parts.size() > 2) size = std::stoi(parts[2]);
      if (parts.size() > 3) decimals = std::stoi(parts[3]);
    } catch (const std::exception&) {
      throw EConvertError(formatMessage("Invalid field declaration '%s'", item.c_str()));
    }
    // Size and decimals must each lie in 0..255, so "A:C:300" is refused before the engine sees
    // it.
    if (size < 0 || size > 255 || decimals < 0 || decimals > 255)
      throw EConvertError(formatMessage("Invalid field declaration '%s'", item.c_str()));
    // Only the letters the level has: dBase 7 knows no text date-time (T).
    const char letter = upperCaseAscii(parts[1])[0];
    // Levels 3 and 4 share the short list; only level 7 takes the wider one.
    const std::string_view letters = level == lvDBase7 ? "CNFLDMBGI+O@" : "CDFLMN";
    if (letters.find(letter) == std::string_view::npos)
      throw EDbfError(formatMessage(STRING_INVALID_FIELD_TYPE, letter, parts[0].c_str()));
    defs.AddFieldDef(parts[0], letter, size, decimals);
  }
  // An empty spec yields no items at all, so it reaches this check rather than the per-item
  // errors.
  if (defs.Count() == 0) throw EConvertError("No fields declared");
  return defs;
}

// Maps the --level number to the engine's level; any number other than 3, 4 or 7 is refused.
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

// Reads the --locale text as hexadecimal, so "409" gives 0x409 (1033). The whole text must be
// consumed: "409z" stops after 3 characters and is refused.
uint32_t localeOf(const std::string& text) {
  size_t used = 0;
  unsigned long locale = 0;
  try {
    // std::stoul throws on text with no digits or a value too large for unsigned long; the handler
    // sets used to 0 so the check below refuses both.
    locale = std::stoul(text, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  // The upper bound matters where unsigned long is 64 bits, so the value always fits the uint32_t
  // it is returned as.
  if (used == 0 || used != text.size() || locale > 0xFFFFFFFFul)
    throw EConvertError(formatMessage("Invalid locale '%s' (hexadecimal)", text.c_str()));
  return static_cast<uint32_t>(locale);
}

// The CSV file is opened before the table, so a missing input fails without touching the data
// file.
void cmdImport(const std::string& path, const std::string& csvPath, bool truncate,
               std::ostream& out) {
  std::ifstream in(csvPath, std::ios::binary);
  if (!in) throw EInOutError(formatMessage("Open: file not found: \"%s\".", csvPath.c_str()), 0);
  // amSharedOpen is a writable opening, so a damaged production index makes it fail.
  auto table = openTable(path, amSharedOpen);
  // A byte-order mark (Excel's "CSV UTF-8") is not part of the first name.
  // The input is only looked at again when it starts like one, so that a
  // pipe reads as well as a file.
  if (in.peek() == 0xEF) {
    char bom[3] = {};
    // When the three bytes are not a full mark, the stream is cleared and rewound so the header is
    // read from the first byte.
    if (!in.read(bom, 3) || std::memcmp(bom, "\xEF\xBB\xBF", 3) != 0) {
      in.clear();
      in.seekg(0);
    }
  }
  // readCsvRecord yields no value on an input with no records, which is reported as an empty CSV
  // file.
  auto header = readCsvRecord(in);
  if (!header) throw EConvertError("The CSV file is empty");
  std::vector<int> columns;
  std::vector<bool> isMemo;
  for (size_t col = 0; col < header->size(); ++col) {
    const std::string& name = (*header)[col];
    // FieldIndex gives a negative index for a header name the table does not have.
    const int i = table->FieldIndex(name);
    if (i < 0) throw EConvertError(formatMessage("Field '%s' not found", name.c_str()));
    // Two header columns naming one field are refused, since the later value would silently
    // overwrite the earlier.
    if (std::find(columns.begin(), columns.end(), i) != columns.end())
      throw EConvertError(formatMessage("Line 1, column %d: field '%s' appears twice",
                                        static_cast<int>(col + 1), name.c_str()));
    const bool memo = table->FieldList[i].IsMemo();
    // A memo column can only be stored when the table has its memo file open.
    if (memo && !table->MemoFile)
      throw EConvertError(formatMessage("Field '%s' needs the memo file", name.c_str()));
    columns.push_back(i);
    isMemo.push_back(memo);
  }
  // memoColumns keeps the header's order of the memo fields, and memos below is filled in that
  // same order, so memos[m] always belongs to memoColumns[m].
  std::vector<int> memoColumns;
  for (size_t c = 0; c < columns.size(); ++c)
    if (isMemo[c]) memoColumns.push_back(columns[c]);
  // Every row is converted before the first append, so a bad value adds
  // nothing. The converted rows wait in a spill file rather than in memory;
  // memo texts wait beside their rows and go to the memo file only when the
  // whole input has converted.
  const size_t size = static_cast<size_t>(table->GetRecordSize());
  // Each spilled row is a full record image of the table's record size.
  TRowSpill spill(path, size);
  std::vector<uint8_t> rec(size);
  std::vector<std::string> memos(memoColumns.size());
  size_t rows = 0;
  int line = 1;
  TProgressLine reading(TProgressLine::StderrIfTerminal(), "reading");
  while (auto row = readCsvRecord(in)) {
    ++line;
    // A record holding a single empty value (such as a blank line) is skipped, though it still
    // advances the line count.
    if (row->size() == 1 && (*row)[0].empty()) continue;
    if (row->size() != columns.size())
      throw EConvertError(formatMessage("Line %d has %d values, expected %d", line,
                                        static_cast<int>(row->size()),
                                        static_cast<int>(columns.size())));
    // InitRecord blanks the image first, so fields that have no CSV column get the table's empty
    // value.
    table->InitRecord(rec.data());
    for (size_t c = 0, m = 0; c < columns.size(); ++c) {
      try {
        if (isMemo[c]) {
          const char letter = table->FieldList[columns[c]].NativeFieldType();
          // Only 'M' memo text is converted from UTF-8 to the table's code page; other memo kinds
          // keep their bytes as read.
          memos[m++] = letter == 'M' ? utf8ToTable(*table, (*row)[c]) : std::move((*row)[c]);
        } else {
          // {truncate} cuts text longer than its field instead of raising a conversion error.
          textToField(*table, columns[c], (*row)[c], rec.data(), {truncate});
        }
      } catch (const EConvertError& e) {
        throw EConvertError(
            formatMessage("Line %d, column %d: %s", line, static_cast<int>(c + 1), e.what()));
      }
    }
    // The line number is stored with the row so that a failure while appending can still name the
    // CSV line.
    spill.Write(rec.data(), line, memos);
    ++rows;
    reading.Add();
  }
  reading.Finish();
  // Rewind starts reading the spilled rows back from the first.
  spill.Rewind();
  // The rows go in as one run: a row the table refuses (a key violation, a
  // full disk) takes back the rows appended before it.
  TDbfAppendRun run(*table, !memoColumns.empty());
  TProgressLine appending(TProgressLine::StderrIfTerminal(), "appending");
  // line is reset so a failure before the first spilled row is read names no line.
  line = 0;
  try {
    while (spill.Read(rec.data(), line, memos)) {
      for (size_t m = 0; m < memoColumns.size(); ++m)
        table->StoreMemoField(memoColumns[m], memos[m], rec.data());
      // The memo texts are stored just before their row is appended, and their references are
      // written into the same record image.
      run.Append(rec.data());
      appending.Add();
    }
    line = 0;  // a failure from here on belongs to no row
    // The header, with the new record count, is written before the run is committed; a failure
    // here still undoes the whole run.
    table->WriteHeader();
    run.Commit();
  } catch (const std::exception& e) {
    // The message gets "Line N: " only when a row was being appended; header and commit failures
    // carry no prefix.
    failAppendRun(run, e, line > 0 ? formatMessage("Line %d: ", line) : std::string());
  }
  appending.Finish();
  // rows counts every spilled row, which equals the rows appended once the run has committed.
  out << "imported: " << rows << "\n";
}

void cmdPack(const std::string& path, std::ostream& out) {
  // The engine's pack leaves the production index behind; the tool makes
  // the same tags anew for the packed rows, before the packed table takes
  // the table's place: a tag that cannot be made fails the pack, and the
  // table, its memo and index files stay as they were.
  const std::vector<TIndexTagInfo> tags = declaredTags(path);
  // The rebuilt index is written beside the table under a ".new.mdx" name until it is installed.
  const std::string temp = os::changeFileExt(path, ".new.mdx");
  // The temporary index is deleted on every way out of the function, including a failed pack.
  os::ScopeExit removeTemp([&] { os::deleteFile(temp); });
  int32_t records = 0;
  auto table = std::make_unique<TDbfFile>(path);
  // Packing needs the table to itself.
  table->SetAccessMode(amExclusiveOpen);
  // The .obf it keeps is the file as it was, torn tail and all.
  table->RepairOnOpen = false;
  table->OpenTable();
  // An opening the engine abandons without a message is reported as an invalid DBF file.
  if (!table->Opened) throw EDbfError(STRING_INVALID_DBF_FILE);
  // The hook runs inside PackFile on the packed data, before the swap, so a tag that fails to
  // build throws while the original files are still in place.
  table->BeforePackSwap = [&](TDbfDataFile& packed) {
    if (!tags.empty()) buildIndexFile(packed, tags, temp);
  };
  table->PackFile();
  // After the pack, the page count is the number of records kept.
  records = table->PageCount();
  if (!tags.empty()) installProductionIndex(*table, path, temp);
  table->CloseTable();
  out << "records: " << records << "\n";
  for (const TIndexTagInfo& t : tags) out << "rebuilt: " << t.Name << "\n";
}

// delete, recall and update choose their rows the same way.
void addRowCommand(CLI::App& app, Run& run, const char* name, const char* help, RowChange change) {
  // Options joins the row-edit settings with the table path, so the handler gets both in one
  // object.
  struct Options : RowEditOptions {
    std::string table;
  };
  // Shared ownership keeps the options alive after this function returns, for the callback that
  // runs when the command is chosen.
  auto o = std::make_shared<Options>();
  o->change = change;
  auto* cmd = app.add_subcommand(name, help);
  tableArgument(cmd, o->table);
  // Record numbers start at 1; CLI::PositiveNumber refuses 0 and negatives at parse time.
  auto* records = cmd->add_option("--record", o->records, "Record numbers (from 1)")
                      ->check(CLI::PositiveNumber);
  auto* filter =
      cmd->add_option("--filter", o->filter, "Rows for which this dBase condition holds");
  // --record and --filter exclude each other, so the rows are chosen one way at a time.
  records->excludes(filter);
  // Only update takes --set (required there) and --truncate; delete and recall only choose rows.
  if (change == RowChange::Update) {
    cmd->add_option("--set", o->assignments,
                    "FIELD=VALUE[,FIELD=VALUE...] (may be repeated); a comma followed by a field "
                    "name and '=' starts the next assignment, other commas belong to the value")
        ->required();
    cmd->add_flag("--truncate", o->truncate, "Cut texts longer than their field");
  }
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out) {
    // With neither option given no rows are chosen, which is refused rather than doing nothing.
    if (opt.records.empty() && opt.filter.empty())
      throw EConvertError("Choose the rows with --record N... or --filter EXPR");
    editRows(opt.table, opt, out);
    return 0;
  });
}

}  // namespace

// The create command: its options are collected into a shared Options struct and turned into
// engine create options when the command runs.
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
    // The level is resolved first, because parseFieldList allows different type letters per level.
    create.Level = levelOf(opt.level);
    create.Replace = opt.force;
    create.CodePage = opt.codePage;
    // An empty --locale leaves the create options' Locale as it is.
    if (!opt.locale.empty()) create.Locale = localeOf(opt.locale);
    TDbfFieldDefs defs = parseFieldList(opt.fields, create.Level);
    CreateTableFile(opt.table, defs, create);
    return 0;
  });
}

// The import command; the CSV file is a required positional argument after the table.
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

void addPack(CLI::App& app, Run& run) {
  // pack takes only the table, so it uses the shared table-command helper with cmdPack.
  addTableCommand(app, "pack", "Remove deleted records (keeps the old file as .obf)", run, cmdPack);
}

void addDelete(CLI::App& app, Run& run) {
  // delete, recall and update differ only in the RowChange passed to the shared row command.
  addRowCommand(app, run, "delete", "Mark rows deleted (pack removes them)", RowChange::Delete);
}

void addRecall(CLI::App& app, Run& run) {
  addRowCommand(app, run, "recall", "Undelete rows marked deleted", RowChange::Recall);
}

void addUpdate(CLI::App& app, Run& run) {
  addRowCommand(app, run, "update", "Set fields of rows", RowChange::Update);
}

// The export command copies rows into a SQLite database; its options extend ExportOptions.
void addExport(CLI::App& app, Run& run) {
  struct Options : ExportOptions {
    std::string table, database;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("export", "Copy the rows into a table of a SQLite database");
  tableArgument(cmd, o->table);
  cmd->add_option("OUT", o->database, "The SQLite database (created when missing)")->required();
  // The qualified name is needed because Options has its own table member (the .dbf path), which
  // hides ExportOptions::table.
  cmd->add_option("--table", o->ExportOptions::table,
                  "Name of the SQLite table (default: the file's name)");
  cmd->add_flag("--deleted", o->deleted, "Include deleted rows and a _deleted column (0/1)");
  cmd->add_flag("--force", o->force, "Replace a table of that name");
  // This handler also takes the error stream, and exportToSqlite's result is returned as the
  // command's result.
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out, std::ostream& err) {
    return exportToSqlite(opt.table, opt.database, opt, out, err);
  });
}

}  // namespace tav::cli
