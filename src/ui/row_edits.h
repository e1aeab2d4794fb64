// The row changes of the add dialog and the properties dialog, on the store's
// cursors: a new folder, a new bookmark, and a bookmark's or folder's new name
// and address. A change that fails is cancelled, so the cursor is back in
// browse state and nothing half-written stays; the error propagates. An
// address longer than the URL field is refused before anything is written
// (kAddressTooLong), never stored cut.
#pragma once

#include <optional>
#include <string>

#include "table/table_cursor.h"

namespace tav::ui {

// Inserts a folder through the folder cursor: NAME upper-cased (ASCII letters
// only), NP only when a parent is given, URL and IMG empty.
void insertFolder(TDbf& tb1, double id, const std::string& name, std::optional<double> parent);

// Inserts a bookmark through the folder cursor (which its filter then hides),
// with the cursor's controls disabled: the folder tree only hears that rows
// may have changed; NAME as typed, cut to the field's width by the field.
void insertBookmark(TDbf& tb1, double id, const std::string& name, double folder,
                    const std::string& url, const std::string& img);

// Stores the properties dialog's texts in the row whose NG is `id`, wherever
// tb stands: a folder's name (the row's stored URL empty) upper-cased, a
// bookmark's as typed; the URL as given, so an empty one keeps a folder a
// folder. tb then stands on the row it stood on before. A row that no
// longer exists is an error (kRowGoneMessage) and nothing is written.
void saveProperties(TDbf& tb, double id, const std::string& name, const std::string& url);

}  // namespace tav::ui
