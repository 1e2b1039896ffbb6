// Benchmark workloads: synthetic feature sequences with a planted common
// segment pair, and the exhaustive search that a user would write without
// branch and bound, over exactly the candidates of the initial cover.
#ifndef SOMRI_BENCH_WORKLOAD_H
#define SOMRI_BENCH_WORKLOAD_H

#include "pairwise/bounds.h"
#include "pairwise/region.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace somri {
namespace bench {

// Integral image of per-frame histograms: M rows, n + 1 columns.
struct Sequence {
  int M = 0, n = 0;
  std::vector<float> S;  // column j at S[j * M]
};

// Per-frame histograms in scenes: each scene (20 to 200 frames) has its own
// peaked distribution over the M bins, and every frame draws 30 features from
// its scene's distribution.
inline std::vector<std::vector<int>> sceneFrames(std::mt19937& rng, int M, int n) {
  std::vector<std::vector<int>> frames(n, std::vector<int>(M, 0));
  std::uniform_int_distribution<int> sceneLen(20, 200);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int f = 0;
  while (f < n) {
    std::vector<double> w(M);
    for (int i = 0; i < M; ++i) {
      const double x = u(rng);
      w[i] = x * x * x * x;
    }
    std::discrete_distribution<int> pick(w.begin(), w.end());
    const int end = std::min(n, f + sceneLen(rng));
    for (; f < end; ++f)
      for (int k = 0; k < 30; ++k) ++frames[f][pick(rng)];
  }
  return frames;
}

inline Sequence integral(const std::vector<std::vector<int>>& frames, int M) {
  Sequence s;
  s.M = M;
  s.n = int(frames.size());
  s.S.assign(std::size_t(M) * (s.n + 1), 0.0f);
  for (int j = 1; j <= s.n; ++j)
    for (int i = 0; i < M; ++i)
      s.S[std::size_t(j) * M + i] = s.S[std::size_t(j - 1) * M + i] + float(frames[j - 1][i]);
  return s;
}

// Two sequences of n frames; frames a .. a + len - 1 of sequence 1 are copied
// into sequence 2 at a + shift, each copied frame with 3 of its 30 features
// drawn afresh (so that the best candidate is unique, not a whole family of
// aligned sub-segments at distance 0).
struct PlantedPair {
  Sequence s1, s2;
  int a = 0, shift = 0, len = 0;  // planted frames (1-based) and offset
};

inline PlantedPair plantedPair(unsigned seed, int M, int n, int L, int T) {
  std::mt19937 rng(seed);
  auto f1 = sceneFrames(rng, M, n);
  auto f2 = sceneFrames(rng, M, n);
  PlantedPair p;
  p.len = L + T / 3;
  p.shift = T / 3;
  p.a = n / 3;
  std::uniform_int_distribution<int> bin(0, M - 1);
  for (int k = 0; k < p.len; ++k) {
    std::vector<int> h = f1[p.a - 1 + k];
    for (int r = 0; r < 3; ++r) {
      int i = bin(rng);
      while (h[i] == 0) i = bin(rng);
      --h[i];
      ++h[bin(rng)];
    }
    f2[p.a - 1 + p.shift + k] = h;
  }
  p.s1 = integral(f1, M);
  p.s2 = integral(f2, M);
  return p;
}

// Three sequences with a segment planted in all three (offsets 0, T/3, -T/3).
struct PlantedTriple {
  Sequence s[3];
};

inline PlantedTriple plantedTriple(unsigned seed, int M, int n, int L, int T) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> f[3];
  for (auto& x : f) x = sceneFrames(rng, M, n);
  const int len = L + T / 3, a = n / 2;
  const int shift[3] = {0, T / 3, -(T / 3)};
  std::uniform_int_distribution<int> bin(0, M - 1);
  for (int s = 1; s < 3; ++s)
    for (int k = 0; k < len; ++k) {
      std::vector<int> h = f[0][a - 1 + k];
      for (int r = 0; r < 3; ++r) {
        int i = bin(rng);
        while (h[i] == 0) i = bin(rng);
        --h[i];
        ++h[bin(rng)];
      }
      f[s][a - 1 + shift[s] + k] = h;
    }
  PlantedTriple t;
  for (int s = 0; s < 3; ++s) t.s[s] = integral(f[s], M);
  return t;
}

