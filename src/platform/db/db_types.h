// Types of the cursor layer that the table engine shares: dataset field types,
// the date-time scale and the database error class.
#pragma once

#include <string>

#include "platform/os/errors.h"

namespace tav {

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

// Errors of the cursor layer and everything built on it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace tav
