// TPagedFile: one operating-system file seen as a header followed by fixed-size
// pages. Base of the data file, the index files and the memo file.
//
// Promises: five access modes with the operating system's sharing rules; an
// in-memory header written through at once in shared openings and deferred in
// exclusive ones; numbered page writes that always go to the file; page reads
// that go to the file, or, when the owner asks for it (SetReadAhead), come
// from a read-ahead of the following pages while pages are read in order: in
// an exclusive opening (where no other opening can write) for any read, in a
// shared one only for the next page of a scan (ScanRecord), never once the
// opening locked, wrote, re-positioned or dropped it (a page so served is as
// fresh as the one transfer that brought it, like any page read); a
// page count derived from the file length (re-asked of the file on every
// query in a shared opening); a temporary switch to exclusive access that
// falls back silently when another opening is in the way; single-page locks that
// exclude every other opening of the file, in this process or another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "dbf/dbf_common.h"
#include "platform/os/os_file.h"

namespace tav {

enum TFileAccessMode {
  amExclusiveCreate,
  amExclusiveOpen,
  amSharedCreate,
  amSharedOpen,
  amReadOnly,
};

class TPagedFile {
 public:
  explicit TPagedFile(std::string fileName);
  virtual ~TPagedFile();
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  void OpenFile();
  virtual void CloseFile();
  // Deletes FileName from disk; does nothing while the file is open.
  void RemoveFile();
  // Raises EDbfError when the opening is shared.
  void CheckExclusive() const;
  bool IsCreateMode() const {
    return AccessMode == amExclusiveCreate || AccessMode == amSharedCreate;
  }
  bool IsOpen() const { return file_.isOpen(); }

  int64_t PageOffset(int32_t page) const;
  void SeekPage(int32_t page);

  virtual int32_t ReadRecord(int32_t page, void* buffer);
  // Reads page n as the next step of a walk in page order. A shared opening
  // may serve it from the pages read ahead with the page before (one transfer
  // for many pages); otherwise the same as ReadRecord.
  int32_t ScanRecord(int32_t page, void* buffer);
  // Forgets the pages read ahead: the next read of any page goes to the
  // file. For a refresh, which must see what others wrote since.
  void DropReadAhead() { dropReadAhead(); }
  // Reads page n as it stands, even while another opening locks its bytes
  // for a change: for comparisons with a copy read earlier, where a page
  // caught mid-change differs anyway and leads to a proper read.
  int32_t PeekRecord(int32_t page, void* buffer);
  // Reads up to `count` consecutive pages from `page` in one transfer;
  // returns how many whole pages arrived. For scans that visit every page.
  int32_t ReadRecords(int32_t page, int32_t count, void* buffer);
  virtual void WriteRecord(int32_t page, const void* buffer);
  int32_t ReadBlock(void* buffer, int32_t length, int64_t offset);
  void WriteBlock(const void* buffer, int32_t length, int64_t offset);
  // One byte at the current position (after SeekPage or the last transfer).
  void PutByte(uint8_t b);
  uint8_t GetByte();

  void ReadHeader();
  virtual void WriteHeader();
  void FlushHeader();
  virtual void Flush() {}

  int32_t PageCount();
  // The page count as last asked (asked now when unknown). In a shared
  // opening the file only grows, so pages up to it exist; what lies beyond
  // needs PageCount.
  int32_t KnownPageCount() { return CountStale ? PageCount() : CachedPageCount; }
  void SetPageCount(int32_t n);
  // The file's length as the operating system reports it now; SetFileLength
  // cuts (or extends) the file to exactly `length` bytes.
  int64_t FileLength();
  void SetFileLength(int64_t length);
  // Puts everything written so far on the device.
  void Sync();

  virtual void SetHeaderOffset(int32_t n);
  virtual void SetRecordSize(int32_t n);
  virtual void SetHeaderSize(int32_t n);
  virtual void SetOffsetAfterHeader(bool b);
  void SetPageSize(int32_t n);

  virtual void EnterExclusive();
  virtual void LeaveExclusive();

