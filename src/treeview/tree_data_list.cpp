#include "treeview/tree_data_list.h"

#include <algorithm>
#include <cassert>

#include "treeview/tree_value.h"

namespace tav {

// --- TTreeDataList ---

PTreeDataEntry TTreeDataList::Item(int i) const {
  return i >= 0 && i < Count() ? items_[static_cast<size_t>(i)] : nullptr;
}

TTreeDataEntry TTreeDataList::Entry(int i) const {
  const PTreeDataEntry e = Item(i);
  return e ? *e : empty_;
}

int TTreeDataList::IndexOf(const TTreeDataEntry* entry) const {
  return members_.count(entry) ? entry->Slot : -1;
}

void TTreeDataList::renumberFrom(int i) {
  for (int k = std::max(i, 0); k < Count(); ++k) items_[static_cast<size_t>(k)]->Slot = k;
}

int TTreeDataList::lineOf(const TTreeDataEntry* e) const {
  for (size_t l = 0; l < lines_.size(); ++l)
    if (lines_[l].Entry == e) return static_cast<int>(l);
  return -1;
}

void TTreeDataList::knowValues() {
  if (valuesKnown_) return;
  childrenCount_.clear();
  parentRows_.clear();
  childrenCount_.reserve(items_.size());
  parentRows_.reserve(items_.size());
  valuesKnown_ = true;
  for (const PTreeDataEntry e : items_) countValues(e, 1);
}

void TTreeDataList::countValues(PTreeDataEntry e, int delta) {
  if (!valuesKnown_) return;
  if (delta > 0) {
    ++childrenCount_[e->ChildrenValue];
    TParentRows& rows = parentRows_[e->ParentValue];
    rows.One = ++rows.Count == 1 ? e : nullptr;
    return;
  }
  if (auto it = childrenCount_.find(e->ChildrenValue); it != childrenCount_.end())
    if (--it->second <= 0) childrenCount_.erase(it);
  if (auto it = parentRows_.find(e->ParentValue); it != parentRows_.end()) {
    if (--it->second.Count <= 0) {
      parentRows_.erase(it);
    } else if (it->second.One == e) {
      it->second.One = nullptr;  // the one left is not known
    }
  }
}

PTreeDataEntry TTreeDataList::Add(const TTreeDataEntry& entry, std::string text) {
  owned_.push_back(std::make_unique<TTreeDataEntry>(entry));
  PTreeDataEntry e = owned_.back().get();
  e->Slot = Count();
  items_.push_back(e);
  members_.insert(e);
  lines_.push_back(TTreeLine{std::move(text), 0, e});
  countValues(e, 1);
  plain_ = ordered_ = false;
  return e;
}

PTreeDataEntry TTreeDataList::Insert(int i, const TTreeDataEntry& entry, std::string text) {
  assert(i >= 0 && i <= Count());
  if (i == Count()) return Add(entry, std::move(text));
  owned_.push_back(std::make_unique<TTreeDataEntry>(entry));
  PTreeDataEntry e = owned_.back().get();
  items_.insert(items_.begin() + i, e);
  members_.insert(e);
  renumberFrom(i);
  lines_.push_back(TTreeLine{std::move(text), 0, e});
  countValues(e, 1);
  plain_ = ordered_ = false;
  return e;
}

PTreeDataEntry TTreeDataList::Replace(int i, const TTreeDataEntry& entry, std::string text) {
  PTreeDataEntry e = Item(i);
  assert(e);
  countValues(e, -1);
  forms::TTreeNode* node = e->Node;
  *e = entry;
  e->Node = node;
  e->Slot = i;
  countValues(e, 1);
  for (TTreeLine& line : lines_)
    if (line.Entry == e) line.Text = std::move(text);
  plain_ = ordered_ = false;
  return e;
}

void TTreeDataList::Remove(int i) {
  const PTreeDataEntry e = Item(i);
  assert(e);
  countValues(e, -1);
  std::erase_if(lines_, [e](const TTreeLine& line) { return line.Entry == e; });
  items_.erase(items_.begin() + i);
  members_.erase(e);
  renumberFrom(i);
  if (CurrentIndex == i)
    CurrentIndex = -1;
  else if (CurrentIndex > i)
    --CurrentIndex;
  std::erase_if(owned_, [e](const std::unique_ptr<TTreeDataEntry>& o) { return o.get() == e; });
  plain_ = ordered_ = false;
}

bool TTreeDataList::ReplaceInPlace(int i, const TTreeDataEntry& entry, std::string text) {
  PTreeDataEntry e = Item(i);
  if (!e || !ordered_ || !valuesEqual(e->ChildrenValue, entry.ChildrenValue) ||
      !valuesEqual(e->ParentValue, entry.ParentValue))
    return false;
  // The links are the same, so the value maps and the order stay.
  forms::TTreeNode* node = e->Node;
  *e = entry;
  e->Node = node;
  e->Slot = i;
  if (const int l = lineOf(e); l >= 0) lines_[static_cast<size_t>(l)].Text = std::move(text);
  return true;
}

PTreeDataEntry TTreeDataList::InsertInPlace(int i, const TTreeDataEntry& entry, std::string text) {
  if (!inPlaceAllowed() || i < 0 || i > Count()) return nullptr;
  knowValues();
  // Nothing may hang under the new row (it would adopt rows; the row itself
  // included, when its two values are equal).
  if (childrenCount_.count(entry.ParentValue) ||
      valuesEqual(entry.ChildrenValue, entry.ParentValue))
    return nullptr;
  // Where its line goes: among the children of the row it hangs under (the
  // top level for a null value), before the first one loaded after it; or,
  // when no placed row takes it, among the unplaced rows in load order.
  size_t at = 0;
  int depth = 0;
  bool placedRow = true;
  auto firstFrom = [&](size_t begin, size_t end, int level) {
    // The first line at `level` in [begin, end) whose entry comes at or
    // after i, stopping at a line above `level`; end when none.
    for (size_t l = begin; l < end; ++l) {
      if (lines_[l].Depth < level) return l;
      if (lines_[l].Depth == level && lines_[l].Entry->Slot >= i) return l;
    }
    return end;
  };
  const size_t placed = static_cast<size_t>(placed_);
  if (valuesEqual(entry.ChildrenValue, TVariant::Null())) {
    at = firstFrom(0, placed, 0);
  } else {
    const auto it = parentRows_.find(entry.ChildrenValue);
    const int parents = it == parentRows_.end() ? 0 : it->second.Count;
    if (parents > 1 || (parents == 1 && !it->second.One)) return nullptr;
    const int l = parents == 1 ? lineOf(it->second.One) : -1;
    if (l >= 0 && static_cast<size_t>(l) < placed) {
      depth = lines_[static_cast<size_t>(l)].Depth + 1;
      at = firstFrom(static_cast<size_t>(l) + 1, placed, depth);
    } else {
      at = firstFrom(placed, lines_.size(), 0);
      placedRow = false;
    }
  }

  owned_.push_back(std::make_unique<TTreeDataEntry>(entry));
  PTreeDataEntry e = owned_.back().get();
  items_.insert(items_.begin() + i, e);
  members_.insert(e);
  renumberFrom(i);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                TTreeLine{std::move(text), depth, e});
  if (placedRow) ++placed_;
  countValues(e, 1);
  return e;
}

