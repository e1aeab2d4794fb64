// The on-disk layout of a data file, its lock protocol, and the sizes and
// limits the data-file units share.
#pragma once

#include <cstddef>
#include <cstdint>

// On-disk layout of a data file (integers little-endian).
//
// Header: a fixed part (32 bytes; 68 at level 7), the field descriptors (32
// bytes each; 48 at level 7), the terminator 0x0D and, at level 7, the field
// properties; then the records, then the end marker 0x1A.
//
//   OFFSET  SIZE  DESCRIPTION
//   0       1     version: bits 0-2 the level (3: III or IV, 4: 7), 0x80 (III)
//                 or 0x88 (IV) with memo fields; 0xF5 FoxPro, 0x30 Visual FoxPro
//   1       3     date of the last update: year - 1900, month, day
//   4       4     record count
//   8       2     header length (up to the first record)
//   10      2     record length (deletion flag included)
//   12      16    reserved
//   28      1     1 when the production index X.mdx belongs to the table
//   29      1     language driver id (levels III and IV)
//   30      2     reserved
//   32      32    level 7: language driver name, zero-ended
//   64      4     level 7: reserved
//
// Field descriptor, levels III and IV:
//   0       11    name, zero-padded
//   11      1     type letter
//   12      4     reserved
//   16      1     size
//   17      1     decimals
//   18      14    reserved
// Field descriptor, level 7:
//   0       32    name, zero-padded
//   32      1     type letter
//   33      1     size
//   34      1     decimals
//   35      7     reserved
//   42      4     next autoincrement value
//   46      2     reserved
// Field properties (level 7): a 16-byte head (count at 0, offset of the
// entries at 2), entries of 15 bytes (field number at 2, kind at 4: 1
// required, 2 minimum, 3 maximum, 4 default; data offset at 11 and length at
// 13, from the head), then the data.
// Record: the deletion flag (' ' live, '*' deleted), then the fields in
// descriptor order, each `size` bytes.
//
// Lock protocol. An exclusive opening takes no locks. A shared opening
// follows these rules (each checked by an assert where it is relied on):
//   L1. Page 0 is the table lock. The header, with the record count and the
//       autoincrement counters, and the end marker are written only while
//       this opening holds it.
//   L2. Page n is the lock of record n. Record n is written only while this
//       opening holds it: edits and deletion marks between LockRecord and
//       UpdateRecord, stamps of the lock field, appends on their new slot.
//   L3. An append takes the lock of a free slot first, then the table lock,
//       and re-reads the header under the table lock: two appenders never
//       fill one slot, and the count each writes includes the other's.
//   L4. The table lock is re-entrant within an opening (TableLock); every

namespace tav::data_file_layout {

constexpr size_t kHdrVersion = 0, kHdrDate = 1, kHdrRecordCount = 4, kHdrHeaderLength = 8,
                 kHdrRecordLength = 10, kHdrMdxFlag = 28, kHdrLanguageId = 29,
                 kHdrLanguageName = 32;
constexpr size_t kDescName = 0, kDesc3Type = 11, kDesc3Size = 16, kDesc3Decimals = 17,
                 kDesc7Type = 32, kDesc7Size = 33, kDesc7Decimals = 34, kDesc7AutoInc = 42;
constexpr size_t kPropCount = 0, kPropEntries = 2, kPropFieldNo = 2, kPropKind = 4,
                 kPropDataOffset = 11, kPropDataLength = 13;

constexpr int kMaxFields = 4095;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr size_t kMaxComputerName = 260;
// Batch of a scan (an exclusive opening's, or a shared one's walk forward):
// big enough that the per-call cost vanishes, small enough to stay in the
// cache.
constexpr int32_t kReadAheadBytes = 64 * 1024;

// The length of a Visual FoxPro header's backlink after the field list.
constexpr int64_t kVfpBacklink = 263;

}  // namespace tav::data_file_layout
