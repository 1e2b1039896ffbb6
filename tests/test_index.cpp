// The exact search's per-sequence index (exact/index.h): each tile's hull is
// exactly the least and the greatest of its members' normalised bins, and
// the hull a cell reads holds every segment of the cell, at every level.
// The members' bins are formed here from their definition (the segment's
// column difference over its offset sum or offset norm), not by the index's
// code.
#include "exact/index.h"
#include "search/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace somri {
namespace {

using exact::SegmentIndex;

constexpr float kInfF = std::numeric_limits<float>::infinity();

std::uint32_t bitsOf(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// A slowly drifting histogram per frame (as speech or video features are:
// neighbouring segments alike), or plain noise.
std::vector<float> image(std::mt19937& rng, int M, int n, bool smooth) {
  std::vector<float> S(std::size_t(M) * std::size_t(n + 1), 0.0f), level(std::size_t(M), 1.0f);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int j = 1; j <= n; ++j)
    for (int i = 0; i < M; ++i) {
      float& l = level[std::size_t(i)];
      l = smooth ? std::fabs(l + 0.2f * (u(rng) - 0.5f)) : 3.0f * u(rng);
      S[std::size_t(j) * M + i] = S[std::size_t(j - 1) * M + i] + l;
    }
  return S;
}

// Bin i of segment [b, e] normalised: h / (sum h + eps), or h / sqrt(sum h^2
// + eps), the sums in bin order.
float binOf(const std::vector<float>& S, int M, int b, int e, int i, bool norm) {
  float acc = 0.0f;
  for (int k = 0; k < M; ++k) {
    const float h = S[std::size_t(e) * M + k] - S[std::size_t(b - 1) * M + k];
    acc = acc + (norm ? h * h : h);
  }
  const float r = norm ? std::sqrt(acc + kEps) : acc + kEps;
  return (S[std::size_t(e) * M + i] - S[std::size_t(b - 1) * M + i]) / r;
}

struct Shape {
  int M, n, L, Lmax;
  bool norm, smooth;
};

const Shape kShapes[] = {
    {3, 40, 5, 5, false, false},     // one length
    {4, 90, 12, 21, false, true},    // a slack
    {5, 70, 1, 9, true, true},       // norms, segments of one frame
    {2, 33, 30, 40, false, false},   // few segments, a slack past the end
    {6, 200, 25, 60, true, false},   // several levels
};

// A range that is one tile of level 0 reads that tile alone: its hull is the
// least and the greatest bin over its members, to the bit.
TEST(SegmentIndex, TileHullIsItsMembersLeastAndGreatestBins) {
  std::mt19937 rng(5);
  for (const Shape& sh : kShapes) {
    const std::vector<float> S = image(rng, sh.M, sh.n, sh.smooth);
    SegmentIndex ix;
    ix.build(S.data(), sh.M, sh.n, sh.L, sh.Lmax, sh.norm);
    ASSERT_FALSE(ix.empty());
    const int gb = SegmentIndex::kBeginBlock, ge = SegmentIndex::kEndBlock;
    std::vector<float> lo(std::size_t(sh.M)), hi(std::size_t(sh.M)), scratch(2 * std::size_t(sh.M));
    for (int b0 = 1; b0 <= sh.n - sh.L + 1; b0 += gb)
      for (int e0 = 1; e0 <= sh.n; e0 += ge) {
        const int b1 = b0 + gb - 1, e1 = std::min(sh.n, e0 + ge - 1);
        std::vector<float> want_lo(std::size_t(sh.M), kInfF), want_hi(std::size_t(sh.M), -kInfF);
        bool any = false;
        for (int b = b0; b <= b1 && b <= sh.n - sh.L + 1; ++b)
          for (int e = e0; e <= e1; ++e) {
            if (e - b + 1 < sh.L || e - b + 1 > sh.Lmax) continue;
            any = true;
            for (int i = 0; i < sh.M; ++i) {
              const float p = binOf(S, sh.M, b, e, i, sh.norm);
              want_lo[std::size_t(i)] = std::min(want_lo[std::size_t(i)], p);
              want_hi[std::size_t(i)] = std::max(want_hi[std::size_t(i)], p);
            }
          }
        if (!any) continue;
        std::fill(lo.begin(), lo.end(), -kInfF);
        std::fill(hi.begin(), hi.end(), kInfF);
        ix.tighten(b0, b1, e0, e1, lo.data(), hi.data(), scratch.data());
        for (int i = 0; i < sh.M; ++i) {
          ASSERT_EQ(bitsOf(lo[std::size_t(i)]), bitsOf(want_lo[std::size_t(i)]))
              << "M=" << sh.M << " n=" << sh.n << " tile " << b0 << "," << e0 << " bin " << i;
          ASSERT_EQ(bitsOf(hi[std::size_t(i)]), bitsOf(want_hi[std::size_t(i)]))
              << "M=" << sh.M << " n=" << sh.n << " tile " << b0 << "," << e0 << " bin " << i;
        }
      }
  }
}

// Random ranges of begins and ends, small and large (coarser levels): every
// segment of L .. Lmax frames in them has each bin within the hull, and the
// hull only narrows the intervals it is given.
TEST(SegmentIndex, CellHullHoldsEverySegmentOfTheCell) {
  std::mt19937 rng(17);
  for (const Shape& sh : kShapes) {
    const std::vector<float> S = image(rng, sh.M, sh.n, sh.smooth);
    SegmentIndex ix;
    ix.build(S.data(), sh.M, sh.n, sh.L, sh.Lmax, sh.norm, 3);
    const int bMax = sh.n - sh.L + 1;
    std::vector<float> lo(std::size_t(sh.M)), hi(std::size_t(sh.M)), scratch(2 * std::size_t(sh.M));
    for (int rep = 0; rep < 300; ++rep) {
      const int wide = rep % 3 == 0 ? sh.n : 6;
      std::uniform_int_distribution<int> pb(1, bMax), pw(0, wide);
      const int bl = pb(rng), bh = std::min(bMax, bl + pw(rng));
      std::uniform_int_distribution<int> pe(bl + sh.L - 1, std::min(sh.n, bh + sh.Lmax - 1));
      int el = pe(rng), eh = pe(rng);
      if (el > eh) std::swap(el, eh);
      // Intervals given: wide ones, or ones tighter than the hull in some bins.
      for (int i = 0; i < sh.M; ++i) {
        lo[std::size_t(i)] = rep % 2 ? -kInfF : -1.0f;
        hi[std::size_t(i)] = rep % 2 ? kInfF : 2.0f;
      }
      const std::vector<float> given_lo = lo, given_hi = hi;
      ix.tighten(bl, bh, el, eh, lo.data(), hi.data(), scratch.data());
      for (int i = 0; i < sh.M; ++i) {
        ASSERT_GE(lo[std::size_t(i)], given_lo[std::size_t(i)]);
        ASSERT_LE(hi[std::size_t(i)], given_hi[std::size_t(i)]);
      }
      for (int b = bl; b <= bh; ++b)
        for (int e = std::max(el, b + sh.L - 1); e <= std::min(eh, b + sh.Lmax - 1); ++e)
          for (int i = 0; i < sh.M; ++i) {
            const float p = binOf(S, sh.M, b, e, i, sh.norm);
            ASSERT_TRUE(lo[std::size_t(i)] <= p && p <= hi[std::size_t(i)])
                << "n=" << sh.n << " cell " << bl << ".." << bh << " x " << el << ".." << eh
                << " segment " << b << "," << e << " bin " << i;
          }
    }
  }
}

// A NaN bin leaves its interval unbounded in every tile that holds it (so
// that no bound built on the hull proves anything there); the other bins
// keep their hulls.
TEST(SegmentIndex, NanBinsLeaveTheirIntervalsUnbounded) {
  std::mt19937 rng(3);
  const int M = 3, n = 30, L = 4, Lmax = 8;
  std::vector<float> S = image(rng, M, n, true);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int j = 12; j <= n; ++j) S[std::size_t(j) * M + 1] = nan;  // bin 1 from frame 12 on
  SegmentIndex ix;
  ix.build(S.data(), M, n, L, Lmax, false);
  std::vector<float> lo(M, -kInfF), hi(M, kInfF), scratch(2 * M);
  ix.tighten(10, 11, 13, 16, lo.data(), hi.data(), scratch.data());
  // Every bin of a segment holding frame 12 is NaN (its sum is).
  for (int i = 0; i < M; ++i) {
    EXPECT_EQ(lo[std::size_t(i)], -kInfF) << i;
    EXPECT_EQ(hi[std::size_t(i)], kInfF) << i;
  }
  std::fill(lo.begin(), lo.end(), -kInfF);
  std::fill(hi.begin(), hi.end(), kInfF);
  ix.tighten(1, 2, 5, 8, lo.data(), hi.data(), scratch.data());  // before frame 12
  for (int i = 0; i < M; ++i) {
    EXPECT_GT(lo[std::size_t(i)], 0.0f) << i;
    EXPECT_LT(hi[std::size_t(i)], 1.0f) << i;
  }
}

