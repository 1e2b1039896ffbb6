// One inner loop per distance (boundBins3) serves both the fast object
// TriBounds and the name-based getBounds, so the two cannot drift apart.
// Float operands stay float (x86-64 evaluates float expressions in float,
// FLT_EVAL_METHOD == 0); where a term is formed in double its operands are
// widened explicitly and the running value is rounded back after each bin.
#include "threeway/bounds3.h"

#include <cfloat>
#include <cstddef>

namespace somri {

Dist3 dist3FromName(const std::string& name) {
  if (name == "l1") return Dist3::L1;
  if (name == "l2") return Dist3::L2;
  if (name == "int") return Dist3::Int;
  return Dist3::Unknown;
}

namespace {

// The six extreme segment histograms of a region with their offset sums.
struct Extremes3 {
  float const* G[3];  // largest segment of each sequence
  float const* g[3];  // smallest segment of each sequence (zeros when empty)
  float sG[3];        // vSum + eps
  float sg[3];        // vSum + eps, or eps for an empty segment
};

// Forms the six segments into buf (6 * M values) in the order G1, G2, G3,
// g1, g2, g3.
void formExtremes(float const* const S[3], short M, Cset const& c, float* buf, Extremes3& x) {
  const std::ptrdiff_t m = M;
  float unused;  // the three-way bounds read no norm
  for (int s = 0; s < 3; ++s) {
    float* G = buf + s * m;
    formSegment(S[s], M, c.lo[2 * s], c.hi[2 * s + 1], false, false, G, x.sG[s], unused);
    x.G[s] = G;
  }
  for (int s = 0; s < 3; ++s) {
    float* g = buf + (3 + s) * m;
    formSegment(S[s], M, c.hi[2 * s], c.lo[2 * s + 1], true, false, g, x.sg[s], unused);
    x.g[s] = g;
  }
}

// Adds the bins' terms of distance D to lb and ub, which hold 0.
template <Dist3 D>
void boundBins3(Extremes3 const& x, short M, float& lb, float& ub) {
  for (int i = 0; i < M; ++i) {
    const float p_lo = x.g[0][i] / x.sG[0];
    const float p_hi = x.G[0][i] / x.sg[0];
    const float q_lo = x.g[1][i] / x.sG[1];
    const float q_hi = x.G[1][i] / x.sg[1];
    const float r_lo = x.g[2][i] / x.sG[2];
    const float r_hi = x.G[2][i] / x.sg[2];
    const float minHi = fmin3(p_hi, q_hi, r_hi);
    const float minLo = fmin3(p_lo, q_lo, r_lo);
    if constexpr (D == Dist3::Int) {
      lb = lb - minHi;
      ub = ub - minLo;
    } else {
      const float gap = fmax3(p_lo, q_lo, r_lo) - minHi;
      const float gapPos = gap > 0.0f ? gap : 0.0f;
      const float spread = fmax3(p_hi, q_hi, r_hi) - minLo;
      if constexpr (D == Dist3::L1) {
        lb = lb + (gapPos + gapPos);
        ub = ub + (spread + spread);
      } else {
        const double g = static_cast<double>(gapPos);
        const double s = static_cast<double>(spread);
        lb = addWide(lb, g * g);
        ub = addWide(ub, 2.0 * s * s);
      }
    }
  }
}

void boundExtremes(Dist3 d, Extremes3 const& x, short M, float& lb, float& ub) {
  lb = 0.0f;
  ub = 0.0f;
  switch (d) {
    case Dist3::L1: boundBins3<Dist3::L1>(x, M, lb, ub); break;
    case Dist3::L2: boundBins3<Dist3::L2>(x, M, lb, ub); break;
    case Dist3::Int: boundBins3<Dist3::Int>(x, M, lb, ub); break;
    case Dist3::Unknown: break;
  }
}

}  // namespace

TriBounds::TriBounds(float const* S1, float const* S2, float const* S3, short M, Dist3 dist)
    : S_{S1, S2, S3}, M_(M), dist_(dist), buf_(6 * std::size_t(M > 0 ? M : 0)) {
  for (auto& f : from_) f[0] = f[1] = 0;
  for (float& s : sum_) s = 0.0f;
}

void TriBounds::operator()(Cset const& region, float& lb, float& ub) {
  const std::ptrdiff_t m = M_;
  Extremes3 x;
  for (int slot = 0; slot < 6; ++slot) {
    const int s = slot % 3;
    const bool largest = slot < 3;
    // Largest: lo[B] .. hi[E]; smallest: hi[B] .. lo[E].
    const int b = largest ? region.lo[2 * s] : region.hi[2 * s];
    const int e = largest ? region.hi[2 * s + 1] : region.lo[2 * s + 1];
    float* buf = buf_.data() + slot * m;
    if (from_[slot][0] != b || from_[slot][1] != e || b == 0) {
      float unused;  // the three-way bounds read no norm
      formSegment(S_[s], M_, b, e, !largest, false, buf, sum_[slot], unused);
      from_[slot][0] = b;
      from_[slot][1] = e;
    }
    if (largest) {
      x.G[s] = buf;
      x.sG[s] = sum_[slot];
    } else {
      x.g[s] = buf;
      x.sg[s] = sum_[slot];
    }
  }
  boundExtremes(dist_, x, M_, lb, ub);
}

int getBounds(float* S1, float* S2, float* S3, short const& M, Cset const& region, float& lb,
              float& ub, std::string name) {
  std::vector<float> buf(6 * std::size_t(M > 0 ? M : 0));
  float const* const S[3] = {S1, S2, S3};
  Extremes3 x;
  formExtremes(S, M, region, buf.data(), x);
  boundExtremes(dist3FromName(name), x, M, lb, ub);
  return 0;
}

}  // namespace somri
