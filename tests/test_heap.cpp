// The search queue: its placement rules between equal keys, and long runs
// against a plain array heap written from those rules.
#include "search/heap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace somri {
namespace {

struct Item {
  float lb;
  int id;
};

template <PopRule Rule>
std::vector<int> order(const std::vector<float>& lbs) {
  Heap<Item, Rule> h;
  for (std::size_t i = 0; i < lbs.size(); ++i) h.push({lbs[i], int(i + 1)});
  std::vector<int> out;
  while (!h.empty()) out.push_back(h.pop().id);
  return out;
}

TEST(Heap, PlacementRulesDecideBetweenEqualKeys) {
  using V = std::vector<int>;
  // somri2 and somri3: the moved entry stays above a child of equal lb, and
  // between two children of equal lb the right one rises.
  EXPECT_EQ(order<PopRule::SiftDown>({5, 5}), (V{1, 2}));
  EXPECT_EQ(order<PopRule::SiftDown>({5, 5, 5}), (V{1, 3, 2}));
  EXPECT_EQ(order<PopRule::SiftDown>({1, 2, 2, 3}), (V{1, 3, 2, 4}));
  // somri: equal states come out in the order pushed.
  EXPECT_EQ(order<PopRule::HoleToBottom>({5, 5, 5}), (V{1, 2, 3}));
}

TEST(Heap, BothRulesSortRandomKeys) {
  unsigned seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 50; ++round) {
    Heap<Item, PopRule::SiftDown> a;
    Heap<Item, PopRule::HoleToBottom> b;
    std::vector<float> keys;
    for (int i = 0; i < 40; ++i) {
      const float k = float(next() % 8);
      a.push({k, i});
      b.push({k, i});
      keys.push_back(k);
      if (next() % 3 == 0) {  // interleave takes with pushes
        const float x = a.pop().lb, y = b.pop().lb;
        EXPECT_EQ(x, y);
      }
    }
    float last = -1;
    while (!a.empty()) {
      const float x = a.pop().lb, y = b.pop().lb;
      EXPECT_EQ(x, y);
      EXPECT_LE(last, x);
      last = x;
    }
    EXPECT_TRUE(b.empty());
  }
}

// The placement rules on a plain 0-based array of whole states, written
// from their definitions: the queue must take states in exactly this order.
template <PopRule Rule>
struct PlainHeap {
  std::vector<Item> a;
  void push(Item x) {
    a.push_back(x);
    std::size_t j = a.size() - 1;
    while (j > 0 && a[(j - 1) / 2].lb > x.lb) {  // stays below equal lbs
      a[j] = a[(j - 1) / 2];
      j = (j - 1) / 2;
    }
    a[j] = x;
  }
  Item pop() {
    const Item out = a[0];
    const Item last = a.back();
    a.pop_back();
    const std::size_t n = a.size();
    if (n == 0) return out;
    std::size_t j = 0;
    // The smaller child; the right one on equal lb.
    auto child = [&](std::size_t at) {
      const std::size_t l = 2 * at + 1, r = l + 1;
      return r < n && !(a[l].lb < a[r].lb) ? r : l;
    };
    if (Rule == PopRule::SiftDown) {
      while (2 * j + 1 < n && a[child(j)].lb < last.lb) {  // stops above an equal child
        const std::size_t c = child(j);
        a[j] = a[c];
        j = c;
      }
    } else {
      while (2 * j + 1 < n) {  // the hole to the bottom, then the last entry rises
        const std::size_t c = child(j);
        a[j] = a[c];
        j = c;
      }
      while (j > 0 && a[(j - 1) / 2].lb > last.lb) {
        a[j] = a[(j - 1) / 2];
        j = (j - 1) / 2;
      }
    }
    a[j] = last;
    return out;
  }
};

// Long random runs with many equal keys (and -0 beside +0), pushes and
// takes interleaved, then the whole queue moved through a second heap as
// the result rounds do: the same states in the same order as the plain heap.
template <PopRule Rule>
void expectPlainOrder(unsigned seed) {
  std::mt19937 rng(seed);
  const float keys[] = {0.0f, -0.0f, 1.0f, 1.0f, 2.5f, -3.0f, 7.0f, 1e30f};
  Heap<Item, Rule> h;
  PlainHeap<Rule> ref;
  int id = 0;
  for (int step = 0; step < 20000; ++step) {
    if (ref.a.empty() || rng() % 5 < 3) {
      const Item x{keys[rng() % 8], ++id};
      h.push(x);
      ref.push(x);
    } else {
      ASSERT_EQ(h.pop().id, ref.pop().id) << "step " << step;
    }
  }
  std::vector<int> got, want;
  h.takeAllTwice([&](const Item& x) { got.push_back(x.id); });
  PlainHeap<Rule> second;
  while (!ref.a.empty()) second.push(ref.pop());
  while (!second.a.empty()) want.push_back(second.pop().id);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(h.empty());
}