// The tiles grow with the sequence so that the index stays within its
// memory cap; a short sequence keeps the finest tiles.
TEST(SegmentIndex, MemoryStaysWithinItsCap) {
  const int M = 8;
  for (int n : {200, 120000}) {
    std::vector<float> S(std::size_t(M) * std::size_t(n + 1));
    for (std::size_t k = 0; k < S.size(); ++k) S[k] = float(k / M);
    SegmentIndex ix;
    const std::size_t cap = std::size_t(16) << 20;
    ix.build(S.data(), M, n, 40, 140, false, 4, cap);
    EXPECT_LE(ix.bytes(), cap * 11 / 10) << n;
    EXPECT_GT(ix.bytes(), std::size_t(0)) << n;
  }
}

// The cache hands out one index for the same parameters and the same image
// contents, wherever the image lies, and a new one when a single bit or a
// parameter differs.
TEST(SegmentIndex, CacheFindsIndexesByContentsAndParameters) {
  std::mt19937 rng(8);
  const int M = 3, n = 50;
  const std::vector<float> S = image(rng, M, n, true);
  std::vector<float> copy = S;
  const auto a = exact::sharedIndex(S.data(), M, n, 6, 10, false, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(exact::sharedIndex(copy.data(), M, n, 6, 10, false, 1), a);
  EXPECT_NE(exact::sharedIndex(S.data(), M, n, 6, 11, false, 1), a);
  EXPECT_NE(exact::sharedIndex(S.data(), M, n, 6, 10, true, 1), a);
  copy[std::size_t(20) * M + 1] = std::nextafter(copy[std::size_t(20) * M + 1], kInfF);
  const auto b = exact::sharedIndex(copy.data(), M, n, 6, 10, false, 1);
  EXPECT_NE(b, a);
  // Its hulls are that image's: the changed frame's tiles differ.
  std::vector<float> lo(M, -kInfF), hi(M, kInfF), lo2(M, -kInfF), hi2(M, kInfF), scratch(2 * M);
  a->tighten(14, 15, 20, 23, lo.data(), hi.data(), scratch.data());
  b->tighten(14, 15, 20, 23, lo2.data(), hi2.data(), scratch.data());
  EXPECT_TRUE(lo != lo2 || hi != hi2);
}

}  // namespace
}  // namespace somri
