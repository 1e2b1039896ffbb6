// The exact search's entry points: the rules of a call (space.cpp), then the
// instantiation of its build (dispatch.h).
#include "exact/exact.h"

#include "exact/dispatch.h"
#include "exact/space.h"

#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace somri::exact {

std::atomic<bool> gFailWorkers{false};

unsigned availableThreads() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

Outcome runPairwise(const PairInputs& in, Dist dist, Build build, const Params& p, PrintFn print,
                    PollFn stop, const WriteFn& write, int* found) {
  *found = 0;
  Space<2> sp;
  if (!pairSpace(in, dist, build, p.offsets, sp)) return Outcome::Done;
  if (build == Build::Four) return runFour(sp, dist, p, print, stop, write, found);
  for (int k = 0; k < in.K1; ++k) sp.forbid[0].push_back(Forbid{in.ex1[2 * k], in.ex1[2 * k + 1]});
  for (int k = 0; k < in.K2; ++k) sp.forbid[1].push_back(Forbid{in.ex2[2 * k], in.ex2[2 * k + 1]});
  return runLists(sp, dist, p, print, stop, write, found);
}

Outcome runThreeway(const TriInputs& in, Dist3 dist, const Params& p, PrintFn print, PollFn stop,
                    const WriteFn& write, int* found) {
  *found = 0;
  Space<3> sp;
  if (!triSpace(in, p.offsets, sp)) return Outcome::Done;
  const short* ex[3] = {in.ex1, in.ex2, in.ex3};
  const short K[3] = {in.K1, in.K2, in.K3};
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < K[s]; ++k) sp.forbid[s].push_back(Forbid{ex[s][2 * k] - 1, ex[s][2 * k + 1] + 1});
  return runThree(sp, dist, p, print, stop, write, found);
}

namespace inspect {

void failWorkerThreads(bool on) { gFailWorkers.store(on); }

float pairBound(const PairInputs& in, Dist dist, Build build, const int* bl, const int* bh,
                const int* el, const int* eh) {
  return pairBound(in, dist, build, Params::Offsets{}, bl, bh, el, eh);
}

float triBound(const TriInputs& in, Dist3 dist, const int* bl, const int* bh, const int* el,
               const int* eh) {
  return triBound(in, dist, Params::Offsets{}, bl, bh, el, eh);
}

float pairBound(const PairInputs& in, Dist dist, Build build, const Params::Offsets& o, const int* bl,
                const int* bh, const int* el, const int* eh) {
  Space<2> sp;
  if (!pairSpace(in, dist, build, o, sp)) return kInf;
  return build == Build::Four ? boundFour(sp, dist, bl, bh, el, eh) : boundLists(sp, dist, bl, bh, el, eh);
}

float triBound(const TriInputs& in, Dist3 dist, const Params::Offsets& o, const int* bl, const int* bh,
               const int* el, const int* eh) {
  Space<3> sp;
  if (!triSpace(in, o, sp)) return kInf;
  return boundThree(sp, dist, bl, bh, el, eh);
}

}  // namespace inspect
}  // namespace somri::exact
