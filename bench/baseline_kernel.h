// The body of the exhaustive baseline (baseline.h), included once per vector
// unit by baseline_sse2.cpp, baseline_avx2.cpp and baseline_avx512.cpp inside
// an unnamed namespace. Not a header of its own.
namespace {

using namespace somri;
using namespace somri::bench;

// One register: SOMRI_BASELINE_REG_BYTES bytes of floats (16 SSE2, 32 AVX2,
// 64 AVX-512; the including file sets it); a block is kParts registers.
#if defined(SOMRI_BASELINE_REG_BYTES)
constexpr int kRegBytes = SOMRI_BASELINE_REG_BYTES;
#else
constexpr int kRegBytes = 16;
#endif
constexpr int kW = kRegBytes / 4;
typedef float VF __attribute__((vector_size(kRegBytes)));
typedef int VI __attribute__((vector_size(kRegBytes)));
// Twice the register's bytes, so a VD has kW doubles, one for each float lane of a VF;
// __builtin_convertvector needs equal lane counts on both sides.
typedef double VD __attribute__((vector_size(2 * kRegBytes)));
#if SOMRI_BASELINE_REG_BYTES + 0 == 64
inline VF splat(float x) { return VF{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x}; }
#elif SOMRI_BASELINE_REG_BYTES + 0 == 32
inline VF splat(float x) { return VF{x, x, x, x, x, x, x, x}; }
#else
inline VF splat(float x) { return VF{x, x, x, x}; }
#endif
// m comes from a vector comparison, whose lanes are 0 or -1, so the sign bit alone gives a lane's
// answer. The wider units gather eight sign bits per 32 bytes; SSE2 ANDs the lanes.
inline bool allSet(VI m) {
#if SOMRI_BASELINE_REG_BYTES + 0 >= 32
  typedef float V8 __attribute__((vector_size(32)));
  int all = 0xFF;
  for (int h = 0; h < kRegBytes / 32; ++h) {
    V8 f;
    __builtin_memcpy(&f, reinterpret_cast<const char*>(&m) + 32 * h, sizeof f);
    all &= __builtin_ia32_movmskps256(f);
  }
  return all == 0xFF;
#else
  int a = -1;
  for (int k = 0; k < kW; ++k) a &= m[k];
  return a != 0;
#endif
}
#if !defined(SOMRI_BASELINE_PARTS)
// Keeps a block at 16 lanes for the three register sizes: 4 registers of 4 floats, 2 of 8 or 1 of
// 16.
#define SOMRI_BASELINE_PARTS (16 / kW > 0 ? 16 / kW : 1)
#endif
constexpr int kParts = SOMRI_BASELINE_PARTS;  // registers of E2 lanes per block
constexpr int kBlock = kParts * kW;
constexpr int kRows = 4;  // E1 values per pass (independent sums)

inline VF loadF(float const* p) {
  VF v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline VF vmax(VF a, VF b) { return a < b ? b : a; }
inline VF vmin(VF a, VF b) { return b < a ? b : a; }

// Segment [b, e] of s: bins / (sum + eps) ("l1", "X2"), or the bins and
// their offset norm ("cos"), the module's arithmetic.
template <int D>
void prepare(const Sequence& s, int b, int e, float* out, std::ptrdiff_t stride, float& r) {
  const int M = s.M;
  // S holds running sums, M bins to a row, so row e minus row b - 1 is the sum over frames b to e;
  // b = 1 reads row 0.
  float const* hi = s.S.data() + std::size_t(e) * M;
  float const* lo = s.S.data() + std::size_t(b - 1) * M;
  float acc = 0.0f;
  if (D == 2) {
    // "cos" leaves the bins undivided; runBaseline divides the finished dot product by both norms.
    for (int i = 0; i < M; ++i) {
      const float h = hi[i] - lo[i];
      acc = acc + h * h;
    }
    r = std::sqrt(acc + kEps);
    for (int i = 0; i < M; ++i) out[i * stride] = hi[i] - lo[i];
  } else {
    for (int i = 0; i < M; ++i) acc = acc + (hi[i] - lo[i]);
    acc = acc + kEps;
    r = acc;
    for (int i = 0; i < M; ++i) out[i * stride] = (hi[i] - lo[i]) / acc;
  }
}

// Values of `rows` rows p[r] against lanes q (bin-major, stride) 0 .. n - 1
// into v[r * vs + k]; "l1" and "X2" stop a block once every lane of every
// row exceeds best.
template <int D>
void block(float const* const* p, int rows, float const* q, std::ptrdiff_t stride, int M, int n,
           float best, float* v, int vs) {
  const VF stop = splat(best);
  // Whole blocks are loaded and stored even when n is no multiple of kBlock: n = 17 touches lanes
  // 0 to 31, so q and v need that room.
  for (int k0 = 0; k0 < n; k0 += kBlock) {
    VF acc[kRows][kParts];
    for (auto& a : acc)
      for (auto& x : a) x = VF{};
    for (int i = 0; i < M; ++i) {
      VF Q[kParts];
      for (int c = 0; c < kParts; ++c) Q[c] = loadF(q + i * stride + k0 + c * kW);
      for (int r = 0; r < kRows; ++r) {
        // Spare rows repeat row 0: the loop count stays fixed, and their sums, equal to row 0's,
        // cannot hold up the stop test.
        const VF P = splat(p[r < rows ? r : 0][i]);
        for (int c = 0; c < kParts; ++c) {
          if (D == 0) {
            acc[r][c] = acc[r][c] + (vmax(P, Q[c]) - vmin(P, Q[c]));
          } else if (D == 1) {
            const VF g = vmax(P, Q[c]) - vmin(P, Q[c]);
            const VF den = (P + Q[c]) + kEps;
            // The square and the quotient are taken in double, but the running sum is rounded back
            // to float after each bin, which decides the last bits.
            const VD gd = __builtin_convertvector(g, VD);
            acc[r][c] = __builtin_convertvector(
                __builtin_convertvector(acc[r][c], VD) + gd * gd / __builtin_convertvector(den, VD), VF);
          } else {
            // Negated, so that smaller is better, as for the other distances.
            acc[r][c] = acc[r][c] - P * Q[c];
          }
        }
      }
      // Tested after bins 7, 15 and so on. With nonnegative bins the "l1" and "X2" terms are
      // nonnegative, so a lane above best stays above it; the falling sums of "cos" give no such
      // promise. The comparison is strict, so a lane equal to best keeps the block going and ties
      // survive.
      if (D != 2 && (i & 7) == 7) {
        VI over = acc[0][0] > stop;
        for (int r = 0; r < kRows; ++r)
          for (int c = 0; c < kParts; ++c) over &= acc[r][c] > stop;
        // Partial sums are still stored below; being above best, they fail the caller's test.
        if (allSet(over)) break;
      }
    }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < kParts; ++c) __builtin_memcpy(v + r * vs + k0 + c * kW, &acc[r][c], sizeof(VF));
  }
}

template <int D>
BaselineResult runBaseline(const Sequence& s1, const Sequence& s2, int L, int T, int from, int to) {
  const auto t0 = std::chrono::steady_clock::now();
  const int M = s1.M;
  const int N = lastStart(s1.n, L, T);
  BaselineResult res;
  // T + 1 rounded up to whole blocks, plus one spare block: T = 20 gives 32 + 16 = 48.
  const int K = (T + 1 + kBlock - 1) / kBlock * kBlock + kBlock;
  const std::ptrdiff_t rowSize = std::ptrdiff_t(K) * M;
  // b2 runs from b1 - T to b1 + T, at most W consecutive values, so no two rows in use share a
  // slot b2 % W. With T = 15, b2 = 32 replaces b2 = 1 in slot 1; by then b1 is at least 17 and b2
  // = 1 is out of reach.
  const int W = 2 * T + 1;
  std::vector<float> table(std::size_t(W) * rowSize, 0.0f), norms(std::size_t(W) * K, 1.0f);
  // 0 marks an empty slot, since starts count from 1.
  std::vector<int> slotOf(W, 0);
  std::vector<float> P(std::size_t(T + 1) * M), Pr(std::size_t(T + 1));
  std::vector<float> v(std::size_t(kRows) * K);
  auto row = [&](int b2) -> int {
    const int w = b2 % W;
    if (slotOf[w] != b2) {
      float* base = table.data() + std::size_t(w) * rowSize;
      for (int c2 = b2; c2 <= std::min(N, b2 + T); ++c2)
        prepare<D>(s2, b2, c2 + L - 1, base + (c2 - b2), K, norms[std::size_t(w) * K + (c2 - b2)]);
      slotOf[w] = b2;
    }
    return w;
  };
  auto take = [&](float x, int b1, int e1, int b2, int e2) {
    const ExhaustiveResult cur{res.best, res.t[0], res.t[1], res.t[2], res.t[3], 0, 0.0};
    if (x < res.best || (x == res.best && before(b1, e1, b2, e2, cur))) {
      res.best = x;
      res.t[0] = b1, res.t[1] = e1, res.t[2] = b2, res.t[3] = e2;
    }
  };
  for (int b1 = std::max(1, from); b1 <= std::min(N, to); ++b1) {
    const int c1hi = std::min(N, b1 + T);
    for (int c1 = b1; c1 <= c1hi; ++c1)
      prepare<D>(s1, b1, c1 + L - 1, P.data() + std::size_t(c1 - b1) * M, 1, Pr[std::size_t(c1 - b1)]);
    for (int b2 = std::max(1, b1 - T); b2 <= std::min(N, b1 + T); ++b2) {
      const int w = row(b2);
      float const* Q = table.data() + std::size_t(w) * rowSize;
      // Ends are handled as c = E - L + 1, and B1, c1, B2 and c2 must all lie within T of one
      // another. For T = 15, b1 = 10, b2 = 14 and a large N, c2 runs from 14 to 25, so count is
      // 12.
      const int count = std::min(N, std::min(b1, b2) + T) - b2 + 1;
      const int c1top = std::min(c1hi, b2 + T);
      for (int c1 = b1; c1 <= c1top; c1 += kRows) {
        const int rows = std::min(kRows, c1top - c1 + 1);
        float const* p[kRows];
        for (int r = 0; r < kRows; ++r) p[r] = P.data() + std::size_t(c1 - b1 + (r < rows ? r : 0)) * M;
        block<D>(p, rows, Q, K, M, count, res.best, v.data(), K);
        // Candidates of a block that stopped early count too.
        res.evaluated += std::uint64_t(count) * std::uint64_t(rows);
        for (int r = 0; r < rows; ++r)
          for (int k = 0; k < count; ++k) {
            float x = v[std::size_t(r) * K + k];
            if (D == 2) x = x / (Pr[std::size_t(c1 - b1 + r)] * norms[std::size_t(w) * K + k]);
            // Written as a negation so that a NaN is skipped as well; equal values go on to take,
            // which settles ties.
            if (!(x <= res.best)) continue;
            take(x, b1, c1 + r + L - 1, b2, b2 + k + L - 1);
          }
      }
    }
  }
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return res;
}

BaselineResult dispatch(const Sequence& s1, const Sequence& s2, int L, int T, int dist, int from, int to) {
  if (dist == 0) return runBaseline<0>(s1, s2, L, T, from, to);
  if (dist == 1) return runBaseline<1>(s1, s2, L, T, from, to);
  return runBaseline<2>(s1, s2, L, T, from, to);
}

}  // namespace
