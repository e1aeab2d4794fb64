// Command-line options of the test tools: "--name value" pairs.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

namespace tav::tools {

// The value after "--name" in the process's command line, or `fallback`.
inline std::string option(int argc, char** argv, const char* name, const std::string& fallback) {
  const std::string flag = std::string("--") + name;
  for (int i = 1; i + 1 < argc; ++i)
    if (flag == argv[i]) return argv[i + 1];
  return fallback;
}

inline bool flag(int argc, char** argv, const char* name) {
  const std::string f = std::string("--") + name;
  for (int i = 1; i < argc; ++i)
    if (f == argv[i]) return true;
  return false;
}

inline int intOption(int argc, char** argv, const char* name, int fallback) {
  std::string v = option(argc, argv, name, "");
  return v.empty() ? fallback : std::atoi(v.c_str());
}

}  // namespace tav::tools
