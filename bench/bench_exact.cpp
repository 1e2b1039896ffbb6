// The exact search (opt.search = 'exact'), round 1 only: the time to the exact
// optimum, on 1 and on 4 threads.
#include "bench/bench.h"

namespace somri {
namespace bench {
namespace {

// One result is requested, which confines the search to round 1.
exact::Params exactParams(unsigned threads) {
  exact::Params params;
  params.nRes = 1;
  params.threads = threads;
  params.isVerbose = false;
  return params;
}

}  // namespace

void BM_Exact(benchmark::State& st, Workload w, unsigned threads) {
  const PlantedPair& p = pairData(w.n, w.M, w.L, w.T);
  const PairInputs in = pairInputs(p, w);
  const exact::Params params = exactParams(threads);
  ExactOutcome out;
  // Data and parameters are set up before this loop, so their cost is not timed. Each iteration
  // overwrites out, and the last one supplies the counter and the stored outcome.
  for (auto _ : st) {
    exact::runPairwise(in, distFromName(w.dist, Build::Lists), Build::Lists, params, &quiet,
                       nullptr, [&](int, const exact::Result& r) { out.first = r; }, &out.found);
  }
  st.counters["work"] = double(out.first.work);
  // The thread count is part of the key, so the runs on 1 and on 4 threads do not overwrite each
  // other; a repeated run with the same key does replace the entry.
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
  // Shares gExact with the pairwise runs; the 3-way prefix keeps its keys apart from the workload
  // names.
  gExact["3-way/" + std::to_string(threads)] = out;
}

}  // namespace bench
}  // namespace somri
