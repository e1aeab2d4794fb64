// The table engine's fixed message texts.
#pragma once

namespace tav {

// Filled in by formatMessage with the path. The index code raises it for an .ndx file that does
// not exist.
inline constexpr const char* STRING_FILE_NOT_FOUND = "Open: file not found: \"%s\".";
inline constexpr const char* STRING_NEED_EXCLUSIVE_ACCESS =
    "Exclusive access is required for this operation.";
// Also thrown unformatted when a memo field is too narrow for its block number.
inline constexpr const char* STRING_INVALID_DBF_FILE = "Invalid DBF file.";
// 4095 matches kMaxFields.
inline constexpr const char* STRING_INVALID_FIELD_COUNT =
    "Invalid field count: %d (must be between 1 and 4095).";
inline constexpr const char* STRING_INVALID_FIELD_TYPE = "Invalid field type '%c' for field '%s'.";
inline constexpr const char* STRING_RECORD_LOCKED = "Record locked.";
inline constexpr const char* STRING_FILE_EXISTS = "File exists: \"%s\"";
inline constexpr const char* STRING_CANNOT_CREATE = "Cannot create \"%s\"";
// %04X prints the locale as four hexadecimal digits.
inline constexpr const char* STRING_NO_LANGUAGE_DRIVER =
    "No language driver for code page %d and locale %04X";
inline constexpr const char* STRING_TABLE_CUT_SHORT =
    "The table is cut short: its header counts %s records, the file holds %s (%s missing).";
inline constexpr const char* STRING_FOXPRO_READ_ONLY =
    "FoxPro tables can only be opened read-only.";

}  // namespace tav
