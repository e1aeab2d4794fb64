// Checking a tag: the entry count against the table and the tree's order,
// pages and records.
#include "index/index_file.h"
#include "index/index_layout.h"

#include <unordered_set>

#include "dbf/data_file.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

namespace tav {

using namespace index_layout;

// ---------------------------------------------------------------- check

void TIndexFile::CheckEntryCount(int32_t entries, int32_t records, int32_t deleted) {
  // Returns at once when the index is not maintained or has no tag. Otherwise the count must lie
  // from low to high: with 10 records of which 3 are deleted, live is 7, so a plain tag accepts 7
  // to 10 entries, UniqueMode 1 accepts 1 to 10 and UniqueMode 2 exactly 7.
  if (!Maintained || tags_.empty()) return;
  const TIndexTag& t = Tag();
  const int32_t live = records - deleted;
  // Every record has an entry, deleted ones may have; a unique tag keeps one
  // record of each key; a distinct tag holds exactly the live records.
  int32_t low = live, high = records;
  // In a unique tag all live records may share one key, so one entry is the least it needs, and
  // none when no record lives.
  if (t.UniqueMode == 1) low = live > 0 ? 1 : 0;
  if (t.UniqueMode == 2) high = live;
  if (entries < low || entries > high)
    Damaged(formatMessage("tag %s holds %d entries for %d records", t.Name.c_str(),
                          static_cast<int>(entries), static_cast<int>(records)));
}

// Gathers problems as text instead of throwing: under the tag lock the tree is walked into a list
// of leaf entries. That list is then checked for order, read against the table's records for keys,
// and counted per record.
std::vector<std::string> TIndexFile::CheckTag() {
  std::vector<std::string> problems;
  size_t extra = 0;
  // Only the first 30 messages are kept; later ones are just counted in extra, which becomes the
  // closing summary line.
  auto report = [&](const std::string& s) {
    if (problems.size() < 30)
      problems.push_back(s);
    else
      ++extra;
  };
  FlushIndex();
  TIndexTag& t = Tag();
  // A shared file is checked as it now stands, with no change under way.
  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  if (GetShared()) RefreshTag();
  const int32_t kl = t.KeyLen;
  struct Entry {
    std::vector<uint8_t> Key;
    int32_t Rec;
  };
  std::vector<Entry> entries;
  std::unordered_set<int32_t> visited;
  // A scratch page that each visit reloads, so the walk never moves the tag's own Root and Leaf
  // path.
  auto probe = makePage(t);
  // Depth-first walk; returns the last key of the subtree (empty: none).
  std::function<std::vector<uint8_t>(int32_t, int)> visit = [&](int32_t page,
                                                                int depth) -> std::vector<uint8_t> {
    // Each early stop below returns an empty key, so a parent whose key names this subtree also
    // reports a differing key.
    if (depth > kMaxDepth) {
      report("the tree is deeper than any sound tree");
      return {};
    }
    try {
      CheckPageNumber(page);
    } catch (const EDbfError&) {
      report(formatMessage("page %d lies outside the file", static_cast<int>(page)));
      return {};
    }
    if (!visited.insert(page).second) {
      report(formatMessage("page %d is reachable more than once", static_cast<int>(page)));
      return {};
    }
    std::vector<uint8_t> buf(probe->Buffer.size(), 0);
    ReadRecord(page, buf.data());
    probe->Buffer = buf;
    const int32_t n = probe->EntryCount();
    const bool inner = probe->IsInnerPage();
    // An inner page holds its n keys plus one pointer-only entry, so n + 1 entries must fit after
    // the page header.
    if (n < 0 || n > t.MaxKeys ||
        (inner && PageHeaderLen() + (n + 1) * t.EntryLen > GetRecordSize())) {
      report(
          formatMessage("page %d holds %d entries", static_cast<int>(page), static_cast<int>(n)));
      return {};
    }
    if (!inner) {
      // Only the root may be an empty leaf, as in a new or emptied tag.
      if (n == 0 && depth > 0)
        report(formatMessage("leaf page %d is empty", static_cast<int>(page)));
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* k = probe->KeyBytesAt(i);
        entries.push_back({std::vector<uint8_t>(k, k + kl), probe->RecordNoAt(i)});
      }
      if (n == 0) return {};
      const uint8_t* k = probe->KeyBytesAt(n - 1);
      return std::vector<uint8_t>(k, k + kl);
    }
    // An inner page has n keys and n + 1 children; key i must equal the last key of child i, and
    // the last child, which has no key, gives the key this page returns to its parent.
    std::vector<int32_t> children(static_cast<size_t>(n + 1));
    std::vector<std::vector<uint8_t>> keys(static_cast<size_t>(n));
    for (int32_t i = 0; i <= n; ++i) {
      children[static_cast<size_t>(i)] = probe->LowerPageAt(i);
      if (i < n) {
        const uint8_t* k = probe->KeyBytesAt(i);
        keys[static_cast<size_t>(i)].assign(k, k + kl);
      }
    }
    std::vector<uint8_t> last;
    for (int32_t i = 0; i <= n; ++i) {
      last = visit(children[static_cast<size_t>(i)], depth + 1);
      if (i < n && last != keys[static_cast<size_t>(i)])
        report(formatMessage("inner page %d: key %d differs from the last key of its subtree",
                             static_cast<int>(page), static_cast<int>(i)));
    }
    return last;
  };
  try {
    // The root page number comes from the tag header. An error the walk does not catch itself
    // becomes one more problem, and the checks below still run on the entries gathered so far.
    visit(static_cast<int32_t>(getLE32(tagHeaderBytes(t) + kTagRoot)), 0);
  } catch (const Exception& e) {
    report(e.what());
  }
  // Entries arrive in leaf order, so comparing neighbours checks the whole order.
  for (size_t i = 1; i < entries.size(); ++i) {
    const int c = CompareKeyBytes(entries[i - 1].Key.data(), entries[i].Key.data());
    if (c > 0)
      report(formatMessage("keys out of order at entry %d (record %d)", static_cast<int>(i),
                           static_cast<int>(entries[i].Rec)));
    else if (c == 0 && t.UniqueMode != 0)
      report(formatMessage("key '%s' appears twice in a unique tag",
                           KeyText(entries[i].Key.data()).c_str()));
  }
  const int32_t count = table_.PageCount();
  // Indexed by record number from 1 to count; slot 0 stays unused.
  std::vector<int32_t> perRecord(static_cast<size_t>(count) + 1, 0);
  std::vector<uint8_t> record(static_cast<size_t>(table_.GetRecordSize()));
  std::vector<uint8_t> key(static_cast<size_t>(kl));
  std::vector<std::vector<uint8_t>> recordKeys(static_cast<size_t>(count) + 1);
  std::vector<bool> deleted(static_cast<size_t>(count) + 1, false);
  try {
    for (int32_t r = 1; r <= count; ++r) {
      // A short read ends the scan; later records keep an empty key, so any entry naming them is
      // reported as differing.
      if (table_.ReadRecord(r, record.data()) < table_.GetRecordSize()) break;
      // A '*' in the first byte marks a deleted record.
      deleted[static_cast<size_t>(r)] = record[0] == '*';
      KeyFromRecord(record.data(), key.data());
      recordKeys[static_cast<size_t>(r)] = key;
    }
  } catch (const Exception& e) {
    report(e.what());
    return problems;
  }
  for (const Entry& e : entries) {
    if (e.Rec < 1 || e.Rec > count) {
      report(formatMessage("an entry names record %d, outside the table", static_cast<int>(e.Rec)));
      continue;
    }
    ++perRecord[static_cast<size_t>(e.Rec)];
    if (e.Key != recordKeys[static_cast<size_t>(e.Rec)])
      report(formatMessage("the entry of record %d has key '%s', the record '%s'",
                           static_cast<int>(e.Rec), KeyText(e.Key.data()).c_str(),
                           KeyText(recordKeys[static_cast<size_t>(e.Rec)].data()).c_str()));
  }
  // A live record must have exactly one entry and a deleted one zero or one. UniqueMode 1 allows
  // zero or one for every record, and UniqueMode 2 allows none for a deleted record.
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t n = perRecord[static_cast<size_t>(r)];
    const bool del = deleted[static_cast<size_t>(r)];
    int32_t lo = 1, hi = 1;
    if (t.UniqueMode == 1)
      lo = 0;  // a record whose key an earlier record holds has no entry
    else if (del)
      lo = 0, hi = t.UniqueMode == 2 ? 0 : 1;
    if (n < lo || n > hi)
      report(formatMessage("record %d%s has %d entries", static_cast<int>(r),
                           del ? " (deleted)" : "", static_cast<int>(n)));
  }
  // The count of what did not fit goes after the first 30, never among them.
  if (extra) problems.push_back(formatMessage("... and %d more problems", static_cast<int>(extra)));
  return problems;
}

}  // namespace tav
