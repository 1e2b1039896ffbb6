// The pairwise searches against an exhaustive search over the same
// candidates, and the separation of later results from earlier ones.
#include "pairwise/bounds.h"
#include "pairwise/pairwise.h"
#include "tests/search_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace somri {
namespace {

using reference::overlaps;
using reference::quiet;
using reference::randomImage;

struct Problem {
  short M = 0, n = 0, L = 0, T = 0;
  std::vector<float> S1, S2;
  std::vector<short> ex1, ex2;  // pairs (s, e)
};

Problem randomProblem(std::mt19937& rng, bool lists) {
  Problem p;
  p.M = short(std::uniform_int_distribution<int>(1, 4)(rng));
  p.n = short(std::uniform_int_distribution<int>(6, 16)(rng));
  p.L = short(std::uniform_int_distribution<int>(1, 5)(rng));
  p.T = short(std::uniform_int_distribution<int>(0, 5)(rng));
  p.S1 = randomImage(rng, p.M, p.n);
  p.S2 = randomImage(rng, p.M, p.n);
  if (lists) {
    std::uniform_int_distribution<int> f(1, p.n), k(0, 2);
    for (auto* ex : {&p.ex1, &p.ex2}) {
      for (int c = k(rng); c > 0; --c) {
        int a = f(rng), b = f(rng);
        if (a > b) std::swap(a, b);
        ex->push_back(short(a));
        ex->push_back(short(b));
      }
    }
  }
  return p;
}

PairInputs inputs(Problem& p) {
  PairInputs in;
  in.S1 = p.S1.data();
  in.S2 = p.S2.data();
  in.M = p.M;
  in.n = p.n;
  in.ex1 = p.ex1.data();
  in.K1 = short(p.ex1.size() / 2);
  in.ex2 = p.ex2.data();
  in.K2 = short(p.ex2.size() / 2);
  in.L = p.L;
  in.T = p.T;
  return in;
}

// The value of one candidate: the bound of its single-candidate region.
float value(Problem& p, Build build, const std::string& name, int b1, int e1, int b2, int e2) {
  Rset r;
  r.lo[0] = r.hi[0] = short(b1);
  r.lo[1] = r.hi[1] = short(e1);
  r.lo[2] = r.hi[2] = short(b2);
  r.lo[3] = r.hi[3] = short(e2);
  r.bValid = true;
  float lb, ub;
  if (build == Build::Lists)
    getBounds(p.S1.data(), p.S2.data(), p.M, r, lb, ub, name);
  else
    four::getBounds(p.S1.data(), p.S2.data(), p.M, r, lb, ub, name);
  return lb;
}

// The smallest value over every candidate of the cover (by its definition,
// tests/search_reference.h) that the exclusion lists leave to the search:
// somri2 shrinks each region of the cover against the lists, and a
// candidate is searched when a region that held it still does. +infinity
// when there is none.
float exhaustiveMin(Problem& p, Build build, const std::string& name) {
  const bool lists = build == Build::Lists;  // somri2: lists and the fallback region
  const reference::CoverRule rule{p.n, p.L, p.T, lists};
  float best = std::numeric_limits<float>::infinity();
  reference::forEachCandidate<2>(rule, [&](const int* t) {
    if (lists && !reference::survives<2>(rule, t, [&](Rset& r) {
          check_conflict(r, p.ex1.data(), short(p.ex1.size() / 2), p.ex2.data(),
                         short(p.ex2.size() / 2));
        }))
      return;
    best = std::min(best, value(p, build, name, t[0], t[1], t[2], t[3]));
  });
  return best;
}

std::vector<SearchResult<State>> search(Problem& p, Build build, const std::string& name,
                                        short nRes) {
  std::vector<SearchResult<State>> out;
  SearchParams params;
  params.maxIter = 1000000;
  params.nRes = nRes;
  params.isVerbose = false;
  auto keep = [&](int, const SearchResult<State>& r) { out.push_back(r); };
  const PairInputs in = inputs(p);
  const Dist d = distFromName(name, build);
  if (build == Build::Lists)
    runPairwise<Build::Lists>(in, d, params, &quiet, keep);
  else
    runPairwise<Build::Four>(in, d, params, &quiet, keep);
  return out;
}

struct Variant {
  Build build;
  const char* name;
};

class SearchIsExact : public ::testing::TestWithParam<Variant> {};

// Checks that the first result of a search of p is the best candidate of the
// cover: the same value as the exhaustive search, a single candidate whose
// segments are at least L long and keep out of the exclusion lists (a
// segment may begin at an interval's last frame or end at its first).
// Returns whether there was a candidate.
bool firstResultIsTheBest(Problem& p, const Variant& v) {
  SCOPED_TRACE("n=" + std::to_string(p.n) + " L=" + std::to_string(p.L) +
               " T=" + std::to_string(p.T));
  const float best = exhaustiveMin(p, v.build, v.name);
  const auto res = search(p, v.build, v.name, 1);
  if (best == std::numeric_limits<float>::infinity()) {
    EXPECT_TRUE(res.empty());
    return false;
  }
  EXPECT_EQ(res.size(), 1u);
  if (res.size() != 1) return true;
  const Rset& g = res[0].state.region;
  EXPECT_TRUE(isUniqR(g));
  EXPECT_GE(g.lo[1] - g.lo[0] + 1, p.L);
  EXPECT_GE(g.lo[3] - g.lo[2] + 1, p.L);
  EXPECT_EQ(res[0].state.lb, value(p, v.build, v.name, g.lo[0], g.lo[1], g.lo[2], g.lo[3]));
  EXPECT_EQ(res[0].state.lb, best);
  for (int s = 0; s < 2; ++s) {
    const std::vector<short>& ex = s == 0 ? p.ex1 : p.ex2;
    for (std::size_t i = 0; i < ex.size(); i += 2)
      EXPECT_TRUE(g.lo[2 * s + 1] <= ex[i] || g.lo[2 * s] >= ex[i + 1])
          << "sequence " << s + 1 << " meets [" << ex[i] << ", " << ex[i + 1] << "]";
  }
  return true;
}

TEST_P(SearchIsExact, FirstResultIsTheBestCandidate) {
  const Variant v = GetParam();
  std::mt19937 rng(777 + int(v.build) * 31 + int(distFromName(v.name, v.build)));
  int withResult = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Problem p = randomProblem(rng, v.build == Build::Lists && trial % 2 == 1);
    withResult += firstResultIsTheBest(p, v);
  }
  EXPECT_GT(withResult, 20);
}

