// Building a tag: emptying it and filling it anew from the table's records.
#include "index/index_file.h"
#include "index/index_layout.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "dbf/data_file.h"
#include "dbf/dbf_messages.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

namespace tav {

using namespace index_layout;

void TIndexFile::ResetTag() {
  TIndexTag& t = Tag();
  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  if (hints_) hints_->Forget();
  if (GetShared()) RefreshTag();
  const int32_t root = NewPageBlock();
  std::vector<uint8_t> empty(static_cast<size_t>(GetRecordSize()), 0);
  WriteRecord(root, empty.data());
  putLE32(tagHeaderBytes(t), static_cast<uint32_t>(root));
  writeTagHeader(t);
  t.Root = makePage(t);
  t.Leaf = t.Root.get();
  t.Root->LoadPage(root);
}

void TIndexFile::RebuildTag() {
  TIndexTag& t = Tag();
  if (t.KeyLen == 0) return;
  compileKey(t);
  // Keys of every record in physical order (deleted ones too, except for a
  // distinct tag, which holds live records only), sorted stably so that
  // equal keys keep the record order, then laid out bottom-up.
  const int32_t count = table_.PageCount();
  const int32_t kl = t.KeyLen;
  std::vector<uint8_t> keys(static_cast<size_t>(count) * static_cast<size_t>(kl));
  std::vector<int32_t> recs;
  recs.reserve(static_cast<size_t>(count));
  // Records arrive a batch at a time: one read per batch, not per record.
  const int32_t recordSize = table_.GetRecordSize();
  const int32_t batch = std::max(1, (1 << 18) / std::max(1, recordSize));
  std::vector<uint8_t> records(static_cast<size_t>(batch) * static_cast<size_t>(recordSize));
  for (int32_t first = 1; first <= count;) {
    const int32_t got =
        table_.ReadRecords(first, std::min(batch, count - first + 1), records.data());
    if (got <= 0) break;
    for (int32_t i = 0; i < got; ++i) {
      const int32_t r = first + i;
      const uint8_t* record = records.data() + static_cast<size_t>(i) * recordSize;
      if (!tagActsOn(r, record)) continue;
      KeyFromRecord(record, keys.data() + recs.size() * static_cast<size_t>(kl));
      recs.push_back(r);
    }
    first += got;
  }
  std::vector<int32_t> order(recs.size());
  std::iota(order.begin(), order.end(), 0);
  auto keyAt = [&](int32_t i) { return keys.data() + static_cast<size_t>(i) * kl; };
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return CompareKeyBytes(keyAt(a), keyAt(b)) < 0; });
  if (t.UniqueMode != 0) {
    std::vector<int32_t> kept;
    kept.reserve(order.size());
    for (int32_t i : order) {
      if (!kept.empty() && CompareKeyBytes(keyAt(kept.back()), keyAt(i)) == 0) {
        if (t.UniqueMode == 2)
          throw EDbfError(formatMessage(STRING_KEY_VIOLATION, IndexName().c_str(),
                                        static_cast<int>(recs[static_cast<size_t>(kept.back())]),
                                        KeyText(keyAt(i)).c_str()));
        continue;
      }
      kept.push_back(i);
    }
    order.swap(kept);
  }

  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  if (hints_) hints_->Forget();
  if (GetShared()) RefreshTag();
  // A tree that is one empty leaf (a new tag) keeps its root page.
  int32_t reuse = -1;
  if (t.Root && t.Root->IsLeaf() && t.Root->EntryCount() == 0) {
    if (order.empty()) return;
    reuse = t.Root->PageNo;
  }
  t.Root.reset();
  t.Leaf = nullptr;
  auto allocate = [&]() {
    if (reuse < 0) return NewPageBlock();
    const int32_t pg = reuse;
    reuse = -1;
    return pg;
  };
  const int32_t pageLen = GetRecordSize();
  const int32_t hl = PageHeaderLen();
  std::vector<uint8_t> page(static_cast<size_t>(pageLen) + kSlack, 0);
  auto entry = [&](int32_t i) { return page.data() + hl + i * t.EntryLen; };
  const int32_t ptr = mdx_ ? 4 : 8;
  struct Child {
    int32_t Page;
    const uint8_t* LastKey;
  };
  std::vector<Child> level;
  // Pages are laid out with room for an eighth more entries (at least one),
  // so that keys added later do not split a page each time.
  const int32_t fill = std::max(1, t.MaxKeys - std::max(1, t.MaxKeys / 8));
  // Leaves.
  size_t pos = 0;
  do {
    std::fill(page.begin(), page.end(), uint8_t{0});
    int32_t n = 0;
    while (n < fill && pos < order.size()) {
      const int32_t i = order[pos++];
      uint8_t* e = entry(n);
      if (mdx_) {
        putLE32(e, static_cast<uint32_t>(recs[static_cast<size_t>(i)]));
      } else {
        putLE32(e + 4, static_cast<uint32_t>(recs[static_cast<size_t>(i)]));
      }
      std::memcpy(e + ptr, keyAt(i), static_cast<size_t>(kl));
      ++n;
    }
    putLE32(page.data(), static_cast<uint32_t>(n));
    const int32_t pg = allocate();
    WriteRecord(pg, page.data());
    level.push_back({pg, n ? keyAt(order[pos - 1]) : nullptr});
  } while (pos < order.size());
  // Inner levels: up to `fill` children each (a key per child but the last,
  // which has the pointer-only entry).
  while (level.size() > 1) {
    std::vector<Child> upper;
    size_t at = 0;
    while (at < level.size()) {
      std::fill(page.begin(), page.end(), uint8_t{0});
      size_t take = std::min<size_t>(static_cast<size_t>(std::max(2, fill)), level.size() - at);
      // Never leave a single child for the last page of a level.
      if (level.size() - at - take == 1 && take > 2) --take;
      for (size_t j = 0; j < take; ++j) {
        uint8_t* e = entry(static_cast<int32_t>(j));
        putLE32(e, static_cast<uint32_t>(level[at + j].Page));
        if (level[at + j].LastKey)
          std::memcpy(e + ptr, level[at + j].LastKey, static_cast<size_t>(kl));
      }
      putLE32(page.data(), static_cast<uint32_t>(take - 1));
      const int32_t pg = NewPageBlock();
      WriteRecord(pg, page.data());
      upper.push_back({pg, level[at + take - 1].LastKey});
      at += take;
    }
    level.swap(upper);
  }
  putLE32(tagHeaderBytes(t), static_cast<uint32_t>(level[0].Page));
  writeTagHeader(t);
  t.Root = makePage(t);
  t.Leaf = t.Root.get();
  t.Root->LoadPage(level[0].Page);
}

}  // namespace tav
