#include "platform/db/db_dataset.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/db/db_link.h"
#include "platform/os/scope_guard.h"

namespace tav {

namespace {

// windowIndexByHalves: the window cannot be searched so.
constexpr int kNotSearchable = -2;

bool isTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo || t == ftFmtMemo;
}

}  // namespace

TDataSet::~TDataSet() {
  // A derived class has closed already (it must); drop what is left without
  // calling back into it.
  state_ = dsInactive;
  window_.clear();
  const std::vector<TDataSource*> sources = sources_;
  sources_.clear();
  for (TDataSource* source : sources) {
    source->dataSet_ = nullptr;
    const std::vector<TDataLink*> links = source->links_;
    for (TDataLink* link : links) link->updateActive(false);
  }
}

// --- opening and closing ----------------------------------------------------------

void TDataSet::Open() {
  if (Active()) return;
  fire(BeforeOpen);
  try {
    InternalOpen();
    if (!IsCursorOpen()) {  // abandoned by the source, without a message
      openFailed();
      return;
    }
    bindFields();
    state_ = dsBrowse;
    modified_ = false;
    bufferCount_ = wantedBufferCount();
    doFirst();
  } catch (...) {
    openFailed();
    throw;
  }
  dataEvent(Event::ActiveChanged);
  fire(AfterOpen);
}

void TDataSet::openFailed() {
  state_ = dsInactive;
  clearWindow();
  if (IsCursorOpen()) {
    try {
      InternalClose();
    } catch (...) {
      // The opening's own error is the one to report.
    }
  }
  unbindFields();
}

void TDataSet::Close() {
  if (!Active()) return;
  fire(BeforeClose);
  std::exception_ptr pending;
  if (editing()) {
    try {
      discardChange();
    } catch (...) {
      pending = std::current_exception();
    }
  }
  state_ = dsInactive;
  clearWindow();
  bof_ = eof_ = true;
  modified_ = false;
  insertAnchor_.clear();
  dataEvent(Event::ActiveChanged);
  try {
    InternalClose();
  } catch (...) {
    if (!pending) pending = std::current_exception();
  }
  unbindFields();
  if (pending) std::rethrow_exception(pending);
  fire(AfterClose);
}

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError(SDataSetOpen);
}

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

// --- rows ---------------------------------------------------------------------------

TDataSet::Row TDataSet::takeRow() {
  Row row;
  if (!pool_.empty()) {
    row = std::move(pool_.back());
    pool_.pop_back();
  }
  row.data.assign(RecordBufferSize(), 0);
  row.calc.assign(static_cast<size_t>(calcFieldCount_), TVariant());
  return row;
}

void TDataSet::releaseRow(Row&& row) {
  if (pool_.size() < 8) pool_.push_back(std::move(row));
}

void TDataSet::clearWindow() {
  while (!window_.empty()) {
    releaseRow(std::move(window_.back()));
    window_.pop_back();
  }
  active_ = 0;
  windowInBookmarkOrder_ = RowsInBookmarkOrder();
}

TDataSet::Row* TDataSet::currentRow() {
  return window_.empty() ? nullptr : &window_[static_cast<size_t>(active_)];
}

const TDataSet::Row* TDataSet::currentRow() const {
  return window_.empty() ? nullptr : &window_[static_cast<size_t>(active_)];
}

bool TDataSet::isInserted(const Row& row) const {
  return GetBookmarkFlag(row.data.data()) == bfInserted;
}

TGetResult TDataSet::fetch(Row& row, TGetMode mode) {
  const TGetResult result = GetRecord(row.data.data(), mode);
  if (result == grOK) computeCalcFields(row);
  return result;
}

void TDataSet::computeCalcFields(Row& row) {
  if (calcFieldCount_ == 0 && !OnCalcFields) return;
  row.calc.assign(static_cast<size_t>(calcFieldCount_), TVariant());
  if (!OnCalcFields) return;
  const TDataSetState savedState = state_;
  Row* const savedRow = calcRow_;
  state_ = dsCalcFields;
  calcRow_ = &row;
  os::ScopeExit restore([&] {
    state_ = savedState;
    calcRow_ = savedRow;
  });
  OnCalcFields(*this);
}

