// tavdbf's commands. runTavdbf parses the command line and runs one command,
// writing results to `out` and errors (the engine's messages) to `err`;
// returns the process exit status.
#pragma once

#include <ostream>

namespace tav::cli {

int runTavdbf(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace tav::cli
