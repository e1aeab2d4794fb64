// Runs tavdbf in-process for tests: its exit status and what it wrote to
// standard output and standard error.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace tav::test {

struct CliRun {
  int status;
  std::string out, err;
};

inline CliRun tavdbf(std::vector<std::string> args) {
  args.insert(args.begin(), "tavdbf");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = cli::runTavdbf(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

}  // namespace tav::test
