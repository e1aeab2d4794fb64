// PostgreSQL input for a table's rows: CREATE TABLE and COPY text, as people
// pipe into psql. Names are lower-cased and quoted; values are UTF-8.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "table/dbf_file.h"

namespace tav::cli {

// The PostgreSQL type that holds every value of a field exactly.
std::string pgType(const TDbfFieldDef& def);

class TPgCopyWriter {
 public:
  // Writes the statements up to the COPY line for `fields` (and a _deleted
  // column when deleted) of a table named tableName.
  TPgCopyWriter(const TDbfFile& table, const std::string& tableName, std::vector<int> fields,
                bool deleted, std::ostream& out);
  // One COPY line; damaged memos are told in problems.
  void Row(const uint8_t* record, int32_t recNo, std::vector<std::string>* problems);
  // Ends the COPY data and the transaction.
  void Finish();

 private:
  const TDbfFile& table_;
  std::vector<int> fields_;
  bool deleted_;
  std::ostream& out_;
};

}  // namespace tav::cli
