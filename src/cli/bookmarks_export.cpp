#include "cli/bookmarks_export.h"

#include <sstream>
#include <vector>

#include "cli/bookmark_file.h"
#include "cli/bookmark_rows.h"
#include "cli/field_text.h"
#include "cli/progress.h"
#include "cli/row_spill.h"
#include "cli/tool_table.h"
#include "platform/os/errors.h"
#include "platform/os/os_file.h"
#include "treeview/tree_data_list.h"

namespace tav::cli {

namespace {

TVariant idValue(const std::optional<double>& v) { return v ? TVariant(*v) : TVariant::Null(); }

// The live rows as the panel's tree places them: the placement itself (a
// row under the row whose NG its NP holds; rows reached from no top-level
// row at the top level; cycles ended), so the file shows what the panel
// shows. A bookmark holds nothing in a bookmark file: rows placed under one
// go to its folder.
std::vector<TBookmarkEntry> placedEntries(TDbfFile& table, TProgressLine& progress) {
  const TBookmarkFields fields = findBookmarkFields(table);
  std::vector<TBookmarkEntry> rows;
  TTreeDataList tree;
  forEachBookmarkRow(table, fields, [&](const TBookmarkRow& row) {
    if (row.Deleted) return;
    TBookmarkEntry e;
    e.Folder = row.URL.empty();
    e.Name = tableToUtf8(table, row.NAME);
    e.Url = tableToUtf8(table, row.URL);
    rows.push_back(std::move(e));
    TTreeDataEntry entry;
    entry.KeyValue = idValue(row.NG);
    entry.ParentValue = entry.KeyValue;
    entry.ChildrenValue = idValue(row.NP);
    tree.Add(entry, std::string());
    progress.Add();
  });
  tree.OrderLines();
  const std::vector<TTreeDataList::TPlace> places = tree.Places();
  // In display order; position[i]: where row i went.
  std::vector<TBookmarkEntry> placed;
  placed.reserve(rows.size());
  std::vector<int> position(rows.size(), -1);
  for (const TTreeLine& line : tree.Lines()) {
    const int i = tree.IndexOf(line.Entry);
    int parent = places[static_cast<size_t>(i)].Parent;
    while (parent >= 0 && !rows[static_cast<size_t>(parent)].Folder)
      parent = places[static_cast<size_t>(parent)].Parent;
    TBookmarkEntry e = std::move(rows[static_cast<size_t>(i)]);
    e.Parent = parent >= 0 ? position[static_cast<size_t>(parent)] : -1;
    position[static_cast<size_t>(i)] = static_cast<int>(placed.size());
    placed.push_back(std::move(e));
  }
  return placed;
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  const std::string temp = uniqueNameBeside(path, ".tmp");
  try {
    os::File f = os::File::open(temp, os::Access::ReadWrite, os::Share::ReadOnly,
                                os::Disposition::CreateAlways);
    f.writeAt(bytes.data(), bytes.size(), 0);
    f.sync();
    f.close();
    if (!os::replaceFile(temp, path))
      throw EInOutError(formatMessage("Cannot replace \"%s\"", path.c_str()), 0);
  } catch (...) {
    os::deleteFile(temp);
    throw;
  }
}

}  // namespace

void exportBookmarks(const std::string& tablePath, const std::string& outPath, bool force,
                     std::ostream& out, std::ostream& err) {
  if (!force && os::fileExists(outPath))
    throw EConvertError(formatMessage("\"%s\" exists (--force replaces it)", outPath.c_str()));
  auto table = openTable(tablePath, amReadOnly, &err);
  TProgressLine progress(TProgressLine::StderrIfTerminal(), "export");
  const std::vector<TBookmarkEntry> entries = placedEntries(*table, progress);
  std::ostringstream html;
  writeBookmarkFile(entries, html);
  writeWholeFile(outPath, html.str());
  progress.Finish();
  size_t folders = 0;
  for (const TBookmarkEntry& e : entries) folders += e.Folder;
  out << "bookmarks: " << entries.size() - folders << "\nfolders: " << folders << "\n";
}

}  // namespace tav::cli
