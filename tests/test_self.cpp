// Repeats within one sequence (the exact search's Params::self, somri2's
// opt.self), against an exhaustive scan written from the definitions:
// - candidates: two segments of one sequence of n frames, each L .. L + slack
//   frames, begins at most `offset` apart, the first ending more than `gap`
//   frames before the second begins (E1 + gap < B2);
// - admissible: each segment keeps out of its position's exclusion list
//   (somri2's rule: e <= s or b >= x), and shares no frame with either
//   segment of any earlier result;
// - value: somri2's own bound of a region holding that candidate alone;
// - a round: the least value (longest: the greatest total length, then the
//   least value) within the limit, ties to the smallest tuple.
// Then narrow()'s promise that the leaf scan relies on, and the module's
// option and its refusals.
#include "exact/exact.h"
#include "exact/space.h"
#include "host/harness.h"
#include "tests/exact_reference.h"

#include "pairwise/bounds.h"
#include "pairwise/pairwise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace somri {
namespace {

constexpr float kInfF = std::numeric_limits<float>::infinity();

using exactref::expectSame;
using exactref::Found;
using exactref::Mod;
using exactref::quiet;
using exactref::randomImage;
using exactref::randomList;

const std::vector<std::string> kDists = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"};

struct Problem {
  std::string dist = "l1";
  int M = 1, L = 1, n = 1, offset = 0, slack = 0, gap = 0;
  std::vector<float> S[2];   // the one sequence's image, twice (candidateValue reads S[0], S[1])
  std::vector<short> ex[2];  // the exclusion list of each position
};

// ---- The reference ----------------------------------------------------------

bool isCandidate(const Problem& c, const short* t) {
  for (int s = 0; s < 2; ++s) {
    const int b = t[2 * s], e = t[2 * s + 1], len = e - b + 1;
    if (b < 1 || e > c.n || len < c.L || len > c.L + c.slack) return false;
  }
  if (std::abs(long(t[0]) - long(t[2])) > long(c.offset)) return false;
  return long(t[1]) + long(c.gap) < long(t[2]);
}

bool overlaps(int b, int e, int rb, int re) { return e >= rb && b <= re; }

bool admissible(const Problem& c, const short* t, const std::vector<Found>& earlier) {
  for (int s = 0; s < 2; ++s) {
    const int b = t[2 * s], e = t[2 * s + 1];
    for (std::size_t k = 0; k + 1 < c.ex[s].size(); k += 2)
      if (!(e <= c.ex[s][k] || b >= c.ex[s][k + 1])) return false;
    for (const Found& f : earlier)
      for (int u = 0; u < 2; ++u)
        if (overlaps(b, e, f.tuple[2 * u], f.tuple[2 * u + 1])) return false;
  }
  return true;
}

float valueOf(Problem& c, const short* t) { return exactref::candidateValue(Mod::Somri2, c.dist, c.M, c.S, t); }

// Every candidate, in lexicographic order of the tuple.
template <class F>
void everyCandidate(const Problem& c, F&& f) {
  short t[6] = {};  // room for the shared reference, which reads up to three segments
  for (int b1 = 1; b1 <= c.n; ++b1)
    for (int e1 = b1; e1 <= c.n; ++e1)
      for (int b2 = 1; b2 <= c.n; ++b2)
        for (int e2 = b2; e2 <= c.n; ++e2) {
          t[0] = short(b1), t[1] = short(e1), t[2] = short(b2), t[3] = short(e2);
          if (isCandidate(c, t)) f(t);
        }
}

std::vector<Found> exhaustive(Problem& c, int nRes, float limit, bool longest) {
  return exactref::exhaustiveRounds(
      2, nRes, limit, longest, [&](auto f) { everyCandidate(c, f); },
      [&](const short* t, const std::vector<Found>& earlier) { return admissible(c, t, earlier); },
      [&](const short* t) { return valueOf(c, t); });
}

std::vector<float> candidateValues(Problem& c) {
  return exactref::distinctValues([&](auto f) { everyCandidate(c, f); }, [&](const short* t) { return valueOf(c, t); });
}

// ---- The search under test ----------------------------------------------------

exact::Params paramsOf(const Problem& c, int nRes, unsigned threads, float maxDist, bool longest) {
  exact::Params p;
  p.nRes = short(nRes);
  p.threads = threads;
  p.isVerbose = false;
  p.maxDist = maxDist;
  p.longest = longest;
  p.offsets.on = true;
  p.offsets.offset = c.offset;
  p.offsets.slack = c.slack;
  p.offsets.frames[0] = p.offsets.frames[1] = c.n;
  p.self.on = true;
  p.self.gap = c.gap;
  return p;
}

std::vector<exact::Result> runExact(Problem& c, int nRes, unsigned threads, float maxDist, bool longest) {
  const exact::Params p = paramsOf(c, nRes, threads, maxDist, longest);
  PairInputs in;
  in.S1 = c.S[0].data();
  in.S2 = c.S[0].data();  // the one image, given twice
  in.M = short(c.M);
  in.n = short(c.n);
  in.ex1 = c.ex[0].data();
  in.K1 = short(c.ex[0].size() / 2);
  in.ex2 = c.ex[1].data();
  in.K2 = short(c.ex[1].size() / 2);
  in.L = short(c.L);
  in.T = short(c.slack);
  std::vector<exact::Result> out;
  int found = -1;
  EXPECT_EQ(exact::runPairwise(in, distFromName(c.dist, Build::Lists), Build::Lists, p, &quiet, nullptr,
                               [&](int, const exact::Result& r) { out.push_back(r); }, &found),
            exact::Outcome::Done);
  EXPECT_EQ(found, int(out.size()));
  return out;
}

std::string describe(const Problem& c) {
  return c.dist + " M=" + std::to_string(c.M) + " L=" + std::to_string(c.L) + " n=" + std::to_string(c.n) +
         " offset=" + (c.offset == exact::kAnyOffset ? std::string("any") : std::to_string(c.offset)) +
         " slack=" + std::to_string(c.slack) + " gap=" + std::to_string(c.gap) + " lists=" +
         std::to_string(c.ex[0].size() / 2) + "/" + std::to_string(c.ex[1].size() / 2);
}

Problem randomProblem(std::mt19937& rng, const std::string& dist, bool integers) {
  Problem c;
  c.dist = dist;
  c.M = std::uniform_int_distribution<int>(1, 4)(rng);
  c.L = std::uniform_int_distribution<int>(1, 4)(rng);
  c.n = std::uniform_int_distribution<int>(4, 16)(rng);
  c.slack = std::uniform_int_distribution<int>(0, 4)(rng);
  const int pick = std::uniform_int_distribution<int>(0, 4)(rng);
  c.offset = pick == 4 ? exact::kAnyOffset : pick == 3 ? 3 : pick == 2 ? 6 : pick == 1 ? 10 : 0;
  const int gaps[] = {0, 0, 1, 3};
  c.gap = gaps[std::uniform_int_distribution<int>(0, 3)(rng)];
  c.S[0] = randomImage(rng, c.M, c.n, integers);
  c.S[1] = c.S[0];
  // Sometimes one list for both positions (one recording's exclusions),
  // sometimes a list of each position's own.
  c.ex[0] = randomList(rng, c.n);
  c.ex[1] = std::uniform_int_distribution<int>(0, 1)(rng) ? c.ex[0] : randomList(rng, c.n);
  return c;
}

// Random small problems of every distance: the same candidates and value
// bits round after round (each later round clear of both segments of the
// earlier ones), for one thread and three.
TEST(ExactSelf, MatchesExhaustiveScanEveryRound) {
  std::mt19937 rng(31013);
  for (const std::string& dist : kDists) {
    for (int rep = 0; rep < 12; ++rep) {
      Problem c = randomProblem(rng, dist, rep % 2 == 0);
      if (rep == 1) c.L = 1, c.gap = 0;         // neighbouring single frames
      if (rep == 2) c.ex[0].clear(), c.ex[1].clear(), c.offset = exact::kAnyOffset;
      if (rep == 3) c.gap = c.n;                // nothing fits: no result
      if (rep == 4) c.gap = INT_MAX;            // a gap beyond every frame (64-bit limits)
      if (rep == 5) c.slack = c.n, c.offset = exact::kAnyOffset;  // every length
      const int nRes = 1 + rep % 4 + (rep == 2 ? 3 : 0);
      const std::vector<Found> want = exhaustive(c, nRes, kInfF, false);
      if (rep >= 3 && rep <= 4) {
        EXPECT_TRUE(want.empty());
      }
      for (unsigned threads : {1u, 3u})
        expectSame(want, runExact(c, nRes, threads, kInfF, false), describe(c) + " threads=" + std::to_string(threads));
    }
  }
}

// Limits between candidate values, at a value and below every one; the
// least-value choice and `longest` under each.
TEST(ExactSelf, LimitsAndLongestMatchExhaustiveScan) {
  std::mt19937 rng(4049);
  for (const std::string& dist : kDists) {
    for (int rep = 0; rep < 3; ++rep) {
      Problem c = randomProblem(rng, dist, rep % 2 == 0);
      c.n = std::max(c.n, 2 * c.L + c.gap + 2);
      c.S[0] = c.S[1] = randomImage(rng, c.M, c.n, rep % 2 == 0);
      c.ex[0] = c.ex[1] = rep == 2 ? randomList(rng, c.n) : std::vector<short>{};
      const std::vector<float> values = candidateValues(c);
      std::vector<float> limits = {-kInfF, kInfF};
      for (std::size_t k = 0; k < values.size(); k += std::max<std::size_t>(1, values.size() / 4)) {
        limits.push_back(values[k]);
        if (k + 1 < values.size()) limits.push_back(values[k] + (values[k + 1] - values[k]) / 2);
      }
      for (float limit : limits)
        for (bool longest : {true, false}) {
          const std::vector<Found> want = exhaustive(c, 3, limit, longest);
          for (unsigned threads : {1u, 3u})
            expectSame(want, runExact(c, 3, threads, limit, longest),
                       describe(c) + (longest ? " longest" : "") + " limit=" + std::to_string(limit) +
                           " threads=" + std::to_string(threads));
        }
    }
  }
}

// Drifting histograms (neighbouring frames alike, as in speech or video
// features) with frames 9 .. 26 repeated at 45 .. 62: the repeat is the
// first result, the later rounds keep clear of both its segments, and the
// answers are the exhaustive scan's for 1, 2 and 5 threads, under limits
// and with `longest` (whose whole extent is the repeat).
std::vector<float> driftingWithRepeat(std::mt19937& rng, int M, int n, int from, int to, int len) {
  std::vector<float> F(std::size_t(M) * std::size_t(n)), level(std::size_t(M), 1.0f);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < M; ++i) {
      float& l = level[std::size_t(i)];
      l = std::fabs(l + 0.6f * (u(rng) - 0.5f));
      F[std::size_t(j) * M + i] = std::floor(l * 8.0f) / 8.0f;
    }
  for (int j = 0; j < len; ++j)
    for (int i = 0; i < M; ++i) F[std::size_t(to + j) * M + i] = F[std::size_t(from + j) * M + i];
  std::vector<float> S(std::size_t(M) * std::size_t(n + 1), 0.0f);
  for (int j = 1; j <= n; ++j)
    for (int i = 0; i < M; ++i) S[std::size_t(j) * M + i] = S[std::size_t(j - 1) * M + i] + F[std::size_t(j - 1) * M + i];
  return S;
}

