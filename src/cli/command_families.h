// The families of tavdbf's commands, each in its own unit with the bodies
// beside their wiring: every function registers one command (or one command
// with its subcommands) on the command line.
#pragma once

#include "cli/command_wiring.h"

namespace tav::cli {

// Reading a table (read_commands.cpp).
void addInfo(CLI::App& app, Run& run);
void addDump(CLI::App& app, Run& run);
void addEval(CLI::App& app, Run& run);
void addCount(CLI::App& app, Run& run);
void addLocate(CLI::App& app, Run& run);

// Writing a table (write_commands.cpp).
void addCreate(CLI::App& app, Run& run);
void addImport(CLI::App& app, Run& run);
void addDelete(CLI::App& app, Run& run);
void addRecall(CLI::App& app, Run& run);
void addUpdate(CLI::App& app, Run& run);
void addExport(CLI::App& app, Run& run);
void addPack(CLI::App& app, Run& run);

// Index files (index_commands.cpp).
void addIndex(CLI::App& app, Run& run);
void addSeek(CLI::App& app, Run& run);

}  // namespace tav::cli
