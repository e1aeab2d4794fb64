// Record writes of a data file: appends, edits and deletion marks under the
// lock protocol (data_file_layout.h), the autoincrement counters, the header
// and the end marker; the index files follow every write, all or nothing.
#include "dbf/data_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "dbf/data_file_layout.h"
#include "dbf/dbf_messages.h"
#include "platform/os/exact_double.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

namespace tav {

using namespace data_file_layout;

namespace {

// Puts every index file back with undo; failures are passed over, as the
// caller is already reporting one.
template <typename Undo>
void undoIndexFiles(TDbfDataFile& file, Undo undo) {
  for (size_t j = file.KeyFileCount(); j-- > 0;) {
    try {
      undo(file.KeyFile(j));
    } catch (...) {
    }
  }
}

// Applies change to every index file, all or none: a refusal takes back the
// files changed before it; a failed write, which may leave its own file
// part-way, takes back that file too.
template <typename Change, typename Undo>
void changeIndexFiles(TDbfDataFile& file, Change change, Undo undo) {
  os::applyAllOrUndo(
      file.KeyFileCount(),
      [&](size_t i) {
        try {
          change(file.KeyFile(i));
        } catch (const EInOutError&) {
          try {
            undo(file.KeyFile(i));
          } catch (...) {
          }
          throw;
        }
      },
      [&](size_t i) { undo(file.KeyFile(i)); });
}

}  // namespace

void TDbfDataFile::stampLockField(uint8_t* record) const {
  if (!HasLockField || LockFieldSize <= 0) return;
  uint8_t* p = record + LockFieldOffset;
  const int32_t size = LockFieldSize;
  // A field too short for the whole stamp takes as much of it as fits.
  uint8_t stamp[8];
  const uint16_t counter = static_cast<uint16_t>((size >= 2 ? getLE16(p) : 0) + 1);
  putLE16(stamp, counter);
  const os::LocalTime now = os::localTime();
  stamp[2] = static_cast<uint8_t>(now.hour);
  stamp[3] = static_cast<uint8_t>(now.minute);
  stamp[4] = static_cast<uint8_t>(now.second);
  stamp[5] = static_cast<uint8_t>(now.year - 1900);
  stamp[6] = static_cast<uint8_t>(now.month);
  stamp[7] = static_cast<uint8_t>(now.day);
  std::memcpy(p, stamp, static_cast<size_t>(std::min(size, 8)));
  if (size > 8) {
    std::memset(p + 8, ' ', static_cast<size_t>(size - 8));
    const std::string& name = TDbfGlobals::Instance().ComputerName();
    std::memcpy(p + 8, name.data(),
                std::min<size_t>(static_cast<size_t>(LockUserLength), name.size()));
  }
}

int32_t TDbfDataFile::readAutoIncCounter(const TDbfFieldDef& def) {
  uint8_t b[4] = {0, 0, 0, 0};
  if (ReadBlock(b, 4, def.AutoIncPosition) < 4) return def.AutoIncValue;
  return static_cast<int32_t>(getLE32(b));
}

void TDbfDataFile::writeAutoIncCounter(const TDbfFieldDef& def, int32_t value) {
  assert(!GetShared() || headerLockDepth_ > 0);  // L1
  uint8_t b[4];
  putLE32(b, static_cast<uint32_t>(value));
  WriteBlock(b, 4, def.AutoIncPosition);
}

void TDbfDataFile::applyAutoInc(uint8_t* record) {
  if (!HasAutoInc) return;
  const bool shared = GetShared();
  TableLock lock(*this, shared);
  for (int i = 0; i < FieldList.Count(); ++i) {
    TDbfFieldDef& def = FieldList[i];
    if (def.NativeFieldType() != '+' || def.AutoIncPosition == 0) continue;
    const int32_t next = shared ? readAutoIncCounter(def) : def.AutoIncValue;
    WriteFieldValue(i, ftAutoInc, record, &next);
    def.AutoIncValue = next + 1;
    writeAutoIncCounter(def, next + 1);
  }
}

TDbfDataFile::TableLock::TableLock(TDbfDataFile& file, bool take) : file_(file), taken_(take) {
  if (taken_) file_.lockHeader();
}

TDbfDataFile::TableLock::~TableLock() {
  if (taken_) file_.unlockHeader();
}

void TDbfDataFile::lockHeader() {
  if (headerLockDepth_++ == 0) LockSlot(0, true);
}

void TDbfDataFile::unlockHeader() {
  if (headerLockDepth_ > 0 && --headerLockDepth_ == 0) UnlockSlot(0);
}

int32_t TDbfDataFile::AppendRecord(uint8_t* record) {
  const bool shared = GetShared();
  // Take the first free slot at the end; another opening appending at the
  // same moment holds the lock of its own slot. A slot whose lock we get may
  // still have been filled by an appender that has just let it go, so the
  // slot is checked again under the table lock before it is used: it is free
  // when it lies beyond the file or holds no record yet (a later slot was
  // written first). Every append writes its record under that lock, so the
  // count it gives also places the end marker safely. A slot beyond the end
  // is kept only while every slot between is held by another appender: one
  // nobody holds was let go by appends taken back after ours was chosen (a
  // failed append, a rolled-back run), and writing past it would leave a gap
  // that no appender fills.
  int32_t n = 0, count = 0;
  int attempts = 0;
  auto gapBefore = [&](int32_t slot) {
    for (int32_t k = count + 1; k < slot; ++k) {
      if (HoldsSlot(k) || !LockSlot(k, false)) continue;
      UnlockSlot(k);
      return true;
    }
    return false;
  };
  for (;;) {
    n = PageCount() + 1;
    while (!LockSlot(n, false)) {
      if (++attempts > 100000) throw EDbfError(STRING_RECORD_LOCKED);
      ++n;
    }
    if (shared) lockHeader();
    count = PageCount();
    if (count < n ? !gapBefore(n) : slotIsHole(n)) break;
    if (shared) unlockHeader();
    UnlockSlot(n);
    if (++attempts > 100000) throw EDbfError(STRING_RECORD_LOCKED);
  }
  os::ScopeExit unlock([&] {
    if (shared) unlockHeader();
    UnlockSlot(n);
  });

  applyAutoInc(record);
  if (BeforeAppendWrite) BeforeAppendWrite(count);

  // The keys go in first; a refusal (a key violation in a distinct tag) or a
  // failed index write takes them out again, and nothing is written. A crash
  // from here on leaves at most entries beyond the table, which an index
  // check reports and a rebuild removes.
  auto undoKeys = [&](TRecordKeys& f) { f.UndoAddKeys(n, record); };
  changeIndexFiles(
      *this, [&](TRecordKeys& f) { f.AddKeys(n, record); }, undoKeys);

  if (shared) ReadHeader();
  // What the append changes, so that a failed write (a full disk) can put
  // the table back as it was: its keys, the header and the file length.
  std::array<uint8_t, 68> headerBefore{};
  assert(FixedHeaderSize() <= static_cast<int32_t>(headerBefore.size()));
  std::copy_n(GetHeader(), FixedHeaderSize(), headerBefore.begin());
  // Under the table lock nothing lies past the last record but the end
  // marker (a writable opening cuts anything else): a failed append cuts the
  // file back to its records and puts the marker after them.
  const int64_t markerAt = PageOffset(count + 1);
  try {
    stampLockField(record);
    assert(HoldsSlot(n));  // L2, L3
    // The record goes in before the count that takes it in: an append
    // broken off between the two leaves its record past the counted ones
    // (taken in when whole, cut when torn by the next writable opening),
    // never a file shorter than its count, which only damage makes.
    WriteRecord(n, record);
    markerOverwritten_ = true;
    uint8_t* h = GetHeader();
    putLE32(h + kHdrRecordCount, getLE32(h + kHdrRecordCount) + 1);
    writeStampedHeader();
  } catch (...) {
    try {
      if (FileLength() > markerAt) SetFileLength(markerAt);
      writeEndMarker(count + 1);
      std::copy_n(headerBefore.begin(), FixedHeaderSize(), GetHeader());
      TPagedFile::WriteHeader();
    } catch (...) {
      // The next writable opening cuts what could not be cut here.
    }
    undoIndexFiles(*this, undoKeys);
    throw;
  }
  return n;
}

bool TDbfDataFile::slotIsHole(int32_t n) {
  uint8_t flag = 0;
  if (ReadBlock(&flag, 1, PageOffset(n)) < 1) return true;
  return flag != ' ' && flag != '*';
}

void TDbfDataFile::LockRecord(int32_t n, uint8_t* record) {
  if (!LockSlot(n, false)) throw EDbfError(STRING_RECORD_LOCKED);
  // The lock stays with the record when it is read; a failure gives it back.
  os::ScopeExit unlock([&] { UnlockSlot(n); });
  if (ReadRecord(n, record) < GetRecordSize()) throw EDbfError(STRING_INVALID_DBF_FILE);
  std::memcpy(PriorImage.data(), record, static_cast<size_t>(GetRecordSize()));
  if (HasLockField) {
    stampLockField(record);
    WriteRecord(n, record);
  }
  unlock.dismiss();
}

void TDbfDataFile::UpdateRecord(int32_t n, uint8_t* record) {
  assert(HoldsSlot(n));  // L2: taken by LockRecord
  // A refused key leaves every index file as it was and the record locked.
  auto undoKeys = [&](TRecordKeys& f) { f.UndoReplaceKeys(n, record, PriorImage.data()); };
  changeIndexFiles(
      *this, [&](TRecordKeys& f) { f.ReplaceKeys(n, PriorImage.data(), record); }, undoKeys);
  try {
    WriteRecord(n, record);
  } catch (...) {
    // A failed write (a full disk) puts back what may have been torn and
    // the keys of the record as it stands; the record stays locked.
    try {
      WriteRecord(n, PriorImage.data());
    } catch (...) {
    }
    undoIndexFiles(*this, undoKeys);
    throw;
  }
  UnlockSlot(n);
}

void TDbfDataFile::MarkRecordDeleted(int32_t n, uint8_t* record) {
  // Index files decide what becomes of a deleted record's keys.
  for (size_t i = 0; i < KeyFileCount(); ++i) KeyFile(i).RemoveDeletedKeys(n, record);
}

void TDbfDataFile::WriteHeader() {
  if (GetHeaderSize() == 0 || GetAccessMode() == amReadOnly) return;
  TableLock lock(*this, GetShared());
  writeHeaderAndMarker(PageCount() + 1);
}

void TDbfDataFile::writeHeaderAndMarker(int32_t markerSlot) {
  // A read-only opening keeps its corrections in memory.
  if (GetHeaderSize() == 0 || GetAccessMode() == amReadOnly) return;
  writeStampedHeader();
  writeEndMarker(markerSlot);
}

void TDbfDataFile::writeStampedHeader() {
  if (GetHeaderSize() == 0 || GetAccessMode() == amReadOnly) return;
  assert(!GetShared() || headerLockDepth_ > 0);  // L1
  uint8_t* h = GetHeader();
  const os::LocalTime now = os::localTime();
  h[kHdrDate] = static_cast<uint8_t>((now.year - 1900) & 0xFF);
  h[kHdrDate + 1] = static_cast<uint8_t>(now.month);
  h[kHdrDate + 2] = static_cast<uint8_t>(now.day);
  TPagedFile::WriteHeader();
}

void TDbfDataFile::writeEndMarker(int32_t slot) {
  WriteBlock(&kEndOfFile, 1, PageOffset(slot));
  markerOverwritten_ = false;
}

void TDbfDataFile::restoreEndMarker() {
  if (!markerOverwritten_ || GetAccessMode() == amReadOnly) return;
  // Under the table lock the file ends with the last record or with its
  // marker (a hole an appender still holds reads as free either way). A
  // marker that cannot be written costs readers nothing: they go by the
  // header's count, so the close goes on.
  try {
    TableLock lock(*this, GetShared());
    writeEndMarker(PageCount() + 1);
  } catch (const std::exception&) {
    markerOverwritten_ = false;
  }
}

}  // namespace tav
