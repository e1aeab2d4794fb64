// The panel's delete of a folder with its bookmarks in a 50,000-row table,
// for folders of 100, 1,000 and 5,000 bookmarks that stand at the table's
// end (the far place for a walk from the start), through the store's two
// cursors as the panel runs it. Baseline: one pread scan of the same file.
#include <filesystem>

#include "bench/bench_support.h"
#include "store/bookmark_store.h"
#include "ui/panel_delete.h"

namespace tav::bench {
namespace {

namespace fs = std::filesystem;
constexpr int kRows = 50000;

// The panel's answers: the folder is selected, has children and no
// sub-folder with children; the delete is confirmed.
class Confirming : public ui::TDeleteContext {
 public:
  void RemoveWatcher() override {}
  void InstallWatcher() override {}
  void ClosePreview() override {}
  bool HasSelection() const override { return true; }
  bool SelectionHasChildren() const override { return true; }
  bool SelectionHasGrandchildren() const override { return false; }
  void RemoveSelectionChildren() override {}
  void ShowMessage(const std::string&) override {}
  bool Confirm(const std::string&) override { return true; }
};

// Folders of 99 bookmarks, then the folder NG = kRows - children with its
// `children` bookmarks last. Returns the pristine table's path.
std::string pristineTable(int children) {
  const fs::path dir = fs::temp_directory_path() / ("tav-bench-delete-" + std::to_string(children));
  fs::create_directories(dir);
  const std::string table = (dir / "pristine.dbf").string();
  if (fs::exists(table)) return table;
  auto f = createBookmarkTable(table);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  const int folder = kRows - children;
  const std::string blank;
  for (int i = 1; i <= kRows; ++i) {
    const bool isFolder = i == folder || (i < folder && i % 100 == 1);
    fillBookmarkRecord(*f, rec, i, (isFolder ? "FOLDER " : "Bookmark ") + std::to_string(i));
    const double np = i > folder ? folder : (i - 1) / 100 * 100 + 1;
    if (isFolder) {
      f->WriteFieldValue(2, ftFloat, rec.data(), nullptr);
      f->WriteFieldValue(3, ftString, rec.data(), &blank);
      f->WriteFieldValue(4, ftString, rec.data(), &blank);
    } else {
      f->WriteFieldValue(2, ftFloat, rec.data(), &np);
    }
    f->AppendRecord(rec.data());
  }
  f->CloseTable();
  return table;
}

void BM_PreadBaseline(benchmark::State& state) { rawPreadScan(state, pristineTable(100), kRows); }

void BM_DeleteFolder(benchmark::State& state) {
  const int children = static_cast<int>(state.range(0));
  const std::string pristine = pristineTable(children);
  const fs::path dir = fs::path(pristine).parent_path() / "program";
  fs::create_directories(dir / "Data");
  fs::create_directories(dir / "images");
  Confirming panel;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(pristine, dir / "Data" / "Data.dbf", fs::copy_options::overwrite_existing);
    {
      app::Tdm1 dm(dir.string() + "/");
      dm.DataModuleCreate();
      dm.tb1.SetFilter("URL=''");
      dm.tb1.SetFiltered(true);
      dm.tb1.Open();
      dm.tb.Open();
      dm.tb.Locate("NG", TVariant(double(kRows - children)), 0);
      state.ResumeTiming();
      ui::deleteSelected(dm.tb, dm.tb1, panel);
      state.PauseTiming();
      dm.tb1.Close();
      dm.tb.Close();
    }
    state.ResumeTiming();
  }
  state.counters["children"] = children;
}

}  // namespace

BENCHMARK(BM_PreadBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteFolder)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace tav::bench

BENCHMARK_MAIN();
