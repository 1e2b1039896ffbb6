// The three-way bounds: against every triple of their region, and known
// values by name.
#include "tests/cube_fixtures.h"
#include "threeway/bounds3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace somri {
namespace {

using namespace tri;
using reference::overlaps;

struct Bounded {
  float lb, ub;
};

Bounded bounds(Images& im, const std::string& name, const Cset& c) {
  Bounded b;
  getBounds(im.S[0].data(), im.S[1].data(), im.S[2].data(), im.M, c, b.lb, b.ub, name);
  return b;
}

// A random region inside frames 1..n, sides at most 3 wide, whose longest
// segments hold at least a frame; the shortest may be empty.
Cset randomRegion(std::mt19937& rng, int n) {
  Cset c;
  std::uniform_int_distribution<int> f(1, n), w(0, 3);
  for (int k = 0; k < 6; ++k) {
    do {
      c.lo[k] = short(f(rng));
      c.hi[k] = short(std::min(n, c.lo[k] + w(rng)));
    } while (k % 2 == 1 && c.lo[k - 1] > c.hi[k]);  // earliest begin <= latest end
  }
  c.bValid = true;
  return c;
}

class Bounds3Hold : public ::testing::TestWithParam<const char*> {};

// For every triple of a region with non-empty segments: its value (the lb of
// its single-triple region, equal to the value computed here) lies within
// the region's bounds; single-triple regions have lb = ub ("l1", "int") or
// ub = 2 lb ("l2"); the fast object gives the bits of getBounds.
TEST_P(Bounds3Hold, ForEveryTripleOfTheRegion) {
  const std::string name = GetParam();
  std::mt19937 rng(std::hash<std::string>()(name) % 1000 + 5);
  int triples = 0;
  for (int trial = 0; trial < 80; ++trial) {
    Images im = randomImages(rng, std::uniform_int_distribution<int>(1, 5)(rng),
                             std::uniform_int_distribution<int>(3, 9)(rng));
    TriBounds fast(im.S[0].data(), im.S[1].data(), im.S[2].data(), im.M, dist3FromName(name));
    for (int r = 0; r < 4; ++r) {
      const Cset c = randomRegion(rng, im.n);
      const Bounded region = bounds(im, name, c);
      SCOPED_TRACE(show(c));
      Bounded f;
      fast(c, f.lb, f.ub);
      EXPECT_EQ(f.lb, region.lb);
      EXPECT_EQ(f.ub, region.ub);
      EXPECT_LE(region.lb, region.ub);
      // The halves of a split, bounded one after the other as the search
      // does, share most of their segments with the region bounded before.
      Cset halves[2];
      split(c, halves[0], halves[1]);
      for (const Cset& half : halves) {
        fast(half, f.lb, f.ub);
        const Bounded named = bounds(im, name, half);
        EXPECT_EQ(f.lb, named.lb) << show(half);
        EXPECT_EQ(f.ub, named.ub) << show(half);
      }
      int t[6];
      for (t[0] = c.lo[0]; t[0] <= c.hi[0]; ++t[0])
        for (t[1] = std::max<int>(c.lo[1], t[0]); t[1] <= c.hi[1]; ++t[1])
          for (t[2] = c.lo[2]; t[2] <= c.hi[2]; ++t[2])
            for (t[3] = std::max<int>(c.lo[3], t[2]); t[3] <= c.hi[3]; ++t[3])
              for (t[4] = c.lo[4]; t[4] <= c.hi[4]; ++t[4])
                for (t[5] = std::max<int>(c.lo[5], t[4]); t[5] <= c.hi[5]; ++t[5]) {
                  const Cset one = triple(t[0], t[1], t[2], t[3], t[4], t[5]);
                  const Bounded v = bounds(im, name, one);
                  ASSERT_EQ(v.lb, tripleValue(im, name, t)) << show(one);
                  if (name == "l2") {
                    ASSERT_EQ(v.ub, 2.0f * v.lb) << show(one);
                  } else {
                    ASSERT_EQ(v.ub, v.lb) << show(one);
                  }
                  ASSERT_LE(region.lb, v.lb) << show(one);
                  ASSERT_GE(region.ub, v.lb) << show(one);
                  ++triples;
                }
    }
  }
  EXPECT_GT(triples, 1000);
}

INSTANTIATE_TEST_SUITE_P(Distances, Bounds3Hold, ::testing::Values("l1", "l2", "int"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

// Fixed images whose segment histograms are known: frames of sequence 1 and 2
// are [1, 2, 1], of sequence 3 [3, 0, 1].
Images knownImages() {
  Images im;
  im.M = 3;
  im.n = 4;
  const float a[3] = {1, 2, 1}, b[3] = {3, 0, 1};
  for (int s = 0; s < 3; ++s) {
    im.S[s].assign(3 * 5, 0.0f);
    for (int j = 1; j <= 4; ++j)
      for (int i = 0; i < 3; ++i) im.S[s][j * 3 + i] = im.S[s][(j - 1) * 3 + i] + (s < 2 ? a[i] : b[i]);
  }
  return im;
}

TEST(Bounds3Values, KnownTriplesAndNames) {
  Images im = knownImages();
  const float s12 = 8.0f + kEps;  // two frames of [1, 2, 1]
  const float s3 = 8.0f + kEps;   // two frames of [3, 0, 1]
  const float p[3] = {2.0f / s12, 4.0f / s12, 2.0f / s12};
  const float r[3] = {6.0f / s3, 0.0f / s3, 2.0f / s3};
  // Identical histograms in all three sequences.
  const Cset same = triple(1, 2, 2, 3, 3, 4);
  const Cset sameFirstTwo = box({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {1, 1}, {2, 2}});
  {
    Images id = knownImages();
    id.S[2] = id.S[0];
    EXPECT_EQ(bounds(id, "l1", same).lb, 0.0f);
    EXPECT_EQ(bounds(id, "l1", same).ub, 0.0f);
    EXPECT_EQ(bounds(id, "l2", same).lb, 0.0f);
    EXPECT_EQ(bounds(id, "l2", same).ub, 0.0f);
    const Bounded i = bounds(id, "int", same);
    EXPECT_EQ(i.lb, i.ub);
    EXPECT_EQ(i.lb, -((p[0] + p[1]) + p[2]));
    EXPECT_GE(i.lb, -1.0f);  // eps makes each bin a little smaller than its share
    EXPECT_LT(i.lb, -0.999f);
  }
  // The first two alike: "l1" is twice the L1 distance of the third to the
  // first, bin by bin in order.
  float l1 = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = std::max(p[i], r[i]) - std::min(p[i], r[i]);
    l1 = l1 + (d + d);
  }
  EXPECT_EQ(bounds(im, "l1", sameFirstTwo).lb, l1);
  EXPECT_EQ(bounds(im, "l1", sameFirstTwo).ub, l1);
  // Names are compared whole and case-sensitively; anything else gives 0, 0.
  for (const char* bad : {"X2", "L1", "int ", "", "l1 ", "cos"}) {
    SCOPED_TRACE(bad);
    const Bounded b = bounds(im, bad, sameFirstTwo);
    EXPECT_EQ(b.lb, 0.0f);
    EXPECT_EQ(b.ub, 0.0f);
  }
}

// A region whose smallest segment of sequence 1 is empty (lo[E1] < hi[B1]):
// that segment is all zeros with offset sum eps, so the upper envelope of
// sequence 1 is huge and every lower envelope of sequence 1 is 0.
TEST(Bounds3Values, EmptySmallestSegment) {
  Images im = knownImages();
  const Cset c = box({{1, 3}, {2, 4}, {1, 1}, {2, 2}, {1, 1}, {2, 2}});
  const Bounded i = bounds(im, "int", c);
  EXPECT_EQ(i.ub, 0.0f);
  const Bounded l1 = bounds(im, "l1", c);
  const Bounded l2 = bounds(im, "l2", c);
  EXPECT_GT(l1.ub, 1e6f);
  EXPECT_GT(l2.ub, 1e12f);
  EXPECT_LE(l1.lb, l1.ub);
  EXPECT_LE(l2.lb, l2.ub);
}

}  // namespace
}  // namespace somri
