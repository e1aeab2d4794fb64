/*
 * Maps table fields to SQLite column types and copies a table's rows into one SQLite table.
 * exportToSqlite first reads the table once for each field whose column type depends on its
 * values, using fitsNumberColumn to choose between a number type and TEXT. Inside one immediate
 * transaction it then drops an existing table of that name when forced, creates the table and
 * inserts every row through one prepared statement, binding each value with bindValue. Any failure
 * rolls the transaction back and deletes a database file the command created.
 */
#include "cli/sqlite_export.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/field_text.h"
#include "cli/tool_table.h"
#include "platform/db/db_text.h"
#include "platform/os/os_file.h"

#if TAV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace tav::cli {

namespace {

bool isNumberText(char letter) { return letter == 'N' || letter == 'F'; }

// A field whose values a SQLite number column may not hold exactly: integers
// too wide for 64 bits, decimals a double may round, currency.
bool mayNotFit(const TDbfFieldDef& def) {
  // A double may round decimals, and a 64-bit integer holds at most 19 digits, so N(18,0) always
  // fits while N(20,0) and N(10,2) must be checked value by value.
  if (isNumberText(def.NativeFieldType())) return def.Precision() > 0 || def.Size() > 18;
  return def.FieldType() == ftCurrency;
}

}  // namespace

std::string sqliteType(const TDbfFieldDef& def, bool valuesFit) {
  // With valuesFit false a risky field becomes TEXT; with true it takes the number type below, so
  // comparing the two results tells the caller whether a scan is needed.
  if (mayNotFit(def) && !valuesFit) return "TEXT";
  // N and F fields are judged by their precision alone, before the switch on FieldType.
  if (isNumberText(def.NativeFieldType())) return def.Precision() > 0 ? "REAL" : "INTEGER";
  switch (def.FieldType()) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftBoolean:
      return "INTEGER";
    case ftFloat:
    case ftCurrency:
      return "REAL";
    case ftBlob:
    case ftGraphic:
      return "BLOB";
    default:
      return "TEXT";
  }
}

bool fitsNumberColumn(const TDbfFieldDef& def, const std::string& text) {
  if (!mayNotFit(def)) return true;
  if (sqliteType(def, true) == "INTEGER") {
    int64_t i = 0;
    // In the INTEGER case a value fits only when parseInteger accepts it as an int64.
    return parseInteger(text, i);
  }
  // The double must give back the digits as written, with as many decimals.
  const size_t point = text.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  char buf[400];
  // For example "12.50" has 2 decimals; strtod gives 12.5, printed with %.2f as "12.50", which
  // matches. "12345678901234567.89" prints back as "12345678901234568.00" and does not fit.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::strtod(text.c_str(), nullptr));
  return text == buf;
}

#if TAV_HAVE_SQLITE

namespace {

std::string quotedName(const std::string& name) { return sqlIdentifier(name, false); }

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

[[noreturn]] void sqliteError(sqlite3* db, const std::string& outPath) {
  throw EInOutError(formatMessage("SQLite: %s (\"%s\")", sqlite3_errmsg(db), outPath.c_str()), 0);
}

void exec(sqlite3* db, const std::string& sql, const std::string& outPath) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    sqliteError(db, outPath);
}

Stmt prepare(sqlite3* db, const std::string& sql, const std::string& outPath) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) sqliteError(db, outPath);
  return Stmt(s);
}

