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

// Turns the public forms of a call into one Space and hands it to the search or bound of the
// chosen build. The overloads taking the short records convert them to Inputs and forward, so each
// rule is written once, in the Inputs overloads. There the order matters: pairSpace or triSpace
// fills the space first, the self settings and forbidden intervals are added next, and the run or
// bound function then reads it. The bound functions add no exclusion intervals.
std::atomic<bool> gFailWorkers{false};

unsigned availableThreads() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // This can fail, for example when the kernel's CPU mask is larger than cpu_set_t; the count then
  // comes from the standard library below.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown, and callers need at least 1.
  return n ? n : 1;
}

namespace {

void addList(Inputs& out, int s, const short* ex, int K) {
  // K intervals take 2 * K values, so K = 3 copies six shorts, widened to 32 bits. A negative K
  // counts as 0; cast directly to size_t it would become a huge length.
  out.ex[s].assign(ex, ex + 2 * std::size_t(K < 0 ? 0 : K));
}

}  // namespace

// Only the image pointers are taken over, so the caller's images must outlive the result; the
// exclusion lists are copied.
Inputs inputsOf(const PairInputs& in) {
  Inputs out;
  out.img[0] = in.S1;
  out.img[1] = in.S2;
  out.M = in.M;
  out.n = in.n;
  out.L = in.L;
  out.T = in.T;
  addList(out, 0, in.ex1, in.K1);
  addList(out, 1, in.ex2, in.K2);
  return out;
}

Inputs inputsOf(const TriInputs& in) {
  Inputs out;
  out.img[0] = in.S1;
  out.img[1] = in.S2;
  out.img[2] = in.S3;
  out.M = in.M;
  out.n = in.n;
  out.L = in.L;
  out.T = in.T;
  addList(out, 0, in.ex1, in.K1);
  addList(out, 1, in.ex2, in.K2);
  addList(out, 2, in.ex3, in.K3);
  return out;
}

Outcome runPairwise(const Inputs& in, Dist dist, Build build, const Params& p, PrintFn print,
                    PollFn stop, const WriteFn& write, int* found) {
  *found = 0;
  Space<2> sp;
  // With no space to search the call ends as Done, with *found already 0 and write never called.
  if (!pairSpace(in, dist, build, p.offsets, sp)) return Outcome::Done;
  // This build leaves before the self settings and intervals below are added to the space.
  if (build == Build::Four) return runFour(sp, dist, p, print, stop, write, found);
  sp.self.on = p.self.on;
  sp.self.gap = p.self.gap;
  // somri2's intervals [s, x] (a segment may end at s or begin at x).
  for (int s = 0; s < 2; ++s)
    for (std::size_t k = 0; k + 1 < in.ex[s].size(); k += 2)
      sp.forbid[s].push_back(Forbid{in.ex[s][k], in.ex[s][k + 1]});
  return runLists(sp, dist, p, print, stop, write, found);
}

Outcome runPairwise(const PairInputs& in, Dist dist, Build build, const Params& p, PrintFn print,
                    PollFn stop, const WriteFn& write, int* found) {
  return runPairwise(inputsOf(in), dist, build, p, print, stop, write, found);
}

Outcome runThreeway(const Inputs& in, Dist3 dist, const Params& p, PrintFn print, PollFn stop,
                    const WriteFn& write, int* found) {
  *found = 0;
  Space<3> sp;
  if (!triSpace(in, p.offsets, sp)) return Outcome::Done;
  // somri3's intervals exclude both end frames.
  for (int s = 0; s < 3; ++s)
    for (std::size_t k = 0; k + 1 < in.ex[s].size(); k += 2)
      sp.forbid[s].push_back(Forbid{std::int64_t(in.ex[s][k]) - 1, std::int64_t(in.ex[s][k + 1]) + 1});
  // A listed interval 10..20 is now held as 9..21, so e <= 9 or b >= 21 says the same as e < 10 or
  // b > 20. The 64-bit step keeps the widening from overflowing.
  return runThree(sp, dist, p, print, stop, write, found);
}

Outcome runThreeway(const TriInputs& in, Dist3 dist, const Params& p, PrintFn print, PollFn stop,
                    const WriteFn& write, int* found) {
  return runThreeway(inputsOf(in), dist, p, print, stop, write, found);
}

namespace inspect {

// The flag is process-wide and stays set until a call with false; it is atomic because threads
// share it.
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
  return pairBound(inputsOf(in), dist, build, o, bl, bh, el, eh);
}

float triBound(const TriInputs& in, Dist3 dist, const Params::Offsets& o, const int* bl, const int* bh,
               const int* el, const int* eh) {
  return triBound(inputsOf(in), dist, o, bl, bh, el, eh);
}

float pairBound(const Inputs& in, Dist dist, Build build, const Params::Offsets& o, const int* bl,
                const int* bh, const int* el, const int* eh) {
  return pairBound(in, dist, build, o, Params::Self{}, bl, bh, el, eh);
}

float pairBound(const Inputs& in, Dist dist, Build build, const Params::Offsets& o, const Params::Self& self,
                const int* bl, const int* bh, const int* el, const int* eh) {
  Space<2> sp;
  if (!pairSpace(in, dist, build, o, sp)) return kInf;
  // As in runPairwise, the self settings apply to this build alone.
  if (build == Build::Lists) {
    sp.self.on = self.on;
    sp.self.gap = self.gap;
  }
  return build == Build::Four ? boundFour(sp, dist, bl, bh, el, eh) : boundLists(sp, dist, bl, bh, el, eh);
}

float triBound(const Inputs& in, Dist3 dist, const Params::Offsets& o, const int* bl, const int* bh,
               const int* el, const int* eh) {
  Space<3> sp;
  if (!triSpace(in, o, sp)) return kInf;
  return boundThree(sp, dist, bl, bh, el, eh);
}

}  // namespace inspect
}  // namespace somri::exact
