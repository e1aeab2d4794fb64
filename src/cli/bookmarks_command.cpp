/*
 * Registers the bookmarks subcommand family and demands exactly one of import or export, each with
 * its own options block that CLI11 fills while parsing. A subcommand's callback does no work
 * itself: it stores a closure in run, which the caller invokes later with the output streams.
 */
#include "cli/bookmarks_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/bookmarks_export.h"
#include "cli/bookmarks_import.h"

namespace tav::cli {

void addBookmarksCommand(CLI::App& app,
                         std::function<int(std::ostream& out, std::ostream& err)>& run) {
  struct Options {
    std::string table, file, under;
    bool force = false;
  };
  auto* family = app.add_subcommand(
      "bookmarks", "Import and export the bookmark file browsers read and write (HTML)");
  family->require_subcommand(1);

  // Shared ownership keeps the options alive after this function returns, because both the
  // parser's bindings and the stored closure use them.
  auto in = std::make_shared<Options>();
  auto* import = family->add_subcommand(
      "import",
      "Add the folders and bookmarks of a browser's bookmark file to a bookmark table "
      "(merging with what it holds)");
  import->add_option("TABLE", in->table, "The bookmark table (.dbf)")->required();
  import->add_option("FILE", in->file, "The bookmark file (.html) a browser exported")->required();
  import->add_option("--under", in->under,
                     "Put everything into this top-level folder (made when missing)");
  import->callback([&run, in] {
    run = [in](std::ostream& out, std::ostream&) {
      importBookmarks(in->table, in->file, in->under, out);
  return 0;
};
}  // namespace tav::cli
);

auto ex = std::make_shared<Options>();
auto* exportCmd = family->add_subcommand(
    "export",
    "Write the folders and bookmarks of a bookmark table as a bookmark file browsers import");
exportCmd->add_option("TABLE", ex->table, "The bookmark table (.dbf)")->required();
exportCmd->add_option("FILE", ex->file, "The bookmark file (.html) to write")->required();
exportCmd->add_flag("--force", ex->force, "Replace an existing file");
// Unlike import, export also receives err, and --force decides whether an existing FILE may be
// replaced.
exportCmd->callback([&run, ex] {
  run = [ex](std::ostream& out, std::ostream& err) {
    exportBookmarks(ex->table, ex->file, ex->force, out, err);
    return 0;
  };
});
}

}  // namespace tav::cli
