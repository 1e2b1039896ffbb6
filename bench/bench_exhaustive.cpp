// The exhaustive baselines' drivers: every candidate of a pairwise workload
// (or a block of them, extrapolated) and of the three-way workload, and the
// check that the baseline's arithmetic is the plain bounds'.
#include "bench/bench.h"

#include <algorithm>
#include <cstdio>

namespace somri {
namespace bench {
namespace {

// Seconds of the exhaustive baseline per workload: a candidate set predicted
// to take longer is timed on a block of it and extrapolated.
constexpr double kExhaustiveBudget = 4.0;

template <Dist D>
ExhaustiveResult runExhaustive(const PlantedPair& p, const Workload& w, int from, int to) {
  return exhaustive<D>(p.s1, p.s2, w.L, w.T, from, to);
}

ExhaustiveResult exhaustiveOf(const PlantedPair& p, const Workload& w, int from, int to) {
  return w.dist == "X2" ? runExhaustive<Dist::X2>(p, w, from, to)
                        : runExhaustive<Dist::L1>(p, w, from, to);
}

}  // namespace

// The exhaustive search over every candidate, or, where that is predicted to
// take longer than kExhaustiveBudget, over a block of consecutive B1 values
// centred on the search's first result (so that the two can be compared),
// timed and extrapolated to the whole set by candidate count.
void BM_Exhaustive(benchmark::State& st, Workload w) {
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  const std::uint64_t total = countCandidates(w.n, w.L, w.T);
  const int N = lastStart(w.n, w.L, w.T);
  const auto it = gSearch.find(w.name);
  const int centre = it != gSearch.end() ? it->second.first.lo[0] : p.a;
  int from = 1, to = N;
  bool sampled = false;
  if (!gFull) {
    // Predicted seconds per candidate, from a small block.
    const int probeFrom = std::max(1, centre - 4), probeTo = std::min(N, centre + 4);
    const ExhaustiveResult probe = exhaustiveOf(p, w, probeFrom, probeTo);
    const double perCandidate = probe.seconds / double(std::max<std::uint64_t>(1, probe.evaluated));
    if (perCandidate * double(total) > kExhaustiveBudget) {
      sampled = true;
      const double perB1 = double(total) / double(N);
      const int half = std::max(4, int(0.5 * kExhaustiveBudget / perCandidate / perB1));
      from = std::max(1, centre - half);
      to = std::min(N, centre + half);
    }
  }
  ExhaustiveResult res;
  for (auto _ : st) res = exhaustiveOf(p, w, from, to);
  st.counters["candidates"] = double(res.evaluated);
  gExhaustive[w.name] = res;
  gCandidates[w.name] = total;
  gSampled[w.name] = sampled;
}

void BM_ExhaustiveThreeway(benchmark::State& st) {
  ExhaustiveTriResult res;
  for (auto _ : st) res = exhaustiveTri(triData().s, kTriL, kTriT);
  st.counters["candidates"] = double(res.evaluated);
  gTriExhaustive = res;
}

// The baseline's arithmetic against the plain bounds: on a block of
// candidates of the first workload, both distances, the best value and its
// candidate must agree to the bit. Returns false (and says so) otherwise.
bool baselineAgrees() {
  const int n = 2000, M = 64, L = 60, T = 15;
  const PlantedPair& p = pairData(n, M, L, T);
  const int N = lastStart(n, L, T);
  bool ok = true;
  for (const char* name : {"l1", "X2"}) {
    const int from = p.a - 2, to = p.a + 2;
    ExhaustiveResult fast = std::string(name) == "X2"
                                ? exhaustive<Dist::X2>(p.s1, p.s2, L, T, from, to)
                                : exhaustive<Dist::L1>(p.s1, p.s2, L, T, from, to);
    ExhaustiveResult plain;
    for (int b1 = from; b1 <= to; ++b1)
      for (int c1 = b1; c1 <= std::min(N, b1 + T); ++c1)
        for (int b2 = std::max(1, c1 - T); b2 <= std::min(N, b1 + T); ++b2)
          for (int c2 = b2; c2 <= std::min(N, std::min(b1, b2) + T); ++c2) {
            Rset r;
            r.lo[0] = r.hi[0] = short(b1);
            r.lo[1] = r.hi[1] = short(c1 + L - 1);
            r.lo[2] = r.hi[2] = short(b2);
            r.lo[3] = r.hi[3] = short(c2 + L - 1);
            r.bValid = true;
            float lb, ub;
            getBounds(const_cast<float*>(p.s1.S.data()), const_cast<float*>(p.s2.S.data()),
                      short(M), r, lb, ub, name);
            ++plain.evaluated;
            if (lb < plain.best) {
              plain.best = lb;
              plain.b1 = b1;
              plain.e1 = c1 + L - 1;
              plain.b2 = b2;
              plain.e2 = c2 + L - 1;
            }
          }
    if (fast.best != plain.best || fast.b1 != plain.b1 || fast.e1 != plain.e1 ||
        fast.b2 != plain.b2 || fast.e2 != plain.e2 || fast.evaluated != plain.evaluated) {
      std::printf("baseline check FAILED for %s: %.9g at (%d,%d,%d,%d) of %llu, plain bounds "
                  "%.9g at (%d,%d,%d,%d) of %llu\n",
                  name, fast.best, fast.b1, fast.e1, fast.b2, fast.e2,
                  (unsigned long long)fast.evaluated, plain.best, plain.b1, plain.e1, plain.b2,
                  plain.e2, (unsigned long long)plain.evaluated);
      ok = false;
    }
  }
  return ok;
}

}  // namespace bench
}  // namespace somri