bool TDataSet::DoFilterRecord(const uint8_t* buffer) {
  if (!filtered_ || !onFilterRecord_) return true;
  const TDataSetState savedState = state_;
  const uint8_t* const savedBuffer = filterBuffer_;
  state_ = dsFilter;
  filterBuffer_ = buffer;
  os::ScopeExit restore([&] {
    state_ = savedState;
    filterBuffer_ = savedBuffer;
  });
  bool accept = true;
  onFilterRecord_(*this, accept);
  return accept;
}

const uint8_t* TDataSet::ActiveBuffer() const {
  switch (state_) {
    case dsFilter:
      return filterBuffer_;
    case dsCalcFields:
      return calcRow_ ? calcRow_->data.data() : nullptr;
    case dsBrowse:
    case dsEdit:
    case dsInsert: {
      const Row* row = currentRow();
      return row ? row->data.data() : nullptr;
    }
    default:
      return nullptr;
  }
}

void TDataSet::positionAt(const Row& row) {
  if (!isInserted(row)) {
    InternalSetToRecord(row.data.data());
  } else if (!insertAnchor_.empty()) {
    InternalGotoBookmark(insertAnchor_);
  } else {
    InternalFirst();
  }
}

void TDataSet::PositionAtCurrentRow() {
  if (const Row* row = currentRow())
    positionAt(*row);
  else
    InternalFirst();
}

// Fetches the row after the window's last row and appends it. A new row
// stands where the row it displaced stood, so the search continues from the
// last stored row before it, or from the displaced row itself.
bool TDataSet::fetchAfterWindow() {
  Row row = takeRow();
  TGetResult result;
  int j = static_cast<int>(window_.size()) - 1;
  while (j >= 0 && isInserted(window_[static_cast<size_t>(j)])) --j;
  if (j >= 0) {
    InternalSetToRecord(window_[static_cast<size_t>(j)].data.data());
    result = fetch(row, gmNext);
  } else if (!insertAnchor_.empty()) {
    InternalGotoBookmark(insertAnchor_);
    result = fetch(row, gmCurrent);
    if (result != grOK) result = fetch(row, gmNext);
  } else {
    InternalFirst();
    result = fetch(row, gmNext);
  }
  if (result != grOK) {
    releaseRow(std::move(row));
    return false;
  }
  window_.push_back(std::move(row));
  return true;
}

// Fetches the row before the window's first row and puts it in front; the
// current row and the links' windows keep their rows.
bool TDataSet::fetchBeforeWindow() {
  Row row = takeRow();
  TGetResult result;
  size_t j = 0;
  while (j < window_.size() && isInserted(window_[j])) ++j;
  if (j < window_.size()) {
    InternalSetToRecord(window_[j].data.data());
  } else if (!insertAnchor_.empty()) {
    InternalGotoBookmark(insertAnchor_);
  } else {
    InternalLast();
  }
  result = fetch(row, gmPrior);
  if (result != grOK) {
    releaseRow(std::move(row));
    return false;
  }
  const bool hadRows = !window_.empty();
  window_.push_front(std::move(row));
  if (hadRows) {
    ++active_;
    shiftLinks(1);
  }
  return true;
}

void TDataSet::fillForward() {
  while (static_cast<int>(window_.size()) < bufferCount_ && fetchAfterWindow()) {
  }
}

void TDataSet::fillBackward() {
  while (static_cast<int>(window_.size()) < bufferCount_ && fetchBeforeWindow()) {
  }
}

void TDataSet::doFirst() {
  clearWindow();
  InternalFirst();
  while (static_cast<int>(window_.size()) < bufferCount_) {
    Row row = takeRow();
    if (fetch(row, gmNext) != grOK) {
      releaseRow(std::move(row));
      break;
    }
    window_.push_back(std::move(row));
  }
  active_ = 0;
  bof_ = true;
  eof_ = window_.empty();
  clampLinks();
}

void TDataSet::doLast() {
  clearWindow();
  InternalLast();
  while (static_cast<int>(window_.size()) < bufferCount_) {
    Row row = takeRow();
    if (fetch(row, gmPrior) != grOK) {
      releaseRow(std::move(row));
      break;
    }
    window_.push_front(std::move(row));
  }
  active_ = window_.empty() ? 0 : static_cast<int>(window_.size()) - 1;
  eof_ = true;
  bof_ = window_.empty();
  clampLinks();
}