bool TTreeDataList::CanRemoveInPlace(int i) const {
  const PTreeDataEntry e = Item(i);
  if (!e || !inPlaceAllowed()) return false;
  const int l = lineOf(e);
  if (l < 0) return false;
  const size_t next = static_cast<size_t>(l) + 1;
  return next == lines_.size() || lines_[next].Depth <= lines_[static_cast<size_t>(l)].Depth;
}

bool TTreeDataList::RemoveInPlace(int i) {
  if (!CanRemoveInPlace(i)) return false;
  const int l = lineOf(Item(i));
  if (l < placed_) --placed_;
  lines_.erase(lines_.begin() + l);
  // Remove finds no line of it any more; the order stays as it is.
  Remove(i);
  plain_ = ordered_ = true;
  return true;
}

void TTreeDataList::Reorder() {
  std::vector<TTreeLine> byEntry(lines_.size());
  for (TTreeLine& line : lines_) {
    const int i = EntryIndexOfLine(line);
    assert(i >= 0);
    line.Depth = 0;
    byEntry[static_cast<size_t>(i)] = std::move(line);
  }
  lines_ = std::move(byEntry);
  OrderLines();
}

std::vector<TTreeDataList::TPlace> TTreeDataList::Places() const {
  std::vector<TPlace> places(items_.size());
  // path[k]: the last entry placed at level k on the way to the newest one.
  std::vector<int> path;
  for (const TTreeLine& line : lines_) {
    const int e = EntryIndexOfLine(line);
    const size_t level = std::min(static_cast<size_t>(line.Depth), path.size());
    TPlace& p = places[static_cast<size_t>(e)];
    p.Parent = level > 0 ? path[level - 1] : -1;
    p.Before = level < path.size() ? path[level] : -1;
    path.resize(level);
    path.push_back(e);
  }
  return places;
}

