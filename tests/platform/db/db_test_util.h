// Shared fixtures of the cursor-layer tests: a five-row table and a link that
// records every notification it receives.
#pragma once

#include <string>
#include <vector>

#include "mem_dataset.h"
#include "platform/db/db_link.h"

namespace tav::test {

// NAME (string 10), N (float); rows A..E with N 1..5.
inline void fillAbcde(TMemDataSet& ds) {
  ds.Columns = {TFieldDef{"NAME", ftString, 10}, TFieldDef{"N", ftFloat}};
  const char* names[] = {"A", "B", "C", "D", "E"};
  for (int i = 0; i < 5; ++i) ds.AddRecord({TVariant(names[i]), TVariant(double(i + 1))});
}

inline std::string currentName(TDataSet& ds) { return ds.FieldByName("NAME").AsString(); }

class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> Log;

  // The log so far, joined with spaces; clears it.
  std::string Take() {
    std::string s;
    for (const std::string& e : Log) s += (s.empty() ? "" : " ") + e;
    Log.clear();
    return s;
  }
  // NAME of each row in the link's window, the current one in brackets.
  std::string Rows() {
    std::string s;
    const int saved = ActiveRecord();
    for (int i = 0; i < RecordCount(); ++i) {
      SetActiveRecord(i);
      const std::string name = DataSet()->FieldByName("NAME").AsString();
      s += (i == saved ? "[" + name + "]" : name);
    }
    SetActiveRecord(saved);
    return s;
  }

 protected:
  void SourceActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void RowsChanged() override { Log.push_back("rows"); }
  void CursorMoved(int distance) override { Log.push_back("moved" + std::to_string(distance)); }
  void FieldsChanged() override { Log.push_back("fields"); }
  void RowFieldChanged(TField* field) override {
    Log.push_back("field:" + (field ? field->FieldName() : std::string("*")));
  }
  void EditStateChanged() override {
    static const char* const names[] = {"inactive", "browse", "edit", "insert", "filter", "calc"};
    Log.push_back(std::string("state:") + names[DataSet()->State()]);
  }
  void BeforePostRow() override { Log.push_back("beforepost"); }
  void RowRefreshed(TRowChange change, int position) override {
    static const char* const names[] = {"inserted@", "updated@", "deleted@"};
    Log.push_back(names[change] + std::to_string(position));
  }
};

}  // namespace tav::test
