/*
 * Reads CSV one record per call by scanning characters with a quoted-state flag, and writes a
 * field quoted only when it holds a comma, quote, CR or LF.
 */
#include "cli/csv.h"

#include "platform/os/errors.h"

namespace tav::cli {

std::optional<std::vector<std::string>> readCsvRecord(std::istream& in) {
  std::vector<std::string> fields;
  std::string field;
  int c = in.get();
  // Only an exhausted stream ends input; a blank line gives a record of one empty field.
  if (c == EOF) return std::nullopt;
  bool quoted = false, wasQuoted = false;
  for (;; c = in.get()) {
    if (quoted) {
      if (c == EOF) throw EConvertError("Unterminated quoted field in CSV input.");
      if (c == '"') {
        if (in.peek() == '"') {
          in.get();
          field += '"';
        } else {
          quoted = false;
        }
      } else {
        field += static_cast<char>(c);
      }
      continue;
    }
    // A quote opens quoting only as a field's first character and only once per field; any other
    // quote is kept literally.
    if (c == '"' && field.empty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
      wasQuoted = false;
    } else if (c == '\n' || c == EOF) {
      break;
    } else if (c == '\r') {
      if (in.peek() == '\n') in.get();
      break;
    } else {
      field += static_cast<char>(c);
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tav::cli