TTreeShape::TTreeShape(const TTreeDataList& data) {
  const std::vector<TTreeDataList::TPlace> places = data.Places();
  const size_t n = places.size();
  parent_.resize(n);
  line_.assign(n, -1);
  descendants_.assign(n, 0);
  start_.assign(n + 2, 0);
  for (size_t i = 0; i < n; ++i) {
    parent_[i] = places[i].Parent;
    ++start_[static_cast<size_t>(places[i].Parent + 1) + 1];
  }
  for (size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
  children_.resize(n);
  std::vector<int> fill(start_.begin(), start_.end() - 1);
  const std::vector<TTreeLine>& lines = data.Lines();
  for (size_t l = 0; l < lines.size(); ++l) {
    const int e = data.EntryIndexOfLine(lines[l]);
    line_[static_cast<size_t>(e)] = static_cast<int>(l);
    children_[static_cast<size_t>(
        fill[static_cast<size_t>(parent_[static_cast<size_t>(e)] + 1)]++)] = e;
  }
  // A parent's line comes before its children's: sum from the last line up.
  for (size_t l = lines.size(); l-- > 0;) {
    const int e = data.EntryIndexOfLine(lines[l]);
    if (const int p = parent_[static_cast<size_t>(e)]; p >= 0)
      descendants_[static_cast<size_t>(p)] += 1 + descendants_[static_cast<size_t>(e)];
  }
}

std::span<const int> TTreeShape::Children(int parent) const {
  if (parent != -1 && !known(parent)) return {};
  if (start_.empty()) return {};
  const size_t k = static_cast<size_t>(parent + 1);
  return std::span<const int>(children_).subspan(static_cast<size_t>(start_[k]),
                                                 static_cast<size_t>(start_[k + 1] - start_[k]));
}

int TTreeShape::Parent(int entry) const {
  return known(entry) ? parent_[static_cast<size_t>(entry)] : -1;
}

int TTreeShape::Line(int entry) const {
  return known(entry) ? line_[static_cast<size_t>(entry)] : -1;
}

int TTreeShape::Descendants(int entry) const {
  return known(entry) ? descendants_[static_cast<size_t>(entry)] : 0;
}

void TTreeDataList::Clear() {
  lines_.clear();
  members_.clear();
  items_.clear();
  owned_.clear();
  plain_ = ordered_ = false;
  placed_ = 0;
  valuesKnown_ = false;
  childrenCount_.clear();
  parentRows_.clear();
}

int TTreeDataList::FindKey(const TVariant& key) const {
  for (int i = 0; i < Count(); ++i)
    if (valuesEqual(items_[static_cast<size_t>(i)]->KeyValue, key)) return i;
  return -1;
}

int TTreeDataList::EntryIndexOfNode(const forms::TTreeNode* node, const void* data) const {
  if (!node) return -1;
  if (data) {
    const int i = IndexOf(static_cast<const TTreeDataEntry*>(data));
    if (i >= 0) return i;
  }
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)]->Node == node) return i;
  return -1;
}

void TTreeDataList::ForgetNode(const forms::TTreeNode* node) {
  for (PTreeDataEntry e : items_)
    if (e->Node == node) e->Node = nullptr;
}

