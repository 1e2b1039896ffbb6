// The exact search against an exhaustive scan written from the definitions:
// the candidates of each module (the four-values rule, somri2's region when
// no window fits), its admissibility rules (exclusion lists, earlier
// results), and the value of a candidate as the module's own bound of a
// region holding that candidate alone. Every round must give the same
// candidate and the same value bits, for one and for several threads.
#include "exact/exact.h"

#include "bench/workload.h"

#include "pairwise/bounds.h"
#include "pairwise/pairwise.h"
#include "threeway/bounds3.h"
#include "threeway/threeway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace somri {
namespace {

int quiet(const char*, ...) { return 0; }

std::uint32_t bitsOf(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Integral image of n per-frame histograms of M bins: small integers (many
// ties) or continuous values.
std::vector<float> randomImage(std::mt19937& rng, int M, int n, bool integers) {
  std::vector<float> S(std::size_t(M) * (n + 1), 0.0f);
  std::uniform_int_distribution<int> v(0, 3);
  std::uniform_real_distribution<float> c(0.0f, 1.0f);
  for (int j = 1; j <= n; ++j)
    for (int i = 0; i < M; ++i)
      S[std::size_t(j) * M + i] = S[std::size_t(j - 1) * M + i] + (integers ? float(v(rng)) : c(rng));
  return S;
}

std::vector<short> randomList(std::mt19937& rng, int n) {
  std::vector<short> ex;
  std::uniform_int_distribution<int> f(1, n), k(0, 2);
  for (int c = k(rng); c > 0; --c) {
    int a = f(rng), b = f(rng);
    if (a > b) std::swap(a, b);
    ex.push_back(short(a));
    ex.push_back(short(b));
  }
  return ex;
}

struct Found {
  std::vector<short> tuple;
  float value;
};

// ---- The reference: every candidate, from the definitions -----------------

// Whether the 2 * seqs values (B, E per sequence) form a candidate of the
// module: every segment at least L frames and within 1..n; with windows
// (n - L - T >= 0), B and E - L + 1 of all sequences in 1..n - L + 1 and
// within T of one another; somri2 without windows (and L <= n), its region:
// begins 1..min(T + 1, n), ends L..n.
bool isCandidate(const short* t, int seqs, int n, int L, int T, bool fallback) {
  if (n - L - T >= 0) {
    int lo = 1 << 30, hi = -(1 << 30);
    for (int s = 0; s < seqs; ++s) {
      const int b = t[2 * s], e = t[2 * s + 1];
      if (e - b + 1 < L) return false;
      for (int u : {b, e - L + 1}) {
        if (u < 1 || u > n - L + 1) return false;
        lo = std::min(lo, u);
        hi = std::max(hi, u);
      }
    }
    return hi - lo <= T;
  }
  if (!fallback || L > n) return false;
  for (int s = 0; s < seqs; ++s) {
    const int b = t[2 * s], e = t[2 * s + 1];
    if (b < 1 || b > std::min(T + 1, n) || e < L || e > n || e - b + 1 < L) return false;
  }
  return true;
}

bool overlaps(int b, int e, int rb, int re) { return e >= rb && b <= re; }

enum class Mod { Somri2, Somri, Somri3 };

// Admissible: somri2, a segment [b, e] keeps out of [s, x] when e <= s or
// b >= x; somri3 when e < s or b > x; both: no frame shared with an earlier
// result in that sequence. somri: not overlapping an earlier result in both
// sequences.
bool admissible(Mod mod, const short* t, const std::vector<short>* lists,
                const std::vector<Found>& earlier) {
  const int seqs = mod == Mod::Somri3 ? 3 : 2;
  if (mod == Mod::Somri) {
    for (const Found& f : earlier)
      if (overlaps(t[0], t[1], f.tuple[0], f.tuple[1]) && overlaps(t[2], t[3], f.tuple[2], f.tuple[3]))
        return false;
    return true;
  }
  for (int s = 0; s < seqs; ++s) {
    const int b = t[2 * s], e = t[2 * s + 1];
    const std::vector<short>& ex = lists[s];
    for (std::size_t k = 0; k + 1 < ex.size(); k += 2) {
      const int a = ex[k], x = ex[k + 1];
      const bool clear = mod == Mod::Somri2 ? (e <= a || b >= x) : (e < a || b > x);
      if (!clear) return false;
    }
    for (const Found& f : earlier)
      if (overlaps(b, e, f.tuple[2 * s], f.tuple[2 * s + 1])) return false;
  }
  return true;
}

struct Case {
  Mod mod;
  std::string dist;
  int M, n, L, T;
  std::vector<float> S[3];
  std::vector<short> ex[3];
};

float candidateBound(Case& c, const short* t) {
  float lb = 0, ub = 0;
  if (c.mod == Mod::Somri3) {
    Cset r;
    for (int k = 0; k < 6; ++k) r.lo[k] = r.hi[k] = t[k];
    r.bValid = true;
    getBounds(c.S[0].data(), c.S[1].data(), c.S[2].data(), short(c.M), r, lb, ub, c.dist);
    return lb;
  }
  Rset r;
  for (int k = 0; k < 4; ++k) r.lo[k] = r.hi[k] = t[k];
  r.bValid = true;
  if (c.mod == Mod::Somri2)
    getBounds(c.S[0].data(), c.S[1].data(), short(c.M), r, lb, ub, c.dist);
  else
    four::getBounds(c.S[0].data(), c.S[1].data(), short(c.M), r, lb, ub, c.dist);
  return lb;
}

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
        if (!isCandidate(t, seqs, c.n, c.L, c.T, c.mod == Mod::Somri2)) return;
        if (!admissible(c.mod, t, c.ex, out)) return;
        const float v = candidateBound(c, t);
        if (!(v <= limit)) return;
        if (!have || v < best.value) {
          have = true;
          best = Found{std::vector<short>(t, t + 2 * seqs), v};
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

void expectSame(const std::vector<Found>& want, const std::vector<exact::Result>& got,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t j = 0; j < want.size(); ++j) {
    for (std::size_t k = 0; k < want[j].tuple.size(); ++k)
      ASSERT_EQ(got[j].tuple[k], want[j].tuple[k]) << what << " round " << j << " side " << k;
    ASSERT_EQ(bitsOf(got[j].value), bitsOf(want[j].value)) << what << " round " << j;
    ASSERT_TRUE(got[j].finished) << what;
    ASSERT_EQ(bitsOf(got[j].bound), bitsOf(got[j].value)) << what;
  }
}

struct ModDists {
  Mod mod;
  std::vector<std::string> dists;
};

const ModDists kAll[] = {
    {Mod::Somri2, {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"}},
    {Mod::Somri, {"l1", "l2", "X2", "int", "kl", "inner"}},
    {Mod::Somri3, {"l1", "l2", "int"}},
};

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
        EXPECT_TRUE(isCandidate(x.tuple, seqs, c.n, c.L, c.T, md.mod == Mod::Somri2));
        EXPECT_EQ(bitsOf(x.value), bitsOf(candidateBound(c, x.tuple)));
        EXPECT_GE(x.value, want[0].value);
        if (x.finished) {
          EXPECT_EQ(bitsOf(x.value), bitsOf(want[0].value));
        }
      }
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
              if (!isCandidate(t, seqs, c.n, c.L, c.T, md.mod == Mod::Somri2)) return;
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

std::atomic<int> gStopPolls{0};
bool stopNow() {
  gStopPolls.fetch_add(1);
  return true;
}

// A caller that asks to stop ends the rounds with Outcome::Stopped, whatever
// the thread count, and nothing is written for the round it stopped.
TEST(ExactSearch, StopsWhenTheCallerAsks) {
  bench::PlantedPair p = bench::plantedPair(3, 16, 3000, 40, 40);
  PairInputs in;
  in.S1 = p.s1.S.data();
  in.S2 = p.s2.S.data();
  in.M = 16;
  in.n = 3000;
  in.L = 40;
  in.T = 40;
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
