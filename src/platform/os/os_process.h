// Child processes: start a program with arguments and wait for its exit
// status. Used by tools and tests that drive several processes at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav::os {

class Process {
 public:
  // Starts argv[0] with the given arguments; throws EInOutError on failure.
  static Process spawn(const std::vector<std::string>& argv);
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // waits for a child that was not waited for

  // The exit status; -1 when the child did not end normally.
  int wait();

 private:
  intptr_t handle_ = -1;
};

// The program's arguments in UTF-8. POSIX: argv as given. Windows: the wide
// command line, since argv there is in the ANSI code page and loses what it
// cannot hold.
std::vector<std::string> commandLineUtf8(int argc, const char* const* argv);

// The path of the running executable.
std::string executablePath();
// The directory of the running executable, ending in the platform's path
// delimiter; the working directory when the executable's path is unknown.
std::string executableDirectory();

}  // namespace tav::os
