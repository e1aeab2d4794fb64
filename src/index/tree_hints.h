// TTreeHints: what a shared opening of an index file last saw of the inner
// pages of its trees, so that adding a key need not read the upper levels
// of a tree again when nothing but entries can have changed since.
//
// A change of a tag runs under the file's change lock and begins by
// comparing the tag header, as now on disk, and the file length with what
// this opening left at the end of its last change. A page split or a new root changes
// the tag header (the count of pages the tag took, the root) and lengthens
// the file; so when both are as left, the tree consists of the same pages as
// then and only their entries may differ. A descent through held pages then
// reaches a leaf that the caller reads afresh and checks before it trusts it
// (TIndexFile). When either differs, every held page is forgotten.
//
// Promises: Get finds only pages given to Seen as inner pages during a begun
// change since the last Forget (or Begin that found a difference); Begin is
// false for a tag no change has ended yet, after Forget, and when the header
// or the length differs from what the last End recorded.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "index/page_cache.h"

namespace tav {

class TTreeHints {
 public:
  // Holds at most capacityBytes of pages of pageSize bytes.
  TTreeHints(size_t pageSize, size_t capacityBytes);

  // Begins a change of the tag whose header page is `tag`, under its lock:
  // true when the held pages may guide a descent.
  bool Begin(int32_t tag, const std::vector<uint8_t>& header, int64_t fileLength);
  // Ends the begun change with the header it leaves; fileLength is the file
  // length when the change added pages, -1 when it did not. A change that
  // was not begun (or that failed) forgets everything instead.
  void End(int32_t tag, const std::vector<uint8_t>& header, int64_t fileLength);
  void Forget();

  // A page as read or written under the lock of a begun change; only inner
  // pages are kept (a page that is now a leaf is dropped).
  void Seen(int32_t page, const uint8_t* bytes, bool inner);
  // A page written outside what Seen records: no longer held.
  void Drop(int32_t page) { pages_.Erase(page); }
  bool Get(int32_t page, uint8_t* out) { return pages_.Get(page, out); }
  size_t Size() const { return pages_.Size(); }

 private:
  TPageCache pages_;
  std::unordered_map<int32_t, std::vector<uint8_t>> headers_;
  int64_t length_ = -1;
  bool begun_ = false;
};

}  // namespace tav