int TDataSet::doMoveBy(int distance) {
  int moved = 0;
  while (distance > 0) {
    if (active_ < static_cast<int>(window_.size()) - 1) {
      ++active_;
    } else {
      if (!fetchAfterWindow()) {
        eof_ = true;
        break;
      }
      if (static_cast<int>(window_.size()) > bufferCount_) {
        releaseRow(std::move(window_.front()));
        window_.pop_front();
        shiftLinks(-1);
      }
      active_ = static_cast<int>(window_.size()) - 1;
    }
    ++moved;
    --distance;
  }
  while (distance < 0) {
    if (active_ > 0) {
      --active_;
    } else {
      if (!fetchBeforeWindow()) {
        bof_ = true;
        break;
      }
      if (static_cast<int>(window_.size()) > bufferCount_) {
        releaseRow(std::move(window_.back()));
        window_.pop_back();
      }
      active_ = 0;
    }
    --moved;
    ++distance;
  }
  if (moved > 0) bof_ = false;
  if (moved < 0) eof_ = false;
  clampLinks();
  return moved;
}

void TDataSet::Resync(bool exact) {
  Row current = takeRow();
  TGetResult result = fetch(current, gmCurrent);
  if (result != grOK) {
    if (exact) {
      releaseRow(std::move(current));
      throw EDatabaseError(SRecordNotFound);
    }
    result = fetch(current, gmNext);
    if (result != grOK) result = fetch(current, gmPrior);
  }
  // Keep the current row where it stood in the window when possible.
  const int keepBefore = std::min(active_, bufferCount_ - 1);
  clearWindow();
  if (result != grOK) {
    releaseRow(std::move(current));
    bof_ = eof_ = true;
  } else {
    window_.push_back(std::move(current));
    for (int i = 0; i < keepBefore && fetchBeforeWindow(); ++i) {
    }
    fillForward();
    fillBackward();
    bof_ = eof_ = false;
  }
  clampLinks();
  dataEvent(Event::RowsChanged);
}

// --- navigation -----------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  fire(BeforeScroll);
  doFirst();
  dataEvent(Event::RowsChanged);
  fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  fire(BeforeScroll);
  doLast();
  dataEvent(Event::RowsChanged);
  fire(AfterScroll);
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  fire(BeforeScroll);
  const int moved = doMoveBy(distance);
  if (moved != 0) dataEvent(Event::CursorMoved, moved);
  fire(AfterScroll);
  return moved;
}

// --- bookmarks -------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const {
  const Row* row = currentRow();
  if (!Active() || !row || GetBookmarkFlag(row->data.data()) != bfCurrent) return TBookmark();
  return GetBookmarkData(row->data.data());
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  if (!BookmarkValid(bookmark)) throw EDatabaseError(SRecordNotFound);
  fire(BeforeScroll);
  const int i = windowIndexOf(bookmark, -1);
  if (i >= 0 && moveInWindow(i)) {
    dataEvent(Event::RowsChanged);
  } else {
    InternalGotoBookmark(bookmark);
    Resync(true);
  }
  fire(AfterScroll);
}

// Makes the window's row i current after reading it again from the source,
// without reading the rest of the window; false (nothing changed) when it is
// no row of the cursor any more.
bool TDataSet::moveInWindow(int i) {
  Row row = takeRow();
  InternalSetToRecord(window_[static_cast<size_t>(i)].data.data());
  if (fetch(row, gmCurrent) != grOK) {
    releaseRow(std::move(row));
    PositionAtCurrentRow();
    return false;
  }
  releaseRow(std::move(window_[static_cast<size_t>(i)]));
  window_[static_cast<size_t>(i)] = std::move(row);
  active_ = i;
  bof_ = eof_ = false;
  clampLinks();
  PositionAtCurrentRow();
  return true;
}

// Whether the window's first row is the cursor's first row.
bool TDataSet::windowStartsAtFirstRow() {
  if (window_.empty() || isInserted(window_.front())) return false;
  Row probe = takeRow();
  InternalSetToRecord(window_.front().data.data());
  const bool first = fetch(probe, gmPrior) != grOK;
  releaseRow(std::move(probe));
  PositionAtCurrentRow();
  return first;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = std::memcmp(a.data(), b.data(), a.size());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- changing rows ----------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (!editing()) return;
  dataEvent(Event::BeforePostRow);
  if (modified_)
    doPost();
  else
    Cancel();
}

