/*
 * Binds the tree's configured field names to a dataset's fields, then reads each row of a
 * TDataLink window into Data as an entry plus a display line. The setters only record names.
 * BindFields must succeed against an open dataset before LoadRows or RefreshRow do anything, since
 * both return early while bound_ is false. LoadRows grows the link's window to the whole table,
 * binds again, visits every window position and orders the lines. RefreshRow later rereads one
 * position, touching only that line when the list allows it and reordering otherwise.
 */
#include "treeview/tree_model.h"

#include "platform/db/db_consts.h"

namespace tav {

namespace {

// Equal length and equal bytes after folding only ASCII a-z to upper case; other bytes must match
// exactly, so "Name" equals "NAME" but not "Name ".
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Names separated by ';' that are not empty.
int countNames(const std::string& names) {
  int n = 0;
  size_t start = 0;
  // The loop runs while start <= size so a last name with no trailing ';' is counted; empty pieces
  // are skipped, so "A;;B;" gives 2 and "" gives 0.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) ++n;
    start = end + 1;
  }
  return n;
}

// Same scan as countNames keeping the pieces, so its size matches countNames for the same string;
// "A;;B" yields A and B.
std::vector<std::string> splitNames(const std::string& names) {
  std::vector<std::string> list;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) list.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

// Raises the dataset's field error with the name formatted into SFieldNotFound; it never returns,
// so callers need no return after it.
[[noreturn]] void fieldNotFound(const std::string& name) {
  throw EDatabaseError(formatMessage(SFieldNotFound, name.c_str()));
}

// Restores a link's window position when it goes out of scope.
class TWindowPositionKeeper {
 public:
  // Saves the active record at construction and puts it back in the destructor on every exit,
  // exceptions included; copying is deleted so one save is restored once.
  explicit TWindowPositionKeeper(TDataLink& link) : link_(link), saved_(link.ActiveRecord()) {}
  ~TWindowPositionKeeper() { link_.SetActiveRecord(saved_); }
  TWindowPositionKeeper(const TWindowPositionKeeper&) = delete;
  TWindowPositionKeeper& operator=(const TWindowPositionKeeper&) = delete;

 private:
  TDataLink& link_;
  int saved_;
};

}  // namespace

int growRowWindow(TDataLink& link) {
  const int before = link.RecordCount();
  while (link.RecordCount() == link.BufferCount()) link.SetBufferCount(link.BufferCount() + 1000);
  link.SetBufferCount(link.RecordCount());
  // Returns the record count read before growing, not the grown one.
  return before;
}

bool TrTreeModel::SetKeyField(const std::string& name) {
  // A name differing only in ASCII case counts as no change and keeps the stored spelling.
  if (sameName(name, keyField_)) return false;
  keyField_ = name;
  return true;
}

bool TrTreeModel::SetChildrenField(const std::string& name) {
  // The clash with the other field is checked first, so it throws even when the value is
  // unchanged.
  if (sameName(name, parentField_)) throw ETreeViewError(STreeFieldsSame);
  if (sameName(name, childrenField_)) return false;
  childrenField_ = name;
  return true;
}

bool TrTreeModel::SetParentField(const std::string& name) {
  if (sameName(name, childrenField_)) throw ETreeViewError(STreeFieldsSame);
  if (sameName(name, parentField_)) return false;
  parentField_ = name;
  return true;
}

bool TrTreeModel::SetDisplayFields(const std::string& names) {
  // The whole list compares as one string, so reordering "A;B" to "B;A" counts as a change.
  if (sameName(names, displayFields_)) return false;
  displayFields_ = names;
  return true;
}

void TrTreeModel::DropFields() {
  // The flag is cleared with the pointers so LoadRows and RefreshRow stop reading fields that may
  // be gone.
  bound_ = false;
  key_ = children_ = parent_ = nullptr;
  display_.clear();
}

void TrTreeModel::BindFields(TDataSet* dataSet, bool checking) {
  // Starts unbound, so each early return leaves the model unbound; a closed dataset or an empty
  // children or parent name is no error even when checking.
  DropFields();
  if (!dataSet || !dataSet->Active() || childrenField_.empty() || parentField_.empty()) return;
  children_ = dataSet->FindField(childrenField_);
  if (!children_) {
    if (checking) fieldNotFound(childrenField_);
    return;
  }
  parent_ = dataSet->FindField(parentField_);
  if (!parent_) {
    // A failed parent lookup leaves no field half bound.
    children_ = nullptr;
    if (checking) fieldNotFound(parentField_);
    return;
  }
  if (!keyField_.empty()) {
    key_ = dataSet->FindField(keyField_);
    // Outside checking mode a missing key field is passed over and the fallback below applies.
    if (!key_ && checking) {
      DropFields();
      fieldNotFound(keyField_);
    }
  }
  // Without a key field the parent field serves as key, so readEntry always has a key to read.
  if (!key_) key_ = parent_;
  // With no display fields set, the key field's name is used as the list.
  const std::string& names = displayFields_.empty() ? keyField_ : displayFields_;
  try {
    if (checking)
      for (const std::string& name : splitNames(names))
        if (!dataSet->FindField(name)) fieldNotFound(name);
    display_ = dataSet->GetFieldList(names);
  } catch (...) {
    DropFields();
    throw;
  }
  // Bound only when every named display field came back, e.g. "NAME;NOTE" needs two entries in
  // display_.
  bound_ = countNames(names) == static_cast<int>(display_.size());
}

