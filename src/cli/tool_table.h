// How the tool's commands open a table: the data file for writers (shared,
// beside the running program), the read-only table cursor for readers, and
// the JSON text every command writes.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "table/dbf_file.h"
#include "table/table_cursor.h"

namespace tav::cli {

// A damaged production index does not keep a reader from the rows: it is
// left out with a warning on `warn`.
void warnIndexDamage(const TDbfFile& table, std::ostream* warn);

// The damage of an index entry naming record r of a table of `records`.
std::string outsideTheTable(const std::string& tag, int64_t r, int32_t records);

// Opens the data file; an opening the engine abandons without a message (a
// header without record or header length) is refused as "Invalid DBF file.".
// Read-only openings skip a damaged production index (with a warning on
// warn); writable ones refuse it.
std::unique_ptr<TDbfFile> openTable(const std::string& path, TFileAccessMode mode,
                                    std::ostream* warn = nullptr);

// The table cursor as the tool uses it: read-only, over a path taken from
// the working directory, with filters that must be conditions (of any
// length: the tool evaluates, it builds no index keys).
class ToolCursor : public TDbf {
 public:
  // readCutTable: a table cut short opens with the records it holds (its
  // data file's MissingRecords says how many are missing); else it is refused.
  ToolCursor(const std::string& path, const std::string& filter, bool showDeleted,
             std::ostream& warn, bool readCutTable = false);

 protected:
  std::unique_ptr<TDbfParser> CreateFilterParser(TDbfFile& file) override;
};

// A filter parser over the table's records, prepared from UTF-8 `filter`;
// refuses an expression that is not a condition.
std::unique_ptr<TDbfParser> conditionParser(TDbfFile& table, const std::string& filter);

// name as a quoted SQL identifier ("a""b"); lowerCase folds ASCII letters,
// as PostgreSQL does to names people type without quotes.
std::string sqlIdentifier(const std::string& name, bool lowerCase);

// s as a JSON string: quotes, backslashes and control characters escaped;
// bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& s);

}  // namespace tav::cli

namespace tav::cli {

// The fields an output shows: all of them for an empty list, else the fields
// named in "A,B,…" in that order (names compared in upper case). Raises
// "Field 'X' not found" and refuses a field named twice.
std::vector<int> selectFields(const TDbfFile& table, const std::string& list);

}  // namespace tav::cli
