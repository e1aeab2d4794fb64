// FillNodes of the data-aware tree on a 10,000-row bookmark table under
// Windows (Wine here): the nodes rebuilt from the ordered lines, with
// redrawing suspended and the node collection's updates batched. The
// baseline from the same run adds the same nodes (texts, shape) to a plain
// tree view inside one BeginUpdate/EndUpdate, so the figure reads as a ratio.
// Prints the median of several runs of each, in milliseconds.
//   bench_tree_fill [rows]   (default 10000)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/forms.h"
#include "table/table_cursor.h"
#include "tests/treeview/tree_fixtures.h"
#include "treeview/db_tree_view.h"

using namespace tav;

namespace {

double medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  forms::TApplication app;
  app.SetTitle("Tavelin");
  forms::TFormOptions o;
  o.ClassName = "TfrmBenchTree";
  o.Caption = "bench";
  o.ClientWidth = 300;
  o.ClientHeight = 600;
  forms::TForm form(o);
  form.ShowForm();
  TrDBTreeView tree(form, forms::Bounds(0, 0, 150, 600));
  forms::TTreeView plain(form, forms::Bounds(150, 0, 150, 600));
  tree.SetChildrenField("NP");
  tree.SetParentField("NG");
  tree.SetDisplayFields("NAME");

  const std::string path =
      (std::filesystem::temp_directory_path() / ("tav_bench_fill_" + std::to_string(rows) + ".dbf"))
          .string();
  test::writeTreeTable(path, test::bookmarkTreeRows(rows));
  TDbf table;
  table.SetTableName(path);
  TDataSource source;
  source.SetDataSet(&table);
  tree.SetDataSource(&source);

  const int runs = 5;
  for (forms::TSortType sort : {forms::TSortType::stNone, forms::TSortType::stText}) {
    tree.SetSortType(sort);
    plain.SetSortType(sort);
    table.Close();
    table.Open();  // loads and fills once
    const std::vector<TTreeLine> lines = tree.DataList().Lines();

    const double baseline = medianMs(
        runs, [&] { plain.Clear(); },
        [&] {
          plain.BeginUpdate();
          std::vector<forms::TTreeNode*> path;
          for (const TTreeLine& l : lines) {
            const size_t level = std::min(static_cast<size_t>(l.Depth), path.size());
            forms::TTreeNode* n = plain.AddChild(level ? path[level - 1] : nullptr, l.Text);
            path.resize(level);
            path.push_back(n);
          }
          plain.EndUpdate();
        });
    const double fill = medianMs(
        runs, [] {}, [&] { tree.FillNodes(); });
    // The share of removing the old nodes, and a fill into an empty tree.
    const double plainClear = medianMs(
        runs,
        [&] {
          plain.BeginUpdate();
          for (const TTreeLine& l : lines) plain.AddChild(nullptr, l.Text);
          plain.EndUpdate();
        },
        [&] { plain.Clear(); });
    const double fillEmpty = medianMs(
        runs,
        [&] {
          tree.ClearTree();
          tree.LoadRows();
        },
        [&] { tree.FillNodes(); });
    const double open = medianMs(
        runs, [&] { table.Close(); }, [&] { table.Open(); });
    std::printf(
        "%d rows, sort %s: plain tree view: add %.1f ms, clear %.1f ms; FillNodes into an empty "
        "tree %.1f ms (%.2fx add), replacing the nodes %.1f ms (%.2fx add + clear); open with "
        "LoadRows and FillNodes %.1f ms\n",
        rows, sort == forms::TSortType::stText ? "by text" : "none", baseline, plainClear,
        fillEmpty, fillEmpty / baseline, fill, fill / (baseline + plainClear), open);
  }
  table.Close();
  std::filesystem::remove(path);
  return 0;
}
