// A list with its capacity inside the object: hands, tricks and the deck never allocate while a
// match plays.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>

namespace table {

template <class T, std::size_t N>
class FixedList {
 public:
  using iterator = T*;
  using const_iterator = const T*;

  FixedList() = default;
  // Copies only the elements in use.
  FixedList(const FixedList& o) : size_(o.size_) { std::copy(o.begin(), o.end(), items_.begin()); }
  FixedList& operator=(const FixedList& o) {
    if (this != &o) {
      std::copy(o.begin(), o.end(), items_.begin());
      size_ = o.size_;
    }
    return *this;
  }

  std::size_t size() const { return size_; }
  int Count() const { return static_cast<int>(size_); }
  bool empty() const { return size_ == 0; }
  static constexpr std::size_t capacity() { return N; }
  void clear() { size_ = 0; }
  void push_back(const T& v) {
    assert(size_ < N);
    items_[size_++] = v;
  }
  T& operator[](std::size_t i) {
    assert(i < size_);
    return items_[i];
  }
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return items_[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }
  iterator begin() { return items_.data(); }
  iterator end() { return items_.data() + size_; }
  const_iterator begin() const { return items_.data(); }
  const_iterator end() const { return items_.data() + size_; }

  void erase_at(std::size_t i) {
    assert(i < size_);
    std::move(begin() + i + 1, end(), begin() + i);
    --size_;
  }
  // Removes the first n elements.
  void erase_front(std::size_t n) {
    assert(n <= size_);
    std::move(begin() + n, end(), begin());
    size_ -= n;
  }
  // Removes the first element equal to v; false when there is none.
  bool remove(const T& v) {
    for (std::size_t i = 0; i < size_; ++i) {
      if (items_[i] == v) {
        erase_at(i);
        return true;
      }
    }
    return false;
  }
  void insert_at(std::size_t i, const T& v) {
    assert(size_ < N && i <= size_);
    std::move_backward(begin() + i, end(), end() + 1);
    items_[i] = v;
    ++size_;
  }
  bool contains(const T& v) const { return std::find(begin(), end(), v) != end(); }

 private:
  std::array<T, N> items_;  // only [0, size_) is ever read
  std::size_t size_ = 0;
};

}  // namespace table
