/*
 * Checks removal, insertion, erasure and copying in the fixed list against a std::vector or known
 * results. Both storage forms are covered: small plain elements that are copied whole, and a
 * record too large for that, which is built in raw places. A shared template sweeps removal over
 * every position, and the other tests each fix one situation.
 */
#include "table/fixed_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace table {
namespace {

// Every list of n distinct values, with each value removed in turn, against std::vector.
template <class T, std::size_t N, class Make>
void CheckRemoveEverywhere(Make make) {
  // Runs from the empty list to the full one, where no spare place is left. For N = 8 that makes 1
  // + 2 + ... + 9 = 45 cases.
  for (std::size_t n = 0; n <= N; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {  // at == n: a value that is not in the list
      FixedList<T, N> list;
      std::vector<T> expected;
      for (std::size_t i = 0; i < n; ++i) {
        list.push_back(make(i));
        expected.push_back(make(i));
      }
      const T gone = make(at);
      const bool found = list.remove(gone);
      EXPECT_EQ(found, at < n) << "n=" << n << " at=" << at;
      if (at < n) expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
      // Stops here on a size mismatch, because the comparison below would otherwise read past the
      // end of expected.
      ASSERT_EQ(list.size(), expected.size()) << "n=" << n << " at=" << at;
      EXPECT_TRUE(std::equal(list.begin(), list.end(), expected.begin()))
          << "n=" << n << " at=" << at;
    }
  }
}

TEST(FixedListTest, RemoveClosesTheGapWhereverTheValueSits) {
  // Nine values for a capacity of eight: the full list also needs one value that is absent.
  std::array<int, 9> cards{};
  CheckRemoveEverywhere<int*, 8>([&](std::size_t i) { return &cards[i]; });
  // Ints take the index-based branch of remove, pointers the mask-based one. The values run 1, 8,
  // 15 and so on, with 57 as the absent one for a full list.
  CheckRemoveEverywhere<int, 8>([](std::size_t i) { return static_cast<int>(i) * 7 + 1; });
  CheckRemoveEverywhere<int*, 4>([&](std::size_t i) { return &cards[i]; });
}

// remove compares all eight places whatever the size, then masks the hits: at size 2 the mask is
// 3, so only places 0 and 1 count.
TEST(FixedListTest, RemoveIgnoresValuesLeftBehindTheEnd) {
  int a = 0, b = 0, c = 0;
  FixedList<int*, 8> list;
  for (int* p : {&a, &b, &c}) list.push_back(p);
  ASSERT_TRUE(list.remove(&c));  // &c now lies behind the end, and again after the next removal
  EXPECT_FALSE(list.remove(&c));
  ASSERT_TRUE(list.remove(&a));
  EXPECT_FALSE(list.remove(&c));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], &b);
}

TEST(FixedListTest, RemoveTakesOnlyTheFirstOfEqualValues) {
  FixedList<int, 8> list;
  // The value 5 matches at places 0 and 2, and the lowest hit must win.
  for (int v : {5, 3, 5, 9}) list.push_back(v);
  ASSERT_TRUE(list.remove(5));
  EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{3, 5, 9}));
}

// A large record, kept in places that are only built as they are added.
struct Big {
  int id = -1;
  // At 160 bytes for this array alone, six records exceed the 256-byte limit for copying whole,
  // which selects the raw storage.
  std::array<int, 40> fill{};
  FixedList<int*, 4> refs;
};

TEST(FixedListTest, LargeRecordsCopyInsertAndEraseLikeAVector) {
  int x = 0;
  FixedList<Big, 6> list;
  std::vector<int> expected;
  auto big = [&](int id) {
    Big b;
    b.id = id;
    b.fill.fill(id);
    b.refs.push_back(&x);
    return b;
  };
  for (int id : {1, 2, 3}) {
    list.push_back(big(id));
    expected.push_back(id);
  }
  list.insert_at(1, big(7));
  expected.insert(expected.begin() + 1, 7);
  // Inserting at the end takes the push_back path. The ids are now 1, 7, 2, 3, 8.
  list.insert_at(list.size(), big(8));
  expected.push_back(8);
  list.erase_at(0);
  expected.erase(expected.begin());
  const FixedList<Big, 6> copy = list;
  FixedList<Big, 6> assigned;
  // Starts non-empty, so the assignment has to replace an old element as well as add new ones.
  assigned.push_back(big(99));
  assigned = copy;
  list.erase_front(2);  // the copies keep their own places
  for (const FixedList<Big, 6>* l : {&copy, static_cast<const FixedList<Big, 6>*>(&assigned)}) {
    ASSERT_EQ(l->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Big& b = (*l)[i];
      EXPECT_EQ(b.id, expected[i]);
      EXPECT_EQ(b.fill.back(), expected[i]);
      ASSERT_EQ(b.refs.size(), 1u);
      EXPECT_EQ(b.refs[0], &x);
    }
  }
  ASSERT_EQ(list.size(), expected.size() - 2);
  // After the erase the ids were 7, 2, 3, 8; dropping two leaves 3 in front.
  EXPECT_EQ(list[0].id, expected[2]);
}

}  // namespace
}  // namespace table
