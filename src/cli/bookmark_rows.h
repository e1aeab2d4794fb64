// The bookmark table as the bookmark commands read it: the fields NG, NAME,
// NP and URL found by name (their order in the file is free), and every
// record slot read in file order, many at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "table/dbf_file.h"

namespace tav::cli {

struct TBookmarkFields {
  int NG = -1, NAME = -1, NP = -1, URL = -1;
};

// Raises EConvertError naming a missing field or one of the wrong kind (NG
// and NP numeric, NAME and URL character).
TBookmarkFields findBookmarkFields(const TDbfFile& table);

struct TBookmarkRow {
  bool Deleted = false;
  std::optional<double> NG, NP;  // none when blank
  std::string NAME, URL;         // as stored (the table's code page), trailing blanks off
};

// Calls visit for every record slot the file holds now, from the first.
void forEachBookmarkRow(TDbfFile& table, const TBookmarkFields& fields,
                        const std::function<void(const TBookmarkRow&)>& visit);

}  // namespace tav::cli
