// What the exact search's references share (tests/test_exact.cpp, the
// module's own candidates; tests/test_offset.cpp, the offset rule): random
// integral images and exclusion lists, the module's candidate rule, the
// admissibility rules and a candidate's value, each written from its
// definition and not from the search's code.
#ifndef SOMRI_TESTS_EXACT_REFERENCE_H
#define SOMRI_TESTS_EXACT_REFERENCE_H

#include "exact/exact.h"
#include "pairwise/bounds.h"
#include "pairwise/pairwise.h"
#include "threeway/bounds3.h"
#include "threeway/threeway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace somri::exactref {

inline int quiet(const char*, ...) { return 0; }

inline std::uint32_t bitsOf(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Integral image of n per-frame histograms of M bins: small integers (many
// ties) or continuous values.
inline std::vector<float> randomImage(std::mt19937& rng, int M, int n, bool integers) {
  std::vector<float> S(std::size_t(M) * (n + 1), 0.0f);
  std::uniform_int_distribution<int> v(0, 3);
  std::uniform_real_distribution<float> c(0.0f, 1.0f);
  for (int j = 1; j <= n; ++j)
    for (int i = 0; i < M; ++i)
      S[std::size_t(j) * M + i] = S[std::size_t(j - 1) * M + i] + (integers ? float(v(rng)) : c(rng));
  return S;
}

// Up to two random intervals (first, last frame) in 1..n.
inline std::vector<short> randomList(std::mt19937& rng, int n) {
  std::vector<short> ex;
  std::uniform_int_distribution<int> f(1, n), k(0, 2);
  for (int c = k(rng); c > 0; --c) {
    int a = f(rng), b = f(rng);
    if (a > b) std::swap(a, b);
    ex.push_back(short(a));
    ex.push_back(short(b));
  }
  return ex;
}

enum class Mod { Somri2, Somri, Somri3 };

// A round's result: the tuple (B1, E1, B2, E2[, B3, E3]) and its value.
struct Found {
  std::vector<std::int32_t> tuple;
  float value;
};

// Whether the 2 * seqs values (B, E per sequence) form a candidate of the
// module: every segment at least L frames and within 1..n; with windows
// (n - L - T >= 0), B and E - L + 1 of all sequences in 1..n - L + 1 and
// within T of one another; somri2 without windows (and L <= n), its region:
// begins 1..min(T + 1, n), ends L..n.
template <class F>
bool moduleCandidate(const F* t, int seqs, int n, int L, int T, bool fallback) {
  if (n - L - T >= 0) {
    int lo = 1 << 30, hi = -(1 << 30);
    for (int s = 0; s < seqs; ++s) {
      const int b = t[2 * s], e = t[2 * s + 1];
      if (e - b + 1 < L) return false;
      for (int u : {b, e - L + 1}) {
        if (u < 1 || u > n - L + 1) return false;
        lo = std::min(lo, u);
        hi = std::max(hi, u);
      }
    }
    return hi - lo <= T;
  }
  if (!fallback || L > n) return false;
  for (int s = 0; s < seqs; ++s) {
    const int b = t[2 * s], e = t[2 * s + 1];
    if (b < 1 || b > std::min(T + 1, n) || e < L || e > n || e - b + 1 < L) return false;
  }
  return true;
}

inline bool overlaps(int b, int e, int rb, int re) { return e >= rb && b <= re; }

// Admissible: somri2, a segment [b, e] keeps out of [s, x] when e <= s or
// b >= x; somri3 when e < s or b > x; both: no frame shared with an earlier
// result in that sequence. somri: not overlapping an earlier result in both
// sequences.
template <class F, class X>
bool admissible(Mod mod, const F* t, const std::vector<X>* lists, const std::vector<Found>& earlier) {
  const int seqs = mod == Mod::Somri3 ? 3 : 2;
  if (mod == Mod::Somri) {
    for (const Found& f : earlier)
      if (overlaps(t[0], t[1], f.tuple[0], f.tuple[1]) && overlaps(t[2], t[3], f.tuple[2], f.tuple[3]))
        return false;
    return true;
  }
  for (int s = 0; s < seqs; ++s) {
    const int b = t[2 * s], e = t[2 * s + 1];
    const std::vector<X>& ex = lists[s];
    for (std::size_t k = 0; k + 1 < ex.size(); k += 2) {
      const int a = ex[k], x = ex[k + 1];
      const bool clear = mod == Mod::Somri2 ? (e <= a || b >= x) : (e < a || b > x);
      if (!clear) return false;
    }
    for (const Found& f : earlier)
      if (overlaps(b, e, f.tuple[2 * s], f.tuple[2 * s + 1])) return false;
  }
  return true;
}

// A candidate's value: the module's own lower bound of the region that
// holds it alone. Frames beyond 16 bits: the same bounds on pieces of the
// images, columns b - 1 .. e of each segment copied as they are (its value
// reads no other column), the segment [1, e - b + 1] of its piece.
inline float candidateValue(Mod mod, const std::string& dist, int M, std::vector<float>* S,
                            const short* t);

template <class F>
float candidateValue(Mod mod, const std::string& dist, int M, std::vector<float>* S, const F* t) {
  const int seqs = mod == Mod::Somri3 ? 3 : 2;
  bool fits = true;
  for (int k = 0; k < 2 * seqs; ++k) fits = fits && t[k] >= 1 && t[k] <= 32767;
  short u[6] = {};
  if (fits) {
    for (int k = 0; k < 2 * seqs; ++k) u[k] = short(t[k]);
    return candidateValue(mod, dist, M, S, u);
  }
  std::vector<float> piece[3];
  for (int s = 0; s < seqs; ++s) {
    const std::size_t from = std::size_t(t[2 * s] - 1) * std::size_t(M);
    const std::size_t to = (std::size_t(t[2 * s + 1]) + 1) * std::size_t(M);
    piece[s].assign(S[s].begin() + std::ptrdiff_t(from), S[s].begin() + std::ptrdiff_t(to));
    u[2 * s] = 1;
    u[2 * s + 1] = short(t[2 * s + 1] - t[2 * s] + 1);
  }
  return candidateValue(mod, dist, M, piece, u);
}

inline float candidateValue(Mod mod, const std::string& dist, int M, std::vector<float>* S,
                            const short* t) {
  float lb = 0, ub = 0;
  if (mod == Mod::Somri3) {
    Cset r;
    for (int k = 0; k < 6; ++k) r.lo[k] = r.hi[k] = t[k];
    r.bValid = true;
    getBounds(S[0].data(), S[1].data(), S[2].data(), short(M), r, lb, ub, dist);
    return lb;
  }
  Rset r;
  for (int k = 0; k < 4; ++k) r.lo[k] = r.hi[k] = t[k];
  r.bValid = true;
  if (mod == Mod::Somri2)
    getBounds(S[0].data(), S[1].data(), short(M), r, lb, ub, dist);
  else
    four::getBounds(S[0].data(), S[1].data(), short(M), r, lb, ub, dist);
  return lb;
}

// Round after round the admissible candidate within the limit that comes
// first: least value (longest: greatest total length, then least value),
// ties to the smallest tuple (the first in lexicographic order). every(f)
// calls f(tuple) for every candidate of `seqs` segments in lexicographic
// order; admissible(tuple, earlier) and value(tuple) are the rules.
template <class Every, class Admissible, class Value>
std::vector<Found> exhaustiveRounds(int seqs, int nRes, float limit, bool longest, Every&& every,
                                    Admissible&& admissible, Value&& value) {
  std::vector<Found> out;
  for (int j = 0; j < nRes; ++j) {
    bool have = false;
    Found best{{}, 0.0f};
    int bestLen = 0;
    every([&](const short* t) {
      if (!admissible(t, out)) return;
      const float v = value(t);
      if (!(v <= limit)) return;
      int len = 0;
      for (int s = 0; s < seqs; ++s) len += t[2 * s + 1] - t[2 * s] + 1;
      const bool better = !have || (longest ? len > bestLen || (len == bestLen && v < best.value)
                                            : v < best.value);
      if (better) {
        have = true;
        best = Found{std::vector<std::int32_t>(t, t + 2 * seqs), v};
        bestLen = len;
      }
    });
    if (!have) break;
    out.push_back(best);
  }
  return out;
}

// Every distinct candidate value, in increasing order.
template <class Every, class Value>
std::vector<float> distinctValues(Every&& every, Value&& value) {
  std::vector<float> v;
  every([&](const short* t) { v.push_back(value(t)); });
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Each round the same candidate and value bits, finished, its bound its value.
inline void expectSame(const std::vector<Found>& want, const std::vector<exact::Result>& got,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t j = 0; j < want.size(); ++j) {
    for (std::size_t k = 0; k < want[j].tuple.size(); ++k)
      ASSERT_EQ(got[j].tuple[k], want[j].tuple[k]) << what << " round " << j << " side " << k;
    ASSERT_EQ(bitsOf(got[j].value), bitsOf(want[j].value)) << what << " round " << j;
    ASSERT_TRUE(got[j].finished) << what;
    ASSERT_EQ(bitsOf(got[j].bound), bitsOf(got[j].value)) << what;
  }
}

struct ModDists {
  Mod mod;
  std::vector<std::string> dists;
};

// Every module with its distances.
inline const ModDists kAll[] = {
    {Mod::Somri2, {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"}},
    {Mod::Somri, {"l1", "l2", "X2", "int", "kl", "inner"}},
    {Mod::Somri3, {"l1", "l2", "int"}},
};

}  // namespace somri::exactref

#endif