// ---- Exhaustive search -------------------------------------------------
//
// The candidates are those of the initial cover's windows: with N = n - L + 1
// and C = E - L + 1 for each segment, every B and C lies in 1..N, B <= C in
// each sequence (segments of at least L frames), and the largest C minus the
// smallest B is at most T (then some window i = 1 .. N - T holds them all).
//
// Written for speed, as one would without branch and bound: every segment
// histogram is normalised once (sequence 1's for the current B1, sequence
// 2's into a sliding table of the rows B2 that B1 can pair with), and the
// candidates that share B1, E1 and B2 are evaluated together, several ends
// E2 at a time, each in its own running sum (the compiler turns those into
// vector lanes). Each sum adds the bins in index order in the search's own
// arithmetic, so every value has exactly the bits of its single-candidate
// bound. One thread, the compiler flags of the library.

struct ExhaustiveResult {
  float best = std::numeric_limits<float>::infinity();
  int b1 = 0, e1 = 0, b2 = 0, e2 = 0;
  std::uint64_t evaluated = 0;  // candidates evaluated
  double seconds = 0.0;
};

inline int lastStart(int n, int L, int T) { return n - L - T >= 0 ? n - L + 1 : 0; }

// Candidates of the cover with B1 in [from, to] (all of them by default).
inline std::uint64_t countCandidates(int n, int L, int T, int from = 1, int to = 1 << 30) {
  const int N = lastStart(n, L, T);
  std::uint64_t c = 0;
  for (int b1 = std::max(1, from); b1 <= std::min(N, to); ++b1)
    for (int c1 = b1; c1 <= std::min(N, b1 + T); ++c1)
      for (int b2 = std::max(1, c1 - T); b2 <= std::min(N, b1 + T); ++b2)
        c += std::uint64_t(std::min(N, std::min(b1, b2) + T) - b2 + 1);
  return c;
}

// Normalises the segment [b, e] of s into out: bin / (vSum + eps), the sum
// in bin order.
inline void normalised(const Sequence& s, int b, int e, float* out, std::ptrdiff_t stride = 1) {
  const int M = s.M;
  float const* hiCol = s.S.data() + std::size_t(e) * M;
  float const* loCol = s.S.data() + std::size_t(b - 1) * M;
  float sum = 0.0f;
  for (int i = 0; i < M; ++i) sum = sum + (hiCol[i] - loCol[i]);
  sum = sum + kEps;
  for (int i = 0; i < M; ++i) out[i * stride] = (hiCol[i] - loCol[i]) / sum;
}

constexpr int kLanes = 16;  // candidates per block of running sums

inline int padded(int k) { return (k + kLanes - 1) / kLanes * kLanes; }

