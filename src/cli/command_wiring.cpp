/*
 * Shorthands for the positional TABLE and TAG arguments, and a helper that registers a command
 * whose only input is a table path; its void work always leads to exit status 0.
 */
#include "cli/command_wiring.h"

#include <memory>

namespace tav::cli {

void tableArgument(CLI::App* cmd, std::string& table, const char* what) {
  cmd->add_option("TABLE", table, what)->required();
}
void tagArgument(CLI::App* cmd, std::string& tag, bool required) {
  auto* option = cmd->add_option("TAG", tag, "Tag name (or .ndx file)");
  if (required) option->required();
}

void addTableCommand(CLI::App& parent, const char* name, const char* help, Run& run,
                     void (*work)(const std::string&, std::ostream&)) {
  // Shared so the parsed path lives on inside the stored work after this function returns.
  auto table = std::make_shared<std::string>();
  auto* cmd = parent.add_subcommand(name, help);
  tableArgument(cmd, *table);
  onSelected(cmd, run, table, [work](const std::string& path, std::ostream& out) {
    work(path, out);
    return 0;
  });
}

}  // namespace tav::cli
