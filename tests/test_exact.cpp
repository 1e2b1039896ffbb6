// The exact search against an exhaustive scan written from the definitions:
// the candidates of each module (the four-values rule, somri2's region when
// no window fits), its admissibility rules (exclusion lists, earlier
// results), and the value of a candidate as the module's own bound of a
// region holding that candidate alone. Every round must give the same
// candidate and the same value bits, for one and for several threads.
#include "exact/exact.h"
#include "tests/exact_reference.h"
#include "exact/lanes.h"

#include "bench/workload.h"

#include "pairwise/bounds.h"
#include "pairwise/pairwise.h"
#include "threeway/bounds3.h"
#include "threeway/threeway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <functional>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace somri::test {
const exact::LaneFn* lanesAvx512OnAvx2();  // tests/lanes_avx512_on_avx2.cpp
}

namespace somri {
namespace {

using exactref::admissible;
using exactref::bitsOf;
using exactref::expectSame;
using exactref::kAll;
using exactref::ModDists;
using exactref::Found;
using exactref::Mod;
using exactref::moduleCandidate;
using exactref::quiet;
using exactref::randomImage;
using exactref::randomList;

struct Case {
  Mod mod;
  std::string dist;
  int M, n, L, T;
  std::vector<float> S[3];
  std::vector<short> ex[3];
};

template <class F>
float candidateBound(Case& c, const F* t) { return exactref::candidateValue(c.mod, c.dist, c.M, c.S, t); }

// Round after round: the admissible candidate of least value, ties to the
// smallest tuple; under a distance limit only candidates of value at most
// the limit count.
std::vector<Found> exhaustive(Case& c, int nRes, float limit = std::numeric_limits<float>::infinity()) {
  const int seqs = c.mod == Mod::Somri3 ? 3 : 2;
  std::vector<Found> out;
  for (int j = 0; j < nRes; ++j) {
    bool have = false;
    Found best{{}, 0.0f};
    short t[6] = {};
    // Every (B, E) in 1..n per sequence, in lexicographic order.
    std::function<void(int)> rec = [&](int k) {
      if (k == 2 * seqs) {
        if (!moduleCandidate(t, seqs, c.n, c.L, c.T, c.mod == Mod::Somri2)) return;
        if (!admissible(c.mod, t, c.ex, out)) return;
        const float v = candidateBound(c, t);
        // No limit (+Inf) keeps every candidate, NaN-valued ones too.
        if (limit != std::numeric_limits<float>::infinity() && !(v <= limit)) return;
        // In lexicographic order, so ties keep the first; a NaN value ranks
        // after every number.
        const bool nanV = std::isnan(v), nanBest = std::isnan(best.value);
        if (!have || (nanBest && !nanV) || (!nanV && v < best.value)) {
          have = true;
          best = Found{std::vector<std::int32_t>(t, t + 2 * seqs), v};
        }
        return;
      }
      for (int v = 1; v <= c.n; ++v) {
        t[k] = short(v);
        rec(k + 1);
      }
    };
    rec(0);
    if (!have) break;
    out.push_back(best);
  }
  return out;
}

// ---- The search under test -------------------------------------------------

// The fields that the pairwise and three-way inputs share.
template <class In>
In inputsOf(Case& c) {
  In in;
  in.S1 = c.S[0].data();
  in.S2 = c.S[1].data();
  in.M = short(c.M);
  in.n = short(c.n);
  in.ex1 = c.ex[0].data();
  in.K1 = short(c.ex[0].size() / 2);
  in.ex2 = c.ex[1].data();
  in.K2 = short(c.ex[1].size() / 2);
  in.L = short(c.L);
  in.T = short(c.T);
  return in;
}

PairInputs pairInputsOf(Case& c) { return inputsOf<PairInputs>(c); }

TriInputs triInputsOf(Case& c) {
  TriInputs in = inputsOf<TriInputs>(c);
  in.S3 = c.S[2].data();
  in.ex3 = c.ex[2].data();
  in.K3 = short(c.ex[2].size() / 2);
  return in;
}

std::vector<exact::Result> runExact(Case& c, int nRes, unsigned threads, std::uint64_t maxWork = 0,
                                    float maxDist = std::numeric_limits<float>::infinity()) {
  exact::Params p;
  p.maxDist = maxDist;
  p.nRes = short(nRes);
  p.threads = threads;
  p.isVerbose = false;
  p.maxWork = maxWork;
  std::vector<exact::Result> out;
  auto write = [&](int j, const exact::Result& r) {
    EXPECT_EQ(j, int(out.size()));
    out.push_back(r);
  };
  int found = -1;
  if (c.mod == Mod::Somri3) {
    EXPECT_EQ(exact::runThreeway(triInputsOf(c), dist3FromName(c.dist), p, &quiet, nullptr, write, &found),
              exact::Outcome::Done);
  } else {
    const Build b = c.mod == Mod::Somri2 ? Build::Lists : Build::Four;
    EXPECT_EQ(exact::runPairwise(pairInputsOf(c), distFromName(c.dist, b), b, p, &quiet, nullptr, write,
                                 &found),
              exact::Outcome::Done);
  }
  EXPECT_EQ(found, int(out.size()));
  return out;
}

Case randomCase(std::mt19937& rng, Mod mod, const std::string& dist, bool integers) {
  Case c;
  c.mod = mod;
  c.dist = dist;
  const int seqs = mod == Mod::Somri3 ? 3 : 2;
  c.M = std::uniform_int_distribution<int>(1, 4)(rng);
  c.n = std::uniform_int_distribution<int>(mod == Mod::Somri3 ? 5 : 6, mod == Mod::Somri3 ? 9 : 16)(rng);
  c.L = std::uniform_int_distribution<int>(1, 5)(rng);
  c.T = std::uniform_int_distribution<int>(0, 5)(rng);
  for (int s = 0; s < seqs; ++s) {
    c.S[s] = randomImage(rng, c.M, c.n, integers);
    if (mod != Mod::Somri) c.ex[s] = randomList(rng, c.n);
  }
  return c;
}

std::string describe(const Case& c) {
  const char* m = c.mod == Mod::Somri2 ? "somri2" : c.mod == Mod::Somri ? "somri" : "somri3";
  return std::string(m) + " " + c.dist + " M=" + std::to_string(c.M) + " n=" + std::to_string(c.n) +
         " L=" + std::to_string(c.L) + " T=" + std::to_string(c.T);
}

// Random small problems of every module and distance, with ties (integer
// histograms) and without, exclusion lists, several rounds, L = 1, T = 0
// and n < L + T among them; one thread and three.
TEST(ExactSearch, MatchesExhaustiveScanEveryRound) {
  std::mt19937 rng(20261223);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      const int reps = md.mod == Mod::Somri3 ? 6 : 14;
      for (int rep = 0; rep < reps; ++rep) {
        Case c = randomCase(rng, md.mod, dist, rep % 2 == 0);
        if (rep == 1) c.L = 1;
        if (rep == 2) c.T = 0;
        if (rep == 3) c.T = c.n - c.L + 2;  // no window fits
        const int nRes = 1 + rep % 4;
        const std::vector<Found> want = exhaustive(c, nRes);
        for (unsigned threads : {1u, 3u})
          expectSame(want, runExact(c, nRes, threads), describe(c) + " threads=" + std::to_string(threads));
      }
    }
  }
}

