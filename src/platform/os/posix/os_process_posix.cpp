/*
 * Starts child programs with posix_spawnp in the current environment and keeps the pid in a
 * move-only Process. Waiting, moving onto a live Process and destruction all block on waitpid, so
 * each child started is reaped. Also locates the executable through /proc/self/exe, falling back
 * to the working directory.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/os/errors.h"
#include "platform/os/os_process.h"

extern char** environ;

namespace tav::os {

Process Process::spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0] and returns its error number directly rather than
  // through errno.
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0)
    throw EInOutError(formatMessage("Cannot start %s: %s", argv[0].c_str(), std::strerror(rc)), rc);
  Process p;
  p.handle_ = pid;
  return p;
}

Process::Process(Process&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) wait();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

Process::~Process() {
  if (handle_ != -1) wait();
}

int Process::wait() {
  if (handle_ == -1) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(handle_), &status, 0);
  } while (r < 0 && errno == EINTR);
  handle_ = -1;
  // Returns -1 when waitpid failed or the child did not exit normally, for example when killed by
  // a signal. handle_ is cleared either way.
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> commandLineUtf8(int argc, const char* const* argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string executablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string executableDirectory() {
  std::string path = executablePath();
  const size_t cut = path.rfind('/');
  if (cut != std::string::npos) return path.substr(0, cut + 1);
  char buf[PATH_MAX];
  path = getcwd(buf, sizeof buf) ? buf : ".";
  return path.back() == '/' ? path : path + '/';
}

}  // namespace tav::os
