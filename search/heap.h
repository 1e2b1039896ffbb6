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

#if defined(__linux__)
#include <sys/mman.h>
#if defined(MREMAP_MAYMOVE)
#define SOMRI_HEAP_MREMAP 1
#endif
#endif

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
//
// Small arrays double on operator new (C++17 aligned new rather than
// posix_memalign: it is on every host's compiler, and it throws
// std::bad_alloc itself). From kMapBytes on, where the system has mremap,
// the array lives in a private anonymous mapping that grows by a quarter
// (at least what is asked) in place or by moving its pages: no copy, and
// never the old and the new array side by side, so a growing queue holds at
// most a quarter more than it uses and has no doubling spike, neither in
// resident memory nor in address space (what `ulimit -v` counts).
template <class V>
class LineArray {
 public:
  static_assert(sizeof(V) == 4, "four-byte values");
  LineArray() = default;
  LineArray(const LineArray&) = delete;
  LineArray& operator=(const LineArray&) = delete;
  ~LineArray() { release(); }

  V* data() { return data_; }
  const V* data() const { return data_; }
  std::size_t capacity() const { return cap_; }
  // The bytes the array holds.
  std::size_t bytes() const { return cap_ * sizeof(V); }

  // The capacity that grow(n, ...) gives. REQUIRES: n > capacity().
  std::size_t nextCapacity(std::size_t n) const {
#ifdef SOMRI_HEAP_MREMAP
    if (n * sizeof(V) > kMapBytes) {
      std::size_t cap = cap_ + cap_ / 4;
      if (cap < n) cap = n;
      const std::size_t unit = kMapUnit / sizeof(V);
      return (cap + unit - 1) / unit * unit;
    }
#endif
    std::size_t cap = cap_ < 64 ? 64 : cap_;
    while (cap < n) cap *= 2;
    return cap;
  }

  // The most bytes held at a moment of grow(n, ...).
  std::size_t growPeakBytes(std::size_t n) const {
    if (n <= cap_) return bytes();
    const std::size_t next = nextCapacity(n) * sizeof(V);
    return mapped_ ? next : next + bytes();
  }

