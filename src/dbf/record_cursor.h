// TVirtualCursor: a position among the records of one table; TDbfCursor walks
// them in physical order. A position is a record number: 0 is before the
// first record, PageCount + 1 after the last. Deleted records and filters are
// the table cursor's concern, not this one's.
#pragma once

#include <cstdint>

#include "dbf/paged_file.h"

namespace tav {

class TVirtualCursor {
 public:
  explicit TVirtualCursor(TPagedFile& file) : file_(file) {}
  virtual ~TVirtualCursor() = default;
  TVirtualCursor(const TVirtualCursor&) = delete;
  TVirtualCursor& operator=(const TVirtualCursor&) = delete;

  TPagedFile& File() const { return file_; }

  virtual int32_t RecordNumber() = 0;
  virtual int32_t Position() = 0;
  virtual int32_t PositionCount() = 0;
  virtual void SetRecordNumber(int32_t n) = 0;
  virtual void SetPosition(int32_t n) = 0;
  virtual bool MoveNext() = 0;
  virtual bool MovePrior() = 0;
  virtual void MoveBeforeFirst() = 0;
  virtual void MoveAfterLast() = 0;
  virtual int32_t Bookmark() = 0;
  virtual void GotoBookmark(int32_t bookmark) = 0;
  virtual void AddRecordKeys(int32_t recordNo, const uint8_t* record) = 0;
  virtual void ReplaceRecordKeys(int32_t recordNo, const uint8_t* oldRecord,
                                 const uint8_t* newRecord) = 0;

 private:
  TPagedFile& file_;
};

class TDbfCursor : public TVirtualCursor {
 public:
  explicit TDbfCursor(TPagedFile& file) : TVirtualCursor(file) {}

  int32_t RecordNumber() override { return p_; }
  int32_t Position() override { return p_; }
  int32_t PositionCount() override { return File().PageCount(); }
  void SetRecordNumber(int32_t n) override { p_ = n; }
  void SetPosition(int32_t n) override { p_ = n; }
  bool MoveNext() override;
  bool MovePrior() override;
  void MoveBeforeFirst() override { p_ = 0; }
  void MoveAfterLast() override;
  int32_t Bookmark() override { return p_; }
  void GotoBookmark(int32_t bookmark) override { p_ = bookmark; }
  void AddRecordKeys(int32_t, const uint8_t*) override { p_ = File().PageCount(); }
  void ReplaceRecordKeys(int32_t, const uint8_t*, const uint8_t*) override {}

 private:
  int32_t p_ = 0;
};

}  // namespace tav
