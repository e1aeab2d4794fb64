// Field values as the tool shows and takes them: numbers with the field's
// decimals, dates as YYYY-MM-DD, date-times as YYYY-MM-DD hh:mm:ss, Booleans
// as T/F, texts converted between the table's code page and UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table/dbf_file.h"

namespace tav::cli {

enum class ValueKind { Text, Number, Boolean, Other };

struct FieldText {
  std::optional<std::string> text;  // nullopt: the field has no value
  ValueKind kind = ValueKind::Text;
  std::string problem;               // what is wrong with a memo that could not be read whole
  std::optional<std::string> bytes;  // a binary memo's bytes (text only describes them)
};

// The value of field `field` of `record`, as UTF-8 text.
FieldText fieldToText(const TDbfFile& table, int field, const uint8_t* record);
// The same, with what could not be read whole told in problems as
// "record N, field F: what".
FieldText rowFieldToText(const TDbfFile& table, int field, const uint8_t* record, int32_t recNo,
                         std::vector<std::string>* problems);

struct TextToFieldOptions {
  bool truncate = false;  // cut texts longer than the field instead of refusing them
};

// Stores UTF-8 `text` into field `field` of `record`; an empty text stores no
// value. Throws EConvertError when the text is not a value of the field's type
// or does not fit the field: a number needing more than the field's width, a
// text longer than the field (unless options.truncate), text the table's code
// page cannot hold. Numbers in N and F fields are stored from their digits, so
// integers as wide as the field stay exact. Memo fields are not set here: their
// texts go to the memo file at append.
void textToField(const TDbfFile& table, int field, const std::string& text, uint8_t* record,
                 const TextToFieldOptions& options = {});

// Text between the table's code page (the default open code page when the
// table names none) and UTF-8; utf8ToTable throws EConvertError when that
// code page is not available, when the text is not valid UTF-8 or holds a NUL,
// and when the code page cannot hold one of its characters (naming it).
int textCodePage(const TDbfFile& table);
std::string tableToUtf8(const TDbfFile& table, const std::string& bytes);
std::string utf8ToTable(const TDbfFile& table, const std::string& utf8);
// The same checks and conversion toward any code page.
std::string utf8ToCodePage(int codePage, const std::string& utf8);
// Table-side text cut to at most `width` bytes without splitting a two-byte
// character.
std::string cutToWidth(const std::string& bytes, size_t width, int codePage);

}  // namespace tav::cli
