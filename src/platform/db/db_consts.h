// The cursor layer's fixed message texts.
#pragma once

namespace tav {

// Thrown by CheckActive when the dataset is not active; CheckInactive throws the next text when it
// is.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
// Thrown by Delete when the window holds no row; the next text is thrown by Insert, Edit and
// Delete when CanModify is false.
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
// Thrown by Post outside the edit and insert states.
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
// Thrown by GotoBookmark for a bookmark that is not valid, and by Resync(true) when the current
// row cannot be read.
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
// formatMessage fills '%s' with the field's name when checkRequiredFields finds a required data
// field null.
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
// The three '%s' take, in order, the field name, the expected type and the actual type.
inline constexpr const char* SFieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldTypeNotSupported = "Field '%s' is of an unsupported type";
// The '%s' take, in order, the value, the field name, then the low and high bounds.
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* SInvalidDate = "'%s' is not a valid date";
inline constexpr const char* SInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr const char* SDataSourceCircular = "Circular datalinks are not allowed";

}  // namespace tav
