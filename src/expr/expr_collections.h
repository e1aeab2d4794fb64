// The list classes of the expression parser: TOCollection (owns its items),
// TNoOwnerCollection (borrows them) and TSortedCollection (owning, kept in key
// order by a binary search, optionally with duplicate keys).
//
// Promises: an owning collection destroys every item it still holds when an
// item is freed or the collection goes; a borrowing one never destroys
// anything. A sorted collection with Duplicates inserts a new item before all
// items of an equal key, so among equal keys the most recent comes first.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tav {

namespace detail {
template <class T>
T* rawOf(T* p) {
  return p;
}
template <class T>
T* rawOf(const std::unique_ptr<T>& p) {
  return p.get();
}
}  // namespace detail

// The common list operations; Holder is std::unique_ptr<T> (owning) or T*.
template <class T, class Holder>
class TCollectionOf {
 public:
  TCollectionOf() = default;
  explicit TCollectionOf(int capacity) { items_.reserve(static_cast<size_t>(capacity)); }
  TCollectionOf(const TCollectionOf&) = delete;
  TCollectionOf& operator=(const TCollectionOf&) = delete;
  TCollectionOf(TCollectionOf&&) noexcept = default;
  TCollectionOf& operator=(TCollectionOf&&) noexcept = default;
  virtual ~TCollectionOf() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  T* Items(int index) const { return detail::rawOf(items_[static_cast<size_t>(index)]); }
  T* operator[](int index) const { return Items(index); }

  void Insert(Holder item) { items_.push_back(std::move(item)); }
  void AtInsert(int index, Holder item) { items_.insert(items_.begin() + index, std::move(item)); }
  // Removes the item at index without destroying it and hands it back.
  Holder AtDelete(int index) {
    Holder h = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    return h;
  }
  // Removes the item at index and passes it to FreeItem.
  void AtFree(int index) { FreeItem(AtDelete(index)); }
  void FreeAll() {
    while (!items_.empty()) AtFree(Count() - 1);
  }

  // Disposes of an item removed from the list.
  virtual void FreeItem(Holder item) = 0;

 protected:
  std::vector<Holder> items_;
};

// A list that owns its items: FreeItem destroys them.
template <class T>
class TOCollection : public TCollectionOf<T, std::unique_ptr<T>> {
 public:
  using TCollectionOf<T, std::unique_ptr<T>>::TCollectionOf;
  void FreeItem(std::unique_ptr<T> item) override { item.reset(); }
};

// A list of borrowed items: FreeItem does nothing.
template <class T>
class TNoOwnerCollection : public TCollectionOf<T, T*> {
 public:
  using TCollectionOf<T, T*>::TCollectionOf;
  void FreeItem(T*) override {}
};

// An owning list kept in the order of Compare over KeyOf.
template <class T, class Key = const T*>
class TSortedCollection : public TOCollection<T> {
 public:
  using TOCollection<T>::TOCollection;

  bool Duplicates = false;

  // Negative, zero or positive as key1 sorts before, with or after key2.
  virtual int Compare(const Key& key1, const Key& key2) const = 0;
  virtual Key KeyOf(const T* item) const {
    if constexpr (std::is_convertible_v<const T*, Key>) {
      return item;
    } else {
      throw std::logic_error("TSortedCollection::KeyOf must be overridden");
    }
  }

  // Binary search. Returns whether the key is present; index receives the
  // position of the first equal item (with Duplicates) or the insertion point.
  virtual bool Search(const Key& key, int& index) const {
    int low = 0;
    int high = this->Count() - 1;
    bool found = false;
    while (low <= high) {
      int middle = (low + high) / 2;
      int c = Compare(KeyOf(this->Items(middle)), key);
      if (c < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
        if (c == 0) {
          found = true;
          if (!Duplicates) low = middle;
        }
      }
    }
    index = low;
    return found;
  }

  // Position of this very item, or -1.
  virtual int IndexOf(const T* item) const {
    int i;
    if (!Search(KeyOf(item), i)) return -1;
    Key key = KeyOf(item);
    while (i < this->Count()) {
      if (this->Items(i) == item) return i;
      if (Compare(KeyOf(this->Items(i)), key) != 0) break;
      ++i;
    }
    return -1;
  }

  // Inserts at the search position. Without Duplicates an item whose key is
  // present is not inserted (and, being owned, destroyed); returns the
  // position, or -1 when dropped.
  virtual int AddItem(std::unique_ptr<T> item) {
    int i;
    if (Search(KeyOf(item.get()), i) && !Duplicates) return -1;
    this->AtInsert(i, std::move(item));
    return i;
  }

  // Puts an item whose key changed back in order.
  virtual void Reinsert(const T* item) {
    int i = -1;
    for (int k = 0; k < this->Count(); ++k)
      if (this->Items(k) == item) i = k;
    if (i < 0) return;
    AddItem(this->AtDelete(i));
  }
};

}  // namespace tav
