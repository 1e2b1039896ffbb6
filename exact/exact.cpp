// Placeholder: the search itself lands next.
#include "exact/exact.h"

#include <thread>

namespace somri::exact {

unsigned availableThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

Outcome runPairwise(const PairInputs&, Dist, Build, const Params&, PrintFn, StopFn,
                    const WriteFn&, int* found) {
  *found = 0;
  return Outcome::Done;
}

Outcome runThreeway(const TriInputs&, Dist3, const Params&, PrintFn, StopFn, const WriteFn&,
                    int* found) {
  *found = 0;
  return Outcome::Done;
}

}  // namespace somri::exact
