// The three-way search: cube region operations, the three-way bounds against
// every triple of their region, the search against an exhaustive search over
// the same triples, the separation of results, and the somri3 entry point's
// own checks.
#include "host/harness.h"
#include "threeway/bounds3.h"
#include "threeway/cube.h"
#include "threeway/threeway.h"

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

int quiet(const char*, ...) { return 0; }

// A region from its six sides (B1, E1, B2, E2, B3, E3) as {lo, hi}.
Cset box(std::initializer_list<std::pair<int, int>> sides, bool valid = true) {
  Cset c{};
  int k = 0;
  for (const auto& s : sides) {
    c.lo[k] = short(s.first);
    c.hi[k] = short(s.second);
    ++k;
  }
  c.bValid = valid;
  return c;
}

// The single triple ([b1, e1], [b2, e2], [b3, e3]).
Cset triple(int b1, int e1, int b2, int e2, int b3, int e3) {
  return box({{b1, b1}, {e1, e1}, {b2, b2}, {e2, e2}, {b3, b3}, {e3, e3}});
}

std::string show(const Cset& c) {
  std::string s;
  for (int k = 0; k < 6; ++k)
    s += "[" + std::to_string(c.lo[k]) + "," + std::to_string(c.hi[k]) + "]";
  return s + (c.bValid ? "" : " invalid");
}

bool sameRegion(const Cset& a, const Cset& b) {
  for (int k = 0; k < 6; ++k)
    if (a.lo[k] != b.lo[k] || a.hi[k] != b.hi[k]) return false;
  return a.bValid == b.bValid;
}

// ---- Region operations -------------------------------------------------------

// What an operation gave: a number (side index, truth value) and regions.
struct Outcome {
  int value = 0;
  std::vector<Cset> regions;
};

struct RegionCase {
  const char* name;
  std::function<Outcome()> run;
  Outcome want;
};

Outcome regions(std::vector<Cset> rs) { return Outcome{0, std::move(rs)}; }
Outcome number(int v) { return Outcome{v, {}}; }

Outcome conflict(Cset c, std::vector<short> ex1, std::vector<short> ex2 = {},
                 std::vector<short> ex3 = {}) {
  check_conflict(c, ex1.data(), short(ex1.size() / 2), ex2.data(), short(ex2.size() / 2),
                 ex3.data(), short(ex3.size() / 2));
  return regions({c});
}

Outcome shrink(Cset found, Cset c) {
  updateR(found, c);
  return regions({c});
}

Outcome halves(const Cset& c) {
  Cset c1, c2;
  split(c, c1, c2);
  return regions({c1, c2});
}

// A region whose widths are w (lo of every side 10).
Cset widths(std::initializer_list<int> w) {
  Cset c{};
  int k = 0;
  for (int x : w) {
    c.lo[k] = 10;
    c.hi[k] = short(10 + x);
    ++k;
  }
  c.bValid = true;
  return c;
}

