// Types of the cursor layer that the table engine shares: dataset field types,
// the date-time scale, the dataset states, the record-source enumerations and
// the database error class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/errors.h"

namespace tav {

// s with the ASCII letters in upper case (names compare this way throughout).
inline std::string upperCaseAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftFixedChar,
  ftWideString,
  ftLargeint,
};

// States of a dataset. dsFilter and dsCalcFields are temporary: they last only
// while one fetched record is judged or its calculated fields are computed.
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsFilter, dsCalcFields };

enum TFieldKind { fkData, fkCalculated };

// How a record source is asked for a record, and what it answers.
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
// How one row changed the window (TDataSet::RefreshRow, TDataSet::Delete).
enum TRowChange { rcInserted, rcUpdated, rcDeleted };

// What a row buffer holds: a stored record, the position before the first or
// after the last record, or a new record that is not yet posted.
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };

// A bookmark is an opaque value copied out of a row buffer; its bytes are the
// record source's business. An empty bookmark names no record.
using TBookmark = std::vector<uint8_t>;

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

// Errors of the cursor layer and everything built on it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace tav
