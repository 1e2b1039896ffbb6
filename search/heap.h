// The priority queue of search states: a binary min-heap on lb (entry 0 is
// the front; the parent of entry j is (j - 1) / 2). Its placement rules
// decide between states of equal lb, and so the order in which equal states
// are searched; they are part of the results and must not change.
//
// Storage. A search's queue grows to millions of states, and every take
// walks one path from the front to the bottom, so the walk must touch as
// little memory as it can:
// - the heap proper holds only each entry's lb (keys_) and the number of the
//   slot that holds its state (slots_), side by side in two arrays; moving an
//   entry moves 4 + 4 bytes, and the comparisons read the keys alone;
// - the states stay where they were put, in a pool of fixed blocks (a freed
//   slot is the next one filled), read once when taken; a take asks for the
//   state of the next front as soon as it knows it;
// - entry j is stored at position j + 1 of 64-byte aligned arrays, so that
//   the two children of an entry always share a cache line.
// The entries, and every comparison made on them, are those of the plain
// array heap; only where they are kept differs.
#ifndef SOMRI_SEARCH_HEAP_H
#define SOMRI_SEARCH_HEAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace somri {

// How the front is taken off the heap.
enum class PopRule {
  // The last entry is exchanged into the front and sifted down; between two
  // children of equal lb the right one rises, and the moved entry stops
  // above a child of equal lb (somri2, somri3).
  SiftDown,
  // The hole at the front descends to the bottom along the smaller child
  // (the right one on equal lb), then the last entry rises from there
  // (somri): equal states come out in the order pushed.
  HoleToBottom,
};

namespace detail {

// A growable array of 4-byte values on 64-byte aligned storage.
template <class V>
class LineArray {
 public:
  static_assert(sizeof(V) == 4, "four-byte values");
  LineArray() = default;
  LineArray(const LineArray&) = delete;
  LineArray& operator=(const LineArray&) = delete;
  ~LineArray() { release(data_); }

  V* data() { return data_; }
  const V* data() const { return data_; }
  std::size_t capacity() const { return cap_; }

  // Makes room for at least n values, keeping the first `keep`.
  void grow(std::size_t n, std::size_t keep) {
    if (n <= cap_) return;
    std::size_t cap = cap_ < 64 ? 64 : cap_;
    while (cap < n) cap *= 2;
    // Aligned operator new (C++17) rather than posix_memalign: it is on every
    // host's compiler, and it throws std::bad_alloc itself.
    void* p = ::operator new(cap * sizeof(V), kAlign);
    if (keep > cap_) keep = cap_;
    if (keep > 0) std::memcpy(p, data_, keep * sizeof(V));
    release(data_);
    data_ = static_cast<V*>(p);
    cap_ = cap;
  }

 private:
  static constexpr std::align_val_t kAlign{64};
  static void release(V* p) {
    if (p != nullptr) ::operator delete(p, kAlign);
  }
  V* data_ = nullptr;
  std::size_t cap_ = 0;
};

inline void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace detail

// S is a state with a float member lb, copyable as a plain value.
// Comparisons are plain float comparisons: one involving a NaN counts as
// not greater.
template <class S, PopRule Rule>
class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void reserve(std::size_t n) {
    keys_.grow(n + 1, size_ + 1);
    slots_.grow(n + 1, size_ + 1);
  }

  // A new state stays below every queued state of equal lb.
  void push(const S& x) {
    const std::uint32_t slot = place(x);
    if (size_ + 2 > keys_.capacity()) reserve(size_ + 1);
    siftIn(keys_.data(), slots_.data(), size_, x.lb, slot);
  }

  // Copies out the front state and removes it. REQUIRES: !empty().
  S pop() {
    const std::uint32_t frontSlot = slots_.data()[1];
    S out = state(frontSlot);
    free_.push_back(frontSlot);
    siftOut(keys_.data(), slots_.data(), size_);
    return out;
  }

