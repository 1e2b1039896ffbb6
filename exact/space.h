// The exact search's space: cells of candidates, narrowing a cell to what an
// admissible candidate can use, and halving.
//
// A cell gives, per sequence s, a range of begins [bl, bh] and of ends
// [el, eh]. narrow() shrinks it to what an admissible candidate can use:
// frames 1..n, segments of at least L frames, the four-values rule (B and
// E - L + 1 of every sequence within T of one another) where the module's
// cover has windows, and the forbidden intervals of each sequence (exclusion
// lists and earlier results). With every begin fixed, the narrowed ends are
// exactly the ends the four-values rule allows: a rectangle, one range per
// sequence (the rule then reads: every C = E - L + 1 at most the least begin
// plus T, the begins within T of one another), which the leaf scan relies on.
// Under the offset rule (Params::offsets) the four-values rule gives way to
// lengths L .. L + slack and begins at most `offset` apart, each sequence
// within its own frames; with every begin fixed its ends are again one
// range per sequence. Repeats within one sequence (Params::self) add one
// rule across the two: E1 + gap < B2, which with every begin fixed caps the
// first sequence's ends at B2 - 1 - gap, so the ends stay a rectangle.
#ifndef SOMRI_EXACT_SPACE_H
#define SOMRI_EXACT_SPACE_H

#include "exact/exact.h"
#include "exact/index.h"
#include "pairwise/pairwise.h"
#include "threeway/threeway.h"

#include <array>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace somri::exact {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A segment [b, e] conflicts with a forbidden interval {s, x} when e > s and
// b < x. Exclusion intervals [s, x] of somri2 (a segment may end at s or
// begin at x) are {s, x}; those of somri3 (both end frames excluded) are
// {s - 1, x + 1}; an earlier result [rb, re] (no shared frame) is
// {rb - 1, re + 1}. In 64 bits: a list's frames are any 32-bit numbers.
struct Forbid {
  std::int64_t s, x;
};

inline bool conflicts(int b, int e, const Forbid& f) { return e > f.s && b < f.x; }

template <int S>
struct Cell {
  int bl[S], bh[S], el[S], eh[S];
};

// Minimum over ranges of a fixed array, O(1) per query (sparse table).
class RangeMin {
 public:
  void build(const std::vector<float>& v);
  // REQUIRES: 0 <= a <= b < size.
  float query(int a, int b) const {
    const unsigned len = unsigned(b - a + 1);
    const int k = 31 - __builtin_clz(len);
    const std::vector<float>& l = levels_[k];
    const float x = l[a], y = l[b - (1 << k) + 1];
    return y < x ? y : x;
  }

 private:
  std::vector<std::vector<float>> levels_;
};

// What every worker reads: the images, the rules, the window minima.
template <int S>
struct Space {
  float const* img[S];
  int M = 0, n = 0, L = 0, T = 0;
  bool fourValues = true;  // the four-values rule applies
  int bMax = 0;            // the latest begin
  // Per sequence: its frames and latest begin (n and bMax but under the
  // offset rule, where each sequence has its own).
  int nOf[S] = {}, bMaxOf[S] = {};
  // The offset rule (Params::offsets) instead of the module's candidates:
  // lengths L .. L + slack, begins at most `offset` apart, each clamped to
  // what the sequences allow.
  struct {
    bool on = false;
    int offset = 0, slack = 0;
  } offsets;
  bool longest = false;  // the round's result: the longest candidate within maxDist
  // Repeats within one sequence (Params::self; pairwise only): E1 + gap < B2.
  struct {
    bool on = false;
    int gap = 0;
  } self;
  // The longest segment of a candidate.
  int longestSegment() const { return L + (offsets.on ? offsets.slack : T); }
  bool fourBuild = false;  // somri: inadmissible when overlapping a result in both sequences
  std::vector<Forbid> forbid[S];
  std::vector<std::array<int, 4>> results;  // somri: earlier results (b1, e1, b2, e2)
  RangeMin windowSum[S];   // offset sums of the length-L windows, by begin - 1
  RangeMin windowNorm[S];  // offset norms of the same
  bool norms = false;
  // "l1" and every frame non-negative and finite: the leaf scan may use its
  // band test (valuer.h).
  bool bandTest = false;
  std::uint64_t maxWork = 0;  // 0: no limit
  float maxDist = kInf;       // only candidates of value at most this count
  bool limited = false;       // maxDist is finite
  // Each sequence's index of segment hulls (index.h), over the segments of
  // L .. longestSegment() frames; null where the measure's bound does not
  // read one. Shared by every worker, read only.
  std::shared_ptr<const SegmentIndex> index[S];
};

// Builds the index of every sequence of sp (bins over the offset norm when
// norm, else over the offset sum), on up to `threads` threads.
template <int S>
void buildIndexes(Space<S>& sp, bool norm, unsigned threads = 1);

