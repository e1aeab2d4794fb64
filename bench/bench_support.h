// Shared pieces of the benchmarks: the bookmark table (NG N10, NAME C50,
// NP N10, URL C254, IMG C254) and the raw pread loop every throughput figure
// is compared with.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "table/dbf_file.h"

namespace tav::bench {

// A new, empty bookmark table at path (replacing any file there), open in
// the given creating mode.
inline std::unique_ptr<TDbfFile> createBookmarkTable(const std::string& path,
                                                     TFileAccessMode mode = amExclusiveCreate) {
  std::filesystem::remove(path);
  auto f = std::make_unique<TDbfFile>(path);
  f->SetAccessMode(mode);
  f->SetCreateIfMissing(true);
  f->Level = lvDBase4;
  f->OpenTable();
  TDbfFieldDefs defs;
  defs.AddFieldDef("NG", 'N', 10, 0);
  defs.AddFieldDef("NAME", 'C', 50, 0);
  defs.AddFieldDef("NP", 'N', 10, 0);
  defs.AddFieldDef("URL", 'C', 254, 0);
  defs.AddFieldDef("IMG", 'C', 254, 0);
  f->WriteStructure(defs);
  return f;
}

// Fills rec with bookmark row i (NAME from `name`, NG = i, NP = i / 10).
inline void fillBookmarkRecord(TDbfFile& f, std::vector<uint8_t>& rec, int i,
                               const std::string& name) {
  f.InitRecord(rec.data());
  const double ng = i, np = i / 10;
  const std::string url = "https://example.com/pages/" + std::to_string(i) + "/index.html";
  const std::string img = "2026121210" + std::to_string(100000 + i) + ".jpg";
  f.WriteFieldValue(0, ftFloat, rec.data(), &ng);
  f.WriteFieldValue(1, ftString, rec.data(), &name);
  f.WriteFieldValue(2, ftFloat, rec.data(), &np);
  f.WriteFieldValue(3, ftString, rec.data(), &url);
  f.WriteFieldValue(4, ftString, rec.data(), &img);
}

// Reads every record of the table at path with one pread each, `rows`
// records, once per benchmark iteration: the floor a scan is measured against.
// With rewrite, each record is also written back with one pwrite: the floor
// of a pass that changes every row.
inline void rawPreadScan(benchmark::State& state, const std::string& path, int rows,
                         bool rewrite = false) {
  int32_t header = 0, size = 0;
  {
    TDbfFile f(path);
    f.SetAccessMode(amReadOnly);
    f.OpenTable();
    header = f.GetHeaderSize();
    size = f.GetRecordSize();
  }
  const int fd = ::open(path.c_str(), rewrite ? O_RDWR : O_RDONLY);
  std::vector<uint8_t> rec(static_cast<size_t>(size));
  for (auto _ : state) {
    for (int r = 0; r < rows; ++r) {
      const off_t at = off_t(header) + off_t(r) * size;
      benchmark::DoNotOptimize(::pread(fd, rec.data(), rec.size(), at));
      if (rewrite) benchmark::DoNotOptimize(::pwrite(fd, rec.data(), rec.size(), at));
    }
  }
  ::close(fd);
}

}  // namespace tav::bench
