// Bookmark-shaped rows for the tree tests: an in-memory table NG (float),
// NAME (text 50), NP (float; blank = no value) and its data source.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db_link.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/platform/db/mem_dataset.h"

namespace tav::test {

struct TreeRow {
  std::optional<double> ng;
  std::string name;
  std::optional<double> np;  // none: blank, a top-level row
  std::string url;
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

// A bookmark table file (NG, NAME, NP, URL, IMG) holding the rows.
inline void writeTreeTable(const std::string& path, const std::vector<TreeRow>& rows) {
  auto f = createTable(path, bookmarkFields());
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  for (const TreeRow& r : rows) {
    f->InitRecord(rec.data());
    if (r.ng) f->WriteFieldValue(0, ftFloat, rec.data(), &*r.ng);
    f->WriteFieldValue(1, ftString, rec.data(), &r.name);
    if (r.np) f->WriteFieldValue(2, ftFloat, rec.data(), &*r.np);
    f->WriteFieldValue(3, ftString, rec.data(), &r.url);
    f->AppendRecord(rec.data());
  }
  f->CloseTable();
}

// The example rows: NEWS and TOOLS at the top, Sub under TOOLS, Page B
// under Sub, and Lost naming a folder that does not exist.
inline std::vector<TreeRow> exampleRows() {
  return {{1, "NEWS", {}, ""}, {2, "TOOLS", {}, ""},          {3, "Example page", 1, "http://e/"},
          {4, "Sub", 2, ""},   {5, "Page B", 4, "http://b/"}, {6, "Lost", 9, "http://l/"}};
}

}  // namespace tav::test

namespace tav::test {

// A bookmark table of n rows shaped like a real one: top folders, folders
// two and three levels down, bookmarks under folders of every level, a few
// chains of 200 nested folders, NG = load position + 1, and a parent now and
// then after its children (rows moved by edits).
inline std::vector<TreeRow> bookmarkTreeRows(int n, unsigned seed = 7) {
  std::vector<TreeRow> rows;
  rows.reserve(static_cast<size_t>(n));
  unsigned state = seed;
  auto next = [&](int bound) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 8) % static_cast<unsigned>(bound));
  };
  std::vector<double> folders;
  const int chains = n >= 10000 ? 5 : 1, chainLength = std::min(200, n / 10);
  for (int i = 0; i < n; ++i) {
    const double ng = i + 1;
    std::optional<double> np;
    std::string name;
    if (i < n / 100 || folders.empty()) {
      name = "Folder " + std::to_string(i);  // top level
    } else if (i < n / 100 + chains * chainLength) {
      const int k = i - n / 100;
      np = k % chainLength == 0
               ? folders[static_cast<size_t>(next(static_cast<int>(folders.size())))]
               : ng - 1;
      name = "Deep " + std::to_string(k);
    } else if (next(10) == 0) {
      np = folders[static_cast<size_t>(next(static_cast<int>(folders.size())))];
      name = "Sub " + std::to_string(i);
    } else {
      np = folders[static_cast<size_t>(next(static_cast<int>(folders.size())))];
      name = "Page " + std::to_string(i) + " - an example title";
    }
    if (name.rfind("Page", 0) != 0) folders.push_back(ng);
    rows.push_back(TreeRow{ng, name, np, ""});
  }
  // Some parents after their children.
  for (int k = 0; k < n / 200; ++k)
    std::swap(rows[static_cast<size_t>(next(n))], rows[static_cast<size_t>(next(n))]);
  return rows;
}

}  // namespace tav::test
