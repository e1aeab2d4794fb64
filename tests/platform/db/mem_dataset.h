// A small in-memory record source for exercising the cursor layer: records in
// a vector, deleted records kept and skipped (like a dBase table), bookmarks
// = record numbers, appends at the end. Counts its reads so tests can prove
// that moving inside the window reads nothing.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/db/db_dataset.h"

namespace tav::test {

// In-memory TDataSet whose cursor position pos_ is a 1-based record number into Records. Positions
// 0 and count() + 1 stand before the first and after the last record. A record buffer holds an
// 8-byte header and one 4-byte slot per column, and each slot refers to values_ instead of holding
// the value itself.
class TMemDataSet : public TDataSet {
 public:
  // One stored row. A deleted row keeps its place, so the rows after it keep their record numbers.
  struct Record {
    bool deleted = false;
    // Values in column order. A shorter vector leaves the remaining columns null, since readInto
    // stops at the shorter of the two lengths.
    std::vector<TVariant> values;
  };

  TMemDataSet() = default;
  ~TMemDataSet() override { Close(); }

  // The table's columns; set while closed.
  std::vector<TFieldDef> Columns;
  // Record number n is Records[n - 1]. Tests change this vector directly to act as another opening
  // of the same table.
  std::vector<Record> Records;
  bool ReadOnly = false;
  bool ShowDeleted = false;
  // InternalOpen returns without marking the cursor open, so IsCursorOpen stays false.
  bool AbandonOpen = false;  // the source refuses silently
  bool FailOpen = false;     // the source throws
  // A 1-based record number. The default 0 matches no record.
  int LockedRecord = 0;      // Edit/Delete of this record is refused
  // Incremented by readInto, so both GetRecord and InternalEdit add to it.
  int Reads = 0;             // records read by GetRecord
  int PositionCalls = 0;     // InternalSetToRecord / GotoBookmark / First / Last
  // Incremented once for each record GetRecord reads, including records it then skips as deleted
  // or filtered.
  int Fetches = 0;           // records read by GetRecord
  // Rows come by record number; with InBookmarkOrder the dataset may look for
  // a row of its window by halves.
  bool InBookmarkOrder = false;
  bool RowsInBookmarkOrder() const override { return InBookmarkOrder; }
  // Four-byte bookmarks are compared as the int32 record numbers they hold, so record 2 sorts
  // before record 5. Any other size, such as an empty bookmark, goes to the base comparison.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override {
    if (a.size() != 4 || b.size() != 4) return TDataSet::CompareBookmarks(a, b);
    int32_t x = 0, y = 0;
    std::memcpy(&x, a.data(), sizeof x);
    std::memcpy(&y, b.data(), sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  // Appends at the end, so the new row's record number is the new size of Records.
  void AddRecord(std::vector<TVariant> values, bool deleted = false) {
    Records.push_back(Record{deleted, std::move(values)});
  }
  // Brings the cursor to the current row first and returns its record number. Numbers count
  // deleted rows, so with B deleted, D is still 4.
  int RecNo() override {
    PositionAtCurrentRow();
    return pos_;
  }
  // Sets the position by record number, then resyncs the buffers around pos_.
  void SetRecNo(int n) override {
    CheckBrowseMode();
    pos_ = n;
    Resync(false);
  }
  bool CanModify() const override { return !ReadOnly; }

 protected:
  // Header plus one slot per column: two columns give 8 + 2 × 4 = 16 bytes.
  size_t RecordBufferSize() const override { return kHeader + slotOffset(Columns.size()); }
  // Field definitions are rebuilt from Columns on each open, copying ReadOnly and Hidden. The
  // cursor starts before the first record.
  void InternalOpen() override {
    if (FailOpen) throw EDatabaseError("Cannot open the table");
    if (AbandonOpen) return;
    FieldDefs().Clear();
    for (const TFieldDef& c : Columns) {
      TFieldDef& def = FieldDefs().Add(c.Name, c.DataType, c.Size, c.Required);
      def.ReadOnly = c.ReadOnly;
      def.Hidden = c.Hidden;
    }
    open_ = true;
    pos_ = 0;
  }
  void InternalClose() override { open_ = false; }
  bool IsCursorOpen() const override { return open_; }
  void InternalFirst() override {
    ++PositionCalls;
    pos_ = 0;
  }
  // One past the last record, so the next gmPrior read lands on the last record.
  void InternalLast() override {
    ++PositionCalls;
    pos_ = count() + 1;
  }
  // Steps pos_ one record at a time until a record passes both the deleted check and the filter.
  // gmCurrent reads pos_ as it is and never moves.
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode) override {
    for (;;) {
      // The first check keeps pos_ from growing past count() + 1, so repeated gmNext reads at the
      // end keep returning grEOF; gmPrior likewise stops at 0.
      if (mode == gmNext) {
        if (pos_ > count()) return grEOF;
        if (++pos_ > count()) return grEOF;
      } else if (mode == gmPrior) {
        if (pos_ < 1) return grBOF;
        if (--pos_ < 1) return grBOF;
      } else if (pos_ < 1 || pos_ > count()) {
        return grError;
      }
      readInto(buffer, pos_);
      ++Fetches;
      const Record& r = Records[static_cast<size_t>(pos_ - 1)];
      // The record is read into buffer before the filter runs, because DoFilterRecord looks at the
      // buffer's fields. ShowDeleted lets deleted rows reach the filter.
      const bool accepted = (ShowDeleted || !r.deleted) && DoFilterRecord(buffer);
      if (accepted) return grOK;
      // A rejected current record is an error because gmCurrent never moves to another record.
      // gmNext and gmPrior loop on to the next candidate.
      if (mode == gmCurrent) return grError;
    }
  }
  // An all-zero buffer has record number 0, flag 0 and every slot empty, so every field reads as
  // null.
  void InternalInitRecord(uint8_t* buffer) override { std::memset(buffer, 0, RecordBufferSize()); }
  // The lock is checked before reading, so a refused edit leaves buffer untouched. The reread
  // gives the edit the stored values.
  void InternalEdit(uint8_t* buffer) override {
    if (pos_ == LockedRecord) throw EDatabaseError("Record locked.");
    readInto(buffer, pos_);
  }
  // Collects the buffer's slot values into a new Record. An insert appends it, numbers it count()
  // and writes that number into the buffer header, so the posted row has a bookmark. An edit
  // replaces only the values of the record named in the header and leaves its deleted flag as it
  // was.
  void InternalPost(uint8_t* buffer) override {
    Record r;
    for (size_t i = 0; i < Columns.size(); ++i) r.values.push_back(slotValue(buffer, i));
    if (State() == dsInsert) {
      Records.push_back(std::move(r));
      const int32_t n = count();  // the new row's bookmark
      std::memcpy(buffer, &n, sizeof n);
    } else {
      Records[static_cast<size_t>(recNoOf(buffer) - 1)].values = std::move(r.values);
    }
  }
  // Marks the record named in the buffer's header as deleted. The row stays in Records, so
  // GetRecordCount still counts it.
  void InternalDelete(uint8_t* buffer) override {
    const int n = recNoOf(buffer);
    if (n == LockedRecord) throw EDatabaseError("Record locked.");
    Records[static_cast<size_t>(n - 1)].deleted = true;
  }
  // Positions on the record number held in the buffer header.
  void InternalSetToRecord(const uint8_t* buffer) override {
    ++PositionCalls;
    pos_ = recNoOf(buffer);
  }
  // The bookmark's first four bytes are the record number that readInto or InternalPost wrote.
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    ++PositionCalls;
    int32_t n = 0;
    std::memcpy(&n, bookmark.data(), sizeof n);
    pos_ = n;
  }
  // A posted insert's bookmark is the record number InternalPost wrote into the header.
  TBookmark InsertedBookmark(const uint8_t* buffer) const override {
    return GetBookmarkData(buffer);
  }
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const override {
    // Byte 4 of the header holds the flag; readInto sets it to bfCurrent.
    return static_cast<TBookmarkFlag>(buffer[4]);
  }
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override {
    buffer[4] = static_cast<uint8_t>(flag);
  }
  TBookmark GetBookmarkData(const uint8_t* buffer) const override {
    // The bookmark is the header's first four bytes, the int32 record number.
    return TBookmark(buffer, buffer + 4);
  }
  // Field numbers are 1-based, so field N reads slot N - 1. A clear value returns false and leaves
  // dst as it was. Otherwise the variant is converted to the field type's native form and copied
  // out.
  bool GetFieldData(const TField& field, void* dst, const uint8_t* buffer) const override {
    const TVariant v = slotValue(buffer, static_cast<size_t>(field.FieldNo() - 1));
    if (v.IsClear()) return false;
    TFieldValueBuffer native;
    variantToNative(field.DataType(), v, native);
    copyNative(field.DataType(), native, dst);
    return true;
  }
  // Each write first zeroes the slot, so a null src leaves the field null. Otherwise the value is
  // appended to values_ and its index + 1 is stored, so the first value ever stored gets id 1.
  void SetFieldData(const TField& field, const void* src, uint8_t* buffer) override {
    const size_t i = static_cast<size_t>(field.FieldNo() - 1);
    uint8_t* slot = buffer + kHeader + slotOffset(i);
    std::memset(slot, 0, kSlot);
    if (!src) return;
    const TVariant v = nativeToVariant(field.DataType(), src);
    // Values live in a side table; the slot holds its index + 1.
    values_.push_back(v);
    const int32_t id = static_cast<int32_t>(values_.size());
    std::memcpy(slot, &id, sizeof id);
  }
  int GetRecordCount() override { return count(); }

