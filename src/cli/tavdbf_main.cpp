#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "platform/os/os_process.h"

int main(int argc, char** argv) {
  // Every text the tool takes is UTF-8, on Windows too.
  const std::vector<std::string> args = tav::os::commandLineUtf8(argc, argv);
  std::vector<const char*> utf8;
  for (const std::string& a : args) utf8.push_back(a.c_str());
  return tav::cli::runTavdbf(static_cast<int>(utf8.size()), utf8.data(), std::cout, std::cerr);
}
