#include "ui/row_edits.h"

#include <functional>

#include "dbf/dbf_common.h"
#include "platform/os/scope_guard.h"
#include "store/bookmark_rules.h"
#include "ui/dialog_state.h"

namespace tav::ui {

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

void insertFolder(TDbf& tb1, double id, const std::string& name, std::optional<double> parent) {
  tb1.Insert();
  postOrCancel(tb1, [&] {
    tb1.FieldByName("NG").SetAsFloat(id);
    tb1.FieldByName("NAME").SetAsString(upperCaseAscii(name));
    if (parent) tb1.FieldByName("NP").SetAsFloat(*parent);
  });
}

void insertBookmark(TDbf& tb1, double id, const std::string& name, double folder,
                    const std::string& url, const std::string& img) {
  app::checkAddressFits(url);
  // The folder cursor's filter hides the new row: its tree need not follow
  // the insert (a temporary node and a rebuild) for a row it never shows.
  tb1.DisableControls();
  os::ScopeExit enable([&] { tb1.EnableControls(); });
  tb1.Insert();
  postOrCancel(tb1, [&] {
    tb1.FieldByName("NG").SetAsFloat(id);
    tb1.FieldByName("NAME").SetAsString(name);
    tb1.FieldByName("NP").SetAsFloat(folder);
    tb1.FieldByName("URL").SetAsString(url);
    tb1.FieldByName("IMG").SetAsString(img);
  });
}

void saveProperties(TDbf& tb, double id, const std::string& name, const std::string& url) {
  app::checkAddressFits(url);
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
    const bool folder = tb.FieldByName("URL").AsString().empty();
    tb.FieldByName("NAME").SetAsString(folder ? upperCaseAscii(name) : name);
    tb.FieldByName("URL").SetAsString(url);
  });
}

}  // namespace tav::ui