void TDataSet::Insert() {
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(SDataSetReadOnly);
  fire(BeforeInsert);
  fire(BeforeScroll);
  Row row = takeRow();
  InternalInitRecord(row.data.data());
  SetBookmarkFlag(row.data.data(), bfInserted);
  if (window_.empty()) {
    insertAnchor_.clear();
    window_.push_back(std::move(row));
    active_ = 0;
  } else {
    insertAnchor_ = GetBookmarkData(window_[static_cast<size_t>(active_)].data.data());
    window_.insert(window_.begin() + active_, std::move(row));
    if (static_cast<int>(window_.size()) > bufferCount_) {
      releaseRow(std::move(window_.back()));
      window_.pop_back();
    }
  }
  state_ = dsInsert;
  modified_ = false;
  clampLinks();
  dataEvent(Event::EditStateChanged);
  dataEvent(Event::RowsChanged);
  if (OnNewRecord) {
    try {
      OnNewRecord(*this);
    } catch (...) {
      Cancel();
      throw;
    }
    // Defaults alone do not make a row worth writing.
    modified_ = false;
  }
  fire(AfterInsert);
  fire(AfterScroll);
}

void TDataSet::Edit() {
  if (editing()) return;
  CheckActive();
  if (window_.empty()) {
    Insert();
    return;
  }
  if (!CanModify()) throw EDatabaseError(SDataSetReadOnly);
  fire(BeforeEdit);
  Row& row = window_[static_cast<size_t>(active_)];
  positionAt(row);
  InternalEdit(row.data.data());
  computeCalcFields(row);
  state_ = dsEdit;
  modified_ = false;
  dataEvent(Event::EditStateChanged);
  dataEvent(Event::RowFieldChanged, 0);
  fire(AfterEdit);
}

void TDataSet::Post() {
  if (!editing()) throw EDatabaseError(SNotEditing);
  dataEvent(Event::BeforePostRow);
  doPost();
}

void TDataSet::doPost() {
  fire(BeforePost);
  checkRequiredFields();
  uint8_t* buffer = window_[static_cast<size_t>(active_)].data.data();
  InternalPost(buffer);
  postedBookmark_ = state_ == dsInsert ? InsertedBookmark(buffer) : GetBookmarkData(buffer);
  finishChange(false);
  fire(AfterPost);
}

void TDataSet::Cancel() {
  if (!editing()) return;
  fire(BeforeCancel);
  InternalCancel();
  finishChange(true);
  fire(AfterCancel);
}

// Leaves the edit or insert state after the change was written or dropped,
// and re-reads the window around the row that was current when it began.
void TDataSet::finishChange(bool removeInserted) {
  TBookmark target;
  const bool inserting = state_ == dsInsert;
  if (inserting)
    target = insertAnchor_;
  else if (const Row* row = currentRow())
    target = GetBookmarkData(row->data.data());
  state_ = dsBrowse;
  modified_ = false;
  dataEvent(Event::EditStateChanged);
  if (inserting && settleInsert(!removeInserted)) return;
  // A written change reads its row alone when the order keeps it in place.
  if (!inserting && !removeInserted && !target.empty() &&
      rereadRow(target, active_) == Reread::Settled)
    return;
  if (removeInserted) dropInsertedRow();
  insertAnchor_.clear();
  if (target.empty())
    InternalFirst();
  else
    InternalGotoBookmark(target);
  Resync(false);
}

// Takes the row being inserted out of the window; the row it displaced is
// current again.
void TDataSet::dropInsertedRow() {
  for (size_t i = 0; i < window_.size(); ++i) {
    if (!isInserted(window_[i])) continue;
    releaseRow(std::move(window_[i]));
    window_.erase(window_.begin() + static_cast<std::ptrdiff_t>(i));
    if (active_ > static_cast<int>(i) ||
        (active_ > 0 && active_ >= static_cast<int>(window_.size())))
      --active_;
    return;
  }
}

