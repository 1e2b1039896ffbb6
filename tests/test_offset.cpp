// The exact search's offset rule and its `longest` choice, against an
// exhaustive scan written from their definitions:
// - offset rule: every pair (triple) of segments of L .. L + slack frames,
//   each within its own sequence (each of its own number of frames), whose
//   begins are at most `offset` apart (every pair of them);
// - longest: among the admissible candidates of value at most the limit,
//   the greatest total length, ties to the least value, then to the
//   smallest tuple.
// Exclusion lists and earlier results keep the module's rules; a value is
// the module's own bound of a region that holds that candidate alone.
#include "exact/exact.h"
#include "tests/exact_reference.h"

#include "bench/offset_workload.h"

#include "pairwise/bounds.h"
#include "pairwise/pairwise.h"
#include "threeway/bounds3.h"
#include "threeway/threeway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace somri {
namespace {

constexpr float kInfF = std::numeric_limits<float>::infinity();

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

struct Problem {
  Mod mod = Mod::Somri2;
  std::string dist;
  int M = 1, L = 1, T = 0;
  bool offsets = true;  // the offset rule; false: the module's own candidates (equal lengths)
  int offset = 0, slack = 0;
  int n[3] = {0, 0, 0};
  std::vector<float> S[3];
  std::vector<short> ex[3];
  int seqs() const { return mod == Mod::Somri3 ? 3 : 2; }
};

// ---- The reference ----------------------------------------------------------

bool isCandidate(const Problem& c, const short* t) {
  if (!c.offsets) return moduleCandidate(t, c.seqs(), c.n[0], c.L, c.T, c.mod == Mod::Somri2);
  for (int s = 0; s < c.seqs(); ++s) {
    const int b = t[2 * s], e = t[2 * s + 1], len = e - b + 1;
    if (b < 1 || e > c.n[s] || len < c.L || len > c.L + c.slack) return false;
    for (int u = 0; u < s; ++u) {
      const long d = long(t[2 * u]) - long(b);
      if ((d < 0 ? -d : d) > long(c.offset)) return false;
    }
  }
  return true;
}

bool admissible(const Problem& c, const short* t, const std::vector<Found>& earlier) {
  return exactref::admissible(c.mod, t, c.ex, earlier);
}

float valueOf(Problem& c, const short* t) { return exactref::candidateValue(c.mod, c.dist, c.M, c.S, t); }

// Calls f(tuple) for every candidate, in lexicographic order of the tuple.
template <class F>
void everyCandidate(const Problem& c, F&& f) {
  std::vector<std::array<short, 2>> segs[3];
  for (int s = 0; s < c.seqs(); ++s)
    for (int b = 1; b <= c.n[s]; ++b)
      for (int e = b; e <= c.n[s]; ++e) segs[s].push_back({short(b), short(e)});
  short t[6] = {};
  for (const auto& x : segs[0])
    for (const auto& y : segs[1]) {
      t[0] = x[0], t[1] = x[1], t[2] = y[0], t[3] = y[1];
      if (c.seqs() == 2) {
        if (isCandidate(c, t)) f(t);
        continue;
      }
      for (const auto& z : segs[2]) {
        t[4] = z[0], t[5] = z[1];
        if (isCandidate(c, t)) f(t);
      }
    }
}

// Round after round the admissible candidate within the limit that comes
// first: least value (longest: greatest total length, then least value),
// ties to the smallest tuple (the first in lexicographic order).
std::vector<Found> exhaustive(Problem& c, int nRes, float limit, bool longest) {
  return exactref::exhaustiveRounds(
      c.seqs(), nRes, limit, longest, [&](auto f) { everyCandidate(c, f); },
      [&](const short* t, const std::vector<Found>& earlier) { return admissible(c, t, earlier); },
      [&](const short* t) { return valueOf(c, t); });
}

// Every distinct candidate value (no exclusions, no earlier results).
std::vector<float> candidateValues(Problem& c) {
  return exactref::distinctValues([&](auto f) { everyCandidate(c, f); }, [&](const short* t) { return valueOf(c, t); });
}

// ---- The search under test ----------------------------------------------------

std::vector<exact::Result> runExact(Problem& c, int nRes, unsigned threads, float maxDist,
                                    bool longest) {
  exact::Params p;
  p.nRes = short(nRes);
  p.threads = threads;
  p.isVerbose = false;
  p.maxDist = maxDist;
  p.longest = longest;
  if (c.offsets) {
    p.offsets.on = true;
    p.offsets.offset = c.offset;
    p.offsets.slack = c.slack;
    for (int s = 0; s < 3; ++s) p.offsets.frames[s] = c.n[s];
  }
  std::vector<exact::Result> out;
  auto write = [&](int j, const exact::Result& r) {
    EXPECT_EQ(j, int(out.size()));
    out.push_back(r);
  };
  int found = -1;
  if (c.mod == Mod::Somri3) {
    TriInputs in;
    in.S1 = c.S[0].data();
    in.S2 = c.S[1].data();
    in.S3 = c.S[2].data();
    in.M = short(c.M);
    in.n = short(c.n[0]);
    in.ex1 = c.ex[0].data();
    in.K1 = short(c.ex[0].size() / 2);
    in.ex2 = c.ex[1].data();
    in.K2 = short(c.ex[1].size() / 2);
    in.ex3 = c.ex[2].data();
    in.K3 = short(c.ex[2].size() / 2);
    in.L = short(c.L);
    in.T = short(c.T);
    EXPECT_EQ(exact::runThreeway(in, dist3FromName(c.dist), p, &quiet, nullptr, write, &found),
              exact::Outcome::Done);
  } else {
    PairInputs in;
    in.S1 = c.S[0].data();
    in.S2 = c.S[1].data();
    in.M = short(c.M);
    in.n = short(c.n[0]);
    in.ex1 = c.ex[0].data();
    in.K1 = short(c.ex[0].size() / 2);
    in.ex2 = c.ex[1].data();
    in.K2 = short(c.ex[1].size() / 2);
    in.L = short(c.L);
    in.T = short(c.T);
    const Build b = c.mod == Mod::Somri2 ? Build::Lists : Build::Four;
    EXPECT_EQ(exact::runPairwise(in, distFromName(c.dist, b), b, p, &quiet, nullptr, write, &found),
              exact::Outcome::Done);
  }
  EXPECT_EQ(found, int(out.size()));
  return out;
}

std::string describe(const Problem& c) {
  const char* m = c.mod == Mod::Somri2 ? "somri2" : c.mod == Mod::Somri ? "somri" : "somri3";
  std::string s = std::string(m) + " " + c.dist + " M=" + std::to_string(c.M) + " L=" +
                  std::to_string(c.L) + " n=";
  for (int k = 0; k < c.seqs(); ++k) s += std::to_string(c.n[k]) + (k + 1 < c.seqs() ? "/" : "");
  if (c.offsets)
    s += " offset=" + (c.offset == exact::kAnyOffset ? std::string("any") : std::to_string(c.offset)) +
         " slack=" + std::to_string(c.slack);
  else
    s += " T=" + std::to_string(c.T);
  return s;
}

// Sequences of their own lengths, an offset (sometimes any, sometimes 0),
// the slack (sometimes 0), exclusion lists (not in somri).
Problem randomProblem(std::mt19937& rng, Mod mod, const std::string& dist, bool integers) {
  Problem c;
  c.mod = mod;
  c.dist = dist;
  const bool tri = mod == Mod::Somri3;
  c.M = std::uniform_int_distribution<int>(1, 4)(rng);
  c.L = std::uniform_int_distribution<int>(1, 4)(rng);
  c.slack = std::uniform_int_distribution<int>(0, 4)(rng);
  const int pick = std::uniform_int_distribution<int>(0, 4)(rng);
  c.offset = pick == 4 ? exact::kAnyOffset : pick == 3 ? 6 : pick;
  std::uniform_int_distribution<int> len(tri ? 4 : 5, tri ? 8 : 14);
  for (int s = 0; s < c.seqs(); ++s) {
    c.n[s] = len(rng);
    c.S[s] = randomImage(rng, c.M, c.n[s], integers);
    if (mod != Mod::Somri) c.ex[s] = randomList(rng, c.n[s]);
  }
  return c;
}

// Random small problems of every module and distance: the same candidates
// and value bits round after round, for one thread and three.
TEST(ExactOffsets, MatchesExhaustiveScanEveryRound) {
  std::mt19937 rng(20261226);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      const int reps = md.mod == Mod::Somri3 ? 5 : 10;
      for (int rep = 0; rep < reps; ++rep) {
        Problem c = randomProblem(rng, md.mod, dist, rep % 2 == 0);
        if (rep == 1) c.L = 1;
        if (rep == 2) c.n[1] = c.L;  // one segment length fits the second sequence only
        if (rep == 3) c.n[0] = std::max(1, c.L - 1);  // none fits the first: no candidates
        if (rep == 2 || rep == 3) c.S[rep == 2 ? 1 : 0] = randomImage(rng, c.M, c.n[rep == 2 ? 1 : 0], false);
        if (rep == 2 || rep == 3) c.ex[0].clear(), c.ex[1].clear();
        const int nRes = 1 + rep % 4;
        const std::vector<Found> want = exhaustive(c, nRes, kInfF, false);
        for (unsigned threads : {1u, 3u})
          expectSame(want, runExact(c, nRes, threads, kInfF, false),
                     describe(c) + " threads=" + std::to_string(threads));
      }
    }
  }
}

