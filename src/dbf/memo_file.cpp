#include "dbf/memo_file.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/os/scope_guard.h"

// On-disk layout of a memo file (integers little-endian). Block n lies at
// n * block size; block 0 holds the header.
//   OFFSET  SIZE  DESCRIPTION
//   0       4     next free block
//   16      1     level III: 3
//   20      2     levels IV and 7: block size (a multiple of 128; level III:
//                 always 512)
// Memo, levels IV and 7: the signature FF FF 08 00, the length (4) counting
// these 8 bytes, then the text, in consecutive blocks. Memo, level III: the
// text ended by 1A 1A, in consecutive blocks. Unused bytes of a memo's last
// block are blanks.
// Appends take the lock of block 0 (the header) while they read the next
// free block, write the memo and advance the header.

namespace tav {
namespace {

constexpr size_t kHdrNextFree = 0, kHdrLevel3 = 16, kHdrBlockSize = 20;
constexpr size_t kMemoLength = 4;

constexpr int32_t kHeaderBytes = 512;
constexpr int32_t kDefaultBlockSize = 512;
constexpr int32_t kSignatureSize = 8;
constexpr uint8_t kSignature[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr uint8_t kEnd = 0x1A;
// dBase IV ends a memo's text with field-end bytes after its counted length;
// readers that take the length loosely stop there.
constexpr uint8_t kFieldEnd = 0x1F;

bool validBlockSize(int32_t n) { return n > 0 && n % 128 == 0 && n <= 0xFFFF; }

bool isFoxPro(TDbfLevel level) { return level == lvFoxPro || level == lvVisualFoxPro; }

// FoxPro memo files (".fpt") keep their numbers big-endian: the block size at
// header offset 6, and before each memo its type and length.
constexpr int32_t kFptBlockSizeAt = 6;
constexpr int32_t kFptMemoHeader = 8;

}  // namespace

TDbtFile::TDbtFile(std::string fileName) : TPagedFile(std::move(fileName)) {}

TDbtFile::~TDbtFile() {
  try {
    Close();
  } catch (...) {
    // A failing header flush while being destroyed has nowhere to go.
  }
}

void TDbtFile::Open(TFileAccessMode mode, bool createIfMissing, int32_t blockSize,
                    TDbfLevel level) {
  if (Opened) return;
  SetAccessMode(mode);
  SetCreateIfMissing(createIfMissing);
  RequestedBlockSize = blockSize;
  Level = level;
  Open();
}

void TDbtFile::Open() {
  if (Opened) return;
  // Memo blocks are locked as real bytes; block n lies at n * block size.
  SetMarkerLocks(false);
  SetOffsetAfterHeader(false);
  OpenFile();
  SetHeaderSize(kHeaderBytes);
  const bool readOnly = GetAccessMode() == amReadOnly;
  const bool fresh = IsCreateMode() || GetCachedSize() == 0;
  bool write = false;
  uint8_t* h = GetHeader();
  if (Level == lvDBase3) h[kHdrLevel3] = 3;
  if (fresh && !readOnly) {
    putLE32(h + kHdrNextFree, 1);
    const int32_t size = Level == lvDBase3 || !validBlockSize(RequestedBlockSize)
                             ? kDefaultBlockSize
                             : RequestedBlockSize;
    putLE16(h + kHdrBlockSize, static_cast<uint16_t>(size));
    write = true;
  }
  int32_t blockSize = kDefaultBlockSize;
  if (isFoxPro(Level)) {
    // Read only: any block size the writer chose (FoxPro's default is 64).
    // The header keeps its 512 bytes; memos start behind it.
    if (!readOnly) throw EDbfError(STRING_FOXPRO_MEMO_READ_ONLY);
    blockSize = (h[kFptBlockSizeAt] << 8) | h[kFptBlockSizeAt + 1];
    if (blockSize == 0) blockSize = kDefaultBlockSize;
    SetRecordSize(blockSize);
    Buffer.assign(static_cast<size_t>(blockSize) + 16, 0);
    Opened = true;
    return;
  }
  if (Level != lvDBase3) {
    blockSize = getLE16(h + kHdrBlockSize);
    if (!validBlockSize(blockSize)) {
      blockSize = kDefaultBlockSize;
      putLE16(h + kHdrBlockSize, static_cast<uint16_t>(blockSize));
      write = !readOnly;
    }
  }
  // The header region is one block: with blocks under 512 bytes, writing all
  // 512 header bytes would overwrite the first memo blocks.
  if (blockSize < kHeaderBytes) {
    const std::vector<uint8_t> keep(h, h + blockSize);
    SetHeaderSize(blockSize);
    std::copy(keep.begin(), keep.end(), GetHeader());
  }
  if (write) WriteHeader();
  SetRecordSize(blockSize);
  Buffer.assign(static_cast<size_t>(blockSize) + 16, 0);
  Opened = true;
}

void TDbtFile::Close() {
  // Release the buffer even when the last header write fails.
  Opened = false;
  Buffer.clear();
  Buffer.shrink_to_fit();
  TPagedFile::CloseFile();
}

int32_t TDbtFile::NextFreeBlock() const {
  const uint8_t* h = GetHeader();
  return h ? static_cast<int32_t>(getLE32(h + kHdrNextFree) & 0x7FFFFFFF) : 0;
}

void TDbtFile::LoadMemo(int32_t firstBlock, std::string& stream) { ReadMemo(firstBlock, stream); }

std::string TDbtFile::ReadMemo(int32_t firstBlock, std::string& stream) {
  stream.clear();
  const int32_t bs = RecordSize;
  if (!Opened || firstBlock <= 0 || bs <= 0) return {};
  uint8_t* buf = Buffer.data();
  int32_t block = firstBlock;
  // Reads go through ReadBlock: a page read beyond the end would make the
  // paged file take the file for longer than it is.
  auto readBlock = [&](int32_t b) { return ReadBlock(buf, bs, int64_t(b) * bs); };
  int32_t n = readBlock(block);
  if (n <= 0)
    return formatMessage("block %d lies beyond the end of the memo file", static_cast<int>(block));

  const bool fox = isFoxPro(Level);
  if (fox || (n >= kSignatureSize && std::memcmp(buf, kSignature, 4) == 0)) {
    // FoxPro: type and length, big-endian; dBase IV: signature and a length
    // that counts the 8 header bytes too.
    if (n < kSignatureSize) return "its block header is cut short";
    const uint32_t length =
        fox ? getBE32(buf + kMemoLength) + uint32_t(kFptMemoHeader) : getLE32(buf + kMemoLength);
    if (length <= uint32_t(kSignatureSize)) return {};
    // The length is only believed as far as the file goes. A length that
    // runs past the end is damaged: then the text also stops where another
    // memo's block begins. A length that fits is believed whole, since a
    // memo's own bytes may look like another memo's header.
    const bool lengthFits = int64_t(block) * bs + int64_t(length) <= FileLength();
    uint64_t remaining = length - uint32_t(kSignatureSize);
    const uint64_t take = std::min<uint64_t>(remaining, uint64_t(n - kSignatureSize));
    stream.append(reinterpret_cast<const char*>(buf + kSignatureSize), size_t(take));
    remaining -= take;
    while (remaining > 0 && n == bs && block < INT32_MAX) {
      n = readBlock(++block);
      if (n <= 0) break;
      if (!fox && !lengthFits && n >= kSignatureSize && std::memcmp(buf, kSignature, 4) == 0)
        return formatMessage("its length %u runs into the memo at block %d", length,
                             static_cast<int>(block));
      const uint64_t part = std::min<uint64_t>(remaining, uint64_t(n));
      stream.append(reinterpret_cast<const char*>(buf), size_t(part));
      remaining -= part;
    }
    if (remaining > 0)
      return formatMessage("its length %u runs past the end of the memo file", length);
    return {};
  }

  // dBase III layout: up to the first 1A 1A, possibly split over two blocks.
  bool prevEndsWithEnd = false;
  for (;;) {
    if (prevEndsWithEnd && buf[0] == kEnd) {
      stream.pop_back();
      return {};
    }
    for (int32_t i = 0; i + 1 < n; ++i) {
      if (buf[i] == kEnd && buf[i + 1] == kEnd) {
        stream.append(reinterpret_cast<const char*>(buf), size_t(i));
        return {};
      }
    }
    stream.append(reinterpret_cast<const char*>(buf), size_t(n));
    prevEndsWithEnd = buf[n - 1] == kEnd;
    if (n < bs || block == INT32_MAX) break;
    n = readBlock(++block);
    if (n <= 0) break;
  }
  return "its text has no end mark before the end of the memo file";
}

void TDbtFile::StoreMemo(int32_t& firstBlock, int32_t replaceSize, const std::string& stream) {
  if (stream.empty()) {
    firstBlock = 0;
    return;
  }
  const int64_t bs = RecordSize;
  if (isFoxPro(Level)) throw EDbfError(STRING_FOXPRO_MEMO_READ_ONLY);
  if (!Opened || bs <= 0) throw EDbfError(STRING_INVALID_MEMO_FILE);
  if (stream.size() > size_t(INT32_MAX) - 2 * kSignatureSize)
    throw EDbfError(STRING_INVALID_MEMO_FILE);
  const bool dbase3 = Level == lvDBase3;
  const int64_t prefix = dbase3 ? 0 : kSignatureSize;
  const int64_t terminator = 2;
  const int64_t size = static_cast<int64_t>(stream.size());
  const int64_t needed = (prefix + size + terminator + bs - 1) / bs;
  const int64_t held = replaceSize > 0 ? (int64_t(replaceSize) + bs - 1) / bs : 0;

  // One run of whole blocks: [signature, length,] text, 1A 1A (dBase III) or
  // 1F 1F (later levels, outside the counted length), blanks.
  std::vector<uint8_t> run(static_cast<size_t>(needed * bs), ' ');
  if (!dbase3) {
    std::memcpy(run.data(), kSignature, 4);
    putLE32(run.data() + kMemoLength, static_cast<uint32_t>(size + kSignatureSize));
  }
  std::memcpy(run.data() + prefix, stream.data(), stream.size());
  const uint8_t end = dbase3 ? kEnd : kFieldEnd;
  run[size_t(prefix + size)] = run[size_t(prefix + size) + 1] = end;

  auto writeRun = [&](int32_t first) {
    for (int64_t i = 0; i < needed; ++i)
      WriteRecord(first + static_cast<int32_t>(i), run.data() + i * bs);
  };

  // Blocks the file holds (the header region counts as block 0).
  auto fileBlocks = [&] {
    if (Shared) PageCount();  // re-reads the length
    return std::max<int64_t>(1, (GetCachedSize() + bs - 1) / bs);
  };

  // In place only over blocks of this file: never the header (block 0), never
  // far beyond the end because a damaged record names such a block.
  if (needed <= held && firstBlock > 0 && firstBlock < fileBlocks()) {
    writeRun(firstBlock);
    return;
  }

  LockHeader();
  os::ScopeExit unlock([&] { UnlockHeader(); });
  if (Shared) ReadHeader();
  // In a sound file the header's next free block is the first block past the
  // end of the file. The file's length decides: a damaged header must neither
  // hand out blocks that hold other memos nor leave a gap that grows the file.
  const int64_t next = fileBlocks();
  if (next + needed > INT32_MAX) throw EDbfError(STRING_INVALID_MEMO_FILE);
  const int32_t first = static_cast<int32_t>(next);
  writeRun(first);
  putLE32(GetHeader() + kHdrNextFree, static_cast<uint32_t>(next + needed));
  WriteHeader();
  firstBlock = first;
}

void TDbtFile::LockHeader() {
  if (headerLockDepth_ == 0) LockSlot(0, true);
  ++headerLockDepth_;
}

void TDbtFile::UnlockHeader() {
  if (headerLockDepth_ > 0 && --headerLockDepth_ == 0) UnlockSlot(0);
}

}  // namespace tav
