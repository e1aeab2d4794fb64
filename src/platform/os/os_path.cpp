#include "platform/os/os_path.h"

#include <filesystem>

namespace tav::os {

bool isPathDelimiter(char c) { return c == kPathDelimiter || c == '/'; }

std::string withPathDelimiter(std::string dir) {
  if (!dir.empty() && !isPathDelimiter(dir.back())) dir += kPathDelimiter;
  return dir;
}

bool isAbsolutePath(std::string_view path) {
  return (!path.empty() && isPathDelimiter(path[0])) || (path.size() > 1 && path[1] == ':');
}

std::string_view directoryPart(std::string_view path) {
  size_t cut = path.size();
  while (cut > 0 && !isPathDelimiter(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

std::string completeDirectory(const std::string& path, const std::string& base) {
  if (isAbsolutePath(path)) return withPathDelimiter(path);
  return withPathDelimiter(completeFileName(path, base));
}

std::string completeFileName(const std::string& name, const std::string& dir) {
  if (isAbsolutePath(name)) return name;
  return (std::filesystem::path(dir) / std::filesystem::path(name)).lexically_normal().string();
}

namespace {
size_t extensionStart(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t sep = name.find_last_of("/\\:");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name.size();
  return dot;
}
}  // namespace

std::string changeFileExt(const std::string& name, const std::string& ext) {
  return name.substr(0, extensionStart(name)) + ext;
}

std::string extractFileExt(const std::string& name) { return name.substr(extensionStart(name)); }

}  // namespace tav::os
