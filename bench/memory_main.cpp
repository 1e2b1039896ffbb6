// Peak memory of one pairwise search (somri2 arithmetic) with maxIter = 10^6.
//
//   somri_bench_memory [n [T [dist [nRes [maxIter]]]]]
//   somri_bench_memory exact [n [T [dist [threads]]]]
//
// The second form runs the exact search (round 1) on the bench's planted
// workload (M = 64, L = 60) and prints its peak resident set over what the
// inputs and the program held before it.
//
// Defaults: n = 8000 frames of independent random 64-bin histograms, L = 60,
// T = 60, "l1", nRes = 1, maxIter = 1000000: near-uniform histograms bound
// poorly, so the search runs to its iteration limit and the queue grows by
// one state in nearly every iteration (the worst case for memory). Prints the
// process's peak resident set (getrusage) before and after the search.
#include "bench/workload.h"
#include "exact/exact.h"
#include "pairwise/pairwise.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {
int quiet(const char*, ...) { return 0; }

// The peak address space (VmPeak of /proc/self/status) in kB, or 0.
long peakAddressKb() {
  long kb = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmPeak: %ld", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
}  // namespace

int exactMemory(int argc, char** argv) {
  using namespace somri;
  const int n = argc > 2 ? std::atoi(argv[2]) : 8000;
  const int T = argc > 3 ? std::atoi(argv[3]) : 60;
  const std::string dist = argc > 4 ? argv[4] : "l1";
  const unsigned threads = argc > 5 ? unsigned(std::atoi(argv[5])) : 4u;
  const int M = 64, L = 60;
  const bench::PlantedPair p = bench::plantedPair(1234 + n + T, M, n, L, T);
  PairInputs in;
  in.S1 = p.s1.S.data();
  in.S2 = p.s2.S.data();
  in.M = short(M);
  in.n = short(n);
  in.L = short(L);
  in.T = short(T);
  exact::Params params;
  params.nRes = 1;
  params.threads = threads;
  params.isVerbose = false;
  const long before = peakKb();
  exact::Result res;
  int found = 0;
  const auto t0 = std::chrono::steady_clock::now();
  exact::runPairwise(in, distFromName(dist, Build::Lists), Build::Lists, params, &quiet, nullptr,
                     [&](int, const exact::Result& r) { res = r; }, &found);
  const double sec =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long after = peakKb();
  std::printf("memory: exact search, n=%d M=%d L=%d T=%d %s, %u threads: %d result, work %llu, "
              "%.2f s\n",
              n, M, L, T, dist.c_str(), threads, found, (unsigned long long)res.work, sec);
  std::printf("memory: peak resident set %.1f MB, %.1f MB over the inputs and program (%.1f MB "
              "before the search)\n",
              after / 1024.0, (after - before) / 1024.0, before / 1024.0);
  return 0;
}

int main(int argc, char** argv) {
  using namespace somri;
  if (argc > 1 && std::string(argv[1]) == "exact") return exactMemory(argc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 8000;
  const int T = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::string dist = argc > 3 ? argv[3] : "l1";
  const int nRes = argc > 4 ? std::atoi(argv[4]) : 1;
  const unsigned long maxIter = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 1000000ul;
  const int M = 64, L = 60;

  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> v(0, 3);
  std::vector<std::vector<int>> f1(n, std::vector<int>(M)), f2(n, std::vector<int>(M));
  for (auto* f : {&f1, &f2})
    for (auto& fr : *f)
      for (int& x : fr) x = v(rng);
  const bench::Sequence s1 = bench::integral(f1, M), s2 = bench::integral(f2, M);
  f1.clear();
  f1.shrink_to_fit();
  f2.clear();
  f2.shrink_to_fit();

  PairInputs in;
  in.S1 = s1.S.data();
  in.S2 = s2.S.data();
  in.M = short(M);
  in.n = short(n);
  in.L = short(L);
  in.T = short(T);
  SearchParams params;
  params.maxIter = std::uint32_t(maxIter);
  params.nRes = short(nRes);
  params.isVerbose = false;

  const long before = peakKb();
  SearchStats stats;
  const auto t0 = std::chrono::steady_clock::now();
  const int found = runPairwise<Build::Lists>(in, distFromName(dist, Build::Lists), params,
                                              &quiet, [](int, const SearchResult<State>&) {},
                                              &stats);
  const double sec =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long after = peakKb();
  std::printf("memory: n=%d M=%d L=%d T=%d %s nRes=%d maxIter=%lu: %d results, %llu iterations, "
              "%llu bounded, peak queue %zu states (%zu bytes each), %.2f s\n",
              n, M, L, T, dist.c_str(), nRes, maxIter, found,
              (unsigned long long)stats.iterations, (unsigned long long)stats.bounded,
              stats.peakQueue, sizeof(State), sec);
  std::printf("memory: queue at most %.1f MB (%.1f bytes per state of its peak size; limit %llu)\n",
              stats.peakBytes / 1048576.0,
              stats.peakQueue ? double(stats.peakBytes) / double(stats.peakQueue) : 0.0,
              (unsigned long long)stats.memLimit);
  std::printf("memory: peak resident set %.1f MB (%.1f MB before the search: inputs and "
              "program)\n",
              after / 1024.0, before / 1024.0);
  std::printf("memory: peak address space %.1f MB\n", peakAddressKb() / 1024.0);
  return 0;
}
