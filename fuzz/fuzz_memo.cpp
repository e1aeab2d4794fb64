// Reads (and rewrites) memos of arbitrary .dbt bytes (or, read only, .fpt
// bytes) with arbitrary block numbers. Input: 1 byte of options, two 32-bit block numbers, a 32-bit
// replaced size, then the file's bytes. Any EDbfError is fine; a crash, a
// hang, or a text longer than the file is not.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbf/dbf_common.h"
#include "dbf/memo_file.h"
#include "platform/os/errors.h"

namespace {

const std::string& scratchPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz_memo_" + std::to_string(getpid()) + ".dbt"))
          .string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tav;
  if (size < 13) return 0;
  const uint8_t options = data[0];
  const int32_t blockA = static_cast<int32_t>(getLE32(data + 1));
  const int32_t blockB = static_cast<int32_t>(getLE32(data + 5));
  const int32_t replaced = static_cast<int32_t>(getLE32(data + 9) & 0xFFFFF);
  const uint8_t* file = data + 13;
  const size_t fileSize = size - 13;
  {
    std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file), static_cast<std::streamsize>(fileSize));
  }
  const bool fox = (options & 4) != 0;
  const TDbfLevel level = fox ? lvVisualFoxPro : (options & 1) ? lvDBase3 : lvDBase4;
  const bool rewrite = (options & 2) && !fox;
  try {
    TDbtFile memo(scratchPath());
    memo.Open(rewrite ? amExclusiveOpen : amReadOnly, false, 512, level);
    std::string text;
    for (int32_t block : {blockA, blockB}) {
      memo.LoadMemo(block, text);
      if (text.size() > fileSize) std::abort();
    }
    if (rewrite) {
      // Rewrite the first memo with the second one's text plus a little.
      int32_t block = blockA;
      text += "fuzz";
      memo.StoreMemo(block, replaced, text);
      std::string back;
      memo.LoadMemo(block, back);
      // dBase III text ends at the first 1A 1A; otherwise it must come back.
      if (level != lvDBase3 && back != text) std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