const RegionCase kRegionCases[] = {
    {"maxside: the first of equal widths 3, 3 wins", [] { return number(maxside(widths({3, 3, 1, 0, 3, 2}))); },
     number(0)},
    {"maxside: a later side only when strictly wider", [] { return number(maxside(widths({0, 2, 5, 5, 1, 5}))); },
     number(2)},
    {"maxside: widths held as 16-bit values", [] {
       Cset c = widths({0, 0, 0, 0, 0, 0});
       c.lo[3] = -32768;
       c.hi[3] = 32767;  // 65535 wraps to -1
       c.hi[5] = 12;
       return number(maxside(c));
     },
     number(5)},
    {"split: [4, 7] gives [4, 5] and [6, 7]",
     [] { return halves(box({{4, 7}, {9, 10}, {1, 1}, {5, 5}, {2, 3}, {6, 7}})); },
     regions({box({{4, 5}, {9, 10}, {1, 1}, {5, 5}, {2, 3}, {6, 7}}),
              box({{6, 7}, {9, 10}, {1, 1}, {5, 5}, {2, 3}, {6, 7}})})},
    {"split: [4, 5] on side E3 gives [4, 4] and [5, 5]",
     [] { return halves(box({{1, 1}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 5}})); },
     regions({box({{1, 1}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 4}}),
              box({{1, 1}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {5, 5}})})},
    {"split: widths at most 0 with one inverted side",
     [] { return halves(box({{4, 4}, {6, 6}, {2, 2}, {9, 8}, {3, 3}, {7, 7}})); },
     regions({box({{4, 4}, {6, 6}, {2, 2}, {8, 9}, {3, 3}, {7, 7}}),
              box({{4, 5}, {6, 6}, {2, 2}, {8, 9}, {3, 3}, {7, 7}})})},
    {"split: an invalid region splits into invalid halves",
     [] { return halves(box({{1, 2}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 4}}, false)); },
     regions({box({{1, 1}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 4}}, false),
              box({{2, 2}, {4, 4}, {1, 1}, {4, 4}, {1, 1}, {4, 4}}, false)})},
    {"rectify: every inverted side is exchanged", [] {
       Cset c = box({{5, 4}, {1, 2}, {9, 3}, {7, 7}, {-2, -5}, {8, 6}});
       rectify(c);
       return regions({c});
     },
     regions({box({{4, 5}, {1, 2}, {3, 9}, {7, 7}, {-5, -2}, {6, 8}})})},
    {"isvalid: L = 8 fits B1 in [1, 5], E1 in [3, 8]",
     [] { return number(isvalid(box({{1, 5}, {3, 8}, {1, 5}, {3, 8}, {1, 5}, {3, 8}}), 8)); },
     number(1)},
    {"isvalid: L = 9 does not",
     [] { return number(isvalid(box({{1, 5}, {3, 8}, {1, 5}, {3, 8}, {1, 5}, {3, 8}}), 9)); },
     number(0)},
    {"isvalid: sequence 3 alone too short",
     [] { return number(isvalid(box({{1, 5}, {3, 8}, {1, 5}, {3, 8}, {2, 5}, {3, 8}}), 8)); },
     number(0)},
    {"isvalid: sums formed in 32 bits", [] {
       return number(isvalid(box({{-32768, 1}, {32767, 32767}, {-32768, 1}, {32767, 32767},
                                  {-32768, 1}, {32767, 32767}}),
                             32767));
     },
     number(1)},
    {"isvalid: does not read bValid",
     [] { return number(isvalid(box({{1, 5}, {3, 8}, {1, 5}, {3, 8}, {1, 5}, {3, 8}}, false), 8)); },
     number(1)},
    {"isUniqR: one triple", [] { return number(isUniqR(triple(1, 3, 2, 4, 3, 5))); }, number(1)},
    {"isUniqR: one side wider", [] {
       Cset c = triple(1, 3, 2, 4, 3, 5);
       c.hi[5] = 6;
       return number(isUniqR(c));
     },
     number(0)},
    {"check_conflict: begins after the interval",
     [] { return conflict(box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{21, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: every segment overlaps",
     [] { return conflict(box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}, false)})},
    {"check_conflict: ends before the interval",
     [] { return conflict(box({{5, 15}, {8, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{5, 15}, {8, 9}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: the first frame itself is excluded",
     [] { return conflict(box({{5, 15}, {10, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{5, 15}, {10, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}, false)})},
    {"check_conflict: interval before the earliest begin",
     [] { return conflict(box({{21, 30}, {40, 50}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{21, 30}, {40, 50}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: the last frame itself is excluded",
     [] { return conflict(box({{20, 30}, {40, 50}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {10, 20}); },
     regions({box({{21, 30}, {40, 50}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: interval after the latest end",
     [] { return conflict(box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {41, 60}); },
     regions({box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: intervals in column order, each on what the earlier left", [] {
       return conflict(box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}),
                       {10, 20, 22, 23, 36, 38});
     },
     regions({box({{24, 25}, {30, 35}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"check_conflict: each list acts on its own sequence", [] {
       return conflict(box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {}, {10, 20},
                       {35, 50});
     },
     regions({box({{5, 25}, {30, 40}, {21, 25}, {30, 40}, {5, 25}, {30, 34}})})},
    {"check_conflict: an emptying interval of Ex1 stops before Ex2 and Ex3", [] {
       return conflict(box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}),
                       {10, 20, 1, 2}, {10, 20}, {35, 50});
     },
     regions({box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}, false)})},
    {"check_conflict: a cut past every begin empties the region", [] {
       return conflict(box({{5, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}), {12, 15},
                       {10, 20});
     },
     regions({box({{16, 15}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}}, false)})},
    {"check_conflict: one frame after frame 32767 does not wrap", [] {
       return conflict(box({{32765, 32767}, {32767, 32767}, {1, 2}, {3, 4}, {1, 2}, {3, 4}}),
                       {32767, 32767});
     },
     regions({box({{-32768, 32767}, {32767, 32767}, {1, 2}, {3, 4}, {1, 2}, {3, 4}}, false)})},
    {"check_conflict: a count of 0 or less skips the list", [] {
       Cset c = box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}});
       short ex[2] = {10, 20};
       check_conflict(c, ex, 0, ex, -1, ex, 0);
       return regions({c});
     },
     regions({box({{5, 25}, {30, 40}, {5, 25}, {30, 40}, {5, 25}, {30, 40}})})},
    {"updateR: only sequence 1 can overlap", [] {
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{5, 25}, {26, 35}, {100, 110}, {120, 130}, {100, 110}, {120, 130}}));
     },
     regions({box({{21, 25}, {26, 35}, {100, 110}, {120, 130}, {100, 110}, {120, 130}})})},
    {"updateR: a region wholly before the found segments is unchanged", [] {
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{1, 3}, {5, 9}, {1, 3}, {5, 9}, {1, 3}, {5, 9}}));
     },
     regions({box({{1, 3}, {5, 9}, {1, 3}, {5, 9}, {1, 3}, {5, 9}})})},
    {"updateR: a sequence wholly inside the found segment", [] {
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{100, 110}, {120, 130}, {31, 35}, {36, 38}, {100, 110}, {120, 130}}));
     },
     regions({box({{100, 110}, {120, 130}, {31, 35}, {36, 38}, {100, 110}, {120, 130}}, false)})},
    {"updateR: end before the found segment, down to a single end", [] {
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{1, 5}, {9, 30}, {100, 110}, {120, 130}, {100, 110}, {120, 130}}));
     },
     regions({box({{1, 5}, {9, 9}, {100, 110}, {120, 130}, {100, 110}, {120, 130}})})},
    {"updateR: every sequence is cut, even after one emptied the region", [] {
       return shrink(triple(10, 20, 30, 40, 50, 60),
                     box({{12, 15}, {16, 18}, {25, 45}, {50, 60}, {40, 55}, {70, 80}}));
     },
     regions({box({{12, 15}, {16, 18}, {41, 45}, {50, 60}, {40, 55}, {70, 80}}, false)})},
    {"updateR: reads only the found region's lower ends", [] {
       Cset found = box({{10, 12}, {20, 25}, {300, 300}, {400, 400}, {300, 300}, {400, 400}});
       return shrink(found, box({{5, 25}, {26, 35}, {5, 25}, {26, 35}, {5, 25}, {26, 35}}));
     },
     regions({box({{21, 25}, {26, 35}, {5, 25}, {26, 35}, {5, 25}, {26, 35}})})},
    {"updateR: one frame after frame 32767 does not wrap", [] {
       return shrink(triple(32767, 32767, 1, 1, 1, 1),
                     box({{32766, 32767}, {32767, 32767}, {5, 6}, {7, 8}, {5, 6}, {7, 8}}));
     },
     regions({box({{-32768, 32767}, {32767, 32767}, {5, 6}, {7, 8}, {5, 6}, {7, 8}}, false)})},
};

TEST(Cube, RegionOperationsOnTheirEdgeCases) {
  for (const RegionCase& c : kRegionCases) {
    SCOPED_TRACE(c.name);
    const Outcome got = c.run();
    EXPECT_EQ(got.value, c.want.value);
    ASSERT_EQ(got.regions.size(), c.want.regions.size());
    for (std::size_t i = 0; i < got.regions.size(); ++i)
      EXPECT_TRUE(sameRegion(got.regions[i], c.want.regions[i]))
          << "got " << show(got.regions[i]) << ", expected " << show(c.want.regions[i]);
  }
}

// A segment of frames [b, e] shares a frame with [b2, e2].
bool overlaps(int b, int e, int b2, int e2) { return b <= e2 && b2 <= e; }

// check_conflict and updateR keep every triple that survives clear of the
// intervals (end frames included) and of the found triple, and the split
// halves hold exactly the triples of their parent: checked triple by triple
// on random small regions.
TEST(Cube, ExclusionsAndSplitsHoldTheirTriplesExactly) {
  std::mt19937 rng(31337);
  std::uniform_int_distribution<int> f(1, 9), w(0, 2);
  auto randomBox = [&] {
    Cset c;
    for (int k = 0; k < 6; ++k) {
      c.lo[k] = short(f(rng));
      c.hi[k] = short(c.lo[k] + w(rng));
    }
    c.bValid = true;
    return c;
  };
  auto holds = [](const Cset& c, const int t[6]) {
    for (int k = 0; k < 6; ++k)
      if (t[k] < c.lo[k] || t[k] > c.hi[k]) return false;
    return true;
  };
  for (int trial = 0; trial < 400; ++trial) {
    const Cset c = randomBox();
    std::vector<short> ex[3];
    for (auto& e : ex)
      for (int i = std::uniform_int_distribution<int>(0, 2)(rng); i > 0; --i) {
        int a = f(rng), b = f(rng);
        if (a > b) std::swap(a, b);
        e.push_back(short(a));
        e.push_back(short(b));
      }
    Cset excluded = c;
    check_conflict(excluded, ex[0].data(), short(ex[0].size() / 2), ex[1].data(),
                   short(ex[1].size() / 2), ex[2].data(), short(ex[2].size() / 2));
    Cset found = randomBox(), shrunk = c;
    updateR(found, shrunk);
    Cset c1, c2;
    split(c, c1, c2);
    SCOPED_TRACE(show(c));
    int t[6];
    for (t[0] = c.lo[0]; t[0] <= c.hi[0]; ++t[0])
      for (t[1] = c.lo[1]; t[1] <= c.hi[1]; ++t[1])
        for (t[2] = c.lo[2]; t[2] <= c.hi[2]; ++t[2])
          for (t[3] = c.lo[3]; t[3] <= c.hi[3]; ++t[3])
            for (t[4] = c.lo[4]; t[4] <= c.hi[4]; ++t[4])
              for (t[5] = c.lo[5]; t[5] <= c.hi[5]; ++t[5]) {
                EXPECT_NE(holds(c1, t), holds(c2, t)) << "split must put each triple in one half";
                if (excluded.bValid && holds(excluded, t)) {
                  for (int s = 0; s < 3; ++s)
                    for (std::size_t i = 0; i < ex[s].size(); i += 2)
                      EXPECT_FALSE(overlaps(t[2 * s], t[2 * s + 1], ex[s][i], ex[s][i + 1]))
                          << "sequence " << s + 1 << " touches an excluded interval";
                }
                if (shrunk.bValid && holds(shrunk, t)) {
                  for (int s = 0; s < 3; ++s)
                    EXPECT_FALSE(overlaps(t[2 * s], t[2 * s + 1], found.lo[2 * s],
                                          found.lo[2 * s + 1]))
                        << "sequence " << s + 1 << " overlaps the found triple";
                }
              }
    // Exclusions only narrow, and never invert a range.
    for (const Cset* r : {&excluded, &shrunk}) {
      if (!r->bValid) continue;
      for (int k = 0; k < 6; ++k) {
        EXPECT_GE(r->lo[k], c.lo[k]);
        EXPECT_LE(r->hi[k], c.hi[k]);
        EXPECT_LE(r->lo[k], r->hi[k]);
      }
    }
  }
}

// ---- Bounds ------------------------------------------------------------------

// Integral image of n random per-frame histograms of M bins (small integers,
// so every column difference and sum is exact).
std::vector<float> randomImage(std::mt19937& rng, int M, int n, int top = 4) {
  std::vector<float> S(std::size_t(M) * (n + 1), 0.0f);
  std::uniform_int_distribution<int> v(0, top);
  for (int j = 1; j <= n; ++j)
    for (int i = 0; i < M; ++i) S[j * M + i] = S[(j - 1) * M + i] + float(v(rng));
  return S;
}

struct Images {
  short M = 0, n = 0;
  std::vector<float> S[3];
};

Images randomImages(std::mt19937& rng, int M, int n) {
  Images im;
  im.M = short(M);
  im.n = short(n);
  for (auto& S : im.S) S = randomImage(rng, M, n);
  return im;
}

// The value of a triple as defined, computed here from the images: each
// segment histogram normalised by its sum + eps, then per bin "l1" adds
// 2 * (max - min), "l2" adds (max - min)^2 (in double precision, rounded
// back each bin), "int" subtracts min.
float tripleValue(const Images& im, const std::string& name, const int t[6]) {
  float p[3][8];  // REQUIRES: M <= 8
  for (int s = 0; s < 3; ++s) {
    const float* S = im.S[s].data();
    const int b = t[2 * s], e = t[2 * s + 1];
    float sum = 0.0f;
    for (int i = 0; i < im.M; ++i) {
      p[s][i] = S[e * im.M + i] - S[(b - 1) * im.M + i];
      sum += p[s][i];
    }
    sum += kEps;
    for (int i = 0; i < im.M; ++i) p[s][i] /= sum;
  }
  float v = 0.0f;
  for (int i = 0; i < im.M; ++i) {
    const float a = p[0][i], b = p[1][i], c = p[2][i];
    const float hi = std::max(std::max(a, b), c), lo = std::min(std::min(a, b), c);
    if (name == "l1") {
      v += (hi - lo) + (hi - lo);
    } else if (name == "l2") {
      const double d = hi - lo;
      v = float(double(v) + d * d);
    } else {
      v -= lo;
    }
  }
  return v;
}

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

// ---- Search --------------------------------------------------------------------

struct TriCase {
  Images im;
  short L = 0, T = 0;
  std::vector<short> ex[3];  // pairs (first, last)
};

TriCase randomTriCase(std::mt19937& rng, bool lists) {
  TriCase p;
  p.im = randomImages(rng, std::uniform_int_distribution<int>(1, 4)(rng),
                      std::uniform_int_distribution<int>(5, 11)(rng));
  p.L = short(std::uniform_int_distribution<int>(1, 4)(rng));
  p.T = short(std::uniform_int_distribution<int>(0, 3)(rng));
  if (lists) {
    std::uniform_int_distribution<int> f(1, p.im.n), k(0, 2);
    for (auto& ex : p.ex)
      for (int c = k(rng); c > 0; --c) {
        int a = f(rng), b = std::min<int>(p.im.n, a + std::uniform_int_distribution<int>(0, 2)(rng));
        ex.push_back(short(a));
        ex.push_back(short(b));
      }
  }
  return p;
}

TriInputs inputsOf(TriCase& p) {
  TriInputs in;
  in.S1 = p.im.S[0].data();
  in.S2 = p.im.S[1].data();
  in.S3 = p.im.S[2].data();
  in.M = p.im.M;
  in.n = p.im.n;
  in.ex1 = p.ex[0].data();
  in.K1 = short(p.ex[0].size() / 2);
  in.ex2 = p.ex[1].data();
  in.K2 = short(p.ex[1].size() / 2);
  in.ex3 = p.ex[2].data();
  in.K3 = short(p.ex[2].size() / 2);
  in.L = p.L;
  in.T = p.T;
  return in;
}

// The smallest value over every triple of the initial cover, each window cut
// by the exclusion lists and kept only when it can hold L frames per
// sequence, with every segment at least L frames long. +infinity when none.
float exhaustiveMin(TriCase& p, const std::string& name) {
  float best = std::numeric_limits<float>::infinity();
  const int n = p.im.n, L = p.L, T = p.T;
  for (int i = 1; i <= n + 1 - L - T; ++i) {
    Cset c;
    for (int s = 0; s < 3; ++s) {
      c.lo[2 * s] = short(i);
      c.hi[2 * s] = short(i + T);
      c.lo[2 * s + 1] = short(i + L - 1);
      c.hi[2 * s + 1] = short(i + L - 1 + T);
    }
    c.bValid = true;
    check_conflict(c, p.ex[0].data(), short(p.ex[0].size() / 2), p.ex[1].data(),
                   short(p.ex[1].size() / 2), p.ex[2].data(), short(p.ex[2].size() / 2));
    if (!c.bValid) continue;
    int t[6];
    for (t[0] = c.lo[0]; t[0] <= c.hi[0]; ++t[0])
      for (t[1] = std::max<int>(c.lo[1], t[0] + L - 1); t[1] <= c.hi[1]; ++t[1])
        for (t[2] = c.lo[2]; t[2] <= c.hi[2]; ++t[2])
          for (t[3] = std::max<int>(c.lo[3], t[2] + L - 1); t[3] <= c.hi[3]; ++t[3])
            for (t[4] = c.lo[4]; t[4] <= c.hi[4]; ++t[4])
              for (t[5] = std::max<int>(c.lo[5], t[4] + L - 1); t[5] <= c.hi[5]; ++t[5])
                best = std::min(best, tripleValue(p.im, name, t));
  }
  return best;
}

std::vector<SearchResult<StateTri>> searchTri(TriCase& p, const std::string& name, short nRes,
                                              std::uint32_t maxIter = 10000000) {
  std::vector<SearchResult<StateTri>> out;
  SearchParams params;
  params.maxIter = maxIter;
  params.nRes = nRes;
  params.isVerbose = false;
  runThreeway(inputsOf(p), dist3FromName(name), params, &quiet,
              [&](int, const SearchResult<StateTri>& r) { out.push_back(r); });
  return out;
}

struct SearchVariant {
  const char* name;
  bool lists;
};

void PrintTo(const SearchVariant& v, std::ostream* os) {
  *os << v.name << (v.lists ? " with lists" : " without lists");
}

class ThreeWaySearchIsExact : public ::testing::TestWithParam<SearchVariant> {};

// The first result is a single triple, each segment at least L long, whose
// lb is its value and the smallest value of the cover.
TEST_P(ThreeWaySearchIsExact, FirstResultIsTheBestTriple) {
  const SearchVariant v = GetParam();
  std::mt19937 rng(2024 + std::hash<std::string>()(v.name) % 97 + (v.lists ? 1000 : 0));
  int withResult = 0;
  for (int trial = 0; trial < 50; ++trial) {
    TriCase p = randomTriCase(rng, v.lists);
    SCOPED_TRACE("trial " + std::to_string(trial) + " n=" + std::to_string(p.im.n) +
                 " L=" + std::to_string(p.L) + " T=" + std::to_string(p.T));
    const float best = exhaustiveMin(p, v.name);
    const auto res = searchTri(p, v.name, 1);
    if (best == std::numeric_limits<float>::infinity()) {
      EXPECT_TRUE(res.empty());
      continue;
    }
    ASSERT_EQ(res.size(), 1u);
    const Cset& g = res[0].state.region;
    ASSERT_TRUE(isUniqR(g)) << show(g);
    const int t[6] = {g.lo[0], g.lo[1], g.lo[2], g.lo[3], g.lo[4], g.lo[5]};
    for (int s = 0; s < 3; ++s) EXPECT_GE(t[2 * s + 1] - t[2 * s] + 1, p.L) << show(g);
    EXPECT_EQ(res[0].state.lb, tripleValue(p.im, v.name, t));
    EXPECT_EQ(res[0].state.lb, best);
    ++withResult;
  }
  EXPECT_GT(withResult, 15);
}

INSTANTIATE_TEST_SUITE_P(
    Distances, ThreeWaySearchIsExact,
    ::testing::Values(SearchVariant{"l1", false}, SearchVariant{"l2", false},
                      SearchVariant{"int", false}, SearchVariant{"l1", true},
                      SearchVariant{"l2", true}, SearchVariant{"int", true}),
    [](const ::testing::TestParamInfo<SearchVariant>& i) {
      return std::string(i.param.name) + (i.param.lists ? "_withLists" : "_noLists");
    });

// Results that are single triples share no frame with one another in any of
// the three sequences, keep every segment at least L long, and touch no
// excluded interval (its end frames included).
TEST(ThreeWayRounds, ResultsShareNoFrameAndAvoidTheLists) {
  std::mt19937 rng(99);
  int pairs = 0;
  for (int trial = 0; trial < 60; ++trial) {
    TriCase p = randomTriCase(rng, trial % 2 == 1);
    for (const char* name : {"l1", "l2", "int"}) {
      const auto res = searchTri(p, name, 6);
      SCOPED_TRACE("trial " + std::to_string(trial) + " " + name);
      for (std::size_t a = 0; a < res.size(); ++a) {
        const Cset& A = res[a].state.region;
        ASSERT_TRUE(isUniqR(A)) << show(A);
        for (int s = 0; s < 3; ++s) {
          EXPECT_GE(A.lo[2 * s], 1);
          EXPECT_LE(A.lo[2 * s + 1], p.im.n);
          EXPECT_GE(A.lo[2 * s + 1] - A.lo[2 * s] + 1, p.L) << show(A);
          for (std::size_t i = 0; i < p.ex[s].size(); i += 2)
            EXPECT_FALSE(overlaps(A.lo[2 * s], A.lo[2 * s + 1], p.ex[s][i], p.ex[s][i + 1]))
                << show(A) << " touches an excluded interval of sequence " << s + 1;
        }
        for (std::size_t b = 0; b < a; ++b) {
          const Cset& B = res[b].state.region;
          for (int s = 0; s < 3; ++s)
            EXPECT_FALSE(overlaps(A.lo[2 * s], A.lo[2 * s + 1], B.lo[2 * s], B.lo[2 * s + 1]))
                << show(A) << " and " << show(B) << " share a frame in sequence " << s + 1;
          ++pairs;
        }
      }
    }
  }
  EXPECT_GT(pairs, 50);
}

// A round cut short by maxIter reports the state taken after the last split,
// with nIter = maxIter.
TEST(ThreeWayRounds, IterationLimitEndsTheRound) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20; ++trial) {
    TriCase p = randomTriCase(rng, false);
    p.T = 3;
    if (p.im.n + 1 - p.L - p.T <= 0) continue;
    const auto full = searchTri(p, "l1", 1);
    ASSERT_EQ(full.size(), 1u);
    if (full[0].nIter <= 3) continue;
    const auto cut = searchTri(p, "l1", 1, 3);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].nIter, 3);
    EXPECT_LE(cut[0].state.lb, full[0].state.lb);
  }
}

