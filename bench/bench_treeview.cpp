// The data-aware tree's model on bookmark tables of 1,000, 10,000 and
// 100,000 rows (folders three levels deep, bookmarks under them, a few chains
// of 200 nested folders): LoadRows through the table cursor (the row window
// grown to the whole table, every row read, the lines ordered), and the
// default ordering alone.
//
// Baselines from the same run: a raw pread of the same record bytes for
// LoadRows, and std::sort of the same ChildrenValues under the tree's value
// rule for the ordering; a figure reads as a ratio to its baseline, and the
// 100,000-row figures as a ratio to the 10,000-row ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "table/table_cursor.h"
#include "tests/treeview/tree_fixtures.h"
#include "treeview/tree_model.h"
#include "treeview/tree_value.h"

namespace tav::bench {
namespace {

std::string tablePath(int rows) {
  return (std::filesystem::temp_directory_path() /
          ("tav_bench_tree_" + std::to_string(rows) + ".dbf"))
      .string();
}

// Writes the table once per size.
const std::string& bookmarkTree(int rows) {
  static std::map<int, std::string> made;
  auto it = made.find(rows);
  if (it != made.end()) return it->second;
  const std::string path = tablePath(rows);
  test::writeTreeTable(path, test::bookmarkTreeRows(rows));
  return made.emplace(rows, path).first->second;
}

struct OpenTree {
  explicit OpenTree(int rows) {
    table.SetTableName(bookmarkTree(rows));
    table.Open();
    source.SetDataSet(&table);
    link.SetDataSource(&source);
    model.SetChildrenField("NP");
    model.SetParentField("NG");
    model.SetDisplayFields("NAME");
    model.BindFields(&table, true);
  }
  TDbf table;
  TDataSource source;
  TDataLink link;
  TrTreeModel model;
};

void BM_LoadRows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  OpenTree tree(rows);
  for (auto _ : state) {
    tree.link.SetBufferCount(1);  // as a fresh tree: the window grows again
    tree.model.LoadRows(tree.link);
    benchmark::DoNotOptimize(tree.model.Data.Lines().data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_LoadRowsPreadBaseline(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  rawPreadScan(state, bookmarkTree(rows), rows);
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_OrderDefault(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  OpenTree tree(rows);
  tree.model.LoadRows(tree.link);
  std::vector<TTreeLine> loadOrder;
  for (PTreeDataEntry e : tree.model.Data.Items()) loadOrder.push_back(TTreeLine{"", 0, e});
  for (auto _ : state) {
    std::vector<TTreeLine> lines = loadOrder;
    orderLinesDefault(tree.model.Data.Items(), lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_OrderSortBaseline(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  OpenTree tree(rows);
  tree.model.LoadRows(tree.link);
  std::vector<TVariant> values;
  for (PTreeDataEntry e : tree.model.Data.Items()) values.push_back(e->ChildrenValue);
  for (auto _ : state) {
    std::vector<TVariant> v = values;
    std::sort(v.begin(), v.end(),
              [](const TVariant& a, const TVariant& b) { return compareValues(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_LoadRowsPreadBaseline)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRows)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderSortBaseline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderDefault)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav::bench

BENCHMARK_MAIN();
