// Bookmark-shaped rows for the tree tests: an in-memory table NG (float),
// NAME (text 50), NP (float; blank = no value) and its data source.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/db/db_link.h"
#include "tests/db/mem_dataset.h"

namespace tav::test {

struct TreeRow {
  std::optional<double> ng;
  std::string name;
  std::optional<double> np;
};

inline TVariant optValue(const std::optional<double>& v) {
  return v ? TVariant(*v) : TVariant::Null();
}

inline void fillTree(TMemDataSet& ds, const std::vector<TreeRow>& rows) {
  ds.Columns = {TFieldDef{"NG", ftFloat}, TFieldDef{"NAME", ftString, 50},
                TFieldDef{"NP", ftFloat}};
  ds.Records.clear();
  for (const TreeRow& r : rows) ds.AddRecord({optValue(r.ng), TVariant(r.name), optValue(r.np)});
}

// The example rows: NEWS and TOOLS at the top, Sub under TOOLS, Page B
// under Sub, and Lost naming a folder that does not exist.
inline std::vector<TreeRow> exampleRows() {
  return {{1, "NEWS", {}}, {2, "TOOLS", {}}, {3, "Example page", 1},
          {4, "Sub", 2},   {5, "Page B", 4}, {6, "Lost", 9}};
}

}  // namespace tav::test
