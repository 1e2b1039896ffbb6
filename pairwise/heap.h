// The priority queue of search states: a binary min-heap on lb held by value
// in one contiguous array (entry 0 is the front; the parent of entry j is
// (j - 1) / 2). Its placement rules decide between states of equal lb, and
// so the order in which equal states are searched; they are part of the
// results and must not change.
#ifndef SOMRI_PAIRWISE_HEAP_H
#define SOMRI_PAIRWISE_HEAP_H

#include <cstddef>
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

// S is a state with a float member lb. Comparisons are plain float
// comparisons: one involving a NaN counts as not greater.
template <class S, PopRule Rule>
class Heap {
 public:
  bool empty() const { return q_.empty(); }
  std::size_t size() const { return q_.size(); }
  void reserve(std::size_t n) { q_.reserve(n); }
  const S& front() const { return q_.front(); }

  // A new state stays below every queued state of equal lb.
  void push(const S& x) {
    std::size_t j = q_.size();
    q_.emplace_back();
    S* q = q_.data();
    while (j > 0) {
      const std::size_t p = (j - 1) / 2;
      if (!(q[p].lb > x.lb)) break;
      q[j] = q[p];
      j = p;
    }
    q[j] = x;
  }

  // Copies out the front state and removes it. REQUIRES: !empty().
  S pop() {
    S* q = q_.data();
    const std::size_t m = q_.size();
    S out = q[0];
    if (m >= 2) {
      const std::size_t n = m - 1;  // the entries that remain
      const S x = q[n];
      std::size_t j = 0;
      if constexpr (Rule == PopRule::SiftDown) {
        for (;;) {
          const std::size_t l = 2 * j + 1;
          if (l >= n) break;
          const std::size_t r = l + 1;
          const std::size_t c = (r >= n || q[r].lb > q[l].lb) ? l : r;
          if (!(x.lb > q[c].lb)) break;
          q[j] = q[c];
          j = c;
        }
      } else {
        while (2 * j + 2 < n) {
          const std::size_t l = 2 * j + 1, r = l + 1;
          const std::size_t c = q[l].lb < q[r].lb ? l : r;
          q[j] = q[c];
          j = c;
        }
        if (2 * j + 1 < n) {
          q[j] = q[2 * j + 1];
          j = 2 * j + 1;
        }
        while (j > 0) {
          const std::size_t p = (j - 1) / 2;
          if (!(q[p].lb > x.lb)) break;
          q[j] = q[p];
          j = p;
        }
      }
      q[j] = x;
    }
    q_.pop_back();
    return out;
  }

  void clear() { q_.clear(); }

 private:
  std::vector<S> q_;
};

}  // namespace somri

#endif