// Exclusion lists that cut every window below L frames leave nothing to
// search: n = 5, L = 2, T = 2 and the intervals [1, 2] and [3, 5] in each
// sequence. (Bounding such a window would report a "triple" of segments
// shorter than L.)
TEST(ThreeWayRounds, WindowsCutBelowTheLengthAreDropped) {
  TriCase p;
  std::mt19937 rng(1);
  p.im = randomImages(rng, 2, 5);
  p.L = 2;
  p.T = 2;
  for (auto& ex : p.ex) ex = {1, 2, 3, 5};
  for (const char* name : {"l1", "l2", "int"}) EXPECT_TRUE(searchTri(p, name, 2).empty()) << name;
}

// n = 32767 frames: the best triple ends at the last frame in all three
// sequences, and re-filtering cuts one frame after it, which does not fit 16
// bits. The regions so emptied must be dropped, not wrapped to frame -32768.
TEST(ThreeWayRounds, ResultAtTheLastFrameDoesNotWrap) {
  TriCase p;
  const int n = 32767;
  p.im.M = 2;
  p.im.n = short(n);
  for (int s = 0; s < 3; ++s) {
    auto& S = p.im.S[s];
    S.assign(std::size_t(2) * (n + 1), 0.0f);
    for (int j = 1; j <= n; ++j) {
      // Every frame [1, s + 1] in sequence s, the last frame [1, 10] in all:
      // only the triple of last frames has three equal histograms.
      const float bin1 = j == n ? 10.0f : float(s + 1);
      S[2 * j] = S[2 * (j - 1)] + 1.0f;
      S[2 * j + 1] = S[2 * (j - 1) + 1] + bin1;
    }
  }
  p.L = 1;
  p.T = 1;
  const auto res = searchTri(p, "l1", 2, 100000000);
  ASSERT_EQ(res.size(), 2u);
  const Cset& first = res[0].state.region;
  EXPECT_TRUE(sameRegion(first, triple(n, n, n, n, n, n))) << show(first);
  EXPECT_EQ(res[0].state.lb, 0.0f);
  const Cset& second = res[1].state.region;
  ASSERT_TRUE(isUniqR(second)) << show(second);
  for (int s = 0; s < 3; ++s) {
    EXPECT_GE(second.lo[2 * s], 1) << show(second);
    EXPECT_LT(second.lo[2 * s + 1], n) << show(second);
    EXPECT_LE(second.lo[2 * s], second.lo[2 * s + 1]) << show(second);
  }
}

