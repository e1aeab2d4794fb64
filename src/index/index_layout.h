// The on-disk layout of the MDX and NDX index files, and the sizes and limits
// the index units share.
#pragma once

#include <cstddef>
#include <cstdint>

// On-disk layout of the index files (integers little-endian).
//
// MDX file: a 2048-byte header (blocks 0-3 of 512 bytes), then tag headers
// and pages of 1024 bytes (two blocks each), addressed by block number.
//   OFFSET  SIZE  DESCRIPTION
//   0       1     version (2)
//   1       3     date of creation: year - 1900, month, day
//   4       16    the table's name without extension, zero-padded
//   20      2     blocks per page (2)
//   22      2     page length in bytes (1024)
//   24      1     1: the production index of its table
//   25      1     tag slots (48)
//   26      1     length of a tag-table entry (32)
//   28      2     tag count
//   31      1     language driver id of the table
//   32      4     blocks in the file (the next free block)
//   44      3     date of the last update
//   512     ...   the tag table: slot 0 (byte 17 holds 1), then one entry a
//                 tag
// Tag-table entry:
//   0       4     block of the tag's header
//   4       11    tag name, zero-ended
//   15      1     0x00: key expression, 0x10: a field
//   20      1     2
//   21      1     key type: 'C', 'N' (others are read, never computed)
//
// Tag header (MDX: a page of its own; NDX: the file's first 512 bytes):
//   0       4     root page
//   4       4     MDX: blocks the tag uses; NDX: the next free page
//   8       1     flags: 0x08 descending, 0x40 unique, 0x20 distinct (with
//                 0x40), 0x10 character key
//   9       1     key type: 'C' or 'N'
//   10      2     NDX: 0x5800
//   12      2     key length
//   14      2     keys per page
//   16      2     NDX: 1 for a numeric key
//   18      2     entry length
//   20      2     2
//   23      1     NDX: 0x01 unique, 0x21 distinct
//   24      220   key expression, zero-ended
//   246     1     1
//
// MDX page: entry count (4), 4 zero bytes, entries of a 4-byte pointer (the
// record number on a leaf, the lower page elsewhere) and the key. NDX page
// (512 bytes): entry count (4), entries of lower page (4), record number (4)
// and the key. An inner page has one entry more than its count: the last
// holds only its lower page.

namespace tav::index_layout {

// What an exclusive opening keeps of its index pages: every inner page of
// trees of some million keys, and the leaves used last.
constexpr size_t kPageCacheBytes = size_t(8) << 20;
// What a shared opening keeps of its inner pages: every inner page of the
// program's two tags over a few million rows.
constexpr size_t kHintBytes = size_t(16) << 20;

constexpr size_t kMdxVersion = 0, kMdxCreated = 1, kMdxTableName = 4, kMdxBlocksPerPage = 20,
                 kMdxPageLength = 22, kMdxProduction = 24, kMdxTagSlotCount = 25,
                 kMdxTagEntryLength = 26, kMdxTagCount = 28, kMdxLanguageId = 31,
                 kMdxBlockCount = 32, kMdxUpdated = 44, kMdxTagTable = 512;
constexpr size_t kEntryHeaderBlock = 0, kEntryName = 4, kEntryKeyKind = 15, kEntryTwo = 20,
                 kEntryKeyType = 21;
constexpr size_t kTagRoot = 0, kTagBlocks = 4, kNdxNextPage = 4, kTagFlags = 8, kTagKeyType = 9,
                 kNdxMark = 10, kTagKeyLength = 12, kTagMaxKeys = 14, kNdxNumeric = 16,
                 kTagEntryLength = 18, kTagTwo = 20, kTagReserved = 22, kNdxUnique = 23,
                 kTagExpression = 24, kTagExpressionSize = 220, kTagOne = 246;

constexpr int32_t kMdxHeaderSize = 2048;
constexpr int32_t kMdxPageLen = 1024;
constexpr int32_t kNdxPageLen = 512;
constexpr int32_t kBlockSize = 512;
constexpr int32_t kMdxTagSlots = 48;
constexpr int32_t kMdxMaxTags = 47;
constexpr int32_t kMdxTagEntryLen = 32;
constexpr int32_t kMaxKeyLen = 100;
constexpr int32_t kMaxDepth = 64;
// The longest key expression the tag header holds (with its terminator).
constexpr int kMaxExpressionLen = static_cast<int>(kTagExpressionSize) - 1;
// Slack after each page buffer so that a damaged count can never make an
// accessor reach past the allocation.
constexpr size_t kSlack = 256;

const uint8_t kMarkerKey[256] = {};

inline int32_t roundUp4(int32_t n) { return (n + 3) & ~3; }

}  // namespace tav::index_layout