// A distance limit keeps only the candidates of value at most it: limits at
// a round's value (inclusive), just below it, between rounds and below every
// candidate, against the exhaustive scan under the same limit.
TEST(ExactSearch, DistanceLimitKeepsOnlyCandidatesWithinIt) {
  std::mt19937 rng(20261226);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      for (int rep = 0; rep < 4; ++rep) {
        Case c = randomCase(rng, md.mod, dist, rep % 2 == 0);
        const std::vector<Found> all = exhaustive(c, 3);
        std::vector<float> limits = {-std::numeric_limits<float>::infinity()};
        for (const Found& f : all) {
          limits.push_back(f.value);
          limits.push_back(std::nextafter(f.value, -std::numeric_limits<float>::infinity()));
        }
        for (float limit : limits) {
          const std::vector<Found> want = exhaustive(c, 3, limit);
          for (unsigned threads : {1u, 3u})
            expectSame(want, runExact(c, 3, threads, 0, limit),
                       describe(c) + " limit=" + std::to_string(limit) + " threads=" + std::to_string(threads));
        }
      }
    }
  }
}

// Larger inputs, where the search prunes most of the space: the same
// answers for 1, 2 and 5 threads and as the exhaustive scan.
TEST(ExactSearch, LargerProblemsAgreeAcrossThreadCounts) {
  std::mt19937 rng(7);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      Case c;
      c.mod = md.mod;
      c.dist = dist;
      c.M = 5;
      c.n = md.mod == Mod::Somri3 ? 14 : 40;
      c.L = md.mod == Mod::Somri3 ? 4 : 8;
      c.T = md.mod == Mod::Somri3 ? 3 : 5;
      for (int s = 0; s < (md.mod == Mod::Somri3 ? 3 : 2); ++s) {
        c.S[s] = randomImage(rng, c.M, c.n, dist == "int");
        if (md.mod != Mod::Somri) c.ex[s] = randomList(rng, c.n);
      }
      const std::vector<Found> want = exhaustive(c, 3);
      for (unsigned threads : {1u, 2u, 5u})
        expectSame(want, runExact(c, 3, threads), describe(c) + " threads=" + std::to_string(threads));
    }
  }
}

// Long enough for every path of the search: cells halved down to the small
// leaf where bounds prune, large leaves scanned where they stop pruning,
// rows of lanes longer than a block, with ties (integer frames),
// exclusion lists (somri2, somri3), earlier results (somri's rule and the
// others') and several rounds; one thread and three.
TEST(ExactSearch, LongerSequencesMatchTheExhaustiveScan) {
  std::mt19937 rng(60);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      for (bool integers : {true, false}) {
        Case c;
        c.mod = md.mod;
        c.dist = dist;
        c.M = 3;
        c.n = md.mod == Mod::Somri3 ? 16 : 50;
        c.L = md.mod == Mod::Somri3 ? 3 : 6;
        c.T = md.mod == Mod::Somri3 ? 4 : 17;
        for (int s = 0; s < (md.mod == Mod::Somri3 ? 3 : 2); ++s) {
          c.S[s] = randomImage(rng, c.M, c.n, integers);
          if (md.mod != Mod::Somri) c.ex[s] = randomList(rng, c.n);
        }
        const std::vector<Found> want = exhaustive(c, 3);
        for (unsigned threads : {1u, 3u})
          expectSame(want, runExact(c, 3, threads), describe(c) + " threads=" + std::to_string(threads));
      }
    }
  }
}