// What the problem hands to the queue: the initial cover and the re-filtered
// regions are cut by the lists or the found triple and dropped when they can
// no longer hold L frames per sequence, so every region bounded lies within
// frames 1..n. Checked at the last frame, where one frame after a cut does
// not fit 16 bits.
TEST(ThreeWayRounds, QueuedRegionsStayWithinTheFrames) {
  const int n = 32767;
  TriCase p;
  p.im.M = 1;
  p.im.n = short(n);
  for (auto& S : p.im.S) {
    S.resize(n + 1);
    for (int j = 0; j <= n; ++j) S[j] = float(j);
  }
  p.L = 1;
  p.T = 1;
  for (auto& ex : p.ex) ex = {short(n), short(n)};  // the last frame itself excluded
  TriProblem problem(inputsOf(p), Dist3::L1, &quiet);
  std::vector<Cset> queued;
  auto within = [&](const Cset& c) {
    for (int k = 0; k < 6; ++k)
      if (c.lo[k] < 1 || c.lo[k] > c.hi[k]) return false;  // and hi <= 32767 = n
    return true;
  };
  // What the rounds keep of the regions a problem pushes.
  auto kept = [&](const Cset& c) { return c.bValid && isvalid(c, p.L); };
  problem.cover([&](const Cset& c) {
    if (!kept(c)) return;
    EXPECT_TRUE(within(c)) << show(c);
    queued.push_back(c);
  });
  // Window n - 1 begins only where the excluded last frame allows no begin.
  EXPECT_EQ(queued.size(), std::size_t(n - 2));
  EXPECT_EQ(queued.back().hi[1], n - 1);

  p.ex[0].clear();
  p.ex[1].clear();
  p.ex[2].clear();
  TriProblem open(inputsOf(p), Dist3::L1, &quiet);
  const Cset found = triple(n, n, n, n, n, n);
  int survivors = 0;
  for (const Cset& c : {box({{n - 1, n}, {n - 1, n}, {n - 1, n}, {n - 1, n}, {n - 1, n}, {n - 1, n}}),
                        box({{n, n}, {n, n}, {n - 1, n}, {n, n}, {n - 1, n}, {n - 1, n}}),
                        box({{n - 2, n - 1}, {n - 1, n}, {n - 2, n - 1}, {n - 1, n}, {n - 2, n - 1},
                             {n - 1, n}})}) {
    open.refilter(found, c, [&](const Cset& r) {
      if (!kept(r)) return;
      EXPECT_TRUE(within(r)) << show(r);
      for (int s = 0; s < 3; ++s) EXPECT_LT(r.hi[2 * s + 1], n) << show(r);
      ++survivors;
    });
  }
  EXPECT_EQ(survivors, 1);  // only the third region can end before the last frame
}

}  // namespace

