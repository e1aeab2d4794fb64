// Rules for what a bookmark row may hold, for rows written by anyone: the
// table may be shared with other programs, so IMG and URL are input, never
// trusted as paths or commands.
//
//   snapshot names   IMG is a plain file name inside images\; anything else
//                    (separators, a drive, "..", a device name, too long) is
//                    never turned into a path, so it is never read, written
//                    or deleted.
//   addresses        the web schemes and mailto: open at once; any other
//                    address (a program path, file:, other schemes) only
//                    after the user said yes.
//   address length   an address longer than the URL field is refused, never
//                    stored cut.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tav::app {

// The width of the URL and IMG fields.
constexpr std::size_t kUrlSize = 254;
constexpr std::size_t kImgSize = 254;

inline constexpr char kAddressTooLong[] =
    "The address is longer than 254 characters, the most a bookmark can hold. Nothing was saved.";
inline constexpr char kReadOnlyFolder[] =
    "The bookmark folder is read-only: bookmarks can be viewed but not added, changed or "
    "deleted.";
// The question asked before an address that is not a web address is opened;
// %s is the address.
inline constexpr char kOpenOtherAddress[] =
    "This address is not a web page:\n\n%s\n\nIt may start a program. Open it anyway?";

// Whether img may name a snapshot file: a plain file name (no path
// separators, no drive or stream colon, no wildcard or control characters,
// not "." or "..", no trailing dot or blank, not a device such as CON, NUL,
// COM1 or LPT1, with or without an extension), 1 to 254 characters.
bool isSnapshotName(std::string_view img);

// imagesDir + img when img is a snapshot name; nothing otherwise.
std::optional<std::string> snapshotFile(const std::string& imagesDir, std::string_view img);

// Deletes the snapshot file of img, when img is a snapshot name. A missing
// or undeletable file is no error; false when nothing was deleted.
bool deleteSnapshotFile(const std::string& imagesDir, std::string_view img);

// Whether url opens without asking: it starts with one of the schemes http:,
// https:, ftp: or mailto: (any case).
bool isWebAddress(std::string_view url);

// Throws with kAddressTooLong when url does not fit the URL field.
void checkAddressFits(std::string_view url);

}  // namespace tav::app