std::string TrTreeModel::ComposeText(TDataSet& dataSet) const {
  std::string text;
  // With no display fields bound the key field's text stands in; with no key either the text
  // starts empty.
  if (display_.empty()) {
    if (key_) text = key_->DisplayText();
  } else {
    for (const TField* f : display_)
      text = text.empty() ? f->DisplayText() : text + ' ' + f->DisplayText();
  }
  // The handler sees the text before filtering, so control characters it adds are removed too.
  if (OnGetText) OnGetText(dataSet, text);
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) clean += c;
  return clean;
}

void TrTreeModel::LoadRows(TDataLink& link) {
  // Unbound returns before Clear, so the old lines stay.
  if (!bound_) return;
  TDataSet* dataSet = link.DataSet();
  Data.Clear();
  // Growing keeps the current row; its position is taken in the grown window,
  // since a position in the smaller window would name another row.
  growRowWindow(link);
  TWindowPositionKeeper keep(link);
  // Binds again without checking; if that fails Data stays empty and nothing is read.
  BindFields(dataSet, false);
  if (!bound_) return;
  // After growRowWindow the buffer count equals the row count, so each row is visited once and
  // entry i is window position i.
  const int rows = link.BufferCount();
  for (int i = 0; i < rows; ++i) {
    link.SetActiveRecord(i);
    // The image handler runs after the entry is stored, so it sets indexes on the list's own
    // entry.
    PTreeDataEntry e = Data.Add(readEntry(), ComposeText(*dataSet));
    if (OnGetImageIndexes) OnGetImageIndexes(*dataSet, Data, e);
  }
  // Lines are ordered once, after all rows are in.
  Data.OrderLines();
}

TTreeDataEntry TrTreeModel::readEntry() const {
  TTreeDataEntry entry;
  // Needs the three field pointers set, which holds while bound; every caller checks bound_ first.
  entry.KeyValue = key_->Value();
  entry.ChildrenValue = children_->Value();
  entry.ParentValue = parent_->Value();
  entry.ParentIndex = ParentIndex;
  entry.ParentSelected = ParentSelected;
  entry.ChildIndex = ChildIndex;
  entry.ChildSelected = ChildSelected;
  return entry;
}

PTreeDataEntry TrTreeModel::RefreshRow(TDataLink& link, int position, bool inserted,
                                       const std::function<void()>& beforeReorder, bool* alone) {
  // Cleared first so every nullptr return leaves *alone false.
  if (alone) *alone = false;
  TDataSet* dataSet = link.DataSet();
  // An inserted row is not yet in Data, so with 10 entries the window must hold 10 + 1 = 11 rows
  // and position must lie in 0..10.
  const int count = Data.Count() + (inserted ? 1 : 0);
  if (!bound_ || !dataSet || link.RecordCount() != count || position < 0 || position >= count)
    return nullptr;
  PTreeDataEntry e = nullptr;
  bool inPlace = false;
  {
    TWindowPositionKeeper keep(link);
    link.SetActiveRecord(position);
    TTreeDataEntry entry = readEntry();
    std::string text = ComposeText(*dataSet);
    if (inserted) {
      // A null or false result from the in-place call selects the full Insert or Replace below.
      e = Data.InsertInPlace(position, entry, text);
    } else if (Data.ReplaceInPlace(position, entry, text)) {
      e = Data.Item(position);
    }
    inPlace = e != nullptr;
    if (!inPlace) {
      // Runs before the list changes, while the old lines are still in place.
      if (beforeReorder) beforeReorder();
      e = inserted ? Data.Insert(position, entry, std::move(text))
                   : Data.Replace(position, entry, std::move(text));
    }
    if (OnGetImageIndexes) OnGetImageIndexes(*dataSet, Data, e);
  }
  // Reordering runs after the guard has restored the window position.
  if (!inPlace) Data.Reorder();
  // Set only after every step finished.
  if (alone) *alone = inPlace;
  return e;
}

}  // namespace tav