// Only the new row is read (none when the insert was cancelled); the rest of
// the window stays. False when the new row's place is not known: then the
// caller reads the whole window again.
bool TDataSet::settleInsert(bool posted) {
  if (posted && !BookmarkValid(postedBookmark_)) return false;
  dropInsertedRow();
  // Rows the insert pushed out of the window come back (from the displaced
  // row when none is left).
  fillForward();
  fillBackward();
  insertAnchor_.clear();
  // The refill may have read the new row already (the window reached it).
  if (posted && windowIndexOf(postedBookmark_, -1) < 0) {
    Row row = takeRow();
    InternalGotoBookmark(postedBookmark_);
    if (fetch(row, gmCurrent) == grOK) {
      const int at = placeInWindow(postedBookmark_, -1);
      if (at < 0) {
        // Not next to the window's rows: the window is read again.
        releaseRow(std::move(row));
        return false;
      }
      window_.insert(window_.begin() + at, std::move(row));
      if (at <= active_ && window_.size() > 1) ++active_;
      trimWindow();
    } else {
      releaseRow(std::move(row));  // not a row here (the filter hides it)
    }
  }
  clampLinks();
  bof_ = eof_ = window_.empty();
  PositionAtCurrentRow();
  dataEvent(Event::RowsChanged);
  return true;
}

// Drops a pending change while closing: no events, the links learn that the
// edit ended.
void TDataSet::discardChange() {
  std::exception_ptr error;
  try {
    InternalCancel();
  } catch (...) {
    error = std::current_exception();
  }
  state_ = dsBrowse;
  modified_ = false;
  insertAnchor_.clear();
  dataEvent(Event::EditStateChanged);
  if (error) std::rethrow_exception(error);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (window_.empty()) throw EDatabaseError(SDataSetEmpty);
  if (!CanModify()) throw EDatabaseError(SDataSetReadOnly);
  fire(BeforeDelete);
  fire(BeforeScroll);
  Row& row = window_[static_cast<size_t>(active_)];
  const TBookmark target = GetBookmarkData(row.data.data());
  positionAt(row);
  InternalDelete(row.data.data());
  const bool wasEditing = state_ == dsEdit;
  state_ = dsBrowse;
  modified_ = false;
  if (wasEditing) dataEvent(Event::EditStateChanged);
  if (!dropDeletedRow(target)) {
    InternalGotoBookmark(target);
    Resync(false);
  }
  fire(AfterDelete);
  fire(AfterScroll);
}

// The current row, just deleted, leaves the window when it is no row of the
// cursor any more; one row fills the window (the one after its end, else the
// one before its start), so that a delete reads one row, not the window. The
// row after the deleted one becomes current, or the one before it at the
// end. False (nothing changed) when the row is still shown, or is the
// window's only row (the window is then read around it, as it is small).
bool TDataSet::dropDeletedRow(const TBookmark& target) {
  if (window_.size() < 2) return false;
  {
    Row probe = takeRow();
    InternalGotoBookmark(target);
    const TGetResult still = fetch(probe, gmCurrent);
    releaseRow(std::move(probe));
    if (still == grOK) return false;
  }
  int at = active_;
  releaseRow(std::move(window_[static_cast<size_t>(at)]));
  window_.erase(window_.begin() + at);
  for (TDataLink* link : links())
    if (link->first_ > at) --link->first_;
  active_ = std::min(at, static_cast<int>(window_.size()) - 1);
  if (static_cast<int>(window_.size()) < bufferCount_ && !fetchAfterWindow() && fetchBeforeWindow())
    ++at;  // every row moved one place down
  if (at < static_cast<int>(window_.size())) active_ = at;
  bof_ = eof_ = false;
  clampLinks();
  PositionAtCurrentRow();
  dataEvent(Event::RowRefreshed, rcDeleted, at);
  return true;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  fire(BeforeRefresh);
  InternalRefresh();
  const TBookmark target = GetBookmark();
  if (target.empty())
    InternalFirst();
  else
    InternalGotoBookmark(target);
  Resync(false);
  fire(AfterRefresh);
}

bool TDataSet::BookmarkIs(const uint8_t* buffer, const TBookmark& bookmark) const {
  return CompareBookmarks(GetBookmarkData(buffer), bookmark) == 0;
}

