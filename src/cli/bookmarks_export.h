// tavdbf bookmarks export: the live rows of a bookmark table as a bookmark
// file browsers import (UTF-8), the folders nested as the program's panel
// nests them.
#pragma once

#include <ostream>
#include <string>

namespace tav::cli {

// Writes the file whole under another name beside `outPath` and moves it into
// place, so a failure leaves no file and an existing one as it was. An
// existing file is refused unless `force`. Prints "bookmarks: N" and
// "folders: N" on `out`.
void exportBookmarks(const std::string& tablePath, const std::string& outPath, bool force,
                     std::ostream& out, std::ostream& err);

}  // namespace tav::cli
