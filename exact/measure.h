// The exact search's arithmetic: a candidate's value, to the bit, and a
// lower bound of the values of every admissible candidate of a box.
//
// A candidate's value is the lower bound that the module's own bounds give a
// region holding that candidate alone. There the smallest and the largest
// segment of each sequence coincide (g = G = h), so each envelope collapses
// to the normalised bin p = h[i] / s(h), s(h) = vSum(h) + eps, and the value
// is a pass over the bins with the module's per-bin lower term, in the
// module's precision. The functions below write that pass out once per
// segment (the normalised bins and what else the term needs of one segment)
// and once per combination of segments.
//
// A box's bound is the module's own lower bound on an envelope that holds
// every admissible candidate of the box, with three tightenings, each of
// which keeps it at or below every such candidate's value as computed:
// - each sequence's ranges are first narrowed to the candidates that can be
//   admissible (segments of at least L frames, the four-values rule, the
//   exclusions), so the smallest segment g and the largest G are those of
//   the narrowed box;
// - the offset sum of an allowed segment is at least that of the length-L
//   window it begins with (its bins are at most the segment's, and float
//   subtraction and addition are monotone), so the upper envelope divides by
//   the least window sum over the allowed begins instead of s(g), which is
//   eps when g is empty; likewise the offset norm for "inner" and "cos";
// - a normalised bin never exceeds 1 (a bin is at most the float sum of its
//   segment's bins), so the upper envelope is capped at 1.
// Every term of the module's lower bound is monotone in the envelopes (a
// wider interval gives a smaller term, under rounding too: every operation
// involved is monotone), so these bounds hold as computed. "X2" goes further:
// its term's true minimum over the two intervals is gap^2 / (x + y + eps)
// at the interval ends x, y nearest each other, below gap^2 / (p_hi + q_hi +
// eps); the two roundings of the candidate's denominator and one of its
// quotient can lower the candidate's term by less than 6 units of 2^-24
// relative, and this bound's own roundings can raise it by as much, so it is
// scaled by 1 - 2^-19 (32 units), which covers both.
#ifndef SOMRI_EXACT_MEASURE_H
#define SOMRI_EXACT_MEASURE_H

#include "pairwise/bounds.h"

#include <cmath>
#include <cstddef>

