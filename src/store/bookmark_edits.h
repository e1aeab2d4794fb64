// The rows the dialogs write, on the store's cursors: a new folder, a new
// bookmark, and a bookmark's or folder's new name and address; and the folder
// filter of the folder cursor. A change that fails is cancelled, so the
// cursor is back in browse state and nothing half-written stays; the error
// propagates. An address longer than the URL field is refused before
// anything is written (kAddressTooLong), never stored cut.
#pragma once

#include <optional>
#include <string>

#include "store/bookmark_store.h"

namespace tav::app {

// Raised by saveProperties when its row was deleted meanwhile.
inline constexpr char kRowGoneMessage[] = "This bookmark or folder no longer exists.";

// Shows only the folders (rows without an address) through the cursor, or
// every row again.
void showFoldersOnly(TBookmarkTable& tb1, bool on);

// Inserts a folder through the folder cursor: NAME upper-cased (ASCII letters
// only), NP only when a parent is given, URL and IMG empty.
void insertFolder(TBookmarkTable& tb1, double id, const std::string& name,
                  std::optional<double> parent);

// Inserts a bookmark through the folder cursor (which its filter then hides),
// with the cursor's controls disabled: the folder tree only hears that rows
// may have changed; NAME as typed, cut to the field's width by the field.
void insertBookmark(TBookmarkTable& tb1, double id, const std::string& name, double folder,
                    const std::string& url, const std::string& img);

// Stores the properties dialog's texts in the row whose NG is `id`, wherever
// tb stands: a folder's name (the row's stored URL empty) upper-cased, a
// bookmark's as typed; the URL as given, so an empty one keeps a folder a
// folder. tb then stands on the row it stood on before. A row that no
// longer exists is an error (kRowGoneMessage) and nothing is written.
void saveProperties(TBookmarkTable& tb, double id, const std::string& name, const std::string& url);

}  // namespace tav::app
