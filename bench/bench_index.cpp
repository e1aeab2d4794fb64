// The index engine on 1,000,000 bookmark rows (NG N10, NAME C50, NP N10,
// URL C254, IMG C254): building the NAME tag and a numeric NG tag, with a
// plain in-memory sort of the same keys from the same run as the floor;
// appending 100,000 rows with both tags maintained (exclusive and shared)
// against the same appends without an index; seeking 100,000 random keys
// (with the page reads per seek against the tree depth); a full walk in index
// order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "table/dbf_file.h"

namespace {

using namespace tav;
namespace fs = std::filesystem;

const fs::path kDir = fs::temp_directory_path() / "tav_bench_index";
constexpr int kRows = 1000000;
constexpr int kAppends = 100000;
constexpr int kSeeks = 100000;

std::string path(const std::string& name) {
  fs::create_directories(kDir);
  return (kDir / name).string();
}

std::string nameOf(int i) { return "Bookmark " + std::to_string((i * 7919LL) % 1000003); }

void fillRecord(TDbfFile& f, std::vector<uint8_t>& rec, int i) {
  bench::fillBookmarkRecord(f, rec, i, nameOf(i));
}

std::unique_ptr<TDbfFile> open(const std::string& p, TFileAccessMode mode) {
  auto f = std::make_unique<TDbfFile>(p);
  f->SetAccessMode(mode);
  f->OpenTable();
  return f;
}

// Whether the table at p was left complete by an earlier run (with these
// tags in its production index).
bool leftByEarlierRun(const std::string& p, const std::vector<std::string>& tags) {
  if (!fs::exists(p)) return false;
  try {
    TDbfFile f(p);
    f.SetAccessMode(amReadOnly);
    f.OpenTable();
    if (f.PageCount() != kRows) return false;
    for (const auto& tag : tags)
      if (!f.FindIndex(tag)) return false;
    return tags.empty() == (f.MdxFile == nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

// The 1,000,000-row table without index, made once.
const std::string& bigTable() {
  static std::string p;
  if (!p.empty()) return p;
  p = path("big.dbf");
  if (leftByEarlierRun(p, {})) return p;
  fs::remove(path("big.mdx"));
  auto f = bench::createBookmarkTable(p);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  for (int i = 1; i <= kRows; ++i) {
    fillRecord(*f, rec, i);
    f->AppendRecord(rec.data());
  }
  return p;
}

// A copy of the big table with the NAME and NG tags.
const std::string& indexedTable() {
  static std::string p;
  if (!p.empty()) return p;
  p = path("indexed.dbf");
  if (leftByEarlierRun(p, {"NAME", "NG"})) return p;
  fs::remove(path("indexed.mdx"));
  fs::copy_file(bigTable(), p, fs::copy_options::overwrite_existing);
  auto f = open(p, amExclusiveOpen);
  f->AttachIndex("NAME", "NAME", ixExpression, true);
  f->AttachIndex("NG", "NG", ixExpression, true);
  return p;
}

void BM_BuildTag(benchmark::State& state) {
  const bool numeric = state.range(0) != 0;
  const std::string p = path("build.dbf");
  fs::copy_file(bigTable(), p, fs::copy_options::overwrite_existing);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path("build.mdx"));
    auto f = open(p, amExclusiveOpen);
    f->GetHeader()[28] = 0;
    state.ResumeTiming();
    f->AttachIndex(numeric ? "NG" : "NAME", numeric ? "NG" : "NAME", ixExpression, true);
    f->CloseTable();
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildTag)->Arg(0)->Arg(1)->ArgName("numeric")->Unit(benchmark::kMillisecond);

// The floor of a build: the same keys sorted in memory, with the tag's own
// comparison (arg 0: NAME, 1: NG) and, for NAME, with memcmp (arg 2).
void BM_SortKeysBaseline(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  auto f = open(indexedTable(), amExclusiveOpen);
  TIndexFile& idx = *f->MdxFile;
  idx.SelectTag(kind == 1 ? "NG" : "NAME");
  const int32_t kl = idx.Tag().KeyLen;
  std::vector<uint8_t> keys(size_t(kRows) * size_t(kl));
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  for (int r = 1; r <= kRows; ++r) {
    f->ReadRecord(r, rec.data());
    idx.KeyFromRecord(rec.data(), keys.data() + size_t(r - 1) * size_t(kl));
  }
  for (auto _ : state) {
    std::vector<int32_t> order(kRows);
    for (int i = 0; i < kRows; ++i) order[size_t(i)] = i;
    auto at = [&](int32_t i) { return keys.data() + size_t(i) * size_t(kl); };
    if (kind == 2)
      std::sort(order.begin(), order.end(),
                [&](int32_t a, int32_t b) { return std::memcmp(at(a), at(b), size_t(kl)) < 0; });
    else
      std::sort(order.begin(), order.end(),
                [&](int32_t a, int32_t b) { return idx.CompareKeyBytes(at(a), at(b)) < 0; });
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SortKeysBaseline)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// 100,000 appends to the 1,000,000-row table: arg 0 exclusive, 1 shared;
// arg 1 whether the two tags are maintained.
void BM_Append(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  const bool indexed = state.range(1) != 0;
  const std::string p = path("append.dbf");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path("append.mdx"));
    if (indexed) {
      fs::copy_file(indexedTable(), p, fs::copy_options::overwrite_existing);
      fs::copy_file(path("indexed.mdx"), path("append.mdx"), fs::copy_options::overwrite_existing);
    } else {
      fs::copy_file(bigTable(), p, fs::copy_options::overwrite_existing);
    }
    auto f = open(p, shared ? amSharedOpen : amExclusiveOpen);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    state.ResumeTiming();
    for (int i = 1; i <= kAppends; ++i) {
      fillRecord(*f, rec, kRows + i);
      f->AppendRecord(rec.data());
    }
    f->CloseTable();
  }
  state.counters["rows/s"] = benchmark::Counter(double(kAppends) * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Append)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"shared", "indexed"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_SeekKey(benchmark::State& state) {
  auto f = open(indexedTable(), amExclusiveOpen);
  TIndexFile& idx = *f->MdxFile;
  idx.SelectTag("NAME");
  TIndexCursor cur(idx);
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < kSeeks; ++i) keys.push_back(cur.KeyFromValue(nameOf(1 + int(rng() % kRows))));
  int64_t found = 0;
  const int64_t readsBefore = idx.PageReads;
  for (auto _ : state)
    for (const auto& k : keys) found += cur.SeekKey(k.data(), stEqual);
  int depth = 0;
  for (TIndexPage* p = idx.Tag().Root.get(); p; p = p->Lower.get()) ++depth;
  const double seeks = double(kSeeks) * double(state.iterations());
  state.counters["seeks/s"] = benchmark::Counter(seeks, benchmark::Counter::kIsRate);
  state.counters["depth"] = depth;
  state.counters["reads/seek"] = double(idx.PageReads - readsBefore) / seeks;
  state.counters["found"] = double(found) / seeks;
}
BENCHMARK(BM_SeekKey)->Unit(benchmark::kMillisecond);

void BM_WalkInIndexOrder(benchmark::State& state) {
  auto f = open(indexedTable(), amExclusiveOpen);
  TIndexFile& idx = *f->MdxFile;
  idx.SelectTag(state.range(0) ? "NG" : "NAME");
  TIndexCursor cur(idx);
  int64_t n = 0;
  for (auto _ : state) {
    cur.MoveBeforeFirst();
    while (cur.MoveNext()) ++n;
  }
  state.counters["rows/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkInIndexOrder)->Arg(0)->Arg(1)->ArgName("numeric")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
