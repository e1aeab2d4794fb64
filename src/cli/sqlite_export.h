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
// memos, INTEGER for integers that fit 64 bits and for logicals (0/1), REAL
// for numbers with decimals and floating fields, BLOB for binary memos.
// wideIntegersFit: whether every value of an N field without decimals wider
// than 18 digits fits 64 bits (else such a field keeps its digits as TEXT).
std::string sqliteType(const TDbfFieldDef& def, bool wideIntegersFit);

// Returns the exit status (1 when damaged memos were met and reported on err).
int exportToSqlite(const std::string& path, const std::string& outPath,
                   const ExportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tav::cli
