// The per-sequence index: building its levels and reading a cell's hull.
#include "exact/index.h"

#include "search/segment.h"

#include <algorithm>
#include <cmath>

namespace somri::exact {

namespace {

constexpr float kPosInf = std::numeric_limits<float>::infinity();

// Widens the hull lo/hi (M bins) to hold p; a NaN bin leaves its interval
// unbounded.
inline void include(float const* p, int M, float* lo, float* hi) {
  for (int i = 0; i < M; ++i) {
    const float x = p[i];
    if (x != x) {
      lo[i] = -kPosInf;
      hi[i] = kPosInf;
      continue;
    }
    lo[i] = x < lo[i] ? x : lo[i];
    hi[i] = x > hi[i] ? x : hi[i];
  }
}

// The union of two hulls into the first.
inline void merge(float const* lo2, float const* hi2, int M, float* lo, float* hi) {
  for (int i = 0; i < M; ++i) {
    lo[i] = lo2[i] < lo[i] ? lo2[i] : lo[i];
    hi[i] = hi2[i] > hi[i] ? hi2[i] : hi[i];
  }
}

}  // namespace

void SegmentIndex::shape(Level& v, int wb, int we) const {
  v.wb = wb;
  v.we = we;
  const int bMax = n_ - L_ + 1;
  v.blocks = (bMax + wb - 1) / wb;
  v.first.assign(std::size_t(v.blocks), 0);
  v.count.assign(std::size_t(v.blocks), 0);
  v.at.assign(std::size_t(v.blocks) + 1, 0);
  std::size_t tiles = 0;
  for (int j = 0; j < v.blocks; ++j) {
    const int b0 = j * wb + 1, b1 = std::min(bMax, (j + 1) * wb);
    const int eLo = b0 + L_ - 1, eHi = std::min(n_, b1 + Lmax_ - 1);
    const int k0 = (eLo - 1) / we, k1 = (eHi - 1) / we;
    v.first[std::size_t(j)] = k0;
    v.count[std::size_t(j)] = k1 - k0 + 1;
    v.at[std::size_t(j)] = tiles;
    tiles += std::size_t(k1 - k0 + 1);
  }
  v.at[std::size_t(v.blocks)] = tiles;
  v.lo.assign(tiles * std::size_t(M_), kPosInf);
  v.hi.assign(tiles * std::size_t(M_), -kPosInf);
}

void SegmentIndex::build(float const* S, int M, int n, int L, int Lmax, bool norm) {
  M_ = M;
  n_ = n;
  L_ = L;
  Lmax_ = std::max(L, Lmax);
  levels_.clear();
  if (M < 1 || L < 1 || L > n) return;
  const std::ptrdiff_t m = M;
  levels_.emplace_back();
  Level& base = levels_.back();
  shape(base, kBeginBlock, kEndBlock);
  std::vector<float> p(std::size_t(M), 0.0f);
  const int bMax = n - L + 1;
  for (int b = 1; b <= bMax; ++b) {
    const int j = (b - 1) / base.wb;
    float const* loCol = S + (b - 1) * m;
    const int eEnd = std::min(n, b + Lmax_ - 1);
    for (int e = b + L - 1; e <= eEnd; ++e) {
      // The segment's normalised bins, as prepareRow forms them.
      float const* hiCol = S + e * m;
      float r = 0.0f;
      if (norm) {
        for (int i = 0; i < M; ++i) {
          p[std::size_t(i)] = hiCol[i] - loCol[i];
          r = r + p[std::size_t(i)] * p[std::size_t(i)];
        }
        r = std::sqrt(r + kEps);
      } else {
        for (int i = 0; i < M; ++i) {
          p[std::size_t(i)] = hiCol[i] - loCol[i];
          r = r + p[std::size_t(i)];
        }
        r = r + kEps;
      }
      for (int i = 0; i < M; ++i) p[std::size_t(i)] = p[std::size_t(i)] / r;
      const int k = (e - 1) / base.we;
      const std::size_t t = base.at[std::size_t(j)] + std::size_t(k - base.first[std::size_t(j)]);
      include(p.data(), M, base.lo.data() + t * std::size_t(M), base.hi.data() + t * std::size_t(M));
    }
  }
  // Each level the union of the one below, two by two in begins and ends.
  while (levels_.back().blocks > 1 && levels_.size() < 24) {
    Level up;
    const Level& low = levels_.back();
    shape(up, 2 * low.wb, 2 * low.we);
    for (int j = 0; j < low.blocks; ++j) {
      const int J = j >> 1;
      for (int c = 0; c < low.count[std::size_t(j)]; ++c) {
        const int K = (low.first[std::size_t(j)] + c) >> 1;
        const int off = K - up.first[std::size_t(J)];
        // The parent's tiles cover its children's (the same floors); kept
        // as a check so that a write can never leave the array.
        if (off < 0 || off >= up.count[std::size_t(J)]) continue;
        const std::size_t from = (low.at[std::size_t(j)] + std::size_t(c)) * std::size_t(M);
        const std::size_t to = (up.at[std::size_t(J)] + std::size_t(off)) * std::size_t(M);
        merge(low.lo.data() + from, low.hi.data() + from, M, up.lo.data() + to, up.hi.data() + to);
      }
    }
    levels_.push_back(std::move(up));
  }
}

std::size_t SegmentIndex::bytes() const {
  std::size_t b = 0;
  for (const Level& v : levels_)
    b += (v.lo.size() + v.hi.size()) * sizeof(float) +
         (v.first.size() + v.count.size()) * sizeof(int) + v.at.size() * sizeof(std::size_t);
  return b;
}

void SegmentIndex::tighten(int bl, int bh, int el, int eh, float* lo, float* hi, float* scratch) const {
  const int M = M_;
  // The finest level at which the cell meets at most kTileBudget tiles.
  std::size_t pick = levels_.size() - 1;
  for (std::size_t k = 0; k < levels_.size(); ++k) {
    const Level& v = levels_[k];
    const long rows = long((bh - 1) / v.wb) - long((bl - 1) / v.wb) + 1;
    const long cols = long((eh - 1) / v.we) - long((el - 1) / v.we) + 1;
    if (rows * cols <= kTileBudget) {
      pick = k;
      break;
    }
  }
  const Level& v = levels_[pick];
  float* hl = scratch;
  float* hh = scratch + M;
  for (int i = 0; i < M; ++i) {
    hl[i] = kPosInf;
    hh[i] = -kPosInf;
  }
  const int j0 = std::max(0, (bl - 1) / v.wb), j1 = std::min(v.blocks - 1, (bh - 1) / v.wb);
  const int k0 = (el - 1) / v.we, k1 = (eh - 1) / v.we;
  for (int j = j0; j <= j1; ++j) {
    const int f = v.first[std::size_t(j)];
    const int a = std::max(k0, f), z = std::min(k1, f + v.count[std::size_t(j)] - 1);
    for (int k = a; k <= z; ++k) {
      const std::size_t t = (v.at[std::size_t(j)] + std::size_t(k - f)) * std::size_t(M);
      merge(v.lo.data() + t, v.hi.data() + t, M, hl, hh);
    }
  }
  // Both intervals hold every candidate's bin: so does their intersection.
  // A NaN in lo or hi (an overflow in the envelope) stays: it proves nothing.
  for (int i = 0; i < M; ++i) {
    lo[i] = hl[i] > lo[i] ? hl[i] : lo[i];
    hi[i] = hh[i] < hi[i] ? hh[i] : hi[i];
  }
}

}  // namespace somri::exact
