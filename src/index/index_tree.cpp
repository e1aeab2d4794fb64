// Tree changes: descending to a key, splitting full pages, growing the root,
// and the key upkeep a record change makes in every tag.
#include "index/index_file.h"
#include "index/index_layout.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>

#include "dbf/data_file.h"
#include "dbf/dbf_messages.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

namespace tav {

using namespace index_layout;

// ---------------------------------------------------------------- search

void TIndexFile::RefreshTag() {
  TIndexTag& t = Tag();
  if (mdx_) {
    CheckPageNumber(t.HeaderBlock);
    // Under this opening's change lock no other opening is changing it.
    if (tagLockDepth_ > 0) {
      PeekRecord(t.HeaderBlock, t.TagHeader.data());
      if (!changeTag_) beginChange(t);
    } else {
      // A change under way in another opening holds the change lock: the
      // tag is read once it is done.
      uint8_t first = 0;
      ReadBlock(&first, 1, 0);
      PeekRecord(t.HeaderBlock, t.TagHeader.data());
    }
  } else {
    ReadHeader();
  }
  loadRoot(t);
}

void TIndexFile::loadRoot(TIndexTag& t) {
  t.Root->LoadPage(static_cast<int32_t>(getLE32(tagHeaderBytes(t) + kTagRoot)));
}

TTreeHints* TIndexFile::hints() {
  if (!hints_)
    hints_ = std::make_unique<TTreeHints>(static_cast<size_t>(GetRecordSize()), kHintBytes);
  return hints_.get();
}

bool TIndexFile::beginChange(TIndexTag& t) {
  assert(mdx_ && GetShared() && tagLockDepth_ > 0);
  changeTag_ = &t;
  grewFile_ = false;
  // Under the change lock only this opening changes the file's length: it
  // is asked once per hold of the lock.
  if (lengthUnderLock_ < 0) lengthUnderLock_ = FileLength();
  return hints()->Begin(t.HeaderBlock, t.TagHeader, lengthUnderLock_);
}

void TIndexFile::endChange() {
  TIndexTag* t = changeTag_;
  changeTag_ = nullptr;
  if (!hints_) return;
  // A change that failed part-way may have left pages other than we hold.
  if (!t || std::uncaught_exceptions() > 0) {
    hints_->Forget();
    lengthUnderLock_ = -1;
    return;
  }
  if (grewFile_) lengthUnderLock_ = FileLength();
  hints_->End(t->HeaderBlock, t->TagHeader, grewFile_ ? lengthUnderLock_ : -1);
}

int32_t TIndexFile::readTreePage(int32_t page, uint8_t* buffer, bool& hinted) {
  hinted = hinting_ && hints_ && hints_->Get(page, buffer);
  return hinted ? GetRecordSize() : PeekRecord(page, buffer);
}

void TIndexFile::seenTreePage(int32_t page, const uint8_t* bytes, bool inner) {
  if (changeTag_ && hints_) hints_->Seen(page, bytes, inner);
}

bool TIndexFile::descendByHints(int32_t mode, int& c) {
  TIndexTag& t = Tag();
  CheckPageNumber(t.HeaderBlock);
  PeekRecord(t.HeaderBlock, t.TagHeader.data());
  if (!beginChange(t)) return false;
  // No page has been split since this opening's last change of the tag, so
  // the held inner pages lead to a leaf of the tree as it stood then; their
  // keys may be stale. The leaf, read afresh, is the place of the key when
  // the key lies strictly between its first and last keys, or beyond them
  // at the edge of the tree (no later or earlier leaf exists: only a split
  // makes one). A leaf that left the tree was emptied and never reused.
  // Anything else, or a page that would have to be split, goes the long way.
  hinting_ = true;
  os::ScopeExit stop([&] { hinting_ = false; });
  const uint8_t* key = CurrentKey.data();
  try {
    loadRoot(t);
    TIndexPage* p = t.Root.get();
    bool first = true, last = true;
    while (!p->IsLeaf()) {
      const int32_t n = p->EntryCount();
      if (n + 1 >= t.MaxKeys || p->LowIndex != 0 || p->HighIndex != n) return false;
      bool off = false;
      p->SearchInPage(key, mode, off);
      first = first && p->EntryNo == 0;
      last = last && p->EntryNo == n;
      p->SetEntry(p->EntryNo);
      p = p->Lower.get();
    }
    const int32_t n = p->EntryCount();
    if (p->FromHint || n < 1 || n >= t.MaxKeys || p->LowIndex != 0 || p->HighIndex != n - 1)
      return false;
    const int low = CompareKeyBytes(key, p->KeyBytesAt(0));
    const int high = CompareKeyBytes(key, p->KeyBytesAt(n - 1));
    if (!((low > 0 && high < 0) || (last && high > 0) || (first && low < 0))) return false;
    bool off = false;
    c = p->SearchInPage(key, mode, off);
    ++HintedAdds;
    return true;
  } catch (const EDbfError&) {
    return false;  // the long way reads everything afresh and reports it
  }
}

bool TIndexFile::PageUnchanged(const TIndexPage& p) {
  if (p.Modified || p.PageNo < 0) return false;
  pageCheck_.resize(p.Buffer.size());
  return PeekRecord(p.PageNo, pageCheck_.data()) == GetRecordSize() && pageCheck_ == p.Buffer;
}

void TIndexFile::lockChanges() {
  if (GetShared() && changeLockDepth_++ == 0) LockSlot(0, true);
}

void TIndexFile::unlockChanges() {
  if (!GetShared() || changeLockDepth_ == 0 || --changeLockDepth_ > 0) return;
  lengthUnderLock_ = -1;
  UnlockSlot(0);
}

void TIndexFile::LockTag() {
  if (!GetShared()) return;
  lockChanges();
  ++tagLockDepth_;
}

void TIndexFile::UnlockTag() {
  if (!GetShared() || tagLockDepth_ == 0) return;
  os::ScopeExit unlock([&] { unlockChanges(); });
  if (--tagLockDepth_ > 0) return;
  os::ScopeExit end([&] { endChange(); });
  TIndexTag& t = Tag();
  if (t.Root) t.Root->WriteChain();
  if (t.HeaderModified) writeTagHeader(t);
  FlushHeader();
}

int TIndexFile::DescendToKey(bool adding, int32_t mode, bool headerIsFresh) {
  TIndexTag& t = Tag();
  if (GetShared()) {
    if (headerIsFresh)
      loadRoot(t);
    else
      RefreshTag();
  }
  const uint8_t* key = CurrentKey.data();
  TIndexPage* p = t.Root.get();
  int32_t hops = 0;
  for (;;) {
    bool off = false;
    const int c = p->SearchInPage(key, mode, off);
    if (adding) {
      const int32_t n = p->EntryCount();
      if (p->IsLeaf() ? n >= t.MaxKeys : n + 1 >= t.MaxKeys) splitFullPage(*p);
    }
    if (!p->IsLeaf()) {
      p->SetEntry(p->EntryNo);
      p = p->Lower.get();
      continue;
    }
    if (adding || !off) return c;
    // The key lies beyond this page: continue in the next one. A sound tree
    // has fewer leaves than the file has pages.
    if (++hops > PageCount() + 1) Damaged("a page is reachable more than once");
    TIndexPage* q = p->Upper;
    while (q && q->EntryNo >= q->HighIndex) q = q->Upper;
    if (!q) return c;
    q->SetEntry(q->EntryNo + 1);
    p = q->Lower.get();
  }
}

void TIndexFile::growRootLevel(TIndexTag& t) {
  auto root = makePage(t);
  const int32_t oldRoot = t.Root->PageNo;
  const int32_t page = NewPageBlock();
  root->PageNo = page;
  std::fill(root->Buffer.begin(), root->Buffer.end(), uint8_t{0});
  root->Lower = std::move(t.Root);
  root->Lower->Upper = root.get();
  root->SetEntryCount(0);
  root->StorePointersAt(0, 0, oldRoot);
  root->Modified = true;
  root->UpdateRange();
  root->EntryNo = 0;
  root->Weight = root->Lower->Weight * t.MaxKeys;
  t.Root = std::move(root);
  putLE32(tagHeaderBytes(t), static_cast<uint32_t>(page));
  writeTagHeader(t);
}

void TIndexFile::splitFullPage(TIndexPage& p) {
  TIndexTag& t = Tag();
  if (!p.Upper) growRootLevel(t);
  TIndexPage& u = *p.Upper;
  const bool inner = !p.IsLeaf();
  const int32_t n = p.EntryCount();
  int32_t b = n / 2 + ((inner && n % 2) ? 1 : 0);
  int32_t c = n - b;
  const int32_t d = p.EntryNo;
  if (c > b && d > b) {
    ++b;
    --c;
  } else if (c < b && d < b) {
    --b;
    ++c;
  }
  if (b < 1) {
    b = 1;
    c = n - 1;
  }
  const int32_t el = t.EntryLen;
  const int32_t q = NewPageBlock();
  std::vector<uint8_t> qbuf(p.Buffer.size(), 0);
  const int32_t moved = c + (inner ? 1 : 0);
  std::memcpy(qbuf.data() + PageHeaderLen(), p.EntryAddress(b), static_cast<size_t>(moved * el));
  putLE32(qbuf.data(), static_cast<uint32_t>(c));
  // Q goes to the file now unless this object takes it over below (then it
  // is written with the change that follows).
  if (d < b) WriteRecord(q, qbuf.data());
  // P keeps entries 0 .. b-1 whole: on an inner page entry b-1 becomes the
  // pointer-only last entry, whose pointer must stay and whose key is the one
  // the upper page takes below. Entries b .. n go.
  std::memset(p.EntryAddress(b), 0, static_cast<size_t>((n + 1 - b) * el));
  if (b < t.MaxKeys) p.StorePointersAt(b, 0, 0);
  p.SetEntryCount(inner ? b - 1 : b);
  p.Modified = true;
  std::vector<uint8_t> lastKey(p.KeyBytesAt(b - 1), p.KeyBytesAt(b - 1) + t.KeyLen);
  // The upper page: a new entry for P before the old one, which now points to Q.
  const int32_t at = u.EntryNo;
  u.InsertAtCurrent(0, lastKey.data(), p.PageNo);
  u.StorePointersAt(at + 1, 0, q);
  u.Modified = true;
  if (d >= b) {
    u.EntryNo = at + 1;
    p.WritePage();
    p.PageNo = q;
    std::copy(qbuf.begin(), qbuf.end(), p.Buffer.begin());
    p.Modified = true;
    p.UpdateRange();
    p.EntryNo = d - b;
  } else {
    u.EntryNo = at;
    p.UpdateRange();
    p.EntryNo = d;
  }
}

// ---------------------------------------------------------------- maintenance

bool TIndexFile::tagActsOn(int32_t recNo, const uint8_t* record) const {
  (void)recNo;
  const TIndexTag& t = *tags_[static_cast<size_t>(selected_)];
  // A distinct tag holds live records only.
  return !(t.UniqueMode == 2 && record[0] == '*');
}

bool TIndexFile::addKey(int32_t recNo, const uint8_t* record) {
  TIndexTag& t = Tag();
  if (t.KeyLen == 0 || !tagActsOn(recNo, record)) return false;
  CurrentKey.assign(static_cast<size_t>(t.KeyLen), 0);
  KeyFromRecord(record, CurrentKey.data());
  CurrentRecNo = recNo;
  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  const int32_t mode = t.UniqueMode ? -2 : -3;
  // A change of its own (not an edit's second half) may go by the pages
  // this opening saw last.
  const bool hinted = GetShared() && mdx_ && tagLockDepth_ == 1;
  int c = 0;
  if (!hinted || !descendByHints(mode, c)) c = DescendToKey(true, mode, hinted);
  TIndexPage* leaf = t.Leaf;
  if (c == 0 && t.UniqueMode != 0) {
    if (t.UniqueMode == 1) return false;
    throw EDbfError(formatMessage(STRING_KEY_VIOLATION, IndexName().c_str(),
                                  static_cast<int>(leaf->RecordNoAt(leaf->EntryNo)),
                                  KeyText(CurrentKey.data()).c_str()));
  }
  leaf->InsertAtCurrent(recNo, CurrentKey.data(), 0);
  return true;
}

bool TIndexFile::removeKey(int32_t recNo, const uint8_t* record, bool raiseWhenMissing) {
  TIndexTag& t = Tag();
  if (t.KeyLen == 0 || !tagActsOn(recNo, record)) return false;
  CurrentKey.assign(static_cast<size_t>(t.KeyLen), 0);
  KeyFromRecord(record, CurrentKey.data());
  CurrentRecNo = recNo;
  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  int c = DescendToKey(false, t.UniqueMode ? -2 : recNo);
  TIndexPage* leaf = t.Leaf;
  const bool onEntry = leaf->EntryNo >= leaf->LowIndex && leaf->EntryNo <= leaf->HighIndex;
  if (c == 0 && onEntry && leaf->RecordNoAt(leaf->EntryNo) == recNo) {
    leaf->RemoveAtCurrent();
    return true;
  }
  // No entry of this record. A unique tag skips the records whose key an
  // earlier record holds; any other tag is out of step with the table.
  if (raiseWhenMissing && t.UniqueMode != 1)
    throw EDbfError(
        formatMessage(STRING_INDEX_OUT_OF_STEP, IndexName().c_str(), static_cast<int>(recNo)));
  return false;
}

template <typename Op, typename Undo>
void TIndexFile::forEachTag(Op op, Undo undo) {
  if (tags_.empty()) return;
  if (selected_ < 0) selected_ = 0;
  if (SingleTag || !mdx_ || TagCount() < 2) {
    op();
    return;
  }
  // One change lock for the change of every tag.
  lockChanges();
  os::ScopeExit unlock([&] { unlockChanges(); });
  const int previous = selected_;
  os::ScopeExit restore([&] { selected_ = previous; });
  os::applyAllOrUndo(
      static_cast<size_t>(TagCount()),
      [&](size_t i) {
        selected_ = static_cast<int>(i);
        op();
      },
      [&](size_t i) {
        selected_ = static_cast<int>(i);
        undo();
      });
}

void TIndexFile::AddKeys(int32_t recNo, const uint8_t* record) {
  if (!Maintained) return;
  std::vector<int> added;
  forEachTag([&] { addKey(recNo, record); }, [&] { removeKey(recNo, record, false); });
}

void TIndexFile::RemoveKeys(int32_t recNo, const uint8_t* record) {
  if (!Maintained) return;
  forEachTag([&] { removeKey(recNo, record, true); }, [&] { addKey(recNo, record); });
}

void TIndexFile::UndoAddKeys(int32_t recNo, const uint8_t* record) {
  if (!Maintained) return;
  forEachTag([&] { removeKey(recNo, record, false); }, [] {});
}

void TIndexFile::UndoReplaceKeys(int32_t recNo, const uint8_t* newRecord,
                                 const uint8_t* oldRecord) {
  if (!Maintained) return;
  forEachTag(
      [&] {
        try {
          removeKey(recNo, newRecord, false);
          removeKey(recNo, oldRecord, false);
          addKey(recNo, oldRecord);
        } catch (...) {
          // One tag that cannot be mended must not keep the others from it.
        }
      },
      [] {});
}

void TIndexFile::ReplaceKeys(int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) {
  if (!Maintained) return;
  auto replace = [&](const uint8_t* from, const uint8_t* to) {
    TIndexTag& t = Tag();
    if (t.KeyLen == 0) return;
    std::vector<uint8_t> a(static_cast<size_t>(t.KeyLen)), b(a.size());
    KeyFromRecord(from, a.data());
    KeyFromRecord(to, b.data());
    const bool fromActive = tagActsOn(recNo, from), toActive = tagActsOn(recNo, to);
    if (a == b && fromActive == toActive) return;
    LockTag();
    os::ScopeExit unlock([&] { UnlockTag(); });
    // Only a changed key must find the old entry; a record leaving or
    // entering a distinct tag through its deletion flag may have none.
    const bool removed = removeKey(recNo, from, a != b);
    try {
      addKey(recNo, to);
    } catch (...) {
      // Put the old key back so the tag still describes the record on disk.
      if (removed) {
        try {
          addKey(recNo, from);
        } catch (...) {
        }
      }
      throw;
    }
  };
  forEachTag([&] { replace(oldRecord, newRecord); }, [&] { replace(newRecord, oldRecord); });
}

void TIndexFile::RemoveDeletedKeys(int32_t recNo, const uint8_t* record) {
  if (!Maintained) return;
  // The record image already carries the deletion flag; the key is the one
  // of the live record.
  std::vector<uint8_t> live(record, record + table_.GetRecordSize());
  live[0] = ' ';
  forEachTag(
      [&] {
        if (Tag().UniqueMode == 2) removeKey(recNo, live.data(), false);
      },
      [&] {
        if (Tag().UniqueMode == 2) addKey(recNo, live.data());
      });
}

}  // namespace tav
