// The data file's throughput on the bookmark row (NG N10, NAME C50, NP N10,
// URL C254, IMG C254): appends in exclusive and shared openings, full scans
// reading every field, and a pack with a tenth of the rows deleted. The
// baseline is a raw pread loop over the same record bytes, from the same run.
//
// System calls per operation (strace -c -f on this program, 100,000 records):
//   exclusive scan: one pread per record;
//   shared scan: one fstat (length) and one pread per record;
//   shared append: 10 calls: 4 fcntl (slot lock, header lock and their
//   unlocks), 1 pread (header), 3 pwrite (header, end marker, record) and
//   2 fstat (the record count before choosing the slot and before placing
//   the end marker). Measured: 400003 fcntl, 300009 pwrite64, 200015
//   newfstatat, 100004 pread64 for 100,000 appends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "table/dbf_file.h"

namespace {

using namespace tav;

const std::string kDir = std::filesystem::temp_directory_path() / "tav_bench_dbf";

std::string tablePath(const std::string& name) {
  std::filesystem::create_directories(kDir);
  return kDir + "/" + name + ".dbf";
}

std::unique_ptr<TDbfFile> create(const std::string& path, bool shared) {
  return bench::createBookmarkTable(path, shared ? amSharedCreate : amExclusiveCreate);
}

void fillRecord(TDbfFile& f, std::vector<uint8_t>& rec, int i) {
  bench::fillBookmarkRecord(f, rec, i, "Bookmark number " + std::to_string(i));
}

const std::string& populated(int rows) {
  static std::string path;
  if (path.empty()) {
    path = tablePath("scan");
    auto f = create(path, false);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    for (int i = 1; i <= rows; ++i) {
      fillRecord(*f, rec, i);
      f->AppendRecord(rec.data());
    }
  }
  return path;
}

void BM_Append(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  const int rows = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = create(tablePath(shared ? "append_shared" : "append_excl"), shared);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    fillRecord(*f, rec, 1);
    state.ResumeTiming();
    for (int i = 1; i <= rows; ++i) f->AppendRecord(rec.data());
    f->CloseTable();
  }
  state.counters["records/s"] =
      benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Append)->Arg(0)->Arg(1)->ArgName("shared")->Unit(benchmark::kMillisecond);

void BM_Scan(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  const int rows = 100000;
  const std::string& path = populated(rows);
  auto f = std::make_unique<TDbfFile>(path);
  f->SetAccessMode(shared ? amSharedOpen : amExclusiveOpen);
  f->OpenTable();
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  std::string name, url, img;
  double ng = 0, np = 0;
  for (auto _ : state) {
    for (int32_t r = 1; r <= f->PageCount(); ++r) {
      f->ReadRecord(r, rec.data());
      f->ReadFieldValue(0, ftFloat, &ng, rec.data());
      f->ReadFieldValue(1, ftString, &name, rec.data());
      f->ReadFieldValue(2, ftFloat, &np, rec.data());
      f->ReadFieldValue(3, ftString, &url, rec.data());
      f->ReadFieldValue(4, ftString, &img, rec.data());
      benchmark::DoNotOptimize(ng + np + double(name.size() + url.size() + img.size()));
    }
  }
  state.counters["records/s"] =
      benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Scan)->Arg(0)->Arg(1)->ArgName("shared")->Unit(benchmark::kMillisecond);

// The floor: one pread per record of the same bytes, nothing decoded.
void BM_RawPreadBaseline(benchmark::State& state) {
  const int rows = 100000;
  const std::string& path = populated(rows);
  bench::rawPreadScan(state, path, rows);
  state.counters["records/s"] =
      benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawPreadBaseline)->Unit(benchmark::kMillisecond);

void BM_Pack(benchmark::State& state) {
  const int rows = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = tablePath("pack");
    {
      auto f = create(path, false);
      std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
      for (int i = 1; i <= rows; ++i) {
        fillRecord(*f, rec, i);
        if (i % 10 == 0) rec[0] = '*';
        f->AppendRecord(rec.data());
      }
    }
    auto f = std::make_unique<TDbfFile>(path);
    f->SetAccessMode(amExclusiveOpen);
    f->OpenTable();
    state.ResumeTiming();
    f->PackFile();
  }
  state.counters["records/s"] =
      benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
