#include "index/page_cache.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tav {

TPageCache::TPageCache(size_t pageSize, size_t capacity, WriteBack writeBack)
    : pageSize_(pageSize),
      capacity_(std::max<size_t>(capacity, 1)),
      writeBack_(std::move(writeBack)) {
  pages_.reserve(capacity_);
}

bool TPageCache::Get(int32_t page, uint8_t* out) {
  auto it = pages_.find(page);
  if (it == pages_.end()) return false;
  order_.splice(order_.begin(), order_, it->second.use);
  std::memcpy(out, it->second.bytes.data(), pageSize_);
  return true;
}

void TPageCache::Put(int32_t page, const uint8_t* bytes, bool dirty) {
  auto it = pages_.find(page);
  if (it == pages_.end()) {
    if (pages_.size() >= capacity_) evictOne();
    order_.push_front(page);
    it = pages_.emplace(page, Entry{std::vector<uint8_t>(pageSize_), false, order_.begin()}).first;
  } else {
    order_.splice(order_.begin(), order_, it->second.use);
  }
  std::memcpy(it->second.bytes.data(), bytes, pageSize_);
  it->second.dirty = it->second.dirty || dirty;
}

bool TPageCache::Update(int32_t page, const uint8_t* bytes) {
  if (!pages_.count(page)) return false;
  Put(page, bytes, true);
  return true;
}

void TPageCache::Erase(int32_t page) {
  auto it = pages_.find(page);
  if (it == pages_.end() || it->second.dirty) return;
  order_.erase(it->second.use);
  pages_.erase(it);
}

void TPageCache::evictOne() {
  assert(!order_.empty());
  const int32_t page = order_.back();
  auto it = pages_.find(page);
  // Forgotten only once written: a failing write leaves it held.
  if (it->second.dirty) writeBack_(page, it->second.bytes.data());
  order_.pop_back();
  pages_.erase(it);
}

void TPageCache::Flush() {
  std::vector<int32_t> dirty;
  for (const auto& [page, entry] : pages_)
    if (entry.dirty) dirty.push_back(page);
  std::sort(dirty.begin(), dirty.end());
  for (int32_t page : dirty) {
    Entry& e = pages_.at(page);
    writeBack_(page, e.bytes.data());
    e.dirty = false;
  }
}

}  // namespace tav
