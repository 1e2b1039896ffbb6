// The exact search's space (exact/space.h) against its rules written from the
// definitions (tests/exact_reference.h; the offset rule below), candidate by
// candidate on small random calls:
// - narrow() keeps every admissible candidate of a cell, and with every begin
//   fixed its ends are exactly the rectangle of ends the rules allow (what
//   the leaf scan relies on);
// - halve() splits a cell into two that hold each of its candidates exactly
//   once, both non-empty when it holds more than one.
#include "exact/space.h"
#include "tests/exact_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace somri {
namespace {

using exactref::Found;
using exactref::Mod;

// The offset rule: every segment within its own sequence (1..frames[s]), of
// L .. L + slack frames, the begins at most `offset` apart.
bool offsetCandidate(const short* t, int seqs, int L, const exact::Params::Offsets& o) {
  int lo = INT_MAX, hi = INT_MIN;
  for (int s = 0; s < seqs; ++s) {
    const int b = t[2 * s], e = t[2 * s + 1], len = e - b + 1;
    if (b < 1 || e > o.frames[s] || len < L || len > L + o.slack) return false;
    lo = std::min(lo, b);
    hi = std::max(hi, b);
  }
  return o.offset == exact::kAnyOffset || hi - lo <= o.offset;
}

// One random call: the module, its rules in the exact search's space and the
// same rules as the references read them.
template <int S>
struct Call {
  Mod mod = Mod::Somri2;
  int n = 0, L = 0, T = 0;
  exact::Params::Offsets offsets;
  std::vector<float> img[S];
  std::vector<short> lists[3];
  std::vector<Found> earlier;
  exact::Space<S> sp;

  bool admissible(const short* t) const {
    const bool candidate = offsets.on ? offsetCandidate(t, S, L, offsets)
                                      : exactref::moduleCandidate(t, S, n, L, T, mod == Mod::Somri2);
    return candidate && exactref::admissible(mod, t, lists, earlier);
  }
  int frames(int s) const { return offsets.on ? offsets.frames[s] : n; }
};

// A random call of S sequences with exclusion lists and earlier results
// (the exact search's own conversion of them into forbidden intervals);
// false when the call has no candidates at all.
template <int S>
bool randomCall(std::mt19937& rng, Call<S>& c) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  c.mod = S == 3 ? Mod::Somri3 : pick(0, 1) ? Mod::Somri2 : Mod::Somri;
  c.n = pick(1, 14);
  c.L = pick(1, std::min(c.n, 5));
  c.T = pick(0, std::min(6, c.n - c.L + 1));
  if (pick(0, 1)) {
    static constexpr int kOffsets[] = {0, 1, 2, 5, exact::kAnyOffset};
    c.offsets.on = true;
    c.offsets.offset = kOffsets[pick(0, 4)];
    c.offsets.slack = pick(0, 4);
    for (int s = 0; s < S; ++s) c.offsets.frames[s] = pick(c.L, 14);
  }
  for (int s = 0; s < S; ++s) c.img[s] = exactref::randomImage(rng, 1, std::max(c.n, c.frames(s)), true);
  const Dist dist = Dist::L1;
  const Build build = c.mod == Mod::Somri ? Build::Four : Build::Lists;
  bool some;
  if constexpr (S == 2) {
    PairInputs in;
    in.S1 = c.img[0].data();
    in.S2 = c.img[1].data();
    in.M = 1;
    in.n = short(c.n);
    in.L = short(c.L);
    in.T = short(c.T);
    some = exact::pairSpace(exact::inputsOf(in), dist, build, c.offsets, c.sp);
  } else {
    TriInputs in;
    in.S1 = c.img[0].data();
    in.S2 = c.img[1].data();
    in.S3 = c.img[2].data();
    in.M = 1;
    in.n = short(c.n);
    in.L = short(c.L);
    in.T = short(c.T);
    some = exact::triSpace(exact::inputsOf(in), c.offsets, c.sp);
  }
  if (!some) return false;
  if (c.mod != Mod::Somri) {
    for (int s = 0; s < S; ++s) {
      if (pick(0, 2) == 0) c.lists[s] = exactref::randomList(rng, c.frames(s));
      for (std::size_t k = 0; k + 1 < c.lists[s].size(); k += 2) {
        const int a = c.lists[s][k], x = c.lists[s][k + 1];
        c.sp.forbid[s].push_back(c.mod == Mod::Somri2 ? exact::Forbid{a, x} : exact::Forbid{a - 1, x + 1});
      }
    }
  }
  for (int r = std::max(0, pick(-2, 2)); r > 0; --r) {
    Found f{std::vector<std::int32_t>(2 * S), 0.0f};
    for (int s = 0; s < S; ++s) {
      int b = pick(1, c.frames(s)), e = pick(1, c.frames(s));
      if (b > e) std::swap(b, e);
      f.tuple[2 * s] = short(b);
      f.tuple[2 * s + 1] = short(e);
      if (c.mod != Mod::Somri) c.sp.forbid[s].push_back(exact::Forbid{b - 1, e + 1});
    }
    if constexpr (S == 2) {
      if (c.mod == Mod::Somri) c.sp.results.push_back({f.tuple[0], f.tuple[1], f.tuple[2], f.tuple[3]});
    }
    c.earlier.push_back(f);
  }
  return true;
}

