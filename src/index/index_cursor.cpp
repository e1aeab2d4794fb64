/*
 * Walks one tag's tree as a chain of pages from Root down to Leaf, each holding the entry its path
 * passes through. The leaf's EntryNo is the position: below LowIndex means before the first entry,
 * above HighIndex after the last. Every public call first makes this cursor's tag the selected
 * one, since Tag() means whichever tag is selected. Steps move within the leaf and, at its edge,
 * climb through Upper and descend along Lower. Searches put a key into CurrentKey and call
 * DescendToKey.
 */
#include "index/index_cursor.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dbf/data_file.h"
#include "platform/db/db_datetime.h"

namespace tav {

TIndexCursor::TIndexCursor(TIndexFile& file)
    : TVirtualCursor(file), file_(file), tag_(file.SelectedTag()) {
  // A cursor needs a selected tag; with none, SelectedTag is negative and construction fails.
  if (tag_ < 0) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, file.GetFileName().c_str()));
}

void TIndexCursor::select() {
  if (file_.SelectedTag() != tag_) file_.SelectTag(tag_);
}

bool TIndexCursor::onEntry() {
  TIndexPage* leaf = file_.Tag().Leaf;
  return leaf->EntryNo >= leaf->LowIndex && leaf->EntryNo <= leaf->HighIndex;
}

int32_t TIndexCursor::RecordNumber() {
  select();
  if (!onEntry()) return -1;
  TIndexPage* leaf = file_.Tag().Leaf;
  return leaf->RecordNoAt(leaf->EntryNo);
}

int32_t TIndexCursor::Bookmark() {
  select();
  TIndexPage* leaf = file_.Tag().Leaf;
  return leaf->RecordNoAt(leaf->EntryNo);
}

const uint8_t* TIndexCursor::CurrentKeyBytes() {
  select();
  return file_.Tag().Leaf->EntryKeyBytes();
}

void TIndexCursor::enterLeaf() {
  // The count starts again only in MoveBeforeFirst and MoveAfterLast, so it measures one walk from
  // an end.
  if (++leavesEntered_ > file_.PageCount()) file_.Damaged("a walk of the tree goes round a cycle");
}

void TIndexCursor::MoveBeforeFirst() {
  select();
  leavesEntered_ = 0;
  if (file_.GetShared()) file_.RefreshTag();
  TIndexPage* p = file_.Tag().Root.get();
  while (!p->IsLeaf()) {
    p->SetEntry(p->LowIndex);
    p = p->Lower.get();
  }
  // One below LowIndex: off the entries, and stepNext's max with LowIndex makes the next step land
  // on the first entry.
  p->EntryNo = p->LowIndex - 1;
}

void TIndexCursor::MoveAfterLast() {
  select();
  leavesEntered_ = 0;
  if (file_.GetShared()) file_.RefreshTag();
  TIndexPage* p = file_.Tag().Root.get();
  while (!p->IsLeaf()) {
    p->SetEntry(p->HighIndex);
    p = p->Lower.get();
  }
  // Beyond HighIndex: off the entries, and stepPrior's min with HighIndex makes the next step land
  // on the last entry.
  p->EntryNo = p->HighIndex + 2;
}

bool TIndexCursor::stepNext() {
  TIndexTag& t = file_.Tag();
  for (int32_t hops = 0;; ++hops) {
    // Each pass after the first has crossed into another leaf; more passes than the file has
    // pages, plus one, can only come from a cycle.
    if (hops > 0 && hops > file_.PageCount() + 1)
      file_.Damaged("a page is reachable more than once");
    TIndexPage* leaf = t.Leaf;
    if (leaf->EntryNo < leaf->HighIndex) {
      leaf->EntryNo = std::max(leaf->EntryNo + 1, leaf->LowIndex);
      return true;
    }
    TIndexPage* q = leaf->Upper;
    while (q && q->EntryNo >= q->HighIndex) q = q->Upper;
    if (!q) return false;
    q->SetEntry(q->EntryNo + 1);
    for (TIndexPage* r = q->Lower.get(); r && !r->IsLeaf(); r = r->Lower.get())
      r->SetEntry(r->LowIndex);
    enterLeaf();
    if (t.Leaf->HighIndex >= t.Leaf->LowIndex) {
      t.Leaf->EntryNo = t.Leaf->LowIndex;
      return true;
    }
    // An empty page inside the tree (only in a damaged file): go on.
  }
}

