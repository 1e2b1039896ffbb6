// Tests of the segment histograms and distance bounds of the pairwise search.
//
// The strongest checks compare a region's bounds with the value of every
// candidate it holds (a candidate's value is the bound of its one-candidate
// region, which the search reports as a result's "lb"). Exact-value checks
// use a reference written straight from the formulas, with histograms summed
// from the per-frame data rather than read from the integral image.
#include "pairwise/bounds.h"
#include "tests/search_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace somri {
namespace {

using reference::bitsOf;

Rset region(short b1lo, short b1hi, short e1lo, short e1hi, short b2lo, short b2hi,
            short e2lo, short e2hi) {
  Rset r;
  r.lo[0] = b1lo; r.hi[0] = b1hi;
  r.lo[1] = e1lo; r.hi[1] = e1hi;
  r.lo[2] = b2lo; r.hi[2] = b2hi;
  r.lo[3] = e2lo; r.hi[3] = e2hi;
  r.bValid = true;
  return r;
}

Rset single(short b1, short e1, short b2, short e2) {
  return region(b1, b1, e1, e1, b2, b2, e2, e2);
}

// A single candidate of two random segments within frames 1..n.
Rset randomSingle(std::mt19937& rng, int n) {
  short b1 = short(1 + rng() % n), e1 = short(1 + rng() % n);
  short b2 = short(1 + rng() % n), e2 = short(1 + rng() % n);
  if (b1 > e1) std::swap(b1, e1);
  if (b2 > e2) std::swap(b2, e2);
  return single(b1, e1, b2, e2);
}

// A sequence of n frames of M-bin non-negative integral histograms and its
// integral image (M rows, n + 1 columns, column-major).
struct Image {
  int M = 0, n = 0;
  std::vector<std::vector<int>> frames;  // frames[f - 1][i]
  std::vector<float> S;

  Image(int M_, std::vector<std::vector<int>> fr) : M(M_), n(int(fr.size())), frames(std::move(fr)) {
    S.assign(std::size_t(M) * (n + 1), 0.0f);
    for (int j = 1; j <= n; ++j)
      for (int i = 0; i < M; ++i) S[j * M + i] = S[(j - 1) * M + i] + float(frames[j - 1][i]);
  }
  // Histogram of frames b..e summed from the frames themselves (exact for
  // small integers); all zeros when e < b.
  std::vector<float> seg(int b, int e) const {
    std::vector<float> h(M, 0.0f);
    for (int f = b; f <= e; ++f)
      for (int i = 0; i < M; ++i) h[i] += float(frames[f - 1][i]);
    return h;
  }
  float* data() { return S.data(); }
};

// Random frames with values 0..maxv; about a third of the bins are zero so
// that empty bins and disjoint histograms occur.
Image randomImage(std::mt19937& rng, int M, int n, int maxv) {
  std::vector<std::vector<int>> fr(n, std::vector<int>(M));
  for (auto& f : fr)
    for (auto& v : f) v = (rng() % 3 == 0) ? 0 : int(rng() % (maxv + 1));
  return Image(M, fr);
}

// A random region whose sides lie in 1..n, each side's range not inverted,
// holding at least one candidate with begin <= end in each sequence. The
// begin and end ranges of a sequence may overlap (empty smallest segment) or
// not.
Rset randomRegion(std::mt19937& rng, int n) {
  for (;;) {
    short lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
      short a = short(1 + rng() % n), b = short(1 + rng() % n);
      lo[k] = std::min(a, b);
      hi[k] = std::max(a, b);
    }
    if (lo[0] <= hi[1] && lo[2] <= hi[3])
      return region(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], lo[3], hi[3]);
  }
}

const Dist kListsDists[] = {Dist::L1, Dist::L2,    Dist::X2,    Dist::Int,
                            Dist::KL, Dist::Inner, Dist::Cross, Dist::Cos};
