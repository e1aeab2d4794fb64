/*
 * Splits a name at its extension: the last dot counts only after the last '/', '\\' or ':', so
 * "dir.v2/data" has none.
 */
#include "dbf/dbf_common.h"

namespace tav {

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

}  // namespace tav
