// tavdbf's row commands on the bookmark row: `update --filter` over every
// row of a shared opening, which locks each target record before it writes
// any, so its cost must stay linear in the rows (compare the two sizes). The
// baseline is a raw pread and pwrite of each record's bytes, from the same run.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "cli/row_edit.h"
#include "dbf/data_file.h"

namespace {

using namespace tav;

const std::string kDir = std::filesystem::temp_directory_path() / "tav_bench_tavdbf";

// A bookmark table of `rows` records (made once per size).
std::string table(int rows) {
  std::filesystem::create_directories(kDir);
  const std::string path = kDir + "/rows" + std::to_string(rows) + ".dbf";
  if (std::filesystem::exists(path)) return path;
  auto f = bench::createBookmarkTable(path);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  for (int i = 1; i <= rows; ++i) {
    bench::fillBookmarkRecord(*f, rec, i, "Bookmark number " + std::to_string(i));
    f->AppendRecord(rec.data());
  }
  return path;
}

void BM_UpdateEveryRow(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string path = table(rows);
  cli::RowEditOptions options;
  options.change = cli::RowChange::Update;
  options.filter = "NG > 0";
  int round = 0;
  for (auto _ : state) {
    options.assignments = {"NAME=Renamed " + std::to_string(++round)};
    std::ostringstream out;
    cli::editRows(path, options, out);
    benchmark::DoNotOptimize(out.str());
  }
  state.counters["records/s"] =
      benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateEveryRow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The floor: each record's bytes read and written back once.
void BM_RawRewriteBaseline(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string path = table(rows);
  bench::rawPreadScan(state, path, rows, true);
  state.counters["records/s"] =
      benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawRewriteBaseline)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
