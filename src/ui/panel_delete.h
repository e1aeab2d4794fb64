// The panel's delete command: a bookmark with its snapshot, an empty folder,
// or a folder with its bookmarks and empty sub-folders after a confirmation.
// It works on the two cursors of the store and asks the panel, through
// TDeleteContext, for what only the panel knows (the selected node, the
// mouse watcher, the preview, message boxes). On every way out - the
// messages, the end, and an error - the folder filter of tb1 is on again and
// the watcher installed again.
#pragma once

#include <string>

#include "table/table_cursor.h"

namespace tav::ui {

inline constexpr char kNothingToDelete[] = "Nothing to delete!";
inline constexpr char kSelectItemToDelete[] = " You must select an Item to Delete!";
inline constexpr char kConfirmFolderDelete[] =
    "Do you really want to delete all content from folder?";
inline constexpr char kDeleteInnerFoldersFirst[] = "You must delete internal folders first !";

class TDeleteContext {
 public:
  virtual ~TDeleteContext() = default;
  virtual void RemoveWatcher() = 0;
  virtual void InstallWatcher() = 0;
  virtual void ClosePreview() = 0;
  // The selected node of the panel's tree.
  virtual bool HasSelection() const = 0;
  virtual bool SelectionHasChildren() const = 0;
  // Whether a direct child of the selected node has children of its own.
  virtual bool SelectionHasGrandchildren() const = 0;
  virtual void RemoveSelectionChildren() = 0;
  // A plain message box with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // The Yes/No confirmation with a question icon; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
};

// Deletes the row selected in the panel (tb's current row). A bookmark's
// snapshot file goes with its row through the cursors' before-delete rule
// (the store's), the one place a snapshot is deleted. Cursor errors propagate
// after the finishing steps.
void deleteSelected(TDbf& tb, TDbf& tb1, TDeleteContext& ctx);

}  // namespace tav::ui