template <int S>
bool inCell(const exact::Cell<S>& x, const short* t) {
  for (int s = 0; s < S; ++s) {
    const int b = t[2 * s], e = t[2 * s + 1];
    if (b < x.bl[s] || b > x.bh[s] || e < x.el[s] || e > x.eh[s]) return false;
  }
  return true;
}

template <int S>
bool contains(const exact::Cell<S>& outer, const exact::Cell<S>& inner) {
  for (int s = 0; s < S; ++s)
    if (inner.bl[s] < outer.bl[s] || inner.bh[s] > outer.bh[s] || inner.el[s] < outer.el[s] ||
        inner.eh[s] > outer.eh[s])
      return false;
  return true;
}

// Calls f with every tuple (B1, E1, ...) of the cell's ranges.
template <int S>
void forEachTuple(const exact::Cell<S>& x, const std::function<void(const short*)>& f) {
  short t[2 * S];
  std::function<void(int)> walk = [&](int k) {
    if (k == 2 * S) return f(t);
    const int s = k / 2;
    const int lo = k % 2 ? x.el[s] : x.bl[s], hi = k % 2 ? x.eh[s] : x.bh[s];
    for (int v = lo; v <= hi; ++v) {
      t[k] = short(v);
      walk(k + 1);
    }
  };
  walk(0);
}

template <int S>
std::string cellText(const exact::Cell<S>& x) {
  std::string d;
  for (int s = 0; s < S; ++s)
    d += " | b " + std::to_string(x.bl[s]) + ".." + std::to_string(x.bh[s]) + " e " +
         std::to_string(x.el[s]) + ".." + std::to_string(x.eh[s]);
  return d;
}

template <int S>
std::string describe(const Call<S>& c, const exact::Cell<S>& x) {
  std::string d = "module " + std::to_string(int(c.mod)) + " n=" + std::to_string(c.n) +
                  " L=" + std::to_string(c.L) + " T=" + std::to_string(c.T);
  if (c.offsets.on)
    d += " offset=" + std::to_string(c.offsets.offset) + " slack=" + std::to_string(c.offsets.slack);
  return d + cellText(x);
}

// Random cells of narrow widths near one another (begins within a few
// frames of a common one, as the rules want them), some reaching outside
// the sequences' frames; with fixedBegins every begin range a single frame
// and the ends wide.
template <int S>
exact::Cell<S> randomCell(std::mt19937& rng, const Call<S>& c, bool fixedBegins) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  exact::Cell<S> x;
  const int base = pick(0, c.n);
  for (int s = 0; s < S; ++s) {
    const int top = c.frames(s) + 1;
    if (fixedBegins) {
      x.bl[s] = x.bh[s] = std::clamp(base + pick(-1, c.T + 1), 1, c.frames(s));
      x.el[s] = x.bl[s] + c.L - 1 + pick(-3, c.T);
      x.eh[s] = std::min(x.el[s] + pick(0, c.T + 6), top + 1);
    } else {
      x.bl[s] = std::clamp(base + pick(-2, c.T + 1), 0, top);
      x.bh[s] = x.bl[s] + pick(0, 3);
      x.el[s] = x.bl[s] + c.L - 1 + pick(-2, c.T + 1);
      x.eh[s] = x.el[s] + pick(0, 3);
    }
  }
  return x;
}

// Every admissible candidate of a cell stays in its narrowed cell, which lies
// inside the cell; a cell narrowed to nothing holds none.
template <int S>
void checkNarrowKeepsEveryCandidate(std::mt19937& rng, int calls) {
  std::uint64_t found = 0;
  for (int k = 0; k < calls; ++k) {
    Call<S> c;
    if (!randomCall(rng, c)) continue;
    for (int j = 0; j < 8; ++j) {
      const exact::Cell<S> x = randomCell(rng, c, false);
      exact::Cell<S> y = x;
      const bool left = exact::narrow(c.sp, y);
      if (left) {
        ASSERT_TRUE(contains(x, y)) << describe(c, x);
      }
      forEachTuple(x, [&](const short* t) {
        if (!c.admissible(t)) return;
        ++found;
        ASSERT_TRUE(left) << "an admissible candidate in a cell narrowed to nothing: " << describe(c, x);
        ASSERT_TRUE(inCell(y, t)) << "a candidate narrowed away: " << describe(c, x);
      });
    }
  }
  EXPECT_GT(found, std::uint64_t(calls));  // the cells held candidates often
}