// Index of the stored row with this bookmark, the window's row `skip` left
// out; -1 when none.
int TDataSet::windowIndexOf(const TBookmark& bookmark, int skip) const {
  if (windowInBookmarkOrder_) {
    // A bookmark names one row: when that row is `skip`, no other has it.
    const int i = windowIndexByHalves(bookmark);
    if (i != kNotSearchable) return i == skip ? -1 : i;
  }
  for (size_t i = 0; i < window_.size(); ++i) {
    if (static_cast<int>(i) == skip || isInserted(window_[i])) continue;
    if (BookmarkIs(window_[i].data.data(), bookmark)) return static_cast<int>(i);
  }
  return -1;
}

// The row of a window in bookmark order with this bookmark (-1: none), found
// by halves; kNotSearchable when a row met has no bookmark of its own (a row
// being inserted).
int TDataSet::windowIndexByHalves(const TBookmark& bookmark) const {
  size_t low = 0, high = window_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const uint8_t* row = window_[mid].data.data();
    if (GetBookmarkFlag(row) != bfCurrent) return kNotSearchable;
    const int order = CompareBookmarks(GetBookmarkData(row), bookmark);
    if (order == 0) return static_cast<int>(mid);
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return -1;
}

// The row after which the source's order puts the row, or the row before
// which it does, found in the window (without the row `skip`): the index the
// row takes in that window, or -1 when neither neighbour is in it.
int TDataSet::placeInWindow(const TBookmark& bookmark, int skip) {
  Row probe = takeRow();
  os::ScopeExit release([&] { releaseRow(std::move(probe)); });
  const int rows = static_cast<int>(window_.size()) - (skip >= 0 ? 1 : 0);
  InternalGotoBookmark(bookmark);
  if (GetRecord(probe.data.data(), gmPrior) == grOK) {
    const int prior = windowIndexOf(GetBookmarkData(probe.data.data()), skip);
    if (prior >= 0) return skip >= 0 && prior > skip ? prior : prior + 1;
    return -1;
  }
  // The first row of all: it goes first when the window starts at the row
  // that follows it (or the window holds nothing else).
  if (rows == 0) return 0;
  InternalGotoBookmark(bookmark);
  if (GetRecord(probe.data.data(), gmNext) != grOK) return -1;
  const int next = windowIndexOf(GetBookmarkData(probe.data.data()), skip);
  const int first = skip == 0 ? 1 : 0;
  return next == first ? 0 : -1;
}

void TDataSet::RefreshRow(const TBookmark& bookmark) {
  CheckBrowseMode();
  if (!BookmarkValid(bookmark)) return;
  if (window_.empty()) {
    Refresh();
    return;
  }
  const int old = windowIndexOf(bookmark, -1);
  const Reread result = rereadRow(bookmark, old);
  // A row of the window that is gone, or a row whose place the window cannot
  // settle: the window is read again.
  if (result == Reread::Unsettled || (result == Reread::NotARow && old >= 0)) Refresh();
}

// Reads the row with this bookmark again: in place when it stood at `old` of
// the window and its neighbours keep it there, or into the window next to
// its neighbour when it was not in it (old < 0). The links hear RowRefreshed.
TDataSet::Reread TDataSet::rereadRow(const TBookmark& bookmark, int old) {
  Row row = takeRow();
  InternalGotoBookmark(bookmark);
  if (fetch(row, gmCurrent) != grOK) {
    releaseRow(std::move(row));
    PositionAtCurrentRow();
    return Reread::NotARow;
  }
  const int at = placeInWindow(bookmark, old);
  if (at < 0 || (old >= 0 && at != old)) {
    // Beyond the window, or moved in the order.
    releaseRow(std::move(row));
    PositionAtCurrentRow();
    return Reread::Unsettled;
  }
  TRowChange change = rcUpdated;
  if (old >= 0) {
    releaseRow(std::move(window_[static_cast<size_t>(old)]));
    window_[static_cast<size_t>(old)] = std::move(row);
  } else {
    change = rcInserted;
    window_.insert(window_.begin() + at, std::move(row));
    if (at <= active_) ++active_;  // the current row stays current
    for (TDataLink* link : links())
      if (link->first_ > at) ++link->first_;
  }
  clampLinks();
  PositionAtCurrentRow();
  dataEvent(Event::RowRefreshed, change, at);
  if (static_cast<int>(window_.size()) > bufferCount_) {
    // No link took the extra row: the window is cut back to its size and
    // the links read it again.
    trimWindow();
    dataEvent(Event::RowsChanged);
  }
  return Reread::Settled;
}

