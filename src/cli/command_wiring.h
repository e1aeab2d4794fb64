// How tavdbf's commands are wired to the command line: each command is
// registered by one function that declares its options and arguments beside
// the work they feed; the work is left in `run` when the command is the one
// given, and runs after the whole line has been read.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

namespace tav::cli {

// The selected command's work: writes its results (and warnings on err),
// returns the exit status.
using Run = std::function<int(std::ostream& out, std::ostream& err)>;

// Shorthands for the declarations every command repeats.
void tableArgument(CLI::App* cmd, std::string& table, const char* what = "The .dbf file");
void tagArgument(CLI::App* cmd, std::string& tag, bool required);

// When cmd is the command given, its work is work(options, out) or, for
// commands that also warn, work(options, out, err).
template <typename Options, typename Work>
void onSelected(CLI::App* cmd, Run& run, std::shared_ptr<Options> o, Work work) {
  cmd->callback([&run, o, work] {
    run = [o, work](std::ostream& out, std::ostream& err) {
      if constexpr (std::is_invocable_v<Work, const Options&, std::ostream&, std::ostream&>)
        return work(*o, out, err);
      else
        return work(*o, out);
    };
  });
}

// A command whose one argument is the table.
void addTableCommand(CLI::App& parent, const char* name, const char* help, Run& run,
                     void (*work)(const std::string&, std::ostream&));

}  // namespace tav::cli