namespace somri::exact {

// The measures, one per (module's distance): the pairwise ones in somri2's
// arithmetic (Lists) or somri's (Four), and the three-way ones.
enum class Measure { L1, L2, X2, Int, KL, Inner, Cross, Cos, L1x3, L2x3, Intx3 };

constexpr bool isTri(Measure m) { return m == Measure::L1x3 || m == Measure::L2x3 || m == Measure::Intx3; }

// True when every per-bin term of a candidate's value is >= 0, so a running
// sum that already exceeds a value can stop.
constexpr bool nonNegativeTerms(Measure m) {
  return m == Measure::L1 || m == Measure::L2 || m == Measure::X2 || m == Measure::KL ||
         m == Measure::Cross || m == Measure::L1x3 || m == Measure::L2x3;
}

// Normalised bins need a logarithm per bin ("kl": of p + eps; "cross": of
// s / (h + eps)); "inner" and "cos" work on norms instead of sums.
constexpr bool usesNorm(Measure m) { return m == Measure::Inner || m == Measure::Cos; }
constexpr bool usesLog(Measure m) { return m == Measure::KL || m == Measure::Cross; }

inline float fmax2(float a, float b) { return a < b ? b : a; }
inline float fmin2(float a, float b) { return b < a ? b : a; }
inline double dmax2(double a, double b) { return a < b ? b : a; }
inline double dmin2(double a, double b) { return b < a ? b : a; }
inline float addWide(float acc, double term) {
  return static_cast<float>(static_cast<double>(acc) + term);
}

// One segment of one sequence, prepared for valuing combinations:
//   envelope measures and "cross": v[i] = h[i] / s(h);
//   "inner": v[i] = h[i] / r(h); "cos": v[i] = h[i] and r = r(h);
//   "kl": w[i] = ln(v[i] + eps) (double in somri2's build, wf in somri's);
//   "cross": w[i] = ln(s(h) / (h[i] + eps)).
struct SegView {
  float const* v;
  double const* w;
  float const* wf;
  float r;
};

// Prepares the segment [b, e] of image S (M rows) into v (and w / wf).
// REQUIRES: 1 <= b <= e <= n; arrays of M elements.
template <Measure D, Build B>
void prepareSegment(float const* S, int M, int b, int e, float* h, float* v, double* w, float* wf,
                    float& r) {
  const std::ptrdiff_t m = M;
  float const* hiCol = S + e * m;
  float const* loCol = S + (b - 1) * m;
  for (int i = 0; i < M; ++i) h[i] = hiCol[i] - loCol[i];
  if constexpr (usesNorm(D)) {
    float q = 0.0f;
    for (int i = 0; i < M; ++i) q = q + h[i] * h[i];
    r = std::sqrt(q + kEps);
    for (int i = 0; i < M; ++i) v[i] = D == Measure::Inner ? h[i] / r : h[i];
  } else {
    float s = 0.0f;
    for (int i = 0; i < M; ++i) s = s + h[i];
    s = s + kEps;
    r = s;
    for (int i = 0; i < M; ++i) v[i] = h[i] / s;
    if constexpr (D == Measure::KL) {
      if constexpr (B == Build::Four)
        for (int i = 0; i < M; ++i) wf[i] = std::log(v[i] + kEps);
      else
        for (int i = 0; i < M; ++i) w[i] = std::log(static_cast<double>(v[i] + kEps));
    } else if constexpr (D == Measure::Cross) {
      for (int i = 0; i < M; ++i) w[i] = std::log(static_cast<double>(s / (h[i] + kEps)));
    }
  }
  (void)w;
  (void)wf;
}

// Adds one bin's term of a candidate's value to lb: p, q (and r, three-way)
// the normalised bins of the candidate's segments; wp, wq (wfp, wfq) what
// the measure keeps per bin beside them (see SegView). Exactly the module's
// single-candidate lower term, in its precision.
template <Measure D, Build B>
inline float addTerm(float lb, float p, float q, float r, double wp, double wq, float wfp,
                     float wfq) {
  constexpr bool kFour = B == Build::Four;
  if constexpr (D == Measure::Int) {
    return lb - fmin2(p, q);
  } else if constexpr (D == Measure::Inner || D == Measure::Cos) {
    return lb - p * q;
  } else if constexpr (D == Measure::Cross) {
    return addWide(lb, static_cast<double>(q) * wp + static_cast<double>(p) * wq);
  } else if constexpr (isTri(D)) {
    const float hi = fmax2(fmax2(p, q), r);
    const float lo = fmin2(fmin2(p, q), r);
    if constexpr (D == Measure::Intx3) return lb - lo;
    const float g = hi - lo;  // its own positive part (see below)
    if constexpr (D == Measure::L1x3)
      return lb + (g + g);
    else
      return addWide(lb, static_cast<double>(g) * static_cast<double>(g));
  } else {
    // The module's terms take the positive part of the gap between the two
    // envelopes; for one candidate the gap is max - min of two bins, which
    // is never below +0 (and +0, not -0, when they are equal), so it is its
    // own positive part, bit for bit.
    const float g = fmax2(p, q) - fmin2(p, q);
    if constexpr (D == Measure::L1) {
      return lb + g;
    } else if constexpr (D == Measure::L2) {
      if constexpr (kFour) return lb + g * g;
      return addWide(lb, static_cast<double>(g) * static_cast<double>(g));
    } else if constexpr (D == Measure::X2) {
      const float den = (p + q) + kEps;
      if constexpr (kFour) return lb + g * g / den;
      return addWide(lb, static_cast<double>(g) * static_cast<double>(g) / static_cast<double>(den));
    } else {  // KL
      if constexpr (kFour) return lb + g * (fmax2(wfp, wfq) - fmin2(wfp, wfq));
      return addWide(lb, static_cast<double>(g) * (dmax2(wp, wq) - dmin2(wp, wq)));
    }
  }
}

// The segments of the last sequence of a small box, bin by bin: entry
// i * stride + c of each array belongs to segment c (the layout lets kLanes
// candidates that differ only in that segment be valued side by side).
struct Lanes {
  float const* v;
  double const* w;
  float const* wf;
  float const* r;
  int stride;
};

constexpr int kLanes = 8;  // lanes of padding after the last segment

// The values of the candidates made of the prepared segments x (and y,
// three-way) with each of segments 0 .. n - 1 of `last`, into out[0 .. n - 1]:
// each exactly the module's single-candidate lower bound, its bins added in
// order in a sum of its own (so a pass over the segments per bin vectorises
// without changing a bit). With a non-negative-term measure the pass stops
// as soon as every sum exceeds `stopAbove` (each such partial sum is then
// above it, as its value is).
template <Measure D, Build B>
void laneValues(SegView const& x, SegView const* y, Lanes const& last, int n, int M,
                float stopAbove, float* __restrict out) {
  for (int k = 0; k < n; ++k) out[k] = 0.0f;
  for (int i = 0; i < M; ++i) {
    const std::ptrdiff_t row = std::ptrdiff_t(i) * last.stride;
    float const* __restrict lv = last.v + row;
    const float p = x.v[i];
    if constexpr (isTri(D)) {
      const float q = y->v[i];
      for (int k = 0; k < n; ++k) out[k] = addTerm<D, B>(out[k], p, q, lv[k], 0, 0, 0, 0);
    } else if constexpr (D == Measure::Cross || (D == Measure::KL && B == Build::Lists)) {
      double const* __restrict lw = last.w + row;
      const double wp = x.w[i];
      for (int k = 0; k < n; ++k) out[k] = addTerm<D, B>(out[k], p, lv[k], 0, wp, lw[k], 0, 0);
    } else if constexpr (D == Measure::KL) {
      float const* __restrict lwf = last.wf + row;
      const float wfp = x.wf[i];
      for (int k = 0; k < n; ++k) out[k] = addTerm<D, B>(out[k], p, lv[k], 0, 0, 0, wfp, lwf[k]);
    } else {
      for (int k = 0; k < n; ++k) out[k] = addTerm<D, B>(out[k], p, lv[k], 0, 0, 0, 0, 0);
    }
    if constexpr (nonNegativeTerms(D)) {
      if ((i & 7) == 7) {
        int above = 0;
        for (int k = 0; k < n; ++k) above += out[k] > stopAbove;
        if (above == n) return;
      }
    }
  }
  if constexpr (D == Measure::Cos)
    for (int k = 0; k < n; ++k) out[k] = out[k] / (x.r * last.r[k]);
  (void)stopAbove;
}

// One sequence's envelope over a box, for the bound:
//   envelope measures: lo[i] = g[i] / s(G), hi[i] = min(G[i] / smin, 1);
//   "kl": wlo / whi (or wflo / wfhi) = ln(lo + eps), ln(hi + eps);
//   "inner": hi[i] = G[i] / rmin; "cos": hi[i] = G[i], r = rmin;
//   "cross": lo as above, wlo[i] = ln(smin / (G[i] + eps)).
struct EnvView {
  float const* lo;
  float const* hi;
  double const* wlo;
  double const* whi;
  float const* wflo;
  float const* wfhi;
  float r;
};

// The lower bound from the envelopes x, y (, z). Non-negative-term measures
// stop once the running sum exceeds stopAbove (the box is then pruned).
template <Measure D, Build B>
float envelopeBound(EnvView const& x, EnvView const& y, EnvView const* z, int M, float stopAbove) {
  constexpr bool kFour = B == Build::Four;
  // 1 - 2^-19: the "X2" margin (see the file comment).
  constexpr double kX2Scale = 1.0 - 0x1p-19;
  constexpr float kX2ScaleF = 1.0f - 0x1p-19f;
  float lb = 0.0f;
  for (int i = 0; i < M; ++i) {
    if constexpr (D == Measure::Inner) {
      lb = lb - x.hi[i] * y.hi[i];
    } else if constexpr (D == Measure::Cos) {
      lb = lb - x.hi[i] * y.hi[i];
    } else if constexpr (D == Measure::Cross) {
      const double t = static_cast<double>(y.lo[i]) * x.wlo[i] + static_cast<double>(x.lo[i]) * y.wlo[i];
      lb = addWide(lb, t);
    } else if constexpr (isTri(D)) {
      const float minHi = fmin2(fmin2(x.hi[i], y.hi[i]), z->hi[i]);
      if constexpr (D == Measure::Intx3) {
        lb = lb - minHi;
      } else {
        const float gap = fmax2(fmax2(x.lo[i], y.lo[i]), z->lo[i]) - minHi;
        const float g = gap > 0.0f ? gap : 0.0f;
        if constexpr (D == Measure::L1x3)
          lb = lb + (g + g);
        else
          lb = addWide(lb, static_cast<double>(g) * static_cast<double>(g));
      }
    } else {
      const float pl = x.lo[i], ph = x.hi[i], ql = y.lo[i], qh = y.hi[i];
      const float minHi = fmin2(ph, qh);
      if constexpr (D == Measure::Int) {
        lb = lb - minHi;
      } else {
        const float maxLo = fmax2(pl, ql);
        const float gap = maxLo - minHi;
        const float g = gap > 0.0f ? gap : 0.0f;
        if constexpr (D == Measure::L1) {
          lb = lb + g;
        } else if constexpr (D == Measure::L2) {
          if constexpr (kFour)
            lb = lb + g * g;
          else
            lb = addWide(lb, static_cast<double>(g) * static_cast<double>(g));
        } else if constexpr (D == Measure::X2) {
          // Separated intervals: the nearest ends are minHi (of the lower
          // interval) and maxLo (of the upper one).
          if (g > 0x1p-60f) {
            const float den = (minHi + maxLo) + kEps;
            if constexpr (kFour) {
              lb = lb + (g * g / den) * kX2ScaleF;
            } else {
              const double t = static_cast<double>(g) * static_cast<double>(g) / static_cast<double>(den);
              lb = addWide(lb, t * kX2Scale);
            }
          }
        } else if constexpr (D == Measure::KL) {
          if constexpr (kFour) {
            lb = lb + g * (fmax2(x.wflo[i], y.wflo[i]) - fmin2(x.wfhi[i], y.wfhi[i]));
          } else {
            lb = addWide(lb, static_cast<double>(g) *
                                 (dmax2(x.wlo[i], y.wlo[i]) - dmin2(x.whi[i], y.whi[i])));
          }
        }
      }
    }
    if constexpr (nonNegativeTerms(D)) {
      if ((i & 7) == 7 && lb > stopAbove) return lb;
    }
  }
  if constexpr (D == Measure::Cos) lb = lb / (x.r * y.r);
  (void)stopAbove;
  return lb;
}

}  // namespace somri::exact

#endif
