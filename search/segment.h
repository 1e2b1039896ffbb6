// Segment arithmetic shared by the pairwise and three-way bounds.
//
// A segment [b, e] of a sequence is read from its integral image S (M rows,
// one column per frame, column 0 all zeros) as column e minus column b - 1:
// its histogram, M single-precision bins. Every bound normalises such
// histograms by their offset sum s(x) = vSum(x) + eps, and the bounds that
// need it by their offset norm r(x) = sqrt(vSqSum(x) + eps).
//
// Arithmetic is fixed to the bit: single precision, sums in index order,
// squares as x * x. The functions are inline so that every bound that uses
// them compiles them with its own loops; inlining changes no operation.
#ifndef SOMRI_SEARCH_SEGMENT_H
#define SOMRI_SEARCH_SEGMENT_H

#include <cfloat>
#include <cmath>
#include <cstddef>

static_assert(FLT_EVAL_METHOD == 0,
              "the bounds need float expressions evaluated in float precision");

namespace somri {

// The one additive guard of all bounds: bit pattern 0x34000001
// (1.1920930376e-7), one unit in the last place above 2^-23. Written as a
// hexadecimal literal so that it is a constant expression.
inline constexpr float kEps = 0x1.000002p-23f;

// out[i] = a[i] - b[i] for 0 <= i < n (*out points to the caller's array);
// nothing is written when n <= 0.
inline void vSub(float const* a, float const* b, short const& n, float** out) {
  float* o = *out;
  for (int i = 0; i < n; ++i) o[i] = a[i] - b[i];
}

// Single-precision sum of x[0..n-1] in index order; 0 when n <= 0.
inline float vSum(float const* x, short const& n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = s + x[i];
  return s;
}

// Single-precision sum of x[i]*x[i] in index order; 0 when n <= 0.
inline float vSqSum(float const* x, short const& n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = s + x[i] * x[i];
  return s;
}

// Forms the histogram of segment [b, e] of S (M rows) into buf, with its
// offset sum s and, when norm, its offset norm r (0 otherwise). A smallest
// segment (mayBeEmpty) with e < b is empty: all zeros, with eps as both its
// offset sum and its offset norm. A largest segment is always the column
// difference.
// REQUIRES: buf holds M values; columns b - 1 and e lie within S unless the
// segment is an empty smallest one.
inline void formSegment(float const* S, short M, int b, int e, bool mayBeEmpty, bool norm,
                        float* buf, float& s, float& r) {
  if (mayBeEmpty && e < b) {
    for (int i = 0; i < M; ++i) buf[i] = 0.0f;
    s = kEps;
    r = kEps;
    return;
  }
  const std::ptrdiff_t m = M;
  vSub(S + e * m, S + (b - 1) * m, M, &buf);
  s = vSum(buf, M) + kEps;
  // Only the bounds that read the norm pay for its pass.
  r = norm ? std::sqrt(vSqSum(buf, M) + kEps) : 0.0f;
}

// The larger and the smaller of two values by one comparison each. A
// comparison with a NaN is false, so a NaN second operand gives the first
// back and a NaN first operand is returned itself.
template <class T>
inline T fmax2(T a, T b) { return a < b ? b : a; }
template <class T>
inline T fmin2(T a, T b) { return b < a ? b : a; }
// Of three values, the first two compared first.
inline float fmax3(float a, float b, float c) { return fmax2(fmax2(a, b), c); }
inline float fmin3(float a, float b, float c) { return fmin2(fmin2(a, b), c); }

// Running value plus a double-precision term, rounded back to float.
inline float addWide(float acc, double term) {
  return static_cast<float>(static_cast<double>(acc) + term);
}

}  // namespace somri

#endif
