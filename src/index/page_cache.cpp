/*
 * Keeps page images in one growing byte block, found by page number through a hash map, with the
 * slots linked from most to least recently used. Get and Put move a slot to the front; when the
 * map is full, Put first evicts the tail and hands it to the write-back if dirty. Freed slots go
 * on a free list and are reused before the block grows.
 */
#include "index/page_cache.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tav {

TPageCache::TPageCache(size_t pageSize, size_t capacity, WriteBack writeBack)
    : pageSize_(pageSize),
      capacity_(std::max<size_t>(capacity, 1)),
      writeBack_(std::move(writeBack)) {
  index_.reserve(capacity_);
}

uint8_t* TPageCache::bytesOf(uint32_t slot) { return bytes_.data() + size_t(slot) * pageSize_; }

void TPageCache::unlink(uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.prev != kNone)
    slots_[s.prev].next = s.next;
  else
    head_ = s.next;
  if (s.next != kNone)
    slots_[s.next].prev = s.prev;
  else
    tail_ = s.prev;
  s.prev = s.next = kNone;
}

void TPageCache::pushFront(uint32_t slot) {
  Slot& s = slots_[slot];
  s.prev = kNone;
  s.next = head_;
  if (head_ != kNone) slots_[head_].prev = slot;
  head_ = slot;
  if (tail_ == kNone) tail_ = slot;
}

void TPageCache::touch(uint32_t slot) {
  if (head_ == slot) return;
  unlink(slot);
  pushFront(slot);
}

bool TPageCache::Get(int32_t page, uint8_t* out) {
  auto it = index_.find(page);
  if (it == index_.end()) return false;
  touch(it->second);
  std::memcpy(out, bytesOf(it->second), pageSize_);
  return true;
}

void TPageCache::Put(int32_t page, const uint8_t* bytes, bool dirty) {
  auto it = index_.find(page);
  uint32_t slot;
  if (it != index_.end()) {
    slot = it->second;
    touch(slot);
  } else {
    if (index_.size() >= capacity_) evictOne();
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<uint32_t>(slots_.size());
      slots_.push_back(Slot{});
      // Growing the block may move it, so a pointer from bytesOf holds only until the next new
      // slot.
      bytes_.resize(slots_.size() * pageSize_);
    }
    slots_[slot].page = page;
    slots_[slot].dirty = false;
    pushFront(slot);
    index_.emplace(page, slot);
  }
  std::memcpy(bytesOf(slot), bytes, pageSize_);
  // A dirty slot stays dirty until it is written back or released, even when it is later Put with
  // clean bytes.
  slots_[slot].dirty = slots_[slot].dirty || dirty;
}

bool TPageCache::Update(int32_t page, const uint8_t* bytes) {
  if (!index_.count(page)) return false;
  Put(page, bytes, true);
  return true;
}

void TPageCache::release(uint32_t slot) {
  index_.erase(slots_[slot].page);
  unlink(slot);
  slots_[slot].dirty = false;
  free_.push_back(slot);
}

void TPageCache::Erase(int32_t page) {
  auto it = index_.find(page);
  if (it == index_.end() || slots_[it->second].dirty) return;
  release(it->second);
}

void TPageCache::evictOne() {
  assert(tail_ != kNone);
  const uint32_t slot = tail_;
  // Forgotten only once written: a failing write leaves it held.
  if (slots_[slot].dirty) writeBack_(slots_[slot].page, bytesOf(slot));
  release(slot);
}

void TPageCache::Flush() {
  std::vector<std::pair<int32_t, uint32_t>> dirty;
  for (const auto& [page, slot] : index_)
    if (slots_[slot].dirty) dirty.emplace_back(page, slot);
  // The pairs sort by page number first, which gives the page order of the writes.
  std::sort(dirty.begin(), dirty.end());
  for (const auto& [page, slot] : dirty) {
    writeBack_(page, bytesOf(slot));
    // A write-back that throws leaves this page and every later one dirty.
    slots_[slot].dirty = false;
  }
}

void TPageCache::Clear() {
  index_.clear();
  slots_.clear();
  free_.clear();
  bytes_.clear();
  bytes_.shrink_to_fit();
  head_ = tail_ = kNone;
}

}  // namespace tav
