// The table cursor on the bookmark row (NG N10, NAME C50, NP N10, URL C254,
// IMG C254) at 100,000 and 1,000,000 rows, every tenth row a folder (URL
// blank): opening, a full scan in a shared opening with and without the
// folder filter URL='', Locate of the last NG, and VisibleRecordCount; at
// 100,000 rows with a production index, a scan in NAME order and Locate on
// NAME through the index. The
// baseline is a raw pread loop over the same record bytes, from the same run.
//
// Memory: only the cursor's window is buffered, so the heap a scan uses must
// not grow with the table. Each benchmark reports "peak heap KiB" (the most
// heap in use at once during the timed part, counted by this program's
// operator new) and "allocs/row".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "table/table_cursor.h"

// --- heap accounting ----------------------------------------------------------------------

namespace {

std::atomic<long long> gLive{0}, gPeak{0}, gAllocs{0};
constexpr size_t kHeader = 16;

void* countedAlloc(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  const long long live = gLive += static_cast<long long>(n);
  long long peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  ++gAllocs;
  return static_cast<char*>(p) + kHeader;
}

void countedFree(void* p) {
  if (!p) return;
  char* base = static_cast<char*>(p) - kHeader;
  gLive -= static_cast<long long>(*reinterpret_cast<size_t*>(base));
  std::free(base);
}

}  // namespace

void* operator new(size_t n) { return countedAlloc(n); }
void* operator new[](size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }

