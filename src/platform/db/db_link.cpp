/*
 * Keeps the two-way wiring between data sources, links and a dataset: a source holds its dataset
 * and a list of link pointers, and each link points back to its source. Whenever a link joins or
 * leaves a source, the dataset is asked to update its buffer count. Every connection change ends
 * in updateActive, which re-reads whether the dataset is open and notifies the link. RecordCount
 * and ActiveRecord are computed from the dataset's row window, offset by the link's first_ index.
 */
#include "platform/db/db_link.h"

#include <algorithm>

namespace tav {

// --- TDataSource ------------------------------------------------------------------

TDataSource::~TDataSource() {
  // Dropping the dataset first sends every still-connected link through updateActive with no
  // dataset, so links that were active are told they are now inactive.
  SetDataSet(nullptr);
  // Copy, then clear, so that each link loses its source pointer and its destructor no longer
  // edits this list.
  const std::vector<TDataLink*> links = links_;
  links_.clear();
  for (TDataLink* link : links) link->source_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  const bool wasActive = dataSet_ && dataSet_->Active();
  if (dataSet_) dataSet_->detachSource(this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->attachSource(this);
  // Links that stay active learn of the new dataset too.
  const bool force = wasActive && dataSet_ && dataSet_->Active();
  const std::vector<TDataLink*> links = links_;
  // A notification may disconnect other links or change links_, so the loop walks a copy and skips
  // any link that is no longer on the live list.
  for (TDataLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->updateActive(force);
}

// --- TDataLink ----------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (!source_) return;
  auto& links = source_->links_;
  links.erase(std::remove(links.begin(), links.end(), this), links.end());
  // With this link gone, its BufferCount no longer counts toward the dataset's window.
  if (TDataSet* dataSet = source_->dataSet_) dataSet->updateBufferCount();
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  TDataSet* const oldDataSet = DataSet();
  const bool wasActive = active_;
  if (source_) {
    auto& links = source_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
    if (oldDataSet) oldDataSet->updateBufferCount();
  }
  source_ = source;
  if (source_) {
    source_->links_.push_back(this);
    if (TDataSet* dataSet = DataSet()) dataSet->updateBufferCount();
  }
  const bool nowActive = DataSet() && DataSet()->Active();
  // Force only when the link was active, is still active, and now sees a different dataset;
  // active_ alone would not change then, but the link must still hear of the switch.
  updateActive(wasActive && nowActive && DataSet() != oldDataSet);
}

void TDataLink::updateActive(bool force) {
  TDataSet* dataSet = DataSet();
  const bool now = dataSet && dataSet->Active();
  if (now == active_ && !force) return;
  active_ = now;
  // The old offset belonged to the previous window, so the link starts over at the window's first
  // row.
  first_ = 0;
  if (now) dataSet->clampLinks();
  SourceActiveChanged();
}

bool TDataLink::Editing() const {
  TDataSet* dataSet = DataSet();
  return active_ && dataSet && dataSet->editing();
}

void TDataLink::SetBufferCount(int count) {
  count = std::max(0, count);
  if (count == bufferCount_) return;
  bufferCount_ = count;
  if (TDataSet* dataSet = DataSet()) dataSet->updateBufferCount();
}

int TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (!active_ || !dataSet || !dataSet->Active() || bufferCount_ <= 0) return 0;
  const int rows = static_cast<int>(dataSet->window_.size()) - first_;
  // Example: a window of 10 rows, first_ at 7 and BufferCount 5 gives 3; first_ past the window
  // end gives 0.
  return std::clamp(rows, 0, bufferCount_);
}

int TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  if (!active_ || !dataSet || !dataSet->Active()) return 0;
  return dataSet->active_ - first_;
}

void TDataLink::SetActiveRecord(int position) {
  TDataSet* dataSet = DataSet();
  // The row being edited or inserted stays the one fields write to.
  if (!dataSet || dataSet->editing() || position < 0 || position >= RecordCount()) return;
  // Out-of-range positions are dropped silently rather than clamped.
  dataSet->active_ = first_ + position;
}

int TDataLink::MoveBy(int distance) {
  TDataSet* dataSet = DataSet();
  return active_ && dataSet ? dataSet->MoveBy(distance) : 0;
}

}  // namespace tav
