// TDataSet: the generic cursor over a record source.
//
// Promises:
// - States inactive, browse, edit, insert, and the temporary filter and
//   calculation states that last only while one fetched record is judged or
//   computed.
// - A window of consecutive rows around the current row, as many as the
//   largest BufferCount of the attached links (1 when none). Rows reach the
//   window only through GetRecord; moving inside the window reads nothing.
//   Only the window is buffered, whatever the size of the table.
// - The window is filled from the first row by Open and First, from the last by
//   Last, and re-read around the current row after Post, Cancel, Delete,
//   Refresh, Locate, GotoBookmark and filter changes.
// - A pending edit or insert is finished (posted when a field was written,
//   cancelled otherwise) before every move, Refresh, Locate and Insert.
// - Links are told synchronously, inside the operation (see TDataLink).
//
// A record source derives from TDataSet and implements the protected
// interface below. Row buffers are byte arrays of RecordBufferSize() owned by
// the layer; their layout (record image, bookmark, bookmark flag) is the
// source's. The source keeps its own position; the layer always positions it
// (InternalSetToRecord, InternalGotoBookmark, InternalFirst, InternalLast)
// before asking for the next or prior record, so a source never has to guess
// where a previous caller left it. A derived class must call Close() in its
// destructor, since closing calls back into it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db_consts.h"
#include "platform/db/db_fields.h"
#include "platform/db/db_types.h"
#include "platform/db/db_variant.h"

namespace tav {

class TDataSource;
class TDataLink;
class TDataSet;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

class TDataSet {
 public:
  TDataSet() = default;
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // --- opening ---
  void Open();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TDataSetState State() const { return state_; }

  // --- navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Returns the number of rows actually moved (negative backwards).
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return window_.empty(); }
  // Position of the current row as the source numbers it (-1 when unknown).
  virtual int RecNo() { return -1; }
  virtual void SetRecNo(int) {}
  int RecordCount();

  // --- changing rows ---
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  void Refresh();
  // Another cursor over the same records wrote the row with this bookmark
  // (appended or changed it). Only that row is read again: it goes into the
  // window where the source's order puts it, or replaces itself in place,
  // and the links hear RowRefreshed. When its place cannot be settled from
  // the window alone (it lies beyond the window, moved in the order, or is
  // no longer a row), this is a Refresh. A row that is neither in the window
  // nor a row now changes nothing.
  void RefreshRow(const TBookmark& bookmark);
  // The bookmark of the row the last Post wrote (empty before any).
  const TBookmark& PostedBookmark() const { return postedBookmark_; }
  // Posts a pending change when a field was written, cancels it otherwise.
  void CheckBrowseMode();
  bool Modified() const { return modified_; }
  virtual bool CanModify() const { return true; }

  // --- bookmarks ---
  // The current row's bookmark; empty when there is no stored current row.
  TBookmark GetBookmark() const;
  // Makes the bookmarked row current and re-reads the window around it;
  // "Record not found" when the row is no longer a row.
  void GotoBookmark(const TBookmark& bookmark);
  void MoveToBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  virtual bool BookmarkValid(const TBookmark& bookmark) { return !bookmark.empty(); }
  // <0, 0, >0; an empty bookmark orders before any other.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

  // --- searching ---
  // Makes the first row whose fields (names separated by ';') equal the values
  // current. One value per named field; otherwise false and nothing moves.
  virtual bool Locate(const std::string& keyFields, const std::vector<TVariant>& values,
                      TLocateOptions options);
  bool Locate(const std::string& keyFields, const TVariant& value, TLocateOptions options) {
    return Locate(keyFields, std::vector<TVariant>{value}, options);
  }

