// Benchmarks of the bounds and of whole searches, with an exhaustive-search
// baseline over the same candidates. Google Benchmark measures; at the end a
// short table puts every number next to its floor or its baseline. The parts
// live in files of their own (bench/bench.h lists them); this file registers
// the benchmarks, in the order they run, and reads the command line.
//
//   somri_bench [--full] [--quick] [--verbose] [benchmark flags]
//     --full     run the exhaustive baseline over every candidate, however long
//     --quick    only the n = 2000 searches (and every bound)
//     --verbose  also print Google Benchmark's own report
//     --speech=FILE  the speech workload of the exact search's cost table
//                (bench/speech_pair.py; run.sh writes it)
//     --exact-only   only the exact search's cost table
//     --rows=TEXT    with --exact-only: only the rows whose label contains TEXT
#include "bench/bench.h"
#include "bench/exact_cost.h"

#include <cstring>
#include <string>
#include <vector>

namespace somri {
namespace bench {
namespace {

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
  const char* rows = nullptr;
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
    else if (std::strncmp(argv[i], "--rows=", 7) == 0)
      rows = argv[i] + 7;
    else
      rest.push_back(argv[i]);
  }
  if (exactOnly) {
    somri::bench::printExactCostTable(somri::bench::gQuick, speech, rows);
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