// The rules of a pairwise or a three-way call (no exclusion lists yet);
// false when it has no candidates.
bool pairSpace(const Inputs& in, Dist dist, Build build, Space<2>& sp);
bool triSpace(const Inputs& in, Space<3>& sp);
// The same under the offset rule when o.on (each sequence of its own
// frames; false when one has no segment of L frames).
bool pairSpace(const Inputs& in, Dist dist, Build build, const Params::Offsets& o, Space<2>& sp);
bool triSpace(const Inputs& in, const Params::Offsets& o, Space<3>& sp);

// Narrows a cell to what an admissible candidate can use; false when nothing
// is left. The limits are formed in 64 bits (frames near 2^31 plus T or a
// slack): a lower limit beyond every 32-bit frame leaves the range empty,
// an upper one beyond them changes nothing.
template <int S>
bool narrow(const Space<S>& sp, Cell<S>& x) {
  const std::int64_t L = sp.L, T = sp.T;
  for (int round = 0; round < 8; ++round) {
    bool changed = false, none = false;
    auto setMax = [&](int& v, std::int64_t w) {
      if (w > v) {
        if (w > INT_MAX) none = true; else v = int(w);
        changed = true;
      }
    };
    auto setMin = [&](int& v, std::int64_t w) {
      if (w < v) {
        if (w < INT_MIN) none = true; else v = int(w);
        changed = true;
      }
    };
    for (int s = 0; s < S; ++s) {
      setMax(x.bl[s], 1);
      setMin(x.bh[s], sp.bMaxOf[s]);
      setMin(x.eh[s], sp.nOf[s]);
      setMax(x.el[s], L);
      setMax(x.el[s], x.bl[s] + L - 1);
      setMin(x.bh[s], x.eh[s] - L + 1);
      if (none || x.bl[s] > x.bh[s] || x.el[s] > x.eh[s]) return false;
    }
    if (sp.fourValues) {
      std::int64_t loMax = std::numeric_limits<std::int64_t>::min(), hiMin = std::numeric_limits<std::int64_t>::max();
      for (int s = 0; s < S; ++s) {
        const std::int64_t lo = x.bl[s] > x.el[s] - L + 1 ? x.bl[s] : x.el[s] - L + 1;
        const std::int64_t hi = x.bh[s] < x.eh[s] - L + 1 ? x.bh[s] : x.eh[s] - L + 1;
        if (lo > loMax) loMax = lo;
        if (hi < hiMin) hiMin = hi;
      }
      for (int s = 0; s < S; ++s) {
        setMax(x.bl[s], loMax - T);
        setMin(x.bh[s], hiMin + T);
        setMax(x.el[s], loMax - T + L - 1);
        setMin(x.eh[s], hiMin + T + L - 1);
        if (none || x.bl[s] > x.bh[s] || x.el[s] > x.eh[s]) return false;
      }
    }
    if (sp.offsets.on) {
      // Lengths L .. L + slack; begins at most `offset` apart. With every
      // begin fixed, the ends left form one range per sequence.
      const std::int64_t D = sp.offsets.offset, top = L + sp.offsets.slack - 1;
      int blMax = std::numeric_limits<int>::min(), bhMin = std::numeric_limits<int>::max();
      for (int s = 0; s < S; ++s) {
        setMin(x.eh[s], x.bh[s] + top);
        setMax(x.bl[s], x.el[s] - top);
        if (x.bl[s] > blMax) blMax = x.bl[s];
        if (x.bh[s] < bhMin) bhMin = x.bh[s];
      }
      for (int s = 0; s < S; ++s) {
        setMax(x.bl[s], blMax - D);
        setMin(x.bh[s], bhMin + D);
        if (none || x.bl[s] > x.bh[s] || x.el[s] > x.eh[s]) return false;
      }
    }
    if constexpr (S == 2) {
      if (sp.self.on) {
        // One sequence: the first segment ends more than `gap` frames before
        // the second begins. With every begin fixed this caps the first
        // sequence's ends (E1 <= B2 - 1 - gap): one range per sequence.
        const std::int64_t G = sp.self.gap;
        setMin(x.eh[0], std::int64_t(x.bh[1]) - 1 - G);
        setMax(x.bl[1], std::int64_t(x.el[0]) + 1 + G);
        if (none || x.bl[0] > x.bh[0] || x.el[0] > x.eh[0] || x.bl[1] > x.bh[1] || x.el[1] > x.eh[1])
          return false;
      }
    }
    // Keeps sequence s's segments clear of f where the cell forces it: all
    // ends after f.s leave only begins from f.x on, all begins before f.x
    // only ends up to f.s. False when the cell is left empty.
    auto keepClear = [&](int s, const Forbid& f) {
      if (x.eh[s] <= f.s || x.bl[s] >= f.x) return true;
      const bool allLate = x.el[s] > f.s, allEarly = x.bh[s] < f.x;
      if (allLate && allEarly) return false;
      if (allLate)
        setMax(x.bl[s], f.x);
      else if (allEarly)
        setMin(x.eh[s], f.s);
      return !none && x.bl[s] <= x.bh[s] && x.el[s] <= x.eh[s];
    };
    for (int s = 0; s < S; ++s)
      for (const Forbid& f : sp.forbid[s])
        if (!keepClear(s, f)) return false;
    if constexpr (S == 2) {
      if (sp.fourBuild) {
        for (const auto& r : sp.results) {
          bool all[2], none[2];
          for (int s = 0; s < 2; ++s) {
            const int rb = r[2 * s], re = r[2 * s + 1];
            all[s] = x.el[s] >= rb && x.bh[s] <= re;
            none[s] = x.eh[s] < rb || x.bl[s] > re;
          }
          if (none[0] || none[1]) continue;
          if (all[0] && all[1]) return false;
          for (int s = 0; s < 2; ++s) {
            if (!all[1 - s]) continue;
            // Every segment of the other sequence overlaps the result: this
            // one must keep clear of it.
            if (!keepClear(s, Forbid{std::int64_t(r[2 * s]) - 1, std::int64_t(r[2 * s + 1]) + 1})) return false;
          }
        }
      }
    }
    if (!changed) return true;
  }
  // Not settled after eight rounds: the per-sequence limits once more, so
  // that every range left holds a segment of L frames (the bounds read the
  // windows that begin one).
  for (int s = 0; s < S; ++s) {
    if (std::int64_t(x.bl[s]) + L - 1 > x.el[s]) {
      if (std::int64_t(x.bl[s]) + L - 1 > x.eh[s]) return false;
      x.el[s] = int(std::int64_t(x.bl[s]) + L - 1);
    }
    if (std::int64_t(x.eh[s]) - L + 1 < x.bh[s]) x.bh[s] = int(std::int64_t(x.eh[s]) - L + 1);
    if (x.bl[s] > x.bh[s] || x.el[s] > x.eh[s]) return false;
  }
  return true;
}