  // Makes room for at least n values, keeping the first `keep` and the last
  // `tailKeep` (which stay the last: they move to the new end); neither
  // reaches beyond what the array holds.
  void grow(std::size_t n, std::size_t keep, std::size_t tailKeep = 0) {
    if (n <= cap_) return;
    if (keep > cap_) keep = cap_;
    if (tailKeep > cap_ - keep) tailKeep = cap_ - keep;
    const std::size_t cap = nextCapacity(n);
#ifdef SOMRI_HEAP_MREMAP
    if (cap * sizeof(V) > kMapBytes) {
      void* p;
      if (mapped_) {
        p = ::mremap(data_, bytes(), cap * sizeof(V), MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
        V* d = static_cast<V*>(p);
        if (tailKeep > 0) std::memmove(d + cap - tailKeep, d + cap_ - tailKeep, tailKeep * sizeof(V));
      } else {
        p = ::mmap(nullptr, cap * sizeof(V), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        copyInto(static_cast<V*>(p), cap, keep, tailKeep);
        release();
        mapped_ = true;
      }
      data_ = static_cast<V*>(p);
      cap_ = cap;
      return;
    }
#endif
    V* p = static_cast<V*>(::operator new(cap * sizeof(V), kAlign));
    copyInto(p, cap, keep, tailKeep);
    release();
    data_ = p;
    cap_ = cap;
  }

 private:
  static constexpr std::align_val_t kAlign{64};
  // Where a mapping takes over, and the unit of its sizes (a multiple of
  // every page size in use, so a mapping always ends on a page).
  static constexpr std::size_t kMapBytes = std::size_t(1) << 20;
  static constexpr std::size_t kMapUnit = std::size_t(1) << 16;

  void copyInto(V* p, std::size_t cap, std::size_t keep, std::size_t tailKeep) const {
    if (keep > 0) std::memcpy(p, data_, keep * sizeof(V));
    if (tailKeep > 0) std::memcpy(p + cap - tailKeep, data_ + cap_ - tailKeep, tailKeep * sizeof(V));
  }
  void release() {
    if (data_ == nullptr) return;
#ifdef SOMRI_HEAP_MREMAP
    if (mapped_) {
      ::munmap(data_, bytes());
      mapped_ = false;
      data_ = nullptr;
      return;
    }
#endif
    ::operator delete(data_, kAlign);
    data_ = nullptr;
  }
  V* data_ = nullptr;
  std::size_t cap_ = 0;
  bool mapped_ = false;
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
//
// Memory: bytes() is what the heap holds (both arrays, the pool of states,
// the list of free slots and the table of blocks); bytesToPush(k) is the
// most it will hold at any moment while k more states are pushed, so a
// caller can stop before the queue outgrows a limit.
template <class S, PopRule Rule>
class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void reserve(std::size_t n) { ensure(n + 1 + tail_); }

  // A new state stays below every queued state of equal lb.
  void push(const S& x) {
    const std::uint32_t slot = place(x);
    if (size_ + tail_ + 2 > keys_.capacity()) ensure(size_ + tail_ + 2);
    siftIn<1>(keys_.data(), slots_.data(), size_, x.lb, slot);
  }

  // Copies out the front state and removes it. REQUIRES: !empty().
  S pop() {
    const std::uint32_t frontSlot = slots_.data()[1];
    S out = state(frontSlot);
    free_.push_back(frontSlot);
    siftOut<1>(keys_.data(), slots_.data(), size_);
    return out;
  }

  // Calls visit(state) for every queued state in the order that taking them
  // all off this heap onto an empty second heap of the same kind, and then
  // all off that one, would give them; this heap is empty before the first
  // call, and visit may push onto it. Only lbs and slot numbers go through
  // the second heap; a state's slot is given back once it has been visited.
  //
  // The second heap needs no memory of its own: it lives at the far end of
  // the same two arrays, its entry j at position capacity() - j, and grows
  // down as this heap shrinks (an entry taken off this heap frees the
  // position the second one needs next). Pushes made by visit grow this
  // heap up from position 1 towards it; where they meet, the arrays grow
  // and the second heap moves to their new end.
  template <class Visit>
  void takeAllTwice(Visit visit) {
    while (size_ > 0) {
      float* key = keys_.data();
      std::uint32_t* at = slots_.data();
      const float lb = key[1];
      const std::uint32_t slot = at[1];
      siftOut<1>(key, at, size_);
      siftIn<-1>(key + keys_.capacity(), at + slots_.capacity(), tail_, lb, slot);
    }
    while (tail_ > 0) {
      float* key = keys_.data() + keys_.capacity();
      std::uint32_t* at = slots_.data() + slots_.capacity();
      const std::uint32_t slot = *(at - 1);
      siftOut<-1>(key, at, tail_);
      visit(static_cast<const S&>(state(slot)));
      free_.push_back(slot);
    }
  }

  std::size_t bytes() const {
    return keys_.bytes() + slots_.bytes() + blocks_.size() * kBlockBytes +
           blocks_.capacity() * sizeof(blocks_[0]) + free_.capacity() * sizeof(std::uint32_t);
  }

  // The most bytes held at a moment of the next k pushes (k <= 4096), with
  // nothing taken in between. At most one new block of states, one growth
  // of the block table and one growth of each array can happen in them.
  std::size_t bytesToPush(std::size_t k) const {
    std::size_t b = bytes();
    if (k == 0) return b;
    const std::size_t freeSlots = free_.size() + blocks_.size() * kBlock - used_;
    if (k > freeSlots) {
      b += kBlockBytes;
      if (blocks_.size() == blocks_.capacity())  // the table moves: old and new side by side
        b += (blocks_.capacity() < 1 ? 1 : 2 * blocks_.capacity()) * sizeof(blocks_[0]);
    }
    const std::size_t need = size_ + tail_ + 1 + k;
    if (need > keys_.capacity()) {
      // One array grows at a time: while the keys grow, the slots are old;
      // while the slots grow, the keys are already new.
      const std::size_t whileKeys = keys_.growPeakBytes(need) + slots_.bytes();
      const std::size_t whileSlots =
          keys_.nextCapacity(need) * sizeof(float) + slots_.growPeakBytes(need);
      b += (whileKeys > whileSlots ? whileKeys : whileSlots) - keys_.bytes() - slots_.bytes();
    }
    return b;
  }

 private:
  static constexpr int kBlockBits = 12;
  static constexpr std::uint32_t kBlock = std::uint32_t(1) << kBlockBits;
  static constexpr std::size_t kBlockBytes = sizeof(S) * kBlock;

  const S& state(std::uint32_t slot) const {
    return blocks_[slot >> kBlockBits][slot & (kBlock - 1)];
  }
  S& state(std::uint32_t slot) { return blocks_[slot >> kBlockBits][slot & (kBlock - 1)]; }

  // Entry j of a heap laid out upward from base (D = 1: base[j]) or
  // downward from base (D = -1: base[-j]).
  template <int D, class V>
  static V& at(V* base, std::size_t j) {
    if constexpr (D > 0) {
      return base[j];
    } else {
      return *(base - j);
    }
  }

  // Room for `positions` positions in both arrays, keeping this heap's
  // entries and the second heap's (tail_ of them, at the end).
  void ensure(std::size_t positions) {
    keys_.grow(positions, size_ + 1, tail_);
    slots_.grow(positions, size_ + 1, tail_);
  }

  // Adds the entry (lb, slot) to the heap of `size` entries held at
  // positions 1 .. size of key and slot (which have room for one more).
  template <int D>
  void siftIn(float* key, std::uint32_t* slot, std::size_t& size, float lb, std::uint32_t s) {
    std::size_t j = ++size;  // position of the new entry
    while (j > 1) {
      const std::size_t p = j / 2;
      if (!(at<D>(key, p) > lb)) break;
      at<D>(key, j) = at<D>(key, p);
      at<D>(slot, j) = at<D>(slot, p);
      j = p;
    }
    at<D>(key, j) = lb;
    at<D>(slot, j) = s;
  }

  // Removes the front entry of the heap of `size` >= 1 entries in key, slot.
  template <int D>
  void siftOut(float* key, std::uint32_t* slot, std::size_t& size) {
    const std::size_t m = size;
    size = m - 1;
    if (m < 2) return;
    const std::size_t n = m - 1;  // the entries that remain
    const float x = at<D>(key, m);
    const std::uint32_t xSlot = at<D>(slot, m);
    std::size_t j = 1;
    if constexpr (Rule == PopRule::SiftDown) {
      for (;;) {
        const std::size_t l = 2 * j;
        if (l > n) break;
        const std::size_t r = l + 1;
        const std::size_t c = (r > n || at<D>(key, r) > at<D>(key, l)) ? l : r;
        if (!(x > at<D>(key, c))) break;
        if (j == 1) detail::prefetch(&state(at<D>(slot, c)));  // the next front
        at<D>(key, j) = at<D>(key, c);
        at<D>(slot, j) = at<D>(slot, c);
        j = c;
      }
    } else {
      while (2 * j + 1 <= n) {
        const std::size_t l = 2 * j, r = l + 1;
        const std::size_t c = at<D>(key, l) < at<D>(key, r) ? l : r;
        at<D>(key, j) = at<D>(key, c);
        at<D>(slot, j) = at<D>(slot, c);
        j = c;
      }
      if (2 * j <= n) {
        at<D>(key, j) = at<D>(key, 2 * j);
        at<D>(slot, j) = at<D>(slot, 2 * j);
        j = 2 * j;
      }
      while (j > 1) {
        const std::size_t p = j / 2;
        if (!(at<D>(key, p) > x)) break;
        at<D>(key, j) = at<D>(key, p);
        at<D>(slot, j) = at<D>(slot, p);
        j = p;
      }
      detail::prefetch(&state(at<D>(slot, 1)));  // the next front
    }
    at<D>(key, j) = x;
    at<D>(slot, j) = xSlot;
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
  std::size_t tail_ = 0;  // entries of the second heap of takeAllTwice, at the arrays' end
  std::vector<std::unique_ptr<S[]>> blocks_;  // the pool of states
  std::uint32_t used_ = 0;                    // slots ever filled
  std::vector<std::uint32_t> free_;           // slots given back, the next to fill last
};

}  // namespace somri

#endif
