// CSV as the tool reads and writes it: comma-separated, fields with commas,
// quotes or line breaks quoted with doubled quotes inside; CRLF or LF.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace tav::cli {

// Reads one record; std::nullopt at the end of input. Throws EConvertError on
// an unterminated quoted field.
std::optional<std::vector<std::string>> readCsvRecord(std::istream& in);

// Quotes a field when needed.
std::string csvField(const std::string& text);

}  // namespace tav::cli
