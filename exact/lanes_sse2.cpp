// The lane pass for SSE2 (every x86-64 processor) and other processors, and
// the choice of the widest one at run time.
#include "exact/lanes.h"

// The pass's vector types are passed by value between functions of this
// file's unnamed namespace only: GCC's notes on their ABI concern nothing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "exact/lanes_kernel.h"

namespace somri::exact {

const LaneFn* lanesSse2() {
  static const LaneTable table;
  return table.fn;
}

// Terms formed in double precision (a division or a logarithm's product
// per bin) are limited by the double-precision units and by each sum's
// chain of widening, adding and rounding per bin; the leaves of those
// measures hold short rows of lanes, where wider registers only carry more
// dead lanes, so they keep the SSE2 pass (measured on the exact search's
// cost table, AVX2 against SSE2: "X2" on noise 2630 to 2940 ms against
// 1860, whatever the blocks; bench/lanes_probe.cpp shows it on rows of 4 to
// 16 lanes). The AVX-512 unit has its double-precision passes as well (the
// tests check their bits), to be chosen here once measured faster.
LaneFn lanesFor(Measure m, Build b) {
  static const LaneFn* const best = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (lanesAvx512()) return lanesAvx512();
    if (lanesAvx2()) return lanesAvx2();
#endif
    return lanesSse2();
  }();
  return doubleTerms(m, b) ? lanesSse2()[laneKind(m, b)] : best[laneKind(m, b)];
}

}  // namespace somri::exact
