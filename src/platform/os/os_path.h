// File paths as the engine spells them: the separator of the system ("\" on
// Windows, which also accepts "/"; "/" elsewhere), directories ending in one,
// absolute paths (a leading separator or a drive letter), and completion of a
// relative path against a base directory.
#pragma once

#include <string>
#include <string_view>

namespace tav::os {

#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
#else
inline constexpr char kPathDelimiter = '/';
#endif

bool isPathDelimiter(char c);
// dir with one separator at its end (an empty dir stays empty).
std::string withPathDelimiter(std::string dir);
bool isAbsolutePath(std::string_view path);
// The directory part of path, separator included; empty for a bare name.
std::string_view directoryPart(std::string_view path);
// path itself when absolute, else base + path with "." and ".." resolved; as a
// directory, ending in a separator.
std::string completeDirectory(const std::string& path, const std::string& base);
// name itself when absolute, else dir + name with "." and ".." resolved.
std::string completeFileName(const std::string& name, const std::string& dir);

// Replaces the extension of a file name (the part from the last '.' after the
// last separator or drive colon) by ext, which includes its dot.
std::string changeFileExt(const std::string& name, const std::string& ext);
// The extension of a file name, its dot included; empty when it has none.
std::string extractFileExt(const std::string& name);

}  // namespace tav::os