TEST(ExactSelf, PlantedRepeatAgreesAcrossThreadCounts) {
  std::mt19937 rng(77);
  for (const char* dist : {"l1", "X2", "cos"}) {
    Problem c;
    c.dist = dist;
    c.M = 5;
    c.n = 84;
    c.L = 12;
    c.slack = 6;
    c.offset = exact::kAnyOffset;
    c.gap = 2;
    c.S[0] = c.S[1] = driftingWithRepeat(rng, c.M, c.n, 8, 44, 18);  // 0-based frames 8.. and 44..
    const std::vector<Found> want = exhaustive(c, 3, kInfF, false);
    ASSERT_GE(want.size(), 2u);
    // Inside the repeat (1-based 9..26 and 45..62), at the same place in both.
    EXPECT_GE(want[0].tuple[0], 9);
    EXPECT_LE(want[0].tuple[1], 26);
    EXPECT_EQ(want[0].tuple[2] - want[0].tuple[0], 36);
    for (unsigned threads : {1u, 2u, 5u})
      expectSame(want, runExact(c, 3, threads, kInfF, false), describe(c) + " threads=" + std::to_string(threads));
    // Just above the repeat's value (0 for "l1" and "X2", about -1 for "cos").
    const float limit = want[0].value + 1e-5f * (1.0f + std::fabs(want[0].value));
    c.slack = 8;
    const std::vector<Found> whole = exhaustive(c, 2, limit, true);
    ASSERT_FALSE(whole.empty()) << dist << " " << want[0].value;
    EXPECT_EQ(whole[0].tuple[2] - whole[0].tuple[0], 36) << dist;
    for (unsigned threads : {1u, 2u, 5u})
      expectSame(whole, runExact(c, 2, threads, limit, true),
                 describe(c) + " longest threads=" + std::to_string(threads));
  }
}