  // Calls visit(state) for every queued state in the order that taking them
  // all off this heap onto an empty second heap of the same kind, and then
  // all off that one, would give them; this heap is empty before the first
  // call, and visit may push onto it. Only lbs and slot numbers go through
  // the second heap; a state's slot is given back once it has been visited.
  template <class Visit>
  void takeAllTwice(Visit visit) {
    detail::LineArray<float> keys2;
    detail::LineArray<std::uint32_t> slots2;
    keys2.grow(size_ + 2, 0);
    slots2.grow(size_ + 2, 0);
    float* key = keys_.data();
    std::uint32_t* at = slots_.data();
    std::size_t size2 = 0;
    while (size_ > 0) {
      const float lb = key[1];
      const std::uint32_t slot = at[1];
      siftOut(key, at, size_);
      siftIn(keys2.data(), slots2.data(), size2, lb, slot);
    }
    while (size2 > 0) {
      const std::uint32_t slot = slots2.data()[1];
      siftOut(keys2.data(), slots2.data(), size2);
      visit(static_cast<const S&>(state(slot)));
      free_.push_back(slot);
    }
  }

 private:
  static constexpr int kBlockBits = 12;
  static constexpr std::uint32_t kBlock = std::uint32_t(1) << kBlockBits;

  const S& state(std::uint32_t slot) const {
    return blocks_[slot >> kBlockBits][slot & (kBlock - 1)];
  }
  S& state(std::uint32_t slot) { return blocks_[slot >> kBlockBits][slot & (kBlock - 1)]; }

  // Adds the entry (lb, slot) to the heap of `size` entries held at
  // positions 1 .. size of key and at (which have room for one more).
  void siftIn(float* key, std::uint32_t* at, std::size_t& size, float lb, std::uint32_t slot) {
    std::size_t j = ++size;  // position of the new entry
    while (j > 1) {
      const std::size_t p = j / 2;
      if (!(key[p] > lb)) break;
      key[j] = key[p];
      at[j] = at[p];
      j = p;
    }
    key[j] = lb;
    at[j] = slot;
  }

  // Removes the front entry of the heap of `size` >= 1 entries in key, at.
  void siftOut(float* key, std::uint32_t* at, std::size_t& size) {
    const std::size_t m = size;
    size = m - 1;
    if (m < 2) return;
    const std::size_t n = m - 1;  // the entries that remain
    const float x = key[m];
    const std::uint32_t xSlot = at[m];
    std::size_t j = 1;
    if constexpr (Rule == PopRule::SiftDown) {
      for (;;) {
        const std::size_t l = 2 * j;
        if (l > n) break;
        const std::size_t r = l + 1;
        const std::size_t c = (r > n || key[r] > key[l]) ? l : r;
        if (!(x > key[c])) break;
        if (j == 1) detail::prefetch(&state(at[c]));  // the next front
        key[j] = key[c];
        at[j] = at[c];
        j = c;
      }
    } else {
      while (2 * j + 1 <= n) {
        const std::size_t l = 2 * j, r = l + 1;
        const std::size_t c = key[l] < key[r] ? l : r;
        key[j] = key[c];
        at[j] = at[c];
        j = c;
      }
      if (2 * j <= n) {
        key[j] = key[2 * j];
        at[j] = at[2 * j];
        j = 2 * j;
      }
      while (j > 1) {
        const std::size_t p = j / 2;
        if (!(key[p] > x)) break;
        key[j] = key[p];
        at[j] = at[p];
        j = p;
      }
      detail::prefetch(&state(at[1]));  // the next front
    }
    key[j] = x;
    at[j] = xSlot;
  }

  // Stores x in a free slot and returns its number.
  std::uint32_t place(const S& x) {
    std::uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      // Slot numbers are 32 bits: a queue cannot hold more states (and
      // would need over 100 GB to).
      if (used_ == UINT32_MAX) throw std::length_error("search queue beyond 2^32 states");
      slot = used_;
      if ((slot >> kBlockBits) >= blocks_.size())
        blocks_.push_back(std::unique_ptr<S[]>(new S[kBlock]));
      ++used_;
    }
    state(slot) = x;
    return slot;
  }

  detail::LineArray<float> keys_;           // keys_[j + 1]: lb of entry j
  detail::LineArray<std::uint32_t> slots_;  // slots_[j + 1]: where entry j's state is
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<S[]>> blocks_;  // the pool of states
  std::uint32_t used_ = 0;                    // slots ever filled
  std::vector<std::uint32_t> free_;           // slots given back, the next to fill last
};

}  // namespace somri

#endif