void TTreeDataList::OrderLines() {
  plain_ = false;
  ordered_ = true;
  if (BuildMode == trbmAsIs) {
    orderLinesAsIs(items_, lines_);
  } else {
    TOrderFacts facts;
    orderLinesDefault(items_, lines_, &facts);
    plain_ = facts.Plain;
    placed_ = facts.Placed;
  }
}

// --- orderings ---

namespace {

std::unordered_map<const TTreeDataEntry*, int> indexesOf(const std::vector<PTreeDataEntry>& items) {
  std::unordered_map<const TTreeDataEntry*, int> index;
  index.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) index.emplace(items[i], static_cast<int>(i));
  return index;
}

}  // namespace

// The placement works on two sequences: the placed prefix of the lines (a
// linked list, since a row placed again leaves the middle of it) and the
// remaining lines in their old order. A placement always puts its line at the
// end of the prefix: a line placed for the first time comes from the rest; a
// line placed again leaves its old place, and the first remaining line moves
// up into the prefix before it, because the lines in between shift by one.
// Once the prefix holds every line, a placement moves its line to the end.
void orderLinesDefault(const std::vector<PTreeDataEntry>& items, std::vector<TTreeLine>& lines,
                       TOrderFacts* facts) {
  const int count = static_cast<int>(items.size());
  assert(static_cast<int>(lines.size()) == count);
  bool plain = true;
  if (facts) *facts = TOrderFacts{true, 0};
  if (count == 0) return;
  const size_t n = items.size();

  // Entry index of each line position, and back; the lines usually stand in
  // load order, which needs no lookup.
  std::vector<int> entryAtLine(n), lineOfEntry(n);
  size_t same = 0;
  while (same < n && lines[same].Entry == items[same]) ++same;
  if (same == n) {
    for (size_t i = 0; i < n; ++i) entryAtLine[i] = lineOfEntry[i] = static_cast<int>(i);
  } else {
    const auto index = indexesOf(items);
    for (size_t pos = 0; pos < n; ++pos) {
      const int e = index.at(lines[pos].Entry);
      lineOfEntry[static_cast<size_t>(e)] = static_cast<int>(pos);
      entryAtLine[pos] = e;
    }
  }

  // The entries grouped by ChildrenValue, in load order within a group:
  // group g is members[start[g] .. start[g + 1]).
  std::unordered_map<TVariant, int, TValueHash, TValueEqual> groupOf;
  groupOf.reserve(n);
  std::vector<int> groupOfEntry(n);
  for (size_t i = 0; i < n; ++i) {
    const auto [it, fresh] =
        groupOf.try_emplace(items[i]->ChildrenValue, static_cast<int>(groupOf.size()));
    groupOfEntry[i] = it->second;
  }
  std::vector<int> start(groupOf.size() + 1, 0), members(n);
  for (int g : groupOfEntry) ++start[static_cast<size_t>(g) + 1];
  for (size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
  {
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i)
      members[static_cast<size_t>(fill[static_cast<size_t>(groupOfEntry[i])]++)] =
          static_cast<int>(i);
  }
  struct Span {
    int begin = 0, end = 0;
  };
  auto childrenOf = [&](const TVariant& parentValue) {
    auto it = groupOf.find(parentValue);
    if (it == groupOf.end()) return Span{};
    const size_t g = static_cast<size_t>(it->second);
    return Span{start[g], start[g + 1]};
  };

  std::vector<int> prev(static_cast<size_t>(count), -1), next(static_cast<size_t>(count), -1);
  std::vector<char> inPrefix(static_cast<size_t>(count), 0), onPath(static_cast<size_t>(count), 0);
  std::vector<int> depth(static_cast<size_t>(count), -1);  // -1: never placed
  int head = -1, tail = -1, restHead = 0;

  auto append = [&](int e) {
    prev[static_cast<size_t>(e)] = tail;
    next[static_cast<size_t>(e)] = -1;
    if (tail >= 0) {
      next[static_cast<size_t>(tail)] = e;
    } else {
      head = e;
    }
    tail = e;
    inPrefix[static_cast<size_t>(e)] = 1;
  };
  auto unlink = [&](int e) {
    const int p = prev[static_cast<size_t>(e)], n = next[static_cast<size_t>(e)];
    if (p >= 0) {
      next[static_cast<size_t>(p)] = n;
    } else {
      head = n;
    }
    if (n >= 0) {
      prev[static_cast<size_t>(n)] = p;
    } else {
      tail = p;
    }
  };
  auto place = [&](int e, int d) {
    if (inPrefix[static_cast<size_t>(e)]) {
      plain = false;
      unlink(e);
      while (restHead < count &&
             inPrefix[static_cast<size_t>(entryAtLine[static_cast<size_t>(restHead)])])
        ++restHead;
      if (restHead < count) append(entryAtLine[static_cast<size_t>(restHead)]);
    }
    append(e);
    depth[static_cast<size_t>(e)] = d;
  };

  struct Frame {
    Span children;
    int next;
    int depth;
    int p;      // next free position
    int entry;  // the row whose children these are (-1 for the top level)
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{childrenOf(TVariant::Null()), 0, 0, 0, -1});
  stack.back().next = stack.back().children.begin;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.end) {
      const int p = top.p;
      if (top.entry >= 0) onPath[static_cast<size_t>(top.entry)] = 0;
      stack.pop_back();
      if (!stack.empty()) stack.back().p = p;
      continue;
    }
    const int e = members[static_cast<size_t>(top.next++)];
    if (onPath[static_cast<size_t>(e)]) {  // a cycle closes here
      plain = false;
      continue;
    }
    place(e, top.depth);
    const int p = top.p + 1;
    const Span below = childrenOf(items[static_cast<size_t>(e)]->ParentValue);
    if (p >= count) {  // no room below: the call returns p - 1 at once
      if (below.begin != below.end) plain = false;
      continue;
    }
    onPath[static_cast<size_t>(e)] = 1;
    stack.push_back(Frame{below, below.begin, top.depth + 1, p, e});
  }

  std::vector<TTreeLine> ordered;
  ordered.reserve(lines.size());
  auto take = [&](int e) {
    TTreeLine& line = lines[static_cast<size_t>(lineOfEntry[static_cast<size_t>(e)])];
    if (depth[static_cast<size_t>(e)] >= 0) line.Depth = depth[static_cast<size_t>(e)];
    ordered.push_back(std::move(line));
  };
  for (int e = head; e >= 0; e = next[static_cast<size_t>(e)]) take(e);
  const int placed = static_cast<int>(ordered.size());
  int lastUnplaced = -1;
  for (int pos = restHead; pos < count; ++pos) {
    const int e = entryAtLine[static_cast<size_t>(pos)];
    if (inPrefix[static_cast<size_t>(e)]) continue;
    // Plain also means: the rows no placement reached in load order, at depth 0.
    if (e < lastUnplaced ||
        lines[static_cast<size_t>(lineOfEntry[static_cast<size_t>(e)])].Depth != 0)
      plain = false;
    lastUnplaced = e;
    take(e);
  }
  lines = std::move(ordered);
  if (facts) *facts = TOrderFacts{plain, placed};
}

void orderLinesAsIs(const std::vector<PTreeDataEntry>& items, std::vector<TTreeLine>& lines) {
  const int count = static_cast<int>(items.size());
  // chain[a]: rows on the chain of nearest earlier parents starting at a.
  std::vector<int> chain(static_cast<size_t>(count), 0);
  std::unordered_map<TVariant, int, TValueHash, TValueEqual> lastWithParentValue;
  for (int a = 0; a < count; ++a) {
    auto it = lastWithParentValue.find(items[static_cast<size_t>(a)]->ChildrenValue);
    if (it != lastWithParentValue.end())
      chain[static_cast<size_t>(a)] = 1 + chain[static_cast<size_t>(it->second)];
    lastWithParentValue[items[static_cast<size_t>(a)]->ParentValue] = a;
  }
  const auto index = indexesOf(items);
  for (TTreeLine& line : lines) {
    const int a = index.at(line.Entry);
    const int d =
        items[static_cast<size_t>(a)]->ChildrenValue.IsClear() ? 0 : chain[static_cast<size_t>(a)];
    line.Depth = d;
  }
}

}  // namespace tav
