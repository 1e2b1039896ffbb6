// The lane pass for SSE2 (every x86-64 processor) and other processors, and
// the choice of the widest one at run time.
#include "exact/lanes.h"

#include "exact/lanes_kernel.h"

namespace somri::exact {

const LaneFn* lanesSse2() {
  static const LaneTable table;
  return table.fn;
}

// Terms formed in double precision (a division or a logarithm's product
// per bin) are limited by the double-precision units, which do no more
// lanes per cycle in 256-bit registers than in 128-bit ones here; in four
// lanes a narrow row wastes fewer of them, so those measures keep the SSE2
// pass (measured: "X2" 50 against 68 ns per candidate).
LaneFn lanesFor(Measure m, Build b) {
  static const LaneFn* const best = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && lanesAvx2()) return lanesAvx2();
#endif
    return lanesSse2();
  }();
  return doubleTerms(m, b) ? lanesSse2()[laneKind(m, b)] : best[laneKind(m, b)];
}

}  // namespace somri::exact
