// TRecordKeys: what a data file needs of an index file that follows its
// records. The data file calls it for every record it writes; the index layer
// above implements it, so the data file is built and tested without it.
//
// Promises of an implementation: AddKeys and ReplaceKeys change every key of
// the record or raise and change nothing; the Undo calls take back a change
// that failed part-way in another index file and never raise for a key that
// is already gone; the exclusive switch follows the data file's.
#pragma once

#include <cstdint>

namespace tav {

class TRecordKeys {
 public:
  virtual ~TRecordKeys() = default;

  virtual void AddKeys(int32_t recNo, const uint8_t* record) = 0;
  virtual void UndoAddKeys(int32_t recNo, const uint8_t* record) = 0;
  virtual void ReplaceKeys(int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) = 0;
  virtual void UndoReplaceKeys(int32_t recNo, const uint8_t* newRecord,
                               const uint8_t* oldRecord) = 0;
  // A deleted record's keys: the index decides whether they stay.
  virtual void RemoveDeletedKeys(int32_t recNo, const uint8_t* record) = 0;
  virtual void EnterExclusive() = 0;
  virtual void LeaveExclusive() = 0;
};

}  // namespace tav
