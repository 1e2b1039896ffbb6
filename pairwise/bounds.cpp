// Segment histograms and distance bounds of the pairwise search.
//
// One inner loop per distance and build (boundBins below) serves both the
// fast path PairBounds and the name-based getBounds, so the two cannot drift
// apart. Every floating-point operation is written out in the precision it
// must have: float operands stay float (x86-64 evaluates float expressions in
// float, FLT_EVAL_METHOD == 0), and where a term is formed in double the
// float operands are widened explicitly and the running value is rounded back
// to float after each bin.
#include "pairwise/bounds.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

static_assert(FLT_EVAL_METHOD == 0,
              "the bounds need float expressions evaluated in float precision");

namespace somri {

// 0x34000001: 2^-23 * (1 + 2^-23). Written as a hexadecimal literal so that
// it is a constant expression (no dynamic initialisation order question).
const float kEps = 0x1.000002p-23f;

void vSub(float const* a, float const* b, short const& n, float** out) {
  float* o = *out;
  for (int i = 0; i < n; ++i) o[i] = a[i] - b[i];
}

float vSum(float const* x, short const& n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = s + x[i];
  return s;
}

float vSqSum(float const* x, short const& n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s = s + x[i] * x[i];
  return s;
}

Dist distFromName(const std::string& name, Build build) {
  static const char* const kNames[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"};
  static const Dist kDists[] = {Dist::L1, Dist::L2,    Dist::X2,    Dist::Int,
                                Dist::KL, Dist::Inner, Dist::Cross, Dist::Cos};
  const int count = build == Build::Four ? 6 : 8;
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

// Forms column e minus column b-1 of S into buf, and its offset sum and
// norm. A smallest segment (mayBeEmpty) with e < b is empty: all zeros, with
// eps as both its offset sum and its offset norm. A largest segment is always
// the column difference.
void formSegment(float const* S, short M, int b, int e, bool mayBeEmpty, float* buf, float& s,
                 float& r) {
  if (mayBeEmpty && e < b) {
    for (int i = 0; i < M; ++i) buf[i] = 0.0f;
    s = kEps;
    r = kEps;
    return;
  }
  const std::ptrdiff_t m = M;
  vSub(S + e * m, S + (b - 1) * m, M, &buf);
  s = vSum(buf, M) + kEps;
  r = std::sqrt(vSqSum(buf, M) + kEps);
}

template <class T>
inline T fmax2(T a, T b) { return a < b ? b : a; }
template <class T>
inline T fmin2(T a, T b) { return b < a ? b : a; }

// Running value plus a double-precision term, rounded back to float.
inline float addWide(float acc, double term) {
  return static_cast<float>(static_cast<double>(acc) + term);
}

// Adds the bins' terms of distance D (build B) to lb and ub, which hold 0.
template <Dist D, Build B>
void boundBins(Extremes const& x, short M, float& lb, float& ub) {
  constexpr bool kFour = B == Build::Four;
  for (int i = 0; i < M; ++i) {
    const float p_lo = x.g1[i] / x.sG1;
    const float p_hi = x.G1[i] / x.sg1;
    const float q_lo = x.g2[i] / x.sG2;
    const float q_hi = x.G2[i] / x.sg2;
    const float gap = fmax2(p_lo, q_lo) - fmin2(p_hi, q_hi);
    const float gapPos = gap > 0.0f ? gap : 0.0f;
    const float spread = fmax2(p_hi, q_hi) - fmin2(p_lo, q_lo);

    if constexpr (D == Dist::L1) {
      lb = lb + (kFour ? gap : gapPos);
      ub = ub + spread;
    } else if constexpr (D == Dist::L2) {
      if constexpr (kFour) {
        lb = lb + gapPos * gapPos;
        ub = ub + spread * spread;
      } else {
        const double g = gapPos, s = spread;
        lb = addWide(lb, g * g);
        ub = addWide(ub, s * s);
      }
    } else if constexpr (D == Dist::X2) {
      const float denLb = (p_hi + q_hi) + kEps;
      const float denUb = (p_lo + q_lo) + kEps;
      if constexpr (kFour) {
        lb = lb + gapPos * gapPos / denLb;
        ub = ub + spread * spread / denUb;
      } else {
        const double g = gapPos, s = spread;
        lb = addWide(lb, g * g / static_cast<double>(denLb));
        ub = addWide(ub, s * s / static_cast<double>(denUb));
      }
    } else if constexpr (D == Dist::Int) {
      lb = lb - fmin2(p_hi, q_hi);
      ub = ub - fmin2(p_lo, q_lo);
    } else if constexpr (D == Dist::KL) {
      const float aPlo = p_lo + kEps, aQlo = q_lo + kEps;
      const float aPhi = p_hi + kEps, aQhi = q_hi + kEps;
      if constexpr (kFour) {
        const float lPlo = std::log(aPlo), lQlo = std::log(aQlo);
        const float lPhi = std::log(aPhi), lQhi = std::log(aQhi);
        lb = lb + gapPos * (fmax2(lPlo, lQlo) - fmin2(lPhi, lQhi));
        ub = ub + spread * (fmax2(lPhi, lQhi) - fmin2(lPlo, lQlo));
      } else {
        const double lPlo = std::log(static_cast<double>(aPlo));
        const double lQlo = std::log(static_cast<double>(aQlo));
        const double lPhi = std::log(static_cast<double>(aPhi));
        const double lQhi = std::log(static_cast<double>(aQhi));
        const double g = gapPos, s = spread;
        lb = addWide(lb, g * (fmax2(lPlo, lQlo) - fmin2(lPhi, lQhi)));
        ub = addWide(ub, s * (fmax2(lPhi, lQhi) - fmin2(lPlo, lQlo)));
      }
    } else if constexpr (D == Dist::Inner) {
      lb = lb - (x.G1[i] / x.rg1) * (x.G2[i] / x.rg2);
      ub = ub - (x.g1[i] / x.rG1) * (x.g2[i] / x.rG2);
    } else if constexpr (D == Dist::Cos) {
      static_assert(!kFour, "the four-argument build has no cos");
      lb = lb - x.G1[i] * x.G2[i];
      ub = ub - x.g1[i] * x.g2[i];
    } else if constexpr (D == Dist::Cross) {
      static_assert(!kFour, "the four-argument build has no cross");
      const float a1 = x.sg1 / (x.G1[i] + kEps);
      const float a2 = x.sg2 / (x.G2[i] + kEps);
      const float b1 = x.sG1 / (x.g1[i] + kEps);
      const float b2 = x.sG2 / (x.g2[i] + kEps);
      const double tLb = static_cast<double>(q_lo) * std::log(static_cast<double>(a1)) +
                         static_cast<double>(p_lo) * std::log(static_cast<double>(a2));
      const double tUb = static_cast<double>(q_hi) * std::log(static_cast<double>(b1)) +
                         static_cast<double>(p_hi) * std::log(static_cast<double>(b2));
      lb = addWide(lb, tLb);
      ub = addWide(ub, tUb);
    }
  }
  if constexpr (D == Dist::Cos) {
    lb = lb / (x.rg1 * x.rg2);
    ub = ub / (x.rG1 * x.rG2);
  }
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
      if constexpr (B == Build::Lists) boundBins<Dist::Cross, B>(x, M, lb, ub);
      break;
    case Dist::Cos:
      if constexpr (B == Build::Lists) boundBins<Dist::Cos, B>(x, M, lb, ub);
      break;
    case Dist::Unknown: break;
  }
}

}  // namespace

PairBounds::PairBounds(float const* S1, float const* S2, short M, Dist dist, Build build)
    : S1_(S1),
      S2_(S2),
      M_(M),
      dist_(dist),
      build_(build),
      buf_(4 * static_cast<std::size_t>(M > 0 ? M : 0)) {
  // The four-argument build knows neither "cross" nor "cos".
  if (build_ == Build::Four && (dist_ == Dist::Cross || dist_ == Dist::Cos))
    dist_ = Dist::Unknown;
}

void PairBounds::operator()(Rset const& region, float& lb, float& ub) {
  lb = 0.0f;
  ub = 0.0f;
  if (dist_ == Dist::Unknown || M_ <= 0) return;
  const short M = M_;
  float* G1 = buf_.data();
  float* G2 = G1 + M;
  float* g1 = G2 + M;
  float* g2 = g1 + M;
  Extremes x{G1, G2, g1, g2, 0, 0, 0, 0, 0, 0, 0, 0};
  formSegment(S1_, M, region.lo[0], region.hi[1], false, G1, x.sG1, x.rG1);
  formSegment(S2_, M, region.lo[2], region.hi[3], false, G2, x.sG2, x.rG2);
  formSegment(S1_, M, region.hi[0], region.lo[1], true, g1, x.sg1, x.rg1);
  formSegment(S2_, M, region.hi[2], region.lo[3], true, g2, x.sg2, x.rg2);
  if (build_ == Build::Four)
    dispatch<Build::Four>(dist_, x, M, lb, ub);
  else
    dispatch<Build::Lists>(dist_, x, M, lb, ub);
}

int getBounds(float* S1, float* S2, short const& M, Rset const& region, float& lb, float& ub,
              std::string name) {
  PairBounds bounds(S1, S2, M, distFromName(name, Build::Lists), Build::Lists);
  bounds(region, lb, ub);
  return 0;
}

namespace four {
int getBounds(float* S1, float* S2, short const& M, Rset const& region, float& lb, float& ub,
              std::string name) {
  PairBounds bounds(S1, S2, M, distFromName(name, Build::Four), Build::Four);
  bounds(region, lb, ub);
  return 0;
}
}  // namespace four

}  // namespace somri
