// The "bookmarks" family of tavdbf commands: import and export of the
// bookmark file browsers read and write.
#pragma once

#include <functional>
#include <ostream>

namespace CLI {
class App;
}

namespace tav::cli {

// Registers "bookmarks import" and "bookmarks export" on app; when one of them
// is the command given, its work is left in run.
void addBookmarksCommand(CLI::App& app,
                         std::function<int(std::ostream& out, std::ostream& err)>& run);

}  // namespace tav::cli
