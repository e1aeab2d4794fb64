// Compiles arbitrary text against a small table and evaluates it on a few
// record images. Only the engine's parse, conversion and table errors may
// come out.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "table/dbf_file.h"
#include "table/table_parser.h"

namespace {

using namespace tav;

// Builds a dBase 7 table in a fresh temporary directory with one field of each kind the parser may
// meet. It keeps five record images to evaluate against: a blank one, one with every field
// written, all 0xFF, all zero, and a byte ramp.
struct Table {
  std::string dir;
  std::unique_ptr<TDbfFile> file;
  std::vector<std::vector<uint8_t>> records;

  Table() {
    char pattern[] = "/tmp/fuzz_expr_XXXXXX";
    dir = mkdtemp(pattern);
    file = std::make_unique<TDbfFile>(dir + "/t.dbf");
    file->SetAccessMode(amExclusiveCreate);
    file->SetCreateIfMissing(true);
    file->Level = lvDBase7;
    file->OpenTable();
    TDbfFieldDefs defs;
    defs.Level = lvDBase7;
    defs.AddFieldDef("NAME", 'C', 12);
    defs.AddFieldDef("NG", 'N', 10);
    defs.AddFieldDef("NUM", 'N', 8, 2);
    defs.AddFieldDef("FLAG", 'L', 1);
    defs.AddFieldDef("DAY", 'D', 8);
    defs.AddFieldDef("INT", 'I', 4);
    defs.AddFieldDef("DBL", 'O', 8);
    defs.AddFieldDef("STAMP", '@', 8);
    defs.AddFieldDef("MEMO", 'M', 10);
    file->WriteStructure(defs);

    // The record size is known only after WriteStructure, so the images are sized here; InitRecord
    // gives the blank image each field's empty form.
    const size_t size = static_cast<size_t>(file->GetRecordSize());
    std::vector<uint8_t> blank(size);
    file->InitRecord(blank.data());
    records.push_back(blank);

    std::vector<uint8_t> full = blank;
    std::string name = "Tavelin abc";
    // Extreme values such as 1e300 and the largest int32 push the conversions toward their limits.
    double ng = -12, num = 3.25, dbl = 1e300;
    bool flag = true;
    TDateTime day = 45000, stamp = 45000.5;
    int32_t i = 2147483647;
    file->WriteFieldValue(0, ftString, full.data(), &name);
    file->WriteFieldValue(1, ftFloat, full.data(), &ng);
    file->WriteFieldValue(2, ftFloat, full.data(), &num);
    file->WriteFieldValue(3, ftBoolean, full.data(), &flag);
    file->WriteFieldValue(4, ftDate, full.data(), &day);
    file->WriteFieldValue(5, ftInteger, full.data(), &i);
    file->WriteFieldValue(6, ftFloat, full.data(), &dbl);
    file->WriteFieldValue(7, ftDateTime, full.data(), &stamp);
    records.push_back(full);

    // These three images are raw bytes that no field write would make, so evaluation also meets
    // malformed field contents.
    records.emplace_back(size, 0xFF);
    records.emplace_back(size, 0x00);
    std::vector<uint8_t> mixed(size);
    // The ramp wraps at a byte: k = 0 gives 11, and k = 9 gives 344, stored as 88.
    for (size_t k = 0; k < size; ++k) mixed[k] = static_cast<uint8_t>(k * 37 + 11);
    records.push_back(mixed);
  }
  ~Table() {
    // The table is closed before its directory is removed.
    file.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Table& table() {
  // Built on the first input and shared by every later one, so each run pays only for compiling
  // and evaluating.
  static Table t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Table& t = table();
  std::string text(reinterpret_cast<const char*>(data), size);
  TDbfParser parser(*t.file);
  for (int round = 0; round < 2; ++round) {
    // Each text is compiled twice, first with CheckResultLength on and then off, so both settings
    // are exercised.
    parser.CheckResultLength = round == 0;
    try {
      parser.PrepareExpression(text);
    } catch (const EParserException&) {
      // A rejected expression skips only this round's evaluation.
      continue;
    } catch (const EDbfError&) {
      continue;
    } catch (const EConvertError&) {
      continue;
    }
    for (const auto& record : t.records) {
      const uint8_t* value = parser.EvaluateRecord(record.data());
      (void)parser.ResultAsText(value);
      (void)parser.ResultAsLargeInt(value);
    }
  }
  return 0;
}
