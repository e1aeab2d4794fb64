// export: a table's rows into a SQLite database through the system's SQLite
// library. Builds without it (the Windows cross builds) keep the command and
// refuse it with a message.
#pragma once

#include <ostream>
#include <string>

#include "dbf/data_file.h"

namespace tav::cli {

struct ExportOptions {
  std::string table;     // the SQLite table's name; empty: the file's name without extension
  bool deleted = false;  // also deleted rows, with a _deleted column (0/1)
  bool force = false;    // replace a table of that name
};

// The SQLite column type of a field: TEXT for characters, dates (ISO) and
// memos, INTEGER for integers and logicals (0/1), REAL for numbers with
// decimals and floating fields, BLOB for binary memos. valuesFit: whether
// every value of the field is held exactly by the column's number type; when
// not, an N field of integers wider than 18 digits, an N or F field with
// decimals and a currency field keep their exact digits as TEXT.
std::string sqliteType(const TDbfFieldDef& def, bool valuesFit);

// Whether `text`, a value of `def` as the tool shows it, is held exactly by
// the number type sqliteType gives the field when its values fit.
bool fitsNumberColumn(const TDbfFieldDef& def, const std::string& text);

// Returns the exit status. Damaged memos are reported on err and fail the
// export as a whole (EConvertError): the database is left as it was.
int exportToSqlite(const std::string& path, const std::string& outPath,
                   const ExportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tav::cli