bool TIndexCursor::stepPrior() {
  TIndexTag& t = file_.Tag();
  for (int32_t hops = 0;; ++hops) {
    if (hops > 0 && hops > file_.PageCount() + 1)
      file_.Damaged("a page is reachable more than once");
    TIndexPage* leaf = t.Leaf;
    // The leaf must also hold entries; an empty leaf goes on to the climb like an exhausted one.
    if (leaf->EntryNo > leaf->LowIndex && leaf->HighIndex >= leaf->LowIndex) {
      leaf->EntryNo = std::min(leaf->EntryNo - 1, leaf->HighIndex);
      return true;
    }
    TIndexPage* q = leaf->Upper;
    while (q && q->EntryNo <= q->LowIndex) q = q->Upper;
    if (!q) return false;
    q->SetEntry(q->EntryNo - 1);
    for (TIndexPage* r = q->Lower.get(); r && !r->IsLeaf(); r = r->Lower.get())
      r->SetEntry(r->HighIndex);
    enterLeaf();
    if (t.Leaf->HighIndex >= t.Leaf->LowIndex) {
      t.Leaf->EntryNo = t.Leaf->HighIndex;
      return true;
    }
  }
}

// Ends are found again by walking to them, and an entry by its saved key and record number.
void TIndexCursor::refind() {
  // Another opening may have changed the tree: find the current entry again.
  TIndexPage* leaf = file_.Tag().Leaf;
  if (leaf->EntryNo < leaf->LowIndex) {
    MoveBeforeFirst();
    return;
  }
  if (leaf->EntryNo > leaf->HighIndex) {
    MoveAfterLast();
    return;
  }
  const int32_t rec = leaf->RecordNoAt(leaf->EntryNo);
  const uint8_t* key = leaf->KeyBytesAt(leaf->EntryNo);
  file_.CurrentKey.assign(key, key + file_.Tag().KeyLen);
  const int c = file_.DescendToKey(false, rec);
  if (c != 0 || RecordNumber() != rec) {
    // An entry the tree no longer leads to, naming no record of the table,
    // cannot be found again by its record either: going back to the start
    // would meet it once more, for ever.
    if (rec < 1 || rec > file_.Table().PageCount())
      file_.Damaged(
          formatMessage("an entry names record %d, outside the table", static_cast<int>(rec)));
    // Otherwise the record is found by the key its record now has in the table.
    SetRecordNumberCompare(rec);
  }
}

// Off the entries it answers false, so a step from an end always starts again from that end. The
// climb stops at the first page where the step stays inside it, since pages above that one are not
// used.
bool TIndexCursor::pathUnchanged(bool forward) {
  if (!onEntry()) return false;
  // The leaf, and each upper page the step may climb to: while a page is
  // unchanged, its next (prior) entry is still the next (prior) in key order.
  for (TIndexPage* p = file_.Tag().Leaf; p; p = p->Upper) {
    if (!file_.PageUnchanged(*p)) return false;
    if (forward ? p->EntryNo < p->HighIndex : p->EntryNo > p->LowIndex) return true;
  }
  return true;
}

// Steps again while the entry reached names the record it stood on, so a record with neighbouring
// entries is passed once. Off the entries, before is -1 and one step is taken.
bool TIndexCursor::MoveNext() {
  select();
  if (file_.GetShared() && !pathUnchanged(true)) refind();
  const int32_t before = RecordNumber();
  bool moved;
  do {
    moved = stepNext();
  } while (moved && before > 0 && RecordNumber() == before);
  return moved;
}

bool TIndexCursor::MovePrior() {
  select();
  if (file_.GetShared() && !pathUnchanged(false)) refind();
  const int32_t before = RecordNumber();
  bool moved;
  do {
    moved = stepPrior();
  } while (moved && before > 0 && RecordNumber() == before);
  return moved;
}

// One plus the sum of each path page's EntryNo times its Weight: with weights 50 and 1, root entry
// 2 and leaf entry 7 give 1 + 100 + 7 = 108. 0 and INT32_MAX mark the ends, so a result is capped
// at INT32_MAX - 1.
int32_t TIndexCursor::Position() {
  select();
  TIndexTag& t = file_.Tag();
  TIndexPage* leaf = t.Leaf;
  if (leaf->EntryNo < leaf->LowIndex) return 0;
  if (leaf->EntryNo > leaf->HighIndex) return INT32_MAX;
  int64_t pos = 1;
  for (TIndexPage* p = t.Root.get(); p; p = p->Lower.get()) pos += int64_t(p->EntryNo) * p->Weight;
  return static_cast<int32_t>(std::min<int64_t>(pos, INT32_MAX - 1));
}