  bool LockRegion(uint64_t offset, uint64_t length, bool wait);
  bool LockSlot(int32_t page, bool wait);
  void UnlockSlot(int32_t page);
  // Whether this opening may write page n under the lock protocol: it holds
  // the page's lock, or the opening is exclusive (which takes none).
  bool HoldsSlot(int32_t page) const;

  // Accessors.
  const std::string& GetFileName() const { return FileName; }
  int32_t GetHeaderOffset() const { return HeaderOffset; }
  int32_t GetHeaderSize() const { return HeaderSize; }
  int32_t GetRecordSize() const { return RecordSize; }
  int64_t GetCachedSize() const { return CachedSize; }
  uint8_t* GetHeader() { return Header.empty() ? nullptr : Header.data(); }
  const uint8_t* GetHeader() const { return Header.empty() ? nullptr : Header.data(); }
  bool GetShared() const { return Shared; }
  bool HasSavedMode() const { return SavedMode.has_value(); }
  TFileAccessMode GetAccessMode() const { return AccessMode; }

  // Set by the owner before OpenFile.
  void SetAccessMode(TFileAccessMode m) { AccessMode = m; }
  void SetCreateIfMissing(bool b) { CreateIfMissing = b; }
  void SetMarkerLocks(bool b) { MarkerLocks = b; }
  // Up to `bytes` of the following pages are read in one transfer when an
  // exclusive opening reads pages in order, or a shared one scans them while
  // it holds no lock (0: off, the default). Every write, lock, length or
  // layout change of this opening drops what was read ahead, and so does, in
  // a shared opening, every read that is not the next step of a scan.
  void SetReadAhead(int32_t bytes) {
    readAheadLimit_ = bytes;
    dropReadAhead();
  }

  // Marker-lock offset of page n: a single byte far beyond any data.
  static constexpr uint64_t kMarkerBase = 0xEFFFFFFEu;

 protected:
  // The bookkeeping of a write of page n (file size and page count), for a
  // descendant that holds the page back to write it later.
  void NoteRecordWritten(int32_t page);
  // How many header bytes a header write puts on disk; a data file writes
  // only its fixed part, never the field descriptors it read.
  virtual int32_t HeaderWriteLength() const { return HeaderSize; }

  std::string FileName;
  int32_t HeaderOffset = 0;
  int32_t HeaderSize = 0;
  int32_t RecordSize = 0;
  int32_t PageSize = 0;
  int32_t CachedPageCount = 0;
  bool CountStale = true;
  int32_t PagesPerRecord = 0;
  int64_t CachedSize = 0;
  std::vector<uint8_t> Header;
  bool HeaderModified = false;
  bool OffsetAfterHeader = true;
  TFileAccessMode AccessMode = amReadOnly;
  std::optional<TFileAccessMode> SavedMode;
  bool CreateIfMissing = false;
  bool Shared = false;
  bool MarkerLocks = true;

 private:
  // Reads with the lock retry: a read that transfers nothing because another
  // opening locks the bytes is repeated after 1 ms.
  int32_t readAt(void* buffer, int32_t length, int64_t offset);
  int32_t readAt(void* buffer, int32_t length, int64_t offset, bool checkLocks);
  // A read from the read-ahead: serves page `page` when it is held (in a
  // shared opening only when it follows the last page read), or refills when
  // the page follows the last one read. Returns -1 when the page is to be
  // read on its own.
  int32_t readAhead(int32_t page, void* buffer);
  int32_t readOne(int32_t page, void* buffer);
  void dropReadAhead() {
    aheadFirst_ = 0;
    aheadCount_ = 0;
  }

  os::File file_;
  int64_t position_ = 0;
  // Pages whose lock this opening holds: few for the program's cursors, every
  // target row for a tool command that locks them all before writing.
  std::unordered_set<int32_t> heldSlots_;
  // Read-ahead: pages aheadFirst_ ... aheadFirst_ + aheadCount_ - 1 as the
  // one transfer that read them found them; lastRead_ is the page read last.
  int32_t readAheadLimit_ = 0;
  std::vector<uint8_t> ahead_;
  int32_t aheadFirst_ = 0;
  int32_t aheadCount_ = 0;
  int32_t lastRead_ = -1;
};

}  // namespace tav