// Round 1 without exclusion lists and without ties is the best-first
// search's own answer when it runs to a single candidate.
TEST(ExactSearch, FirstRoundIsTheBestFirstSearchsResult) {
  std::mt19937 rng(99);
  for (Build b : {Build::Lists, Build::Four}) {
    for (const char* dist : {"l1", "l2", "X2", "int", "kl", "inner"}) {
      Case c;
      c.mod = b == Build::Lists ? Mod::Somri2 : Mod::Somri;
      c.dist = dist;
      c.M = 6;
      c.n = 60;
      c.L = 10;
      c.T = 6;
      c.S[0] = randomImage(rng, c.M, c.n, false);
      c.S[1] = randomImage(rng, c.M, c.n, false);
      PairInputs in;
      in.S1 = c.S[0].data();
      in.S2 = c.S[1].data();
      in.M = short(c.M);
      in.n = short(c.n);
      in.L = short(c.L);
      in.T = short(c.T);
      SearchParams params;
      params.maxIter = 0xFFFFFFFFu;
      params.nRes = 1;
      params.isVerbose = false;
      State got{};
      auto write = [&](int, const SearchResult<State>& r) { got = r.state; };
      const int n = b == Build::Lists
                        ? runPairwise<Build::Lists>(in, distFromName(dist, b), params, &quiet, write)
                        : runPairwise<Build::Four>(in, distFromName(dist, b), params, &quiet, write);
      ASSERT_EQ(n, 1);
      ASSERT_TRUE(isUniqR(got.region));
      const std::vector<exact::Result> r = runExact(c, 1, 2);
      ASSERT_EQ(r.size(), 1u);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(r[0].tuple[k], got.region.lo[k]) << dist;
      EXPECT_EQ(bitsOf(r[0].value), bitsOf(got.lb)) << dist;
    }
  }
}

// Cut short by the work limit: the best candidate so far is a real
// admissible candidate with its own value, and the proven bound never
// exceeds the true optimum.
TEST(ExactSearch, CutShortReportsAProvenBound) {
  std::mt19937 rng(5);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      Case c;
      c.mod = md.mod;
      c.dist = dist;
      c.M = 4;
      c.n = md.mod == Mod::Somri3 ? 12 : 36;
      c.L = 5;
      c.T = md.mod == Mod::Somri3 ? 3 : 6;
      for (int s = 0; s < (md.mod == Mod::Somri3 ? 3 : 2); ++s)
        c.S[s] = randomImage(rng, c.M, c.n, false);
      const std::vector<Found> want = exhaustive(c, 1);
      ASSERT_EQ(want.size(), 1u);
      for (std::uint64_t limit : {1u, 5u, 40u}) {
        const std::vector<exact::Result> r = runExact(c, 1, 2, limit);
        ASSERT_EQ(r.size(), 1u);
        const exact::Result& x = r[0];
        EXPECT_LE(x.bound, want[0].value) << describe(c) << " limit " << limit;
        EXPECT_LE(x.bound, x.value);
        const int seqs = md.mod == Mod::Somri3 ? 3 : 2;
        EXPECT_TRUE(moduleCandidate(x.tuple, seqs, c.n, c.L, c.T, md.mod == Mod::Somri2));
        EXPECT_EQ(bitsOf(x.value), bitsOf(candidateBound(c, x.tuple)));
        EXPECT_GE(x.value, want[0].value);
        if (x.finished) {
          EXPECT_EQ(bitsOf(x.value), bitsOf(want[0].value));
        }
      }
    }
  }
}

