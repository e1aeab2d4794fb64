// Helpers of the index tests: bookmark tables, records by field values, and
// walks of a tag in index order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "index/index_cursor.h"
#include "index/index_file.h"
#include "table/dbf_file.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"

namespace tav::test {

// A record image of `table` with the given fields set (by name; numbers as
// text are written through the float encoding).
inline std::vector<uint8_t> makeRecord(
    TDbfFile& table, const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<uint8_t> rec(static_cast<size_t>(table.GetRecordSize()));
  table.InitRecord(rec.data());
  for (const auto& [name, value] : values) {
    const int i = table.FieldIndex(name);
    EXPECT_GE(i, 0) << name;
    if (table.FieldList[i].NativeFieldType() == 'C') {
      table.WriteFieldValue(i, ftString, rec.data(), &value);
    } else {
      const double d = std::stod(value);
      table.WriteFieldValue(i, ftFloat, rec.data(), &d);
    }
  }
  return rec;
}

inline int32_t append(TDbfFile& table,
                      const std::vector<std::pair<std::string, std::string>>& values) {
  auto rec = makeRecord(table, values);
  return table.AppendRecord(rec.data());
}

// Sets one field of record n through an edit.
inline void edit(TDbfFile& table, int32_t n, const std::string& field, const std::string& value) {
  std::vector<uint8_t> rec(static_cast<size_t>(table.GetRecordSize()));
  table.LockRecord(n, rec.data());
  const int i = table.FieldIndex(field);
  if (table.FieldList[i].NativeFieldType() == 'C') {
    table.WriteFieldValue(i, ftString, rec.data(), &value);
  } else {
    const double d = std::stod(value);
    table.WriteFieldValue(i, ftFloat, rec.data(), &d);
  }
  table.UpdateRecord(n, rec.data());
}

inline void markDeleted(TDbfFile& table, int32_t n) {
  std::vector<uint8_t> rec(static_cast<size_t>(table.GetRecordSize()));
  table.LockRecord(n, rec.data());
  rec[0] = '*';
  table.MarkRecordDeleted(n, rec.data());
  table.UpdateRecord(n, rec.data());
}

// Record numbers of tag `tag` in index order.
inline std::vector<int32_t> walk(TDbfFile& table, const std::string& tag) {
  TIndexFile* f = table.FindIndex(tag);
  EXPECT_NE(f, nullptr) << tag;
  if (!f) return {};
  const int previous = f->SelectedTag();
  f->SelectTag(f->IsMdx() ? tag : std::string());
  TIndexCursor cur(*f);
  if (previous >= 0) f->SelectTag(previous);
  std::vector<int32_t> out;
  cur.MoveBeforeFirst();
  while (cur.MoveNext()) out.push_back(cur.RecordNumber());
  return out;
}

inline std::vector<std::string> check(TDbfFile& table, const std::string& tag) {
  TIndexFile* f = table.FindIndex(tag);
  if (!f) return {"no index " + tag};
  const int previous = f->SelectedTag();
  f->SelectTag(f->IsMdx() ? tag : std::string());
  auto problems = f->CheckTag();
  if (previous >= 0) f->SelectTag(previous);
  return problems;
}

inline std::string fieldText(TDbfFile& table, int32_t n, const std::string& field) {
  std::vector<uint8_t> rec(static_cast<size_t>(table.GetRecordSize()));
  table.ReadRecord(n, rec.data());
  std::string s;
  table.ReadFieldValue(table.FieldIndex(field), ftString, &s, rec.data());
  return s;
}

}  // namespace tav::test