// With every begin fixed, the admissible candidates are exactly the
// narrowed cell's ends, every combination of them: one range of ends per
// sequence. (In somri, a candidate is inadmissible only when it overlaps an
// earlier result in both sequences, which is no rectangle of ends: there
// only the call's candidate rule, without results, is exact.)
template <int S>
void checkNarrowGivesTheRectangleOfEnds(std::mt19937& rng, int calls) {
  int rectangles = 0;
  for (int k = 0; k < calls; ++k) {
    Call<S> c;
    if (!randomCall(rng, c)) continue;
    if (c.mod == Mod::Somri) {
      c.earlier.clear();
      c.sp.results.clear();
    }
    for (int j = 0; j < 8; ++j) {
      const exact::Cell<S> x = randomCell(rng, c, true);
      exact::Cell<S> y = x;
      const bool left = exact::narrow(c.sp, y);
      std::uint64_t allowed = 0;
      forEachTuple(x, [&](const short* t) {
        if (!c.admissible(t)) return;
        ++allowed;
        ASSERT_TRUE(left) << describe(c, x);
        ASSERT_TRUE(inCell(y, t)) << describe(c, x);
      });
      if (!left) continue;
      for (int s = 0; s < S; ++s) {
        ASSERT_EQ(y.bl[s], x.bl[s]) << describe(c, x);
        ASSERT_EQ(y.bh[s], x.bh[s]) << describe(c, x);
      }
      // Every tuple of the narrowed cell is admissible: the counts agree.
      ASSERT_EQ(exact::cellSize(y), allowed) << "narrowed to " << describe(c, y) << " from " << describe(c, x);
      ++rectangles;
    }
  }
  EXPECT_GT(rectangles, calls / 4);  // the cases reached non-empty cells often
}

TEST(ExactSpace, NarrowKeepsEveryAdmissibleCandidate) {
  std::mt19937 rng(4099);
  checkNarrowKeepsEveryCandidate<2>(rng, 2000);
  checkNarrowKeepsEveryCandidate<3>(rng, 2000);
}

TEST(ExactSpace, NarrowWithEveryBeginFixedLeavesExactlyTheAllowedEnds) {
  std::mt19937 rng(8191);
  checkNarrowGivesTheRectangleOfEnds<2>(rng, 2000);
  checkNarrowGivesTheRectangleOfEnds<3>(rng, 2000);
}

// The halves of a cell hold each of its tuples exactly once; when it holds
// more than one, both lie inside it and hold one; for every mode of
// halve (the last ends' divisor, begins first up to a width, the last ends
// kept whole).
template <int S>
void checkHalvesPartition(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int k = 0; k < 300; ++k) {
    exact::Cell<S> x;
    for (int s = 0; s < S; ++s) {
      x.bl[s] = pick(1, 9);
      x.bh[s] = x.bl[s] + pick(0, 1) * pick(0, 4);
      x.el[s] = pick(1, 9);
      x.eh[s] = x.el[s] + pick(0, 1) * pick(0, 6);
    }
    for (int lastDiv : {1, 2, 4, 16})
      for (int beginWidth : {0, 1, 3, INT_MAX})
        for (bool keepLastEnds : {false, true}) {
          exact::Cell<S> a, b;
          exact::halve(x, a, b, lastDiv, beginWidth, keepLastEnds);
          const std::string what = cellText(x) + " lastDiv=" + std::to_string(lastDiv) +
                                   " beginWidth=" + std::to_string(beginWidth) +
                                   " keepLastEnds=" + std::to_string(keepLastEnds);
          std::uint64_t inA = 0, inB = 0;
          forEachTuple(x, [&](const short* t) {
            const bool ina = inCell(a, t), inb = inCell(b, t);
            ASSERT_NE(ina, inb) << what;
            inA += ina;
            inB += inb;
          });
          if (exact::cellSize(x) > 1) {
            ASSERT_TRUE(contains(x, a)) << what;
            ASSERT_TRUE(contains(x, b)) << what;
            ASSERT_GT(inA, 0u) << what;
            ASSERT_GT(inB, 0u) << what;
          }
        }
  }
}

TEST(ExactSpace, HalvesHoldEveryCandidateOfTheCellExactlyOnce) {
  std::mt19937 rng(127);
  checkHalvesPartition<2>(rng);
  checkHalvesPartition<3>(rng);
}

}  // namespace
}  // namespace somri