// The work limit in its units (bounds plus candidates valued): from the
// first candidate on a round never works beyond it, a round cut short stops
// within one leaf (64 units) of it, and on one thread every call gives the
// same candidate, bound and work. The candidate so far is a real one with
// its own value, and its bound never exceeds the optimum of an unlimited
// run; a limit that leaves room for every step changes nothing.
TEST(ExactSearch, WorkLimitHoldsInItsUnitsAndRepeatsOnOneThread) {
  struct Shape {
    Mod mod;
    const char* dist;
    int M, n, L, T;
  };
  const Shape shapes[] = {
      {Mod::Somri2, "l1", 8, 700, 30, 20},   // large leaves where bounds stop pruning
      {Mod::Somri2, "X2", 6, 400, 20, 12},   // small leaves
      {Mod::Somri, "l1", 6, 400, 20, 12},    // the four-argument build
      {Mod::Somri3, "l1", 4, 160, 8, 5},     // three sequences
      {Mod::Somri2, "cos", 8, 500, 25, 15},  // a similarity (values below 0)
  };
  std::mt19937 rng(30);
  for (const Shape& sh : shapes) {
    Case c;
    c.mod = sh.mod;
    c.dist = sh.dist;
    c.M = sh.M;
    c.n = sh.n;
    c.L = sh.L;
    c.T = sh.T;
    for (int s = 0; s < (sh.mod == Mod::Somri3 ? 3 : 2); ++s) c.S[s] = randomImage(rng, c.M, c.n, false);
    const std::vector<exact::Result> full = runExact(c, 1, 1);
    ASSERT_EQ(full.size(), 1u);
    ASSERT_TRUE(full[0].finished);
    const std::uint64_t W = full[0].work;
    ASSERT_GT(W, 20000u) << describe(c);  // room for limits well inside the search
    const int seqs = sh.mod == Mod::Somri3 ? 3 : 2;
    for (std::uint64_t limit : {std::uint64_t(1), std::uint64_t(100), std::uint64_t(5000), W / 10, W / 2, W - 1,
                                W + 65536}) {
      const std::string what = describe(c) + " limit " + std::to_string(limit) + " of " + std::to_string(W);
      const std::vector<exact::Result> one = runExact(c, 1, 1, limit), again = runExact(c, 1, 1, limit);
      ASSERT_EQ(one.size(), 1u) << what;
      ASSERT_EQ(again.size(), 1u) << what;
      const exact::Result& x = one[0];
      const exact::Result& y = again[0];
      EXPECT_EQ(x.work, y.work) << what;
      EXPECT_EQ(x.finished, y.finished) << what;
      EXPECT_EQ(bitsOf(x.value), bitsOf(y.value)) << what;
      EXPECT_EQ(bitsOf(x.bound), bitsOf(y.bound)) << what;
      EXPECT_TRUE(std::equal(x.tuple, x.tuple + 2 * seqs, y.tuple)) << what;
      // A first candidate is found whatever the limit (a quarter of it for
      // the frontier and one dive): a small limit does that much.
      EXPECT_LE(x.work, std::max<std::uint64_t>(limit, 400)) << what;
      if (!x.finished && limit >= 400) {
        EXPECT_GT(x.work + 64, limit) << what;
      }
      if (limit >= W + 65536) {
        EXPECT_TRUE(x.finished) << what;
        EXPECT_EQ(x.work, W) << what;
      }
      EXPECT_LE(x.bound, x.value) << what;
      EXPECT_LE(x.bound, full[0].value) << what;
      EXPECT_GE(x.value, full[0].value) << what;
      EXPECT_EQ(bitsOf(x.value), bitsOf(candidateBound(c, x.tuple))) << what;
      if (x.finished) {
        EXPECT_EQ(bitsOf(x.value), bitsOf(full[0].value)) << what;
        EXPECT_TRUE(std::equal(x.tuple, x.tuple + 2 * seqs, full[0].tuple)) << what;
      }
      // On several threads the candidate may differ; the limit holds all the same.
      const std::vector<exact::Result> many = runExact(c, 1, 3, limit);
      ASSERT_EQ(many.size(), 1u) << what;
      EXPECT_LE(many[0].work, std::max<std::uint64_t>(limit, 1200)) << what << " (3 threads)";
      EXPECT_LE(many[0].bound, full[0].value) << what << " (3 threads)";
      EXPECT_EQ(bitsOf(many[0].value), bitsOf(candidateBound(c, many[0].tuple))) << what << " (3 threads)";
    }
  }
}

// The bound of a box never exceeds the value of any candidate in it, for
// random boxes of random problems (small integers with many empty bins, and
// continuous values), every module and distance.
TEST(ExactSearch, BoundNeverExceedsACandidateOfItsBox) {
  std::mt19937 rng(424242);
  for (const ModDists& md : kAll) {
    const int seqs = md.mod == Mod::Somri3 ? 3 : 2;
    for (const std::string& dist : md.dists) {
      for (int rep = 0; rep < 30; ++rep) {
        Case c = randomCase(rng, md.mod, dist, rep % 2 == 0);
        for (int s = 0; s < 3; ++s) c.ex[s].clear();
        const PairInputs pin = pairInputsOf(c);
        const TriInputs tin = triInputsOf(c);
        const Build b = md.mod == Mod::Somri ? Build::Four : Build::Lists;
        for (int box = 0; box < 20; ++box) {
          int bl[3], bh[3], el[3], eh[3];
          std::uniform_int_distribution<int> f(1, c.n);
          for (int s = 0; s < seqs; ++s) {
            int a = f(rng), d = f(rng), e = f(rng), g = f(rng);
            bl[s] = std::min(a, d);
            bh[s] = std::max(a, d);
            el[s] = std::min(e, g);
            eh[s] = std::max(e, g);
          }
          const float lb = md.mod == Mod::Somri3
                               ? exact::inspect::triBound(tin, dist3FromName(dist), bl, bh, el, eh)
                               : exact::inspect::pairBound(pin, distFromName(dist, b), b, bl, bh, el, eh);
          short t[6];
          std::function<void(int)> rec = [&](int k) {
            if (k == seqs) {
              if (!moduleCandidate(t, seqs, c.n, c.L, c.T, md.mod == Mod::Somri2)) return;
              const float v = candidateBound(c, t);
              ASSERT_LE(lb, v) << describe(c) << " candidate " << t[0] << "," << t[1] << ","
                               << t[2] << "," << t[3];
              return;
            }
            for (int x = bl[k]; x <= bh[k]; ++x)
              for (int y = el[k]; y <= eh[k]; ++y) {
                t[2 * k] = short(x);
                t[2 * k + 1] = short(y);
                rec(k + 1);
              }
          };
          rec(0);
        }
      }
    }
  }
}

