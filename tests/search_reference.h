// What the references of the search and bounds tests share: bit patterns,
// random integral images, and the candidates of an initial cover enumerated from their
// definition (not from the cover code, so that a fault in the cover shows
// as a difference from the reference).
//
// A candidate of K sequences is a tuple t = (B1, E1, ..., BK, EK) of 1-based
// frames. It belongs to the cover when every segment is at least L frames
// long and
// - when a window fits (n - L - T >= 0): the K begins and the K values
//   E - L + 1, 2K values in all, lie in 1 .. n - L + 1 and within T of one
//   another (the four-values rule of the pairwise search, six values for
//   three sequences);
// - when none fits, in a build that has the fallback region and L <= n:
//   every begin in 1 .. min(T + 1, n) and every end in L .. n;
// - otherwise there is no candidate.
#ifndef SOMRI_TESTS_SEARCH_REFERENCE_H
#define SOMRI_TESTS_SEARCH_REFERENCE_H

#include "search/region.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace somri {
namespace reference {

// The bit pattern of a float, for comparisons to the bit.
inline std::uint32_t bitsOf(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// A console that prints nothing.
inline int quiet(const char*, ...) { return 0; }

// Integral image of n random per-frame histograms of M bins with counts in
// 0 .. top (small integers, so that every column difference and sum is
// exact; some bins are zero).
inline std::vector<float> randomImage(std::mt19937& rng, int M, int n, int top = 4) {
  std::vector<float> S(std::size_t(M) * (n + 1), 0.0f);
  std::uniform_int_distribution<int> v(0, top);
  for (int j = 1; j <= n; ++j)
    for (int i = 0; i < M; ++i) S[j * M + i] = S[(j - 1) * M + i] + float(v(rng));
  return S;
}

// The parameters that decide a cover's candidates.
struct CoverRule {
  int n = 0, L = 0, T = 0;
  bool fallback = false;  // the build has the fallback region (somri2)
};

// Whether t (2K frames) is a candidate of the cover.
template <int K>
bool isCandidate(const CoverRule& c, const int* t) {
  for (int s = 0; s < K; ++s)
    if (t[2 * s + 1] - t[2 * s] + 1 < c.L) return false;
  if (c.n - c.L - c.T >= 0) {
    int lo = t[0], hi = t[0];
    for (int s = 0; s < K; ++s) {
      for (int v : {t[2 * s], t[2 * s + 1] - c.L + 1}) {
        if (v < 1 || v > c.n - c.L + 1) return false;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    return hi - lo <= c.T;
  }
  if (!c.fallback || c.L > c.n) return false;
  for (int s = 0; s < K; ++s) {
    if (t[2 * s] < 1 || t[2 * s] > std::min(c.T + 1, c.n)) return false;
    if (t[2 * s + 1] < c.L || t[2 * s + 1] > c.n) return false;
  }
  return true;
}

// Calls visit(t) for every candidate of the cover, t in lexicographic order;
// t points to 2K frames.
template <int K, class Visit>
void forEachCandidate(const CoverRule& c, Visit visit) {
  int t[2 * K];
  // Every tuple of segments [b, e] within 1..n, sequence by sequence.
  auto walk = [&](auto& self, int s) -> void {
    if (s == K) {
      if (isCandidate<K>(c, t)) visit(static_cast<const int*>(t));
      return;
    }
    for (t[2 * s] = 1; t[2 * s] <= c.n; ++t[2 * s])
      for (t[2 * s + 1] = t[2 * s]; t[2 * s + 1] <= c.n; ++t[2 * s + 1]) self(self, s + 1);
  };
  walk(walk, 0);
}

// Whether box r holds the tuple t.
template <int Sides>
bool holds(const FrameBox<Sides>& r, const int* t) {
  if (!r.bValid) return false;
  for (int k = 0; k < Sides; ++k)
    if (t[k] < r.lo[k] || t[k] > r.hi[k]) return false;
  return true;
}

// Whether the candidate t is still searched once each region of the cover
// that holds it has been narrowed by shrink(region) (the exclusion lists):
// true when one of them still holds it. The regions are built from their
// definition: window i has begins i .. i + T and ends i + L - 1 .. i + L - 1
// + T in every sequence, i = 1 .. n - L - T + 1; the fallback region has
// begins 1 .. min(T + 1, n) and ends L .. n.
// REQUIRES: isCandidate<K>(c, t).
template <int K, class Shrink>
bool survives(const CoverRule& c, const int* t, Shrink shrink) {
  FrameBox<2 * K> r;
  r.bValid = true;
  if (c.n - c.L - c.T < 0) {
    for (int s = 0; s < K; ++s) {
      r.lo[2 * s] = 1;
      r.hi[2 * s] = short(std::min(c.T + 1, c.n));
      r.lo[2 * s + 1] = short(c.L);
      r.hi[2 * s + 1] = short(c.n);
    }
    shrink(r);
    return holds(r, t);
  }
  for (int i = 1; i <= c.n - c.L - c.T + 1; ++i) {
    for (int s = 0; s < K; ++s) {
      r.lo[2 * s] = short(i);
      r.hi[2 * s] = short(i + c.T);
      r.lo[2 * s + 1] = short(i + c.L - 1);
      r.hi[2 * s + 1] = short(i + c.L - 1 + c.T);
    }
    r.bValid = true;
    if (!holds(r, t)) continue;
    shrink(r);
    if (holds(r, t)) return true;
  }
  return false;
}

// Whether segment [b, e] shares a frame with [b2, e2].
inline bool overlaps(int b, int e, int b2, int e2) { return b <= e2 && b2 <= e; }

}  // namespace reference
}  // namespace somri

#endif
