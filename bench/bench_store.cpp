// The store's share of start-up and of adding a bookmark, on bookmark tables
// of 100 and 10,000 rows: opening tb1 (filtered to folders) and tb as the
// add dialog and the panel do, and the next id (one scan of the table).
// Baseline: one pread per record of the same file, in the same run.
#include <filesystem>

#include "bench/bench_support.h"
#include "store/bookmark_store.h"

namespace tav::bench {
namespace {

namespace fs = std::filesystem;

// A program folder with Data/Data.dbf of `rows` rows: every tenth a folder.
std::string programFolder(int rows) {
  const fs::path dir = fs::temp_directory_path() / ("tav-bench-store-" + std::to_string(rows));
  fs::create_directories(dir / "Data");
  const std::string table = (dir / "Data" / "Data.dbf").string();
  if (!fs::exists(table)) {
    auto f = createBookmarkTable(table);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    for (int i = 1; i <= rows; ++i) {
      fillBookmarkRecord(*f, rec, i, "Bookmark " + std::to_string(i));
      if (i % 10 == 0) {  // a folder: blank URL and IMG
        const std::string blank;
        f->WriteFieldValue(3, ftString, rec.data(), &blank);
        f->WriteFieldValue(4, ftString, rec.data(), &blank);
      }
      f->AppendRecord(rec.data());
    }
    f->CloseTable();
  }
  return dir.string() + "/";
}

void BM_PreadBaseline(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  rawPreadScan(state, programFolder(rows) + "Data/Data.dbf", rows);
}

// DataModuleCreate, then tb1 filtered and opened (frmCapt), then tb (frmBook).
void BM_StoreStartUp(benchmark::State& state) {
  const std::string folder = programFolder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    app::Tdm1 dm(folder);
    dm.DataModuleCreate();
    dm.tb1.SetFilter("URL=''");
    dm.tb1.SetFiltered(true);
    dm.tb1.Open();
    dm.tb.Open();
    benchmark::DoNotOptimize(dm.tb.RecordCount());
  }
}

// The first id of a run reads every record slot.
void BM_NextIdFirst(benchmark::State& state) {
  const std::string folder = programFolder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    app::Tdm1 dm(folder);
    dm.DataModuleCreate();
    benchmark::DoNotOptimize(dm.NextId());
  }
}

// Later ones read only the slots appended since (none here).
void BM_NextId(benchmark::State& state) {
  const std::string folder = programFolder(static_cast<int>(state.range(0)));
  app::Tdm1 dm(folder);
  dm.DataModuleCreate();
  for (auto _ : state) benchmark::DoNotOptimize(dm.NextId());
}

BENCHMARK(BM_PreadBaseline)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreStartUp)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextIdFirst)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextId)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tav::bench

BENCHMARK_MAIN();