// Frames of about 1e36 (finite): sums of products overflow and some
// candidates' values are NaN. A NaN ranks after every number, so the search
// still finds the least number (or, when every value is NaN, the smallest
// tuple), as the exhaustive scan does.
TEST(ExactSearch, NaNValuesRankAfterEveryNumber) {
  {
    // Two one-bin sequences, each with one overflowing frame.
    Case c;
    c.mod = Mod::Somri2;
    c.dist = "cos";
    c.M = 1;
    c.n = 4;
    c.L = 1;
    c.T = 2;
    const float f1[5] = {0, 0, 0, 1e36f, 0}, f2[5] = {0, 1e36f, 0, 0, 0};
    for (int s = 0; s < 2; ++s) {
      const float* f = s == 0 ? f1 : f2;
      float acc = 0.0f;
      for (int j = 0; j <= c.n; ++j) c.S[s].push_back(acc = acc + f[j]);
    }
    const std::vector<Found> want = exhaustive(c, 1);
    ASSERT_EQ(want.size(), 1u);
    EXPECT_FALSE(std::isnan(want[0].value));
    for (unsigned threads : {1u, 3u}) expectSame(want, runExact(c, 1, threads), "reproducer");
  }
  std::mt19937 rng(3601);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      for (int rep = 0; rep < 6; ++rep) {
        Case c = randomCase(rng, md.mod, dist, true);
        // Frames of 0, 1 or about 1e36 in each bin (every image a running
        // sum of frames, as the modules' inputs are).
        std::uniform_int_distribution<int> kind(0, 5);
        for (int s = 0; s < (md.mod == Mod::Somri3 ? 3 : 2); ++s) {
          for (int j = 1; j <= c.n; ++j)
            for (int i = 0; i < c.M; ++i) {
              const int k = kind(rng);
              const float f = k == 0 ? 1e36f : k == 1 ? 3e36f : k < 4 ? 1.0f : 0.0f;
              c.S[s][std::size_t(j) * c.M + i] = c.S[s][std::size_t(j - 1) * c.M + i] + f;
            }
        }
        const int nRes = 1 + rep % 3;
        const std::vector<Found> want = exhaustive(c, nRes);
        for (unsigned threads : {1u, 3u})
          expectSame(want, runExact(c, nRes, threads),
                     describe(c) + " (overflowing) threads=" + std::to_string(threads));
      }
    }
  }
}

// The inputs of a planted pair of M bins and n frames, without lists.
PairInputs plantedInputs(const bench::PlantedPair& p, int M, int n, int L, int T) {
  PairInputs in;
  in.S1 = p.s1.S.data();
  in.S2 = p.s2.S.data();
  in.M = short(M);
  in.n = short(n);
  in.L = short(L);
  in.T = short(T);
  return in;
}

// Faults: the calling thread's stop function throws while the workers run,
// or every worker fails at its start as if out of memory. Either way the
// call ends with that exception (which the module entry turns into an
// error), every worker joined, and the process lives on.
TEST(ExactSearch, FaultsEndTheCallWithTheirException) {
  bench::PlantedPair p = bench::plantedPair(4, 16, 1500, 40, 40);
  const PairInputs in = plantedInputs(p, 16, 1500, 40, 40);
  struct Fault {
    const char* what;
    bool workers;
  };
  for (const Fault f : {Fault{"stop function throws", false}, Fault{"workers fail", true}}) {
    for (unsigned threads : {1u, 4u}) {
      exact::Params params;
      params.nRes = 2;
      params.threads = threads;
      params.isVerbose = false;
      int written = 0, found = -1;
      // The first poll comes before the round starts its workers, the
      // second one while they run.
      static std::atomic<int> polls{0};
      polls = 0;
      exact::PollFn stop = f.workers ? exact::PollFn(nullptr) : exact::PollFn([]() -> bool {
        if (polls.fetch_add(1) == 1) throw std::runtime_error("stop");
        return false;
      });
      exact::inspect::failWorkerThreads(f.workers);
      auto call = [&] {
        exact::runPairwise(in, Dist::X2, Build::Lists, params, &quiet, stop,
                           [&](int, const exact::Result&) { ++written; }, &found);
      };
      if (f.workers)
        EXPECT_THROW(call(), std::bad_alloc) << f.what << " threads=" << threads;
      else
        EXPECT_THROW(call(), std::runtime_error) << f.what << " threads=" << threads;
      exact::inspect::failWorkerThreads(false);
      EXPECT_EQ(written, 0) << f.what;
    }
  }
}

// Every lane unit this processor runs: SSE2, AVX2, AVX-512, and the
// AVX-512 unit's source compiled for AVX2 (its 16-lane registers and block
// shapes checked where the processor has no AVX-512). A unit the build or
// the processor lacks is skipped, never failed.
struct LaneUnit {
  const exact::LaneFn* table;
  const char* name;
};
std::vector<LaneUnit> laneUnits() {
  std::vector<LaneUnit> units;
  const LaneUnit all[] = {{exact::lanesSse2(), "sse2"},
                          {exact::lanesAvx2(), "avx2"},
                          {exact::lanesAvx512(), "avx512"},
                          {::somri::test::lanesAvx512OnAvx2(), "avx512 source on avx2"}};
  for (const LaneUnit& u : all)
    if (u.table) units.push_back(u);
  return units;
}

