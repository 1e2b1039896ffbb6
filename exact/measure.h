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
#include "search/segment.h"

#include <cmath>
#include <cstddef>

namespace somri::exact {

// The measures, one per (module's distance): the pairwise ones in somri2's
// arithmetic (Lists) or somri's (Four), and the three-way ones. Count_
// stays last: it is the number of measures (the lane table's size).
enum class Measure { L1, L2, X2, Int, KL, Inner, Cross, Cos, L1x3, L2x3, Intx3, Count_ };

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

// The bound intersects each envelope with the index's hulls (index.h): every
// measure whose bound reads the normalised bins' intervals. "cross" reads
// lower bounds of its logarithms beside them, "cos" the raw bins: neither.
constexpr bool readsIndex(Measure m) { return m != Measure::Cross && m != Measure::Cos; }

// A candidate's terms are formed in double precision (the module's
// arithmetic): dearer to value than single-precision ones.
constexpr bool doubleTerms(Measure m, Build b) {
  return m == Measure::Cross || m == Measure::L2x3 ||
         (b == Build::Lists && (m == Measure::L2 || m == Measure::X2 || m == Measure::KL));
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

// Prepares the segments [b, e0 + k], k = 0 .. count - 1, of image S (M
// rows) as SegView describes them, bin-major: bin i of segment k at
// v[i * stride + k] (and w, wf), its offset sum (norm for "inner" and "cos")
// at r[k]. Each segment's sum runs over its bins in bin order, in a sum of
// its own; the passes run across the segments, so they vectorise without
// changing a bit.
// REQUIRES: 1 <= b, b <= e0, e0 + count - 1 <= n.
template <Measure D, Build B>
void prepareRow(float const* S, int M, int b, int e0, int count, std::ptrdiff_t stride, float* v,
                double* w, float* wf, float* r) {
  const std::ptrdiff_t m = M;
  float const* loCol = S + (b - 1) * m;
  for (int k = 0; k < count; ++k) {
    float const* hiCol = S + (e0 + k) * m;
    for (int i = 0; i < M; ++i) v[i * stride + k] = hiCol[i] - loCol[i];
  }
  for (int k = 0; k < count; ++k) r[k] = 0.0f;
  for (int i = 0; i < M; ++i) {
    float const* h = v + i * stride;
    if constexpr (usesNorm(D))
      for (int k = 0; k < count; ++k) r[k] = r[k] + h[k] * h[k];
    else
      for (int k = 0; k < count; ++k) r[k] = r[k] + h[k];
  }
  if constexpr (usesNorm(D))
    for (int k = 0; k < count; ++k) r[k] = std::sqrt(r[k] + kEps);
  else
    for (int k = 0; k < count; ++k) r[k] = r[k] + kEps;
  for (int i = 0; i < M; ++i) {
    float* h = v + i * stride;
    if constexpr (D == Measure::Cos) {
      // v is h itself.
    } else if constexpr (D == Measure::Cross) {
      double* wi = w + i * stride;
      for (int k = 0; k < count; ++k) wi[k] = std::log(static_cast<double>(r[k] / (h[k] + kEps)));
      for (int k = 0; k < count; ++k) h[k] = h[k] / r[k];
    } else {
      for (int k = 0; k < count; ++k) h[k] = h[k] / r[k];
      if constexpr (D == Measure::KL) {
        if constexpr (B == Build::Four) {
          float* wi = wf + i * stride;
          for (int k = 0; k < count; ++k) wi[k] = std::log(h[k] + kEps);
        } else {
          double* wi = w + i * stride;
          for (int k = 0; k < count; ++k) wi[k] = std::log(static_cast<double>(h[k] + kEps));
        }
      }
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
      return addWide(lb, static_cast<double>(g) * (fmax2(wp, wq) - fmin2(wp, wq)));
    }
  }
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
                                 (fmax2(x.wlo[i], y.wlo[i]) - fmin2(x.whi[i], y.whi[i])));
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

// "inner" and "cos": a second bound from the unit vectors u = h / |h| of a
// candidate's segments. Its value is -(h1 . h2) / (r1 r2) with r = sqrt(|h|^2
// + eps) >= |h| and h1 . h2 >= 0, so it is at least -u1 . u2 = |u1 - u2|^2 / 2
// - 1. Each bin of u lies in [lo, hi] with lo = g / |G| (g <= h <= G bin by
// bin, so |h| <= |G|) and hi = min(G / rmin, 1) (rmin <= |h|, the least
// norm bound above), so |u1 - u2|^2 >= D = the sum of the squared gaps
// between the two intervals. In floating point: ulo and uhi arrive widened
// by the relative margin m (covering the roundings of the quotients and of
// the norms, (M + 8) units of 2^-23), the gaps are squared and added in
// double, D is scaled down by 1 - 2^-20 for the gaps' own roundings, and the
// candidate's computed value lies within (4M + 64) units of 2^-24 of its
// real value (M products and quotients summed, two norms of M squares), so
// that much is subtracted: the result stays at or below every candidate's
// value as computed.
inline float unitGapBound(float const* ulo1, float const* uhi1, float const* ulo2,
                          float const* uhi2, int M) {
  double d = 0.0;
  for (int i = 0; i < M; ++i) {
    const float gap = fmax2(ulo1[i], ulo2[i]) - fmin2(uhi1[i], uhi2[i]);
    if (gap > 0.0f) d += static_cast<double>(gap) * static_cast<double>(gap);
  }
  const double slack = (4.0 * M + 64.0) * 0x1p-24 + 0x1p-22;
  return static_cast<float>(d * (1.0 - 0x1p-20) * 0.5 - 1.0 - slack);
}

}  // namespace somri::exact

#endif
