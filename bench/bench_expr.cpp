// Evaluation speed of the folder filter URL='' and of UPPER(NAME)='ABC' over
// 1,000,000 in-memory bookmark record images, each beside the same condition
// written directly in C++, and the number of heap allocations made while
// evaluating once the buffers have grown (expected: none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "table/dbf_file.h"
#include "table/table_parser.h"

// The replaced operators below pair malloc with free; gcc cannot see that
// through the inlined library calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
// Counts every operator new and new[] call made anywhere in the program; relaxed ordering is
// enough because only the total is read, never used to order other memory.
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, so a null from malloc(0) is never mistaken for
  // running out of memory.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// These operators only free memory; the count covers allocations, not how much is live.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tav;

constexpr size_t kRecords = 1000000;

// The bookmark table (in a scratch folder) and its record images: one row
// in eight is a folder (blank URL), one in a thousand is named "abc".
struct Bookmarks {
  // The scratch directory holds the table, which exists only to give the parser field definitions
  // and offsets; the record images live in memory.
  std::string dir;
  std::unique_ptr<TDbfFile> file;
  size_t size = 0;
  int nameOffset = 0, urlOffset = 0;
  std::vector<uint8_t> images;

  Bookmarks() {
    char pattern[] = "/tmp/bench_expr_XXXXXX";
    dir = mkdtemp(pattern);
    file = std::make_unique<TDbfFile>(dir + "/Data.dbf");
    file->SetAccessMode(amExclusiveCreate);
    file->SetCreateIfMissing(true);
    file->OpenTable();
    TDbfFieldDefs defs;
    defs.AddFieldDef("NG", 'N', 10);
    defs.AddFieldDef("NAME", 'C', 50);
    defs.AddFieldDef("NP", 'N', 10);
    defs.AddFieldDef("URL", 'C', 254);
    defs.AddFieldDef("IMG", 'C', 254);
    file->WriteStructure(defs);
    size = static_cast<size_t>(file->GetRecordSize());
    nameOffset = file->FindFieldDef("NAME")->Offset;
    urlOffset = file->FindFieldDef("URL")->Offset;

    std::vector<uint8_t> blank(size);
    file->InitRecord(blank.data());
    images.resize(size * kRecords);
    // Record r holds NG = r+1 right-aligned in its 10 bytes after the first byte. For r = 41, ng
    // is "42" and lands at rec+9 and rec+10.
    for (size_t r = 0; r < kRecords; ++r) {
      uint8_t* rec = images.data() + r * size;
      std::memcpy(rec, blank.data(), size);
      std::string ng = std::to_string(r + 1);
      std::memcpy(rec + 1 + (10 - ng.size()), ng.data(), ng.size());
      // Rows 7, 1007, 2007 and so on are named "abc", giving 1,000 matches in 1,000,000 rows.
      std::string name = r % 1000 == 7 ? "abc" : "Page number " + ng;
      std::memcpy(rec + nameOffset, name.data(), name.size());
      // Rows 0, 8, 16 and so on keep the blank URL from InitRecord, giving 125,000 folder rows.
      if (r % 8 != 0) {
        std::string url = "http://example.org/bookmarks/" + ng + ".html";
        std::memcpy(rec + urlOffset, url.data(), url.size());
      }
    }
  }
  ~Bookmarks() {
    // The table is closed before its directory is removed.
    file.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  const uint8_t* record(size_t r) const { return images.data() + r * size; }
};

Bookmarks& bookmarks() {
  static Bookmarks b;
  return b;
}

// A URL counts as blank when every byte before the first NUL, or across all 254 bytes, is a space
// or a control byte.
bool urlBlankDirect(const uint8_t* rec, int urlOffset) {
  const uint8_t* u = rec + urlOffset;
  for (int k = 0; k < 254; ++k) {
    if (u[k] == 0) break;
    if (u[k] > 32) return false;
  }
  return true;
}

// The name is cut at its first NUL within 50 bytes and trimmed of bytes up to 32 at both ends. For
// example, " abc  " gives begin 1 and end 4, so its length is 3, and each letter is compared after
// ASCII upper-casing.
bool upperNameIsAbcDirect(const uint8_t* rec, int nameOffset) {
  const uint8_t* n = rec + nameOffset;
  int end = 0;
  while (end < 50 && n[end] != 0) ++end;
  int begin = 0;
  while (begin < end && n[begin] <= 32) ++begin;
  while (end > begin && n[end - 1] <= 32) --end;
  if (end - begin != 3) return false;
  auto up = [](uint8_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  return up(n[begin]) == 'A' && up(n[begin + 1]) == 'B' && up(n[begin + 2]) == 'C';
}

void runEngine(benchmark::State& state, const char* text) {
  Bookmarks& b = bookmarks();
  TDbfParser parser(*b.file);
  parser.PrepareExpression(text);
  // Sixteen warm-up evaluations let the parser's buffers reach their working size, so the "allocs"
  // counter shows only allocations made during steady evaluation.
  for (size_t r = 0; r < 16; ++r) parser.EvaluateRecord(b.record(r));  // grow the buffers
  size_t r = 0;
  long passed = 0;
  const long before = gAllocations.load();
  for (auto _ : state) {
    // The first byte of the parser's result is read as the condition's truth value.
    passed += parser.EvaluateRecord(b.record(r))[0] != 0;
    // The record index wraps after the last image, so runs longer than 1,000,000 iterations
    // restart at row 0.
    if (++r == kRecords) r = 0;
  }
  state.counters["allocs"] = static_cast<double>(gAllocations.load() - before);
  benchmark::DoNotOptimize(passed);
}

template <class F>
void runDirect(benchmark::State& state, F condition) {
  Bookmarks& b = bookmarks();
  size_t r = 0;
  long passed = 0;
  for (auto _ : state) {
    passed += condition(b.record(r));
    if (++r == kRecords) r = 0;
  }
  benchmark::DoNotOptimize(passed);
}

void BM_UrlBlank_Engine(benchmark::State& state) { runEngine(state, "URL=''"); }
void BM_UrlBlank_Baseline(benchmark::State& state) {
  const int off = bookmarks().urlOffset;
  runDirect(state, [off](const uint8_t* rec) { return urlBlankDirect(rec, off); });
}
void BM_UpperNameAbc_Engine(benchmark::State& state) { runEngine(state, "UPPER(NAME)='ABC'"); }
void BM_UpperNameAbc_Baseline(benchmark::State& state) {
  const int off = bookmarks().nameOffset;
  runDirect(state, [off](const uint8_t* rec) { return upperNameIsAbcDirect(rec, off); });
}

BENCHMARK(BM_UrlBlank_Engine);
BENCHMARK(BM_UrlBlank_Baseline);
BENCHMARK(BM_UpperNameAbc_Engine);
BENCHMARK(BM_UpperNameAbc_Baseline);

// One timed pass over every record, for the summary printed after the
// benchmarks: nanoseconds per evaluation, passes and allocations.
struct Pass {
  double ns;
  long passed;
  long allocations;
};

template <class F>
Pass timedPass(F condition) {
  Bookmarks& b = bookmarks();
  const long before = gAllocations.load();
  auto t0 = std::chrono::steady_clock::now();
  long passed = 0;
  for (size_t r = 0; r < kRecords; ++r) passed += condition(b.record(r));
  auto t1 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(passed);
  return {std::chrono::duration<double, std::nano>(t1 - t0).count() / kRecords, passed,
          gAllocations.load() - before};
}

void summary(const char* text, bool (*direct)(const uint8_t*, int), int offset) {
  Bookmarks& b = bookmarks();
  TDbfParser parser(*b.file);
  parser.PrepareExpression(text);
  for (size_t r = 0; r < 16; ++r) parser.EvaluateRecord(b.record(r));
  // With 1e300 as the starting time, the first round always becomes the best so far.
  Pass engine{1e300, 0, 0}, base{1e300, 0, 0};
  for (int round = 0; round < 5; ++round) {
    Pass e = timedPass([&](const uint8_t* rec) { return parser.EvaluateRecord(rec)[0] != 0; });
    Pass d = timedPass([&](const uint8_t* rec) { return direct(rec, offset); });
    if (e.ns < engine.ns) engine = e;
    if (d.ns < base.ns) base = d;
    // The allocation count is the largest seen in any round, not the count from the fastest round.
    engine.allocations = std::max(engine.allocations, e.allocations);
  }
  std::printf(
      "%-20s engine %7.2f ns/eval  direct C++ %7.2f ns/eval  ratio %5.2fx  "
      "passed %ld/%ld  allocations while evaluating %ld\n",
      text, engine.ns, base.ns, engine.ns / base.ns, engine.passed, base.passed,
      engine.allocations);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The 1,000,000 record images are built here, before any benchmark runs, so no benchmark's
  // timing includes building them.
  bookmarks();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nOne pass over %zu bookmark records (best of 5):\n", kRecords);
  summary("URL=''", urlBlankDirect, bookmarks().urlOffset);
  summary("UPPER(NAME)='ABC'", upperNameIsAbcDirect, bookmarks().nameOffset);
  benchmark::Shutdown();
  return 0;
}