// The lane passes of every unit against the scalar single-candidate term of
// measure.h, lane by lane: the same bits for every measure, row count and
// lane count (whole blocks of every unit's shape, short tails); with a stop
// value, a lane cut short is above it and so is its value.
template <exact::Measure D, Build B>
void checkLanes(std::mt19937& rng, const exact::LaneFn* table, const char* isa) {
  using namespace exact;
  const LaneFn f = table[laneKind(D, B)];
  ASSERT_NE(f, nullptr);
  const int M = 11, stride = 136 + 2 * kLaneBlock;
  std::uniform_real_distribution<float> u(0.0f, 0.2f);
  std::uniform_int_distribution<int> zero(0, 7);
  auto value = [&](float x) { return zero(rng) == 0 ? 0.0f : x; };
  std::vector<float> lv(std::size_t(M) * stride), lwf(lv.size()), lr(stride);
  std::vector<double> lw(lv.size());
  std::vector<float> xv(std::size_t(M) * kLaneRows), xwf(xv.size()), yv(xv.size());
  std::vector<double> xw(xv.size());
  for (std::size_t k = 0; k < lv.size(); ++k) {
    lv[k] = value(u(rng));
    lwf[k] = std::log(lv[k] + kEps);
    lw[k] = std::log(double(lv[k]) + 1e-7);
  }
  for (auto& r : lr) r = 0.5f + u(rng);
  for (std::size_t k = 0; k < xv.size(); ++k) {
    xv[k] = value(u(rng));
    yv[k] = value(u(rng));
    xwf[k] = std::log(xv[k] + kEps);
    xw[k] = std::log(double(xv[k]) + 1e-7);
  }
  std::vector<float> out(std::size_t(kLaneRows) * stride);
  std::vector<int> lanes;
  for (int n = 1; n <= 70; ++n) lanes.push_back(n);
  for (int n : {96, 97, 127, 128, 131}) lanes.push_back(n);
  for (int rows = 1; rows <= kLaneRows; ++rows)
    for (int n : lanes)
      for (float stop : {std::numeric_limits<float>::infinity(), 0.4f}) {
        LaneJob j{};
        for (int r = 0; r < kLaneRows; ++r) {
          j.x[r] = SegView{xv.data() + r * M, xw.data() + r * M, xwf.data() + r * M, 0.75f + 0.1f * r};
          j.y[r] = yv.data() + r * M;
          j.out[r] = out.data() + std::size_t(r) * stride;
        }
        j.rows = rows;
        const int off = n % 3;  // rows start anywhere
        j.lv = lv.data() + off;
        j.lw = lw.data() + off;
        j.lwf = lwf.data() + off;
        j.lr = lr.data() + off;
        j.stride = stride;
        j.n = n;
        j.M = M;
        j.stop = stop;
        f(j);
        for (int r = 0; r < rows; ++r)
          for (int k = 0; k < n; ++k) {
            float want = 0.0f;
            for (int i = 0; i < M; ++i) {
              const std::size_t at = std::size_t(i) * stride + off + k;
              want = addTerm<D, B>(want, xv[r * M + i], isTri(D) ? yv[r * M + i] : lv[at],
                                   isTri(D) ? lv[at] : 0.0f, xw[r * M + i], lw[at], xwf[r * M + i],
                                   lwf[at]);
            }
            if (D == Measure::Cos) want = want / (j.x[r].r * lr[off + k]);
            const float got = j.out[r][k];
            if (nonNegativeTerms(D) && stop < std::numeric_limits<float>::infinity() &&
                bitsOf(got) != bitsOf(want)) {
              ASSERT_GT(got, stop) << isa << " kind " << laneKind(D, B) << " n=" << n;
              ASSERT_GT(want, stop) << isa << " kind " << laneKind(D, B) << " n=" << n;
              continue;
            }
            ASSERT_EQ(bitsOf(got), bitsOf(want))
                << isa << " kind " << laneKind(D, B) << " rows=" << rows << " n=" << n << " lane " << k;
          }
      }
}

TEST(ExactSearch, LanePassesHaveTheScalarBits) {
  using exact::Measure;
  std::mt19937 rng(8128);
  for (const LaneUnit& unit : laneUnits()) {
    const exact::LaneFn* T = unit.table;
    const char* n = unit.name;
    checkLanes<Measure::L1, Build::Lists>(rng, T, n);
    checkLanes<Measure::L2, Build::Lists>(rng, T, n);
    checkLanes<Measure::X2, Build::Lists>(rng, T, n);
    checkLanes<Measure::Int, Build::Lists>(rng, T, n);
    checkLanes<Measure::KL, Build::Lists>(rng, T, n);
    checkLanes<Measure::Inner, Build::Lists>(rng, T, n);
    checkLanes<Measure::Cross, Build::Lists>(rng, T, n);
    checkLanes<Measure::Cos, Build::Lists>(rng, T, n);
    checkLanes<Measure::L1, Build::Four>(rng, T, n);
    checkLanes<Measure::L2, Build::Four>(rng, T, n);
    checkLanes<Measure::X2, Build::Four>(rng, T, n);
    checkLanes<Measure::Int, Build::Four>(rng, T, n);
    checkLanes<Measure::KL, Build::Four>(rng, T, n);
    checkLanes<Measure::Inner, Build::Four>(rng, T, n);
    checkLanes<Measure::L1x3, Build::Lists>(rng, T, n);
    checkLanes<Measure::L2x3, Build::Lists>(rng, T, n);
    checkLanes<Measure::Intx3, Build::Lists>(rng, T, n);
  }
}