// v[k] = the distance between p and column k of the bin-major table Q
// (row i at Q + i * stride) for k < K, rounded up to whole blocks of kLanes.
// Per lane exactly the scalar arithmetic of the search: the gap
// max(p, q) - min(p, q) is |p - q| to the bit (rounding is symmetric in
// sign), and "X2" forms its term in double precision and rounds the running
// sum back to single after every bin.
template <Dist D>
inline void blockValues(float const* p, float const* Q, std::ptrdiff_t stride, int M, int K,
                        float* v) {
  static_assert(D == Dist::L1 || D == Dist::X2, "the baseline knows l1 and X2");
#if defined(__SSE2__)
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 eps = _mm_set1_ps(kEps);
  for (int k0 = 0; k0 < K; k0 += kLanes) {
    __m128 acc[kLanes / 4];
    for (auto& a : acc) a = _mm_setzero_ps();
    for (int i = 0; i < M; ++i) {
      const __m128 pi = _mm_set1_ps(p[i]);
      float const* q = Q + i * stride + k0;
      for (int j = 0; j < kLanes / 4; ++j) {
        const __m128 qj = _mm_loadu_ps(q + 4 * j);
        const __m128 gap = _mm_andnot_ps(sign, _mm_sub_ps(pi, qj));
        if constexpr (D == Dist::L1) {
          acc[j] = _mm_add_ps(acc[j], gap);
        } else {
          const __m128 den = _mm_add_ps(_mm_add_ps(pi, qj), eps);
          const __m128d gLo = _mm_cvtps_pd(gap), gHi = _mm_cvtps_pd(_mm_movehl_ps(gap, gap));
          const __m128d dLo = _mm_cvtps_pd(den), dHi = _mm_cvtps_pd(_mm_movehl_ps(den, den));
          const __m128 a = acc[j];
          const __m128d aLo = _mm_cvtps_pd(a), aHi = _mm_cvtps_pd(_mm_movehl_ps(a, a));
          const __m128d sLo = _mm_add_pd(aLo, _mm_div_pd(_mm_mul_pd(gLo, gLo), dLo));
          const __m128d sHi = _mm_add_pd(aHi, _mm_div_pd(_mm_mul_pd(gHi, gHi), dHi));
          acc[j] = _mm_movelh_ps(_mm_cvtpd_ps(sLo), _mm_cvtpd_ps(sHi));
        }
      }
    }
    for (int j = 0; j < kLanes / 4; ++j) _mm_storeu_ps(v + k0 + 4 * j, acc[j]);
  }
#else
  for (int k0 = 0; k0 < K; k0 += kLanes) {
    float acc[kLanes] = {};
    for (int i = 0; i < M; ++i) {
      const float pi = p[i];
      float const* q = Q + i * stride + k0;
      for (int j = 0; j < kLanes; ++j) {
        const float qj = q[j];
        const float gap = (pi < qj ? qj : pi) - (qj < pi ? qj : pi);
        if constexpr (D == Dist::L1) {
          acc[j] = acc[j] + gap;
        } else {
          const float den = (pi + qj) + kEps;
          const double g = gap;
          acc[j] = static_cast<float>(static_cast<double>(acc[j]) +
                                      g * g / static_cast<double>(den));
        }
      }
    }
    for (int j = 0; j < kLanes; ++j) v[k0 + j] = acc[j];
  }
#endif
}

// Lexicographic order of candidates (B1, E1, B2, E2): ties keep the first.
inline bool before(int b1, int e1, int b2, int e2, const ExhaustiveResult& r) {
  if (b1 != r.b1) return b1 < r.b1;
  if (e1 != r.e1) return e1 < r.e1;
  if (b2 != r.b2) return b2 < r.b2;
  return e2 < r.e2;
}

