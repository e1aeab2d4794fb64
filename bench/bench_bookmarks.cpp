// tavdbf bookmarks import and export on 50,000 bookmarks in 500 folders (50
// top-level folders of 9 sub-folders each, 100 bookmarks per folder), each
// run in-process as the command line runs it, in rows/s (bookmarks and
// folders). Baselines from the same run: `tavdbf import` of the same rows
// from CSV into the same kind of table (the program's, with its NAME tag),
// and `tavdbf dump` of the table the export reads.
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

constexpr int kTopFolders = 50, kSubFolders = 9, kPerFolder = 100;
constexpr int kFolders = kTopFolders * (1 + kSubFolders);
constexpr int kRows = kFolders * (1 + kPerFolder);
const fs::path kDir = fs::temp_directory_path() / "tav_bench_bookmarks";

int run(std::vector<std::string> args, std::ostream* sink = nullptr) {
  args.insert(args.begin(), "tavdbf");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status =
      cli::runTavdbf(static_cast<int>(argv.size()), argv.data(), sink ? *sink : out, err);
  if (status != 0) throw std::runtime_error(err.str());
  return status;
}

// The bookmark file and the CSV of the rows its import makes, written once.
struct Inputs {
  std::string html, csv;
};

const Inputs& inputs() {
  static Inputs in;
  if (!in.html.empty()) return in;
  fs::create_directories(kDir);
  in.html = (kDir / "bookmarks.html").string();
  in.csv = (kDir / "rows.csv").string();
  std::ofstream html(in.html, std::ios::binary), csv(in.csv, std::ios::binary);
  html << "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
          "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
          "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
  csv << "NG,NAME,NP,URL\n";
  int id = 0, page = 0;
  auto folder = [&](int parent, const std::string& name, const std::string& indent) {
    const int me = ++id;
    html << indent << "<DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000000\">" << name
         << "</H3>\n"
         << indent << "<DL><p>\n";
    csv << me << "," << name << "," << (parent ? std::to_string(parent) : "") << ",\n";
    for (int b = 0; b < kPerFolder; ++b) {
      ++page;
      const std::string url = "https://example.com/pages/" + std::to_string(page) + "/index.html";
      html << indent << "    <DT><A HREF=\"" << url << "\" ADD_DATE=\"1700000000\">Page number "
           << page << " &amp; more</A>\n";
      csv << ++id << ",Page number " << page << " & more," << me << "," << url << "\n";
    }
    return me;
  };
  for (int t = 0; t < kTopFolders; ++t) {
    const int top = folder(0, "FOLDER " + std::to_string(t), "    ");
    for (int s = 0; s < kSubFolders; ++s) {
      folder(top, "SUB " + std::to_string(t) + "." + std::to_string(s), "        ");
      html << "        </DL><p>\n";
    }
    html << "    </DL><p>\n";
  }
  html << "</DL><p>\n";
  return in;
}

// The program's empty table with its production index (tag NAME).
std::string freshTable(const std::string& name) {
  fs::create_directories(kDir);
  const std::string table = (kDir / name).string();
  fs::remove(kDir / (fs::path(name).stem().string() + ".mdx"));
  run({"create", table, "--force", "--level", "4", "--fields",
       "NG:N:10:0,NAME:C:50,NP:N:10:0,URL:C:254,IMG:C:254"});
  run({"index", "create", table, "NAME", "NAME"});
  return table;
}

void rate(benchmark::State& state) {
  state.counters["rows/s"] =
      benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

template <typename Source>
void importInto(benchmark::State& state, const char* table, Source args) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string t = freshTable(table);
    state.ResumeTiming();
    run(args(t));
  }
  rate(state);
}

void BM_CsvImportBaseline(benchmark::State& state) {
  importInto(state, "csv.dbf", [](const std::string& t) -> std::vector<std::string> {
    return {"import", t, inputs().csv};
  });
}

void BM_BookmarksImport(benchmark::State& state) {
  importInto(state, "html.dbf", [](const std::string& t) -> std::vector<std::string> {
    return {"bookmarks", "import", t, inputs().html};
  });
}

// The table both the dump and the export read.
const std::string& filledTable() {
  static std::string table;
  if (table.empty()) {
    table = freshTable("filled.dbf");
    run({"bookmarks", "import", table, inputs().html});
  }
  return table;
}

// Counts what the dump writes and keeps none of it.
struct CountingBuffer : std::streambuf {
  int_type overflow(int_type c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_DumpBaseline(benchmark::State& state) {
  const std::string& table = filledTable();
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    run({"dump", table}, &out);
  }
  rate(state);
}

void BM_BookmarksExport(benchmark::State& state) {
  const std::string& table = filledTable();
  const std::string html = (kDir / "export.html").string();
  for (auto _ : state) run({"bookmarks", "export", table, html, "--force"});
  rate(state);
}

BENCHMARK(BM_CsvImportBaseline)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookmarksImport)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpBaseline)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookmarksExport)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav::bench

BENCHMARK_MAIN();
