// SparseList: a vector that costs one pointer while it is empty.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace nimbex {

// Most loaded objects have no children and no relations, and every object is kept until
// its database closes: an empty list holds no vector, only a null pointer.
template <class T>
class SparseList {
 public:
  // The elements (an empty vector shared by all empty lists).
  const std::vector<T>& view() const { return items_ ? *items_ : Empty(); }
  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  // REQUIRES: i < size().
  T& operator[](size_t i) { return (*items_)[i]; }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  typename std::vector<T>::const_iterator begin() const { return view().begin(); }
  typename std::vector<T>::const_iterator end() const { return view().end(); }

  T& push_back(T item) { return Items().emplace_back(std::move(item)); }
  T& emplace_back() { return Items().emplace_back(); }
  // REQUIRES: i < size().
  void EraseAt(size_t i) { items_->erase(items_->begin() + static_cast<std::ptrdiff_t>(i)); }
  // Makes room for `n` elements; nothing is allocated for none.
  void reserve(size_t n) {
    if (n > 0) Items().reserve(n);
  }
  // Keeps the vector: a caller may still hold view().
  void clear() {
    if (items_) items_->clear();
  }

 private:
  static const std::vector<T>& Empty() {
    static const std::vector<T> kEmpty;
    return kEmpty;
  }
  std::vector<T>& Items() {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    return *items_;
  }

  std::unique_ptr<std::vector<T>> items_;
};

}  // namespace nimbex