// Exhaustive search over the candidates with B1 in [from, to]. Ties keep the
// first candidate in the order (B1, E1, B2, E2).
template <Dist D>
ExhaustiveResult exhaustive(const Sequence& s1, const Sequence& s2, int L, int T, int from,
                            int to) {
  const auto t0 = std::chrono::steady_clock::now();
  const int M = s1.M;
  const int N = lastStart(s1.n, L, T);
  ExhaustiveResult res;
  const int K = padded(T + 1);  // columns per row of the table
  const std::ptrdiff_t rowSize = std::ptrdiff_t(K) * M;
  // Sliding table of sequence 2: row b2 (slot b2 mod W) holds, bin-major,
  // the normalised segments [b2, c2 + L - 1] for c2 = b2 .. b2 + T; padding
  // columns hold zeros and their values are never read.
  const int W = 2 * T + 1;
  std::vector<float> table(std::size_t(W) * rowSize, 0.0f);
  std::vector<int> slotOf(W, 0);  // the b2 held in each slot, 0 for none
  std::vector<float> P(std::size_t(T + 1) * M);  // sequence 1, c1 = b1 .. b1 + T
  std::vector<float> v(K);
  auto row = [&](int b2) -> float const* {
    const int w = b2 % W;
    float* base = table.data() + std::size_t(w) * rowSize;
    if (slotOf[w] != b2) {
      for (int c2 = b2; c2 <= std::min(N, b2 + T); ++c2)
        normalised(s2, b2, c2 + L - 1, base + (c2 - b2), K);
      slotOf[w] = b2;
    }
    return base;
  };
  for (int b1 = std::max(1, from); b1 <= std::min(N, to); ++b1) {
    const int c1hi = std::min(N, b1 + T);
    for (int c1 = b1; c1 <= c1hi; ++c1)
      normalised(s1, b1, c1 + L - 1, P.data() + std::size_t(c1 - b1) * M);
    for (int b2 = std::max(1, b1 - T); b2 <= std::min(N, b1 + T); ++b2) {
      float const* Q = row(b2);
      const int count = std::min(N, std::min(b1, b2) + T) - b2 + 1;
      for (int c1 = b1; c1 <= std::min(c1hi, b2 + T); ++c1) {
        blockValues<D>(P.data() + std::size_t(c1 - b1) * M, Q, K, M, count, v.data());
        res.evaluated += std::uint64_t(count);
        for (int k = 0; k < count; ++k) {
          const float x = v[k];
          if (x < res.best || (x == res.best && before(b1, c1 + L - 1, b2, b2 + k + L - 1, res))) {
            res.best = x;
            res.b1 = b1;
            res.e1 = c1 + L - 1;
            res.b2 = b2;
            res.e2 = b2 + k + L - 1;
          }
        }
      }
    }
  }
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return res;
}

// ---- Three-way exhaustive search ----------------------------------------
//
// The triples of the three-way cover: every B and C = E - L + 1 in 1..N,
// B <= C in each sequence, the largest C minus the smallest B at most T.
// The value of a triple is the three-way "l1": per bin, twice the largest
// minus the smallest of the three normalised bins (d + d), added in bin
// order in single precision, the bits of its single-triple bound. Every
// segment of each sequence within the lengths L .. L + T is normalised once
// (the sequences are short); the triples that share everything but E3 are
// evaluated together.

struct ExhaustiveTriResult {
  float best = std::numeric_limits<float>::infinity();
  int lo[6] = {0, 0, 0, 0, 0, 0};  // B1, E1, B2, E2, B3, E3
  std::uint64_t evaluated = 0;
  double seconds = 0.0;
};

inline std::uint64_t countTriples(int n, int L, int T) {
  const int N = n - L - T >= 0 ? n - L + 1 : 0;
  std::uint64_t c = 0;
  for (int b1 = 1; b1 <= N; ++b1)
    for (int c1 = b1; c1 <= std::min(N, b1 + T); ++c1)
      for (int b2 = std::max(1, c1 - T); b2 <= std::min(N, b1 + T); ++b2) {
        const int m2 = std::min(b1, b2);
        for (int c2 = b2; c2 <= std::min(N, m2 + T); ++c2) {
          const int top = std::max(c1, c2);
          for (int b3 = std::max(1, top - T); b3 <= std::min(N, m2 + T); ++b3)
            c += std::uint64_t(std::min(N, std::min(m2, b3) + T) - b3 + 1);
        }
      }
  return c;
}