// The bound of a cell never exceeds the value of a candidate in it.
TEST(ExactSelf, BoundNeverExceedsACandidateOfItsCell) {
  std::mt19937 rng(5150);
  for (const std::string& dist : kDists) {
    for (int rep = 0; rep < 8; ++rep) {
      Problem c = randomProblem(rng, dist, rep % 2 == 0);
      const exact::Params p = paramsOf(c, 1, 1, kInfF, false);
      exact::Inputs in;
      in.img[0] = in.img[1] = c.S[0].data();
      in.M = c.M;
      in.n = c.n;
      in.L = c.L;
      in.T = c.slack;
      for (int cell = 0; cell < 15; ++cell) {
        int bl[2], bh[2], el[2], eh[2];
        for (int s = 0; s < 2; ++s) {
          std::uniform_int_distribution<int> f(1, c.n);
          const int a = f(rng), d = f(rng), e = f(rng), g = f(rng);
          bl[s] = std::min(a, d), bh[s] = std::max(a, d), el[s] = std::min(e, g), eh[s] = std::max(e, g);
        }
        const float lb = exact::inspect::pairBound(in, distFromName(dist, Build::Lists), Build::Lists, p.offsets,
                                                   p.self, bl, bh, el, eh);
        everyCandidate(c, [&](const short* t) {
          for (int s = 0; s < 2; ++s)
            if (t[2 * s] < bl[s] || t[2 * s] > bh[s] || t[2 * s + 1] < el[s] || t[2 * s + 1] > eh[s]) return;
          ASSERT_LE(lb, valueOf(c, t)) << describe(c) << " candidate " << t[0] << "," << t[1] << "," << t[2]
                                       << "," << t[3];
        });
      }
    }
  }
}

