// The lane pass for AVX2: the same source as lanes_sse2.cpp, compiled for
// 256-bit registers (eight lanes per register). Only AVX2 is enabled (no FMA:
// contraction stays off, so no product is fused into a sum). Everything this
// file includes is compiled before the target switch, so no inline function
// shared with other files is compiled for AVX2; the pass itself lives in an
// unnamed namespace of this file. GCC only (other compilers: SSE2 alone).
#include "exact/lanes.h"

// The pass's vector types are passed by value between functions of this
// file's unnamed namespace only: GCC's notes on their ABI concern nothing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SOMRI_LANES_AVX2 1
#define SOMRI_LANES_REG_BYTES 32
// Blocks (lanes_kernel.h, partsOf), measured on the exact search's cost
// table and with bench/lanes_probe.cpp: 32 lanes for "l1" (noise: 16 lanes
// 541 ms, 32 lanes 467 ms), 16 for the others ("cos" with 32: its band test
// rules out fewer blocks, 18% slower; "inner" with 64: twice as slow, 32
// sums are more than the registers hold; the raw pass of the others 3 to
// 10% slower with 32).
#define SOMRI_LANES_PARTS 2
#define SOMRI_LANES_L1_PARTS 4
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
