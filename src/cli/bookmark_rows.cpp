/*
 * Finds the four bookmark fields by name and checks their kinds, then walks every record slot of
 * the table in batches of up to 256. Each slot's deletion mark, NG and NP as numbers, and NAME and
 * URL as text go into one reused row that is handed to the callback. findBookmarkFields must run
 * first, because forEachBookmarkRow reads the field indices it returns.
 */
#include "cli/bookmark_rows.h"

#include <algorithm>
#include <vector>

#include "platform/os/errors.h"

namespace tav::cli {

namespace {

int requireField(const TDbfFile& table, const char* name, bool numeric) {
  const int i = table.FieldIndex(name);
  if (i < 0)
    throw EConvertError(
        formatMessage("The table has no field %s: it is not a bookmark table", name));
  const char letter = table.FieldList[i].NativeFieldType();
  // NG and NP accept a DBF field of type N or F, NAME and URL only type C; any other type letter
  // raises.
  const bool ok = numeric ? letter == 'N' || letter == 'F' : letter == 'C';
  if (!ok)
    throw EConvertError(formatMessage("Field %s is of type %c: a bookmark table has %s there", name,
                                      letter, numeric ? "a number" : "text"));
  return i;
}

std::optional<double> number(const TDbfFile& table, int field, const uint8_t* record) {
  double v = 0;
  // A failed read, as for a blank field, gives no value rather than zero.
  if (!table.ReadFieldValue(field, ftFloat, &v, record)) return std::nullopt;
  return v;
}

}  // namespace

TBookmarkFields findBookmarkFields(const TDbfFile& table) {
  TBookmarkFields f;
  f.NG = requireField(table, "NG", true);
  f.NAME = requireField(table, "NAME", false);
  f.NP = requireField(table, "NP", true);
  f.URL = requireField(table, "URL", false);
  return f;
}

void forEachBookmarkRow(TDbfFile& table, const TBookmarkFields& fields,
                        const std::function<void(const TBookmarkRow&)>& visit) {
  const int32_t size = table.GetRecordSize();
  const int32_t records = table.PageCount();
  constexpr int32_t kBatch = 256;
  std::vector<uint8_t> buffer(static_cast<size_t>(size) * kBatch);
  TBookmarkRow row;
  // Record numbers start at 1; with 600 records the batches are 256, 256, then 88.
  for (int32_t first = 1; first <= records;) {
    const int32_t want = std::min(kBatch, records - first + 1);
    const int32_t got = table.ReadRecords(first, want, buffer.data());
    // A read that returns nothing ends the walk early instead of looping forever.
    if (got <= 0) break;
    for (int32_t k = 0; k < got; ++k) {
      const uint8_t* record = buffer.data() + static_cast<size_t>(k) * static_cast<size_t>(size);
      // The first byte of each record is its deletion mark, '*' when deleted.
      row.Deleted = record[0] == '*';
      row.NG = number(table, fields.NG, record);
      row.NP = number(table, fields.NP, record);
      // The same row serves every record, so its texts are emptied first and no earlier record's
      // text carries over.
      row.NAME.clear();
      row.URL.clear();
      table.ReadFieldValue(fields.NAME, ftString, &row.NAME, record);
      table.ReadFieldValue(fields.URL, ftString, &row.URL, record);
      visit(row);
    }
    first += got;
  }
}

}  // namespace tav::cli
