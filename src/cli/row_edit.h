// delete, recall and update: changes to chosen rows of a table, made through
// the engine's record locks so that they are safe beside the running program.
// Every target record is locked before the first is written: a record another
// opening holds ("Record locked.") fails the command with nothing changed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tav::cli {

enum class RowChange { Delete, Recall, Update };

struct RowEditOptions {
  RowChange change = RowChange::Delete;
  // The rows: the records named (numbers from 1), or those for which the
  // dBase condition `filter` holds. A filter picks live rows for delete and
  // update and deleted rows for recall; named records are taken whatever
  // their flag (delete and recall leave those already so untouched).
  std::vector<int32_t> records;
  std::string filter;
  // update: FIELD=VALUE assignments (see splitAssignments).
  std::vector<std::string> assignments;
  bool truncate = false;
};

// Makes the change and returns the number of rows it changed; writes
// "deleted: N", "recalled: N" or "updated: N" to out.
int32_t editRows(const std::string& path, const RowEditOptions& options, std::ostream& out);

// Splits "A=1,B=x,y" into assignments at the commas that are followed by a
// field name and '=' (one of `names`, compared in upper case); other commas
// belong to the value. Returns (name, value) pairs.
std::vector<std::pair<std::string, std::string>> splitAssignments(
    const std::string& text, const std::vector<std::string>& names);

}  // namespace tav::cli