// Limits between candidate values, at a value and below every one, with the
// offset rule and with the module's own candidates; under a limit, also the
// least-value choice.
TEST(ExactOffsets, LongestUnderLimitsMatchesExhaustiveScan) {
  std::mt19937 rng(777);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      for (int rep = 0; rep < 4; ++rep) {
        Problem c = randomProblem(rng, md.mod, dist, rep % 2 == 0);
        if (rep >= 2) {  // the module's own candidates: one length for all
          c.offsets = false;
          c.T = std::uniform_int_distribution<int>(0, 4)(rng);
          for (int s = 1; s < c.seqs(); ++s) {
            c.n[s] = c.n[0];
            c.S[s] = randomImage(rng, c.M, c.n[s], rep % 2 == 0);
            if (md.mod != Mod::Somri) c.ex[s] = randomList(rng, c.n[s]);
          }
        }
        const std::vector<float> values = candidateValues(c);
        std::vector<float> limits = {-kInfF, kInfF};
        for (std::size_t k = 0; k < values.size(); k += std::max<std::size_t>(1, values.size() / 5)) {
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
}

// Larger sequences where the search prunes most of the space: the same
// answers for 1, 2 and 5 threads as the exhaustive scan.
TEST(ExactOffsets, LargerProblemsAgreeAcrossThreadCounts) {
  std::mt19937 rng(11);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : {md.dists[0], md.dists[2]}) {
      Problem c;
      c.mod = md.mod;
      c.dist = dist;
      c.M = 5;
      const bool tri = md.mod == Mod::Somri3;
      c.L = tri ? 3 : 6;
      c.slack = tri ? 2 : 4;
      c.offset = tri ? exact::kAnyOffset : 9;
      const int n[3] = {tri ? 11 : 36, tri ? 9 : 29, 10};
      for (int s = 0; s < c.seqs(); ++s) {
        c.n[s] = n[s];
        c.S[s] = randomImage(rng, c.M, c.n[s], dist == "int");
        if (md.mod != Mod::Somri) c.ex[s] = randomList(rng, c.n[s]);
      }
      for (bool longest : {false, true}) {
        const float limit = longest ? candidateValues(c)[40] : kInfF;
        const std::vector<Found> want = exhaustive(c, 3, limit, longest);
        for (unsigned threads : {1u, 2u, 5u})
          expectSame(want, runExact(c, 3, threads, limit, longest),
                     describe(c) + (longest ? " longest" : "") + " threads=" + std::to_string(threads));
      }
    }
  }
}