// Binds one field's value as its column type holds it.
void bindValue(sqlite3_stmt* s, int column, const std::string& type, const FieldText& v) {
  if (!v.text) {
    sqlite3_bind_null(s, column);
    return;
  }
  const std::string& text = *v.text;
  int64_t i = 0;
  // Binary memo bytes are bound as a blob whatever the column type; SQLITE_TRANSIENT makes SQLite
  // copy them before v goes away.
  if (v.bytes) {
    sqlite3_bind_blob64(s, column, v.bytes->data(), v.bytes->size(), SQLITE_TRANSIENT);
  } else if (v.kind == ValueKind::Boolean) {
    // Any logical text other than "T" is stored as 0.
    sqlite3_bind_int(s, column, text == "T" ? 1 : 0);
  } else if (type == "INTEGER" && parseInteger(text, i)) {
    sqlite3_bind_int64(s, column, i);
  } else if (type == "REAL") {
    sqlite3_bind_double(s, column, std::strtod(text.c_str(), nullptr));
  } else {
    sqlite3_bind_text64(s, column, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
}

}  // namespace

int exportToSqlite(const std::string& path, const std::string& outPath,
                   const ExportOptions& options, std::ostream& out, std::ostream& err) {
  ToolCursor tb(path, "", options.deleted, err);
  TDbfFile& table = *tb.DbfFile();
  const std::vector<int> fields = selectFields(table, "");
  std::string name = options.table;
  if (name.empty()) {
    // Without a name the table takes the file's stem: "data/ORDERS.DBF" gives "ORDERS".
    name = std::filesystem::path(path).stem().string();
  }

  // Fields whose values a number column may round are number columns only
  // when it holds every one of their values exactly.
  std::vector<std::string> types;
  for (int f : fields) {
    const TDbfFieldDef& def = table.FieldList[f];
    bool fit = true;
    // Only fields whose type depends on their values are scanned, and a scan stops at the first
    // value that does not fit.
    if (sqliteType(def, true) != sqliteType(def, false)) {
      for (tb.First(); fit && !tb.Eof(); tb.Next()) {
        const FieldText v = fieldToText(table, f, tb.CurrentRecordImage());
        if (v.text && !fitsNumberColumn(def, *v.text)) fit = false;
      }
    }
    types.push_back(sqliteType(def, fit));
  }

  // Checked before the open, because opening with SQLITE_OPEN_CREATE makes the file.
  const bool existed = os::fileExists(outPath);
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(outPath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    // A failed open may return no handle, and then there is no SQLite message to report.
    if (!db) throw EInOutError(formatMessage("SQLite: cannot open \"%s\"", outPath.c_str()), 0);
    sqliteError(db.get(), outPath);
  }
  std::vector<std::string> problems;
  int64_t rows = 0;
  try {
    // IMMEDIATE takes the write lock at once, so the existence check, the drop and the create
    // happen with no other writer between them.
    exec(db.get(), "BEGIN IMMEDIATE", outPath);
    bool found = false;
    {
      Stmt exists =
          prepare(db.get(), "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", outPath);
      sqlite3_bind_text(exists.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
      found = sqlite3_step(exists.get()) == SQLITE_ROW;
    }
    if (found) {
      if (!options.force)
        throw EConvertError(
            formatMessage("Table '%s' already exists in \"%s\"; --force replaces it", name.c_str(),
                          outPath.c_str()));
      exec(db.get(), "DROP TABLE " + quotedName(name), outPath);
    }
    std::string create = "CREATE TABLE " + quotedName(name) + " (";
    std::string insert = "INSERT INTO " + quotedName(name) + " VALUES (";
    for (size_t c = 0; c < fields.size(); ++c) {
      create += (c ? ", " : "") + quotedName(table.FieldList[fields[c]].FieldName) + " " + types[c];
      insert += c ? ", ?" : "?";
    }
    if (options.deleted) {
      // The _deleted column always comes last; with no fields there is no leading comma.
      create += std::string(fields.empty() ? "" : ", ") + "\"_deleted\" INTEGER";
      insert += fields.empty() ? "?" : ", ?";
    }
    exec(db.get(), create + ")", outPath);
    Stmt stmt = prepare(db.get(), insert + ")", outPath);
    for (tb.First(); !tb.Eof(); tb.Next()) {
      const uint8_t* record = tb.CurrentRecordImage();
      int column = 1;
      for (size_t c = 0; c < fields.size(); ++c) {
        const int f = fields[c];
        const FieldText v = rowFieldToText(table, f, record, tb.RecNo(), &problems);
        bindValue(stmt.get(), column++, types[c], v);
      }
      if (options.deleted) sqlite3_bind_int(stmt.get(), column, record[0] == '*' ? 1 : 0);
      if (sqlite3_step(stmt.get()) != SQLITE_DONE) sqliteError(db.get(), outPath);
      // Resetting lets the one statement run again for the next row; every column is bound afresh
      // each time.
      sqlite3_reset(stmt.get());
      ++rows;
    }
    // Damaged memos fail the export as a whole: the database keeps nothing
    // of a table that could not be read whole.
    if (!problems.empty()) {
      for (const std::string& p : problems) err << "tavdbf: " << p << "\n";
      throw EConvertError(
          formatMessage("Nothing was exported to \"%s\"; \"tavdbf dump\" shows "
                        "the rows as far as they can be read",
                        outPath.c_str()));
    }
    exec(db.get(), "COMMIT", outPath);
  } catch (...) {
    // The result of ROLLBACK is ignored, since it also runs when BEGIN itself failed.
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    // The connection is closed before a created file is deleted.
    db.reset();
    // A database the command created goes again: a failed export leaves no file.
    if (!existed) os::deleteFile(outPath);
    throw;
  }
  db.reset();
  out << "exported: " << rows << "\n";
  out << "table: " << name << "\n";
  return 0;
}

#else

int exportToSqlite(const std::string&, const std::string&, const ExportOptions&, std::ostream&,
                   std::ostream&) {
  throw EConvertError("export is not available in this build of tavdbf (it has no SQLite)");
}

#endif

}  // namespace tav::cli
