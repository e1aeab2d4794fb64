#include "store/bookmark_edits.h"

#include <functional>

#include "platform/os/scope_guard.h"
#include "store/bookmark_rules.h"

namespace tav::app {

namespace {

// Runs the field writes and the post of an insert or edit already begun;
// cancels it when they fail.
void postOrCancel(TDbf& t, const std::function<void()>& write) {
  try {
    write();
    t.Post();
  } catch (...) {
    if (t.State() == dsEdit || t.State() == dsInsert) t.Cancel();
    throw;
  }
}

}  // namespace

void showFoldersOnly(TBookmarkTable& tb1, bool on) {
  if (on) tb1.SetFilter("URL=''");
  tb1.SetFiltered(on);
}

void insertFolder(TBookmarkTable& tb1, double id, const std::string& name,
                  std::optional<double> parent) {
  tb1.Insert();
  postOrCancel(tb1, [&] {
    tb1.NG->SetAsFloat(id);
    tb1.NAME->SetAsString(upperCaseAscii(name));
    if (parent) tb1.NP->SetAsFloat(*parent);
  });
}

void insertBookmark(TBookmarkTable& tb1, double id, const std::string& name, double folder,
                    const std::string& url, const std::string& img) {
  checkAddressFits(url);
  // The folder cursor's filter hides the new row: its tree need not follow
  // the insert (a temporary node and a rebuild) for a row it never shows.
  tb1.DisableControls();
  os::ScopeExit enable([&] { tb1.EnableControls(); });
  tb1.Insert();
  postOrCancel(tb1, [&] {
    tb1.NG->SetAsFloat(id);
    tb1.NAME->SetAsString(name);
    tb1.NP->SetAsFloat(folder);
    tb1.URL->SetAsString(url);
    tb1.IMG->SetAsString(img);
  });
}

void saveProperties(TBookmarkTable& tb, double id, const std::string& name,
                    const std::string& url) {
  checkAddressFits(url);
  const TBookmark was = tb.GetBookmark();
  if (!tb.Locate("NG", TVariant(id), 0)) throw Exception(kRowGoneMessage);
  // Back to the row the user stands on, however the save ends; a row gone
  // meanwhile leaves tb on the saved one.
  os::ScopeExit back([&] {
    try {
      if (!was.empty() && tb.State() == dsBrowse) tb.GotoBookmark(was);
    } catch (const std::exception&) {
    }
  });
  tb.Edit();
  postOrCancel(tb, [&] {
    const bool folder = tb.URL->AsString().empty();
    tb.NAME->SetAsString(folder ? upperCaseAscii(name) : name);
    tb.URL->SetAsString(url);
  });
}

}  // namespace tav::app
