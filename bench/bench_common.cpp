// The workloads of somri_bench, their inputs and the outcomes the benchmarks
// leave for the tables.
#include "bench/bench.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace somri {
namespace bench {

static_assert(sizeof(State) <= 32, "a pairwise queue state takes at most 32 bytes");

// Takes the place of a printf-like function where a search expects one, so that its messages cost
// no output time.
int quiet(const char*, ...) { return 0; }

// main sets both flags from the command line before registerAll runs; workloads reads gQuick on
// each call, so a later change would alter the list.
bool gFull = false;
bool gQuick = false;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::map<std::string, SearchOutcome> gSearch;
std::map<std::string, ExhaustiveResult> gExhaustive;
std::map<std::string, std::uint64_t> gCandidates;
std::map<std::string, bool> gSampled;
std::map<std::string, std::size_t> gReplayed;  // regions per replay

// Each parameter set is generated once, with a seed that depends only on n and T, so benchmarks of
// one workload share the same data. The reference stays valid as the cache grows, because map
// entries do not move and the pair sits behind a unique_ptr.
const PlantedPair& pairData(int n, int M, int L, int T) {
  static std::map<std::vector<int>, std::unique_ptr<PlantedPair>> cache;
  auto& slot = cache[{n, M, L, T}];
  if (!slot) slot = std::make_unique<PlantedPair>(plantedPair(1234 + n + T, M, n, L, T));
  return *slot;
}

// The result only points into p, so p must outlive it; the sizes are narrowed to short and have to
// fit.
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
  // firstSum is the total over all iterations, while the counters below show whatever stats out
  // holds at the end.
  out.firstSeconds = firstSum / double(st.iterations());
  st.counters["iters"] = double(out.stats.iterations);
  st.counters["bounded"] = double(out.stats.bounded);
  st.counters["peakQ"] = double(out.stats.peakQueue);
}

const PlantedTriple& triData() {
  static const PlantedTriple t = plantedTriple(99, kTriM, kTriN, kTriL, kTriT);
  return t;
}

SearchOutcome gTri;
ExhaustiveTriResult gTriExhaustive;
Cset gTriFirst{};
std::size_t gTriReplayed = 0;
std::map<std::string, ExactOutcome> gExact;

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

std::vector<Workload> workloads() {
  std::vector<Workload> w;
  for (int n : {2000, 8000}) {
    if (gQuick && n != 2000) continue;
    for (const char* d : {"l1", "X2"})
      for (int T : {15, 30, 60}) {
        char name[64];
        // The name is also the key under which results are stored and found again, so it has to be
        // unique: 12 workloads in all, 6 with gQuick.
        std::snprintf(name, sizeof name, "n=%d %s T=%d", n, d, T);
        w.push_back({name, n, 64, 60, T, 3, d});
      }
  }
  return w;
}

}  // namespace bench
}  // namespace somri