// When no window fits (n - L - T < 0), somri2 searches its fallback region
// (while L <= n) and somri searches nothing.
TEST_P(SearchIsExact, WithoutAWindowOnlyTheFallbackRegionIsSearched) {
  const Variant v = GetParam();
  std::mt19937 rng(31 + int(v.build) * 7 + int(distFromName(v.name, v.build)));
  int withResult = 0;
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Problem p = randomProblem(rng, v.build == Build::Lists && trial % 2 == 1);
    p.T = short(p.n - p.L + 1 + trial % 3);  // n - L - T = -1, -2 or -3
    withResult += firstResultIsTheBest(p, v);
  }
  EXPECT_EQ(withResult > 10, v.build == Build::Lists);
  if (v.build == Build::Four) {
    EXPECT_EQ(withResult, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllDistances, SearchIsExact,
    ::testing::Values(Variant{Build::Lists, "l1"}, Variant{Build::Lists, "l2"},
                      Variant{Build::Lists, "X2"}, Variant{Build::Lists, "int"},
                      Variant{Build::Lists, "kl"}, Variant{Build::Lists, "inner"},
                      Variant{Build::Lists, "cross"}, Variant{Build::Lists, "cos"},
                      Variant{Build::Four, "l1"}, Variant{Build::Four, "l2"},
                      Variant{Build::Four, "X2"}, Variant{Build::Four, "int"},
                      Variant{Build::Four, "kl"}, Variant{Build::Four, "inner"}),
    [](const ::testing::TestParamInfo<Variant>& i) {
      return std::string(i.param.build == Build::Lists ? "Lists_" : "Four_") + i.param.name;
    });

TEST(Rounds, Somri2ResultsShareNoFrameInEitherSequence) {
  std::mt19937 rng(4242);
  int pairsChecked = 0;
  for (int trial = 0; trial < 80; ++trial) {
    Problem p = randomProblem(rng, trial % 2 == 1);
    for (const char* name : {"l1", "X2", "cos"}) {
      const auto res = search(p, Build::Lists, name, 4);
      for (std::size_t a = 0; a < res.size(); ++a) {
        const Rset& x = res[a].state.region;
        ASSERT_TRUE(isUniqR(x));
        EXPECT_GE(x.lo[1] - x.lo[0] + 1, p.L) << "result " << a << " shorter than L";
        EXPECT_GE(x.lo[3] - x.lo[2] + 1, p.L) << "result " << a << " shorter than L";
        for (std::size_t b = 0; b < a; ++b) {
          const Rset& y = res[b].state.region;
          EXPECT_FALSE(overlaps(x.lo[0], x.lo[1], y.lo[0], y.lo[1])) << trial << name;
          EXPECT_FALSE(overlaps(x.lo[2], x.lo[3], y.lo[2], y.lo[3])) << trial << name;
          ++pairsChecked;
        }
      }
    }
  }
  EXPECT_GT(pairsChecked, 50);
}

TEST(Rounds, SomriResultsNeverOverlapInBothSequences) {
  std::mt19937 rng(99);
  int pairsChecked = 0;
  for (int trial = 0; trial < 80; ++trial) {
    Problem p = randomProblem(rng, false);
    for (const char* name : {"l1", "int", "inner"}) {
      const auto res = search(p, Build::Four, name, 4);
      for (std::size_t a = 0; a < res.size(); ++a) {
        const Rset& x = res[a].state.region;
        ASSERT_TRUE(isUniqR(x));
        EXPECT_GE(x.lo[1] - x.lo[0] + 1, p.L);
        EXPECT_GE(x.lo[3] - x.lo[2] + 1, p.L);
        for (std::size_t b = 0; b < a; ++b) {
          const Rset& y = res[b].state.region;
          EXPECT_FALSE(overlaps(x.lo[0], x.lo[1], y.lo[0], y.lo[1]) &&
                       overlaps(x.lo[2], x.lo[3], y.lo[2], y.lo[3]))
              << trial << name;
          ++pairsChecked;
        }
      }
    }
  }
  EXPECT_GT(pairsChecked, 50);
}

// Exclusion lists that cut a window from both ends leave regions whose
// longest segment is shorter than L; none of them may become a result.
TEST(Rounds, NarrowedRegionsShorterThanLAreNeverResults) {
  Problem p;
  p.M = 2;
  p.n = 12;
  p.L = 4;
  p.T = 4;
  std::mt19937 rng(5);
  p.S1 = randomImage(rng, p.M, p.n);
  p.S2 = randomImage(rng, p.M, p.n);
  // Sequence 1 may only use frames 5 to 8 (intervals [1, 5] and [8, 12]).
  p.ex1 = {1, 5, 8, 12};
  for (const char* name : {"l1", "kl", "cross"}) {
    const auto res = search(p, Build::Lists, name, 3);
    for (const auto& r : res) {
      const Rset& g = r.state.region;
      EXPECT_TRUE(isUniqR(g));
      EXPECT_GE(g.lo[1] - g.lo[0] + 1, p.L) << name;
      EXPECT_GE(g.lo[3] - g.lo[2] + 1, p.L) << name;
      EXPECT_FALSE(std::isnan(r.state.lb)) << name;
    }
  }
}


// ---- The memory limit -------------------------------------------------------

std::string gConsole;

int capture(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  const int k = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  gConsole += buf;
  return k;
}

struct Captured {
  std::vector<SearchResult<State>> results;
  std::string console;
  SearchStats stats;
};

Captured runWithLimit(Problem& p, Build build, const char* name, short nRes,
                      std::uint64_t maxMem) {
  Captured c;
  SearchParams params;
  params.maxIter = 100000000;
  params.nRes = nRes;
  params.isVerbose = true;
  params.maxMem = maxMem;
  auto keep = [&](int, const SearchResult<State>& r) { c.results.push_back(r); };
  const PairInputs in = inputs(p);
  const Dist d = distFromName(name, build);
  gConsole.clear();
  if (build == Build::Lists)
    runPairwise<Build::Lists>(in, d, params, &capture, keep, &c.stats);
  else
    runPairwise<Build::Four>(in, d, params, &capture, keep, &c.stats);
  c.console = gConsole;
  return c;
}

// Noise with a stretch that both sequences share: the first round finds the
// shared stretch early, the second has only noise to search and needs a far
// larger queue.
Problem sharedStretch(unsigned seed) {
  std::mt19937 rng(seed);
  Problem p;
  p.M = 8;
  p.n = 400;
  p.L = 24;
  p.T = 10;
  p.S1 = randomImage(rng, p.M, p.n);
  p.S2 = randomImage(rng, p.M, p.n);
  // Frames 121..160 of sequence 2 take the per-frame histograms of frames
  // 116..155 of sequence 1.
  std::vector<float> h(p.M);
  std::vector<float> S2(p.S2.size(), 0.0f);
  for (int j = 1; j <= p.n; ++j) {
    const int from = j >= 121 && j <= 160 ? j - 5 : j;
    const std::vector<float>& src = from == j ? p.S2 : p.S1;
    for (int i = 0; i < p.M; ++i)
      S2[j * p.M + i] = S2[(j - 1) * p.M + i] + (src[from * p.M + i] - src[(from - 1) * p.M + i]);
  }
  p.S2 = S2;
  return p;
}

// A memory limit that the first round stays within but the second outgrows:
// the first round, and the console up to the limit, are those of the same
// call without a limit; the second round ends at the limit with a line that
// says so, and its result is the state it was examining (a region, whose lb
// is no larger than the unlimited call's second result).
TEST(MemoryLimit, EndsTheRoundAndKeepsTheEarlierOnes) {
  struct Case {
    Build build;
    const char* dist;
  };
  for (const Case& k : {Case{Build::Lists, "l1"}, Case{Build::Lists, "X2"},
                        Case{Build::Four, "l1"}, Case{Build::Four, "int"}}) {
    SCOPED_TRACE(std::string(k.build == Build::Lists ? "somri2 " : "somri ") + k.dist);
    Problem p = sharedStretch(31);
    const Captured one = runWithLimit(p, k.build, k.dist, 1, ~std::uint64_t(0));
    const Captured full = runWithLimit(p, k.build, k.dist, 2, ~std::uint64_t(0));
    ASSERT_EQ(one.results.size(), 1u);
    ASSERT_EQ(full.results.size(), 2u);
    ASSERT_TRUE(isUniqR(full.results[1].state.region));
    EXPECT_EQ(full.console.find("MaxMem"), std::string::npos);
    // The first round alone stays within what it held at its peak.
    const std::uint64_t limit = one.stats.peakBytes;
    ASSERT_GT(full.stats.peakBytes, limit) << "the second round needs no more memory";
    const Captured cut = runWithLimit(p, k.build, k.dist, 2, limit);
    EXPECT_EQ(cut.stats.memLimit, limit);
    // somri's re-filtering may cut a queued region in two (and so outgrow
    // the limit by the regions it cut); somri2's never adds a state.
    if (k.build == Build::Lists) {
      EXPECT_LE(cut.stats.peakBytes, limit);
    }
    ASSERT_EQ(cut.results.size(), 2u);
    const SearchResult<State>& a = cut.results[0];
    const SearchResult<State>& b = full.results[0];
    EXPECT_EQ(std::memcmp(a.state.region.lo, b.state.region.lo, sizeof a.state.region.lo), 0);
    EXPECT_EQ(std::memcmp(a.state.region.hi, b.state.region.hi, sizeof a.state.region.hi), 0);
    EXPECT_EQ(std::memcmp(&a.state.lb, &b.state.lb, sizeof(float)), 0);
    EXPECT_EQ(a.nIter, b.nIter);
    // The second round: cut at the limit, one line saying so, the state of
    // that line is the result.
    const std::string line = "  # MaxMem" + std::to_string(limit) + " reached: ";
    const std::size_t at = cut.console.find(line);
    ASSERT_NE(at, std::string::npos) << cut.console.substr(0, 2000);
    EXPECT_EQ(cut.console.find("MaxMem", at + line.size()), std::string::npos);
    EXPECT_EQ(cut.console.compare(0, at, full.console, 0, at), 0);
    EXPECT_GT(at, cut.console.find("+ Updating Q"));
    const SearchResult<State>& r = cut.results[1];
    EXPECT_FALSE(isUniqR(r.state.region));
    EXPECT_LE(r.state.lb, full.results[1].state.lb);
    EXPECT_LT(r.nIter, full.results[1].nIter);
    char state[256];
    const Rset& g = r.state.region;
    std::snprintf(state, sizeof state,
                  "lb=%e\t ub=%e\t B1=[%d,%d]\t E1=[%d,%d]\t B2=[%d,%d]\t E2=[%d,%d]\n",
                  double(r.state.lb), double(r.state.ub), g.lo[0], g.hi[0], g.lo[1], g.hi[1],
                  g.lo[2], g.hi[2], g.lo[3], g.hi[3]);
    EXPECT_EQ(cut.console.compare(at + line.size(), std::strlen(state), state), 0);
  }
}

// A limit below what the initial cover takes: every round ends at its first
// iteration, with the state it took first; the rounds go on.
TEST(MemoryLimit, TinyLimitEndsEveryRoundAtOnce) {
  Problem p = sharedStretch(32);
  const Captured c = runWithLimit(p, Build::Lists, "l1", 3, 1);
  ASSERT_EQ(c.results.size(), 3u);
  for (const auto& r : c.results) {
    EXPECT_EQ(r.nIter, 1);
    EXPECT_FALSE(isUniqR(r.state.region));
  }
  std::size_t lines = 0;
  for (std::size_t at = c.console.find("  # MaxMem1 reached: "); at != std::string::npos;
       at = c.console.find("  # MaxMem1 reached: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u);
}

// Without a given limit the rounds read none while the queue stays small;
// once it needs more than 16 MiB they take half of what the process may
// still take (at least those 16 MiB), and a search below that limit is
// the same as without one.
TEST(MemoryLimit, DefaultIsReadOnceTheQueueGrowsAndIsHalfOfTheRoom) {
  Problem small = sharedStretch(33);
  const Captured c = runWithLimit(small, Build::Lists, "l1", 1, 0);
  EXPECT_EQ(c.stats.memLimit, 0u);
  EXPECT_LE(c.stats.peakBytes, Rounds<PairProblem<Build::Lists>>::kMemoryProbeBytes);

  // Noise that bounds poorly: the queue passes 16 MiB within its 600000
  // iterations.
  std::mt19937 rng(34);
  Problem p;
  p.M = 8;
  p.n = 2000;
  p.L = 20;
  p.T = 20;
  p.S1 = randomImage(rng, p.M, p.n);
  p.S2 = randomImage(rng, p.M, p.n);
  SearchParams params;
  params.maxIter = 600000;
  params.isVerbose = false;
  const PairInputs in = inputs(p);
  SearchStats dflt, none;
  std::vector<SearchResult<State>> a, b;
  runPairwise<Build::Lists>(in, Dist::L1, params, &quiet,
                            [&](int, const SearchResult<State>& r) { a.push_back(r); }, &dflt);
  params.maxMem = ~std::uint64_t(0);
  runPairwise<Build::Lists>(in, Dist::L1, params, &quiet,
                            [&](int, const SearchResult<State>& r) { b.push_back(r); }, &none);
  ASSERT_GT(none.peakBytes, Rounds<PairProblem<Build::Lists>>::kMemoryProbeBytes);
  const std::uint64_t room = memoryRoom();
  ASSERT_NE(dflt.memLimit, 0u);
  if (room != memlimit::kUnbounded && room / 2 > Rounds<PairProblem<Build::Lists>>::kMemoryProbeBytes) {
    // The room moves a little as memory is taken and given back around us.
    EXPECT_LE(dflt.memLimit, room);
    EXPECT_GE(dflt.memLimit, room / 4);
  }
  if (dflt.memLimit > none.peakBytes) {
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    const Rset &x = a[0].state.region, &y = b[0].state.region;
    EXPECT_EQ(std::memcmp(x.lo, y.lo, sizeof x.lo), 0);
    EXPECT_EQ(std::memcmp(x.hi, y.hi, sizeof x.hi), 0);
    EXPECT_EQ(std::memcmp(&a[0].state.lb, &b[0].state.lb, sizeof(float)), 0);
    EXPECT_EQ(a[0].nIter, b[0].nIter);
  }
}

}  // namespace
}  // namespace somri