std::atomic<int> gStopPolls{0};
bool stopNow() {
  gStopPolls.fetch_add(1);
  return true;
}

// The band test of the "l1" and "cos" lane passes: segments as the valuer
// prepares them ("l1": non-negative bins normalised to sum about 1; "cos":
// the bins themselves and their norm), lanes identical to a row (value 0,
// or -1 for "cos"), within about 1e-6 of it (values next to the margins)
// and unrelated; the stop at a block's least value (where no block may be
// ruled out), below it and above it. A lane whose value is written by the
// band test must be above the stop, and so must its true value; a row
// holding the least value is reported as a hit.
template <exact::Measure D>
void checkBandLanes(std::mt19937& rng, const exact::LaneFn f, int M) {
  using namespace exact;
  const int stride = 48 + 2 * kLaneBlock, K = (M + 7) / 8;
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // The segment as the lanes read it, and its norm ("cos") or 1.
  auto prepare = [&](std::vector<float>& h) {
    float sum = 0.0f;
    if (D == Measure::Cos) {
      for (float x : h) sum = sum + x * x;
      return std::sqrt(sum + kEps);
    }
    for (float x : h) sum = sum + x;
    sum = sum + kEps;
    for (float& x : h) x = x / sum;
    return 1.0f;
  };
  for (int rep = 0; rep < 40; ++rep) {
    std::vector<std::vector<float>> raw(kLaneRows, std::vector<float>(std::size_t(M)));
    for (auto& r : raw)
      for (float& x : r) x = u(rng) < 0.3f ? 0.0f : u(rng);
    std::vector<std::vector<float>> rows = raw;
    std::vector<float> xr(kLaneRows);
    for (int r = 0; r < kLaneRows; ++r) xr[std::size_t(r)] = prepare(rows[std::size_t(r)]);
    const int n = 1 + int(rng() % 48);
    std::vector<float> lv(std::size_t(M) * stride, 0.0f), lr(std::size_t(stride), 1.0f);
    for (int k = 0; k < n; ++k) {
      std::vector<float> h = raw[rng() % kLaneRows];
      const int kind = int(rng() % 3);
      if (kind == 1)
        for (float& x : h) x = x * (1.0f + 1e-6f * (u(rng) - 0.5f));
      if (kind == 2)
        for (float& x : h) x = u(rng);
      lr[std::size_t(k)] = prepare(h);
      for (int i = 0; i < M; ++i) lv[std::size_t(i) * stride + k] = h[std::size_t(i)];
    }
    // Band sums as the valuer forms them: each band's bins in order ("cos":
    // then over the norm).
    std::vector<float> xc(std::size_t(K) * kLaneRows, 0.0f), lc(std::size_t(K) * stride, 0.0f);
    for (int i = 0; i < M; ++i) {
      for (int r = 0; r < kLaneRows; ++r) xc[std::size_t(r * K + i / 8)] += rows[std::size_t(r)][std::size_t(i)];
      for (int k = 0; k < stride; ++k) lc[std::size_t(i / 8) * stride + k] += lv[std::size_t(i) * stride + k];
    }
    if (D == Measure::Cos) {
      for (int r = 0; r < kLaneRows; ++r)
        for (int b = 0; b < K; ++b) xc[std::size_t(r * K + b)] /= xr[std::size_t(r)];
      for (int b = 0; b < K; ++b)
        for (int k = 0; k < stride; ++k) lc[std::size_t(b) * stride + k] /= lr[std::size_t(k)];
    }
    std::vector<float> want(std::size_t(kLaneRows) * stride);
    float least = std::numeric_limits<float>::infinity();
    for (int r = 0; r < kLaneRows; ++r)
      for (int k = 0; k < n; ++k) {
        float v = 0.0f;
        for (int i = 0; i < M; ++i)
          v = addTerm<D, Build::Lists>(v, rows[std::size_t(r)][std::size_t(i)], lv[std::size_t(i) * stride + k],
                                       0.0f, 0.0, 0.0, 0.0f, 0.0f);
        if (D == Measure::Cos) v = v / (xr[std::size_t(r)] * lr[std::size_t(k)]);
        want[std::size_t(r) * stride + k] = v;
        least = std::min(least, v);
      }
    for (float stop : {least, least - 0.5f * std::fabs(least), least + 0.5f * std::fabs(least) + 0.01f}) {
      std::vector<float> out(std::size_t(kLaneRows) * stride, -1.0f);
      LaneJob j{};
      for (int r = 0; r < kLaneRows; ++r) {
        j.x[r] = SegView{rows[std::size_t(r)].data(), nullptr, nullptr, xr[std::size_t(r)]};
        j.out[r] = out.data() + std::size_t(r) * stride;
        j.xc[r] = xc.data() + r * K;
      }
      j.rows = kLaneRows;
      j.lv = lv.data();
      j.lr = lr.data();
      j.stride = stride;
      j.n = n;
      j.M = M;
      j.stop = stop;
      j.lc = lc.data();
      j.bands = K;
      j.margin = D == Measure::Cos ? cosBandMargin(M) : kBandMargin;
      j.factor = D == Measure::Cos ? kCosBandFactor : bandFactor(M);
      LaneStats st;
      j.stats = &st;
      f(j);
      for (int r = 0; r < kLaneRows; ++r)
        for (int k = 0; k < n; ++k) {
          const float w = want[std::size_t(r) * stride + k], got = out[std::size_t(r) * stride + k];
          if (bitsOf(got) == bitsOf(w)) {
            if (!(w > stop)) {
              EXPECT_TRUE(st.hits >> r & 1u) << "M=" << M << " row " << r;
            }
            continue;
          }
          ASSERT_GT(got, stop) << "M=" << M << " n=" << n << " row " << r << " lane " << k;
          ASSERT_GT(w, stop) << "M=" << M << " n=" << n << " row " << r << " lane " << k;
        }
      if (stop == least) {
        EXPECT_NE(st.hits, 0u) << "M=" << M;
      }
    }
  }
}