// Cuts the window down to bufferCount_ rows, keeping the current row.
void TDataSet::trimWindow() {
  while (static_cast<int>(window_.size()) > bufferCount_) {
    if (active_ < static_cast<int>(window_.size()) - 1) {
      releaseRow(std::move(window_.back()));
      window_.pop_back();
    } else {
      releaseRow(std::move(window_.front()));
      window_.pop_front();
      --active_;
      shiftLinks(-1);
    }
  }
  clampLinks();
}

void TDataSet::checkRequiredFields() const {
  for (const auto& field : fields_)
    if (field->FieldKind() == fkData && field->Required && !field->ReadOnly && field->IsNull())
      throw EDatabaseError(formatMessage(SFieldRequired, field->FieldName().c_str()));
}

// --- filtering ---------------------------------------------------------------------------

void TDataSet::SetFilter(const std::string& text) {
  filter_ = text;
  if (Active() && filtered_) Refresh();
}

void TDataSet::SetFiltered(bool filtered) {
  filtered_ = filtered;
  if (Active()) Refresh();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  onFilterRecord_ = std::move(handler);
  if (Active() && filtered_) Refresh();
}

// --- searching -----------------------------------------------------------------------------

bool TDataSet::rowMatches(const std::vector<TField*>& fields, const std::vector<TVariant>& values,
                          TLocateOptions options) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    const TField& field = *fields[i];
    const TVariant& value = values[i];
    const bool last = i + 1 == fields.size();
    if (isTextType(field.DataType())) {
      std::string text = field.AsString();
      std::string wanted = value.AsString();
      if (options & loCaseInsensitive) {
        text = upperCaseAscii(text);
        wanted = upperCaseAscii(wanted);
      }
      const bool partial = (options & loPartialKey) && last && text.size() > wanted.size() &&
                           text.compare(0, wanted.size(), wanted) == 0;
      if (text != wanted && !partial) return false;
    } else if (value.IsClear()) {
      if (!field.IsNull()) return false;
    } else if (field.IsNull()) {
      return false;
    } else if (field.DataType() == ftBoolean) {
      try {
        if (field.AsBoolean() != value.AsBoolean()) return false;
      } catch (const EConvertError&) {
        return false;
      }
    } else {
      try {
        if (field.AsFloat() != value.AsFloat()) return false;
      } catch (const EConvertError&) {
        return false;
      }
    }
  }
  return true;
}