// The bound of a cell under the offset rule never exceeds the value of a
// candidate in it, for random cells of random problems of their own
// lengths, every module and distance.
TEST(ExactOffsets, BoundNeverExceedsACandidateOfItsCell) {
  std::mt19937 rng(4242);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      for (int rep = 0; rep < 12; ++rep) {
        Problem c = randomProblem(rng, md.mod, dist, rep % 2 == 0);
        exact::Params::Offsets o;
        o.on = true;
        o.offset = c.offset;
        o.slack = c.slack;
        for (int s = 0; s < 3; ++s) o.frames[s] = c.n[s];
        PairInputs pin;
        pin.S1 = c.S[0].data();
        pin.S2 = c.S[1].data();
        pin.M = short(c.M);
        pin.n = short(c.n[0]);
        pin.L = short(c.L);
        TriInputs tin;
        tin.S1 = c.S[0].data();
        tin.S2 = c.S[1].data();
        tin.S3 = c.S[2].data();
        tin.M = short(c.M);
        tin.n = short(c.n[0]);
        tin.L = short(c.L);
        const Build b = md.mod == Mod::Somri ? Build::Four : Build::Lists;
        for (int cell = 0; cell < 15; ++cell) {
          int bl[3], bh[3], el[3], eh[3];
          for (int s = 0; s < c.seqs(); ++s) {
            std::uniform_int_distribution<int> f(1, c.n[s]);
            int a = f(rng), d = f(rng), e = f(rng), g = f(rng);
            bl[s] = std::min(a, d);
            bh[s] = std::max(a, d);
            el[s] = std::min(e, g);
            eh[s] = std::max(e, g);
          }
          const float lb = md.mod == Mod::Somri3
                               ? exact::inspect::triBound(tin, dist3FromName(dist), o, bl, bh, el, eh)
                               : exact::inspect::pairBound(pin, distFromName(dist, b), b, o, bl, bh, el, eh);
          everyCandidate(c, [&](const short* t) {
            for (int s = 0; s < c.seqs(); ++s)
              if (t[2 * s] < bl[s] || t[2 * s] > bh[s] || t[2 * s + 1] < el[s] || t[2 * s + 1] > eh[s]) return;
            const float v = valueOf(c, t);
            ASSERT_LE(lb, v) << describe(c) << " candidate " << t[0] << "," << t[1] << "," << t[2] << ","
                             << t[3];
          });
        }
      }
    }
  }
}

