/*
 * Reads an MDX header's tag table into entries and turns a tag header's flags byte into order and
 * uniqueness, and those into creation options. readMdxTagTable checks the table's counts against
 * the header before it reads any entry, and tagFlags feeds tagOptions.
 */
#include "index/mdx_tag_table.h"

#include <cstring>

#include "index/index_layout.h"
#include "platform/db/db_types.h"

namespace tav {

using namespace index_layout;

std::vector<TMdxTagEntry> readMdxTagTable(const uint8_t* h, const char*& fault) {
  fault = nullptr;
  const int32_t slots = h[kMdxTagSlotCount];
  const int32_t entryLen = h[kMdxTagEntryLength];
  const int32_t count = getLE16(h + kMdxTagCount);
  // With the head entry the last tag entry ends at kMdxTagTable + entryLen * (count + 1), so that
  // end must stay inside the header; a count above either slot limit is refused as well.
  if (entryLen < kMdxTagEntryLen || count > slots || count > kMdxTagSlots ||
      int32_t(kMdxTagTable) + entryLen * (count + 1) > kMdxHeaderSize) {
    fault = "the tag table is malformed";
    return {};
  }
  std::vector<TMdxTagEntry> entries;
  for (int32_t i = 0; i < count; ++i) {
    // The table's first entry is its head; the tags follow it.
    const uint8_t* e = h + kMdxTagTable + entryLen + i * entryLen;
    TMdxTagEntry entry;
    entry.HeaderBlock = static_cast<int32_t>(getLE32(e + kEntryHeaderBlock));
    entry.Name =
        upperCaseAscii(std::string(reinterpret_cast<const char*>(e + kEntryName),
                                   strnlen(reinterpret_cast<const char*>(e + kEntryName), 11)));
    entry.KeyType = e[kEntryKeyType];
    entries.push_back(std::move(entry));
  }
  return entries;
}

TTagFlags tagFlags(uint8_t flags) {
  TTagFlags f;
  f.Descending = (flags & 0x08) != 0;
  // Bit 0x40 marks uniqueness and 0x20 then picks distinct (2) over unique (1); 0x20 without 0x40
  // gives 0.
  f.UniqueMode = (flags & 0x40) ? ((flags & 0x20) ? 2 : 1) : 0;
  return f;
}

TIndexOptions tagOptions(TTagFlags flags) {
  TIndexOptions options = ixExpression;
  if (flags.Descending) options |= ixDescending;
  if (flags.UniqueMode == 1) options |= ixUnique;
  if (flags.UniqueMode == 2) options |= ixPrimary;
  return options;
}

}  // namespace tav
