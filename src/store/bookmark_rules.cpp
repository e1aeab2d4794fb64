#include "store/bookmark_rules.h"

#include <array>

#include "platform/os/errors.h"
#include "platform/os/os_file.h"

namespace tav::app {

namespace {

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

// Windows opens these as devices whatever the extension ("nul.jpg") and
// with blanks before it ("CON .jpg").
bool isDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 7> kDevices = {"CON",    "PRN",     "AUX",   "NUL",
                                                               "CONIN$", "CONOUT$", "CLOCK$"};
  for (std::string_view d : kDevices)
    if (equalsIgnoringCase(stem, d)) return true;
  if (stem.size() == 4 && (equalsIgnoringCase(stem.substr(0, 3), "COM") ||
                           equalsIgnoringCase(stem.substr(0, 3), "LPT"))) {
    // COM1..COM9, LPT1..LPT9 and the superscript digits 1, 2, 3 of the ANSI
    // code page, which Windows also takes for ports.
    const auto d = static_cast<unsigned char>(stem[3]);
    return (d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

}  // namespace

bool isSnapshotName(std::string_view img) {
  if (img.empty() || img.size() > kImgSize) return false;
  for (char ch : img) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  // Windows drops trailing dots and blanks, so such a name would not be the
  // file it says; this also refuses "." and "..".
  if (img.back() == '.' || img.back() == ' ') return false;
  return !isDeviceName(img);
}

std::optional<std::string> snapshotFile(const std::string& imagesDir, std::string_view img) {
  if (!isSnapshotName(img)) return std::nullopt;
  return imagesDir + std::string(img);
}

bool deleteSnapshotFile(const std::string& imagesDir, std::string_view img) {
  const std::optional<std::string> path = snapshotFile(imagesDir, img);
  return path && os::deleteFile(*path);
}

bool isWebAddress(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  for (std::string_view web : {"http", "https", "ftp", "mailto"})
    if (equalsIgnoringCase(scheme, web)) return true;
  return false;
}

void checkAddressFits(std::string_view url) {
  if (url.size() > kUrlSize) throw Exception(kAddressTooLong);
}

}  // namespace tav::app