const Dist kFourDists[] = {Dist::L1, Dist::L2, Dist::X2, Dist::Int, Dist::KL, Dist::Inner};
const char* const kNames[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"};

const char* nameOf(Dist d) { return kNames[int(d)]; }

struct LbUb {
  float lb, ub;
};

LbUb boundsOf(Image& a, Image& b, Dist d, Build build, Rset const& r) {
  PairBounds pb(a.data(), b.data(), short(a.M), d, build);
  LbUb out{0, 0};
  pb(r, out.lb, out.ub);
  return out;
}

// ---- Names ------------------------------------------------------------------

TEST(BoundsNames, WholeCaseSensitiveMatchPerBuild) {
  struct Case {
    const char* name;
    Dist lists, four;
  };
  const Case cases[] = {
      {"l1", Dist::L1, Dist::L1},          {"l2", Dist::L2, Dist::L2},
      {"X2", Dist::X2, Dist::X2},          {"int", Dist::Int, Dist::Int},
      {"kl", Dist::KL, Dist::KL},          {"inner", Dist::Inner, Dist::Inner},
      {"cross", Dist::Cross, Dist::Unknown}, {"cos", Dist::Cos, Dist::Unknown},
      {"L1", Dist::Unknown, Dist::Unknown},  {"x2", Dist::Unknown, Dist::Unknown},
      {"KL", Dist::Unknown, Dist::Unknown},  {"Inner", Dist::Unknown, Dist::Unknown},
      {"l1 ", Dist::Unknown, Dist::Unknown}, {" l1", Dist::Unknown, Dist::Unknown},
      {"cos ", Dist::Unknown, Dist::Unknown}, {"l", Dist::Unknown, Dist::Unknown},
      {"", Dist::Unknown, Dist::Unknown},    {"chi2", Dist::Unknown, Dist::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(distFromName(c.name, Build::Lists), c.lists) << '"' << c.name << '"';
    EXPECT_EQ(distFromName(c.name, Build::Four), c.four) << '"' << c.name << '"';
  }
  // A name with an embedded NUL is not its prefix.
  EXPECT_EQ(distFromName(std::string("l1\0x", 4), Build::Lists), Dist::Unknown);
}

class BoundsDispatch : public ::testing::Test {
 protected:
  Image a{2, {{1, 2}, {3, 0}, {0, 4}}};
  Image b{2, {{2, 1}, {0, 3}, {4, 4}}};
  Rset r = region(1, 2, 2, 3, 1, 1, 2, 3);
};

TEST_F(BoundsDispatch, UnknownNamesGiveZeroWhateverTheCallerHeld) {
  const char* unknown[] = {"L2", "int ", "", "cosine"};
  for (const char* name : unknown) {
    float lb = 7.0f, ub = -7.0f;
    getBounds(a.data(), b.data(), short(2), r, lb, ub, name);
    EXPECT_EQ(bitsOf(lb), 0u) << name;
    EXPECT_EQ(bitsOf(ub), 0u) << name;
    lb = 7.0f, ub = -7.0f;
    four::getBounds(a.data(), b.data(), short(2), r, lb, ub, name);
    EXPECT_EQ(bitsOf(lb), 0u) << name;
    EXPECT_EQ(bitsOf(ub), 0u) << name;
  }
}

TEST_F(BoundsDispatch, FourArgumentBuildKnowsNeitherCrossNorCos) {
  for (const char* name : {"cross", "cos"}) {
    float lb = 7.0f, ub = 7.0f;
    four::getBounds(a.data(), b.data(), short(2), r, lb, ub, name);
    EXPECT_EQ(bitsOf(lb), 0u) << name;
    EXPECT_EQ(bitsOf(ub), 0u) << name;
    // Even when asked by distance rather than by name.
    const Dist d = std::string(name) == "cross" ? Dist::Cross : Dist::Cos;
    LbUb v = boundsOf(a, b, d, Build::Four, r);
    EXPECT_EQ(bitsOf(v.lb), 0u);
    EXPECT_EQ(bitsOf(v.ub), 0u);
    // somri2 does know them.
    v = boundsOf(a, b, d, Build::Lists, r);
    EXPECT_NE(v.lb, 0.0f) << name;
  }
}

TEST_F(BoundsDispatch, NoBinsGiveZeroUnderEveryName) {
  for (const char* name : kNames) {
    float lb = 3.0f, ub = 3.0f;
    getBounds(a.data(), b.data(), short(0), r, lb, ub, name);
    EXPECT_EQ(bitsOf(lb), 0u) << name;
    EXPECT_EQ(bitsOf(ub), 0u) << name;
    lb = 3.0f, ub = 3.0f;
    four::getBounds(a.data(), b.data(), short(0), r, lb, ub, name);
    EXPECT_EQ(bitsOf(lb), 0u) << name;
    EXPECT_EQ(bitsOf(ub), 0u) << name;
  }
}

// ---- Bounds hold over every candidate ---------------------------------------

struct HoldParam {
  Build build;
  Dist dist;
};

class BoundsHold : public ::testing::TestWithParam<HoldParam> {};

// For random images and regions: lb <= value of every candidate <= ub, with
// no tolerance. Each bound is a composition of float and double operations
// that are monotone in their operands (rounding is monotone, and so are the
// library's logarithm and square root), applied to envelopes that bracket
// the candidate's normalised bins exactly, so rounding cannot break the
// order for integral images of small integers (whose column differences and
// sums are exact).
TEST_P(BoundsHold, OverEveryCandidateOfRandomRegions) {
  const HoldParam p = GetParam();
  std::mt19937 rng(1234u + unsigned(p.dist) * 17u + (p.build == Build::Four ? 1000u : 0u));
  int regions = 0, emptySmallest = 0, candidatesSeen = 0;
  for (int img = 0; img < 12; ++img) {
    const int M = 1 + int(rng() % 6);
    const int n = 3 + int(rng() % 9);
    const int maxv = (img % 3 == 0) ? 1 : 9;
    Image a = randomImage(rng, M, n, maxv);
    Image b = randomImage(rng, M, n, maxv);
    PairBounds pb(a.data(), b.data(), short(M), p.dist, p.build);
    for (int k = 0; k < 25; ++k) {
      const Rset r = randomRegion(rng, n);
      float lb, ub;
      pb(r, lb, ub);
      ++regions;
      if (r.lo[1] < r.hi[0] || r.lo[3] < r.hi[2]) ++emptySmallest;
      EXPECT_LE(lb, ub);
      for (short b1 = r.lo[0]; b1 <= r.hi[0]; ++b1)
        for (short e1 = std::max(b1, r.lo[1]); e1 <= r.hi[1]; ++e1)
          for (short b2 = r.lo[2]; b2 <= r.hi[2]; ++b2)
            for (short e2 = std::max(b2, r.lo[3]); e2 <= r.hi[3]; ++e2) {
              float v, v2;
              pb(single(b1, e1, b2, e2), v, v2);
              ++candidatesSeen;
              ASSERT_LE(lb, v) << nameOf(p.dist) << " img " << img << " region " << k
                               << " cand " << b1 << ',' << e1 << ',' << b2 << ',' << e2;
              ASSERT_LE(v, ub) << nameOf(p.dist) << " img " << img << " region " << k
                               << " cand " << b1 << ',' << e1 << ',' << b2 << ',' << e2;
            }
    }
  }
  // The random regions must exercise empty smallest segments.
  EXPECT_GT(emptySmallest, regions / 4);
  EXPECT_GT(candidatesSeen, regions);
}

std::vector<HoldParam> holdParams() {
  std::vector<HoldParam> v;
  for (Dist d : kListsDists) v.push_back({Build::Lists, d});
  for (Dist d : kFourDists) v.push_back({Build::Four, d});
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllDistances, BoundsHold, ::testing::ValuesIn(holdParams()),
                         [](const ::testing::TestParamInfo<HoldParam>& info) {
                           std::string s = info.param.build == Build::Four ? "Four_" : "Lists_";
                           return s + nameOf(info.param.dist);
                         });

// ---- Single candidates --------------------------------------------------------

TEST(BoundsSingleCandidate, LowerEqualsUpperBitwise) {
  std::mt19937 rng(99);
  for (int img = 0; img < 10; ++img) {
    const int M = 1 + int(rng() % 8), n = 2 + int(rng() % 10);
    Image a = randomImage(rng, M, n, 7), b = randomImage(rng, M, n, 7);
    for (int k = 0; k < 20; ++k) {
      const Rset r = randomSingle(rng, n);
      for (Dist d : kListsDists) {
        const LbUb v = boundsOf(a, b, d, Build::Lists, r);
        EXPECT_EQ(bitsOf(v.lb), bitsOf(v.ub)) << "somri2 " << nameOf(d);
      }
      for (Dist d : kFourDists) {
        const LbUb v = boundsOf(a, b, d, Build::Four, r);
        EXPECT_EQ(bitsOf(v.lb), bitsOf(v.ub)) << "somri " << nameOf(d);
      }
    }
  }
}

TEST(BoundsSingleCandidate, IdenticalSegmentsGiveZeroOrMinusOne) {
  std::mt19937 rng(7);
  for (int img = 0; img < 8; ++img) {
    const int M = 1 + int(rng() % 8), n = 2 + int(rng() % 8);
    Image a = randomImage(rng, M, n, 5);
    Image b = a;
    for (int k = 0; k < 10; ++k) {
      short bb = short(1 + rng() % n), e = short(1 + rng() % n);
      if (bb > e) std::swap(bb, e);
      const std::vector<float> h = a.seg(bb, e);
      float sum = 0;
      for (float x : h) sum += x;
      if (sum == 0) continue;
      const Rset r = single(bb, e, bb, e);
      for (Build build : {Build::Lists, Build::Four}) {
        for (Dist d : {Dist::L1, Dist::L2, Dist::X2, Dist::KL}) {
          const LbUb v = boundsOf(a, b, d, build, r);
          EXPECT_EQ(bitsOf(v.lb), 0u) << nameOf(d);
          EXPECT_EQ(bitsOf(v.ub), 0u) << nameOf(d);
        }
        // "int" is minus the sum of the bins, each divided by (sum + eps):
        // mathematically just above -1, but the M rounded quotients can add
        // up to a few units in the last place beyond 1. The cosines divide
        // by a rounded norm product and land within as little of -1.
        const LbUb vi = boundsOf(a, b, Dist::Int, build, r);
        EXPECT_NEAR(vi.lb, -1.0f, 1e-5f);
        const std::vector<Dist> cosines =
            build == Build::Lists ? std::vector<Dist>{Dist::Inner, Dist::Cos}
                                  : std::vector<Dist>{Dist::Inner};
        for (Dist d : cosines) {
          const LbUb v = boundsOf(a, b, d, build, r);
          EXPECT_NEAR(v.lb, -1.0f, 1e-5f) << nameOf(d);
        }
      }
    }
  }
}

TEST(BoundsSingleCandidate, DisjointHistogramsGiveZeroCosines) {
  Image a{3, {{1, 0, 0}, {2, 0, 0}, {0, 3, 0}}};
  Image b{3, {{0, 0, 5}, {0, 0, 1}, {4, 0, 0}}};
  // Frames 1..3 of a use bins 0 and 1; frames 1..2 of b use bin 2 only.
  const Rset r = single(1, 3, 1, 2);
  for (Dist d : {Dist::Inner, Dist::Cos}) {
    const LbUb v = boundsOf(a, b, d, Build::Lists, r);
    EXPECT_EQ(bitsOf(v.lb), 0u) << nameOf(d);
    EXPECT_EQ(bitsOf(v.ub), 0u) << nameOf(d);
  }
  const LbUb v = boundsOf(a, b, Dist::Inner, Build::Four, r);
  EXPECT_EQ(bitsOf(v.lb), 0u);
  // "int" of disjoint histograms is 0 as well, and "l1" is 2.
  EXPECT_EQ(boundsOf(a, b, Dist::Int, Build::Lists, r).lb, 0.0f);
  EXPECT_NEAR(boundsOf(a, b, Dist::L1, Build::Lists, r).lb, 2.0f, 1e-6f);
}

// ---- Exact values from a reference written from the formulas -----------------

// Extreme segments of a region, summed from the frames.
struct Ext {
  std::vector<float> G1, G2, g1, g2;
  float sG1, sG2, sg1, sg2, rG1, rG2, rg1, rg2;
};

void offsets(const std::vector<float>& h, bool empty, float& s, float& r) {
  if (empty) {
    s = kEps;
    r = kEps;
    return;
  }
  float sum = 0, sq = 0;
  for (float x : h) {
    sum = sum + x;
    sq = sq + x * x;
  }
  s = sum + kEps;
  r = std::sqrt(sq + kEps);
}

Ext extremes(const Image& a, const Image& b, const Rset& r) {
  Ext x;
  x.G1 = a.seg(r.lo[0], r.hi[1]);
  x.G2 = b.seg(r.lo[2], r.hi[3]);
  x.g1 = a.seg(r.hi[0], r.lo[1]);
  x.g2 = b.seg(r.hi[2], r.lo[3]);
  offsets(x.G1, false, x.sG1, x.rG1);
  offsets(x.G2, false, x.sG2, x.rG2);
  offsets(x.g1, r.lo[1] < r.hi[0], x.sg1, x.rg1);
  offsets(x.g2, r.lo[3] < r.hi[2], x.sg2, x.rg2);
  return x;
}

// Reference bounds of somri2's double-precision distances and of the
// four-argument build's single-precision "l2", "X2" and "kl" (squares as
// x * x, the "X2" quotient and every sum in single precision). `perBin` false gives
// the tempting wrong variant that keeps the running value in double, used
// only to show that the fixture tells the two apart.
LbUb reference(const Ext& x, Dist d, Build build, bool perBin = true) {
  double dlb = 0, dub = 0;
  float lb = 0, ub = 0;
  for (std::size_t i = 0; i < x.G1.size(); ++i) {
    float plo = x.g1[i] / x.sG1, phi = x.G1[i] / x.sg1;
    float qlo = x.g2[i] / x.sG2, qhi = x.G2[i] / x.sg2;
    float gap = std::max(plo, qlo) - std::min(phi, qhi);
    if (!(gap > 0)) gap = 0;
    float spread = std::max(phi, qhi) - std::min(plo, qlo);
    double tl = 0, tu = 0;
    if (build == Build::Four) {
      if (d == Dist::L2) {
        lb += gap * gap;
        ub += spread * spread;
      } else if (d == Dist::X2) {
        const float dl = (phi + qhi) + kEps, du = (plo + qlo) + kEps;
        const float tl = gap * gap, tu = spread * spread;
        lb = lb + tl / dl;
        ub = ub + tu / du;
      } else if (d == Dist::KL) {
        lb += gap * (std::max(logf(plo + kEps), logf(qlo + kEps)) -
                     std::min(logf(phi + kEps), logf(qhi + kEps)));
        ub += spread * (std::max(logf(phi + kEps), logf(qhi + kEps)) -
                        std::min(logf(plo + kEps), logf(qlo + kEps)));
      }
      continue;
    }
    if (d == Dist::L2) {
      tl = double(gap) * double(gap);
      tu = double(spread) * double(spread);
    } else if (d == Dist::X2) {
      float dl = (phi + qhi) + kEps, du = (plo + qlo) + kEps;
      tl = double(gap) * double(gap) / double(dl);
      tu = double(spread) * double(spread) / double(du);
    } else if (d == Dist::KL) {
      tl = double(gap) * (std::max(log(double(plo + kEps)), log(double(qlo + kEps))) -
                          std::min(log(double(phi + kEps)), log(double(qhi + kEps))));
      tu = double(spread) * (std::max(log(double(phi + kEps)), log(double(qhi + kEps))) -
                             std::min(log(double(plo + kEps)), log(double(qlo + kEps))));
    } else if (d == Dist::Cross) {
      float a1 = x.sg1 / (x.G1[i] + kEps), a2 = x.sg2 / (x.G2[i] + kEps);
      float b1 = x.sG1 / (x.g1[i] + kEps), b2 = x.sG2 / (x.g2[i] + kEps);
      tl = double(qlo) * log(double(a1)) + double(plo) * log(double(a2));
      tu = double(qhi) * log(double(b1)) + double(phi) * log(double(b2));
    }
    if (perBin) {
      lb = float(double(lb) + tl);
      ub = float(double(ub) + tu);
    } else {
      dlb += tl;
      dub += tu;
    }
  }
  if (!perBin && build == Build::Lists) return {float(dlb), float(dub)};
  return {lb, ub};
}

class BoundsExact : public ::testing::Test {
 protected:
  // Six bins of uneven counts, so that per-bin rounding shows.
  Image a{6, {{3, 0, 7, 1, 2, 9}, {1, 5, 0, 2, 8, 1}, {4, 4, 1, 0, 3, 2},
              {0, 2, 6, 5, 1, 7}, {2, 9, 3, 3, 0, 1}, {5, 1, 1, 8, 4, 0}}};
  Image b{6, {{2, 1, 1, 6, 3, 3}, {7, 0, 2, 1, 1, 4}, {0, 3, 8, 2, 5, 1},
              {1, 6, 0, 9, 2, 2}, {3, 3, 4, 0, 7, 5}, {6, 2, 1, 1, 1, 8}}};
  std::vector<Rset> regions() const {
    return {single(2, 5, 1, 4),
            single(1, 6, 3, 3),
            region(1, 3, 4, 6, 2, 3, 3, 5),   // overlapping intervals
            region(2, 4, 1, 5, 1, 2, 5, 6),   // empty g1
            region(3, 3, 3, 4, 1, 4, 2, 6),   // one-frame g1, empty g2
            region(1, 1, 6, 6, 2, 5, 5, 6)};  // single begin, single end in 1
  }
};

TEST_F(BoundsExact, DoublePrecisionDistancesMatchTheFormulasToTheBit) {
  const Dist dists[] = {Dist::L2, Dist::X2, Dist::KL, Dist::Cross};
  int distinguished = 0;
  for (Dist d : dists) {
    for (const Rset& r : regions()) {
      const Ext x = extremes(a, b, r);
      const LbUb want = reference(x, d, Build::Lists);
      const LbUb got = boundsOf(a, b, d, Build::Lists, r);
      EXPECT_EQ(bitsOf(got.lb), bitsOf(want.lb)) << nameOf(d) << ' ' << got.lb << ' ' << want.lb;
      EXPECT_EQ(bitsOf(got.ub), bitsOf(want.ub)) << nameOf(d) << ' ' << got.ub << ' ' << want.ub;
      const LbUb wrong = reference(x, d, Build::Lists, false);
      distinguished += bitsOf(wrong.lb) != bitsOf(want.lb);
      distinguished += bitsOf(wrong.ub) != bitsOf(want.ub);
    }
  }
  // The fixture must tell per-bin rounding from a double running sum.
  EXPECT_GT(distinguished, 0);
}

TEST_F(BoundsExact, FourArgumentSinglePrecisionMatchesTheFormulasToTheBit) {
  for (Dist d : {Dist::L2, Dist::X2, Dist::KL}) {
    int fromWide = 0;  // bounds whose bits differ from those of double-precision terms
    for (const Rset& r : regions()) {
      const Ext x = extremes(a, b, r);
      const LbUb want = reference(x, d, Build::Four);
      const LbUb got = boundsOf(a, b, d, Build::Four, r);
      EXPECT_EQ(bitsOf(got.lb), bitsOf(want.lb)) << nameOf(d);
      EXPECT_EQ(bitsOf(got.ub), bitsOf(want.ub)) << nameOf(d);
      const LbUb wide = reference(x, d, Build::Lists);
      fromWide += bitsOf(wide.lb) != bitsOf(want.lb);
      fromWide += bitsOf(wide.ub) != bitsOf(want.ub);
    }
    // The fixture tells the single-precision "l2" and "X2" terms from
    // double-precision ones (its "kl" terms happen to round alike).
    if (d != Dist::KL) {
      EXPECT_GT(fromWide, 0) << nameOf(d);
    }
  }
}

TEST_F(BoundsExact, SinglePrecisionDistancesMatchTheFormulasToTheBit) {
  for (const Rset& r : regions()) {
    const Ext x = extremes(a, b, r);
    float l1lb = 0, l1ub = 0, l1lb4 = 0, inlb = 0, inub = 0, ilb = 0, iub = 0;
    float clb = 0, cub = 0;
    for (int i = 0; i < a.M; ++i) {
      float plo = x.g1[i] / x.sG1, phi = x.G1[i] / x.sg1;
      float qlo = x.g2[i] / x.sG2, qhi = x.G2[i] / x.sg2;
      float gap = std::max(plo, qlo) - std::min(phi, qhi);
      l1lb += gap > 0 ? gap : 0.0f;
      l1lb4 += gap;
      l1ub += std::max(phi, qhi) - std::min(plo, qlo);
      ilb -= std::min(phi, qhi);
      iub -= std::min(plo, qlo);
      inlb -= (x.G1[i] / x.rg1) * (x.G2[i] / x.rg2);
      inub -= (x.g1[i] / x.rG1) * (x.g2[i] / x.rG2);
      clb -= x.G1[i] * x.G2[i];
      cub -= x.g1[i] * x.g2[i];
    }
    clb /= x.rg1 * x.rg2;
    cub /= x.rG1 * x.rG2;
    struct Case {
      Dist d;
      Build build;
      float lb, ub;
    };
    const Case cases[] = {
        {Dist::L1, Build::Lists, l1lb, l1ub},   {Dist::L1, Build::Four, l1lb4, l1ub},
        {Dist::Int, Build::Lists, ilb, iub},    {Dist::Int, Build::Four, ilb, iub},
        {Dist::Inner, Build::Lists, inlb, inub}, {Dist::Inner, Build::Four, inlb, inub},
        {Dist::Cos, Build::Lists, clb, cub},
    };
    for (const Case& c : cases) {
      const LbUb got = boundsOf(a, b, c.d, c.build, r);
      EXPECT_EQ(bitsOf(got.lb), bitsOf(c.lb)) << nameOf(c.d);
      EXPECT_EQ(bitsOf(got.ub), bitsOf(c.ub)) << nameOf(c.d);
    }
  }
}

TEST(BoundsExactTiny, HandWorkedValues) {
  // Sequence 1: frames (2,0),(0,2); sequence 2: frames (1,1),(0,2).
  Image a{2, {{2, 0}, {0, 2}}};
  Image b{2, {{1, 1}, {0, 2}}};
  // Frame 1 against frame 2: p = (w, 0), q = (0, w) with w = 2 / (2 + eps).
  // eps is just above half a unit in the last place of 2, so 2 + eps rounds
  // up to 2 + 2^-22 and w is just below 1.
  Rset r = single(1, 1, 2, 2);
  const float two = 2.0f + kEps;
  ASSERT_EQ(two, 2.0f + std::ldexp(1.0f, -22));
  const float w = 2.0f / two;
  ASSERT_LT(w, 1.0f);
  EXPECT_EQ(bitsOf(boundsOf(a, b, Dist::L1, Build::Lists, r).lb), bitsOf(w + w));
  EXPECT_EQ(bitsOf(boundsOf(a, b, Dist::Int, Build::Lists, r).lb), 0u);
  {
    // l2 and X2: each bin's term in double, the running value rounded to
    // float after each bin; the X2 denominator (w + 0) + eps in float.
    const double w2 = double(w) * double(w);
    const float l2 = float(double(float(0.0 + w2)) + w2);
    EXPECT_EQ(bitsOf(boundsOf(a, b, Dist::L2, Build::Lists, r).lb), bitsOf(l2));
    EXPECT_EQ(bitsOf(boundsOf(a, b, Dist::L2, Build::Four, r).lb), bitsOf(w * w + w * w));
    const float den = (w + 0.0f) + kEps;
    const float x2 = float(double(float(0.0 + w2 / double(den))) + w2 / double(den));
    EXPECT_EQ(bitsOf(boundsOf(a, b, Dist::X2, Build::Lists, r).lb), bitsOf(x2));
  }
  // Frames 1..2 of both: histograms (2, 2) and (1, 3); p = (0.5, 0.5),
  // q = (0.25, 0.75); int = -0.75, l1 = 0.5, cos = -8 / (sqrt(8) * sqrt(10)).
  r = single(1, 2, 1, 2);
  EXPECT_EQ(boundsOf(a, b, Dist::Int, Build::Lists, r).lb, -0.75f);
  EXPECT_EQ(boundsOf(a, b, Dist::L1, Build::Lists, r).lb, 0.5f);
  const float wantCos = -8.0f / (std::sqrt(8.0f + kEps) * std::sqrt(10.0f + kEps));
  EXPECT_EQ(bitsOf(boundsOf(a, b, Dist::Cos, Build::Lists, r).lb), bitsOf(wantCos));
  EXPECT_NEAR(wantCos, -8.0 / std::sqrt(80.0), 1e-6);
}

TEST(BoundsExactTiny, X2DenominatorIsGroupedAsWritten) {
  // Histograms (3, 7) and (1, 2): here (p + q) + eps and p + (q + eps)
  // round apart and change the bound's last bit.
  Image a{2, {{3, 7}}};
  Image b{2, {{1, 2}}};
  const Rset r = single(1, 1, 1, 1);
  const LbUb want = reference(extremes(a, b, r), Dist::X2, Build::Lists);
  const LbUb got = boundsOf(a, b, Dist::X2, Build::Lists, r);
  EXPECT_EQ(bitsOf(got.lb), bitsOf(want.lb));
  EXPECT_EQ(bitsOf(got.ub), bitsOf(want.ub));
  // The fixture is sensitive to the grouping.
  const float s1 = 10.0f + kEps, s2 = 3.0f + kEps;
  float other = 0;
  for (int i = 0; i < 2; ++i) {
    const float p = (i ? 7.0f : 3.0f) / s1, q = (i ? 2.0f : 1.0f) / s2;
    const float g = std::max(p, q) - std::min(p, q);
    other = float(double(other) + double(g) * double(g) / double(p + (q + kEps)));
  }
  EXPECT_NE(bitsOf(other), bitsOf(want.lb));
}

// ---- Empty and one-frame smallest segments ------------------------------------

class BoundsSmallest : public ::testing::Test {
 protected:
  Image a{2, {{1, 2}, {3, 1}, {2, 2}, {1, 0}}};
  Image b{2, {{2, 2}, {0, 1}, {1, 3}, {2, 1}}};
};

TEST_F(BoundsSmallest, EmptyWhenEarliestEndPrecedesLatestBegin) {
  // lo[1] = hi[0] - 1: g1 is empty, p_hi = G1 / eps: huge upper bounds.
  const Rset empty = region(1, 3, 2, 4, 1, 1, 4, 4);
  // lo[1] = hi[0]: g1 is the single frame 3.
  const Rset oneFrame = region(1, 3, 3, 4, 1, 1, 4, 4);
  for (Dist d : {Dist::L1, Dist::L2, Dist::X2}) {
    EXPECT_GT(boundsOf(a, b, d, Build::Lists, empty).ub, 1e5f) << nameOf(d);
    EXPECT_LT(boundsOf(a, b, d, Build::Lists, oneFrame).ub, 1e3f) << nameOf(d);
  }
  // Cosines: the upper bound is 0 (all g1 bins 0) and the lower bound is
  // G1.G2 over eps * r(g2) negated, with the offset norm of the empty g1
  // being eps itself, not its square root.
  const std::vector<float> G1 = a.seg(1, 4), G2 = b.seg(1, 4);
  const float rg2 = std::sqrt((G2[0] * G2[0] + G2[1] * G2[1]) + kEps);
  float innerLb = 0;
  for (int i = 0; i < 2; ++i) innerLb -= (G1[i] / kEps) * (G2[i] / rg2);
  const LbUb inner = boundsOf(a, b, Dist::Inner, Build::Lists, empty);
  EXPECT_EQ(bitsOf(inner.lb), bitsOf(innerLb));
  EXPECT_EQ(inner.ub, 0.0f);
  const LbUb cosb = boundsOf(a, b, Dist::Cos, Build::Lists, empty);
  EXPECT_EQ(bitsOf(cosb.lb), bitsOf((-(G1[0] * G2[0]) - G1[1] * G2[1]) / (kEps * rg2)));
  EXPECT_EQ(cosb.ub, 0.0f);
  // Cross: the upper bound gains q_hi ln(s(G1)/eps) in every bin.
  EXPECT_GT(boundsOf(a, b, Dist::Cross, Build::Lists, empty).ub, 10.0f);
}

// ---- The fast path and the name-based calls agree ------------------------------

TEST(BoundsPaths, GetBoundsEqualsOneReusedPairBoundsBitwise) {
  std::mt19937 rng(4242);
  for (int img = 0; img < 6; ++img) {
    const short M = short(1 + rng() % 7);
    const int n = 4 + int(rng() % 8);
    Image a = randomImage(rng, M, n, 6), b = randomImage(rng, M, n, 6);
    for (Build build : {Build::Lists, Build::Four}) {
      const int count = build == Build::Lists ? 8 : 6;
      for (int k = 0; k < count; ++k) {
        const Dist d = kListsDists[k];
        // One object bounds a mixed run of regions (empty and non-empty
        // smallest segments in turn): no state may leak from one to the next.
        PairBounds pb(a.data(), b.data(), M, d, build);
        for (int j = 0; j < 30; ++j) {
          const Rset r = randomRegion(rng, n);
          float lb1, ub1, lb2 = 5, ub2 = 5;
          pb(r, lb1, ub1);
          if (build == Build::Lists)
            getBounds(a.data(), b.data(), M, r, lb2, ub2, kNames[k]);
          else
            four::getBounds(a.data(), b.data(), M, r, lb2, ub2, kNames[k]);
          ASSERT_EQ(bitsOf(lb1), bitsOf(lb2)) << kNames[k];
          ASSERT_EQ(bitsOf(ub1), bitsOf(ub2)) << kNames[k];
        }
      }
    }
  }
}

// ---- The two builds ----------------------------------------------------------

TEST(BoundsBuilds, FourArgumentL1LowerBoundSubtractsOverlaps) {
  // Bin 0 intervals are disjoint, bin 1 intervals overlap: somri2 clamps the
  // overlap at 0, the four-argument build subtracts it.
  Image a{2, {{4, 0}, {4, 1}, {4, 2}}};
  Image b{2, {{0, 3}, {0, 4}, {1, 5}}};
  const Rset r = region(1, 2, 2, 3, 1, 2, 2, 3);
  const LbUb lists = boundsOf(a, b, Dist::L1, Build::Lists, r);
  const LbUb four = boundsOf(a, b, Dist::L1, Build::Four, r);
  EXPECT_LT(four.lb, lists.lb);
  EXPECT_GT(lists.lb, 0.0f);
  EXPECT_EQ(bitsOf(four.ub), bitsOf(lists.ub));
}

TEST(BoundsBuilds, AgreeOnSingleCandidatesUpToSinglePrecisionRounding) {
  std::mt19937 rng(555);
  int differing = 0;
  for (int img = 0; img < 10; ++img) {
    const int M = 2 + int(rng() % 10), n = 3 + int(rng() % 8);
    Image a = randomImage(rng, M, n, 9), b = randomImage(rng, M, n, 9);
    for (int k = 0; k < 20; ++k) {
      const Rset r = randomSingle(rng, n);
      for (Dist d : kFourDists) {
        const float lists = boundsOf(a, b, d, Build::Lists, r).lb;
        const float four = boundsOf(a, b, d, Build::Four, r).lb;
        if (d == Dist::L1 || d == Dist::Int || d == Dist::Inner) {
          // The same single-precision operations in both builds.
          EXPECT_EQ(bitsOf(four), bitsOf(lists)) << nameOf(d);
        } else {
          // M float roundings of terms and sums against M double terms:
          // a few units in the last place of the largest partial sum.
          EXPECT_NEAR(four, lists, 1e-5f * (1.0f + std::fabs(lists))) << nameOf(d);
          differing += bitsOf(four) != bitsOf(lists);
        }
      }
    }
  }
  EXPECT_GT(differing, 0);  // the builds really differ in precision
}

}  // namespace
}  // namespace somri