double iou(int b, int e, int tb, int te) {
  const int inter = std::max(0, std::min(e, te) - std::max(b, tb) + 1);
  return double(inter) / double((e - b + 1) + (te - tb + 1) - inter);
}

// An excerpt of 500 frames copied 1500 frames away into a shorter sequence
// (3000 and 2500 frames), L = 400: found inside the copy with slack 60 and
// any offset; with `longest` (slack 200, so that the whole copy is a
// candidate) under a few times that value, the whole copy.
TEST(ExactOffsets, PlantedExcerptFarApartIsFoundWhole) {
  const bench::Excerpt x = bench::plantedExcerpt(21, 40, 3000, 2500, 1901, 401, 500);
  PairInputs in;
  in.S1 = x.s1.S.data();
  in.S2 = x.s2.S.data();
  in.M = 40;
  in.n = 3000;
  in.L = 400;
  in.T = 60;
  exact::Params p;
  p.isVerbose = false;
  p.threads = 2;
  p.offsets.on = true;
  p.offsets.offset = exact::kAnyOffset;
  p.offsets.slack = 60;
  p.offsets.frames[0] = 3000;
  p.offsets.frames[1] = 2500;
  std::vector<exact::Result> got;
  int found = 0;
  auto write = [&](int, const exact::Result& r) { got.push_back(r); };
  ASSERT_EQ(exact::runPairwise(in, Dist::L1, Build::Lists, p, &quiet, nullptr, write, &found),
            exact::Outcome::Done);
  ASSERT_EQ(got.size(), 1u);
  const exact::Result plain = got[0];
  const int te1 = x.a1 + x.len - 1, te2 = x.a2 + x.len - 1;
  // Inside the copy, but for a few frames (scenes of alike frames make a
  // slightly shifted pair nearly as close).
  auto inside = [](int b, int e, int tb, int te) {
    return std::max(0, std::min(e, te) - std::max(b, tb) + 1) >= (e - b + 1) * 9 / 10;
  };
  EXPECT_TRUE(inside(plain.tuple[0], plain.tuple[1], x.a1, te1));
  EXPECT_TRUE(inside(plain.tuple[2], plain.tuple[3], x.a2, te2));

  // Under a limit of 1.5 times that value the longest candidate is the
  // copy (IoU >= 0.95 in both sequences); a looser limit lets it take in a
  // few frames around it.
  p.offsets.slack = 200;
  p.longest = true;
  for (float f : {1.5f, 3.0f}) {
    got.clear();
    p.maxDist = f * plain.value;
    ASSERT_EQ(exact::runPairwise(in, Dist::L1, Build::Lists, p, &quiet, nullptr, write, &found),
              exact::Outcome::Done);
    ASSERT_EQ(got.size(), 1u);
    const exact::Result& whole = got[0];
    const double want = f < 2.0f ? 0.95 : 0.9;
    EXPECT_GE(iou(whole.tuple[0], whole.tuple[1], x.a1, te1), want) << f;
    EXPECT_GE(iou(whole.tuple[2], whole.tuple[3], x.a2, te2), want) << f;
    EXPECT_LE(whole.value, p.maxDist);
  }
}

