// TTreeDataList: the rows a data-aware tree shows, one entry per row in load
// order, and the text lines that give each row's display position and depth.
//
// Items()[i] is the row at window position i of the row source: that identity
// is what maps a node back to its table row. After ordering, Lines() stand in
// display order and each line is the row's display text prefixed by one tab
// per level of depth (display texts never contain characters below code 32).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/db/db_variant.h"
#include "treeview/tree_value.h"

namespace tav::forms {
class TTreeNode;
}

namespace tav {

struct TTreeDataEntry {
  TVariant KeyValue;       // the row's key
  TVariant ChildrenValue;  // which row it hangs under
  TVariant ParentValue;    // what its children refer to
  int32_t ParentIndex = 0;
  int32_t ParentSelected = 0;
  int32_t ChildIndex = 0;
  int32_t ChildSelected = 0;
  forms::TTreeNode* Node = nullptr;  // the node showing the row, or none
  int32_t Slot = -1;                 // its index in the list that holds it (kept by the list)
};
using PTreeDataEntry = TTreeDataEntry*;

enum TrTreeBuildMode { trbmDefault, trbmAsIs };

// One display line: the row's text and its depth. The line as text is the
// text prefixed by one tab per level; the depth is kept apart so that a deep
// chain of rows does not cost memory quadratic in its length.
struct TTreeLine {
  std::string Text;  // never contains characters below code 32
  int Depth = 0;
  PTreeDataEntry Entry = nullptr;
  std::string Line() const { return std::string(static_cast<size_t>(Depth), '\t') + Text; }
};

class TTreeDataList {
 public:
  TTreeDataList() = default;
  TTreeDataList(const TTreeDataList&) = delete;
  TTreeDataList& operator=(const TTreeDataList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // The entry at index i, or nullptr for an invalid index.
  PTreeDataEntry Item(int i) const;
  // A copy of the entry at i, or of EmptyEntry() for an invalid index.
  TTreeDataEntry Entry(int i) const;
  const TTreeDataEntry& EmptyEntry() const { return empty_; }
  TTreeDataEntry CurrentEntry() const { return Entry(CurrentIndex); }
  int IndexOf(const TTreeDataEntry* entry) const;
  const std::vector<PTreeDataEntry>& Items() const { return items_; }

  const std::vector<TTreeLine>& Lines() const { return lines_; }
  std::vector<TTreeLine>& Lines() { return lines_; }

  // Appends an entry with its line (the text as given); returns the entry.
  PTreeDataEntry Add(const TTreeDataEntry& entry, std::string text);
  // One row read again: a new entry at index i (the entries from i on move
  // up one), or the entry at i given new values and text (its node kept).
  // The lines are left for Reorder.
  PTreeDataEntry Insert(int i, const TTreeDataEntry& entry, std::string text);
  PTreeDataEntry Replace(int i, const TTreeDataEntry& entry, std::string text);
  // Disposes of the entry at index i and its line (the entries after it move
  // down one); the lines are left for Reorder.
  void Remove(int i);

  // One-row changes that keep the lines ordered without ordering them all
  // again, where the change moves no other row (default mode, and every row
  // placed at most once by the last ordering). Each leaves the lines as
  // Reorder would; each refuses (returns false or nullptr, nothing changed)
  // where it cannot be sure of that, and the caller falls back to
  // Insert/Replace/Remove and Reorder.
  // - The entry at i given new values that link it as before (same
  //   ChildrenValue and ParentValue) and a new text: no line moves.
  bool ReplaceInPlace(int i, const TTreeDataEntry& entry, std::string text);
  // - A new row at index i that nothing hangs under, placed under at most
  //   one row: its line goes among its siblings in load order. Costs the
  //   rows of its parent's subtree (or of the rows no ordering reached).
  PTreeDataEntry InsertInPlace(int i, const TTreeDataEntry& entry, std::string text);
  // - The entry at i when no row stands under it: its line goes.
  bool CanRemoveInPlace(int i) const;
  bool RemoveInPlace(int i);
  // Orders the lines again from load order, as a fresh load would.
  void Reorder();
  // Disposes of all entries and lines.
  void Clear();
  // Index in Items of a line's entry (every line's entry is one of Items).
  int EntryIndexOfLine(const TTreeLine& line) const { return line.Entry->Slot; }

  // Index of the first entry whose KeyValue equals key, or -1.
  int FindKey(const TVariant& key) const;
  // Index of a node's entry: of `data` when it is one of the entries,
  // otherwise of the first entry whose Node is `node`; -1 when none.
  int EntryIndexOfNode(const forms::TTreeNode* node, const void* data) const;
  // Entries that referred to the node refer to no node any more.
  void ForgetNode(const forms::TTreeNode* node);

  // Orders the lines by BuildMode.
  void OrderLines();

  // Where the nodes built from the ordered lines stand: for each entry (by
  // index in Items), the entry of its parent node and of the sibling node
  // just before it (-1: none), as FillNodes makes them (a line deeper than
  // one level below the line before stands one level below it).
  struct TPlace {
    int Parent = -1;
    int Before = -1;
  };
  std::vector<TPlace> Places() const;

  int CurrentIndex = -1;
  TrTreeBuildMode BuildMode = trbmDefault;

 private:
  struct TParentRows {
    int Count = 0;
    PTreeDataEntry One = nullptr;  // one of them; known while Count is 1
  };
  using TValueCounts = std::unordered_map<TVariant, int, TValueHash, TValueEqual>;

  void renumberFrom(int i);
  int lineOf(const TTreeDataEntry* e) const;
  // The value maps below, made on first use and kept by every change after.
  void knowValues();
  void countValues(PTreeDataEntry e, int delta);
  bool inPlaceAllowed() const { return BuildMode == trbmDefault && plain_; }

  std::vector<std::unique_ptr<TTreeDataEntry>> owned_;
  std::vector<PTreeDataEntry> items_;  // owned_ in order, as plain pointers
  std::unordered_set<const TTreeDataEntry*> members_;
  std::vector<TTreeLine> lines_;
  TTreeDataEntry empty_;
  // The last ordering placed every row at most once and cut no cycle; the
  // first placed_ lines are placed rows, the rest stand in load order at
  // depth 0. One-row changes in place keep this true.
  bool plain_ = false;
  bool ordered_ = false;  // the lines stand as the last ordering left them
  int placed_ = 0;
  bool valuesKnown_ = false;
  TValueCounts childrenCount_;  // rows by ChildrenValue
  std::unordered_map<TVariant, TParentRows, TValueHash, TValueEqual> parentRows_;
};

// The nodes that ordered lines make (as Places gives them), for making them
// a level at a time: each entry's parent, the entries under a node in line
// order, and how many nodes lie below one. Entries added after it was made
// (a row being inserted) are unknown to it: top level, no children.
class TTreeShape {
 public:
  TTreeShape() = default;
  explicit TTreeShape(const TTreeDataList& data);

