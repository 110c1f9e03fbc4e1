// A list with its capacity inside the object: hands, tricks and the deck never allocate while a
// match plays.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace table {

template <class T, std::size_t N>
class FixedList {
 public:
  using iterator = T*;
  using const_iterator = const T*;

  // Provided, so that value-initialising a record does not zero the raw places first.
  FixedList() {}  // NOLINT(modernize-use-equals-default)
  FixedList(const FixedList& o) : size_(o.size_) { CopyFrom(o); }
  FixedList& operator=(const FixedList& o) {
    if (this != &o) {
      CopyFrom(o);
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
    ::new (Place(size_)) T(v);
    ++size_;
  }
  // Appends n elements from first on, with one update of the size.
  void append(const T* first, std::size_t n) {
    static_assert(kCopyWhole);
    assert(size_ + n <= N);
    std::copy(first, first + n, data() + size_);
    size_ += n;
  }
  // Replaces the contents with the elements of src for which keep(element) is true, without a
  // branch on keep.
  template <class Keep>
  void assign_if(const FixedList& src, Keep keep) {
    static_assert(kCopyWhole);
    std::size_t n = 0;
    for (const T& v : src) {
      data()[n] = v;
      n += keep(v) ? 1 : 0;
    }
    size_ = n;
  }
  // Splits src, in order, into the elements for which pick(element) is true (this list) and the
  // rest (other), without a branch on pick.
  template <class Pick>
  void assign_split(const FixedList& src, Pick pick, FixedList& other) {
    static_assert(kCopyWhole);
    std::size_t n = 0;
    std::size_t m = 0;
    for (const T& v : src) {
      const bool yes = pick(v);
      data()[n] = v;
      other.data()[m] = v;
      n += yes ? 1 : 0;
      m += yes ? 0 : 1;
    }
    size_ = n;
    other.size_ = m;
  }
  T& operator[](std::size_t i) {
    assert(i < size_);
    return data()[i];
  }
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return data()[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }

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
    if constexpr (kCopyWhole) {
      // A card leaves a hand on every play and its place is random: find and close the gap
      // with selects over the whole small array rather than with unpredictable branches.
      static_assert(N <= 32);
      unsigned hits = 0;
#pragma GCC unroll 32
      for (std::size_t i = 0; i < N; ++i) hits |= static_cast<unsigned>(items_.a[i] == v) << i;
      hits &= static_cast<unsigned>((std::uint64_t{1} << size_) - 1);
      if (hits == 0) return false;
      if constexpr (std::is_pointer_v<T>) {
        // Bit i of `from` says whether place i takes its right neighbour. Kept as arithmetic
        // on the words: as selects the compiler turns the unrolled shift into a jump table.
        unsigned from = ~((hits & (0u - hits)) - 1u);  // places at and after the hit
        asm("" : "+r"(from));
#pragma GCC unroll 32
        for (std::size_t i = 0; i + 1 < N; ++i) {
          const auto next = reinterpret_cast<std::uintptr_t>(items_.a[i + 1]);
          const auto same = reinterpret_cast<std::uintptr_t>(items_.a[i]);
          const std::uintptr_t take = 0 - static_cast<std::uintptr_t>((from >> i) & 1u);
          items_.a[i] = reinterpret_cast<T>((next & take) | (same & ~take));
        }
      } else {
        const std::size_t at = static_cast<std::size_t>(std::countr_zero(hits));
        for (std::size_t i = 0; i + 1 < N; ++i) {
          const T next = items_.a[i + 1];
          const T same = items_.a[i];
          items_.a[i] = i >= at ? next : same;
        }
      }
      --size_;
      return true;
    } else {
      for (std::size_t i = 0; i < size_; ++i) {
        if (data()[i] == v) {
          erase_at(i);
          return true;
        }
      }
      return false;
    }
  }
  void insert_at(std::size_t i, const T& v) {
    assert(size_ < N && i <= size_);
    if (i == size_) {
      push_back(v);
      return;
    }
    ::new (Place(size_)) T(back());
    std::move_backward(begin() + i, end() - 1, end());
    data()[i] = v;
    ++size_;
  }
  bool contains(const T& v) const { return std::find(begin(), end(), v) != end(); }

 private:
  // A small list of plain values is copied whole: a fixed-size copy beats a call to memmove.
  static constexpr bool kCopyWhole = std::is_trivially_copyable_v<T> && sizeof(T) * N <= 256;
  // Large elements (tricks, rounds) sit in raw bytes built only as they are added: a new round
  // or score then costs no construction of unused places. They are never destroyed.
  static_assert(kCopyWhole || std::is_trivially_destructible_v<T>);
  struct Whole {
    std::array<T, N> a{};  // zeroed, so no copy ever reads an unset value
  };
  struct Raw {
    alignas(T) unsigned char bytes[sizeof(T) * N];  // left unset
  };
  T* data() {
    if constexpr (kCopyWhole) {
      return items_.a.data();
    } else {
      return std::launder(reinterpret_cast<T*>(items_.bytes));
    }
  }
  const T* data() const { return const_cast<FixedList*>(this)->data(); }
  // Where the element at i is built.
  void* Place(std::size_t i) {
    if constexpr (kCopyWhole) {
      return items_.a.data() + i;
    } else {
      return items_.bytes + i * sizeof(T);
    }
  }
  void CopyFrom(const FixedList& o) {
    if constexpr (kCopyWhole) {
      items_.a = o.items_.a;
    } else {
      for (std::size_t i = 0; i < o.size_; ++i) ::new (Place(i)) T(o.data()[i]);
    }
  }
  std::conditional_t<kCopyWhole, Whole, Raw> items_;
  std::size_t size_ = 0;
};

}  // namespace table
