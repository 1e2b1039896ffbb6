// The lane pass for AVX2: the same source as lanes_sse2.cpp, compiled for
// 256-bit registers (eight lanes per register). Only AVX2 is enabled (no FMA:
// contraction stays off, so no product is fused into a sum). Everything this
// file includes is compiled before the target switch, so no inline function
// shared with other files is compiled for AVX2; the pass itself lives in an
// unnamed namespace of this file. GCC only (other compilers: SSE2 alone).
#include "exact/lanes.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SOMRI_LANES_AVX2 1
#define SOMRI_LANES_REG_BYTES 32
// Blocks (lanes_kernel.h, partsOf), measured with bench/lanes_probe.cpp and
// the exact search's cost table: 32 lanes for "l1" and the other
// non-negative single-precision terms (16: noise 541 ms, 32: 480 ms), 16
// for "cos" (32: its band test rules out fewer blocks, 25% slower), 64 for
// "int" and "inner" (every bin summed: 4.2 against 5.9 ns a candidate), 16
// for the double-precision terms (which lanesFor takes from SSE2).
#define SOMRI_LANES_PARTS 4
#define SOMRI_LANES_BAND_PARTS 2
#define SOMRI_LANES_FULL_PARTS 8
#define SOMRI_LANES_DOUBLE_PARTS 2
#pragma GCC push_options
#pragma GCC target("avx2")
#include "exact/lanes_kernel.h"
#pragma GCC pop_options
#endif

namespace somri::exact {

// The table is built on first use, by code of this unit: only where the
// processor runs it.
const LaneFn* lanesAvx2() {
#if defined(SOMRI_LANES_AVX2)
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  if (!have) return nullptr;
  static const LaneTable table;
  return table.fn;
#else
  return nullptr;
#endif
}

}  // namespace somri::exact