  // Entries of the nodes under `parent` (-1: the top level), in line order.
  std::span<const int> Children(int parent) const;
  int Parent(int entry) const;  // -1: top level
  int Line(int entry) const;    // index in Lines, -1 when unknown
  // Nodes below the entry's node, at every depth.
  int Descendants(int entry) const;

 private:
  bool known(int entry) const { return entry >= 0 && static_cast<size_t>(entry) < parent_.size(); }
  std::vector<int> parent_, line_, descendants_;
  std::vector<int> start_;     // children of slot k (0: top, i + 1: entry i)
  std::vector<int> children_;  // ... are children_[start_[k] .. start_[k + 1])
};

// The two orderings over lines whose entries are `items` (load order); each
// line refers to one of them, each entry has exactly one line.
//
// trbmDefault: top-level rows are those whose ChildrenValue is null, in load
// order; under each placed row follow, depth first, the rows whose
// ChildrenValue equals its ParentValue, in load order. A row reached again
// (several rows share a ParentValue) is moved to its new place; rows reached
// from no top-level row keep their line and stand after the placed ones. A row
// is not placed under itself while its own placement is in progress, which
// ends every cycle of values. Runs in time linear in the rows plus the
// placements made.
// `facts`, when given, tells whether the ordering was plain (every row placed
// at most once, no cycle cut, the unplaced rows in load order at depth 0) and
// how many lines the placed rows take.
struct TOrderFacts {
  bool Plain = false;
  int Placed = 0;
};
void orderLinesDefault(const std::vector<PTreeDataEntry>& items, std::vector<TTreeLine>& lines,
                       TOrderFacts* facts = nullptr);
// trbmAsIs: the lines keep their order; a row's depth is the length of the
// chain of nearest earlier rows whose ParentValue equals the ChildrenValue of
// the row below (0 when its ChildrenValue is unassigned or null).
void orderLinesAsIs(const std::vector<PTreeDataEntry>& items, std::vector<TTreeLine>& lines);

}  // namespace tav
