#include "ui/panel_delete.h"

#include <cmath>

namespace tav::ui {

namespace {

// Folder filter on again (an edit a failed operation left pending would
// block it), then tb1's views told once, then the watcher back; the views
// and the watcher come back even when the filter fails.
void finish(TDbf& tb1, TDeleteContext& ctx) {
  try {
    if (tb1.State() == dsEdit || tb1.State() == dsInsert) tb1.Cancel();
    if (!tb1.Filtered()) tb1.SetFiltered(true);
  } catch (...) {
    tb1.EnableControls();
    ctx.InstallWatcher();
    throw;
  }
  tb1.EnableControls();
  ctx.InstallWatcher();
}

void deleteFolderContents(TDbf& tb1, double folder, TDeleteContext& ctx) {
  ctx.RemoveSelectionChildren();
  // The snapshot of each bookmark goes with its row (the store's before-delete
  // rule). One walk from the first of the folder's rows: a delete makes the
  // next row current, so each row is read once, where a Locate per row would
  // read the table from its start for every one.
  if (tb1.Locate("NP", TVariant(folder), 0)) {
    const TField& np = tb1.FieldByName("NP");
    while (!tb1.Eof()) {
      if (!np.IsNull() && np.AsFloat() == folder) {
        tb1.Delete();
      } else {
        tb1.Next();
      }
    }
  }
  if (tb1.Locate("NG", TVariant(folder), 0)) tb1.Delete();
}

void deleteRow(TDbf& tb, TDbf& tb1, TDeleteContext& ctx) {
  ctx.ClosePreview();
  if (!tb.HasVisibleRecord()) {
    ctx.ShowMessage(kNothingToDelete);
    return;
  }
  if (!ctx.HasSelection()) {
    ctx.ShowMessage(kSelectItemToDelete);
    return;
  }
  if (!tb.FieldByName("URL").AsString().empty()) {
    // The store's before-delete rule takes the snapshot with it. The row
    // leaves tb's window alone (no re-read of the table), and the folder
    // cursor, which shows no bookmark, has nothing to follow.
    tb.Delete();
    return;
  }
  // A folder's rows go through the folder cursor, which then sees every row.
  tb1.SetFiltered(false);
  tb1.Refresh();
  if (!ctx.SelectionHasChildren()) {
    tb.Delete();
  } else if (ctx.Confirm(kConfirmFolderDelete)) {
    if (ctx.SelectionHasGrandchildren()) {
      ctx.ShowMessage(kDeleteInnerFoldersFirst);
      return;
    }
    deleteFolderContents(tb1, std::round(tb.FieldByName("NG").AsFloat()), ctx);
  }
  tb.Refresh();
  tb1.Refresh();
}

}  // namespace

void deleteSelected(TDbf& tb, TDbf& tb1, TDeleteContext& ctx) {
  ctx.RemoveWatcher();
  // The folder cursor's views (the add dialog's folder tree) follow it only
  // at the end, with the filter on again: unfiltered, it holds every row.
  tb1.DisableControls();
  try {
    deleteRow(tb, tb1, ctx);
  } catch (...) {
    try {
      finish(tb1, ctx);
    } catch (...) {
      // The first error is the one the user is told about.
    }
    throw;
  }
  finish(tb1, ctx);
}

}  // namespace tav::ui