int32_t TIndexCursor::PositionCount() {
  select();
  TIndexPage* root = file_.Tag().Root.get();
  // The root's entry count times its weight: weight 50 with HighIndex 3 gives 200.
  const int64_t n = root->Weight * (int64_t(root->HighIndex) + 1);
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX - 1));
}

void TIndexCursor::SetPosition(int32_t n) {
  select();
  if (n <= 0) {
    MoveBeforeFirst();
    return;
  }
  if (n == INT32_MAX) {
    MoveAfterLast();
    return;
  }
  if (file_.GetShared()) file_.RefreshTag();
  // Undoes Position: with weights 50 and 1, n = 108 leaves rest 107, which picks root entry 107 /
  // 50 = 2 and leaves 7 for the leaf.
  int64_t rest = int64_t(n) - 1;
  for (TIndexPage* p = file_.Tag().Root.get(); p; p = p->Lower.get()) {
    if (p->Weight <= 0) throw EDbfError("Internal error: index page weight.");
    int64_t i = rest / p->Weight;
    rest %= p->Weight;
    if (p->IsLeaf()) {
      // An index past this leaf's last entry moves on to the next entry. With none left, the
      // cursor goes after the last and back one, landing on the last entry.
      if (i > p->HighIndex) {
        p->EntryNo = p->HighIndex;
        if (!stepNext()) {
          MoveAfterLast();
          MovePrior();
        }
      } else {
        p->EntryNo = static_cast<int32_t>(std::max<int64_t>(i, p->LowIndex));
      }
      return;
    }
    if (i > p->HighIndex) i = p->HighIndex;
    p->SetEntry(static_cast<int32_t>(std::max<int64_t>(i, p->LowIndex)));
  }
}

int TIndexCursor::SetRecordNumberCompare(int32_t n) {
  select();
  TDbfDataFile& table = file_.Table();
  // A record number outside the table, or a short read, puts the cursor before the first entry and
  // returns 1.
  if (n < 1 || n > table.PageCount()) {
    MoveBeforeFirst();
    return 1;
  }
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordSize()));
  if (table.ReadRecord(n, record.data()) < table.GetRecordSize()) {
    MoveBeforeFirst();
    return 1;
  }
  file_.CurrentKey.assign(static_cast<size_t>(file_.Tag().KeyLen), 0);
  file_.KeyFromRecord(record.data(), file_.CurrentKey.data());
  file_.CurrentRecNo = n;
  // A unique tag passes -2, the value SeekKey uses, instead of n, since the entry for this key may
  // name another record.
  return file_.DescendToKey(false, file_.Tag().UniqueMode ? -2 : n);
}

void TIndexCursor::GotoBookmark(int32_t bookmark) {
  // 0 and INT32_MAX are the ends as Position gives them; a cursor already on the record skips the
  // search.
  if (bookmark == 0) {
    MoveBeforeFirst();
  } else if (bookmark == INT32_MAX) {
    MoveAfterLast();
  } else if (RecordNumber() != bookmark) {
    SetRecordNumberCompare(bookmark);
  }
}

void TIndexCursor::AddRecordKeys(int32_t recordNo, const uint8_t* record) {
  file_.AddKeys(recordNo, record);
}

void TIndexCursor::ReplaceRecordKeys(int32_t recordNo, const uint8_t* oldRecord,
                                     const uint8_t* newRecord) {
  file_.ReplaceKeys(recordNo, oldRecord, newRecord);
}

void TIndexCursor::SetLowBound() {
  select();
  for (TIndexPage* p = file_.Tag().Root.get(); p; p = p->Lower.get()) {
    p->LowBoundPage = p->PageNo;
    // Each level's current page and entry become its bound, with a negative entry number taken as
    // 0; UpdateRange then applies it.
    p->LowBoundIndex = std::max(p->EntryNo, 0);
    p->UpdateRange();
  }
}

