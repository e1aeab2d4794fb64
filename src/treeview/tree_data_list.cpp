#include "treeview/tree_data_list.h"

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
  auto it = index_.find(entry);
  return it == index_.end() ? -1 : it->second;
}

PTreeDataEntry TTreeDataList::Add(const TTreeDataEntry& entry, std::string text) {
  owned_.push_back(std::make_unique<TTreeDataEntry>(entry));
  PTreeDataEntry e = owned_.back().get();
  items_.push_back(e);
  index_.emplace(e, Count() - 1);
  lines_.push_back(TTreeLine{std::move(text), 0, e});
  return e;
}

void TTreeDataList::Clear() {
  lines_.clear();
  index_.clear();
  items_.clear();
  owned_.clear();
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
  if (BuildMode == trbmAsIs) {
    orderLinesAsIs(items_, lines_);
  } else {
    orderLinesDefault(items_, lines_);
  }
}

// --- orderings ---

namespace {

using Groups = std::unordered_map<TVariant, std::vector<int>, TValueHash, TValueEqual>;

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
void orderLinesDefault(const std::vector<PTreeDataEntry>& items, std::vector<TTreeLine>& lines) {
  const int count = static_cast<int>(items.size());
  assert(static_cast<int>(lines.size()) == count);
  if (count == 0) return;
  const auto index = indexesOf(items);

  Groups byChildren;
  for (int i = 0; i < count; ++i)
    byChildren[items[static_cast<size_t>(i)]->ChildrenValue].push_back(i);
  static const std::vector<int> none;
  auto childrenOf = [&](const TVariant& parentValue) -> const std::vector<int>* {
    auto it = byChildren.find(parentValue);
    return it == byChildren.end() ? &none : &it->second;
  };

  // Line position of each entry in the old order, and the entries by old position.
  std::vector<int> lineOfEntry(static_cast<size_t>(count));
  std::vector<int> entryAtLine(static_cast<size_t>(count));
  for (int pos = 0; pos < count; ++pos) {
    const int e = index.at(lines[static_cast<size_t>(pos)].Entry);
    lineOfEntry[static_cast<size_t>(e)] = pos;
    entryAtLine[static_cast<size_t>(pos)] = e;
  }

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
    const std::vector<int>* children;
    size_t next;
    int depth;
    int p;      // next free position
    int entry;  // the row whose children these are (-1 for the top level)
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{childrenOf(TVariant::Null()), 0, 0, 0, -1});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children->size()) {
      const int p = top.p;
      if (top.entry >= 0) onPath[static_cast<size_t>(top.entry)] = 0;
      stack.pop_back();
      if (!stack.empty()) stack.back().p = p;
      continue;
    }
    const int e = (*top.children)[top.next++];
    if (onPath[static_cast<size_t>(e)]) continue;  // a cycle closes here
    place(e, top.depth);
    const int p = top.p + 1;
    if (p >= count) continue;  // no room below: the call returns p - 1 at once
    onPath[static_cast<size_t>(e)] = 1;
    stack.push_back(
        Frame{childrenOf(items[static_cast<size_t>(e)]->ParentValue), 0, top.depth + 1, p, e});
  }

  std::vector<TTreeLine> ordered;
  ordered.reserve(lines.size());
  auto take = [&](int e) {
    TTreeLine& line = lines[static_cast<size_t>(lineOfEntry[static_cast<size_t>(e)])];
    if (depth[static_cast<size_t>(e)] >= 0) line.Depth = depth[static_cast<size_t>(e)];
    ordered.push_back(std::move(line));
  };
  for (int e = head; e >= 0; e = next[static_cast<size_t>(e)]) take(e);
  for (int pos = restHead; pos < count; ++pos) {
    const int e = entryAtLine[static_cast<size_t>(pos)];
    if (!inPrefix[static_cast<size_t>(e)]) take(e);
  }
  lines = std::move(ordered);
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