bool TDataSet::Locate(const std::string& keyFields, const std::vector<TVariant>& values,
                      TLocateOptions options) {
  CheckActive();
  fire(BeforeScroll);
  CheckBrowseMode();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  if (fields.empty() || fields.size() != values.size()) return false;
  const TBookmark saved = GetBookmark();
  const int savedActive = active_;
  bool found = false;
  DisableControls();
  try {
    // A window that starts at the first row answers from memory (the row it
    // finds read again, to be sure it still matches); otherwise the rows are
    // read from the first.
    if (windowStartsAtFirstRow()) {
      // One number field: its value read straight from each row's buffer,
      // as the field reads it, without the field's own calls per row.
      std::optional<double> number;
      const TField& first = *fields.front();
      if (fields.size() == 1 && options == 0 && first.DataType() == ftFloat &&
          first.FieldKind() == fkData && first.FieldNo() > 0 && !values.front().IsClear()) {
        try {
          number = values.front().AsFloat();
        } catch (const EConvertError&) {
        }
      }
      for (int i = 0; i < static_cast<int>(window_.size()) && !found; ++i) {
        if (number) {
          double stored = 0;
          if (!GetFieldData(first, &stored, window_[static_cast<size_t>(i)].data.data()) ||
              stored != *number)
            continue;
        }
        active_ = i;
        if (rowMatches(fields, values, options))
          found = moveInWindow(i) && rowMatches(fields, values, options);
      }
      if (!found) {
        active_ = savedActive;
        PositionAtCurrentRow();
      }
    }
    if (!found) doFirst();
    while (!found && !eof_ && !window_.empty()) {
      if (rowMatches(fields, values, options)) {
        found = true;
        break;
      }
      doMoveBy(1);
    }
    if (!found && !saved.empty()) {
      active_ = std::min(savedActive, std::max(0, static_cast<int>(window_.size()) - 1));
      InternalGotoBookmark(saved);
      Resync(false);
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  if (found) fire(AfterScroll);
  return found;
}

// --- notifications --------------------------------------------------------------------------

std::vector<TDataLink*> TDataSet::links() const {
  std::vector<TDataLink*> all;
  for (const TDataSource* source : sources_)
    all.insert(all.end(), source->links_.begin(), source->links_.end());
  return all;
}

void TDataSet::dataEvent(Event event, intptr_t info, int position) {
  if (event == Event::ActiveChanged) {
    if (!ControlsDisabled()) linksActiveChanged();
    return;
  }
  if (ControlsDisabled() && event != Event::BeforePostRow) {
    if (event == Event::FieldsChanged) layoutChangedWhileDisabled_ = true;
    return;
  }
  const std::vector<TDataLink*> snapshot = links();
  for (TDataLink* link : snapshot) {
    // A handler may have detached (or destroyed) a later link.
    const std::vector<TDataLink*> now = links();
    if (std::find(now.begin(), now.end(), link) == now.end()) continue;
    if (!link->active_) continue;
    switch (event) {
      case Event::RowsChanged:
        link->RowsChanged();
        break;
      case Event::CursorMoved:
        link->CursorMoved(static_cast<int>(info));
        break;
      case Event::FieldsChanged:
        link->FieldsChanged();
        break;
      case Event::RowFieldChanged:
        link->RowFieldChanged(reinterpret_cast<TField*>(info));
        break;
      case Event::EditStateChanged:
        link->EditStateChanged();
        break;
      case Event::BeforePostRow:
        link->BeforePostRow();
        break;
      case Event::RowRefreshed:
        link->RowRefreshed(static_cast<TRowChange>(info), position - link->first_);
        break;
      case Event::ActiveChanged:
        break;
    }
  }
}

void TDataSet::linksActiveChanged() {
  const std::vector<TDataLink*> snapshot = links();
  for (TDataLink* link : snapshot) {
    const std::vector<TDataLink*> now = links();
    if (std::find(now.begin(), now.end(), link) != now.end()) link->updateActive(false);
  }
}

void TDataSet::DisableControls() {
  if (disableCount_++ == 0) {
    disabledActive_ = Active();
    disabledEditing_ = editing();
    layoutChangedWhileDisabled_ = false;
  }
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  linksActiveChanged();
  if (Active() && disabledActive_) {
    if (editing() != disabledEditing_) dataEvent(Event::EditStateChanged);
    if (layoutChangedWhileDisabled_) dataEvent(Event::FieldsChanged);
    dataEvent(Event::RowsChanged);
  }
}

void TDataSet::fieldLayoutChanged() {
  if (Active()) dataEvent(Event::FieldsChanged);
}

// --- window size and links --------------------------------------------------------------------

int TDataSet::wantedBufferCount() const {
  int wanted = 1;
  for (const TDataLink* link : links()) wanted = std::max(wanted, link->bufferCount_);
  return wanted;
}

void TDataSet::updateBufferCount() {
  const int wanted = wantedBufferCount();
  if (!Active() || state_ == dsFilter || state_ == dsCalcFields) {
    if (!Active()) bufferCount_ = wanted;
    return;
  }
  if (wanted < bufferCount_) {
    bufferCount_ = wanted;
    trimWindow();
  } else if (wanted > bufferCount_) {
    bufferCount_ = wanted;
    fillForward();
    fillBackward();
    clampLinks();
  } else {
    clampLinks();
  }
}

void TDataSet::shiftLinks(int delta) {
  for (TDataLink* link : links()) link->first_ += delta;
}

void TDataSet::clampLinks() {
  const int size = static_cast<int>(window_.size());
  for (TDataLink* link : links()) {
    const int count = link->bufferCount_;
    int& first = link->first_;
    if (count <= 0 || size == 0) {
      first = 0;
      continue;
    }
    if (active_ < first) first = active_;
    if (active_ >= first + count) first = active_ - count + 1;
    if (first + count > size) first = std::max(0, size - count);
    if (first < 0) first = 0;
  }
}

void TDataSet::attachSource(TDataSource* source) {
  sources_.push_back(source);
  updateBufferCount();
}

void TDataSet::detachSource(TDataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
  updateBufferCount();
}

}  // namespace tav
