// TDataSource connects links to one dataset; TDataLink is how a data-aware
// view follows a dataset.
//
// A link sees a sub-window of the dataset's row window: BufferCount rows that
// contain the current row (the dataset's window is as large as the largest
// BufferCount of its links). ActiveRecord is the current row's position in the
// link's window; setting it only changes which windowed row the fields read,
// without moving the record source and without notifications (and it is
// ignored while a row is being edited or inserted, so that field writes always
// reach that row).
//
// Notifications, delivered synchronously inside the operation that causes
// them, in this order where several come from one operation:
//   SourceActiveChanged  the link's active state changed: the dataset opened or
//                        closed, or the link or its source was (dis)connected
//   RowsChanged          the rows may have changed: after First, Last, Post,
//                        Cancel, a Delete whose row stays shown (deleted rows
//                        shown), Refresh, Locate, GotoBookmark, a filter
//                        change, and when a new row is begun
//   CursorMoved(n)       the current row moved n rows (MoveBy, Next, Prior)
//   RowRefreshed(c, p)   RefreshRow re-read one row: it came into the window at
//                        position p (rcInserted; the rows from p on moved down
//                        one, and p may lie just past the link's window), or it
//                        was re-read in place at p (rcUpdated; also after Post
//                        of a change that keeps the row's place, instead of
//                        RowsChanged), or Delete took it out of the window
//                        (rcDeleted; p is where the rows that followed it now
//                        start; at most one row was read to fill the window,
//                        after its end or, when none is there, before its
//                        start). The default treats it as RowsChanged.
//   FieldsChanged        the field layout changed (a field's visibility or label)
//   RowFieldChanged(f)   field f of the current row was written in edit or
//                        insert state; nullptr: the whole current row changed
//                        (Edit re-read it)
//   EditStateChanged     the dataset entered or left the edit or insert state
//                        (sent before the RowsChanged of the same operation)
//   BeforePostRow        the current row is about to be written (also sent
//                        while notifications are disabled)
#pragma once

#include <vector>

#include "platform/db/db_dataset.h"

namespace tav {

class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }

 private:
  friend class TDataSet;
  friend class TDataLink;
  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->dataSet_ : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const;

  // Rows this link wants in its window (default 1; 0 asks for none).
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int count);
  // Rows in the link's window: the smaller of BufferCount and the rows the
  // dataset holds from the link's first row on.
  int RecordCount() const;
  int ActiveRecord() const;
  void SetActiveRecord(int position);
  // Moves the dataset's current row; returns the rows moved.
  int MoveBy(int distance);

 protected:
  virtual void SourceActiveChanged() {}
  virtual void RowsChanged() {}
  virtual void CursorMoved(int /*distance*/) {}
  virtual void RowRefreshed(TRowChange /*change*/, int /*position*/) { RowsChanged(); }
  virtual void FieldsChanged() {}
  virtual void RowFieldChanged(TField* /*field*/) {}
  virtual void EditStateChanged() {}
  virtual void BeforePostRow() {}

 private:
  friend class TDataSet;
  friend class TDataSource;
  // Re-reads the active state; tells the link when it changed (or always
  // with force, when it was moved from one open dataset to another).
  void updateActive(bool force);

  TDataSource* source_ = nullptr;
  int bufferCount_ = 1;
  int first_ = 0;  // dataset window index of the link's first row
  bool active_ = false;
};

}  // namespace tav