// narrow() keeps every candidate of a cell, and with every begin fixed the
// ends it leaves are exactly the candidates' ends: one range per sequence
// (the leaf scan values that rectangle and nothing else).
TEST(ExactSelf, NarrowKeepsEveryCandidateAndFixedBeginsLeaveARectangle) {
  std::mt19937 rng(90210);
  for (int rep = 0; rep < 60; ++rep) {
    Problem c = randomProblem(rng, "l1", true);
    c.ex[0].clear(), c.ex[1].clear();
    exact::Inputs in;
    in.img[0] = in.img[1] = c.S[0].data();
    in.M = c.M;
    in.n = c.n;
    in.L = c.L;
    in.T = c.slack;
    const exact::Params p = paramsOf(c, 1, 1, kInfF, false);
    exact::Space<2> sp;
    ASSERT_TRUE(exact::pairSpace(in, Dist::L1, Build::Lists, p.offsets, sp) || c.L > c.n);
    if (c.L > c.n) continue;
    sp.self.on = true;
    sp.self.gap = c.gap;
    for (int cell = 0; cell < 20; ++cell) {
      exact::Cell<2> x;
      for (int s = 0; s < 2; ++s) {
        std::uniform_int_distribution<int> f(1, c.n);
        const int a = f(rng), d = f(rng), e = f(rng), g = f(rng);
        x.bl[s] = std::min(a, d), x.bh[s] = std::max(a, d), x.el[s] = std::min(e, g), x.eh[s] = std::max(e, g);
      }
      auto inCell = [](const exact::Cell<2>& y, int b1, int e1, int b2, int e2) {
        return b1 >= y.bl[0] && b1 <= y.bh[0] && e1 >= y.el[0] && e1 <= y.eh[0] && b2 >= y.bl[1] &&
               b2 <= y.bh[1] && e2 >= y.el[1] && e2 <= y.eh[1];
      };
      exact::Cell<2> nx = x;
      const bool some = exact::narrow(sp, nx);
      for (int b1 = x.bl[0]; b1 <= x.bh[0]; ++b1)
        for (int b2 = x.bl[1]; b2 <= x.bh[1]; ++b2) {
          exact::Cell<2> g = x;
          g.bl[0] = g.bh[0] = b1;
          g.bl[1] = g.bh[1] = b2;
          const bool left = exact::narrow(sp, g);
          for (int e1 = x.el[0]; e1 <= x.eh[0]; ++e1)
            for (int e2 = x.el[1]; e2 <= x.eh[1]; ++e2) {
              const short t[4] = {short(b1), short(e1), short(b2), short(e2)};
              const bool cand = isCandidate(c, t);
              if (cand) {
                ASSERT_TRUE(some && inCell(nx, b1, e1, b2, e2)) << describe(c);
              }
              ASSERT_EQ(cand, left && inCell(g, b1, e1, b2, e2))
                  << describe(c) << " b=" << b1 << "," << b2 << " e=" << e1 << "," << e2;
            }
        }
    }
  }
}