// ---- The entry point -------------------------------------------------------------

namespace {

namespace h = somri::host;

struct ModuleCall {
  std::vector<h::Array> args;
  h::CallResult run(int nrhs = 9) {
    std::vector<const mxArray*> in;
    for (int i = 0; i < nrhs && i < int(args.size()); ++i) in.push_back(args[i].get());
    return h::call("somri3", in);
  }
};

// A call on three alike images of 2 bins and 6 frames, L = 2, T = 1, no
// lists, options as given.
ModuleCall goodCall(double nRes = 1) {
  ModuleCall c;
  std::vector<float> S(2 * 7, 0.0f);
  for (int j = 1; j <= 6; ++j) {
    S[2 * j] = S[2 * (j - 1)] + float(j % 3);
    S[2 * j + 1] = S[2 * (j - 1) + 1] + 1.0f;
  }
  for (int s = 0; s < 3; ++s) c.args.push_back(h::makeSingle(2, 7, S));
  for (int s = 0; s < 3; ++s) c.args.push_back(h::makeInt16(2, 0, {}));
  c.args.push_back(h::makeScalar(2));
  c.args.push_back(h::makeScalar(1));
  std::vector<std::pair<std::string, h::Array>> f;
  f.emplace_back("nRes", h::makeScalar(nRes));
  f.emplace_back("isVerbose", h::makeScalar(0));
  c.args.push_back(h::makeStruct(std::move(f)));
  return c;
}

struct ContractCase {
  const char* name;
  std::function<void(ModuleCall&)> breakIt;
  const char* errorId;
  const char* mentions;  // the argument the message must name
};

const ContractCase kContractCases[] = {
    {"S1 without rows", [](ModuleCall& c) {
       for (int s = 0; s < 3; ++s) c.args[s] = h::makeSingle(0, 7, {});
     },
     "somri3:badImage", "S1"},
    {"S3 with other rows than S1",
     [](ModuleCall& c) { c.args[2] = h::makeSingle(3, 7, std::vector<float>(21, 0.0f)); },
     "somri3:badImage", "S3"},
    {"S2 in double precision",
     [](ModuleCall& c) { c.args[1] = h::makeNumeric(mxDOUBLE_CLASS, 2, 7, std::vector<double>(14, 0.0)); },
     "somri3:badImage", "S2"},
    {"S3 decreasing", [](ModuleCall& c) {
       std::vector<float> S(14, 1.0f);
       S[13] = 0.0f;
       c.args[2] = h::makeSingle(2, 7, S);
     },
     "somri3:badImage", "S3"},
    {"Ex3 of three rows", [](ModuleCall& c) { c.args[5] = h::makeInt16(3, 1, {1, 2, 3}); },
     "somri3:badList", "Ex3"},
    {"Ex1 not int16",
     [](ModuleCall& c) { c.args[3] = h::makeNumeric(mxDOUBLE_CLASS, 2, 1, {1.0, 2.0}); },
     "somri3:badList", "Ex1"},
    {"L of 0", [](ModuleCall& c) { c.args[6] = h::makeScalar(0); }, "somri3:badInput", "L"},
    {"T negative", [](ModuleCall& c) { c.args[7] = h::makeScalar(-1); }, "somri3:badInput", "T"},
    {"opt not a structure", [](ModuleCall& c) { c.args[8] = h::makeScalar(3); }, "somri3:badOption",
     "opt"},
};

TEST(Somri3Module, BrokenContractIsRefusedBeforeAnyOutput) {
  {
    ModuleCall ok = goodCall();
    const h::CallResult r = ok.run();
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_TRUE(r.hasOutputs());
  }
  for (const ContractCase& cc : kContractCases) {
    SCOPED_TRACE(cc.name);
    ModuleCall c = goodCall();
    cc.breakIt(c);
    const h::CallResult r = c.run();
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, cc.errorId) << r.error;
    EXPECT_NE(r.error.find(cc.mentions), std::string::npos) << r.error;
    EXPECT_FALSE(r.hasOutputs());
  }
}