TEST(ExactSearch, BandTestRulesOutOnlyLanesAboveTheStop) {
  using exact::Measure;
  std::mt19937 rng(4711);
  for (const LaneUnit& unit : laneUnits()) {
    SCOPED_TRACE(unit.name);
    const exact::LaneFn* T = unit.table;
    for (int M : {16, 20, 64}) {
      checkBandLanes<Measure::L1>(rng, T[exact::laneKind(Measure::L1, Build::Lists)], M);
      checkBandLanes<Measure::L1>(rng, T[exact::laneKind(Measure::L1, Build::Four)], M);
      checkBandLanes<Measure::Cos>(rng, T[exact::laneKind(Measure::Cos, Build::Lists)], M);
    }
  }
}

// Inputs where the band test runs ("l1" and "cos" with at least 16 bins,
// frames non-negative) and where it must not (a negative frame): ties (integer
// frames), near-copies (one sequence a slightly disturbed shifted copy of
// the other, values next to 0 and the band test's margins), exclusion lists
// and earlier results, rows of lanes longer than a block; against the
// exhaustive scan, one thread and three.
TEST(ExactSearch, BandTestKeepsTheLeastCandidate) {
  std::mt19937 rng(1601);
  const std::pair<Mod, const char*> runs[] = {{Mod::Somri2, "l1"}, {Mod::Somri, "l1"}, {Mod::Somri2, "cos"}};
  for (const auto& [mod, dist] : runs)
    for (int M : {16, 21, 64})
      for (int kind = 0; kind < 4; ++kind) {
        Case c;
        c.mod = mod;
        c.dist = dist;
        c.M = M;
        c.n = 30;
        c.L = 4;
        c.T = 8 + kind;
        c.S[0] = randomImage(rng, M, c.n, kind == 0);
        c.S[1] = randomImage(rng, M, c.n, kind == 0);
        if (kind == 2 || kind == 3) {
          // Frames of the second sequence: the first one's, 3 frames later,
          // times 1 + 1e-6 noise (kind 2), or with one negative frame
          // (kind 3: the band test is off).
          std::uniform_real_distribution<float> u(-1e-6f, 1e-6f);
          for (int j = 1; j <= c.n; ++j)
            for (int i = 0; i < M; ++i) {
              const int from = std::max(1, j - 3);
              float fr = c.S[0][std::size_t(from) * M + i] - c.S[0][std::size_t(from - 1) * M + i];
              fr = fr * (1.0f + u(rng));
              if (kind == 3 && j == 7 && i == 2) fr = -0.5f;
              c.S[1][std::size_t(j) * M + i] = c.S[1][std::size_t(j - 1) * M + i] + fr;
            }
        }
        if (mod == Mod::Somri2)
          for (int s = 0; s < 2; ++s) c.ex[s] = randomList(rng, c.n);
        const std::vector<Found> want = exhaustive(c, 3);
        for (unsigned threads : {1u, 3u})
          expectSame(want, runExact(c, 3, threads),
                     describe(c) + " kind " + std::to_string(kind) + " threads=" + std::to_string(threads));
      }
}


// A caller that asks to stop ends the rounds with Outcome::Stopped, whatever
// the thread count, and nothing is written for the round it stopped.
TEST(ExactSearch, StopsWhenTheCallerAsks) {
  bench::PlantedPair p = bench::plantedPair(3, 16, 3000, 40, 40);
  const PairInputs in = plantedInputs(p, 16, 3000, 40, 40);
  for (unsigned threads : {1u, 4u}) {
    exact::Params params;
    params.nRes = 2;
    params.threads = threads;
    params.isVerbose = false;
    int written = 0, found = -1;
    gStopPolls = 0;
    const exact::Outcome o = exact::runPairwise(in, Dist::KL, Build::Lists, params, &quiet, &stopNow,
                                                [&](int, const exact::Result&) { ++written; }, &found);
    EXPECT_EQ(o, exact::Outcome::Stopped);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(found, 0);
    EXPECT_GE(gStopPolls.load(), 1);
  }
}

}  // namespace
}  // namespace somri
