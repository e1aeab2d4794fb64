// Index pages: loading, searching and changing the entries of one MDX or NDX
// page.
#include "index/index_file.h"
#include "index/index_layout.h"

#include <algorithm>
#include <cstring>

namespace tav {

using namespace index_layout;

// ---------------------------------------------------------------- pages

TIndexPage::TIndexPage(TIndexFile& file, TIndexTag& tag)
    : Buffer(static_cast<size_t>(file.GetRecordSize()) + kSlack, 0), file_(file), tag_(tag) {}

TIndexPage::~TIndexPage() = default;

int32_t TIndexPage::Depth() const {
  int32_t d = 0;
  for (const TIndexPage* u = Upper; u; u = u->Upper) ++d;
  return d;
}

void TIndexPage::UpdateRange() {
  const int32_t n = EntryCount();
  LowIndex = 0;
  HighIndex = IsLeaf() ? n - 1 : n;
  if (LowBoundPage >= 0 && LowBoundPage == PageNo) LowIndex = LowBoundIndex;
  if (HighBoundPage >= 0 && HighBoundPage == PageNo)
    HighIndex = std::min(HighIndex, HighBoundIndex);
}

void TIndexPage::WritePage() {
  if (!Modified || PageNo < 0) return;
  if (Lower)
    file_.WriteInnerPage(PageNo, Buffer.data());
  else
    file_.WriteRecord(PageNo, Buffer.data());
  Modified = false;
}

void TIndexPage::WriteChain() {
  for (TIndexPage* p = this; p; p = p->Lower.get()) p->WritePage();
}

void TIndexPage::LoadPage(int32_t page) {
  const bool same = page == PageNo && !file_.GetShared();
  if (!same) {
    WritePage();
    file_.CheckPageNumber(page);
    for (TIndexPage* u = Upper; u; u = u->Upper)
      if (u->PageNo == page)
        file_.Damaged(formatMessage("page %d is reachable from itself", static_cast<int>(page)));
    if (Depth() >= kMaxDepth) file_.Damaged("the tree is too deep");
    std::fill(Buffer.begin(), Buffer.end(), uint8_t{0});
    // A page the tree points to lies inside the file: one beyond its end
    // (a file cut short) would read as an empty page and hide its keys.
    // Tree pages are never locked (a change takes the file's change lock
    // and writes every changed page before it lets go), so there is no lock
    // to wait for.
    // An inner level (this object had a level below it) has inner pages
    // only, which an exclusive opening keeps in memory.
    FromHint = false;
    const int32_t got = file_.GetShared() ? file_.readTreePage(page, Buffer.data(), FromHint)
                        : Lower           ? file_.ReadInnerPage(page, Buffer.data())
                                          : file_.ReadRecord(page, Buffer.data());
    if (got < file_.GetRecordSize())
      file_.Damaged(
          formatMessage("page %d lies beyond the end of the file", static_cast<int>(page)));
    ++file_.PageReads;
    PageNo = page;
    Modified = false;
    const int32_t n = EntryCount();
    if (n < 0 || n > tag_.MaxKeys)
      file_.Damaged(
          formatMessage("page %d holds %d entries", static_cast<int>(page), static_cast<int>(n)));
    const bool inner = IsInnerPage();
    if (inner && file_.PageHeaderLen() + (n + 1) * tag_.EntryLen > file_.GetRecordSize())
      file_.Damaged(formatMessage("inner page %d holds %d entries", static_cast<int>(page),
                                  static_cast<int>(n)));
    if (file_.GetShared() && !FromHint) file_.seenTreePage(page, Buffer.data(), inner);
    if (inner && !Lower) {
      Lower = file_.makePage(tag_);
      Lower->Upper = this;
    } else if (!inner && Lower) {
      Lower->WriteChain();
      Lower.reset();
    }
    // Weights from the leaf up, and the tag's leaf object.
    TIndexPage* leaf = this;
    while (leaf->Lower) leaf = leaf->Lower.get();
    tag_.Leaf = leaf;
    int64_t w = 1;
    for (TIndexPage* p = leaf; p; p = p->Upper) {
      p->Weight = w;
      w = std::min<int64_t>(w * tag_.MaxKeys, int64_t(1) << 40);
    }
  }
  UpdateRange();
  if (IsLeaf()) EntryNo = LowIndex;
}

void TIndexPage::SetEntry(int32_t i) {
  if (i < LowIndex) {
    if (IsLeaf()) EntryNo = LowIndex - 1;
    return;
  }
  if (IsLeaf()) {
    EntryNo = i > HighIndex + 1 ? HighIndex + 2 : i;
    return;
  }
  if (i > HighIndex) {
    EntryNo = HighIndex + 1;
    return;
  }
  EntryNo = i;
  Lower->LoadPage(LowerPageAt(i));
}

int TIndexPage::SearchInPage(const uint8_t* key, int32_t mode, bool& ranOffEnd) {
  ranOffEnd = false;
  // The comparison with entry hi, kept from the search (comparisons of
  // collated keys are what a descent spends its time on).
  int atHi = -1;
  if (IsLeaf()) {
    if (HighIndex < LowIndex) {
      EntryNo = LowIndex;
      ranOffEnd = true;
      return 1;
    }
    atHi = file_.CompareKeyBytes(key, KeyBytesAt(HighIndex));
    if (atHi > 0 || (atHi == 0 && mode == -3)) {
      EntryNo = HighIndex + 1;
      ranOffEnd = true;
      return 1;
    }
  }
  int32_t lo = LowIndex - 1, hi = HighIndex;
  while (hi != lo + 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = file_.CompareKeyBytes(key, KeyBytesAt(mid));
    if (c < 0 || (c == 0 && mode != -3)) {
      hi = mid;
      atHi = c;
    } else {
      lo = mid;
    }
  }
  EntryNo = hi;
  // An inner page's last entry (hi = HighIndex, never compared) has no key.
  if (!IsLeaf()) return atHi;
  const int c = atHi;
  if (c > 0 || (c == 0 && mode == -3))
    file_.Damaged(formatMessage("keys out of order in page %d", static_cast<int>(PageNo)));
  if (c != 0 || mode <= 0) return c;
  // The entry of record `mode` among the equal keys.
  while (EntryNo <= HighIndex) {
    if (file_.CompareKeyBytes(key, KeyBytesAt(EntryNo)) != 0) return 1;
    if (RecordNoAt(EntryNo) == mode) return 0;
    ++EntryNo;
  }
  ranOffEnd = true;
  return 1;
}

void TIndexPage::InsertAtCurrent(int32_t recNo, const uint8_t* key, int32_t child) {
  const int32_t n = EntryCount();
  const bool leaf = IsLeaf();
  if (leaf ? n >= tag_.MaxKeys : n + 1 >= tag_.MaxKeys)
    throw EDbfError("Internal error: no room for an index entry.");
  const int32_t i = EntryNo;
  const int32_t last = leaf ? n - 1 : n;
  if (i < 0 || i > last + 1) throw EDbfError("Internal error: index entry out of range.");
  const int32_t el = tag_.EntryLen;
  if (last >= i)
    std::memmove(EntryAddress(i + 1), EntryAddress(i), static_cast<size_t>((last - i + 1) * el));
  BumpEntryCount(1);
  if (leaf && file_.IsMdx() && n + 1 < tag_.MaxKeys) StorePointersAt(n + 1, 0, 0);
  UpdateRange();
  Modified = true;
  WriteEntryAt(recNo, key, child);
}

void TIndexPage::WriteEntryAt(int32_t recNo, const uint8_t* key, int32_t child) {
  if (EntryNo < 0 || EntryNo > HighIndex)
    throw EDbfError("Internal error: index entry out of range.");
  // The last key of this page is the key of the upper entry: keep it so.
  if (EntryNo == HighIndex && key) PassLastKeyUp(key);
  uint8_t* k = KeyBytesAt(EntryNo);
  if (key)
    std::memcpy(k, key, static_cast<size_t>(tag_.KeyLen));
  else if (tag_.Numeric)
    std::memset(k, 0, static_cast<size_t>(tag_.KeyLen));
  else
    k[0] = 0;
  StorePointers(recNo, child);
  Modified = true;
}

void TIndexPage::RemoveAtCurrent() {
  const int32_t n = EntryCount();
  const bool leaf = IsLeaf();
  const int32_t i = EntryNo;
  const int32_t last = leaf ? n - 1 : n;
  if (i < 0 || i > last) throw EDbfError("Internal error: index entry out of range.");
  const int32_t el = tag_.EntryLen;
  if (last > i)
    std::memmove(EntryAddress(i), EntryAddress(i + 1), static_cast<size_t>((last - i) * el));
  std::memset(EntryAddress(last), 0, static_cast<size_t>(el));
  Modified = true;
  const bool empty = leaf ? n == 1 : n == 0;
  if (empty) {
    SetEntryCount(0);
    if (Upper) {
      UpdateRange();
      Upper->RemoveAtCurrent();
    } else {
      // The root emptied: the tree is one empty leaf again.
      if (Lower) Lower.reset();
      tag_.Leaf = this;
      Weight = 1;
      UpdateRange();
      EntryNo = LowIndex;
    }
    return;
  }
  BumpEntryCount(-1);
  UpdateRange();
  if (i == last) {
    EntryNo = HighIndex;
    PassLastKeyUp(KeyBytesAt(HighIndex));
  }
}

void TIndexPage::PassLastKeyUp(const uint8_t* key) {
  for (TIndexPage* u = Upper; u; u = u->Upper) {
    // An inner page's pointer-only last entry carries no key: its page's
    // greatest key is the one of the entry above it. Leaving its bytes alone
    // spares the write of every page on the right edge when keys grow.
    if (u->EntryNo != u->EntryCount()) {
      std::memcpy(u->KeyBytesAt(u->EntryNo), key, static_cast<size_t>(tag_.KeyLen));
      u->Modified = true;
    }
    if (u->EntryNo != u->HighIndex) break;
  }
}

void TIndexPage::SetEntryCount(int32_t n) {
  putLE32(Buffer.data(), static_cast<uint32_t>(n));
  Modified = true;
}

uint8_t* TIndexPage::EntryKeyBytes() {
  if (EntryNo < LowIndex || EntryNo > HighIndex) return const_cast<uint8_t*>(kMarkerKey);
  return KeyBytesAt(EntryNo);
}

// MDX layout: count, 4 zero bytes, entries of pointer then key.
uint8_t* TMdxPage::EntryAddress(int32_t i) {
  if (i < 0 || i > tag_.MaxKeys) return const_cast<uint8_t*>(kMarkerKey);
  return Buffer.data() + 8 + i * tag_.EntryLen;
}
uint8_t* TMdxPage::KeyBytesAt(int32_t i) { return EntryAddress(i) + 4; }
bool TMdxPage::IsInnerPage() {
  const int32_t n = EntryCount();
  return n >= 0 && n < tag_.MaxKeys && getLE32(EntryAddress(n)) != 0;
}
void TMdxPage::StorePointersAt(int32_t i, int32_t recNo, int32_t child) {
  if (i < 0 || i > tag_.MaxKeys) return;
  putLE32(EntryAddress(i), static_cast<uint32_t>(IsLeaf() ? recNo : child));
  Modified = true;
}
int32_t TMdxPage::LowerPageAt(int32_t i) { return static_cast<int32_t>(getLE32(EntryAddress(i))); }
int32_t TMdxPage::RecordNoAt(int32_t i) { return static_cast<int32_t>(getLE32(EntryAddress(i))); }

// NDX layout: count, then entries of child page, record number and key.
uint8_t* TNdxPage::EntryAddress(int32_t i) {
  if (i < 0 || i > tag_.MaxKeys) return const_cast<uint8_t*>(kMarkerKey);
  return Buffer.data() + 4 + i * tag_.EntryLen;
}
uint8_t* TNdxPage::KeyBytesAt(int32_t i) { return EntryAddress(i) + 8; }
bool TNdxPage::IsInnerPage() { return getLE32(Buffer.data() + 4) != 0; }
void TNdxPage::StorePointersAt(int32_t i, int32_t recNo, int32_t child) {
  if (i < 0 || i > tag_.MaxKeys) return;
  putLE32(EntryAddress(i), static_cast<uint32_t>(child));
  putLE32(EntryAddress(i) + 4, static_cast<uint32_t>(recNo));
  Modified = true;
}
int32_t TNdxPage::LowerPageAt(int32_t i) { return static_cast<int32_t>(getLE32(EntryAddress(i))); }
int32_t TNdxPage::RecordNoAt(int32_t i) {
  return static_cast<int32_t>(getLE32(EntryAddress(i) + 4));
}

}  // namespace tav