// v[k] = the three-way "l1" of p, q and column k of the bin-major table R,
// for k < K rounded up to whole blocks. max3 and min3 compare in the order
// of the search's bound, (p, q) first and then column k.
inline void triValues(float const* p, float const* q, float const* R, std::ptrdiff_t stride,
                      int M, int K, float* v) {
  for (int k0 = 0; k0 < K; k0 += kLanes) {
#if defined(__SSE2__)
    __m128 acc[kLanes / 4];
    for (auto& a : acc) a = _mm_setzero_ps();
    for (int i = 0; i < M; ++i) {
      const float pi = p[i], qi = q[i];
      const __m128 hiPQ = _mm_set1_ps(pi < qi ? qi : pi);
      const __m128 loPQ = _mm_set1_ps(qi < pi ? qi : pi);
      float const* r = R + i * stride + k0;
      for (int j = 0; j < kLanes / 4; ++j) {
        const __m128 rj = _mm_loadu_ps(r + 4 * j);
        // hi = hiPQ < r ? r : hiPQ; lo = r < loPQ ? r : loPQ
        const __m128 d = _mm_sub_ps(_mm_max_ps(rj, hiPQ), _mm_min_ps(rj, loPQ));
        acc[j] = _mm_add_ps(acc[j], _mm_add_ps(d, d));
      }
    }
    for (int j = 0; j < kLanes / 4; ++j) _mm_storeu_ps(v + k0 + 4 * j, acc[j]);
#else
    float acc[kLanes] = {};
    for (int i = 0; i < M; ++i) {
      const float pi = p[i], qi = q[i];
      const float hiPQ = pi < qi ? qi : pi, loPQ = qi < pi ? qi : pi;
      float const* r = R + i * stride + k0;
      for (int j = 0; j < kLanes; ++j) {
        const float d = (hiPQ < r[j] ? r[j] : hiPQ) - (r[j] < loPQ ? r[j] : loPQ);
        acc[j] = acc[j] + (d + d);
      }
    }
    for (int j = 0; j < kLanes; ++j) v[k0 + j] = acc[j];
#endif
  }
}

inline ExhaustiveTriResult exhaustiveTri(const Sequence s[3], int L, int T) {
  const auto t0 = std::chrono::steady_clock::now();
  const int M = s[0].M;
  const int N = s[0].n - L - T >= 0 ? s[0].n - L + 1 : 0;
  ExhaustiveTriResult res;
  const int K = padded(T + 1);
  // Sequences 1 and 2: segment (b, c) at ((b - 1) * (T + 1) + c - b) * M.
  // Sequence 3: bin-major rows per b, K columns c - b.
  std::vector<float> A[2];
  for (int t = 0; t < 2; ++t) {
    A[t].assign(std::size_t(N) * (T + 1) * M, 0.0f);
    for (int b = 1; b <= N; ++b)
      for (int c = b; c <= std::min(N, b + T); ++c)
        normalised(s[t], b, c + L - 1,
                   A[t].data() + (std::size_t(b - 1) * (T + 1) + (c - b)) * M);
  }
  std::vector<float> R(std::size_t(N) * K * M, 0.0f);
  for (int b = 1; b <= N; ++b)
    for (int c = b; c <= std::min(N, b + T); ++c)
      normalised(s[2], b, c + L - 1, R.data() + std::size_t(b - 1) * K * M + (c - b), K);
  std::vector<float> v(K);
  for (int b1 = 1; b1 <= N; ++b1)
    for (int c1 = b1; c1 <= std::min(N, b1 + T); ++c1) {
      float const* p = A[0].data() + (std::size_t(b1 - 1) * (T + 1) + (c1 - b1)) * M;
      for (int b2 = std::max(1, c1 - T); b2 <= std::min(N, b1 + T); ++b2) {
        const int m2 = std::min(b1, b2);
        for (int c2 = b2; c2 <= std::min(N, m2 + T); ++c2) {
          float const* q = A[1].data() + (std::size_t(b2 - 1) * (T + 1) + (c2 - b2)) * M;
          const int top = std::max(c1, c2);
          for (int b3 = std::max(1, top - T); b3 <= std::min(N, m2 + T); ++b3) {
            const int count = std::min(N, std::min(m2, b3) + T) - b3 + 1;
            float const* r = R.data() + std::size_t(b3 - 1) * K * M;
            triValues(p, q, r, K, M, count, v.data());
            res.evaluated += std::uint64_t(count);
            for (int k = 0; k < count; ++k)
              if (v[k] < res.best) {  // in enumeration order, so ties keep the first
                res.best = v[k];
                const int e[6] = {b1, c1 + L - 1, b2, c2 + L - 1, b3, b3 + k + L - 1};
                for (int j = 0; j < 6; ++j) res.lo[j] = e[j];
              }
          }
        }
      }
    }
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return res;
}

}  // namespace bench
}  // namespace somri

#endif
