// Shared helpers of the table-engine tests: making small tables and reading
// the fixture summaries.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "table/dbf_file.h"

namespace tav::test {

struct FieldSpec {
  std::string name;
  char letter;
  int size;
  int decimals;
};

// Creates a table with these fields at this level and returns it open
// (exclusive unless `shared`).
inline std::unique_ptr<TDbfFile> createTable(const std::string& path,
                                             const std::vector<FieldSpec>& fields,
                                             TDbfLevel level = lvDBase4, bool shared = false) {
  auto f = std::make_unique<TDbfFile>(path);
  f->SetAccessMode(shared ? amSharedCreate : amExclusiveCreate);
  f->SetCreateIfMissing(true);
  f->Level = level;
  f->OpenTable();
  TDbfFieldDefs defs;
  defs.Level = level;
  for (const auto& s : fields) defs.AddFieldDef(s.name, s.letter, s.size, s.decimals);
  f->WriteStructure(defs);
  return f;
}

inline std::unique_ptr<TDbfFile> openTable(const std::string& path,
                                           TFileAccessMode mode = amSharedOpen) {
  auto f = std::make_unique<TDbfFile>(path);
  f->SetAccessMode(mode);
  f->OpenTable();
  return f;
}

// The bookmark row of the program's table.
inline std::vector<FieldSpec> bookmarkFields() {
  return {{"NG", 'N', 10, 0},
          {"NAME", 'C', 50, 0},
          {"NP", 'N', 10, 0},
          {"URL", 'C', 254, 0},
          {"IMG", 'C', 254, 0}};
}

struct Summary {
  int records = -1;
  std::vector<FieldSpec> fields;
};

// Reads a fixture's *_summary.txt: "Records: N" and the field table.
inline Summary readSummary(const std::string& path) {
  Summary s;
  std::ifstream in(path);
  std::string line;
  bool inFields = false;
  while (std::getline(in, line)) {
    if (line.rfind("Records:", 0) == 0) s.records = std::stoi(line.substr(8));
    if (line.rfind("-----", 0) == 0) {
      inFields = true;
      continue;
    }
    if (inFields) {
      std::istringstream ls(line);
      FieldSpec f{};
      std::string type;
      if (ls >> f.name >> type >> f.size >> f.decimals) {
        f.letter = type[0];
        s.fields.push_back(f);
      }
    }
  }
  return s;
}

}  // namespace tav::test