// ---- The module's option ----------------------------------------------------

namespace h = somri::host;

h::Array imageOf(const std::vector<float>& S, int M, int n) { return h::makeSingle(std::size_t(M), std::size_t(n + 1), S); }

h::Array optsOf(std::vector<std::pair<std::string, double>> nums, const char* search = "exact") {
  std::vector<std::pair<std::string, h::Array>> f;
  f.emplace_back("isVerbose", h::makeScalar(0));
  if (search) f.emplace_back("search", h::makeText(search));
  for (auto& [k, v] : nums) f.emplace_back(k, h::makeScalar(v));
  return h::makeStruct(std::move(f));
}

std::vector<std::int32_t> tupleOf(const mxArray* R, std::size_t j) {
  const mxArray* lo = mxGetField(R, mwIndex(j), "lo");
  const short* d = static_cast<const short*>(mxGetData(lo));
  return std::vector<std::int32_t>(d, d + 4);
}

// somri2 with opt.self (and opt.offset) returns the exhaustive scan's
// rounds, with S2 the same array as S1 or an equal copy of it, and with one
// exclusion list for both positions.
TEST(ExactSelf, Somri2OptionMatchesExhaustiveScan) {
  std::mt19937 rng(6);
  Problem c;
  c.dist = "l1";
  c.M = 3;
  c.n = 24;
  c.L = 4;
  c.slack = 2;
  c.offset = exact::kAnyOffset;
  c.gap = 1;
  c.S[0] = c.S[1] = randomImage(rng, c.M, c.n, true);
  c.ex[0] = c.ex[1] = {18, 21};
  const std::vector<Found> want = exhaustive(c, 3, kInfF, false);
  ASSERT_GE(want.size(), 2u);
  const h::Array S = imageOf(c.S[0], c.M, c.n), copy = imageOf(c.S[0], c.M, c.n);
  const h::Array ex = h::makeInt16(2, 1, {18, 21}), L = h::makeScalar(c.L), T = h::makeScalar(c.slack);
  for (unsigned threads : {1u, 3u}) {
    const h::Array opt = optsOf({{"nRes", 3}, {"offset", INFINITY}, {"self", c.gap}, {"threads", threads}});
    for (const mxArray* S2 : {S.get(), copy.get()}) {
      const h::CallResult r = h::call("somri2", {S.get(), S2, ex.get(), ex.get(), L.get(), T.get(), opt.get()});
      ASSERT_FALSE(r.failed) << r.error;
      for (std::size_t j = 0; j < want.size(); ++j) {
        EXPECT_EQ(tupleOf(r.outputs[0].get(), j), want[j].tuple) << j;
        const float lb = *static_cast<const float*>(mxGetData(mxGetField(r.outputs[0].get(), mwIndex(j), "lb")));
        EXPECT_EQ(exactref::bitsOf(lb), exactref::bitsOf(want[j].value)) << j;
      }
    }
  }
}

