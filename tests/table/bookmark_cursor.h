// The table cursor as the program declares its two cursors over the bookmark
// table (persistent fields NG, NAME, NP, URL, IMG), with small helpers for
// the tests; and errorOf, the message an operation fails with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "table/table_cursor.h"

namespace tav::test {

// The message of the error f raises, or "no error".
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

struct BookmarkCursor : TDbf {
  BookmarkCursor() {
    NG = &AddField<TFloatField>("NG");
    NAME = &AddField<TStringField>("NAME", 50);
    NP = &AddField<TFloatField>("NP");
    URL = &AddField<TStringField>("URL", 254);
    IMG = &AddField<TStringField>("IMG", 254);
  }
  explicit BookmarkCursor(const std::string& path) : BookmarkCursor() { SetTableName(path); }

  // Inserts and posts a row; NP stays blank unless positive (a top-level
  // folder has none).
  void add(double ng, const std::string& name, double np = 0, const std::string& url = "") {
    Insert();
    NG->SetAsFloat(ng);
    NAME->SetAsString(name);
    if (np > 0) NP->SetAsFloat(np);
    URL->SetAsString(url);
    Post();
  }
  // NAME of every row in the cursor's order, comma-separated.
  std::string names() {
    std::string s;
    for (First(); !Eof(); Next()) s += (s.empty() ? "" : ",") + NAME->AsString();
    return s;
  }

  TField *NG, *NAME, *NP, *URL, *IMG;
};

}  // namespace tav::test
