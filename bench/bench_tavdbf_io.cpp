// tavdbf on 1,000,000 bookmark rows (NG N10, NAME C50, NP N10, URL C254,
// IMG C254): `import` of a CSV file into an empty table and `dump` of the
// table as CSV, each run in-process as the command line runs it, in rows/s.
// Baselines from the same run: one pread per record of the dumped table, and
// reading the CSV file's bytes in 64 KiB pieces.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "cli/commands.h"

namespace tav::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 1000000;
const fs::path kDir = fs::temp_directory_path() / "tav_bench_tavdbf_io";

int run(std::vector<std::string> args) {
  args.insert(args.begin(), "tavdbf");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = cli::runTavdbf(static_cast<int>(argv.size()), argv.data(), out, err);
  if (status != 0) throw std::runtime_error(err.str());
  return status;
}

// The CSV file of kRows bookmark rows, written once.
const std::string& csvFile() {
  static std::string path;
  if (!path.empty()) return path;
  fs::create_directories(kDir);
  path = (kDir / "rows.csv").string();
  if (fs::exists(path) && fs::file_size(path) > 0) return path;
  std::ofstream csv(path, std::ios::binary);
  csv << "NG,NAME,NP,URL,IMG\n";
  for (int i = 1; i <= kRows; ++i) {
    const bool folder = i % 10 == 1;
    csv << i << ",Bookmark number " << i << ",";
    if (!folder)
      csv << (i - i % 10 + 1) << ",https://example.com/pages/" << i << "/index.html,2026121210"
          << (100000 + i) << ".jpg";
    else
      csv << ",,";
    csv << "\n";
  }
  return path;
}

std::string freshTable(const std::string& name) {
  fs::create_directories(kDir);
  const std::string table = (kDir / name).string();
  run({"create", table, "--force", "--fields", "NG:N:10,NAME:C:50,NP:N:10,URL:C:254,IMG:C:254"});
  return table;
}

// The table the dump reads: the CSV imported once.
const std::string& importedTable() {
  static std::string table;
  if (table.empty()) {
    table = freshTable("dumped.dbf");
    run({"import", table, csvFile()});
  }
  return table;
}

void rate(benchmark::State& state) {
  state.counters["rows/s"] =
      benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Import(benchmark::State& state) {
  const std::string& csv = csvFile();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string table = freshTable("imported.dbf");
    state.ResumeTiming();
    run({"import", table, csv});
  }
  rate(state);
}

// Counts what the dump writes and keeps none of it.
struct CountingBuffer : std::streambuf {
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += n;
    return n;
  }
  long long bytes = 0;
};

void BM_Dump(benchmark::State& state) {
  const std::string& table = importedTable();
  const char* argv[] = {"tavdbf", "dump", table.c_str()};
  long long bytes = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    std::ostringstream err;
    if (cli::runTavdbf(3, argv, out, err) != 0) state.SkipWithError(err.str().c_str());
    bytes = sink.bytes;
  }
  state.counters["MB out"] = double(bytes) / 1e6;
  rate(state);
}

void BM_RawPreadBaseline(benchmark::State& state) {
  rawPreadScan(state, importedTable(), kRows);
  rate(state);
}

// Reading the CSV's bytes, nothing parsed.
void BM_CsvReadBaseline(benchmark::State& state) {
  const std::string& csv = csvFile();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    const int fd = ::open(csv.c_str(), O_RDONLY);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  rate(state);
}

BENCHMARK(BM_CsvReadBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreadBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dump)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav::bench

BENCHMARK_MAIN();
