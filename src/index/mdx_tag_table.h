// TMdxTagEntry: the tag table of an MDX header and the flags byte of a tag
// header, read in one place for opening a file and for listing its tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_file.h"

namespace tav {

// One entry of the tag table.
struct TMdxTagEntry {
  int32_t HeaderBlock = 0;  // the block of the tag's header page
  std::string Name;         // upper-cased (ASCII letters)
  uint8_t KeyType = 0;      // the entry's key type letter
};

// The entries of the tag table of an MDX header (kMdxHeaderSize bytes). A
// table whose counts do not fit the header gives no entries and its fault in
// `fault`; a sound one leaves `fault` null.
std::vector<TMdxTagEntry> readMdxTagTable(const uint8_t* header, const char*& fault);

// The order and uniqueness a tag header's flags byte records (UniqueMode 0
// none, 1 unique, 2 distinct), and the options CreateTag takes for them.
struct TTagFlags {
  bool Descending = false;
  int UniqueMode = 0;
};
TTagFlags tagFlags(uint8_t flags);
TIndexOptions tagOptions(TTagFlags flags);

}  // namespace tav