  // --- filtering ---
  const std::string& Filter() const { return filter_; }
  virtual void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool filtered);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecord(TFilterRecordEvent handler);

  // --- notifications ---
  // While disabled, links are told nothing; enabling tells them what changed
  // in one go (a rows-changed notification when the dataset stayed open).
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // --- fields ---
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int i) const { return *fields_[static_cast<size_t>(i)]; }
  TField* FindField(const std::string& name) const;
  // "Field '%s' not found" when absent.
  TField& FieldByName(const std::string& name) const;
  // Fields named in a text of names separated by ';', in that order.
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // Declares a persistent field (kept across Close); only while closed. When
  // a dataset has persistent data fields, only they are bound at Open.
  template <class T>
  T& AddField(const std::string& name, int size = 0, TFieldKind kind = fkData) {
    auto field = std::make_unique<T>();
    T& ref = *field;
    addPersistentField(std::move(field), name, size, kind);
    return ref;
  }

  // --- events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;

 protected:
  // --- the record source ---
  virtual size_t RecordBufferSize() const = 0;
  // Opens the source and fills FieldDefs() (which keep their content across
  // Close, so that a source may create a table from them). Leaving IsCursorOpen() false
  // abandons the opening silently.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Moves (gmNext, gmPrior) or stays (gmCurrent) and reads the record into
  // buffer, skipping records the source or DoFilterRecord rejects. gmCurrent
  // answers grError when the current record is not a row.
  virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode) = 0;
  // Prepares the buffer of a new row.
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  // Start of an edit of the row in buffer (the source stands on it); may
  // re-read it into buffer. May throw to refuse the edit.
  virtual void InternalEdit(uint8_t* /*buffer*/) {}
  // Writes the row in buffer: State() tells edit from insert. Where an
  // appended record goes is the source's business; the layer re-reads the
  // window around the row that was current when the insert began.
  virtual void InternalPost(uint8_t* buffer) = 0;
  // After InternalPost of an insert: the new row's bookmark, when the source
  // knows it (empty: unknown, and the whole window is read again).
  virtual TBookmark InsertedBookmark(const uint8_t* /*buffer*/) const { return {}; }
  virtual void InternalCancel() {}
  // Deletes the row in buffer (the source stands on it; State() may be edit).
  virtual void InternalDelete(uint8_t* buffer) = 0;
  virtual void InternalRefresh() {}
  // Positions the source on the stored row of buffer.
  virtual void InternalSetToRecord(const uint8_t* buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const = 0;
  virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;
  virtual TBookmark GetBookmarkData(const uint8_t* buffer) const = 0;
  // Whether the row in buffer has this bookmark (through GetBookmarkData and
  // CompareBookmarks); a source may answer without making a copy.
  virtual bool BookmarkIs(const uint8_t* buffer, const TBookmark& bookmark) const;
  // Whether the source gives its rows in ascending bookmark order
  // (CompareBookmarks), so that a row of the window is found by halves.
  virtual bool RowsInBookmarkOrder() const { return false; }
  // The source's order changed without the window being read again (until
  // it is, rows of the window are looked for one by one).
  void SourceOrderChanged() { windowInBookmarkOrder_ = false; }
  // Field values of the row in buffer, native values as listed in db_fields.h.
  // GetFieldData returns false when the field has no value (dst untouched).
  virtual bool GetFieldData(const TField& field, void* dst, const uint8_t* buffer) const = 0;
  // src == nullptr writes "no value".
  virtual void SetFieldData(const TField& field, const void* src, uint8_t* buffer) = 0;
  virtual int GetRecordCount() = 0;

  // --- helpers for record sources ---
  // Runs OnFilterRecord (when Filtered) on the record in buffer, in the
  // temporary filter state in which fields read that record.
  bool DoFilterRecord(const uint8_t* buffer);
  // The buffer fields read now (nullptr when none).
  const uint8_t* ActiveBuffer() const;
  // Positions the source on the current row (before the first row when the
  // window is empty; on the row an insert displaced for a new row).
  void PositionAtCurrentRow();
  // Re-reads the window around the record the source stands on and tells the
  // links. With exact, a record that is not a row is "Record not found" and
  // the window is left as it was; otherwise the next (or else the prior) row
  // becomes current.
  void Resync(bool exact);
  void CheckActive() const;
  void CheckInactive() const;
  void DoBeforeScroll() { fire(BeforeScroll); }
  void DoAfterScroll() { fire(AfterScroll); }

 private:
  friend class TField;
  friend class TDataSource;
  friend class TDataLink;

  struct Row {
    std::vector<uint8_t> data;
    std::vector<TVariant> calc;
  };
  enum class Event {
    ActiveChanged,
    RowsChanged,
    CursorMoved,
    FieldsChanged,
    RowFieldChanged,
    EditStateChanged,
    BeforePostRow,
    RowRefreshed
  };

  void fire(const TDataSetNotifyEvent& e) {
    if (e) e(*this);
  }
  void dataEvent(Event event, intptr_t info = 0, int position = 0);
  // Where a re-read row belongs in the window without it (-1: not settled).
  int placeInWindow(const TBookmark& bookmark, int skip);
  int windowIndexOf(const TBookmark& bookmark, int skip) const;
  int windowIndexByHalves(const TBookmark& bookmark) const;
  void trimWindow();
  bool editing() const { return state_ == dsEdit || state_ == dsInsert; }

  // Rows.
  Row takeRow();
  void releaseRow(Row&& row);
  void clearWindow();
  TGetResult fetch(Row& row, TGetMode mode);
  void computeCalcFields(Row& row);
  bool isInserted(const Row& row) const;
  bool fetchAfterWindow();
  bool fetchBeforeWindow();
  void fillForward();
  void fillBackward();
  void doFirst();
  void doLast();
  int doMoveBy(int distance);
  void doPost();
  void discardChange();
  void finishChange(bool removeInserted);
  // After an insert ended: the new row (when posted and a row of this
  // cursor) goes where the order puts it, and the window is filled up.
  bool settleInsert(bool posted);
  void dropInsertedRow();
  // One row read again (RefreshRow, a written change): Settled when it went
  // into the window and the links heard RowRefreshed; NotARow when it is no
  // row of this cursor now; Unsettled when the window alone cannot place it.
  enum class Reread { Settled, NotARow, Unsettled };
  Reread rereadRow(const TBookmark& bookmark, int old);
  bool dropDeletedRow(const TBookmark& target);
  bool moveInWindow(int i);
  bool windowStartsAtFirstRow();
  void positionAt(const Row& row);
  Row* currentRow();
  const Row* currentRow() const;

  // Window size and links.
  int wantedBufferCount() const;
  void updateBufferCount();
  void shiftLinks(int delta);
  void clampLinks();
  std::vector<TDataLink*> links() const;
  void attachSource(TDataSource* source);
  void detachSource(TDataSource* source);
  void linksActiveChanged();

  // Fields.
  void addPersistentField(std::unique_ptr<TField> field, const std::string& name, int size,
                          TFieldKind kind);
  void bindFields();
  void unbindFields();
  bool getFieldValue(const TField& field, TFieldValueBuffer& value) const;
  void setFieldValue(TField& field, const TFieldValueBuffer* value);
  void fieldLayoutChanged();
  void checkRequiredFields() const;
  bool rowMatches(const std::vector<TField*>& fields, const std::vector<TVariant>& values,
                  TLocateOptions options) const;
  void openFailed();

  TDataSetState state_ = dsInactive;
  std::deque<Row> window_;
  // The window's rows stand in bookmark order: the source said so when the
  // window was last read from scratch, and its order has not changed since.
  bool windowInBookmarkOrder_ = false;
  std::vector<Row> pool_;
  int active_ = 0;
  int bufferCount_ = 1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool inNewRecord_ = false;
  // Bookmark of the row a pending insert displaced (empty: none).
  TBookmark insertAnchor_;
  TBookmark postedBookmark_;

  // Temporary states.
  const uint8_t* filterBuffer_ = nullptr;
  Row* calcRow_ = nullptr;

  std::string filter_;
  bool filtered_ = false;
  TFilterRecordEvent onFilterRecord_;

  int disableCount_ = 0;
  bool disabledActive_ = false;
  bool disabledEditing_ = false;
  bool layoutChangedWhileDisabled_ = false;

  TFieldDefs fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  int calcFieldCount_ = 0;

  std::vector<TDataSource*> sources_;
};

}  // namespace tav
