// TDbtFile: the memo file (".dbt") of a table, a header block followed by
// fixed-size blocks holding the texts of memo fields. For FoxPro levels it
// reads the ".fpt" layout (big-endian block size at offset 6; each memo starts
// with a big-endian type and length), read only.
//
// Promises: texts are read in the dBase IV layout (signature FF FF 08 00 and a
// length, the text followed by 1F 1F outside that length) or, for blocks
// without the signature, the dBase III layout (text ended by 1A 1A); a malformed file gives errors
// or short/empty texts, never a read outside the file, an endless chain or an allocation beyond the
// file's size. A stored memo occupies exactly the blocks it needs: a text that fits the blocks of
// the memo it replaces is rewritten there, any other is appended at the end under the header lock,
// never over blocks already in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/dbf_common.h"
#include "dbf/paged_file.h"

namespace tav {

inline constexpr const char* STRING_INVALID_MEMO_FILE = "Invalid memo file.";
inline constexpr const char* STRING_FOXPRO_MEMO_READ_ONLY = "FoxPro memo files are read only.";

class TDbtFile : public TPagedFile {
 public:
  explicit TDbtFile(std::string fileName);
  ~TDbtFile() override;

  // Set by the owner before Open (access mode and creation through
  // SetAccessMode / SetCreateIfMissing of the paged file).
  TDbfLevel Level = lvDBase4;
  int32_t RequestedBlockSize = 512;

  // Opens the file (nothing when already open); a new file gets its header.
  void Open();
  // Convenience: sets the access mode, creation flag, block size and level.
  void Open(TFileAccessMode mode, bool createIfMissing, int32_t blockSize, TDbfLevel level);
  void Close();

  int32_t BlockSize() const { return RecordSize; }
  // Header field: the next block a new memo is appended at.
  int32_t NextFreeBlock() const;

  // Replaces stream with the memo starting at firstBlock (0: none).
  void LoadMemo(int32_t firstBlock, std::string& stream);
  // The same, and says what is wrong with a damaged memo (empty when
  // nothing is): a first block beyond the file, a length that runs past the
  // file or into the next memo (the text then stops there), a dBase III text
  // without its end mark. stream holds what could be read.
  std::string ReadMemo(int32_t firstBlock, std::string& stream);
  // Stores stream as a memo. firstBlock (in: the memo being replaced, whose
  // text had replaceSize bytes; out: where it now starts, 0 for an empty one).
  void StoreMemo(int32_t& firstBlock, int32_t replaceSize, const std::string& stream);

  // The header lock, under which new memos are appended; re-entrant within
  // this opening, so that a caller may hold it across several stores.
  void LockHeader();
  void UnlockHeader();

 private:
  bool Opened = false;
  int headerLockDepth_ = 0;
  std::vector<uint8_t> Buffer;  // one block plus slack
};

}  // namespace tav