// Six results on 1 x 6 "lo" and "hi": each element of R is a single triple
// (lo == hi) or an element left empty once the rounds run out; there is no
// count line.
TEST(Somri3Module, OutputsHoldSixSidesPerResult) {
  ModuleCall c = goodCall(4);
  const h::CallResult r = c.run();
  ASSERT_FALSE(r.failed) << r.error;
  ASSERT_TRUE(r.hasOutputs());
  const mxArray* R = r.outputs[0].get();
  ASSERT_EQ(mxGetN(R), 4u);
  ASSERT_NE(mxGetField(R, 0, "lo"), nullptr);
  for (std::size_t j = 0; j < 4; ++j) {
    const mxArray* lo = mxGetField(R, j, "lo");
    const mxArray* hi = mxGetField(R, j, "hi");
    if (!lo) continue;
    ASSERT_NE(hi, nullptr);
    ASSERT_EQ(mxGetM(lo), 1u);
    ASSERT_EQ(mxGetN(lo), 6u);
    ASSERT_EQ(mxGetN(hi), 6u);
    const short* l = static_cast<const short*>(mxGetData(lo));
    const short* u = static_cast<const short*>(mxGetData(hi));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(l[k], u[k]);
  }
  EXPECT_EQ(r.console.find("are found"), std::string::npos);
}

}  // namespace
}  // namespace somri