namespace {

using namespace tav;

const std::string kDir = std::filesystem::temp_directory_path() / "tav_bench_dataset";

// The table with `rows` bookmark rows, made once per size.
const std::string& populated(int rows) {
  static std::string paths[2];
  std::string& path = paths[rows > 100000 ? 1 : 0];
  if (!path.empty()) return path;
  std::filesystem::create_directories(kDir);
  path = kDir + "/rows" + std::to_string(rows) + ".dbf";
  if (std::filesystem::exists(path)) {  // left by an earlier run
    TDbfFile f(path);
    f.SetAccessMode(amReadOnly);
    f.OpenTable();
    if (f.PageCount() == rows) return path;
  }
  auto table = bench::createBookmarkTable(path);
  TDbfFile& f = *table;
  std::vector<uint8_t> rec(static_cast<size_t>(f.GetRecordSize()));
  for (int i = 1; i <= rows; ++i) {
    f.InitRecord(rec.data());
    const bool folder = i % 10 == 1;
    const double ng = i, np = folder ? 0 : i - i % 10 + 1;
    const std::string name = "Bookmark number " + std::to_string(i);
    const std::string url =
        folder ? "" : "https://example.com/pages/" + std::to_string(i) + "/index.html";
    const std::string img = folder ? "" : "2026121210" + std::to_string(100000 + i) + ".jpg";
    f.WriteFieldValue(0, ftFloat, rec.data(), &ng);
    f.WriteFieldValue(1, ftString, rec.data(), &name);
    if (!folder) f.WriteFieldValue(2, ftFloat, rec.data(), &np);
    f.WriteFieldValue(3, ftString, rec.data(), &url);
    f.WriteFieldValue(4, ftString, rec.data(), &img);
    f.AppendRecord(rec.data());
  }
  f.CloseTable();
  return path;
}

// A cursor declared as the program declares tb and tb1.
struct Cursor : TDbf {
  explicit Cursor(const std::string& path) {
    SetTableName(path);
    NG = &AddField<TFloatField>("NG");
    NAME = &AddField<TStringField>("NAME", 50);
    NP = &AddField<TFloatField>("NP");
    URL = &AddField<TStringField>("URL", 254);
    IMG = &AddField<TStringField>("IMG", 254);
  }
  TField *NG, *NAME, *NP, *URL, *IMG;
};

// Heap use of the timed part, reset before it starts.
struct HeapWatch {
  HeapWatch() {
    base = gLive.load();
    gPeak = base;
    allocs = gAllocs.load();
  }
  void report(benchmark::State& state, double rows) const {
    state.counters["peak heap KiB"] = double(gPeak.load() - base) / 1024.0;
    state.counters["allocs/row"] = double(gAllocs.load() - allocs) / rows;
  }
  long long base, allocs;
};

void rate(benchmark::State& state, double perIteration) {
  state.counters["rows/s"] =
      benchmark::Counter(perIteration * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Open(benchmark::State& state) {
  const std::string& path = populated(int(state.range(0)));
  HeapWatch heap;
  for (auto _ : state) {
    Cursor tb(path);
    tb.Open();
    tb.Close();
  }
  heap.report(state, double(state.iterations()));
}

// Every row the cursor shows, reading NG of each (the folder filter passes
// one row in ten; rows/s counts the records examined).
void BM_Scan(benchmark::State& state) {
  const int rows = int(state.range(0));
  const bool filtered = state.range(1) != 0;
  Cursor tb(populated(rows));
  if (filtered) {
    tb.SetFilter("URL=''");
    tb.SetFiltered(true);
  }
  tb.Open();
  HeapWatch heap;
  int shown = 0;
  for (auto _ : state) {
    shown = 0;
    double sum = 0;
    for (tb.First(); !tb.Eof(); tb.Next()) {
      sum += tb.NG->AsFloat();
      ++shown;
    }
    benchmark::DoNotOptimize(sum);
  }
  heap.report(state, double(rows) * double(state.iterations()));
  state.counters["rows shown"] = shown;
  rate(state, rows);
}

void BM_LocateLastNG(benchmark::State& state) {
  const int rows = int(state.range(0));
  Cursor tb(populated(rows));
  tb.Open();
  HeapWatch heap;
  for (auto _ : state) {
    tb.First();
    if (!tb.Locate("NG", TVariant(rows), 0)) state.SkipWithError("not found");
  }
  heap.report(state, double(rows) * double(state.iterations()));
  rate(state, rows);
}

void BM_VisibleRecordCount(benchmark::State& state) {
  const int rows = int(state.range(0));
  Cursor tb(populated(rows));
  tb.SetFilter("URL=''");
  tb.SetFiltered(state.range(1) != 0);
  tb.Open();
  HeapWatch heap;
  for (auto _ : state) benchmark::DoNotOptimize(tb.VisibleRecordCount());
  heap.report(state, double(rows) * double(state.iterations()));
  rate(state, rows);
}

// A copy of the 100,000-row table with a production index, tag NAME, made
// once (the plain tables stay without an index).
const std::string& indexedTable() {
  static std::string path;
  if (!path.empty()) return path;
  const std::string& plain = populated(100000);
  path = kDir + "/indexed100000.dbf";
  const std::string mdx = kDir + "/indexed100000.mdx";
  if (std::filesystem::exists(path) && std::filesystem::exists(mdx)) return path;
  std::filesystem::remove(mdx);
  std::filesystem::copy_file(plain, path, std::filesystem::copy_options::overwrite_existing);
  TDbfFile f(path);
  f.SetAccessMode(amExclusiveOpen);
  f.OpenTable();
  f.AttachIndex("NAME", "NAME", ixExpression, true);
  f.CloseTable();
  return path;
}

// Every row in NAME order through the table cursor (shared opening).
void BM_IndexOrderScan(benchmark::State& state) {
  Cursor tb(indexedTable());
  tb.SetIndexName("NAME");
  tb.Open();
  HeapWatch heap;
  int shown = 0;
  for (auto _ : state) {
    shown = 0;
    for (tb.First(); !tb.Eof(); tb.Next()) {
      benchmark::DoNotOptimize(tb.NG->AsFloat());
      ++shown;
    }
  }
  heap.report(state, 100000.0 * double(state.iterations()));
  state.counters["rows shown"] = shown;
  rate(state, 100000);
}

// Locate on the index's key expression: a search, not a scan.
void BM_IndexLocate(benchmark::State& state) {
  Cursor tb(indexedTable());
  tb.SetIndexName("NAME");
  tb.Open();
  int i = 0;
  for (auto _ : state) {
    i = i % 100000 + 7919;
    if (!tb.Locate("NAME", TVariant("Bookmark number " + std::to_string(i % 100000 + 1)), 0))
      state.SkipWithError("not found");
  }
}

// The floor: one pread per record of the same bytes, nothing decoded.
void BM_RawPreadBaseline(benchmark::State& state) {
  const int rows = int(state.range(0));
  const std::string& path = populated(rows);
  bench::rawPreadScan(state, path, rows);
  rate(state, rows);
}

BENCHMARK(BM_RawPreadBaseline)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scan)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->ArgNames({"rows", "filtered"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateLastNG)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOrderScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexLocate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisibleRecordCount)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->ArgNames({"rows", "filtered"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
