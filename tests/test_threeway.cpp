// The three-way search against an exhaustive search over the triples of its
// cover, the separation of results, and the regions it queues.
#include "tests/cube_fixtures.h"
#include "tests/search_reference.h"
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

using namespace tri;
using reference::overlaps;
using reference::quiet;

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

// The smallest value over every triple of the cover (by its definition,
// tests/search_reference.h; somri3 has no fallback region) that the
// exclusion lists leave to the search: each region of the cover is shrunk
// against the lists, and a triple is searched when a region that held it
// still does. +infinity when there is none.
float exhaustiveMin(TriCase& p, const std::string& name) {
  const reference::CoverRule rule{p.im.n, p.L, p.T, false};
  float best = std::numeric_limits<float>::infinity();
  reference::forEachCandidate<3>(rule, [&](const int* t) {
    if (!reference::survives<3>(rule, t, [&](Cset& c) {
          check_conflict(c, p.ex[0].data(), short(p.ex[0].size() / 2), p.ex[1].data(),
                         short(p.ex[1].size() / 2), p.ex[2].data(), short(p.ex[2].size() / 2));
        }))
      return;
    best = std::min(best, tripleValue(p.im, name, t));
  });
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
}  // namespace somri
