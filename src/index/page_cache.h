// TPageCache: the pages of an index file that an exclusive opening has read
// or written lately, so that a page used again (the upper levels of a tree,
// above all) is neither read nor written again. Changed pages are kept until
// Flush or until they are the least recently used one when room is needed;
// the owner gives them to the file then.
//
// Promises: Get finds a page put or read before unless it was evicted; a
// changed page is handed to the write-back exactly once per change, in page
// order at Flush; Clear forgets everything (after a Flush, or when the
// owner's file is going away from exclusive access).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

namespace tav {

class TPageCache {
 public:
  using WriteBack = std::function<void(int32_t page, const uint8_t* bytes)>;

  // Pages of pageSize bytes, at most `capacity` of them.
  TPageCache(size_t pageSize, size_t capacity, WriteBack writeBack);

  // Copies page `page` into out when held; false otherwise.
  bool Get(int32_t page, uint8_t* out);
  // Holds the page as read from the file (clean) or as changed (dirty).
  void Put(int32_t page, const uint8_t* bytes, bool dirty);
  // Changes a held page (dirty); false when it is not held.
  bool Update(int32_t page, const uint8_t* bytes);
  // Forgets a clean page (a changed one is kept for its write-back).
  void Erase(int32_t page);
  // Writes every changed page, in page order; the pages stay held.
  void Flush();
  void Clear() {
    pages_.clear();
    order_.clear();
  }
  size_t Size() const { return pages_.size(); }

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    bool dirty = false;
    std::list<int32_t>::iterator use;  // place in order_, most recent first
  };
  void evictOne();

  size_t pageSize_, capacity_;
  WriteBack writeBack_;
  std::unordered_map<int32_t, Entry> pages_;
  std::list<int32_t> order_;
};

}  // namespace tav
