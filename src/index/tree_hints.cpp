#include "index/tree_hints.h"

namespace tav {

TTreeHints::TTreeHints(size_t pageSize, size_t capacityBytes)
    : pages_(pageSize, capacityBytes / pageSize, [](int32_t, const uint8_t*) {
        // Every page is held as it stands on disk: there is nothing to write.
      }) {}

bool TTreeHints::Begin(int32_t tag, const std::vector<uint8_t>& header, int64_t fileLength) {
  begun_ = true;
  auto it = headers_.find(tag);
  if (fileLength == length_ && it != headers_.end() && it->second == header) return true;
  // Another opening split or grew a tree (or this tag is new to us): what
  // is held may describe pages that have changed shape.
  pages_.Clear();
  headers_.erase(tag);
  length_ = fileLength;
  return false;
}

void TTreeHints::End(int32_t tag, const std::vector<uint8_t>& header, int64_t fileLength) {
  if (!begun_) {
    Forget();
    return;
  }
  begun_ = false;
  headers_[tag] = header;
  if (fileLength >= 0) length_ = fileLength;
}

void TTreeHints::Forget() {
  pages_.Clear();
  headers_.clear();
  length_ = -1;
  begun_ = false;
}

void TTreeHints::Seen(int32_t page, const uint8_t* bytes, bool inner) {
  if (!begun_) return;
  if (inner)
    pages_.Put(page, bytes, false);
  else
    pages_.Erase(page);
}

}  // namespace tav
