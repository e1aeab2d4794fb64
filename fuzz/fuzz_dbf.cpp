// Opens a table from arbitrary bytes and reads every field of every record.
// Only the engine's errors may come out.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "table/dbf_file.h"

namespace {
const std::string& scratchPath() {
  static const std::string path = "/tmp/fuzz_dbf_" + std::to_string(getpid()) + ".dbf";
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratchPath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    tav::TDbfFile table(path);
    table.SetAccessMode(tav::amReadOnly);
    table.ReadCutTable = true;  // a file cut short is read as far as it goes
    table.OpenTable();
    if (!table.Opened) return 0;
    std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
    const int32_t count = table.PageCount();
    for (int32_t r = 1; r <= count; ++r) {
      if (table.ReadRecord(r, record.data()) < table.GetRecordSize()) break;
      for (int i = 0; i < table.FieldList.Count(); ++i) {
        const tav::TFieldType type = table.FieldList[i].FieldType();
        union {
          int16_t i16;
          int32_t i32;
          int64_t i64;
          double d;
          bool b;
        } value;
        std::string text;
        const bool isText =
            type == tav::ftString || type == tav::ftFixedChar || type == tav::ftWideString;
        table.ReadFieldValue(i, type, isText ? static_cast<void*>(&text) : &value, record.data());
      }
    }
  } catch (const tav::Exception&) {
  }
  return 0;
}
