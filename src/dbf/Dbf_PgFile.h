// TPagedFile: one operating-system file seen as a header followed by fixed-size
// pages. Base of the data file, the index files and the memo file.
//
// Promises: five access modes with the operating system's sharing rules; an
// in-memory header written through at once in shared openings and deferred in
// exclusive ones; numbered page reads and writes that always go to the file (no
// cache); a page count derived from the file length (re-asked of the file on
// every query in a shared opening); a temporary switch to exclusive access that
// falls back silently when another opening is in the way; single-page locks that
// exclude every other opening of the file, in this process or another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "dbf/Dbf_Common.h"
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
  int32_t GetPageSize() const { return PageSize; }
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

  // Marker-lock offset of page n: a single byte far beyond any data.
  static constexpr uint64_t kMarkerBase = 0xEFFFFFFEu;

 protected:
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
  void noteWriteEnd(int64_t end);

  os::File file_;
  int64_t position_ = 0;
  // Pages whose lock this opening holds: few for the program's cursors, every
  // target row for a tool command that locks them all before writing.
  std::unordered_set<int32_t> heldSlots_;
};

}  // namespace tav
