/*
 * Registers every command from kCommands on one CLI11 app, parses the line, then runs the work
 * that the chosen command's callback stored in run. Parse errors and --help go through CLI11's own
 * exit handling. A std::exception from the work or from setting code pages is reported on err with
 * the 'tavdbf:' prefix and status 1, after flushing what out already holds.
 */
#include "cli/commands.h"

#include <exception>

#include "cli/bookmarks_command.h"
#include "cli/command_families.h"
#include "dbf/data_file.h"

namespace tav::cli {

namespace {

// The commands, in the order --help lists them.
constexpr void (*kCommands[])(CLI::App&, Run&) = {
    addInfo,   addDump,  addEval,   addCreate, addImport, addDelete, addRecall,           addUpdate,
    addExport, addCount, addLocate, addPack,   addIndex,  addSeek,   addBookmarksCommand,
};

}  // namespace

int runTavdbf(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"tavdbf: inspect, dump, create, import, edit, export and pack dBase tables"};
  app.require_subcommand(1);
  int ansi = 0, oem = 0;
  app.add_option("--ansi", ansi,
                 "System ANSI code page the engine assumes (default 1252 on Linux)");
  app.add_option("--oem", oem, "System OEM code page the engine assumes (default 437 on Linux)");
  Run run;
  for (auto add : kCommands) add(app, run);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err);
  }
  try {
    if (ansi || oem) SetSystemCodePages(ansi, oem);
    const int status = run(out, err);
    out.flush();
    return status;
  } catch (const std::exception& e) {
    out.flush();
    err << "tavdbf: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tav::cli
