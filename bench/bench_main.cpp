// Benchmarks of the bounds and of whole searches, with an exhaustive-search
// baseline over the same candidates. Google Benchmark measures; at the end a
// short table puts every number next to its floor or its baseline.
//
//   somri_bench [--full] [--quick] [--verbose] [benchmark flags]
//     --full     run the exhaustive baseline over every candidate, however long
//     --quick    only the n = 2000 searches (and every bound)
//     --verbose  also print Google Benchmark's own report
//     --speech=FILE  the speech workload of the exact search's cost table
//                (bench/speech_pair.py; run.sh writes it)
//     --exact-only   only the exact search's cost table
#include "bench/workload.h"
#include "exact/exact.h"
#include "bench/exact_cost.h"
#include "pairwise/bounds.h"
#include "pairwise/pairwise.h"
#include "pairwise/region.h"
#include "threeway/threeway.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace somri {
namespace bench {
namespace {

static_assert(sizeof(State) <= 32, "a pairwise queue state takes at most 32 bytes");

int quiet(const char*, ...) { return 0; }

const char* const kNames[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"};
const int kMs[] = {16, 64, 256, 1024};
bool gFull = false;
bool gQuick = false;

// Seconds of the exhaustive baseline per workload: a candidate set predicted
// to take longer is timed on a block of it and extrapolated.
constexpr double kExhaustiveBudget = 4.0;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Zero, computed from `dep` as far as the processor can see: an address or
// index plus zeroFrom(result) cannot be known before the result is, so the
// next call cannot start before the previous one has finished.
inline std::uint32_t zeroFrom(float dep) {
  std::uint32_t z;
  std::memcpy(&z, &dep, sizeof z);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("andl $0, %0" : "+r"(z));
#elif defined(__GNUC__)
  asm volatile("" : "+r"(z));
  z = 0;
#else
  z = 0;
#endif
  return z;
}

// ---- Bounds -------------------------------------------------------------

constexpr int kFrames = 2000;

// Images and regions for the bound benchmarks: 2000 frames of M bins, and
// 4096 regions such as a search meets (begins and ends cut down from
// windows of up to 61 frames at random, some with an empty smallest
// segment; every frame within the images).
struct BoundData {
  PlantedPair pair;
  std::vector<Rset> regions;
  std::vector<Rset> halves;  // split pairs: the two halves of each region in turn
};

const BoundData& boundData(int M) {
  static std::map<int, std::unique_ptr<BoundData>> cache;
  auto& slot = cache[M];
  if (slot) return *slot;
  slot = std::make_unique<BoundData>();
  BoundData& d = *slot;
  d.pair = plantedPair(11 + M, M, kFrames, 60, 60);
  std::mt19937 rng(5 + M);
  // The latest end is b + 59 + 15 + 60 <= kFrames.
  const int last = kFrames - 134;
  std::uniform_int_distribution<int> start(1, last), width(0, 60);
  while (d.regions.size() < 4096) {
    Rset r;
    const int i = start(rng), j = start(rng) % 61 + std::max(1, i - 30);
    const int base[2] = {i, std::min(j, last)};
    for (int s = 0; s < 2; ++s) {
      const int b = base[s], wb = width(rng), we = width(rng);
      r.lo[2 * s] = short(b);
      r.hi[2 * s] = short(b + wb);
      r.lo[2 * s + 1] = short(b + 59 + width(rng) / 4);
      r.hi[2 * s + 1] = short(r.lo[2 * s + 1] + we);
    }
    r.bValid = true;
    if (!isvalid(r, 60) || isUniqR(r)) continue;
    d.regions.push_back(r);
    Rset r1, r2;
    split(r, r1, r2);
    d.halves.push_back(r1);
    d.halves.push_back(r2);
  }
  return d;
}

// Independent calls one after another: they may overlap in the processor.
void BM_vSum(benchmark::State& st) {
  const int M = int(st.range(0));
  const BoundData& d = boundData(M);
  float const* x = d.pair.s1.S.data() + 100 * M;
  const short m = short(M);
  for (auto _ : st) {
    benchmark::DoNotOptimize(x);
    float s = vSum(x, m);
    benchmark::DoNotOptimize(s);
  }
}

// One vSum at a time: each call's input address depends on the previous
// result, so calls do not overlap. This is the time of one vSum's chain of
// M additions, which a bound also has to wait for.
void BM_vSumChained(benchmark::State& st) {
  const int M = int(st.range(0));
  const BoundData& d = boundData(M);
  float const* x = d.pair.s1.S.data() + 100 * M;
  const short m = short(M);
  float s = 0.0f;
  for (auto _ : st) {
    s = vSum(x + zeroFrom(s), m);
    benchmark::DoNotOptimize(s);
  }
}

// Every bound benchmark below runs one call at a time like BM_vSumChained:
// the next region's index depends on the previous lb.
void BM_getBounds(benchmark::State& st, std::string name) {
  const int M = int(st.range(0));
  const BoundData& d = boundData(M);
  float* S1 = const_cast<float*>(d.pair.s1.S.data());
  float* S2 = const_cast<float*>(d.pair.s2.S.data());
  const short m = short(M);
  std::size_t k = 0;
  float lb = 0.0f, ub = 0.0f;
  for (auto _ : st) {
    getBounds(S1, S2, m, d.regions[k + zeroFrom(lb)], lb, ub, name);
    benchmark::DoNotOptimize(ub);
    k = (k + 1) & 4095;
  }
}

// The search's bounder on unrelated regions one after another: no envelope
// of one region serves the next. Cold: without the memo of segment sums;
// search: with it, as a search sets it up (after the first pass over the
// regions every sum is memoised); split: the two halves of each split in
// turn, the pattern of a search (the unsplit sequence's envelope serves
// both).
void runPairBounds(benchmark::State& st, const std::string& name, bool memo, bool halves) {
  const int M = int(st.range(0));
  const BoundData& d = boundData(M);
  PairBounds pb(d.pair.s1.S.data(), d.pair.s2.S.data(), short(M),
                distFromName(name, Build::Lists), Build::Lists);
  if (memo) pb.memoSegments(short(kFrames), 1, 240);
  const std::vector<Rset>& rs = halves ? d.halves : d.regions;
  const std::size_t mask = rs.size() - 1;
  std::size_t k = 0;
  float lb = 0.0f, ub = 0.0f;
  for (auto _ : st) {
    pb(rs[k + zeroFrom(lb)], lb, ub);
    benchmark::DoNotOptimize(lb);
    benchmark::DoNotOptimize(ub);
    k = (k + 1) & mask;
  }
}

void BM_PairBoundsCold(benchmark::State& st, std::string name) {
  runPairBounds(st, name, false, false);
}
void BM_PairBounds(benchmark::State& st, std::string name) {
  runPairBounds(st, name, true, false);
}
void BM_PairBoundsSplit(benchmark::State& st, std::string name) {
  runPairBounds(st, name, true, true);
}

// ---- Searches -----------------------------------------------------------

struct Workload {
  std::string name;
  int n, M, L, T, nRes;
  std::string dist;
};

struct SearchOutcome {
  SearchStats stats;
  Rset first{};
  float firstLb = 0;
  int found = 0;
  std::vector<int> roundIters;
  double firstSeconds = 0;  // from the call to the first result, per search
};

std::map<std::string, SearchOutcome> gSearch;
std::map<std::string, ExhaustiveResult> gExhaustive;
std::map<std::string, std::uint64_t> gCandidates;
std::map<std::string, bool> gSampled;
std::map<std::string, std::size_t> gReplayed;  // regions per replay

const PlantedPair& pairData(int n, int M, int L, int T) {
  static std::map<std::vector<int>, std::unique_ptr<PlantedPair>> cache;
  auto& slot = cache[{n, M, L, T}];
  if (!slot) slot = std::make_unique<PlantedPair>(plantedPair(1234 + n + T, M, n, L, T));
  return *slot;
}

PairInputs pairInputs(const PlantedPair& p, const Workload& w) {
  PairInputs in;
  in.S1 = p.s1.S.data();
  in.S2 = p.s2.S.data();
  in.M = short(w.M);
  in.n = short(w.n);
  in.L = short(w.L);
  in.T = short(w.T);
  return in;
}

// The time to the first result, averaged over the benchmark's iterations,
// and the counters every search row shows.
void finishSearch(benchmark::State& st, SearchOutcome& out, double firstSum) {
  out.firstSeconds = firstSum / double(st.iterations());
  st.counters["iters"] = double(out.stats.iterations);
  st.counters["bounded"] = double(out.stats.bounded);
  st.counters["peakQ"] = double(out.stats.peakQueue);
}

void BM_Search(benchmark::State& st, Workload w) {
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  const PairInputs in = pairInputs(p, w);
  SearchParams params;
  params.maxIter = 100000000;
  params.nRes = short(w.nRes);
  params.isVerbose = false;
  SearchOutcome out;
  double firstSum = 0;
  for (auto _ : st) {
    out.roundIters.clear();
    const auto t0 = Clock::now();
    out.found = runPairwise<Build::Lists>(
        in, distFromName(w.dist, Build::Lists), params, &quiet,
        [&](int j, const SearchResult<State>& r) {
          if (j == 0) {
            firstSum += since(t0);
            out.first = r.state.region;
            out.firstLb = r.state.lb;
          }
          out.roundIters.push_back(r.nIter);
        },
        &out.stats);
  }
  finishSearch(st, out, firstSum);
  gSearch[w.name] = out;
}

// Bounding the initial cover alone, as a search does it: a new bounder with
// the search's memo of segment sums, one bound per window.
void BM_Cover(benchmark::State& st, Workload w) {
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  for (auto _ : st) {
    PairBounds pb(p.s1.S.data(), p.s2.S.data(), short(w.M), distFromName(w.dist, Build::Lists),
                  Build::Lists);
    pb.memoSegments(short(w.n), short(std::max(1, w.L - w.T)), short(std::min(w.n, w.L + w.T)));
    forEachWindow<4>(short(w.n), short(w.L), short(w.T), [&](Rset& r) {
      float lb, ub;
      pb(r, lb, ub);
      benchmark::DoNotOptimize(lb);
    });
  }
}

// The regions a search bounds first (its cover, then its first iterations),
// recorded from a search of the same workload that stops after them, and
// replayed alone through a new bounder with the search's memo: the mean time
// of one of the search's own bounds, with nothing else around it.
constexpr std::size_t kRecorded = std::size_t(1) << 19;

class Recorder : public PairProblem<Build::Lists> {
 public:
  Recorder(const PairInputs& in, Dist dist, std::vector<Rset>& out)
      : PairProblem<Build::Lists>(in, dist, &quiet), out_(out) {}
  void bound(const Rset& r, float& lb, float& ub) {
    if (out_.size() < kRecorded) out_.push_back(r);
    PairProblem<Build::Lists>::bound(r, lb, ub);
  }

 private:
  std::vector<Rset>& out_;
};

const std::vector<Rset>& recorded(const Workload& w) {
  static std::map<std::string, std::vector<Rset>> cache;
  auto it = cache.find(w.name);
  if (it != cache.end()) return it->second;
  std::vector<Rset>& out = cache[w.name];
  out.reserve(kRecorded);
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  Recorder rec(pairInputs(p, w), distFromName(w.dist, Build::Lists), out);
  SearchParams params;
  params.maxIter = std::uint32_t(kRecorded / 2);
  params.nRes = 1;
  params.isVerbose = false;
  Rounds<Recorder> rounds(rec, params, &quiet);
  rounds.run([](int, const SearchResult<State>&) {});
  return out;
}

void BM_Replay(benchmark::State& st, Workload w) {
  const std::vector<Rset>& rs = recorded(w);
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  for (auto _ : st) {
    PairBounds pb(p.s1.S.data(), p.s2.S.data(), short(w.M), distFromName(w.dist, Build::Lists),
                  Build::Lists);
    pb.memoSegments(short(w.n), short(std::max(1, w.L - w.T)), short(std::min(w.n, w.L + w.T)));
    for (const Rset& r : rs) {
      float lb, ub;
      pb(r, lb, ub);
      benchmark::DoNotOptimize(lb);
      benchmark::DoNotOptimize(ub);
    }
  }
  st.counters["regions"] = double(rs.size());
  gReplayed[w.name] = rs.size();
}

template <Dist D>
ExhaustiveResult runExhaustive(const PlantedPair& p, const Workload& w, int from, int to) {
  return exhaustive<D>(p.s1, p.s2, w.L, w.T, from, to);
}

ExhaustiveResult exhaustiveOf(const PlantedPair& p, const Workload& w, int from, int to) {
  return w.dist == "X2" ? runExhaustive<Dist::X2>(p, w, from, to)
                        : runExhaustive<Dist::L1>(p, w, from, to);
}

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

constexpr int kTriN = 600, kTriM = 32, kTriL = 30, kTriT = 6;

const PlantedTriple& triData() {
  static const PlantedTriple t = plantedTriple(99, kTriM, kTriN, kTriL, kTriT);
  return t;
}

SearchOutcome gTri;
ExhaustiveTriResult gTriExhaustive;
Cset gTriFirst{};

TriInputs triInputs() {
  const PlantedTriple& t = triData();
  TriInputs in;
  in.S1 = t.s[0].S.data();
  in.S2 = t.s[1].S.data();
  in.S3 = t.s[2].S.data();
  in.M = short(kTriM);
  in.n = short(kTriN);
  in.L = short(kTriL);
  in.T = short(kTriT);
  return in;
}

void BM_SearchThreeway(benchmark::State& st) {
  const TriInputs in = triInputs();
  SearchParams params;
  params.maxIter = 100000000;
  params.nRes = 3;
  params.isVerbose = false;
  SearchOutcome out;
  double firstSum = 0;
  for (auto _ : st) {
    out.roundIters.clear();
    const auto t0 = Clock::now();
    out.found = runThreeway(in, dist3FromName("l1"), params, &quiet,
                            [&](int j, const SearchResult<StateTri>& r) {
                              if (j == 0) {
                                firstSum += since(t0);
                                gTriFirst = r.state.region;
                                out.firstLb = r.state.lb;
                              }
                              out.roundIters.push_back(r.nIter);
                            },
                            &out.stats);
  }
  finishSearch(st, out, firstSum);
  gTri = out;
}

// As for the pairwise searches: the first regions the three-way search
// bounds, replayed alone through a new bounder.
class TriRecorder : public TriProblem {
 public:
  TriRecorder(const TriInputs& in, std::vector<Cset>& out)
      : TriProblem(in, dist3FromName("l1"), &quiet), out_(out) {}
  void bound(const Cset& c, float& lb, float& ub) {
    if (out_.size() < kRecorded) out_.push_back(c);
    TriProblem::bound(c, lb, ub);
  }

 private:
  std::vector<Cset>& out_;
};

std::size_t gTriReplayed = 0;

void BM_ReplayThreeway(benchmark::State& st) {
  static const std::vector<Cset> cs = [] {
    std::vector<Cset> out;
    out.reserve(kRecorded);
    TriRecorder rec(triInputs(), out);
    SearchParams params;
    params.maxIter = std::uint32_t(kRecorded / 2);
    params.nRes = 1;
    params.isVerbose = false;
    Rounds<TriRecorder> rounds(rec, params, &quiet);
    rounds.run([](int, const SearchResult<StateTri>&) {});
    return out;
  }();
  const PlantedTriple& t = triData();
  for (auto _ : st) {
    TriBounds tb(t.s[0].S.data(), t.s[1].S.data(), t.s[2].S.data(), short(kTriM),
                 dist3FromName("l1"));
    for (const Cset& c : cs) {
      float lb, ub;
      tb(c, lb, ub);
      benchmark::DoNotOptimize(lb);
      benchmark::DoNotOptimize(ub);
    }
  }
  st.counters["regions"] = double(cs.size());
  gTriReplayed = cs.size();
}

void BM_CoverThreeway(benchmark::State& st) {
  const PlantedTriple& t = triData();
  for (auto _ : st) {
    TriBounds tb(t.s[0].S.data(), t.s[1].S.data(), t.s[2].S.data(), short(kTriM),
                 dist3FromName("l1"));
    forEachWindow<6>(short(kTriN), short(kTriL), short(kTriT), [&](Cset& c) {
      float lb, ub;
      tb(c, lb, ub);
      benchmark::DoNotOptimize(lb);
    });
  }
}

void BM_ExhaustiveThreeway(benchmark::State& st) {
  ExhaustiveTriResult res;
  for (auto _ : st) res = exhaustiveTri(triData().s, kTriL, kTriT);
  st.counters["candidates"] = double(res.evaluated);
  gTriExhaustive = res;
}

std::vector<Workload> workloads() {
  std::vector<Workload> w;
  for (int n : {2000, 8000}) {
    if (gQuick && n != 2000) continue;
    for (const char* d : {"l1", "X2"})
      for (int T : {15, 30, 60}) {
        char name[64];
        std::snprintf(name, sizeof name, "n=%d %s T=%d", n, d, T);
        w.push_back({name, n, 64, 60, T, 3, d});
      }
  }
  return w;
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

// ---- The exact search (opt.search = 'exact') --------------------------------
//
// Round 1 only: the time to the exact optimum, on 1 and on 4 threads.

struct ExactOutcome {
  exact::Result first;
  int found = 0;
};
std::map<std::string, ExactOutcome> gExact;
constexpr unsigned kExactThreads[] = {1, 4};

exact::Params exactParams(unsigned threads) {
  exact::Params params;
  params.nRes = 1;
  params.threads = threads;
  params.isVerbose = false;
  return params;
}

void BM_Exact(benchmark::State& st, Workload w, unsigned threads) {
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  const PairInputs in = pairInputs(p, w);
  const exact::Params params = exactParams(threads);
  ExactOutcome out;
  for (auto _ : st) {
    exact::runPairwise(in, distFromName(w.dist, Build::Lists), Build::Lists, params, &quiet,
                       nullptr, [&](int, const exact::Result& r) { out.first = r; }, &out.found);
  }
  st.counters["work"] = double(out.first.work);
  gExact[w.name + "/" + std::to_string(threads)] = out;
}

void BM_ExactThreeway(benchmark::State& st, unsigned threads) {
  const TriInputs in = triInputs();
  const exact::Params params = exactParams(threads);
  ExactOutcome out;
  for (auto _ : st) {
    exact::runThreeway(in, dist3FromName("l1"), params, &quiet, nullptr,
                       [&](int, const exact::Result& r) { out.first = r; }, &out.found);
  }
  st.counters["work"] = double(out.first.work);
  gExact["3-way/" + std::to_string(threads)] = out;
}

// ---- Reporting ------------------------------------------------------------

// Collects every run (seconds per iteration, real time; the least of the
// repetitions) and optionally forwards it to Google Benchmark's console
// report.
class Collector : public benchmark::BenchmarkReporter {
 public:
  explicit Collector(bool verbose) : verbose_(verbose) {}
  bool ReportContext(const Context& c) override {
    return verbose_ ? console_.ReportContext(c) : true;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      std::string key = r.run_name.function_name;
      if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
      const double s = r.real_accumulated_time / double(r.iterations);
      auto it = seconds_.find(key);
      if (it == seconds_.end() || s < it->second) seconds_[key] = s;
    }
    if (verbose_) console_.ReportRuns(runs);
  }
  void Finalize() override {
    if (verbose_) console_.Finalize();
  }
  double sec(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? -1.0 : it->second;
  }

 private:
  bool verbose_;
  benchmark::ConsoleReporter console_;
  std::map<std::string, double> seconds_;
};

std::string bname(const char* kind, const std::string& what, int M) {
  return std::string(kind) + "/" + what + "/" + std::to_string(M);
}

void printTables(const Collector& c, bool baselineOk) {
  std::printf("\nBounds: ns per call, one call at a time (each waits for the previous result),\n");
  std::printf("and in brackets the multiple of one vSum over the same M. getBounds = the plain\n");
  std::printf("call; cold = the search's bounder (PairBounds) without its memo of segment sums;\n");
  std::printf("search = with the memo, as in a search; split = the two halves of each split in\n");
  std::printf("turn, the search's own pattern. 2000 frames, 4096 regions.\n\n");
  std::printf("%-16s", "");
  for (int M : kMs) std::printf(" %15s", ("M=" + std::to_string(M)).c_str());
  double vs[4];
  std::printf("\n%-16s", "vSum");
  for (int k = 0; k < 4; ++k) {
    vs[k] = c.sec("BM_vSumChained/" + std::to_string(kMs[k])) * 1e9;
    std::printf(" %8.1f       ", vs[k]);
  }
  std::printf("\n%-16s", "vSum overlapped");
  for (int k = 0; k < 4; ++k) {
    const double ns = c.sec("BM_vSum/" + std::to_string(kMs[k])) * 1e9;
    std::printf(" %8.1f (%4.2f)", ns, ns / vs[k]);
  }
  std::printf("\n");
  for (const char* d : kNames) {
    const char* kinds[4] = {"BM_getBounds", "BM_PairBoundsCold", "BM_PairBounds",
                            "BM_PairBoundsSplit"};
    const char* labels[4] = {"getBounds", "cold", "search", "split"};
    for (int r = 0; r < 4; ++r) {
      std::printf("%-6s %-9s", r == 0 ? d : "", labels[r]);
      for (int k = 0; k < 4; ++k) {
        const double ns = c.sec(bname(kinds[r], d, kMs[k])) * 1e9;
        if (ns < 0)
          std::printf(" %15s", "-");
        else
          std::printf(" %8.1f (%4.1f)", ns, ns / vs[k]);
      }
      std::printf("\n");
    }
  }

  std::printf("\nSearches: somri2's search, M=64, L=60, nRes=3, a planted common segment pair.\n");
  std::printf("iters, bounded, peakQ = iterations, regions bounded, largest queue, over all\n");
  std::printf("rounds; time = the whole call; 1st = from the call to the first result; cover =\n");
  std::printf("bounding the initial cover alone; bound = mean ns of one of the search's own\n");
  std::printf("bounds (its first %zu regions, replayed alone through a new bounder); floor =\n",
              kRecorded);
  std::printf("bounded x bound; x flr = time / floor. exh s = exhaustive search over every\n");
  std::printf("candidate of the cover, the same integral images, one thread; x = its time over\n");
  std::printf("the search's time to the first result\n");
  std::printf("(* = timed on a block of B1 values around the search's first result and\n");
  std::printf("extrapolated by candidate count); same = identical first result (value bits and\n");
  std::printf("segments; for * within the block).\n\n");
  std::printf("%-15s %8s %8s %8s %9s %8s %7s %6s %8s %5s | %10s %8s %7s %4s\n", "workload",
              "iters", "bounded", "peakQ", "time ms", "1st ms", "cover", "bound", "floor",
              "x flr", "candidates", "exh s", "x", "same");
  for (const Workload& w : workloads()) {
    auto it = gSearch.find(w.name);
    if (it == gSearch.end()) continue;
    const SearchOutcome& s = it->second;
    const double t = c.sec("BM_Search/" + w.name);
    const double one = c.sec("BM_Replay/" + w.name) / double(std::max<std::size_t>(1, gReplayed[w.name]));
    const double floor = double(s.stats.bounded) * one;
    const double cover = c.sec("BM_Cover/" + w.name);
    std::printf("%-15s %8llu %8llu %8zu %9.1f %8.1f %7.2f %6.1f %8.1f %5.2f |", w.name.c_str(),
                (unsigned long long)s.stats.iterations, (unsigned long long)s.stats.bounded,
                s.stats.peakQueue, t * 1e3, s.firstSeconds * 1e3, cover * 1e3, one * 1e9,
                floor * 1e3, t / floor);
    auto ex = gExhaustive.find(w.name);
    if (ex == gExhaustive.end()) {
      std::printf("\n");
      continue;
    }
    const ExhaustiveResult& e = ex->second;
    const std::uint64_t total = gCandidates[w.name];
    const bool sampled = gSampled[w.name];
    const double full = c.sec("BM_Exhaustive/" + w.name) * double(total) / double(e.evaluated);
    const Rset& f = s.first;
    const bool same = e.best == s.firstLb && e.b1 == f.lo[0] && e.e1 == f.lo[1] &&
                      e.b2 == f.lo[2] && e.e2 == f.lo[3] && isUniqR(f) &&
                      (sampled || e.evaluated == total);
    std::printf(" %10llu %7.2f%s %7.1f %4s\n", (unsigned long long)total, full,
                sampled ? "*" : " ", full / s.firstSeconds, same ? "yes" : "NO");
    if (!same)
      std::printf("    exhaustive %.9g at (%d,%d,%d,%d); search %.9g at (%d,%d,%d,%d)\n", e.best,
                  e.b1, e.e1, e.b2, e.e2, s.firstLb, f.lo[0], f.lo[1], f.lo[2], f.lo[3]);
  }
  const double t3 = c.sec("BM_SearchThreeway");
  if (t3 > 0) {
    const double one =
        c.sec("BM_ReplayThreeway") / double(std::max<std::size_t>(1, gTriReplayed));
    const double floor = double(gTri.stats.bounded) * one;
    const double cover = c.sec("BM_CoverThreeway");
    std::printf("%-15s %8llu %8llu %8zu %9.1f %8.1f %7.2f %6.1f %8.1f %5.2f |", "3-way n=600",
                (unsigned long long)gTri.stats.iterations, (unsigned long long)gTri.stats.bounded,
                gTri.stats.peakQueue, t3 * 1e3, gTri.firstSeconds * 1e3, cover * 1e3, one * 1e9,
                floor * 1e3, t3 / floor);
    const double ex = c.sec("BM_ExhaustiveThreeway");
    if (ex > 0) {
      const ExhaustiveTriResult& e = gTriExhaustive;
      bool same = e.best == gTri.firstLb && isUniqR(gTriFirst) &&
                  e.evaluated == countTriples(kTriN, kTriL, kTriT);
      for (int k = 0; k < 6; ++k) same = same && e.lo[k] == gTriFirst.lo[k];
      std::printf(" %10llu %7.2f  %7.1f %4s\n", (unsigned long long)e.evaluated, ex,
                  ex / gTri.firstSeconds, same ? "yes" : "NO");
    } else {
      std::printf("\n");
    }
    std::printf("  (three-way l1, n=600, M=32, L=30, T=6, nRes=3, one segment planted in all three)\n");
  }
  std::printf("\nExact search (opt.search = 'exact'), round 1: time to the exact optimum, ms, on\n");
  std::printf("1 and 4 threads; work = regions bounded + candidates valued (1 thread); exh s =\n");
  std::printf("the exhaustive baseline above (one thread); x exh = its time over the exact\n");
  std::printf("search's; bf 1st = the best-first search's time to its first result (above);\n");
  std::printf("same = the exhaustive baseline's value bits and segments.\n\n");
  std::printf("%-15s %9s %9s %9s | %8s %8s %8s | %9s %8s %4s\n", "workload", "work", "1 thr", "4 thr",
              "exh s", "x exh 1", "x exh 4", "bf 1st", "x bf 1", "same");
  auto exactRow = [&](const std::string& name, const std::string& key, double exh, bool sampled,
                      double bf, bool haveEx, float exBest, const int* exLo) {
    auto one = gExact.find(key + "/1");
    auto four = gExact.find(key + "/4");
    if (one == gExact.end()) return;
    const double t1 = c.sec("BM_Exact/" + key + "/1");
    const double t4 = four == gExact.end() ? -1.0 : c.sec("BM_Exact/" + key + "/4");
    std::printf("%-15s %9d %9.1f %9.1f |", name.c_str(), one->second.first.work, t1 * 1e3, t4 * 1e3);
    if (exh > 0)
      std::printf(" %7.2f%s %8.1f %8.1f |", exh, sampled ? "*" : " ", exh / t1, exh / t4);
    else
      std::printf(" %8s %8s %8s |", "-", "-", "-");
    if (bf > 0)
      std::printf(" %9.1f %8.1f", bf * 1e3, bf / t1);
    else
      std::printf(" %9s %8s", "-", "-");
    if (haveEx) {
      const exact::Result& r = one->second.first;
      bool same = r.finished && r.value == exBest;
      const int k = key.rfind("3-way", 0) == 0 ? 6 : 4;
      for (int i = 0; i < k; ++i) same = same && r.tuple[i] == exLo[i];
      if (four != gExact.end()) {
        const exact::Result& q = four->second.first;
        for (int i = 0; i < k; ++i) same = same && q.tuple[i] == r.tuple[i];
        same = same && q.value == r.value;
      }
      std::printf(" %4s\n", same ? "yes" : "NO");
    } else {
      std::printf(" %4s\n", "-");
    }
  };
  for (const Workload& w : workloads()) {
    auto ex = gExhaustive.find(w.name);
    double exh = -1;
    bool sampled = false, have = false;
    float best = 0;
    int lo[4] = {0, 0, 0, 0};
    if (ex != gExhaustive.end()) {
      const ExhaustiveResult& e = ex->second;
      exh = c.sec("BM_Exhaustive/" + w.name) * double(gCandidates[w.name]) / double(e.evaluated);
      sampled = gSampled[w.name];
      have = true;
      best = e.best;
      lo[0] = e.b1;
      lo[1] = e.e1;
      lo[2] = e.b2;
      lo[3] = e.e2;
    }
    auto sr = gSearch.find(w.name);
    const double bf = sr == gSearch.end() ? -1.0 : sr->second.firstSeconds;
    exactRow(w.name, w.name, exh, sampled, bf, have, best, lo);
  }
  {
    const double ex = c.sec("BM_ExhaustiveThreeway");
    exactRow("3-way n=600", "3-way", ex, false, gTri.firstSeconds > 0 ? gTri.firstSeconds : -1.0,
             ex > 0, gTriExhaustive.best, gTriExhaustive.lo);
  }
  std::printf("\nIterations per round:\n");
  for (const Workload& w : workloads()) {
    auto it = gSearch.find(w.name);
    if (it == gSearch.end()) continue;
    std::printf("  %-15s", w.name.c_str());
    for (int k : it->second.roundIters) std::printf(" %9d", k);
    std::printf("\n");
  }
  if (!gTri.roundIters.empty()) {
    std::printf("  %-15s", "3-way n=600");
    for (int k : gTri.roundIters) std::printf(" %9d", k);
    std::printf("\n");
  }
  std::printf("sizeof(State) = %zu bytes (pairwise queue state)\n", sizeof(State));
  std::printf("baseline arithmetic against getBounds: %s\n", baselineOk ? "identical" : "DIFFERENT");
}

void registerAll() {
  for (int M : kMs)
    benchmark::RegisterBenchmark("BM_vSum", BM_vSum)->Arg(M)->MinTime(0.05)->Repetitions(3);
  for (int M : kMs)
    benchmark::RegisterBenchmark("BM_vSumChained", BM_vSumChained)
        ->Arg(M)
        ->MinTime(0.05)
        ->Repetitions(3);
  auto bounds = [](const std::string& name, void (*fn)(benchmark::State&, std::string),
                   const std::string& d, int M) {
    benchmark::RegisterBenchmark((name + "/" + d).c_str(), fn, d)
        ->Arg(M)
        ->MinTime(0.05)
        ->Repetitions(3);
  };
  for (const char* d : kNames)
    for (int M : kMs) {
      bounds("BM_getBounds", BM_getBounds, d, M);
      bounds("BM_PairBoundsCold", BM_PairBoundsCold, d, M);
      bounds("BM_PairBounds", BM_PairBounds, d, M);
      bounds("BM_PairBoundsSplit", BM_PairBoundsSplit, d, M);
    }
  for (const Workload& w : workloads()) {
    benchmark::RegisterBenchmark(("BM_Search/" + w.name).c_str(), BM_Search, w)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Replay/" + w.name).c_str(), BM_Replay, w)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.1)
        ->Repetitions(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Cover/" + w.name).c_str(), BM_Cover, w)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.1)
        ->Repetitions(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_Exhaustive/" + w.name).c_str(), BM_Exhaustive, w)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_ReplayThreeway", BM_ReplayThreeway)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.1)
      ->Repetitions(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SearchThreeway", BM_SearchThreeway)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.2)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_CoverThreeway", BM_CoverThreeway)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.1)
      ->Repetitions(3)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ExhaustiveThreeway", BM_ExhaustiveThreeway)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
  for (const Workload& w : workloads())
    for (unsigned t : kExactThreads)
      benchmark::RegisterBenchmark(("BM_Exact/" + w.name + "/" + std::to_string(t)).c_str(),
                                   BM_Exact, w, t)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.2)
          ->UseRealTime();
  for (unsigned t : kExactThreads)
    benchmark::RegisterBenchmark(("BM_Exact/3-way/" + std::to_string(t)).c_str(), BM_ExactThreeway, t)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->UseRealTime();
}

}  // namespace
}  // namespace bench
}  // namespace somri

int main(int argc, char** argv) {
  bool verbose = false;
  const char* speech = nullptr;
  bool exactOnly = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0)
      somri::bench::gFull = true;
    else if (std::strcmp(argv[i], "--quick") == 0)
      somri::bench::gQuick = true;
    else if (std::strcmp(argv[i], "--verbose") == 0)
      verbose = true;
    else if (std::strncmp(argv[i], "--speech=", 9) == 0)
      speech = argv[i] + 9;
    else if (std::strcmp(argv[i], "--exact-only") == 0)
      exactOnly = true;
    else
      rest.push_back(argv[i]);
  }
  if (exactOnly) {
    somri::bench::printExactCostTable(somri::bench::gQuick, speech);
    return 0;
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  const bool baselineOk = somri::bench::baselineAgrees();
  somri::bench::registerAll();
  somri::bench::Collector collector(verbose);
  benchmark::RunSpecifiedBenchmarks(&collector);
  somri::bench::printTables(collector, baselineOk);
  somri::bench::printExactCostTable(somri::bench::gQuick, speech);
  benchmark::Shutdown();
  return baselineOk ? 0 : 1;
}