void TIndexCursor::SetHighBound() {
  select();
  for (TIndexPage* p = file_.Tag().Root.get(); p; p = p->Lower.get()) {
    p->HighBoundPage = p->PageNo;
    p->HighBoundIndex = p->EntryNo;
    p->UpdateRange();
  }
}

void TIndexCursor::ClearBounds() {
  select();
  for (TIndexPage* p = file_.Tag().Root.get(); p; p = p->Lower.get()) {
    p->LowBoundPage = p->HighBoundPage = -1;
    p->UpdateRange();
  }
}

std::vector<uint8_t> TIndexCursor::KeyFromValue(double value) {
  select();
  TIndexTag& t = file_.Tag();
  std::vector<uint8_t> key(static_cast<size_t>(t.KeyLen), 0);
  if (t.Numeric) {
    TIndexKeyExpr::Value v;
    v.Real = value;
    file_.EncodeNumericKey(v, key.data());
    return key;
  }
  char buf[64];
  // Non-numeric tags get the number as text with 15 significant digits, so 2.5 becomes "2.5",
  // which the text overload then reads.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return KeyFromValue(std::string(buf));
}

std::vector<uint8_t> TIndexCursor::KeyFromValue(const std::string& value) {
  select();
  TIndexTag& t = file_.Tag();
  if (file_.TagKeysAreDates()) {
    // YYYY-MM-DD or YYYYMMDD; anything else is no date.
    int y = 0, m = 0, d = 0;
    TDateTime date = 0;
    // A text that matches neither form, or names no valid date, encodes date 0.
    if ((std::sscanf(value.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3 ||
         std::sscanf(value.c_str(), "%4d%2d%2d", &y, &m, &d) == 3) &&
        !tryEncodeDate(y, m, d, date))
      date = 0;
    std::vector<uint8_t> key(static_cast<size_t>(t.KeyLen), 0);
    file_.EncodeDateKey(date, key.data());
    return key;
  }
  if (t.Numeric) {
    double d = 0;
    const char* b = value.data();
    const char* e = b + value.size();
    while (b < e && *b == ' ') ++b;
    while (e > b && e[-1] == ' ') --e;
    // Blanks at both ends and one leading plus are dropped, and from_chars must read all the rest,
    // so " +12.5 " gives 12.5 and "12a" gives 0.
    if (b < e && *b == '+') ++b;
    auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc() || r.ptr != e) d = 0;
    return KeyFromValue(d);
  }
  // Character keys are the text cut to KeyLen or padded with blanks.
  std::vector<uint8_t> key(static_cast<size_t>(t.KeyLen), ' ');
  std::memcpy(key.data(), value.data(), std::min(value.size(), key.size()));
  return key;
}

bool TIndexCursor::SeekKey(const uint8_t* key, TSearchKeyMode mode) {
  select();
  TIndexTag& t = file_.Tag();
  // Where to return to when the search fails.
  const bool wasOn = onEntry();
  const bool wasBefore = !wasOn && t.Leaf->EntryNo < t.Leaf->LowIndex;
  const int32_t prevRec = wasOn ? RecordNumber() : 0;
  std::vector<uint8_t> prevKey;
  if (wasOn) prevKey.assign(CurrentKeyBytes(), CurrentKeyBytes() + t.KeyLen);

  std::vector<uint8_t> k(key, key + t.KeyLen);
  file_.CurrentKey = k;
  int c = file_.DescendToKey(false, -2);
  bool ok = false;
  // stEqual needs the exact key and stNearest an entry not below it. stAfter needs an entry above
  // it, stepping past every equal key when the search lands on one.
  switch (mode) {
    case stEqual:
      ok = onEntry() && c == 0;
      break;
    case stNearest:
      ok = onEntry() && c <= 0;
      break;
    case stAfter:
      if (onEntry() && c == 0) {
        while ((ok = stepNext()) && file_.CompareKeyBytes(k.data(), CurrentKeyBytes()) == 0) {
        }
      } else {
        ok = onEntry() && c < 0;
      }
      break;
  }
  if (ok) return true;
  // On failure the cursor goes back to its entry by key and record, or to the end it stood at.
  if (wasOn) {
    file_.CurrentKey = prevKey;
    file_.DescendToKey(false, prevRec);
  } else if (wasBefore) {
    MoveBeforeFirst();
  } else {
    MoveAfterLast();
  }
  return false;
}

}  // namespace tav
