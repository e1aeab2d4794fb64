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
  void Clear();
  size_t Size() const { return index_.size(); }

 private:
  // Pages live in one block of memory, slot by slot; the slots form a list
  // from the most to the least recently used.
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Slot {
    int32_t page = 0;
    bool dirty = false;
    uint32_t prev = kNone, next = kNone;
  };
  uint8_t* bytesOf(uint32_t slot);
  void unlink(uint32_t slot);
  void pushFront(uint32_t slot);
  void touch(uint32_t slot);
  void release(uint32_t slot);
  void evictOne();

  size_t pageSize_, capacity_;
  WriteBack writeBack_;
  std::unordered_map<int32_t, uint32_t> index_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::vector<uint8_t> bytes_;
  uint32_t head_ = kNone, tail_ = kNone;
};

}  // namespace tav
