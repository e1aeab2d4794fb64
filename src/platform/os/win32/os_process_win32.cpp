/*
 * Starts child processes from an argument list, waits for them, and reads the program's own
 * command line and location on Windows. spawn joins argv into one command line through
 * quoteArgument, so that the child's C runtime splits it back into separate arguments. The Process
 * it returns owns the process handle, kept as an intptr_t that is -1 when there is none, and it
 * waits for the child when destroyed or overwritten. commandLineUtf8 rereads the wide command
 * line, so arguments arrive as UTF-8 instead of in the ANSI code page.
 */
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "platform/os/errors.h"
#include "platform/os/os_process.h"

namespace tav::os {

namespace {
// Quotes one argument the way the C runtime splits a command line.
std::string quoteArgument(const std::string& a) {
  // An argument with no blank, tab or quote passes unchanged, while an empty one is still quoted
  // as "" so that it does not vanish from the command line.
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
      out += '"';
      slashes = 0;
      continue;
    } else {
      slashes = 0;
    }
    out += c;
  }
  // Trailing backslashes are doubled here, so the closing quote is not read as an escaped quote.
  out.append(slashes, '\\');
  out += '"';
  return out;
}
}  // namespace

Process Process::spawn(const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) {
    if (!cmd.empty()) cmd += ' ';
    cmd += quoteArgument(a);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA may write into its command-line argument, so it gets the string's writable
  // buffer. FALSE keeps this program's handles from being inherited by the child.
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    const DWORD err = GetLastError();
    throw EInOutError(formatMessage("Cannot start %s: error %lu", argv[0].c_str(),
                                    static_cast<unsigned long>(err)),
                      static_cast<int>(err));
  }
  // Only the process handle is needed by wait, so the thread handle is closed at once.
  CloseHandle(pi.hThread);
  Process p;
  p.handle_ = reinterpret_cast<intptr_t>(pi.hProcess);
  return p;
}

Process::Process(Process&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

// The child this object already holds is waited for before other's is taken over, so an assignment
// blocks until that child ends.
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

// Blocks until the child exits, then closes the handle and resets it. A second call therefore
// returns -1, and so does a call whose exit code cannot be read.
int Process::wait() {
  if (handle_ == -1) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  const BOOL ok = GetExitCodeProcess(h, &code);
  CloseHandle(h);
  handle_ = -1;
  return ok ? static_cast<int>(code) : -1;
}

std::vector<std::string> commandLineUtf8(int argc, const char* const* argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  // Falls back to the runtime's argv when the wide command line cannot be split.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    // This first call only measures. With -1 as the length, the count includes the terminator. A
    // failed measure still yields a one-byte string, so pop_back leaves it empty.
    const int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(len > 0 ? len : 1), '\0');
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), len, nullptr, nullptr);
    arg.pop_back();  // the terminator
    out.push_back(std::move(arg));
  }
  LocalFree(wide);
  return out;
}

std::string executablePath() {
  char buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // n is the count of characters copied, without the terminator.
  return std::string(buf, n);
}

// Returns the folder with its trailing separator. A path with no separator falls back to the
// current directory, and that falls back to ".", each ending in a backslash.
std::string executableDirectory() {
  std::string path = executablePath();
  const size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos) return path.substr(0, cut + 1);
  char buf[MAX_PATH * 2];
  const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  // GetCurrentDirectoryA returns the size it needs when buf is too small, so such a result is
  // treated as no directory.
  path.assign(buf, n < sizeof buf ? n : 0);
  if (path.empty()) path = ".";
  return path.back() == '\\' || path.back() == '/' ? path : path + '\\';
}

}  // namespace tav::os
