// Segment histograms and distance bounds of the pairwise search.
//
// Two implementations of the same arithmetic: the plain one (formSegment and
// boundBins below) behind getBounds, which forms the four extreme segments
// and bounds bin by bin exactly as the bounds are defined, and the search's
// PairBounds, which takes every per-sequence quantity from its caches and
// combines the two sequences in a second pass. The tests compare the two bit
// for bit over long runs of regions. Every floating-point operation is written out in the precision it
// must have: float operands stay float (x86-64 evaluates float expressions in
// float, FLT_EVAL_METHOD == 0), and where a term is formed in double the
// float operands are widened explicitly and the running value is rounded back
// to float after each bin.
#include "pairwise/bounds.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace somri {

Dist distFromName(const std::string& name, Build build) {
  static const char* const kNames[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"};
  static const Dist kDists[] = {Dist::L1, Dist::L2,    Dist::X2,    Dist::Int,
                                Dist::KL, Dist::Inner, Dist::Cross, Dist::Cos};
  const int count = withBuild(build, [](auto b) { return BuildPolicy<decltype(b)::value>::kDistances; });
  for (int k = 0; k < count; ++k)
    if (name == kNames[k]) return kDists[k];
  return Dist::Unknown;
}

namespace {

// The four extreme segment histograms of a region with their offset sums and
// offset norms.
struct Extremes {
  float const* G1;
  float const* G2;
  float const* g1;
  float const* g2;
  float sG1, sG2, sg1, sg2;  // vSum + eps (eps for an empty segment)
  float rG1, rG2, rg1, rg2;  // sqrtf(vSqSum + eps) (eps for an empty segment)
};

// gap > 0 ? gap : 0 (a NaN or -0 gives +0). Where the positive part is
// squared or weighted, without a branch: whether a bin's envelopes overlap
// changes from bin to bin, and a mispredicted branch costs more than the
// maxss (which returns its first operand only when that is greater). For
// "l1" the running sum merely adds it, and the branch is the faster.
template <Dist D>
inline float positivePart(float gap) {
#if defined(__GNUC__) && defined(__SSE2__)
  if constexpr (D != Dist::L1) {
    float r = gap;
    asm("maxss %1, %0" : "+x"(r) : "x"(0.0f));
    return r;
  }
#endif
  return gap > 0.0f ? gap : 0.0f;
}

// a / b and c / d in double precision, both in one instruction where the
// processor has one: divisions are the slowest part of an "X2" bin, and the
// two lanes of divpd round exactly as two divsd.
inline void quotients(double a, double b, double c, double d, double& ab, double& cd) {
#if defined(__SSE2__)
  const __m128d q = _mm_div_pd(_mm_set_pd(c, a), _mm_set_pd(d, b));
  ab = _mm_cvtsd_f64(q);
  cd = _mm_cvtsd_f64(_mm_unpackhi_pd(q, q));
#else
  ab = a / b;
  cd = c / d;
#endif
}

// Whether a bin's terms under D are made from the overlap of its two
// envelopes, [p_lo, p_hi] and [q_lo, q_hi] (and under "kl" their logarithms).
template <Dist D>
constexpr bool kEnvelopeTerms =
    D == Dist::L1 || D == Dist::L2 || D == Dist::X2 || D == Dist::Int || D == Dist::KL;

// The logarithms of "kl": double where the build forms wide terms, float
// otherwise.
template <Build B>
using LogOf = std::conditional_t<BuildPolicy<B>::kWideTerms, double, float>;

// Adds one bin's terms under D (build B) to lb and ub, from the normalised
// bins of the two sequences' envelopes (p: sequence 1, q: sequence 2) and,
// under "kl", the logarithms of each plus eps. The one definition of these
// terms: the plain bounds and the search's bounder both use it.
template <Dist D, Build B>
inline void addEnvelopeTerms(float p_lo, float p_hi, float q_lo, float q_hi, LogOf<B> lPlo,
                             LogOf<B> lQlo, LogOf<B> lPhi, LogOf<B> lQhi, float& lb, float& ub) {
  constexpr bool kWide = BuildPolicy<B>::kWideTerms;
  const float gap = fmax2(p_lo, q_lo) - fmin2(p_hi, q_hi);
  const float gapPos = positivePart<D>(gap);
  const float spread = fmax2(p_hi, q_hi) - fmin2(p_lo, q_lo);
  if constexpr (D == Dist::L1) {
    lb = lb + (BuildPolicy<B>::kL1ClipsGap ? gapPos : gap);
    ub = ub + spread;
  } else if constexpr (D == Dist::L2) {
    if constexpr (!kWide) {
      lb = lb + gapPos * gapPos;
      ub = ub + spread * spread;
    } else {
      const double g = gapPos, sp = spread;
      lb = addWide(lb, g * g);
      ub = addWide(ub, sp * sp);
    }
  } else if constexpr (D == Dist::X2) {
    const float denLb = (p_hi + q_hi) + kEps;
    const float denUb = (p_lo + q_lo) + kEps;
    if constexpr (!kWide) {
      lb = lb + gapPos * gapPos / denLb;
      ub = ub + spread * spread / denUb;
    } else {
      const double g = gapPos, sp = spread;
      double tLb, tUb;
      quotients(g * g, static_cast<double>(denLb), sp * sp, static_cast<double>(denUb), tLb, tUb);
      lb = addWide(lb, tLb);
      ub = addWide(ub, tUb);
    }
  } else if constexpr (D == Dist::Int) {
    lb = lb - fmin2(p_hi, q_hi);
    ub = ub - fmin2(p_lo, q_lo);
  } else if constexpr (D == Dist::KL) {
    if constexpr (!kWide) {
      lb = lb + gapPos * (fmax2(lPlo, lQlo) - fmin2(lPhi, lQhi));
      ub = ub + spread * (fmax2(lPhi, lQhi) - fmin2(lPlo, lQlo));
    } else {
      const double g = gapPos, sp = spread;
      lb = addWide(lb, g * (fmax2(lPlo, lQlo) - fmin2(lPhi, lQhi)));
      ub = addWide(ub, sp * (fmax2(lPhi, lQhi) - fmin2(lPlo, lQlo)));
    }
  }
}

// Adds one bin's "cross" terms to lb and ub: q_lo * la1 + p_lo * la2 and
// q_hi * lb1 + p_hi * lb2 in double precision, where la1 = ln(s(g1) / (G1 +
// eps)), la2 = ln(s(g2) / (G2 + eps)), lb1 = ln(s(G1) / (g1 + eps)) and lb2 =
// ln(s(G2) / (g2 + eps)) of the bin. The one definition of these terms, as
// addEnvelopeTerms is of the others.
inline void addCrossTerms(float p_lo, float p_hi, float q_lo, float q_hi, double la1, double la2,
                          double lb1, double lb2, float& lb, float& ub) {
  const double tLb = static_cast<double>(q_lo) * la1 + static_cast<double>(p_lo) * la2;
  const double tUb = static_cast<double>(q_hi) * lb1 + static_cast<double>(p_hi) * lb2;
  lb = addWide(lb, tLb);
  ub = addWide(ub, tUb);
}

// "cos" divides its two sums by the products of the offset norms: of the
// smallest segments for lb, of the largest for ub.
inline void finishCos(float rg1, float rg2, float rG1, float rG2, float& lb, float& ub) {
  lb = lb / (rg1 * rg2);
  ub = ub / (rG1 * rG2);
}

// Sets lb and ub to the sums of the bins' terms of distance D (build B).
// The running sums are locals: accumulating through the references would
// make every bin wait for a store and a reload.
template <Dist D, Build B>
void boundBins(Extremes const& x, short M, float& lbOut, float& ubOut) {
  float lb = 0.0f, ub = 0.0f;
  for (int i = 0; i < M; ++i) {
    const float p_lo = x.g1[i] / x.sG1;
    const float p_hi = x.G1[i] / x.sg1;
    const float q_lo = x.g2[i] / x.sG2;
    const float q_hi = x.G2[i] / x.sg2;

    if constexpr (kEnvelopeTerms<D>) {
      // ln(p_lo + eps), ln(q_lo + eps), ln(p_hi + eps), ln(q_hi + eps)
      LogOf<B> l[4] = {0, 0, 0, 0};
      if constexpr (D == Dist::KL) {
        const float a[4] = {p_lo + kEps, q_lo + kEps, p_hi + kEps, q_hi + kEps};
        for (int k = 0; k < 4; ++k) l[k] = std::log(static_cast<LogOf<B>>(a[k]));
      }
      addEnvelopeTerms<D, B>(p_lo, p_hi, q_lo, q_hi, l[0], l[1], l[2], l[3], lb, ub);
    } else if constexpr (D == Dist::Inner) {
      lb = lb - (x.G1[i] / x.rg1) * (x.G2[i] / x.rg2);
      ub = ub - (x.g1[i] / x.rG1) * (x.g2[i] / x.rG2);
    } else if constexpr (D == Dist::Cos) {
      static_assert(knows<B>(Dist::Cos), "a build without cos");
      lb = lb - x.G1[i] * x.G2[i];
      ub = ub - x.g1[i] * x.g2[i];
    } else if constexpr (D == Dist::Cross) {
      static_assert(knows<B>(Dist::Cross), "a build without cross");
      const float a1 = x.sg1 / (x.G1[i] + kEps);
      const float a2 = x.sg2 / (x.G2[i] + kEps);
      const float b1 = x.sG1 / (x.g1[i] + kEps);
      const float b2 = x.sG2 / (x.g2[i] + kEps);
      addCrossTerms(p_lo, p_hi, q_lo, q_hi, std::log(static_cast<double>(a1)),
                    std::log(static_cast<double>(a2)), std::log(static_cast<double>(b1)),
                    std::log(static_cast<double>(b2)), lb, ub);
    }
  }
  if constexpr (D == Dist::Cos) finishCos(x.rg1, x.rg2, x.rG1, x.rG2, lb, ub);
  lbOut = lb;
  ubOut = ub;
}

template <Build B>
void dispatch(Dist dist, Extremes const& x, short M, float& lb, float& ub) {
  switch (dist) {
    case Dist::L1: boundBins<Dist::L1, B>(x, M, lb, ub); break;
    case Dist::L2: boundBins<Dist::L2, B>(x, M, lb, ub); break;
    case Dist::X2: boundBins<Dist::X2, B>(x, M, lb, ub); break;
    case Dist::Int: boundBins<Dist::Int, B>(x, M, lb, ub); break;
    case Dist::KL: boundBins<Dist::KL, B>(x, M, lb, ub); break;
    case Dist::Inner: boundBins<Dist::Inner, B>(x, M, lb, ub); break;
    case Dist::Cross:
      if constexpr (knows<B>(Dist::Cross)) boundBins<Dist::Cross, B>(x, M, lb, ub);
      break;
    case Dist::Cos:
      if constexpr (knows<B>(Dist::Cos)) boundBins<Dist::Cos, B>(x, M, lb, ub);
      break;
    case Dist::Unknown: break;
  }
}

// The plain bounds: the four segments formed into buffers on the stack (on
// the heap only beyond 256 bins), then one pass over the bins.
void plainBounds(float const* S1, float const* S2, short M, Rset const& region, Dist dist,
                 Build build, float& lb, float& ub) {
  lb = 0.0f;
  ub = 0.0f;
  if (!knows(build, dist) || M <= 0) return;
  constexpr int kStack = 256;
  float stack[4 * kStack];
  std::vector<float> heap;
  float* G1 = stack;
  if (M > kStack) {
    heap.resize(4 * static_cast<std::size_t>(M));
    G1 = heap.data();
  }
  float* G2 = G1 + M;
  float* g1 = G2 + M;
  float* g2 = g1 + M;
  const bool norm = dist == Dist::Inner || dist == Dist::Cos;
  Extremes x{G1, G2, g1, g2, 0, 0, 0, 0, 0, 0, 0, 0};
  formSegment(S1, M, region.lo[0], region.hi[1], false, norm, G1, x.sG1, x.rG1);
  formSegment(S2, M, region.lo[2], region.hi[3], false, norm, G2, x.sG2, x.rG2);
  formSegment(S1, M, region.hi[0], region.lo[1], true, norm, g1, x.sg1, x.rg1);
  formSegment(S2, M, region.hi[2], region.lo[3], true, norm, g2, x.sg2, x.rg2);
  withBuild(build, [&](auto b) { dispatch<decltype(b)::value>(dist, x, M, lb, ub); });
}

}  // namespace

int getBounds(float* S1, float* S2, short const& M, Rset const& region, float& lb, float& ub,
              std::string name) {
  plainBounds(S1, S2, M, region, distFromName(name, Build::Lists), Build::Lists, lb, ub);
  return 0;
}

namespace four {
int getBounds(float* S1, float* S2, short const& M, Rset const& region, float& lb, float& ub,
              std::string name) {
  plainBounds(S1, S2, M, region, distFromName(name, Build::Four), Build::Four, lb, ub);
  return 0;
}
}  // namespace four

// ---- The search's bounder ---------------------------------------------------
//
// A bound is split into what each sequence contributes alone (its envelope:
// per-bin arrays that depend on its two extreme segments only) and the
// combination of the two sequences, a single pass with two running sums.
// Each envelope is formed by element-wise loops, free of running sums, so
// the compiler vectorises them; the only serial chains left are the segment
// sums (once per segment when memoised) and the combination.

namespace {

// One sequence's contribution for one pair of extreme segments. Per
// distance, a[0..3] and w[0..1] hold (bins i of the largest segment G, the
// smallest g, offset sums s, offset norms r; every quotient in single
// precision):
//   l1, l2, X2, int: a0 = g / s(G) (lower envelope), a1 = G / s(g) (upper);
//   kl:   a0, a1 as above; the logarithms of a0 + eps and a1 + eps, in w0, w1
//         (somri2's build, double precision) or a2, a3 (single precision);
//   inner: a0 = G / r(g), a1 = g / r(G);
//   cos:   a0 = G, a1 = g, and rG, rg;
//   cross: a0, a1 as for l1; w0 = ln(s(g) / (G + eps)), w1 = ln(s(G) / (g + eps)).
struct Envelope {
  int bG = 0, eG = 0, bg = 0, eg = 0;  // the key: G = [bG, eG], g = [bg, eg]
  bool used = false;
  float* a[4] = {nullptr, nullptr, nullptr, nullptr};
  double* w[2] = {nullptr, nullptr};
  float rG = 0.0f, rg = 0.0f;
};

// Offset sums (or norms) of one sequence's segments [b, b + minLen + k - 1],
// 1 <= b <= n, 0 <= k < width, in zero-initialised pages: an entry whose bits
// are all zero has not been computed yet (a computed value with those bits,
// impossible for non-decreasing images, would merely be recomputed each time).
// The table owns its block (from calloc).
struct Memo {
  float* v = nullptr;
  int n = 0, minLen = 0, width = 0;

  Memo() = default;
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;
  ~Memo() { release(); }

  float* find(int b, int e) const {
    const int k = e - b + 1 - minLen;
    if (v == nullptr || b < 1 || b > n || k < 0 || k >= width) return nullptr;
    return v + (static_cast<std::size_t>(b - 1) * width + k);
  }
  void release() {
    std::free(v);
    v = nullptr;
  }
};

inline bool isPlusZero(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u == 0;
}

inline bool computed(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u != 0;
}

}  // namespace

struct PairBounds::Impl {
  float const* S[2];
  short M;
  Dist dist;
  Memo sums[2], norms[2];
  Envelope env[2][2];  // per sequence, two slots
  int mru[2] = {0, 0};  // per sequence, the slot used last
  double logEps = 0.0;  // std::log(double(eps)), the "kl" term of an empty bin
  float logEpsF = 0.0f;  // std::log(eps) in single precision
  std::vector<float> fbuf;
  std::vector<double> dbuf;
};

namespace {

// The segments of an envelope to be formed: sequence s, G = [bG, eG],
// g = [bg, eg] (empty when eg < bg), and their offset sums or norms once
// known.
struct Pending {
  int s, bG, eG, bg, eg;
  float vG, vg;
};

// Sets the offset sums (norms when norm) of the segments of up to two
// pending envelopes: the memoised ones are read, the others are computed in
// one pass with four independent running sums, each added in bin order, so
// that their serial chains overlap instead of following one another.
void segmentValues(PairBounds::Impl& m, Pending* p, int count, bool norm) {
  float const* hi[4];
  float const* lo[4];
  float* out[4];
  float* memo[4];
  int jobs = 0;
  const std::ptrdiff_t M = m.M;
  for (int k = 0; k < count; ++k) {
    Pending& q = p[k];
    for (int which = 0; which < 2; ++which) {
      const int b = which == 0 ? q.bG : q.bg, e = which == 0 ? q.eG : q.eg;
      float& v = which == 0 ? q.vG : q.vg;
      if (e < b) {  // an empty smallest segment
        v = kEps;
        continue;
      }
      float* slot = norm ? m.norms[q.s].find(b, e) : m.sums[q.s].find(b, e);
      if (slot != nullptr && computed(*slot)) {
        v = *slot;
        continue;
      }
      hi[jobs] = m.S[q.s] + e * M;
      lo[jobs] = m.S[q.s] + (b - 1) * M;
      out[jobs] = &v;
      memo[jobs] = slot;
      ++jobs;
    }
  }
  if (jobs == 0) return;
  // Unused chains repeat the first job; their results are dropped.
  for (int j = jobs; j < 4; ++j) {
    hi[j] = hi[0];
    lo[j] = lo[0];
  }
  float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
  if (norm) {
    for (std::ptrdiff_t i = 0; i < M; ++i) {
      const float d0 = hi[0][i] - lo[0][i], d1 = hi[1][i] - lo[1][i];
      const float d2 = hi[2][i] - lo[2][i], d3 = hi[3][i] - lo[3][i];
      a0 = a0 + d0 * d0;
      a1 = a1 + d1 * d1;
      a2 = a2 + d2 * d2;
      a3 = a3 + d3 * d3;
    }
    a0 = std::sqrt(a0 + kEps);
    a1 = std::sqrt(a1 + kEps);
    a2 = std::sqrt(a2 + kEps);
    a3 = std::sqrt(a3 + kEps);
  } else {
    for (std::ptrdiff_t i = 0; i < M; ++i) {
      a0 = a0 + (hi[0][i] - lo[0][i]);
      a1 = a1 + (hi[1][i] - lo[1][i]);
      a2 = a2 + (hi[2][i] - lo[2][i]);
      a3 = a3 + (hi[3][i] - lo[3][i]);
    }
    a0 = a0 + kEps;
    a1 = a1 + kEps;
    a2 = a2 + kEps;
    a3 = a3 + kEps;
  }
  const float acc[4] = {a0, a1, a2, a3};
  for (int j = 0; j < jobs; ++j) {
    *out[j] = acc[j];
    if (memo[j] != nullptr) *memo[j] = acc[j];
  }
}

// Fills e with sequence q.s's contribution under distance D (build B), the
// offset sums (norms for "inner" and "cos") of its segments being known.
template <Dist D, Build B>
void fillEnvelope(PairBounds::Impl& m, Envelope& e, Pending const& q) {
  const short M = m.M;
  const std::ptrdiff_t mm = M;
  const bool empty = q.eg < q.bg;
  float const* Gh = m.S[q.s] + q.eG * mm;
  float const* Gl = m.S[q.s] + (q.bG - 1) * mm;
  float const* gh = empty ? Gh : m.S[q.s] + q.eg * mm;
  float const* gl = empty ? Gh : m.S[q.s] + (q.bg - 1) * mm;
  float* a0 = e.a[0];
  float* a1 = e.a[1];
  if constexpr (D == Dist::Inner || D == Dist::Cos) {
    const float rG = q.vG;
    const float rg = q.vg;
    e.rG = rG;
    e.rg = rg;
    for (int i = 0; i < M; ++i) {
      const float G = Gh[i] - Gl[i];
      const float g = empty ? 0.0f : gh[i] - gl[i];
      if constexpr (D == Dist::Inner) {
        a0[i] = G / rg;
        a1[i] = g / rG;
      } else {
        a0[i] = G;
        a1[i] = g;
      }
    }
  } else {
    const float sG = q.vG;
    const float sg = q.vg;
    if (empty) {
      for (int i = 0; i < M; ++i) {
        a0[i] = 0.0f / sG;
        a1[i] = (Gh[i] - Gl[i]) / sg;
      }
    } else {
      for (int i = 0; i < M; ++i) {
        a0[i] = (gh[i] - gl[i]) / sG;
        a1[i] = (Gh[i] - Gl[i]) / sg;
      }
    }
    if constexpr (D == Dist::KL) {
      // A lower envelope of +0 (every bin of an empty smallest segment, and
      // each empty bin) takes the logarithm of eps, computed once by the
      // same function from the same argument.
      if constexpr (!BuildPolicy<B>::kWideTerms) {
        float* l0 = e.a[2];
        float* l1 = e.a[3];
        const float logEps = m.logEpsF;
        for (int i = 0; i < M; ++i) {
          l0[i] = isPlusZero(a0[i]) ? logEps : std::log(a0[i] + kEps);
          l1[i] = std::log(a1[i] + kEps);
        }
      } else {
        double* l0 = e.w[0];
        double* l1 = e.w[1];
        const double logEps = m.logEps;
        for (int i = 0; i < M; ++i) {
          l0[i] = isPlusZero(a0[i]) ? logEps : std::log(static_cast<double>(a0[i] + kEps));
          l1[i] = std::log(static_cast<double>(a1[i] + kEps));
        }
      }
    } else if constexpr (D == Dist::Cross) {
      double* l0 = e.w[0];
      double* l1 = e.w[1];
      for (int i = 0; i < M; ++i) {
        const float G = Gh[i] - Gl[i];
        const float g = empty ? 0.0f : gh[i] - gl[i];
        l0[i] = std::log(static_cast<double>(sg / (G + kEps)));
        l1[i] = std::log(static_cast<double>(sG / (g + kEps)));
      }
    }
  }
}

// Sequence s's envelope for the given extreme segments if one of its two
// slots holds it (nullptr otherwise); normalises the key of an empty
// smallest segment, every one of which is all zeros.
Envelope* findEnvelope(PairBounds::Impl& m, int s, int bG, int eG, int& bg, int& eg) {
  if (eg < bg) {
    bg = 1;
    eg = 0;
  }
  Envelope* slots = m.env[s];
  const int k = m.mru[s];
  for (int t : {k, 1 - k}) {
    Envelope& e = slots[t];
    if (e.used && e.bG == bG && e.eG == eG && e.bg == bg && e.eg == eg) {
      m.mru[s] = t;
      return &e;
    }
  }
  return nullptr;
}

// The slot that a new envelope of sequence s replaces: the one used less
// recently. Marks it as the one used last.
Envelope& claimEnvelope(PairBounds::Impl& m, Pending const& q) {
  const int t = 1 - m.mru[q.s];
  Envelope& e = m.env[q.s][t];
  e.bG = q.bG;
  e.eG = q.eG;
  e.bg = q.bg;
  e.eg = q.eg;
  e.used = true;
  m.mru[q.s] = t;
  return e;
}

// The combination pass: the same per-bin terms as boundBins, with the
// envelopes (and logarithms, normalised bins) read from x (sequence 1) and
// y (sequence 2).
template <Dist D, Build B>
void combine(Envelope const& x, Envelope const& y, short M, float& lbOut, float& ubOut) {
  float lb = 0.0f, ub = 0.0f;
  float const* const pLo = x.a[0];
  float const* const pHi = x.a[1];
  float const* const qLo = y.a[0];
  float const* const qHi = y.a[1];
  for (int i = 0; i < M; ++i) {
    if constexpr (D == Dist::Inner) {
      lb = lb - pLo[i] * qLo[i];
      ub = ub - pHi[i] * qHi[i];
    } else if constexpr (D == Dist::Cos) {
      lb = lb - pLo[i] * qLo[i];
      ub = ub - pHi[i] * qHi[i];
    } else {
      const float p_lo = pLo[i], p_hi = pHi[i], q_lo = qLo[i], q_hi = qHi[i];
      if constexpr (kEnvelopeTerms<D>) {
        if constexpr (D == Dist::KL) {
          if constexpr (!BuildPolicy<B>::kWideTerms)
            addEnvelopeTerms<D, B>(p_lo, p_hi, q_lo, q_hi, x.a[2][i], y.a[2][i], x.a[3][i],
                                   y.a[3][i], lb, ub);
          else
            addEnvelopeTerms<D, B>(p_lo, p_hi, q_lo, q_hi, x.w[0][i], y.w[0][i], x.w[1][i],
                                   y.w[1][i], lb, ub);
        } else {
          addEnvelopeTerms<D, B>(p_lo, p_hi, q_lo, q_hi, 0, 0, 0, 0, lb, ub);
        }
      } else if constexpr (D == Dist::Cross) {
        addCrossTerms(p_lo, p_hi, q_lo, q_hi, x.w[0][i], y.w[0][i], x.w[1][i], y.w[1][i], lb,
                      ub);
      }
    }
  }
  if constexpr (D == Dist::Cos) finishCos(x.rg, y.rg, x.rG, y.rG, lb, ub);
  lbOut = lb;
  ubOut = ub;
}

template <Dist D, Build B>
void boundWith(PairBounds::Impl& m, Rset const& r, float& lb, float& ub) {
  Pending p[2] = {{0, r.lo[0], r.hi[1], r.hi[0], r.lo[1], 0.0f, 0.0f},
                  {1, r.lo[2], r.hi[3], r.hi[2], r.lo[3], 0.0f, 0.0f}};
  Envelope* x = findEnvelope(m, 0, p[0].bG, p[0].eG, p[0].bg, p[0].eg);
  Envelope* y = findEnvelope(m, 1, p[1].bG, p[1].eG, p[1].bg, p[1].eg);
  if (x == nullptr || y == nullptr) {
    Pending* first = x == nullptr ? &p[0] : &p[1];
    const int count = (x == nullptr) + (y == nullptr);
    segmentValues(m, first, count, D == Dist::Inner || D == Dist::Cos);
    if (x == nullptr) {
      x = &claimEnvelope(m, p[0]);
      fillEnvelope<D, B>(m, *x, p[0]);
    }
    if (y == nullptr) {
      y = &claimEnvelope(m, p[1]);
      fillEnvelope<D, B>(m, *y, p[1]);
    }
  }
  combine<D, B>(*x, *y, m.M, lb, ub);
}

void boundNothing(PairBounds::Impl&, Rset const&, float& lb, float& ub) {
  lb = 0.0f;
  ub = 0.0f;
}

template <Build B>
auto boundFn(Dist dist) -> void (*)(PairBounds::Impl&, Rset const&, float&, float&) {
  switch (dist) {
    case Dist::L1: return &boundWith<Dist::L1, B>;
    case Dist::L2: return &boundWith<Dist::L2, B>;
    case Dist::X2: return &boundWith<Dist::X2, B>;
    case Dist::Int: return &boundWith<Dist::Int, B>;
    case Dist::KL: return &boundWith<Dist::KL, B>;
    case Dist::Inner: return &boundWith<Dist::Inner, B>;
    case Dist::Cross:
      if constexpr (knows<B>(Dist::Cross)) return &boundWith<Dist::Cross, B>;
      break;
    case Dist::Cos:
      if constexpr (knows<B>(Dist::Cos)) return &boundWith<Dist::Cos, B>;
      break;
    case Dist::Unknown: break;
  }
  return &boundNothing;
}

}  // namespace

PairBounds::PairBounds(float const* S1, float const* S2, short M, Dist dist, Build build)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.S[0] = S1;
  m.S[1] = S2;
  m.M = M;
  if (!knows(build, dist)) dist = Dist::Unknown;
  m.dist = dist;
  m.logEps = std::log(static_cast<double>(0.0f + kEps));
  m.logEpsF = std::log(0.0f + kEps);
  if (dist == Dist::Unknown || M <= 0) {
    fn_ = &boundNothing;
    return;
  }
  fn_ = withBuild(build, [dist](auto b) { return boundFn<decltype(b)::value>(dist); });
  const std::size_t n = static_cast<std::size_t>(M);
  m.fbuf.assign(2 * 2 * 4 * n, 0.0f);
  const bool wide =
      withBuild(build, [](auto b) { return BuildPolicy<decltype(b)::value>::kWideTerms; }) &&
      (dist == Dist::KL || dist == Dist::Cross);
  if (wide) m.dbuf.assign(2 * 2 * 2 * n, 0.0);
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t) {
      Envelope& e = m.env[s][t];
      for (int k = 0; k < 4; ++k) e.a[k] = m.fbuf.data() + ((s * 2 + t) * 4 + k) * n;
      for (int k = 0; k < 2; ++k) e.w[k] = wide ? m.dbuf.data() + ((s * 2 + t) * 2 + k) * n : nullptr;
    }
}

PairBounds::~PairBounds() = default;

void PairBounds::memoSegments(short n, short minLen, short maxLen) {
  Impl& m = *impl_;
  if (fn_ == &boundNothing) return;
  const int lo = std::max(1, int(minLen));
  const int width = int(maxLen) - lo + 1;
  if (n <= 0 || width <= 0) return;
  const std::size_t entries = static_cast<std::size_t>(n) * static_cast<std::size_t>(width);
  if (entries > (std::size_t(1) << 22)) return;
  const bool norms = m.dist == Dist::Inner || m.dist == Dist::Cos;
  for (int s = 0; s < 2; ++s) {
    Memo& memo = norms ? m.norms[s] : m.sums[s];
    memo.release();
    // calloc: large blocks come as untouched zero pages, so a search pays
    // only for the entries it uses.
    memo.v = static_cast<float*>(std::calloc(entries, sizeof(float)));
    if (memo.v == nullptr) continue;
    memo.n = n;
    memo.minLen = lo;
    memo.width = width;
  }
}
}  // namespace somri