// Drifting histograms (neighbouring segments alike, as in speech or video
// features), with an excerpt of the first sequence copied into the others:
// there the index's hulls, not the envelopes, rule most cells out, at every
// level of the index (sequences of 22 to 52 frames). The same candidates and
// value bits as the exhaustive scan, round after round, under limits, for 1
// and 3 threads, every module and distance.
std::vector<float> driftingImage(std::mt19937& rng, int M, int n, const std::vector<float>* copyOf, int from,
                                 int to, int len) {
  std::vector<float> F(std::size_t(M) * std::size_t(n), 0.0f), level(std::size_t(M), 1.0f);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < M; ++i) {
      float& l = level[std::size_t(i)];
      l = std::fabs(l + 0.3f * (u(rng) - 0.5f));
      F[std::size_t(j) * M + i] = std::floor(l * 8.0f) / 8.0f;
    }
  if (copyOf)
    for (int j = 0; j < len; ++j)
      for (int i = 0; i < M; ++i) {
        const std::vector<float>& S = *copyOf;
        const float h = S[std::size_t(from + j + 1) * M + i] - S[std::size_t(from + j) * M + i];
        F[std::size_t(to + j) * M + i] = h;
      }
  std::vector<float> S(std::size_t(M) * std::size_t(n + 1), 0.0f);
  for (int j = 1; j <= n; ++j)
    for (int i = 0; i < M; ++i)
      S[std::size_t(j) * M + i] = S[std::size_t(j - 1) * M + i] + F[std::size_t(j - 1) * M + i];
  return S;
}

TEST(ExactOffsets, DriftingMaterialWithACopyMatchesExhaustiveScan) {
  std::mt19937 rng(2027);
  for (const ModDists& md : kAll) {
    for (const std::string& dist : md.dists) {
      Problem c;
      c.mod = md.mod;
      c.dist = dist;
      const bool tri = md.mod == Mod::Somri3;
      c.M = 4;
      c.L = tri ? 8 : 12;
      c.slack = tri ? 2 : 4;
      c.offset = dist == md.dists[0] ? 20 : exact::kAnyOffset;
      const int n[3] = {tri ? 28 : 52, tri ? 24 : 46, 22};
      c.n[0] = n[0];
      c.S[0] = driftingImage(rng, c.M, n[0], nullptr, 0, 0, 0);
      for (int s = 1; s < c.seqs(); ++s) {
        c.n[s] = n[s];
        c.S[s] = driftingImage(rng, c.M, n[s], &c.S[0], tri ? 10 : 24, tri ? 4 : 10, tri ? 12 : 18);
      }
      if (md.mod == Mod::Somri2) c.ex[1] = {40, 44};
      const std::vector<float> values = candidateValues(c);
      for (float limit : {kInfF, values[values.size() / 50], values[0] * 0.5f}) {
        const std::vector<Found> want = exhaustive(c, 3, limit, false);
        for (unsigned threads : {1u, 3u})
          expectSame(want, runExact(c, 3, threads, limit, false),
                     describe(c) + " drifting limit=" + std::to_string(limit) + " threads=" +
                         std::to_string(threads));
      }
    }
  }
}

}  // namespace
}  // namespace somri