TEST(Heap, TakesStatesInThePlainHeapsOrder) {
  for (unsigned seed : {1u, 2u, 3u}) {
    expectPlainOrder<PopRule::SiftDown>(seed);
    expectPlainOrder<PopRule::HoleToBottom>(seed);
  }
}


// Re-filtering as the rounds do it, on queues large enough that the arrays
// move to their mapped storage: every visited state gives zero, one or two
// new states (somri cuts a region in two), which are pushed while the
// second heap still holds the rest at the far end of the same arrays. Each
// round visits, and the final queue gives, the plain heap's order.
template <PopRule Rule>
void expectPlainOrderWithPushes(unsigned seed, int size) {
  std::mt19937 rng(seed);
  const float keys[] = {0.0f, 1.0f, 1.0f, 2.5f, -3.0f, 7.0f};
  Heap<Item, Rule> h;
  PlainHeap<Rule> ref;
  int id = 0;
  for (int i = 0; i < size; ++i) {
    const Item x{keys[rng() % 6], ++id};
    h.push(x);
    ref.push(x);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // What each visit pushes, drawn once so both heaps push the same.
    std::vector<int> pushes(ref.a.size());
    for (int& k : pushes) k = int(rng() % 5 < 3 ? 2 : rng() % 2);
    std::vector<int> got, want;
    std::size_t v = 0;
    int hid = id;
    h.takeAllTwice([&](const Item& x) {
      got.push_back(x.id);
      for (int k = 0; k < pushes[v]; ++k) h.push({x.lb + float(k), ++hid});
      ++v;
    });
    PlainHeap<Rule> second;
    while (!ref.a.empty()) second.push(ref.pop());
    v = 0;
    while (!second.a.empty()) {
      const Item x = second.pop();
      want.push_back(x.id);
      for (int k = 0; k < pushes[v]; ++k) ref.push({x.lb + float(k), ++id});
      ++v;
    }
    ASSERT_EQ(got, want);
    ASSERT_EQ(h.size(), ref.a.size());
  }
  while (!ref.a.empty()) ASSERT_EQ(h.pop().id, ref.pop().id);
  EXPECT_TRUE(h.empty());
}

TEST(Heap, RefilteringThatPushesKeepsThePlainOrder) {
  for (int size : {50, 5000, 300000}) {
    SCOPED_TRACE("size " + std::to_string(size));
    expectPlainOrderWithPushes<PopRule::SiftDown>(11u + unsigned(size), size);
    expectPlainOrderWithPushes<PopRule::HoleToBottom>(12u + unsigned(size), size);
  }
}

// The heap knows its bytes before it grows: what it holds after k pushes is
// never more than bytesToPush(k) said before them, and what it holds is
// about what its states need (8 bytes of keys and slot numbers and the state
// itself), without the slack of doubled arrays once they are mapped.
TEST(Heap, CountsItsBytesBeforeItGrows) {
  Heap<Item, PopRule::SiftDown> h;
  std::mt19937 rng(5);
  const std::size_t perState = 8 + sizeof(Item);
  for (int i = 0; i < 1200000;) {
    const std::size_t k = 1 + rng() % 2;
    const std::size_t before = h.bytesToPush(k);
    EXPECT_GE(before, h.bytes());
    for (std::size_t j = 0; j < k; ++j, ++i) h.push({float(rng() % 100), i});
    ASSERT_LE(h.bytes(), before) << "after " << i << " pushes";
    if (i % 7 == 0) h.pop();
  }
  EXPECT_GE(h.bytes(), h.size() * perState);
  EXPECT_LE(h.bytes(), h.size() * (sizeof(Item) + 8 * 5 / 4) + (std::size_t(1) << 20));
  EXPECT_EQ(h.bytesToPush(0), h.bytes());
}

}  // namespace
}  // namespace somri
