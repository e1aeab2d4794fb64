/*
 * Maps page numbers to byte offsets in one OS file, and moves records, raw blocks, single bytes
 * and an in-memory header between callers and that file, tracking a current position the way a
 * file pointer would. OpenFile derives the access and sharing from the access mode, then resets
 * the position, the cached length and the read-ahead batch. Every write, lock, length or layout
 * change drops that batch, so the next read goes to the file. In a shared opening, reads retry
 * while another opening locks the bytes, and PageCount asks the file for its length again. Header
 * changes wait for FlushHeader unless the opening is shared.
 */
#include "dbf/paged_file.h"

#include <algorithm>

#include "dbf/dbf_messages.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

namespace tav {

TPagedFile::TPagedFile(std::string fileName) : FileName(std::move(fileName)) {}

TPagedFile::~TPagedFile() {
  try {
    TPagedFile::CloseFile();
  } catch (...) {
    // A failing header flush while being destroyed has nowhere to go.
  }
}

void TPagedFile::OpenFile() {
  if (file_.isOpen()) return;
  // CreateIfMissing swaps an open mode for its create mode: exclusive open becomes exclusive
  // create, while shared open and read-only both become shared create, so the new file is opened
  // for writing.
  if (!os::fileExists(FileName)) {
    if (CreateIfMissing) {
      if (AccessMode == amExclusiveOpen)
        AccessMode = amExclusiveCreate;
      else if (AccessMode == amSharedOpen || AccessMode == amReadOnly)
        AccessMode = amSharedCreate;
    }
    // Without a create mode, a missing file fails here, before the operating system is asked.
    if (!IsCreateMode()) throw Exception(formatMessage(STRING_FILE_NOT_FOUND, FileName.c_str()));
  }
  os::Access access = os::Access::ReadWrite;
  os::Share share = os::Share::ReadWrite;
  switch (AccessMode) {
    case amExclusiveCreate:
    case amExclusiveOpen:
      share = os::Share::ReadOnly;
      break;
    case amSharedCreate:
    case amSharedOpen:
      break;
    case amReadOnly:
      access = os::Access::Read;
      break;
  }
  const os::Disposition how =
      IsCreateMode() ? os::Disposition::CreateAlways : os::Disposition::OpenExisting;
  file_ = os::File::open(FileName, access, share, how);
  position_ = 0;
  dropReadAhead();
  CachedSize = file_.length();
  CountStale = true;
  // Read-only counts as shared here, so it reads with lock checks and asks for the length on every
  // PageCount.
  Shared = !(AccessMode == amExclusiveCreate || AccessMode == amExclusiveOpen);
}

void TPagedFile::CloseFile() {
  if (!file_.isOpen()) return;
  // Release the handle (and with it every lock) even if the last header
  // write fails.
  os::ScopeExit closer([&] {
    file_.close();
    heldSlots_.clear();
    dropReadAhead();
  });
  FlushHeader();
}

void TPagedFile::RemoveFile() {
  if (file_.isOpen()) return;
  os::deleteFile(FileName);
}

void TPagedFile::CheckExclusive() const {
  if (Shared) throw EDbfError(STRING_NEED_EXCLUSIVE_ACCESS);
}

int64_t TPagedFile::PageOffset(int32_t page) const {
  if (OffsetAfterHeader) {
    if (page == 0) return 0;
    // Page 0 is offset 0; later pages follow the header. Example: HeaderOffset 0, HeaderSize 100,
    // PageSize 32 puts page 1 at 100 and page 3 at 164.
    return int64_t(HeaderOffset) + HeaderSize + int64_t(page - 1) * PageSize;
  }
  return int64_t(page) * PageSize;
}

void TPagedFile::SeekPage(int32_t page) {
  position_ = PageOffset(page);
  // Seeking past the known end raises the cached length, so the page count is worked out again.
  if (position_ > CachedSize) {
    CachedSize = position_;
    CountStale = true;
  }
}

int32_t TPagedFile::readAt(void* buffer, int32_t length, int64_t offset) {
  // Marker locks sit far beyond the data, so only range locks in a shared opening can block a
  // read.
  return readAt(buffer, length, offset, !MarkerLocks && Shared);
}

int32_t TPagedFile::readAt(void* buffer, int32_t length, int64_t offset, bool checkLocks) {
  if (length <= 0 || offset < 0) return 0;
  // Waits in 1 ms steps for as long as the bytes stay locked; a short read at the end of the file
  // returns what arrived.
  for (;;) {
    const os::ReadResult r = file_.readAt(buffer, static_cast<size_t>(length), offset, checkLocks);
    if (!r.lockViolation) return static_cast<int32_t>(r.bytes);
    os::sleepMs(1);
  }
}

int32_t TPagedFile::ReadRecord(int32_t page, void* buffer) {
  if (!Shared) return ScanRecord(page, buffer);
  // In a shared opening a read that is not a scan's next step asks the
  // file, and the pages read ahead are older than what it saw.
  dropReadAhead();
  return readOne(page, buffer);
}

int32_t TPagedFile::ScanRecord(int32_t page, void* buffer) {
  // heldSlots_ is empty in an exclusive opening, which takes no locks.
  if (readAheadLimit_ > 0 && heldSlots_.empty()) {
    const int32_t n = readAhead(page, buffer);
    if (n >= 0) return n;
  }
  if (Shared) dropReadAhead();
  return readOne(page, buffer);
}

int32_t TPagedFile::readOne(int32_t page, void* buffer) {
  SeekPage(page);
  const int32_t n = readAt(buffer, RecordSize, position_);
  position_ += n;
  lastRead_ = page;
  return n;
}

int32_t TPagedFile::PeekRecord(int32_t page, void* buffer) {
  SeekPage(page);
  const int32_t n = readAt(buffer, RecordSize, position_, false);
  position_ += n;
  return n;
}

int32_t TPagedFile::readAhead(int32_t page, void* buffer) {
  const auto size = static_cast<size_t>(RecordSize);
  const bool inOrder = page == lastRead_ + 1;
  // A shared opening serves only the next page of a walk: a page read
  // ahead is never handed out twice, nor after a jump back into the batch.
  const bool held = page >= aheadFirst_ && page < aheadFirst_ + aheadCount_;
  // Example: RecordSize 100 and limit 1000 give 10 pages. Reading page 5 right after page 4
  // fetches pages 5 to 14 in one transfer. Page 6 is then copied from byte 100 of the batch.
  if (!held || (Shared && !inOrder)) {
    // Only a walk in page order is worth a batch; anything else reads the
    // one page it asks for.
    if (page < 1 || !inOrder || RecordSize <= 0) return -1;
    // A limit smaller than one record still reads one whole page per batch.
    const int32_t pages = std::max(1, readAheadLimit_ / RecordSize);
    ahead_.resize(static_cast<size_t>(pages) * size);
    dropReadAhead();
    SeekPage(page);
    // Another program may lock a record's own bytes: the batch does not wait
    // for a page it was not asked for, the page asked for is read alone.
    const os::ReadResult r =
        file_.readAt(ahead_.data(), ahead_.size(), position_, !MarkerLocks && Shared);
    if (r.lockViolation) return -1;
    const auto got = static_cast<int32_t>(r.bytes);
    aheadFirst_ = page;
    aheadCount_ = got / RecordSize;
    // Fewer than RecordSize bytes arrived, so no whole page is held and the next read refills.
    if (aheadCount_ == 0) {
      // Less than one page left: the caller gets what there is.
      std::copy_n(ahead_.data(), got, static_cast<uint8_t*>(buffer));
      position_ += got;
      lastRead_ = page;
      return got;
    }
  }
  std::copy_n(ahead_.data() + static_cast<size_t>(page - aheadFirst_) * size, size,
              static_cast<uint8_t*>(buffer));
  // The position is set as if the page had been read alone, so GetByte and PutByte continue right
  // after it.
  position_ = PageOffset(page) + RecordSize;
  lastRead_ = page;
  return RecordSize;
}

int32_t TPagedFile::ReadRecords(int32_t page, int32_t count, void* buffer) {
  if (count <= 0 || RecordSize <= 0) return 0;
  SeekPage(page);
  const int64_t want = int64_t(count) * RecordSize;
  // More than INT32_MAX bytes reads nothing. A torn last page is not counted in the result.
  if (want > INT32_MAX) return 0;
  const int32_t n = readAt(buffer, static_cast<int32_t>(want), position_);
  position_ += n;
  return n / RecordSize;
}

void TPagedFile::WriteRecord(int32_t page, const void* buffer) {
  dropReadAhead();
  SeekPage(page);
  file_.writeAt(buffer, static_cast<size_t>(RecordSize), position_);
  NoteRecordWritten(page);
}

void TPagedFile::NoteRecordWritten(int32_t page) {
  SeekPage(page);
  position_ += RecordSize;
  if (RecordSize > 0) {
    // Grows in whole records. Example: CachedSize 250, RecordSize 100, and a write ending at 400
    // step it to 350, then to 450, adding PagesPerRecord twice.
    while (CachedSize < position_) {
      CachedSize += RecordSize;
      CachedPageCount += PagesPerRecord;
    }
  }
}

int32_t TPagedFile::ReadBlock(void* buffer, int32_t length, int64_t offset) {
  const int32_t n = readAt(buffer, length, offset);
  position_ = offset + n;
  return n;
}

void TPagedFile::WriteBlock(const void* buffer, int32_t length, int64_t offset) {
  if (length <= 0) return;
  dropReadAhead();
  file_.writeAt(buffer, static_cast<size_t>(length), offset);
  position_ = offset + length;
}

void TPagedFile::PutByte(uint8_t b) {
  dropReadAhead();
  file_.writeAt(&b, 1, position_);
  position_ += 1;
}

uint8_t TPagedFile::GetByte() {
  uint8_t b = 0;
  if (readAt(&b, 1, position_) == 1) {
    position_ += 1;
    return b;
  }
  return 0;
}

void TPagedFile::ReadHeader() {
  // Pending header changes reach the file before the memory copy is replaced by what is on disk.
  FlushHeader();
  if (HeaderSize == 0) return;
  // A short read (a file shorter than its header) leaves zeros.
  const int32_t got = file_.isOpen() ? readAt(Header.data(), HeaderSize, HeaderOffset) : 0;
  std::fill(Header.begin() + got, Header.end(), uint8_t{0});
  position_ = HeaderOffset + got;
}

void TPagedFile::WriteHeader() {
  HeaderModified = true;
  if (Shared) FlushHeader();
}

void TPagedFile::FlushHeader() {
  if (!HeaderModified) return;
  // A descendant's HeaderWriteLength can limit the write to a fixed part, but never beyond
  // HeaderSize.
  const int32_t length = std::min(HeaderWriteLength(), HeaderSize);
  if (file_.isOpen() && length > 0) {
    dropReadAhead();
    file_.writeAt(Header.data(), static_cast<size_t>(length), HeaderOffset);
    position_ = int64_t(HeaderOffset) + length;
    if (position_ > CachedSize) {
      CachedSize = position_;
      CountStale = true;
    }
  }
  HeaderModified = false;
}

int32_t TPagedFile::PageCount() {
  if (Shared && file_.isOpen()) {
    const int64_t len = file_.length();
    if (len != CachedSize) {
      CachedSize = len;
      CountStale = true;
    }
  }
  if (CountStale) {
    int64_t count = 0;
    if (PageSize != 0 && file_.isOpen()) {
      // Example: HeaderOffset 0, HeaderSize 100, PageSize 32 and a length of 260 give (260 - 100)
      // / 32 = 5 pages. A file shorter than its header counts 0.
      count = OffsetAfterHeader ? (CachedSize - HeaderSize - HeaderOffset) / PageSize
                                : CachedSize / PageSize;
      if (count < 0) count = 0;
      if (count > INT32_MAX) count = INT32_MAX;
    }
    CachedPageCount = static_cast<int32_t>(count);
    CountStale = false;
  }
  return CachedPageCount;
}

void TPagedFile::SetPageCount(int32_t n) {
  if (n == PageCount()) return;
  // Example: with the layout above, n = 5 sets the length to 100 + 5 * 32 = 260. The header is not
  // flushed here.
  CachedSize = (OffsetAfterHeader ? int64_t(HeaderOffset) + HeaderSize : 0) + int64_t(n) * PageSize;
  CachedPageCount = n;
  dropReadAhead();
  file_.setLength(CachedSize);
}

int64_t TPagedFile::FileLength() { return file_.isOpen() ? file_.length() : 0; }

void TPagedFile::Sync() {
  if (file_.isOpen()) file_.sync();
}

void TPagedFile::SetFileLength(int64_t length) {
  dropReadAhead();
  file_.setLength(length);
  CachedSize = length;
  CountStale = true;
}

void TPagedFile::SetHeaderOffset(int32_t n) {
  if (n == HeaderOffset) return;
  dropReadAhead();
  FlushHeader();
  HeaderOffset = n;
}

void TPagedFile::SetRecordSize(int32_t n) {
  if (n == RecordSize) return;
  dropReadAhead();
  RecordSize = n;
  PageSize = n;
  CountStale = true;
  // RecordSize and PageSize are set equal, so PagesPerRecord is 1, or 0 for size 0. A later
  // SetPageSize can split a record into several pages, for example 512 / 128 = 4.
  PagesPerRecord = PageSize ? RecordSize / PageSize : 0;
}

void TPagedFile::SetHeaderSize(int32_t n) {
  if (n == HeaderSize) return;
  dropReadAhead();
  FlushHeader();
  if (n < 0) n = 0;
  // The header is resized and zeroed, then reread from the file; a file shorter than the header
  // leaves the tail at zero.
  Header.assign(static_cast<size_t>(n), 0);
  HeaderSize = n;
  CountStale = true;
  ReadHeader();
}

void TPagedFile::SetOffsetAfterHeader(bool b) {
  if (b == OffsetAfterHeader) return;
  dropReadAhead();
  OffsetAfterHeader = b;
  CountStale = true;
}

void TPagedFile::SetPageSize(int32_t n) {
  if (n == PageSize) return;
  dropReadAhead();
  PageSize = n;
  CountStale = true;
  PagesPerRecord = PageSize ? RecordSize / PageSize : 0;
}

void TPagedFile::EnterExclusive() {
  if (SavedMode || !Shared) return;
  // The saved mode is never a create mode, so LeaveExclusive reopens the existing file.
  SavedMode = AccessMode == amReadOnly ? amReadOnly : amSharedOpen;
  CloseFile();
  AccessMode = amExclusiveOpen;
  try {
    OpenFile();
  } catch (const EFOpenError&) {
    LeaveExclusive();
  }
}

void TPagedFile::LeaveExclusive() {
  if (!SavedMode) return;
  CloseFile();
  AccessMode = *SavedMode;
  SavedMode.reset();
  OpenFile();
}

bool TPagedFile::LockRegion(uint64_t offset, uint64_t length, bool wait) {
  for (;;) {
    // Failed gives up at once. Violation retries every 10 ms while waiting is asked for.
    switch (file_.lock(offset, length)) {
      case os::LockResult::Ok:
        // What is read under a lock is read after it was taken.
        dropReadAhead();
        return true;
      case os::LockResult::Failed:
        return false;
      case os::LockResult::Violation:
        if (!wait) return false;
        os::sleepMs(10);
        break;
    }
  }
}

bool TPagedFile::LockSlot(int32_t page, bool wait) {
  if (!Shared) return true;
  // Marker bytes count down from kMarkerBase, so page 0, the table lock, is at kMarkerBase and
  // page 1 is one byte below it.
  const bool taken = MarkerLocks ? LockRegion(kMarkerBase - static_cast<uint32_t>(page), 1, wait)
                                 : LockRegion(static_cast<uint64_t>(PageOffset(page)),
                                              static_cast<uint64_t>(RecordSize), wait);
  if (taken) heldSlots_.insert(page);
  return taken;
}

// An exclusive opening takes no locks, so it counts as holding every page.
bool TPagedFile::HoldsSlot(int32_t page) const { return !Shared || heldSlots_.contains(page); }

void TPagedFile::UnlockSlot(int32_t page) {
  if (!Shared) return;
  // The page leaves the held set before the unlock call, so a failing unlock no longer counts it
  // as held.
  heldSlots_.erase(page);
  if (MarkerLocks)
    file_.unlock(kMarkerBase - static_cast<uint32_t>(page), 1);
  else
    file_.unlock(static_cast<uint64_t>(PageOffset(page)), static_cast<uint64_t>(RecordSize));
}

}  // namespace tav