 private:
  static constexpr size_t kHeader = 8;  // record number (4), flag (1), padding
  static constexpr size_t kSlot = 4;
  // Slot i starts kHeader + 4·i bytes into the buffer, so column 1 starts at byte 12.
  static size_t slotOffset(size_t i) { return i * kSlot; }
  int count() const { return static_cast<int>(Records.size()); }
  // Reads the buffer's first four bytes as the record number. An initialised, unposted buffer
  // gives 0.
  static int recNoOf(const uint8_t* buffer) {
    int32_t n = 0;
    std::memcpy(&n, buffer, sizeof n);
    return n;
  }
  // Fills buffer from record n, which the callers keep in 1..count(). It clears the buffer, writes
  // the number and bfCurrent into the header, and gives each non-clear value a fresh values_
  // entry. Clear values leave slot 0, which reads back as null.
  void readInto(uint8_t* buffer, int n) {
    ++Reads;
    std::memset(buffer, 0, RecordBufferSize());
    const int32_t recNo = n;
    std::memcpy(buffer, &recNo, sizeof recNo);
    buffer[4] = bfCurrent;
    const Record& r = Records[static_cast<size_t>(n - 1)];
    for (size_t i = 0; i < Columns.size() && i < r.values.size(); ++i) {
      if (r.values[i].IsClear()) continue;
      values_.push_back(r.values[i]);
      const int32_t id = static_cast<int32_t>(values_.size());
      std::memcpy(buffer + kHeader + slotOffset(i), &id, sizeof id);
    }
  }
  // Slot id 0 means null; id k refers to values_[k - 1].
  TVariant slotValue(const uint8_t* buffer, size_t i) const {
    int32_t id = 0;
    std::memcpy(&id, buffer + kHeader + slotOffset(i), sizeof id);
    return id > 0 ? values_[static_cast<size_t>(id - 1)] : TVariant::Null();
  }
  // Writes into dst the member of v that matches the field type. Types not listed, strings among
  // them, are copied as std::string, so dst must point to one.
  static void copyNative(TFieldType type, const TFieldValueBuffer& v, void* dst) {
    switch (type) {
      case ftSmallint:
        *static_cast<int16_t*>(dst) = v.Small;
        break;
      case ftInteger:
      case ftWord:
      case ftAutoInc:
        *static_cast<int32_t*>(dst) = v.Int;
        break;
      case ftLargeint:
        *static_cast<int64_t*>(dst) = v.Large;
        break;
      case ftBoolean:
        *static_cast<bool*>(dst) = v.Bool;
        break;
      case ftFloat:
      case ftCurrency:
      case ftBCD:
      case ftDate:
      case ftTime:
      case ftDateTime:
        *static_cast<double*>(dst) = v.Float;
        break;
      default:
        *static_cast<std::string*>(dst) = v.Text;
        break;
    }
  }

  bool open_ = false;
  // The current record number: 0 before the first record, count() + 1 after the last.
  int pos_ = 0;
  // Values referred to by buffers; only grows, which is fine for a test.
  mutable std::vector<TVariant> values_;
};

}  // namespace tav::test
