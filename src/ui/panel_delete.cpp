#include "ui/panel_delete.h"

#include <cmath>

#include "store/bookmark_rules.h"

namespace tav::ui {

namespace {

// Folder filter on again (an edit a failed operation left pending would
// block it), then the watcher back; the watcher comes back even when the
// filter fails.
void finish(TDbf& tb1, TDeleteContext& ctx) {
  try {
    if (tb1.State() == dsEdit || tb1.State() == dsInsert) tb1.Cancel();
    tb1.SetFiltered(true);
  } catch (...) {
    ctx.InstallWatcher();
    throw;
  }
  ctx.InstallWatcher();
}

void deleteFolderContents(TDbf& tb1, double folder, TDeleteContext& ctx) {
  ctx.RemoveSelectionChildren();
  // The snapshot of each bookmark goes with its row (the store's before-delete rule).
  while (tb1.Locate("NP", TVariant(folder), 0)) tb1.Delete();
  if (tb1.Locate("NG", TVariant(folder), 0)) tb1.Delete();
}

void deleteRow(TDbf& tb, TDbf& tb1, const std::string& imagesDir, TDeleteContext& ctx) {
  ctx.ClosePreview();
  tb1.SetFiltered(false);
  tb1.Refresh();
  if (tb.VisibleRecordCount() == 0) {
    ctx.ShowMessage(kNothingToDelete);
    return;
  }
  if (!ctx.HasSelection()) {
    ctx.ShowMessage(kSelectItemToDelete);
    return;
  }
  if (!tb.FieldByName("URL").AsString().empty()) {
    const std::string img = tb.FieldByName("IMG").AsString();
    app::deleteSnapshotFile(imagesDir, img);
    tb.Delete();
  } else if (!ctx.SelectionHasChildren()) {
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

void deleteSelected(TDbf& tb, TDbf& tb1, const std::string& imagesDir, TDeleteContext& ctx) {
  ctx.RemoveWatcher();
  try {
    deleteRow(tb, tb1, imagesDir, ctx);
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
