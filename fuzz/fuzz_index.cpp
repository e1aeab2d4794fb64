// Opens arbitrary bytes as the production index of a small table and walks
// every tag both ways, seeks, repositions and checks it. Only the engine's
// errors may come out; nothing may crash or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "index/index_cursor.h"
#include "index/index_file.h"
#include "table/dbf_file.h"

namespace {

std::string scratch(const char* ext) { return "/tmp/fuzz_index_" + std::to_string(getpid()) + ext; }

// A bookmark table of 40 records whose header names a production index.
void makeTable() {
  static bool made = false;
  if (made) return;
  made = true;
  tav::TDbfFile t(scratch(".dbf"));
  t.SetAccessMode(tav::amExclusiveCreate);
  t.SetCreateIfMissing(true);
  t.OpenTable();
  tav::TDbfFieldDefs defs;
  defs.Level = tav::lvDBase4;
  defs.AddFieldDef("NG", 'N', 10, 0);
  defs.AddFieldDef("NAME", 'C', 50, 0);
  t.WriteStructure(defs);
  std::vector<uint8_t> rec(static_cast<size_t>(t.GetRecordSize()));
  for (int i = 0; i < 40; ++i) {
    t.InitRecord(rec.data());
    const double ng = i % 13;
    const std::string name = "name" + std::to_string(i % 17);
    t.WriteFieldValue(0, tav::ftFloat, rec.data(), &ng);
    t.WriteFieldValue(1, tav::ftString, rec.data(), &name);
    t.AppendRecord(rec.data());
  }
  t.GetHeader()[28] = 1;
  t.WriteHeader();
}

constexpr int kBudget = 5000;

void walkTag(tav::TIndexFile& f, int tag) {
  f.SelectTag(tag);
  tav::TIndexCursor cur(f);
  cur.MoveBeforeFirst();
  for (int i = 0; i < kBudget && cur.MoveNext(); ++i) cur.RecordNumber();
  cur.MoveAfterLast();
  for (int i = 0; i < kBudget && cur.MovePrior(); ++i) cur.Bookmark();
  cur.SetPosition(cur.PositionCount() / 2 + 1);
  cur.Position();
  cur.SeekKey(cur.KeyFromValue("name5").data(), tav::stNearest);
  cur.SeekKey(cur.KeyFromValue("7").data(), tav::stAfter);
  cur.GotoBookmark(3);
  f.CheckTag();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  makeTable();
  if (FILE* f = std::fopen(scratch(".mdx").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  try {
    tav::TDbfFile table(scratch(".dbf"));
    table.SetAccessMode(tav::amReadOnly);
    table.OpenTable();
    if (!table.Opened || !table.MdxFile) return 0;
    tav::TIndexFile& f = *table.MdxFile;
    for (int tag = 0; tag < f.TagCount(); ++tag) {
      try {
        walkTag(f, tag);
      } catch (const tav::Exception&) {
      }
    }
  } catch (const tav::Exception&) {
  }
  return 0;
}