// Refused before any output, naming opt.self (or S2) and what is expected.
TEST(ExactSelf, Somri2RefusesWhatTheOptionCannotTake) {
  std::mt19937 rng(8);
  const std::vector<float> img = randomImage(rng, 2, 12, true);
  std::vector<float> other = img;
  other[2 * 5 + 1] += 0.5f;  // row 2, column 6 (and every later column keeps growing)
  for (std::size_t k = 2 * 6 + 1; k < other.size(); k += 2) other[k] += 0.5f;
  struct Row {
    const char* name;
    const char* module;
    std::vector<std::pair<std::string, double>> opts;
    const char* search;
    bool otherS2;
    const char* reason;
    std::vector<const char*> mentions;
  };
  const Row rows[] = {
      {"best-first search", "somri2", {{"self", 0}}, "bestfirst", false, "badOption",
       {"opt.self", "exact search", "opt.search = 'exact'"}},
      {"without the offset rule", "somri2", {{"self", 0}}, "exact", false, "badOption",
       {"opt.self", "needs opt.offset", "Inf"}},
      {"a negative gap", "somri2", {{"offset", INFINITY}, {"self", -1}}, "exact", false, "badOption",
       {"opt.self", "whole number of at least 0", "got -1"}},
      {"a fraction", "somri2", {{"offset", INFINITY}, {"self", 1.5}}, "exact", false, "badOption",
       {"opt.self", "got 1.5"}},
      {"Inf", "somri2", {{"offset", INFINITY}, {"self", INFINITY}}, "exact", false, "badOption",
       {"opt.self", "got Inf"}},
      {"NaN", "somri2", {{"offset", INFINITY}, {"self", NAN}}, "exact", false, "badOption", {"opt.self", "NaN"}},
      {"the four-argument module", "somri", {{"offset", INFINITY}, {"self", 0}}, "exact", false, "badOption",
       {"opt.self", "option of somri2", "somri does not take it"}},
      {"the three-way module", "somri3", {{"offset", INFINITY}, {"self", 0}}, "exact", false, "badOption",
       {"opt.self", "somri3 does not take it"}},
      {"S2 not S1", "somri2", {{"offset", INFINITY}, {"self", 0}}, "exact", true, "badImage",
       {"opt.self", "S2 equal to S1", "row 2, column 6"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string module = row.module;
    const int seqs = module == "somri3" ? 3 : 2;
    const h::Array S = imageOf(img, 2, 12), S2 = imageOf(row.otherS2 ? other : img, 2, 12);
    const h::Array none = h::makeInt16(2, 0, {}), L = h::makeScalar(3), T = h::makeScalar(1);
    const h::Array opt = optsOf(row.opts, row.search);
    std::vector<const mxArray*> args = {S.get(), S2.get()};
    if (seqs == 3) args.push_back(S.get());
    if (module != "somri")
      for (int s = 0; s < seqs; ++s) args.push_back(none.get());
    args.insert(args.end(), {L.get(), T.get(), opt.get()});
    const h::CallResult r = h::call(module, args);
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, module + ":" + row.reason) << r.error;
    for (const char* m : row.mentions) EXPECT_NE(r.error.find(m), std::string::npos) << r.error;
    EXPECT_FALSE(r.hasOutputs());
    EXPECT_EQ(r.console.rfind("+ Load parameters: ", 0), 0u) << r.console;
  }
  // S2 of another length (the offset rule lets lengths differ): refused too.
  const h::Array S = imageOf(img, 2, 12), shorter = imageOf(std::vector<float>(img.begin(), img.end() - 2), 2, 11);
  const h::Array none = h::makeInt16(2, 0, {}), L = h::makeScalar(3), T = h::makeScalar(1);
  const h::Array opt = optsOf({{"offset", INFINITY}, {"self", 0}});
  const h::CallResult r = h::call("somri2", {S.get(), shorter.get(), none.get(), none.get(), L.get(), T.get(), opt.get()});
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.errorId, "somri2:badImage");
  EXPECT_NE(r.error.find("S2 is 2 x 12, S1 2 x 13"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace somri
