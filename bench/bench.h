// What the parts of somri_bench share: the workloads and their inputs, the
// outcomes the benchmarks leave for the tables, and the benchmark functions
// that bench_main.cpp registers.
//
//   bench_common.cpp     the workloads, their inputs and the shared outcomes
//   bench_bounds.cpp     the bounds on their own (vSum, getBounds, PairBounds)
//   bench_searches.cpp   the best-first searches: whole calls, covers, replays
//   bench_exhaustive.cpp the exhaustive baselines' drivers and their check
//   bench_exact.cpp      the exact search, round 1
//   bench_tables.cpp     the short tables printed at the end
#ifndef SOMRI_BENCH_BENCH_H
#define SOMRI_BENCH_BENCH_H

#include "bench/workload.h"
#include "exact/exact.h"
#include "pairwise/bounds.h"
#include "pairwise/pairwise.h"
#include "pairwise/region.h"
#include "threeway/threeway.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace somri {
namespace bench {

int quiet(const char*, ...);

inline const char* const kNames[] = {"l1", "l2", "X2", "int", "kl", "inner", "cross", "cos"};
inline constexpr int kMs[] = {16, 64, 256, 1024};
extern bool gFull;
extern bool gQuick;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0);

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

extern std::map<std::string, SearchOutcome> gSearch;
extern std::map<std::string, ExhaustiveResult> gExhaustive;
extern std::map<std::string, std::uint64_t> gCandidates;
extern std::map<std::string, bool> gSampled;
extern std::map<std::string, std::size_t> gReplayed;  // regions per replay

const PlantedPair& pairData(int n, int M, int L, int T);
PairInputs pairInputs(const PlantedPair& p, const Workload& w);
void finishSearch(benchmark::State& st, SearchOutcome& out, double firstSum);
std::vector<Workload> workloads();

// The regions a search bounds first, replayed alone (bench_searches.cpp).
inline constexpr std::size_t kRecorded = std::size_t(1) << 19;

// The three-way workload.
inline constexpr int kTriN = 600, kTriM = 32, kTriL = 30, kTriT = 6;
const PlantedTriple& triData();
TriInputs triInputs();
extern SearchOutcome gTri;
extern ExhaustiveTriResult gTriExhaustive;
extern Cset gTriFirst;
extern std::size_t gTriReplayed;

// The exact search, round 1 only, on 1 and on 4 threads.
struct ExactOutcome {
  exact::Result first;
  int found = 0;
};
extern std::map<std::string, ExactOutcome> gExact;
inline constexpr unsigned kExactThreads[] = {1, 4};

// bench_bounds.cpp
void BM_vSum(benchmark::State& st);
void BM_vSumChained(benchmark::State& st);
void BM_getBounds(benchmark::State& st, std::string name);
void BM_PairBoundsCold(benchmark::State& st, std::string name);
void BM_PairBounds(benchmark::State& st, std::string name);
void BM_PairBoundsSplit(benchmark::State& st, std::string name);

// bench_searches.cpp
void BM_Search(benchmark::State& st, Workload w);
void BM_Cover(benchmark::State& st, Workload w);
void BM_Replay(benchmark::State& st, Workload w);
void BM_SearchThreeway(benchmark::State& st);
void BM_ReplayThreeway(benchmark::State& st);
void BM_CoverThreeway(benchmark::State& st);

// bench_exhaustive.cpp
void BM_Exhaustive(benchmark::State& st, Workload w);
void BM_ExhaustiveThreeway(benchmark::State& st);
bool baselineAgrees();

// bench_exact.cpp
void BM_Exact(benchmark::State& st, Workload w, unsigned threads);
void BM_ExactThreeway(benchmark::State& st, unsigned threads);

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

// bench_tables.cpp
void printTables(const Collector& c, bool baselineOk);

}  // namespace bench
}  // namespace somri

#endif