// Candidates of a cell as its ranges count them (an upper bound of the
// admissible ones), at most 2^64 - 1 (a count beyond it saturates).
template <int S>
std::uint64_t cellSize(const Cell<S>& x) {
  std::uint64_t v = 1;
  for (int s = 0; s < S; ++s) {
    const std::uint64_t w = std::uint64_t(x.bh[s] - x.bl[s] + 1) * std::uint64_t(x.eh[s] - x.el[s] + 1);
    if (__builtin_mul_overflow(v, w, &v)) return ~std::uint64_t(0);
  }
  return v;
}

// Lowest corner of a cell: no candidate of it has a smaller tuple.
template <int S>
void cellCorner(const Cell<S>& x, std::int32_t* t) {
  for (int s = 0; s < S; ++s) {
    t[2 * s] = std::int32_t(x.bl[s]);
    t[2 * s + 1] = std::int32_t(x.el[s]);
  }
}

// Halves a cell along its widest range (the lower half keeps the mid-point).
// The last sequence's ends count 1 / lastDiv of their width: the leaf scan
// values them side by side in vector lanes, and a search that has stopped
// pruning keeps them wide that way. While some range of begins is wider
// than beginWidth, the widest of them is halved first: the cells above keep,
// for each of their begin tuples, the whole rectangle of ends the rules
// allow, which the leaf scan values in long rows of lanes, as an exhaustive
// scan would (beginWidth 0: begins down to single tuples before any end).
template <int S>
void halve(const Cell<S>& x, Cell<S>& a, Cell<S>& b, int lastDiv = 1, int beginWidth = INT_MAX,
           bool keepLastEnds = false) {
  int best = -1, which = 0, seq = 0;
  int widest = 0, widestSeq = 0;
  for (int s = 0; s < S; ++s)
    if (x.bh[s] - x.bl[s] > widest) widest = x.bh[s] - x.bl[s], widestSeq = s;
  if (widest > beginWidth) {
    best = widest, seq = widestSeq;
  } else {
    for (int s = 0; s < S; ++s) {
      const int wb = x.bh[s] - x.bl[s];
      int we = s == S - 1 ? (x.eh[s] - x.el[s]) / lastDiv : x.eh[s] - x.el[s];
      if (s == S - 1 && keepLastEnds && widest > 0) we = -1;
      if (wb > best) best = wb, which = 0, seq = s;
      if (we > best) best = we, which = 1, seq = s;
    }
  }
  if (best == 0 && x.eh[S - 1] > x.el[S - 1]) which = 1, seq = S - 1;
  a = x;
  b = x;
  if (which == 0) {
    const int mid = x.bl[seq] + ((x.bh[seq] - x.bl[seq]) >> 1);
    a.bh[seq] = mid;
    b.bl[seq] = mid + 1;
  } else {
    const int mid = x.el[seq] + ((x.eh[seq] - x.el[seq]) >> 1);
    a.eh[seq] = mid;
    b.el[seq] = mid + 1;
  }
}

}  // namespace somri::exact

#endif
